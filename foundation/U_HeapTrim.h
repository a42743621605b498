#pragma once
// Returning the allocator's free memory to the system once the program has
// come to rest.
//
// A start or a folder change allocates and frees a great deal on the way
// (images decoded and scaled, texts shaped, lists built); glibc's allocator
// keeps the freed pages mapped, scattered between blocks still in use, and
// only gives back what lies at the very top of its heaps. At rest those pages
// are resident for nothing.
//
// Thread contract: ReleaseFreeHeapMemory may be called from any thread;
// THeapTrimmer lives on the thread that made it.

#include <QObject>
#include <QTimer>

// Gives every arena's whole free pages back to the system (glibc's
// malloc_trim); answers whether any memory was released. A no-op elsewhere.
bool ReleaseFreeHeapMemory();

// Calls ReleaseFreeHeapMemory once the owner has been quiet for a while: each
// Poke (a burst of work has ended, or is still going on) restarts the wait,
// so a run of pokes gives a single release after the last.
class THeapTrimmer : public QObject {
 public:
  explicit THeapTrimmer(int quietMs, QObject *parent = nullptr);
  void Poke();
  // Releases done so far.
  int Releases() const { return FReleases; }

 private:
  QTimer FQuiet;
  int FReleases = 0;
};
