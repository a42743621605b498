/*
 * Caches the metadata of a folder's pictures in one text file, so that a picture which has not
 * changed need not be read again. MetaDataToEntry turns a record into lines of
 * "section/key=value", and EntryToMetaData turns them back. WriteMetaCache and ParseMetaCache move
 * whole tables of entries to and from sectioned text. An album list in the repository maps each
 * folder to its cache file. LoadMetaCacheOfFolder gives a result that Open hands to the manager;
 * Lookup, SaveItem, RemoveItem and RenameItem then work on the table in memory, and
 * SaveMetaCacheOfFolder writes a table to disk.
 */
#include "U_MetaDataManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QStringDecoder>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <optional>

#include "NewFile.h"
#include "SafeFileWrite.h"
#include "ThumbCacheFolder.h"
#include "U_Extended80.h"
#include "U_XmpData.h"
#include "U_ZELMetaData.h"
#include "UnicodeIniFile.h"

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
constexpr double kMsPerDay = 86400000.0;

const char *const kKindNames[8] = {"mtSystem", "mtImage", "mtZEL",         "mtExif",
                                   "mtIPTC",   "mtXMP",   "mtOrientation", "mtICC"};
// Paired with kKindNames by index, so both arrays must keep the same order. The names are written
// to cache files as keys: with one array reordered alone, an existing entry would set the wrong
// bits.
constexpr quint8 kKindBits[8] = {mtSystem, mtImage, mtZEL, mtExif, mtIPTC, mtXMP, mtOrientation, mtICC};

QString BoolText(bool v) {
  return v ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// A field missing from an entry arrives here as an empty string and so gives def, as does any word
// other than the two.
bool TextBool(const QString &t, bool def) {
  if (t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) return false;
  return def;
}

// Empty text, trailing characters and numbers beyond 64 bits all fail the conversion and give def.
qint64 TextInt(const QString &t, qint64 def) {
  bool ok = false;
  const qint64 v = t.toLongLong(&ok);
  return ok ? v : def;
}

// The main section has an empty suffix, so its keys start with the slash: "/Interest=3" beside
// "SystemData/Size=1234". Escaping turns line breaks in the value into "\n" and "\r" sequences,
// which matters because entries are split at line breaks. The key is written as it is and must
// hold neither '=' nor a line break.
void AddLine(QByteArray &entry, const char *suffix, const char *key, const QString &value) {
  if (!entry.isEmpty()) entry += '\n';
  entry += suffix;
  entry += '/';
  entry += key;
  entry += '=';
  entry += EscapeCacheText(value).toUtf8();
}

bool IsHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// A quoted, escaped path at the start of text: its unescaped value and the
// position after the closing quote; -1 when the quote never closes.
qsizetype ScanQuoted(QStringView text, QString &value) {
  if (text.isEmpty() || text[0] != u'"') return -1;
  for (qsizetype i = 1; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      // The character after a backslash is stepped over unseen, so an escaped quote does not end
      // the path. In "a\"b" with its outer quotes, the quote at index 3 is passed and the one at
      // index 5 closes, giving the value a"b and the position 6.
      ++i;
      if (i < text.size() && text[i] == u'x') i += 2;
      continue;
    }
    if (text[i] == u'"') {
      value = UnescapeCacheText(text.mid(1, i - 1).toString());
      return i + 1;
    }
  }
  return -1;
}

// Section suffixes in the order they are written.
const char *const kSections[] = {"", "MetaDataType", "SystemData", "ImageData", "ExifData"};

}  // namespace

// Keeps any text on one line and undone by UnescapeCacheText. '=' is not escaped, so readers have
// to know which one separates: the first in an entry line, the last in an album list line.
QString EscapeCacheText(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\\':
        out += QLatin1String("\\\\");
        break;
      case u'"':
        out += QLatin1String("\\\"");
        break;
      case u']':
        out += QLatin1String("\\]");
        break;
      case u'\n':
        out += QLatin1String("\\n");
        break;
      case u'\r':
        out += QLatin1String("\\r");
        break;
      default:
        // Other control characters become two hex digits padded with a zero: a tab, code 9, is
        // written as \x09.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
          out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out;
}

// Lenient on input that EscapeCacheText would not write: a lone backslash at the end stays, and an
// unknown escape yields the character after the backslash. That last rule is also what decodes \\,
// \" and \].
QString UnescapeCacheText(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const QChar n = text[++i];
    if (n == u'n') {
      out += u'\n';
    } else if (n == u'r') {
      out += u'\r';
    } else if (n == u'x' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += QChar(text.mid(i + 1, 2).toUShort(nullptr, 16));
      i += 2;
    } else {
      out += n;
    }
  }
  return out;
}

// Ten bytes as 20 hex digits, the exact length CacheTextToDouble insists on. Decimal text would
// risk rounding, and EntryIsValid depends on times coming back to the millisecond.
QString DoubleToCacheText(double value) {
  return QString::fromLatin1(DoubleToExtended80Bytes(value).toHex().toUpper());
}

// Length and digits are checked first because fromHex skips characters that are not hex digits and
// would decode damaged text to something else. Infinities and NaN also give def.
double CacheTextToDouble(const QString &text, double def) {
  if (text.size() != 20 || !std::all_of(text.begin(), text.end(), IsHex)) return def;
  const std::optional<double> v = Extended80BytesToDouble(QByteArray::fromHex(text.toLatin1()));
  return v && std::isfinite(*v) ? *v : def;
}

// Noon UTC on 1970-01-02 is 129600000 ms, which is 1.5 days, stored as 25570.5. An invalid date
// becomes empty text, which CacheTextToDateTime reads back as an invalid date.
QString DateTimeToCacheText(const QDateTime &value) {
  if (!value.isValid()) return QString();
  return DoubleToCacheText(double(value.toMSecsSinceEpoch()) / kMsPerDay + kUnixEpochDays);
}

// NaN as the default makes unreadable text fail the range check below. The range also keeps the
// product small enough for llround to fit 64 bits. Rounding removes the error of the division by
// kMsPerDay; the result is the same instant, shown in local time.
QDateTime CacheTextToDateTime(const QString &text) {
  const double days = CacheTextToDouble(text, std::nan(""));
  // Years 1 to 9999: anything else is no date of a file or a picture.
  if (!std::isfinite(days) || days < -693593 || days > 2958466) return QDateTime();
  const qint64 ms = std::llround((days - kUnixEpochDays) * kMsPerDay);
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

// Splits at the first '=', so a value may contain more of them. Lines without a key are passed
// over, and of two lines with the same key the later one wins.
QHash<QString, QString> EntryFields(const TMetaCacheEntry &entry) {
  QHash<QString, QString> fields;
  for (const QByteArray &line : entry.split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    fields.insert(QString::fromUtf8(line.left(eq)), UnescapeCacheText(QString::fromUtf8(line.mid(eq + 1))));
  }
  return fields;
}

// The result is only ever compared for equality, never taken apart. "-" stands for no sidecar, or
// for something there that is not a regular file, so a sidecar that appears or goes away also
// changes the stamp. The file is opened without blocking, so a pipe put in its place after the
// stat call cannot hang the open.
QString SidecarStamp(const QString &picture) {
  struct stat st {};
  const QByteArray sidecar = QFile::encodeName(TXmpData::SidecarName(picture));
  if (::stat(sidecar.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return QStringLiteral("-");
  const auto ns = [](const struct timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
  const QString stamp =
      QStringLiteral("%1:%2:%3").arg(ns(st.st_mtim)).arg(ns(st.st_ctim)).arg(qint64(st.st_size));
  if (TimesTellChanges(st)) return stamp;
  // Times that cannot tell a rewrite of the same size within their tick:
  // the content decides, as read now (before the metadata, so a change
  // between the two leaves the entry older than the file).
  const int fd = ::open(sidecar.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  char buffer[65536];
  ssize_t n = 0;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) hash.addData(QByteArrayView(buffer, n));
  if (fd >= 0) ::close(fd);
  // A failed open or read gets its own ending, so the stamp changes once the file can be read,
  // even if times and size stay the same.
  return fd < 0 || n < 0 ? stamp + QStringLiteral(":unreadable")
                         : stamp + u':' + QString::fromLatin1(hash.result().toHex());
}

// The change time and the sidecar stamp come from the caller and not from m. They should describe
// the file as it was when m was read, since EntryIsValid later compares them with the file's
// current state.
TMetaCacheEntry MetaDataToEntry(const TZELMetaData &m, qint64 fileCTimeMs, const QString &sidecarStamp) {
  TMetaCacheEntry e;
  e.reserve(1536);
  AddLine(e, "", "Interest", QString::number(m.Interest()));
  AddLine(e, "", "HasEXIF", BoolText(m.HasEXIF()));
  AddLine(e, "", "Orientation", QString::number(m.Orientation()));
  AddLine(e, "", "Comment", m.Comment);
  // -1 marks "no rating". EntryToMetaData builds a packet only if at least one of the two ratings
  // is 0 or more.
  AddLine(e, "", "XmpRating", QString::number(m.XmpData.HasXmp() ? m.XmpData.XmpRating() : -1));
  AddLine(e, "", "MSPhotoRating", QString::number(m.XmpData.HasXmp() ? m.XmpData.MSPhotoRating() : -1));
  for (int i = 0; i < 8; ++i)
    AddLine(e, "MetaDataType", kKindNames[i], BoolText(m.MetaDataType() & kKindBits[i]));
  const TSystemData &s = m.SystemData();
  AddLine(e, "SystemData", "DateCreated", DateTimeToCacheText(s.FDateCreated));
  AddLine(e, "SystemData", "DateAccessed", DateTimeToCacheText(s.FDateAccessed));
  AddLine(e, "SystemData", "DateModified", DateTimeToCacheText(s.FDateModified));
  AddLine(e, "SystemData", "DateChanged",
          DateTimeToCacheText(QDateTime::fromMSecsSinceEpoch(fileCTimeMs, Qt::UTC)));
  AddLine(e, "SystemData", "Size", QString::number(s.FSize));
  // DateChanged and Sidecar are there for EntryIsValid alone; EntryToMetaData does not read them
  // back.
  AddLine(e, "SystemData", "Sidecar", sidecarStamp);
  AddLine(e, "ImageData", "Width", QString::number(m.ImageData().FWidth));
  AddLine(e, "ImageData", "Height", QString::number(m.ImageData().FHeight));
  // The EXIF fields are found through the meta object, so a property added to TExifData is cached
  // with no change here. Its name becomes the key, and renaming it makes existing entries lack the
  // value. Starting at propertyOffset leaves out inherited properties.
  const QMetaObject &mo = TExifData::staticMetaObject;
  const TExifData &x = m.ExifData();
  for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
    const QMetaProperty p = mo.property(i);
    const QVariant v = p.readOnGadget(&x);
    QString text;
    switch (p.metaType().id()) {
      case QMetaType::Double:
      case QMetaType::Float:
        text = DoubleToCacheText(v.toDouble());
        break;
      case QMetaType::QDateTime:
        text = DateTimeToCacheText(v.toDateTime());
        break;
      case QMetaType::Bool:
        text = BoolText(v.toBool());
        break;
      default:
        text = v.toString();
    }
    AddLine(e, "ExifData", p.name(), text);
  }
  return e;
}

// m is reset and filled before the check for required keys, so it is overwritten even when the
// result is false. Numbers that come with a known range are clamped, because the cache file may
// have been edited or damaged.
bool EntryToMetaData(const TMetaCacheEntry &entry, TZELMetaData &m) {
  const QHash<QString, QString> f = EntryFields(entry);
  m.ResetValues();
  m.SetInterest(int(std::clamp<qint64>(TextInt(f.value("/Interest"), 0), TZELMetaData::kLowestInterest,
                                       TZELMetaData::kHighestInterest)));
  m.SetHasEXIF(TextBool(f.value("/HasEXIF"), false));
  m.SetOrientation(quint32(std::clamp<qint64>(TextInt(f.value("/Orientation"), 0), 0, 8)));
  TMetaDataType kinds = 0;
  for (int i = 0; i < 8; ++i)
    if (TextBool(f.value(QStringLiteral("MetaDataType/") + kKindNames[i]), false)) kinds |= kKindBits[i];
  m.SetMetaDataType(kinds);
  TSystemData &s = m.SystemData();
  s.FDateCreated = CacheTextToDateTime(f.value("SystemData/DateCreated"));
  s.FDateAccessed = CacheTextToDateTime(f.value("SystemData/DateAccessed"));
  s.FDateModified = CacheTextToDateTime(f.value("SystemData/DateModified"));
  s.FSize = TextInt(f.value("SystemData/Size"), 0);
  m.ImageData().FWidth = qint32(TextInt(f.value("ImageData/Width"), 0));
  m.ImageData().FHeight = qint32(TextInt(f.value("ImageData/Height"), 0));
  const QMetaObject &mo = TExifData::staticMetaObject;
  TExifData &x = m.ExifData();
  for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
    const QMetaProperty p = mo.property(i);
    const auto it = f.constFind(QStringLiteral("ExifData/") + QLatin1String(p.name()));
    // A property the entry does not know keeps what ResetValues left in it.
    if (it == f.constEnd()) continue;
    QVariant v;
    switch (p.metaType().id()) {
      case QMetaType::Double:
      case QMetaType::Float:
        v = CacheTextToDouble(*it, 0);
        break;
      case QMetaType::QDateTime:
        v = CacheTextToDateTime(*it);
        break;
      case QMetaType::Bool:
        v = TextBool(*it, false);
        break;
      case QMetaType::Int:
        v = int(std::clamp<qint64>(TextInt(*it, 0), INT_MIN, INT_MAX));
        break;
      // Text is stored as a string, and writeOnGadget converts it where the property has another
      // type.
      default:
        v = *it;
    }
    p.writeOnGadget(&x, v);
  }
  // Ratings are read from files within range; an entry is held to the same.
  x.FRating = std::clamp(x.FRating, -1, 5);
  x.FMsRating = std::clamp(x.FMsRating, -1, 100);
  // An entry without these three keys is refused, which Lookup passes on as a miss, so that a
  // missing value is not taken for an empty comment or for no rating.
  if (!f.contains("/Comment") || !f.contains("/XmpRating") || !f.contains("/MSPhotoRating")) return false;
  m.Comment = f.value("/Comment");
  const int xmp = int(std::clamp<qint64>(TextInt(f.value("/XmpRating"), -1), -1, 5));
  const int ms = int(std::clamp<qint64>(TextInt(f.value("/MSPhotoRating"), -1), -1, 100));
  if (xmp >= 0 || ms >= 0) {
    // The ratings need a packet to live in; the rest of the packet is not
    // cached, and a writer reads the file again before changing it.
    m.XmpData.LoadPacket(QByteArrayLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\"/>"
        "</rdf:RDF></x:xmpmeta>"));
    if (xmp >= 0) m.XmpData.SetXmpRating(xmp);
    if (ms >= 0) m.XmpData.SetMSPhotoRating(ms);
  }
  return true;
}

// All four must agree: sidecar stamp, modification time within 1 ms, change time exactly, and
// size. A file of size 0 is never valid, and neither is an entry that lacks one of the values.
bool EntryIsValid(const TMetaCacheEntry &entry, qint64 fileMTimeMs, qint64 fileCTimeMs, qint64 fileSize,
                  const QString &sidecarStamp) {
  // Only the values that decide are looked for, without a full parse.
  QString modified, changed, size;
  bool sidecarSame = false;
  for (const QByteArray &line : entry.split('\n')) {
    // The numbers passed to mid are the lengths of the prefixes: "SystemData/DateModified=" has 24
    // characters. Values are taken without unescaping, which works because none of these four
    // holds a character that EscapeCacheText changes.
    if (line.startsWith("SystemData/DateModified="))
      modified = QString::fromLatin1(line.mid(24));
    else if (line.startsWith("SystemData/DateChanged="))
      changed = QString::fromLatin1(line.mid(23));
    else if (line.startsWith("SystemData/Size="))
      size = QString::fromLatin1(line.mid(16));
    else if (line.startsWith("SystemData/Sidecar="))
      sidecarSame = QLatin1String(line.mid(19)) == sidecarStamp;
  }
  if (!sidecarSame) return false;
  // Compared as doubles: a date far outside any file's (a damaged or made-up
  // entry) does not fit an integer, and is simply not this file's.
  const auto storedMs = [](const QString &date) {
    const double days = CacheTextToDouble(date, -1);
    return days > 0 ? std::round((days - kUnixEpochDays) * kMsPerDay) : std::nan("");
  };
  // Written as a negated comparison because every comparison with NaN is false: an unreadable date
  // is then refused here and in the next line.
  if (!(std::abs(storedMs(modified) - double(fileMTimeMs)) <= 1)) return false;
  if (!(storedMs(changed) == double(fileCTimeMs))) return false;
  const qint64 storedSize = TextInt(size, -1);
  return storedSize > 0 && storedSize == fileSize;
}

namespace {

// Whether the entry holds all that EntryIsValid compares, a size above 0.
bool EntryCanBeValid(const TMetaCacheEntry &entry) {
  // ParseMetaCache runs this on each entry it has read, so it walks the bytes through views and
  // does not split them into copies. Dates and stamp are only checked for being present; whether
  // they match a file is left to EntryIsValid.
  bool modified = false, changed = false, sidecar = false;
  qint64 size = -1;
  const QByteArrayView all(entry);
  for (qsizetype pos = 0; pos <= all.size();) {
    qsizetype end = all.indexOf('\n', pos);
    if (end < 0) end = all.size();
    const QByteArrayView line = all.sliced(pos, end - pos);
    pos = end + 1;
    if (line.startsWith("SystemData/DateModified="))
      modified = line.size() > 24;
    else if (line.startsWith("SystemData/DateChanged="))
      changed = line.size() > 23;
    else if (line.startsWith("SystemData/Size="))
      size = TextInt(QString::fromLatin1(line.sliced(16)), -1);
    else if (line.startsWith("SystemData/Sidecar="))
      sidecar = line.size() > 19;
  }
  return modified && changed && sidecar && size > 0;
}

}  // namespace

// A header line sets the picture and section, and the key lines after it are added to that
// picture's entry, so its sections end up in one entry. A problem does not always mean failure:
// with skipped lines or dropped entries the rest of the table is still returned. A wrong first
// line or bad UTF-8 gives an empty table.
TMetaCacheTable ParseMetaCache(const QByteArray &bytes, QString *problem) {
  TMetaCacheTable table;
  auto complain = [problem](const QString &why) {
    if (problem) *problem = why;
  };
  if (problem) problem->clear();
  // Decoded some whole lines at a time: the text of the whole file is never
  // held besides it.
  constexpr qsizetype kChunk = qsizetype(1) << 20;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // inChunk starts beyond the end of the empty chunk, so the first call decodes. Later, inChunk
  // equal to the chunk's size still means one last, empty line to hand out.
  qsizetype pos = 0, inChunk = 1;
  QString chunk;
  const auto nextLine = [&](QStringView &line) {
    if (inChunk > chunk.size()) {
      if (pos > bytes.size()) return false;
      qsizetype end = bytes.size();
      // A chunk ends at the last line break within 1 MiB, or at the next one if a single line is
      // longer. A line break is never inside a UTF-8 sequence, so each chunk decodes on its own,
      // as the stateless decoder requires.
      if (pos + kChunk < bytes.size()) {
        end = bytes.lastIndexOf('\n', pos + kChunk);
        if (end < pos) end = bytes.indexOf('\n', pos + kChunk);
        if (end < 0) end = bytes.size();
      }
      chunk = decoder.decode(QByteArrayView(bytes).sliced(pos, end - pos));
      pos = end + 1;
      inChunk = 0;
    }
    qsizetype end = chunk.indexOf(u'\n', inChunk);
    if (end < 0) end = chunk.size();
    // The view points into chunk and is good only until the next call, which may replace that
    // text.
    line = QStringView(chunk).sliced(inChunk, end - inChunk);
    inChunk = end + 1;
    return true;
  };
  bool first = true;
  QString current;  // the path of the section being read; empty: skipping
  QByteArray suffix;
  int skipped = 0;
  QStringView line;
  while (nextLine(line)) {
    // The error may show up in a late chunk, so entries already read from earlier ones are thrown
    // away too.
    if (decoder.hasError()) {
      table.clear();
      complain(QStringLiteral("the file is not UTF-8 text"));
      return table;
    }
    if (line.endsWith(u'\r')) line.chop(1);
    if (first) {
      first = false;
      if (line != QLatin1String(kCacheFileHeader)) {
        complain(QStringLiteral("the file is no metadata cache of this program"));
        return table;
      }
      continue;
    }
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      // Cleared before the header is checked: after a bad header the key lines are counted as
      // skipped and not added to the previous picture.
      current.clear();
      if (!line.endsWith(u']') || line.size() < 4) {
        ++skipped;
        continue;
      }
      const QStringView inner = line.mid(1, line.size() - 2);
      QString path;
      // For ["/p/a.jpg"\SystemData] the scan returns 10, the position after the closing quote, and
      // the rest is \SystemData. Searching for the quote and not for a bracket lets a path contain
      // either.
      const qsizetype after = ScanQuoted(inner, path);
      if (after < 0 || path.isEmpty()) {
        ++skipped;
        continue;
      }
      const QStringView rest = inner.mid(after);
      if (rest.isEmpty()) {
        suffix.clear();
      } else if (rest.startsWith(u'\\') &&
                 std::any_of(std::begin(kSections) + 1, std::end(kSections),
                             [&](const char *s) { return rest.mid(1) == QLatin1String(s); })) {
        suffix = rest.mid(1).toLatin1();
      } else {
        ++skipped;
        continue;
      }
      current = path;
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (current.isEmpty() || eq <= 0) {
      ++skipped;
      continue;
    }
    // The entry is created by its first key line, so a header with nothing below it leaves no
    // trace. The line is stored still escaped, in the same form AddLine makes, so WriteMetaCache
    // can copy it out unchanged.
    QByteArray &entry = table[current];
    if (!entry.isEmpty()) entry += '\n';
    entry += suffix;
    entry += '/';
    entry += line.toUtf8();
  }
  // An entry that lacks what EntryIsValid compares can stand for no file.
  int dropped = 0;
  for (auto it = table.begin(); it != table.end();) {
    if (EntryCanBeValid(*it)) {
      ++it;
    } else {
      it = table.erase(it);
      ++dropped;
    }
  }
  QStringList problems;
  if (skipped) problems << QStringLiteral("%1 lines that do not parse were skipped").arg(skipped);
  if (dropped) problems << QStringLiteral("%1 entries that are not valid were dropped").arg(dropped);
  if (!problems.isEmpty()) complain(problems.join(QStringLiteral("; ")));
  return table;
}

// Paths are sorted so that the same table gives the same bytes. A negative maxSize means no limit.
// Lines whose section is not in kSections are not written.
QByteArray WriteMetaCache(const TMetaCacheTable &table, qint64 maxSize) {
  QStringList paths = table.keys();
  std::sort(paths.begin(), paths.end());
  QByteArray out(kCacheFileHeader);
  out += '\n';
  for (const QString &path : paths) {
    // Stops only once the limit is passed, so text cut short here is always longer than maxSize.
    // SaveMetaCacheOfFolder relies on this to refuse it; such text must not be saved as a full
    // cache.
    if (maxSize >= 0 && out.size() > maxSize) break;
    const QByteArray quoted = '"' + EscapeCacheText(path).toUtf8() + '"';
    const QList<QByteArray> lines = table.value(path).split('\n');
    for (const char *section : kSections) {
      const QByteArray prefix = QByteArray(section) + '/';
      bool header = false;
      for (const QByteArray &line : lines) {
        if (!line.startsWith(prefix) || line.indexOf('/') != prefix.size() - 1) continue;
        // The header waits for the first matching line, so a section without lines is left out.
        if (!header) {
          header = true;
          out += '[' + quoted + (*section ? '\\' + QByteArray(section) : QByteArray()) + "]\n";
        }
        out += line.mid(prefix.size());
        out += '\n';
      }
    }
  }
  return out;
}

TAlbumList ParseAlbumList(const QByteArray &bytes) {
  TAlbumList list;
  const QString text = DecodeIniBytes(bytes);
  for (QString line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    // The folder may contain '=', but an album name from NewAlbumName does not, so the last one
    // separates: "/a=b/c=c.album" is folder /a=b/c with album c.album.
    const qsizetype eq = line.lastIndexOf(u'=');
    if (eq <= 0 || eq == line.size() - 1) continue;
    const QString album = line.mid(eq + 1);
    // An album name is a plain file name in the repository, as NewAlbumName
    // makes it: a control character would not survive the list's next write.
    if (album.contains(u'/') || album == QLatin1String(".") || album == QLatin1String("..") ||
        std::any_of(album.begin(), album.end(), [](QChar c) { return c.unicode() < 0x20; }))
      continue;
    // The program lists absolute folders only; anything else, such as a
    // name starting with a byte-order mark that the next read would take
    // for the file's own, cannot be one of its folders.
    const QString folder = UnescapeCacheText(line.left(eq));
    if (!folder.startsWith(u'/')) continue;
    list.emplace_back(folder, album);
  }
  return list;
}

// The sort is stable so that, if a folder is listed twice, the line that came first stays first;
// that is the one the lookups by folder use. The album name is written unescaped, and
// ParseAlbumList reads it the same way.
QByteArray WriteAlbumList(TAlbumList list) {
  std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  QByteArray out;
  for (const auto &[folder, album] : list) out += (EscapeCacheText(folder) + u'=' + album + u'\n').toUtf8();
  return out;
}

// For /photos/2024 it tries 2024.album, then 2024.1.album, 2024.2.album and so on until taken says
// no. cleanPath drops a trailing slash, which would otherwise leave an empty file name. '=' is
// replaced because ParseAlbumList splits at the last one.
QString NewAlbumName(const QString &folder, const std::function<bool(const QString &)> &taken) {
  QString base = QDir::cleanPath(folder) == QLatin1String("/") ? QStringLiteral("root")
                                                               : QFileInfo(QDir::cleanPath(folder)).fileName();
  for (QChar &c : base)
    if (c == u'=' || c.unicode() < 0x20 || c == u'/') c = u'_';
  if (base.isEmpty()) base = QStringLiteral("folder");
  QString name = base + QStringLiteral(".album");
  for (int i = 1; taken(name); ++i) name = base + QStringLiteral(".%1.album").arg(i);
  return name;
}

namespace {

// Callers rule out an empty repository first, as it would become "/" here.
QString Repo(const QString &repository) {
  return repository.endsWith(u'/') ? repository : repository + u'/';
}

// 2024.album becomes 2024.meta; a name without that ending just gets .meta added.
QString MetaNameOf(const QString &album) {
  QString n = album;
  if (n.endsWith(QLatin1String(".album"))) n.chop(6);
  return n + QStringLiteral(".meta");
}

// The repository's album list; a missing list is an empty one. nullopt,
// with the reason, for a list that is there but cannot be read: it must
// not be written over with what little this program knows of it.
std::optional<TAlbumList> ReadAlbumListFile(const QString &repo, QString *error) {
  const QString name = repo + QLatin1String(kAlbumListName);
  const QFileInfo info(name);
  // exists() is false for a link whose target is gone. Such a link is not taken for a missing list
  // but goes on to the read.
  if (!info.exists() && !info.isSymLink()) return TAlbumList();
  QByteArray bytes;
  QString why;
  if (!ReadWholeFile(name, bytes, &why, kMaxAlbumListSize)) {
    if (error) *error = QStringLiteral("the album list cannot be read (%1); it is left as it is").arg(why);
    return std::nullopt;
  }
  return ParseAlbumList(bytes);
}

}  // namespace

// Creates nothing. An empty result can mean no repository, a folder that is not listed, or an
// unreadable list; problem is set only for the last. The folder must match the listed text
// exactly.
QString MetaCacheFileForReading(const QString &repository, const QString &folder, QString *problem) {
  if (repository.isEmpty()) return QString();
  const QString repo = Repo(repository);
  const std::optional<TAlbumList> list = ReadAlbumListFile(repo, problem);
  if (!list) return QString();
  for (const auto &[f, album] : *list)
    if (f == folder) return repo + MetaNameOf(album);
  return QString();
}

// Like MetaCacheFileForReading, but adds an unlisted folder to the list. An empty result means
// failure, and then the caller must not write a cache.
QString MetaCacheFileForWriting(const QString &repository, const QString &folder, QString *error) {
  if (repository.isEmpty()) {
    if (error) *error = QStringLiteral("no cache folder is set");
    return QString();
  }
  const QString repo = Repo(repository);
  if (!CreateCacheFolder(repo)) {
    if (error) *error = QStringLiteral("the cache folder %1 cannot be created").arg(repo);
    return QString();
  }
  const std::optional<TAlbumList> read = ReadAlbumListFile(repo, error);
  if (!read) return QString();
  TAlbumList list = *read;
  for (const auto &[f, album] : list)
    if (f == folder) return repo + MetaNameOf(album);
  // The list is checked as well as the disk, because an album can be listed before its files
  // exist. This keeps two folders of the same name, such as /a/trip and /b/trip, from sharing a
  // cache.
  const QString album = NewAlbumName(folder, [&](const QString &name) {
    if (QFileInfo::exists(repo + name) || QFileInfo::exists(repo + MetaNameOf(name))) return true;
    return std::any_of(list.begin(), list.end(), [&](const auto &p) { return p.second == name; });
  });
  list.emplace_back(folder, album);
  // The list is saved before the cache it points to. If writing the cache then fails, the folder
  // is listed without a file, which LoadMetaCacheOfFolder treats as having no cache yet.
  if (!AtomicWriteFile(repo + QLatin1String(kAlbumListName), WriteAlbumList(list), error)) return QString();
  return repo + MetaNameOf(album);
}

// A folder without a cache is no problem: HasFile stays false and Problem empty. HasFile is set
// before the read, so it is also true for a file that could not be read.
TLoadedMetaCache LoadMetaCacheOfFolder(const QString &repository, const QString &folder, qint64 maxSize) {
  TLoadedMetaCache loaded;
  loaded.Folder = folder;
  QString listProblem;
  const QString file = MetaCacheFileForReading(repository, folder, &listProblem);
  if (!listProblem.isEmpty())
    loaded.Problem = QStringLiteral("The metadata cache of %1 was not read: %2").arg(folder, listProblem);
  if (file.isEmpty() || !QFileInfo::exists(file)) return loaded;
  loaded.HasFile = true;
  QByteArray bytes;
  QString why;
  if (!ReadWholeFile(file, bytes, &why, maxSize)) {
    loaded.Problem = QStringLiteral("The metadata cache %1 was not read: %2").arg(file, why);
    return loaded;
  }
  loaded.Table = ParseMetaCache(bytes, &why);
  if (!why.isEmpty()) loaded.Problem = QStringLiteral("The metadata cache %1: %2").arg(file, why);
  return loaded;
}

bool SaveMetaCacheOfFolder(const QString &repository, const QString &folder, const TMetaCacheTable &table,
                           QString *error, qint64 maxSize) {
  // Made before the folder is registered: a cache the reader would refuse
  // is not written at all.
  const QByteArray text = WriteMetaCache(table, maxSize);
  if (text.size() > maxSize) {
    if (error)
      *error = QStringLiteral(
                   "its %1 entries would take more than the %2 bytes a cache file is read up to; "
                   "it is not written")
                   .arg(table.size())
                   .arg(maxSize);
    return false;
  }
  const QString file = MetaCacheFileForWriting(repository, folder, error);
  if (file.isEmpty()) return false;
  return AtomicWriteFile(file, text, error);
}

// Closing first clears the previous folder's entries even if AutoLoad is off. The manager counts
// as loaded also when the folder has no cache file, starting from an empty table.
void TMetaDataManager::Open(TLoadedMetaCache loaded) {
  Close();
  if (!AutoLoad) return;
  FTable = std::move(loaded.Table);
  FHasCache = loaded.HasFile;
  FMetaCachePath = loaded.Folder;
  FMetaCacheLoaded = true;
}

// Changes not yet saved are dropped, so a caller that wants to keep them has to save before Close,
// and before Open, which calls it.
void TMetaDataManager::Close() {
  FMetaCacheLoaded = false;
  FHasCache = false;
  FChanged = false;
  FTable.clear();
  FMetaCachePath.clear();
}

// A miss for an unknown or outdated path leaves metaData untouched, but one from EntryToMetaData
// has already overwritten it.
bool TMetaDataManager::Lookup(const QString &path, qint64 fileMTimeMs, qint64 fileCTimeMs, qint64 fileSize,
                              const QString &sidecarStamp, TZELMetaData &metaData) const {
  if (!AutoLoad || !FMetaCacheLoaded) return false;
  const auto it = FTable.constFind(path);
  if (it == FTable.constEnd() || !EntryIsValid(*it, fileMTimeMs, fileCTimeMs, fileSize, sidecarStamp))
    return false;
  return EntryToMetaData(*it, metaData);
}

void TMetaDataManager::SaveItem(const QString &path, const TZELMetaData &metaData, qint64 fileCTimeMs,
                                const QString &sidecarStamp) {
  TMetaCacheEntry entry = MetaDataToEntry(metaData, fileCTimeMs, sidecarStamp);
  const auto it = FTable.find(path);
  // An identical entry does not mark the table as changed. The comparison covers the whole text,
  // so a new access time alone counts as a change.
  if (it != FTable.end() && *it == entry) return;
  FTable.insert(path, std::move(entry));
  FChanged = true;
}

void TMetaDataManager::RemoveItem(const QString &path) {
  if (FTable.remove(path) > 0) FChanged = true;
}

void TMetaDataManager::RenameItem(const QString &from, const QString &to) {
  // Whatever was cached under the new name described a file that the rename replaced, so it goes
  // even when the old name has no entry to move.
  if (FTable.remove(to) > 0) FChanged = true;
  if (FTable.contains(from)) {
    FTable.insert(to, FTable.take(from));
    FChanged = true;
  }
}
