#pragma once
// Who holds a lock on a file, as far as the system tells: the processes
// that /proc/locks names as holders of a flock or a record lock on it, each
// by its program's name and its number ("flock, process 4242"), for the
// user's messages; a process stopped (Ctrl+Z, a debugger) says so ("zeltool,
// process 4242, stopped"). A program's name is the process's own choice
// (any bytes, escapes and line breaks too): it comes escaped (OneLineText)
// and isolated (IsolatedText), so it stays one plain word of the sentence.
// This process is left out. Empty when nothing can be told: a holder in
// another pid namespace, or an open file description lock, which names no
// process.
//
// Thread contract: no state; any thread.

#include <sys/types.h>

#include <QString>

// stopped, when given, is set when any holder named is stopped.
QString FileLockHolders(dev_t device, ino_t inode, bool *stopped = nullptr);
