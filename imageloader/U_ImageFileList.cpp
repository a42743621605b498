#include "U_ImageFileList.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <stdexcept>

#include "FileNameText.h"
#include "RegularFile.h"
#include "U_SystemUtils.h"
#include "U_UnicodeUtils.h"
#include "ZELImageLoader.h"

QEvent::Type WM_DISK_SHELL_NOTIFICATION() {
  static const QEvent::Type type = RegisterNamedEvent(QStringLiteral("WM_DISK_SHELL_NOTIFICATION"));
  return type;
}

namespace {

// Registered when the program starts, as its other named messages are.
const QEvent::Type RegisteredAtStart = WM_DISK_SHELL_NOTIFICATION();

// Order files are small; a larger one is not ours.
constexpr qint64 kMaxOrderFileSize = 16 << 20;

int Sign(int value) {
  return (value > 0) - (value < 0);
}

// UTF-8 text is read by its bytes, as the file system's names are: a name
// that is not valid UTF-8 keeps its stray bytes and so names that very file,
// never the one that spells U+FFFD in their place.
QString DecodeOrderFile(const QByteArray &bytes) {
  const auto b = [&](qsizetype i) { return uchar(bytes[i]); };
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE)
    return QStringDecoder(QStringConverter::Utf16LE)(bytes.sliced(2));
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF)
    return QStringDecoder(QStringConverter::Utf16BE)(bytes.sliced(2));
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
    return FileNameFromBytes(bytes.sliced(3));
  return FileNameFromBytes(bytes);
}

bool ReadInteger(const QString &line, int &value) {
  bool ok = false;
  const int n = line.trimmed().toInt(&ok);
  if (ok) value = n;
  return ok;
}

// A name that stays inside the folder it is joined to.
bool IsBareName(const QString &name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.contains(QChar(0));
}

QString JoinPath(const QString &folder, const QString &name) {
  return AddTrailingBackslash(RemoveTrailingBackslash(folder)) + name;
}

}  // namespace

TCustomOrder ReadCustomOrderFile(const QString &file, const QString &folder) {
  TCustomOrder order;
  QByteArray bytes;
  if (!ReadRegularFile(file, bytes, kMaxOrderFileSize)) return order;
  order.Found = true;
  const QString text = DecodeOrderFile(bytes);
  bytes = QByteArray();
  // Line by line, never a list of them all: only the names kept are held.
  // A line ended by CR LF loses the CR. The last line has no break (the list's own form puts none
  // after it), so a CR there belongs to the name: file names may end in one.
  qsizetype pos = 0;
  const auto next = [&](QStringView &line) {
    if (pos > text.size()) return false;
    qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
    const bool last = end < 0;
    if (last) end = text.size();
    line = QStringView(text).sliced(pos, end - pos);
    pos = end + 1;
    if (!last && line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return true;
  };
  // The other form lists full paths, one a line; the list's own form starts
  // with its two modes, and its names are bare. So the first line with
  // something on it tells them apart: a full path is never a number nor a name.
  // A name listed again has its place already: only its first counts.
  QSet<QString> seen;
  const auto keep = [&](QStringView view) {
    QString name = view.toString();
    if (!IsBareName(name) || seen.contains(name)) return;
    seen.insert(name);
    order.Names << std::move(name);
  };
  QStringView line;
  while (next(line) && line.trimmed().isEmpty()) {
  }
  order.HasHeader = !line.startsWith(QLatin1Char('/'));
  pos = 0;
  if (order.HasHeader) {
    // The modes are read while the lines are numbers; the first that is not
    // ends the reading and leaves the rest at their defaults. The names
    // start at the third line either way.
    QStringView first, second;
    next(first);
    if (next(second) && ReadInteger(first.toString(), order.SortMode))
      ReadInteger(second.toString(), order.CreaseMode);
    while (next(line)) keep(line);
    return order;
  }
  const QString dir = RemoveTrailingBackslash(folder);
  while (next(line)) {
    const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) continue;
    const QStringView name = line.sliced(slash + 1);
    const QStringView lineFolder = slash == 0 ? QStringView(u"/") : line.first(slash);
    if (lineFolder == dir) keep(name);
  }
  return order;
}

TImageFileList::TImageFileList() = default;

TImageFileList::~TImageFileList() = default;

TImageFile *TImageFileList::GetItem(int index) const {
  CheckIndex(index, Count());
  return FList[size_t(index)].get();
}

void TImageFileList::CheckIndex(int index, int count) const {
  if (index < 0 || index >= count)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

int TImageFileList::SelectedCount() const {
  return int(std::count_if(FList.begin(), FList.end(), [](const auto &e) { return e->Selected(); }));
}

TImageFile *TImageFileList::Adopt(std::unique_ptr<TImageFile> entry, int index) {
  TImageFile *raw = entry.get();
  raw->SetOnSelected([this](TImageFile *sender) {
    if (OnSelect) OnSelect(this, IndexOf(sender), sender->Selected());
  });
  FList.insert(FList.begin() + index, std::move(entry));
  if (OnInsert) OnInsert(this, index, raw);
  return raw;
}

void TImageFileList::RemoveAt(int index) {
  TImageFile *entry = FList[size_t(index)].get();
  if (OnRemove) OnRemove(this, index, entry);
  // The event may have changed the list: find the entry again.
  const int at = IndexOf(entry);
  if (at < 0) return;
  if (FFocusedImage == entry) FFocusedImage = nullptr;
  FList.erase(FList.begin() + at);
}

void TImageFileList::SetFocusedImage(TImageFile *Value) {
  if (Value == FFocusedImage) return;
  const int index = IndexOf(Value);
  if (index < 0) return;
  FFocusedImage = Value;
  if (OnFocus) OnFocus(this, index);
}

TImageFile *TImageFileList::FindByName(const QString &Name) const {
  for (const auto &entry : FList)
    if (entry->Name() == Name) return entry.get();
  return nullptr;
}

void TImageFileList::Assign(const TImageFileList *List) {
  if (List == this) return;
  clear();
  if (List) Add(*List);
}

void TImageFileList::Update(const TImageFileList &List) {
  if (&List == this) return;
  QSet<QString> theirs;
  for (const auto &entry : List.FList) theirs.insert(entry->Name());
  for (int i = Count() - 1; i >= 0; --i)
    if (i < Count() && !theirs.contains(FList[size_t(i)]->Name())) RemoveAt(i);
  QSet<QString> ours;
  for (const auto &entry : FList) ours.insert(entry->Name());
  for (const auto &entry : List.FList)
    if (!ours.contains(entry->Name())) {
      ours.insert(entry->Name());
      Add(*entry);
    }
}

void TImageFileList::clear() {
  for (int i = Count() - 1; i >= 0; --i)
    if (i < Count()) RemoveAt(i);
  FFocusedImage = nullptr;
}

TImageFile *TImageFileList::Add(const QString &filename) {
  return Adopt(std::make_unique<TImageFile>(filename), Count());
}

TImageFile *TImageFileList::Add(const TImageFile &image) {
  auto copy = std::make_unique<TImageFile>(QString());
  copy->Assign(image);
  return Adopt(std::move(copy), Count());
}

void TImageFileList::Add(const TImageFileList &list) {
  // A list added to itself adds each of its first entries once.
  std::vector<const TImageFile *> sources;
  for (const auto &entry : list.FList) sources.push_back(entry.get());
  for (const TImageFile *entry : sources) Add(*entry);
}

void TImageFileList::Insert(const TImageFileList &list, int index) {
  CheckIndex(index, Count() + 1);
  std::vector<const TImageFile *> sources;
  for (const auto &entry : list.FList) sources.push_back(entry.get());
  for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
    auto copy = std::make_unique<TImageFile>(QString());
    copy->Assign(**it);
    Adopt(std::move(copy), std::min(index, Count()));
  }
}

TImageFile *TImageFileList::Insert(const QString &filename, int index) {
  CheckIndex(index, Count() + 1);
  return Adopt(std::make_unique<TImageFile>(filename), index);
}

void TImageFileList::Remove(TImageFile *Image) {
  const int index = IndexOf(Image);
  CheckIndex(index, Count());
  RemoveAt(index);
}

void TImageFileList::Remove(const QString &filename) {
  const int index = IndexOf(filename);
  if (index >= 0) RemoveAt(index);
}

int TImageFileList::IndexOf(const TImageFile *Image) const {
  if (!Image) return -1;
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == Image) return int(i);
  return -1;
}

int TImageFileList::IndexOf(const QString &filename) const {
  return IndexOf(FindByName(filename));
}

void TImageFileList::init() {}

void TImageFileList::InsertionSort(const std::function<int(TImageFile *, TImageFile *)> &compare) {
  // One OnSwap per exchange, raised before it; O(n + exchanges).
  for (int i = 1; i < Count(); ++i) {
    for (int c = i; c > 0 && compare(FList[size_t(c)].get(), FList[size_t(c - 1)].get()) < 0; --c) {
      if (OnSwap) OnSwap(this, c - 1, c);
      std::swap(FList[size_t(c - 1)], FList[size_t(c)]);
    }
  }
}

void TImageFileList::Sort(const TImageSortProc &SortProc, int InDec) {
  const int direction = Sign(InDec);
  const auto ordered = [&](TImageFile *a, TImageFile *b) { return direction * Sign(SortProc(a, b)); };
  const auto byKind = [](TImageFile *a, TImageFile *b) { return int(a->IsFile()) - int(b->IsFile()); };
  if (OnSwap) {
    // The handler sees every exchange of the insertion sort.
    if (SortProc) InsertionSort(ordered);
    InsertionSort(byKind);
    return;
  }
  // Nobody sees the exchanges: a stable merge sort with the same comparison
  // gives the same order as the insertion sort, in O(n log n).
  if (SortProc)
    std::stable_sort(FList.begin(), FList.end(),
                     [&](const auto &a, const auto &b) { return ordered(a.get(), b.get()) < 0; });
  std::stable_partition(FList.begin(), FList.end(), [](const auto &e) { return !e->IsFile(); });
}

void TImageFileList::Swap(int IndexA, int IndexB) {
  CheckIndex(IndexA, Count());
  CheckIndex(IndexB, Count());
  if (OnSwap) OnSwap(this, IndexA, IndexB);
  std::swap(FList[size_t(IndexA)], FList[size_t(IndexB)]);
}

void TImageFileList::Move(int DstIndex, int SrcIndex) {
  CheckIndex(SrcIndex, Count());
  CheckIndex(DstIndex, Count() + 1);
  if (OnMove) OnMove(this, DstIndex, SrcIndex);
  std::unique_ptr<TImageFile> entry = std::move(FList[size_t(SrcIndex)]);
  FList.erase(FList.begin() + SrcIndex);
  const int at = SrcIndex < DstIndex ? DstIndex - 1 : DstIndex;
  FList.insert(FList.begin() + at, std::move(entry));
}

void TImageFileList::GetSelection(TImageFileList &Selection, bool Folders, bool Files) const {
  if (&Selection == this) return;
  Selection.clear();
  for (const auto &entry : FList)
    if (entry->Selected() && (entry->IsFile() ? Files : Folders)) Selection.Add(*entry);
}

void TImageFileList::SaveListTo(const QString &cachepath, const QString &path, const QString &filename,
                                int SortMode, bool CreaseMode) {
  if (!UniDirectoryExists(RemoveTrailingBackslash(path))) return;
  QStringList lines{QString::number(SortMode), CreaseMode ? QStringLiteral("1") : QStringLiteral("0")};
  for (const auto &entry : FList) lines << PathFileName(entry->Name());
  const QString folder = RemoveTrailingBackslash(cachepath);
  if (!CreateFolderTree(folder)) return;
  QByteArray bytes("\xFF\xFE", 2);
  bytes += QStringEncoder(QStringConverter::Utf16LE)(lines.join(QLatin1String("\r\n")));
  QSaveFile out(JoinPath(folder, filename));
  if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) out.commit();
}

void TImageFileList::LoadListFrom(const QString &cachepath, const QString &path, const QString &filename) {
  if (!UniDirectoryExists(RemoveTrailingBackslash(path))) return;
  const TCustomOrder order = ReadCustomOrderFile(JoinPath(cachepath, filename), path);
  clear();
  for (const QString &name : order.Names) Add(JoinPath(path, name));
}

void TImageFileList::OrderListFrom(int &sort, int &crease, const QString &cachepath, const QString &path,
                                   const QString &filename) {
  sort = 0;
  crease = 1;
  if (!UniDirectoryExists(RemoveTrailingBackslash(path))) return;
  const QString file = JoinPath(cachepath, filename);
  if (!UniFileExists(file)) return;
  const TCustomOrder order = ReadCustomOrderFile(file, path);
  if (order.HasHeader) {
    sort = order.SortMode;
    crease = order.CreaseMode;
  }
  // The named entries first, in the file's order (a name given twice keeps
  // its first place), then the others in their order.
  QHash<QString, size_t> first;
  for (size_t i = FList.size(); i-- > 0;) first.insert(FList[i]->Name(), i);
  std::vector<bool> placed(FList.size(), false);
  std::vector<std::unique_ptr<TImageFile>> ordered;
  ordered.reserve(FList.size());
  for (const QString &name : order.Names) {
    const auto found = first.constFind(JoinPath(path, name));
    if (found == first.cend() || placed[*found]) continue;
    placed[*found] = true;
    ordered.push_back(std::move(FList[*found]));
  }
  for (size_t i = 0; i < FList.size(); ++i)
    if (!placed[i]) ordered.push_back(std::move(FList[i]));
  FList = std::move(ordered);
}
