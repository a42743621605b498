/*
 * Keeps one ordered vector of entries and converts it to settings subkeys and to a byte stream for
 * drags; separate functions handle the collection text files. The placement methods work out a
 * position and end in Insert or Move, so a position held by a caller can be out of date after a
 * change. Load fills the shown nodes and the kept, unreadable entries together, and Save weaves
 * them back into one numbered sequence, so a list must be loaded before it is saved if those
 * entries are to survive. Adding to a collection file reads it, merges the paths, checks them and
 * replaces the file as a whole.
 */
#include "U_Favorites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <limits>

#include "RegularFile.h"
#include "U_PathLists.h"
#include "UnicodeIniFile.h"
#include "Various_utils_Qt.h"
#include "ZelRegistry.h"

const QString TFavoritesList::RegistryKey = QStringLiteral("Software\\Tenvaro\\Lumivue\\Favorites");
const char *const kFavoritesMimeType = "application/x-tenvaro-lumivue-favorites";

namespace {

// 64 MiB, the size limit handed to ReadRegularFile for a collection file.
constexpr qint64 kMaxCollectionFileSize = qint64(64) << 20;

// The name Qt gives a registry key's default value; the caption lives there.
const QString kCaptionValue = QStringLiteral("Default");

// The last part of a path ("/" for the root).
QString LastPart(const QString &path) {
  // cleanPath drops a trailing slash, so "/p/a/" gives "a" and not an empty name.
  const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
  return name.isEmpty() ? path : name;
}

// The subkey number of a name written by Save ("0", "1", ... without
// leading zeros), -1 for any other name.
int SubKeyNumber(const QString &name) {
  // Converting back catches names that are numeric but not in Save's form: "007" reads as 7, which
  // prints as "7". The bound keeps the cast to int from overflowing.
  bool ok = false;
  const uint n = name.toUInt(&ok);
  if (!ok || n > uint(std::numeric_limits<int>::max()) || QString::number(n) != name) return -1;
  return int(n);
}

// Goes through text, so a number stored as an integer and one stored as " 2 " read alike, while
// "folder" gives nullopt.
std::optional<int> ToInt(const QVariant &v) {
  bool ok = false;
  const int i = v.toString().trimmed().toInt(&ok);
  return ok ? std::optional<int>(i) : std::nullopt;
}

}  // namespace

// A target outside the list, such as -1 for none, appends the node whatever the mode.
int TFavoritesList::InsertAt(int target, TAttachMode mode, TFavoriteNode node) {
  if (target < 0 || target >= Count()) return Insert(Count(), std::move(node));
  return Insert(mode == amInsertAfter ? target + 1 : target, std::move(node));
}

int TFavoritesList::Insert(int index, TFavoriteNode node) {
  index = std::clamp(index, 0, Count());
  FNodes.insert(FNodes.begin() + index, std::move(node));
  return index;
}

void TFavoritesList::Remove(int index) {
  if (index >= 0 && index < Count()) FNodes.erase(FNodes.begin() + index);
}

// Taking the node out shifts everything behind it down by one, so a later target is corrected
// before the insert. Moving 0 after 2 in a, b, c, d: the target becomes 1, the node goes in at 2,
// and the result is b, c, a, d. Invalid or equal positions change nothing and answer from.
int TFavoritesList::Move(int from, int target, TAttachMode mode) {
  if (from < 0 || from >= Count() || target < 0 || target >= Count() || from == target) return from;
  TFavoriteNode node = std::move(FNodes[size_t(from)]);
  FNodes.erase(FNodes.begin() + from);
  if (target > from) --target;
  return InsertAt(target, mode, std::move(node));
}

// Favourites go after the last favourite; before the first collection or
// recent folder when there is none. A target given by the caller (a drop
// place) is kept when it is a favourite folder: anywhere else the new entry
// would break the order of the list.
int TFavoritesList::AddFavorite(const QString &path, int target, const QString &caption, TAttachMode mode) {
  const bool fixedTarget = target >= 0 && target < Count() && At(target).Type == ftFavorite;
  if (!fixedTarget) {
    target = -1;
    mode = amInsertAfter;
  }
  for (int i = 0; i < Count(); ++i) {
    TFavoriteNode &n = FNodes[size_t(i)];
    if (n.Type == ftFavorite) {
      if (n.Path == path) {
        // Without a drop place, target is the favourite before this one, so the move puts the
        // entry back where it was: in "a b", adding b moves 1 after 0, which is 1 again. The
        // caption passed in is not applied to a reused entry.
        if (target >= 0 && target != i) Move(i, target, mode);
        return -1;
      }
      // The target follows the scan, so in an ordered list it ends on the last favourite.
      if (!fixedTarget) target = i;
    } else if (n.Type == ftRecent) {
      if (target < 0) {
        target = i;
        mode = amInsertBefore;
      }
      if (n.Path == path) {
        // Working in a folder, then choosing it as favourite: the entry turns.
        n.Type = ftFavorite;
        // The type is set before this, because n names a slot of the vector and may stand for
        // another node after the move.
        if (target != i) Move(i, target, mode);
        return -1;
      }
    } else if (target < 0) {
      target = i;
      mode = amInsertBefore;
    }
  }
  return InsertAt(target, mode, {caption.isEmpty() ? LastPart(path) : caption, path, ftFavorite});
}

int TFavoritesList::AddRecentFolder(const QString &path, const QString &caption, int maxRecent) {
  if (maxRecent <= 0) return -1;
  // In an empty list this is -1, which InsertAt takes as append.
  int target = Count() - 1;
  TAttachMode mode = amInsertAfter;
  int count = 0;
  for (int i = 0; i < Count(); ++i) {
    const TFavoriteNode &n = At(i);
    if (n.Type == ftFavorite) {
      if (n.Path == path) return -1;  // a favourite is not also a recent folder
    } else if (n.Type == ftRecent) {
      // The first recent folder becomes the target, so a new or reused entry lands on top of the
      // recent ones.
      if (++count == 1) {
        target = i;
        mode = amInsertBefore;
      }
      if (n.Path == path) {
        // Returns before the trimming below, so working again in a known folder drops no entry.
        if (i != target) Move(i, target, amInsertBefore);
        return -1;
      }
    } else {
      target = i;
      mode = amInsertAfter;
    }
  }
  // Room for the new one: the oldest go. When the target itself goes (one
  // recent folder allowed), the new entry takes the top of the recent
  // folders, right after the last favourite or collection.
  bool lost = false;
  // Stops at one below the limit: with five allowed and five present it runs once, and the insert
  // brings the count back to five.
  for (; count >= maxRecent; --count) {
    int last = -1;
    for (int i = Count() - 1; i >= 0 && last < 0; --i)
      if (At(i).Type == ftRecent) last = i;
    if (last < 0) break;
    Remove(last);
    if (last == target)
      lost = true;
    else if (last < target)
      --target;
  }
  TFavoriteNode node{caption.isEmpty() ? LastPart(path) : caption, path, ftRecent};
  if (lost) return Insert(CollectionInsertPlace(), std::move(node));
  return InsertAt(target, mode, std::move(node));
}

int TFavoritesList::RecentCount() const {
  return int(std::count_if(FNodes.begin(), FNodes.end(), [](const TFavoriteNode &n) { return n.Type == ftRecent; }));
}

void TFavoritesList::CheckMaxRecentFolders(int maxRecent) {
  // From the end, and only recent folders: a list read back in another order
  // never loses a favourite or a collection here.
  int over = RecentCount() - std::max(maxRecent, 0);
  // Going backwards keeps the positions still to be visited valid after a removal. With three
  // recent folders and a limit of two, over is 1 and the last one goes.
  for (int i = Count() - 1; i >= 0 && over > 0; --i)
    if (At(i).Type == ftRecent) {
      Remove(i);
      --over;
    }
}

int TFavoritesList::FindFavoriteNode(const QString &caption, int type) const {
  for (int i = 0; i < Count(); ++i)
    if (At(i).Type == type && At(i).Caption == caption) return i;
  return -1;
}

int TFavoritesList::CollectionInsertPlace() const {
  for (int i = Count() - 1; i >= 0; --i)
    if (At(i).Type != ftRecent) return i + 1;
  return 0;
}

// Captions of favourites and recent folders do not block a name, as the search is limited to
// collections.
QString TFavoritesList::FreeCollectionName(const QString &base) const {
  QString name = base;
  for (int n = 1; FindFavoriteNode(name, ftCollection) >= 0; ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n);
  return name;
}

int TFavoritesList::PlaceNodes(const std::vector<TFavoriteNode> &nodes, int target, TAttachMode mode) {
  int first = -1;
  for (const TFavoriteNode &node : nodes) {
    int present = -1;
    // A match needs the same type, path and caption; a node that differs in one of them is
    // inserted as a new one.
    for (int i = 0; i < Count() && present < 0; ++i)
      if (At(i).Type == node.Type && At(i).Path == node.Path && At(i).Caption == node.Caption) present = i;
    int placed;
    if (present >= 0) {
      placed = present == target ? present : Move(present, target, mode);
    } else {
      placed = InsertAt(target, mode, node);
    }
    if (first < 0) first = placed;
    // The next node follows the one just placed.
    target = placed;
    mode = amInsertAfter;
  }
  return first;
}

bool TFavoritesList::Load() {
  // One read of the settings file for all entries.
  std::vector<std::pair<int, const std::vector<std::pair<QString, QVariant>> *>> keys;
  // The list of keys points into this container, so it must stay alive and unchanged until the
  // loop below is done.
  const TZelRegistry::TSubKeyValues stored =
      TZelRegistry::ReadSubKeyValues(TRegRoot::HKEY_CURRENT_USER, RegistryKey);
  for (const auto &[name, values] : stored)
    if (const int n = SubKeyNumber(name); n >= 0) keys.emplace_back(n, &values);
  // Sorted as numbers, since as text "10" would come before "2".
  std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<TFavoriteNode> nodes;
  std::vector<TKeptEntry> kept;
  for (const auto &[number, values] : keys) {
    std::optional<QVariant> caption, path, type;
    for (const auto &[value, data] : *values) {
      if (value.compare(kCaptionValue, Qt::CaseInsensitive) == 0)
        caption = data;
      else if (value.compare(QLatin1String("Path"), Qt::CaseInsensitive) == 0)
        path = data;
      else if (value.compare(QLatin1String("Type"), Qt::CaseInsensitive) == 0)
        type = data;
    }
    // -1: no type, or none that reads as a number.
    const int t = type ? ToInt(*type).value_or(-1) : -1;
    // An entry without a path or of a type this program does not know (a
    // later version's) is shown as nothing, but kept for the next save.
    if (!path || t < ftFavorite || t > ftCollection) {
      // Remembers how many nodes came before it: for a, unreadable, b this is 1. The values grow
      // in reading order, which Save relies on.
      kept.push_back({int(nodes.size()), *values});
      continue;
    }
    nodes.push_back({caption ? caption->toString() : QString(), path->toString(), t});
  }
  // Both members are replaced together after parsing, so the kept positions match the new nodes.
  FNodes = std::move(nodes);
  FKept = std::move(kept);
  return true;
}

bool TFavoritesList::Save() const {
  TZelRegistry::TSubKeyValues keys;
  keys.reserve(FNodes.size() + FKept.size());
  size_t kept = 0;
  // Walks the kept entries once, which works because Load stored them in rising order of After.
  // With a, b and a kept entry of After 1, the keys become a "0", kept "1", b "2".
  const auto keepUpTo = [&](int after) {
    for (; kept < FKept.size() && FKept[kept].After <= after; ++kept)
      keys.emplace_back(QString::number(keys.size()), FKept[kept].Values);
  };
  for (int i = 0; i < Count(); ++i) {
    keepUpTo(i);
    const TFavoriteNode &n = At(i);
    keys.emplace_back(
        QString::number(keys.size()),
        std::vector<std::pair<QString, QVariant>>{
            {kCaptionValue, n.Caption}, {QStringLiteral("Path"), n.Path}, {QStringLiteral("Type"), n.Type}});
  }
  // Writes the remaining kept entries, including those whose position lies past the end of a list
  // that has become shorter.
  keepUpTo(std::numeric_limits<int>::max());
  return TZelRegistry::ReplaceSubKeys(TRegRoot::HKEY_CURRENT_USER, RegistryKey, keys);
}

// ------------------------------------------------------------ collection files

QString CollectionsFolder() {
  return AppDataFolder() + QStringLiteral("/Tenvaro/Lumivue");
}

QString CreateCollectionFile(const QString &folder, QString *error) {
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("Cannot create the folder \"%1\".").arg(folder);
    return QString();
  }
  // A new identifier until the name is free; the exclusive create claims it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = QStringLiteral("collection_") + QUuid::createUuid().toString(QUuid::WithBraces).toUpper() +
                         QStringLiteral(".txt");
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // NewOnly fails on an existing file. The new file stays empty, without a byte-order mark,
    // until the first write replaces it.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
    // A further try makes sense just for a taken name; other failures, such as a folder without
    // write permission, are reported at once.
    if (file.error() != QFileDevice::OpenError || !QFileInfo::exists(path)) {
      if (error) *error = file.errorString();
      return QString();
    }
  }
  if (error) *error = QStringLiteral("No free collection file name in \"%1\".").arg(folder);
  return QString();
}

std::optional<QStringList> ReadCollectionFile(const QString &path) {
  QByteArray bytes;
  if (!ReadRegularFile(path, bytes, kMaxCollectionFileSize)) return std::nullopt;
  QStringList lines;
  // "a\r\nb\n" gives a and b: the carriage return is cut and the empty piece after the last line
  // feed is dropped.
  for (QString line : DecodeIniBytes(bytes).split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (!line.isEmpty()) lines << line;
  }
  return lines;
}

// The low byte goes first whatever the host's byte order: U+20AC becomes AC 20. An empty list
// gives just the two mark bytes.
QByteArray CollectionBytes(const QStringList &paths) {
  QString text;
  for (const QString &p : paths) text += p + QStringLiteral("\r\n");
  QByteArray bytes("\xFF\xFE", 2);
  bytes.reserve(2 + text.size() * 2);
  for (const QChar c : std::as_const(text)) {
    const char16_t u = c.unicode();
    bytes.append(char(u & 0xFF));
    bytes.append(char(u >> 8));
  }
  return bytes;
}

bool WriteCollectionFile(const QString &path, const QStringList &paths, QString *error) {
  // Checked before writing, so a refused list leaves the file as it was.
  if (const QString problem = PathListProblem(paths); !problem.isEmpty()) {
    if (error) *error = problem;
    return false;
  }
  return AtomicWriteFile(path, CollectionBytes(paths), error);
}

bool AddToCollectionFile(const QString &path, const QStringList &paths, QString *error) {
  QStringList lines;
  if (QFileInfo::exists(path)) {
    const std::optional<QStringList> read = ReadCollectionFile(path);
    // Stops here, because going on with an empty list would replace the existing content with just
    // the new paths.
    if (!read) {
      if (error) *error = QStringLiteral("Cannot read \"%1\".").arg(path);
      return false;
    }
    lines = *read;
  }
  // Compares against the growing list, so a path given twice in one call is added once.
  for (const QString &p : paths)
    if (!p.isEmpty() && !lines.contains(p)) lines << p;
  return WriteCollectionFile(path, lines, error);
}

// ---------------------------------------------------------------- node stream

namespace {

void AppendInt32(QByteArray &out, qint32 value) {
  char le[4];
  qToLittleEndian(value, le);
  out.append(le, 4);
}

void AppendText(QByteArray &out, const QString &text) {
  // The length counts bytes, two for each UTF-16 unit, so a character outside the basic plane
  // takes four.
  AppendInt32(out, qint32(text.size() * 2));
  for (const QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
}

// A reader that never goes past the end of its bytes.
struct TStreamReader {
  // A reference, not a copy: the bytes must outlive the reader.
  const QByteArray &Bytes;
  qsizetype Pos = 0;
  std::optional<qint32> Int32() {
    if (Bytes.size() - Pos < 4) return std::nullopt;
    const qint32 v = qFromLittleEndian<qint32>(Bytes.constData() + Pos);
    Pos += 4;
    return v;
  }
  std::optional<QString> Text() {
    const std::optional<qint32> length = Int32();
    // Compares with the bytes that remain instead of adding to Pos, so a huge length cannot
    // overflow, and is refused before memory is taken for it.
    if (!length || *length < 0 || *length % 2 != 0 || *length > Bytes.size() - Pos) return std::nullopt;
    QString text(*length / 2, Qt::Uninitialized);
    // The casts to quint8 matter where char is signed: a low byte above 7F would otherwise fill
    // the high byte with ones.
    for (qint32 i = 0; i < *length / 2; ++i)
      text[i] = QChar(char16_t(quint8(Bytes[Pos + 2 * i]) | quint8(Bytes[Pos + 2 * i + 1]) << 8));
    Pos += *length;
    return text;
  }
};

}  // namespace

// Nodes follow each other with no count or end mark, so an empty list gives an empty stream, which
// ReadNodeStream refuses.
QByteArray WriteNodeStream(const std::vector<TFavoriteNode> &nodes) {
  QByteArray out;
  for (const TFavoriteNode &n : nodes) {
    AppendText(out, n.Caption);
    AppendText(out, n.Path);
    AppendInt32(out, n.Type);
  }
  return out;
}

std::optional<std::vector<TFavoriteNode>> ReadNodeStream(const QByteArray &bytes) {
  std::vector<TFavoriteNode> nodes;
  TStreamReader r{bytes};
  // A single leftover byte starts another round and fails there; nodes already read are then
  // dropped, never returned in part.
  while (r.Pos < bytes.size()) {
    const std::optional<QString> caption = r.Text();
    if (!caption) return std::nullopt;
    const std::optional<QString> path = r.Text();
    if (!path) return std::nullopt;
    const std::optional<qint32> type = r.Int32();
    if (!type || *type < ftFavorite || *type > ftCollection) return std::nullopt;
    nodes.push_back({*caption, *path, *type});
  }
  if (nodes.empty()) return std::nullopt;
  return nodes;
}
