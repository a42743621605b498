#pragma once
// An ordered list that owns its image entries, tells every change through
// its events, keeps a focused entry and the entries' selection, sorts with a
// caller's comparison, and stores and restores a folder's custom order in a
// small file of the thumbnail cache.
//
// Thread contract: no lock; one thread (the GUI thread in the photo browser)
// uses a list. Each entry's own accessors take the entry's lock.

#include <QEvent>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "U_ImageFile.h"

class TImageFileList;

using TOnClearEvent = std::function<void(TImageFileList *Sender)>;
using TOnRemoveEvent = std::function<void(TImageFileList *Sender, int Index, TImageFile *ImageFile)>;
using TOnInsertEvent = std::function<void(TImageFileList *Sender, int Index, TImageFile *ImageFile)>;
using TOnSwapEvent = std::function<void(TImageFileList *Sender, int IndexA, int IndexB)>;
using TFocusEvent = std::function<void(TImageFileList *Sender, int index)>;
using TSelectEvent = std::function<void(TImageFileList *Sender, int index, bool Selected)>;
// Negative when first belongs before second, 0 when they are equal.
using TImageSortProc = std::function<int(TImageFile *first, TImageFile *second)>;

// The program message sent when the desktop reports a change on a disk,
// registered when the program starts.
QEvent::Type WM_DISK_SHELL_NOTIFICATION();

// A folder's custom order as read from an order file, in either of its two
// forms: this list's own (the sort mode, the crease mode, then one bare file
// name a line) or the photo browser's (one full path a line, no header).
struct TCustomOrder {
  bool Found = false;      // the file was there and could be read
  bool HasHeader = false;  // the list's own form
  int SortMode = 0;
  int CreaseMode = 1;
  QStringList Names;  // bare names of files directly in the folder, in order
};
// Reads file and keeps the names that belong to folder: in the list's own
// form every line from the third on that is a bare name (no "/", not "." or
// ".."), in the other form (its first line that is not blank is a full path)
// every full path whose folder is folder, compared exactly; a name given
// again is kept at its first place only. It is read line by line, up to
// 16 MB, never held as a list of all its lines. The text is
// UTF-16 or UTF-8 by its byte-order mark, else UTF-8; UTF-8 names keep any
// bytes that are not valid UTF-8 (FileNameFromBytes).
TCustomOrder ReadCustomOrderFile(const QString &file, const QString &folder);

class TImageFileList {
 public:
  TImageFileList();
  virtual ~TImageFileList();
  TImageFileList(const TImageFileList &) = delete;
  TImageFileList &operator=(const TImageFileList &) = delete;

  int Count() const { return int(FList.size()); }
  // The entry at index; std::out_of_range outside the list.
  TImageFile *GetItem(int index) const;
  TImageFile *FocusedImage() const { return FFocusedImage; }
  int SelectedCount() const;

  TOnClearEvent OnClear;  // kept for callers; the list itself never raises it
  TOnRemoveEvent OnRemove;
  TOnInsertEvent OnInsert;
  TOnSwapEvent OnSwap;
  TOnSwapEvent OnMove;
  TFocusEvent OnFocus;
  TSelectEvent OnSelect;

  // Focuses an entry of this list (OnFocus with its index); nothing for the
  // entry focused already or one that is not in the list.
  virtual void SetFocusedImage(TImageFile *Value);
  // The first entry whose name is exactly Name; nullptr when none.
  virtual TImageFile *FindByName(const QString &Name) const;
  // clear, then a copy of every entry of List.
  virtual void Assign(const TImageFileList *List);
  // Removes the entries whose names List lacks (last to first), then appends
  // copies of List's entries whose names this list lacks.
  virtual void Update(const TImageFileList &List);
  // Removes every entry, last to first, OnRemove before each.
  virtual void clear();
  virtual TImageFile *Add(const QString &filename);
  // Appends a copy of image.
  virtual TImageFile *Add(const TImageFile &image);
  virtual void Add(const TImageFileList &list);
  // Copies of list's entries, in their order from index on.
  virtual void Insert(const TImageFileList &list, int index);
  virtual TImageFile *Insert(const QString &filename, int index);
  // OnRemove, then frees the entry; std::out_of_range when it is not in the list.
  virtual void Remove(TImageFile *Image);
  // As above for the entry found by name; an unknown name changes nothing.
  virtual void Remove(const QString &filename);
  virtual int IndexOf(const TImageFile *Image) const;
  virtual int IndexOf(const QString &filename) const;
  virtual void init();
  // Orders the entries by SortProc (ascending for InDec 1, descending for
  // -1), keeping entries that compare equal in their order, then puts the
  // folders before the files, each group keeping its order.
  virtual void Sort(const TImageSortProc &SortProc, int InDec);
  // OnSwap, then the two entries change places.
  virtual void Swap(int IndexA, int IndexB);
  // OnMove with the indices as passed, then the entry at SrcIndex moves to
  // DstIndex (DstIndex - 1 when it came from before DstIndex).
  virtual void Move(int DstIndex, int SrcIndex);
  // Selection gets copies of the selected folders (Folders) and files (Files).
  virtual void GetSelection(TImageFileList &Selection, bool Folders, bool Files) const;
  // Writes the custom order of the folder path (which must exist) to the file
  // filename of the folder cachepath, made when missing: SortMode, then 1 or
  // 0 for CreaseMode, then the entries' file names, UTF-16LE with a
  // byte-order mark, CR LF between lines. Failures are not reported.
  virtual void SaveListTo(const QString &cachepath, const QString &path, const QString &filename,
                          int SortMode, bool CreaseMode);
  // Replaces the entries by the files the order file names in path.
  virtual void LoadListFrom(const QString &cachepath, const QString &path, const QString &filename);
  // Moves the entries the order file names to the front, in its order (the
  // others keep theirs after them), without events; sort and crease become
  // the file's modes, 0 and 1 when it has none.
  virtual void OrderListFrom(int &sort, int &crease, const QString &cachepath, const QString &path,
                             const QString &filename);

 private:
  TImageFile *Adopt(std::unique_ptr<TImageFile> entry, int index);
  void RemoveAt(int index);
  void CheckIndex(int index, int count) const;
  void InsertionSort(const std::function<int(TImageFile *, TImageFile *)> &compare);

  std::vector<std::unique_ptr<TImageFile>> FList;
  TImageFile *FFocusedImage = nullptr;
};
