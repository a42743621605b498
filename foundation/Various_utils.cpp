/*
 * Formats text from templates and typed values, splits delimited lists, words byte sizes, and
 * finds folders, modules and the program's version. TryFormat runs a TFormatter over the template
 * and yields nothing when a field is malformed or does not suit its value; SafeFormat then falls
 * back to the template itself, and the size texts are built through it. The unit words are
 * changeable state shared between calls, and GUnitLock guards each access to them.
 * SpecialFolderPath serves the three named folder functions, and ModuleFileName supplies the path
 * that GetFileVersionText compares.
 */
#include "Various_utils_Qt.h"

#include <dlfcn.h>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "SpecialFolders.h"

// ---------------------------------------------------------------------------
// Formatting

namespace {

// Widths and precisions beyond this are refused: a hostile translation must
// not make a log line allocate gigabytes.
constexpr int kMaxFieldSize = 4096;

// -1 marks a width or precision that the field does not give; Convert then uses the default of its
// type, and a width of -1 pads nothing.
struct TSpec {
  bool LeftAlign = false;
  int Width = -1;
  int Precision = -1;
  char Type = 0;
};

// Holds references to the format and the values, so both must outlive it. FNext moves on with each
// value read and is not reset, so an object serves one run.
class TFormatter {
 public:
  TFormatter(const QString &format, const std::vector<TFormatArg> &args) : FFormat(format), FArgs(args) {}

  std::optional<QString> Run() {
    QString out;
    out.reserve(FFormat.size() + 16);
    // Each value once at the widest field: a format that reads values again
    // (a translation repeating "%0:4096s") cannot grow a text past this.
    qsizetype most = FFormat.size();
    for (const TFormatArg &arg : FArgs) {
      const auto *s = std::get_if<QString>(&arg.Value());
      // For the 16-character format "%0:4096s%0:4096s" and the value "ab" the limit is 16 + 2 +
      // 4096 + 512 = 4626; the second field brings the output to 8192 and the format is refused.
      most += (s ? s->size() : 0) + kMaxFieldSize + 512;
    }
    const qsizetype n = FFormat.size();
    qsizetype i = 0;
    while (i < n) {
      const QChar c = FFormat.at(i++);
      if (c != u'%') {
        out += c;
        continue;
      }
      if (i >= n) return std::nullopt;
      if (FFormat.at(i) == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      TSpec spec;
      if (!ParseSpec(i, spec)) return std::nullopt;
      auto text = Convert(spec);
      if (!text) return std::nullopt;
      if (text->size() < spec.Width) {
        const QString pad(spec.Width - text->size(), u' ');
        out += spec.LeftAlign ? *text + pad : pad + *text;
      } else {
        out += *text;
      }
      if (out.size() > most) return std::nullopt;
    }
    return out;
  }

 private:
  // Digits or "*" (taken from the next value); -1 when neither is there.
  bool ParseNumber(qsizetype &i, int &value) {
    const qsizetype n = FFormat.size();
    value = -1;
    if (i < n && FFormat.at(i) == u'*') {
      ++i;
      const TFormatArg *arg = NextArg();
      if (!arg) return false;
      int64_t v = -1;
      if (const auto *s = std::get_if<int64_t>(&arg->Value())) v = *s;
      if (const auto *u = std::get_if<uint64_t>(&arg->Value()))
        v = *u > uint64_t(kMaxFieldSize) ? -1 : int64_t(*u);
      if (v < 0 || v > kMaxFieldSize) return false;
      value = int(v);
      return true;
    }
    while (i < n && FFormat.at(i).unicode() >= '0' && FFormat.at(i).unicode() <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (FFormat.at(i).unicode() - '0');
      // Checked after each digit, so value never exceeds 40969 and cannot overflow however many
      // digits follow.
      if (value > kMaxFieldSize) return false;
      ++i;
    }
    return true;
  }

  bool ParseSpec(qsizetype &i, TSpec &spec) {
    const qsizetype n = FFormat.size();
    // An index: digits followed by ":" picks the value; later ones follow it.
    qsizetype j = i;
    while (j < n && FFormat.at(j).unicode() >= '0' && FFormat.at(j).unicode() <= '9') ++j;
    // The digits were only looked at so far, since without ":" they are the width: "%1:5d" takes
    // value 1 (counted from 0) at width 5, while "%5d" takes the next value at width 5.
    if (j > i && j < n && FFormat.at(j) == u':') {
      int index = -1;
      if (!ParseNumber(i, index)) return false;
      FNext = index;
      ++i;
    }
    if (i < n && FFormat.at(i) == u'-') {
      spec.LeftAlign = true;
      ++i;
    }
    if (!ParseNumber(i, spec.Width)) return false;
    if (i < n && FFormat.at(i) == u'.') {
      ++i;
      if (!ParseNumber(i, spec.Precision)) return false;
      // A point without digits means precision 0, so "%.f" prints no decimals, whereas "%f" prints
      // two.
      if (spec.Precision < 0) spec.Precision = 0;
    }
    if (i >= n) return false;
    const char16_t t = FFormat.at(i++).toLower().unicode();
    if (t > 127) return false;
    spec.Type = char(t);
    return true;
  }

  // Null once the values run out or an index points past them, which fails the format. Width and
  // precision given as "*" are read before the value itself: "%*d" with 5 and 42 gives 42 padded
  // to five characters.
  const TFormatArg *NextArg() {
    if (FNext < 0 || size_t(FNext) >= FArgs.size()) return nullptr;
    return &FArgs[size_t(FNext++)];
  }

  // The zeros go between sign and digits: "-7" at precision 3 becomes "-007".
  static QString WithMinDigits(QString digits, int precision) {
    const bool negative = digits.startsWith(u'-');
    if (negative) digits.remove(0, 1);
    if (digits.size() < precision) digits.prepend(QString(precision - digits.size(), u'0'));
    return negative ? u'-' + digits : digits;
  }

  static std::optional<double> AsReal(const TFormatArg &arg) {
    const auto &v = arg.Value();
    if (const auto *d = std::get_if<double>(&v)) return *d;
    if (const auto *s = std::get_if<int64_t>(&v)) return double(*s);
    if (const auto *u = std::get_if<uint64_t>(&v)) return double(*u);
    return std::nullopt;
  }

  static std::optional<QString> Real(double value, std::chars_format form, int precision) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Room for the longest fixed text: a sign, 309 digits, a point and 4096 decimals make 4407
    // characters, and the buffer holds 4496.
    char buffer[kMaxFieldSize + 400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, form, precision);
    if (r.ec != std::errc()) return std::nullopt;
    QString text = QString::fromLatin1(buffer, r.ptr - buffer);
    text.replace(u'e', u'E');
    text.replace(u'.', QLocale().decimalPoint());
    return text;
  }

  // Inserts the locale's group separator into the integer part of a fixed text.
  static QString Grouped(const QString &fixed) {
    const QString point = QLocale().decimalPoint();
    const QString group = QLocale().groupSeparator();
    qsizetype end = fixed.indexOf(point);
    if (end < 0) end = fixed.size();
    const qsizetype begin = fixed.startsWith(u'-') ? 1 : 0;
    QString out = fixed;
    // Going from right to left keeps the positions still to come valid. In "1234567.00" end is 7,
    // so separators go in at 4 and 1; in "-123.00" pos starts at 1, which equals begin, and none
    // follows the sign.
    for (qsizetype pos = end - 3; pos > begin; pos -= 3) out.insert(pos, group);
    return out;
  }

  std::optional<QString> Convert(const TSpec &spec) {
    const TFormatArg *arg = NextArg();
    if (!arg) return std::nullopt;
    const auto &v = arg->Value();
    switch (spec.Type) {
      case 'd': {
        QString digits;
        if (const auto *s = std::get_if<int64_t>(&v)) {
          digits = QString::number(*s);
        } else if (const auto *u = std::get_if<uint64_t>(&v)) {
          digits = QString::number(*u);
        } else {
          return std::nullopt;
        }
        return WithMinDigits(digits, spec.Precision);
      }
      case 'u':
      case 'x': {
        uint64_t value;
        if (const auto *s = std::get_if<int64_t>(&v)) {
          // A narrow negative value is cut to 32 bits first, so -1 prints as 4294967295 or
          // FFFFFFFF instead of its 64-bit form.
          value = arg->Narrow() ? uint64_t(uint32_t(*s)) : uint64_t(*s);
        } else if (const auto *u = std::get_if<uint64_t>(&v)) {
          value = *u;
        } else {
          return std::nullopt;
        }
        const QString digits =
            spec.Type == 'u' ? QString::number(value) : QString::number(value, 16).toUpper();
        return WithMinDigits(digits, spec.Precision);
      }
      case 'e': {
        const auto value = AsReal(*arg);
        if (!value) return std::nullopt;
        // Precision counts significant digits here, one of them before the point: "%.3e" asks
        // to_chars for 2 decimals and turns 1234.5 into 1.23E+03.
        const int digits = spec.Precision < 0 ? 15 : std::max(spec.Precision, 1);
        return Real(*value, std::chars_format::scientific, digits - 1);
      }
      case 'f':
      case 'n': {
        const auto value = AsReal(*arg);
        if (!value) return std::nullopt;
        auto text = Real(*value, std::chars_format::fixed, spec.Precision < 0 ? 2 : spec.Precision);
        if (text && spec.Type == 'n') return Grouped(*text);
        return text;
      }
      case 'g': {
        const auto value = AsReal(*arg);
        if (!value) return std::nullopt;
        return Real(*value, std::chars_format::general, spec.Precision <= 0 ? 15 : spec.Precision);
      }
      case 'm': {
        const auto value = AsReal(*arg);
        if (!value) return std::nullopt;
        return QLocale().toCurrencyString(*value, QString(), spec.Precision < 0 ? -1 : spec.Precision);
      }
      case 's': {
        const auto *s = std::get_if<QString>(&v);
        if (!s) return std::nullopt;
        return spec.Precision >= 0 ? s->left(spec.Precision) : *s;
      }
      default:
        return std::nullopt;
    }
  }

  const QString &FFormat;
  const std::vector<TFormatArg> &FArgs;
  int FNext = 0;
};

}  // namespace

std::optional<QString> TryFormat(const QString &format, const std::vector<TFormatArg> &args) {
  return TFormatter(format, args).Run();
}

QString SafeFormat(const QString &format, const std::vector<TFormatArg> &args) {
  return TryFormat(format, args).value_or(format);
}

// ---------------------------------------------------------------------------
// Delimited texts and placeholders

QString NextDelimitedText(const QString &text, qsizetype &pos, QChar open, QChar close) {
  // With "a{b}c" and pos 0 the result is "b" and pos becomes 4, just past the closing mark. When
  // no opening mark is found pos stays put, which tells that case from an empty pair. Without a
  // closing mark the rest is returned and pos moves to the end.
  if (pos < 0 || pos >= text.size()) return QString();
  const qsizetype from = text.indexOf(open, pos);
  if (from < 0) return QString();
  const qsizetype to = text.indexOf(close, from + 1);
  if (to < 0) {
    pos = text.size();
    return text.mid(from + 1);
  }
  pos = to + 1;
  return text.mid(from + 1, to - from - 1);
}

QStringList SplitCommaText(const QString &text) {
  auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= u' '; };
  QStringList items;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && isBlank(text.at(i))) ++i;
  while (i < n) {
    QString item;
    if (text.at(i) == u'"') {
      ++i;
      while (i < n) {
        if (text.at(i) == u'"') {
          if (i + 1 < n && text.at(i + 1) == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text.at(i++);
      }
    } else {
      const qsizetype from = i;
      while (i < n && text.at(i) > u' ' && text.at(i) != u',') ++i;
      item = text.mid(from, i - from);
    }
    items << item;
    while (i < n && isBlank(text.at(i))) ++i;
    if (i < n && text.at(i) == u',') {
      // A comma as the last character adds an empty item, so "a," gives two items. Blanks alone
      // separate items too: "a b" also gives two.
      if (i + 1 == n) items << QString();
      do {
        ++i;
      } while (i < n && isBlank(text.at(i)));
    }
  }
  return items;
}

QString FillPlaceholders(const QString &templ, const QStringList &values) {
  qsizetype pos = 0;
  const QString list = NextDelimitedText(templ, pos, u'{', u'}');
  // The first pair of braces lists the names and is dropped along with everything before it:
  // "{n,m}{m} of {n}" with the values 7 and 3 gives "3 of 7". Without names the template comes
  // back unchanged; a name without a value is replaced by nothing.
  if (list.isEmpty()) return templ;
  const QStringList names = SplitCommaText(list);
  QString result = templ.mid(pos);
  for (qsizetype i = 0; i < names.size(); ++i) {
    result.replace(u'{' + names[i] + u'}', i < values.size() ? values[i] : QString());
  }
  return result;
}

// ---------------------------------------------------------------------------
// Size texts

namespace {

std::mutex GUnitLock;
std::array<QString, SIZE_UNIT_COUNT> GUnitNames = {QStringLiteral("b."), QStringLiteral("Kb."),
                                                   QStringLiteral("Mb."), QStringLiteral("Gb."),
                                                   QStringLiteral("Tb.")};

// Returns a copy made under the lock, so the text stays valid when SetSizeUnitName changes the
// word meanwhile. The index must lie between 0 and SIZE_UNIT_COUNT - 1.
QString UnitName(int index) {
  std::lock_guard guard(GUnitLock);
  return GUnitNames[size_t(index)];
}

}  // namespace

std::array<QString, SIZE_UNIT_COUNT> SizeUnitNames() {
  std::lock_guard guard(GUnitLock);
  return GUnitNames;
}

void SetSizeUnitName(int index, const QString &word) {
  if (index < 0 || index >= SIZE_UNIT_COUNT) return;
  std::lock_guard guard(GUnitLock);
  GUnitNames[size_t(index)] = word;
}

QString SizeToText(int64_t size) {
  // Negative sizes are written as they are rather than as a 20-digit
  // unsigned number.
  if (size < 1024) return SafeFormat(QStringLiteral("%-4d %s"), {size, UnitName(0)});
  double value = double(size) / 1024.0;
  int unit = 1;
  // Stops at the last unit, in which larger sizes go on counting. 1536 bytes give 1.5 in unit 1,
  // written with two decimals as 1.50.
  while (value >= 1024.0 && unit < SIZE_UNIT_COUNT - 1) {
    value /= 1024.0;
    ++unit;
  }
  // From 1000 on the decimals are dropped, so 1024000 bytes show as 1000 in unit 1. The cast cuts
  // rather than rounds, and "%u" needs it because it refuses a double.
  if (value >= 1000.0) return SafeFormat(QStringLiteral("%u %s"), {uint64_t(value), UnitName(unit)});
  return SafeFormat(QStringLiteral("%.2f %s"), {value, UnitName(unit)});
}

QString SizeToMegabytesText(int64_t size) {
  const double value = double(size) / 1048576.0;
  // Below one megabyte two significant digits are shown, 524288 giving 0.5; from there on only
  // whole megabytes, so 1572864 gives 1.
  if (size < 1048576) return SafeFormat(QStringLiteral("%1.2g %s"), {value, UnitName(2)});
  return SafeFormat(QStringLiteral("%u %s"), {uint64_t(value), UnitName(2)});
}

// ---------------------------------------------------------------------------
// System, folders and files

const QString &WindowsVersionText() {
  static const QString text = [] {
    QString name = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion();
    if (name.isEmpty() || name.contains(QSysInfo::kernelVersion())) return name.isEmpty() ? kernel : name;
    return name + QStringLiteral(" (") + kernel + u')';
  }();
  return text;
}

QString SpecialFolderPath(int csidl) {
  auto standard = [](QStandardPaths::StandardLocation loc) {
    QString path = QStandardPaths::writableLocation(loc);
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
  };
  switch (csidl) {
    case CSIDL_DESKTOP:
      return standard(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL:
      return SpecialFolderPath(TSpecialFolder::Documents);
    case CSIDL_FONTS:
      return SpecialFolderPath(TSpecialFolder::Fonts);
    case CSIDL_APPDATA:
      return SpecialFolderPath(TSpecialFolder::AppData);
    case CSIDL_LOCAL_APPDATA:
      return SpecialFolderPath(TSpecialFolder::LocalAppData);
    case CSIDL_MYPICTURES:
      return SpecialFolderPath(TSpecialFolder::Pictures);
    // The folder the user shares with others.
    case CSIDL_COMMON_DOCUMENTS:
      return standard(QStandardPaths::PublicShareLocation);
    case CSIDL_COMMON_APPDATA: {
      // Machine-wide data: the first system data folder ($XDG_DATA_DIRS).
      const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
      // The list can also hold the user's own folder, which is skipped to reach a machine-wide
      // one. Both sides are stripped of trailing slashes, or the comparison could miss.
      const QString own = standard(QStandardPaths::GenericDataLocation);
      for (QString path : all) {
        while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
        if (path != own) return path;
      }
      return QString();
    }
    default:
      return QString();
  }
}

QString AppDataFolder() {
  return SpecialFolderPath(CSIDL_APPDATA);
}
QString MyDocumentsFolder() {
  return SpecialFolderPath(CSIDL_PERSONAL);
}
QString FontsFolder() {
  return SpecialFolderPath(CSIDL_FONTS);
}

// dladdr finds the loaded module that contains the address. When it finds none, or reports a
// relative name, the path of the running program is returned instead.
QString ModuleFileName(const void *address) {
  if (address) {
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname && *info.dli_fname) {
      const QString name = QFile::decodeName(info.dli_fname);
      // The main program is reported by the name it was started with.
      if (QFileInfo(name).isAbsolute()) return QDir::cleanPath(name);
    }
  }
  // Worked out once and kept. applicationFilePath is only a fallback for when the link cannot be
  // read, and it needs an application object.
  static const QString self = [] {
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (path.isEmpty() && QCoreApplication::instance()) path = QCoreApplication::applicationFilePath();
    return path;
  }();
  return self;
}

bool GetFileVersionText(const QString &moduleName, QString &version) {
  const QString self = ModuleFileName();
  // Canonical paths make a link to the program count as the program itself. For another file the
  // result is false and version stays untouched; an empty name means this program.
  if (!moduleName.isEmpty() &&
      QFileInfo(moduleName).canonicalFilePath() != QFileInfo(self).canonicalFilePath())
    return false;
  version = QStringLiteral(ZEL_VERSION_TEXT);
  return !version.isEmpty();
}

bool ShellOpenDocument(const QString &fileName) {
  if (fileName.isEmpty()) return false;
  const QUrl url = QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath());
  // The cast also gives null without any application object, so that case goes to xdg-open, where
  // true means only that the opener was started.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return QDesktopServices::openUrl(url);
  // Without a GUI there are no desktop services: ask the desktop's opener.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}
