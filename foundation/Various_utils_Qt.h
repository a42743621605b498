#pragma once
// The Qt half of the shared helpers: formatting that never fails, placeholder
// filling, size texts, the user's folders, the program's file and version and
// the system's name. The plain C++ half (alignment, memory comparison) lives
// in Various_utils.h so the imaging code can use it without Qt.
//
// Thread contract: every function may be called from any thread. The size
// unit words are guarded, so a dialog may replace them while a worker writes
// a size text.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

#include "Various_utils.h"

// One value handed to SafeFormat. Only integers, reals and texts exist, so a
// format can only ever read a value of the kind it was given.
class TFormatArg {
 public:
  TFormatArg(int v) : FValue(int64_t(v)), FNarrow(true) {}
  TFormatArg(unsigned v) : FValue(uint64_t(v)), FNarrow(true) {}
  TFormatArg(long v) : FValue(int64_t(v)) {}
  TFormatArg(unsigned long v) : FValue(uint64_t(v)) {}
  TFormatArg(long long v) : FValue(int64_t(v)) {}
  TFormatArg(unsigned long long v) : FValue(uint64_t(v)) {}
  TFormatArg(double v) : FValue(v) {}
  TFormatArg(const QString &v) : FValue(v) {}
  TFormatArg(const char *v) : FValue(QString::fromUtf8(v)) {}
  TFormatArg(QLatin1StringView v) : FValue(QString(v)) {}
  TFormatArg(QChar v) : FValue(QString(v)) {}
  // A pointer would otherwise turn into a Boolean or an integer silently.
  TFormatArg(const void *) = delete;
  TFormatArg(bool) = delete;

  const std::variant<int64_t, uint64_t, double, QString> &Value() const { return FValue; }
  // True for 32-bit integers: "%u" and "%x" of a negative one read it as 32 bits.
  bool Narrow() const { return FNarrow; }

 private:
  std::variant<int64_t, uint64_t, double, QString> FValue;
  bool FNarrow = false;
};

// printf-style formatting as the rest of the suite knows it:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d, u, x (upper-case hex), e, f, g, n (grouped), m (money), s
// and "%%". Width and precision may be "*", taken from the next value. Reals
// use the current locale's decimal separator. The answer is empty when the
// format does not fit the values (missing value, wrong kind, unknown type), so
// a format read from a translation file can never misread what it was given.
std::optional<QString> TryFormat(const QString &format, const std::vector<TFormatArg> &args);

// TryFormat that never fails: a format that does not fit its values comes back
// unchanged.
QString SafeFormat(const QString &format, const std::vector<TFormatArg> &args);
inline QString SafeFormat(const QString &format, std::initializer_list<TFormatArg> args = {}) {
  return SafeFormat(format, std::vector<TFormatArg>(args));
}

// From position pos of text: the text between the next Open character and the
// following Close character (or the end). pos moves past the Close character
// (or to the end). Empty when pos lies outside the text or no Open follows.
QString NextDelimitedText(const QString &text, qsizetype &pos, QChar open, QChar close);

// Splits a comma text: commas and blanks separate items, double quotes group
// ("" inside quotes is one quote), two commas in a row give an empty item.
QStringList SplitCommaText(const QString &text);

// Template "{a,b}rest {b} and {a}": the leading list names the placeholders,
// the text after it is the result with every "{name}" replaced by the value of
// the same index (empty when there are fewer values). A template without a
// list comes back unchanged; text before the list is dropped.
QString FillPlaceholders(const QString &templ, const QStringList &values);

// Words for bytes, kilo-, mega-, giga- and terabytes, "b.", "Kb.", "Mb.",
// "Gb.", "Tb." until a translation replaces them.
enum : int { SIZE_UNIT_COUNT = 5 };
std::array<QString, SIZE_UNIT_COUNT> SizeUnitNames();
void SetSizeUnitName(int index, const QString &word);

// "1023 b.", "1.00 Kb.", "1000 Kb.", "5.00 Tb.": divided by 1024 up to
// terabytes, two decimals below 1000 of a unit.
QString SizeToText(int64_t size);
// Megabytes: "0.5 Mb." below one megabyte (two significant digits), whole
// megabytes above.
QString SizeToMegabytesText(int64_t size);

// The running system: distribution and kernel, e.g.
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-13-amd64)". Built once.
const QString &WindowsVersionText();
// Old-Windows switches that other code tests; never true on this system.
constexpr bool IsWindows9x = false;
constexpr bool IsWindowsXP = false;
constexpr bool IsWindowsVistaOr7 = false;

// The shell folder numbers that callers name.
enum : int {
  CSIDL_DESKTOP = 0x0000,
  CSIDL_PERSONAL = 0x0005,
  CSIDL_FONTS = 0x0014,
  CSIDL_APPDATA = 0x001A,
  CSIDL_LOCAL_APPDATA = 0x001C,
  CSIDL_COMMON_APPDATA = 0x0023,
  CSIDL_MYPICTURES = 0x0027,
  CSIDL_COMMON_DOCUMENTS = 0x002E,
};
// The folder a shell folder number stands for, without a trailing "/"; empty
// for a number this system has no folder for.
QString SpecialFolderPath(int csidl);
QString AppDataFolder();      // ~/.local/share
QString MyDocumentsFolder();  // the XDG documents folder
QString FontsFolder();        // ~/.local/share/fonts

// Absolute path of the file that holds the code at address, a shared library
// or the program; the program itself for nullptr.
QString ModuleFileName(const void *address = nullptr);

// The version of one of the suite's own files ("4.2.0"): the program itself
// when moduleName is empty or names the running program. False, with version
// unchanged, for any other file: Linux files carry no version resource.
bool GetFileVersionText(const QString &moduleName, QString &version);

// Opens a document or folder with the user's preferred application. False for
// an empty name or when nothing could be started.
bool ShellOpenDocument(const QString &fileName);
