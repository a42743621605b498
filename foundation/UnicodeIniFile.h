#pragma once
// The ini files of the localisation engine: read from UTF-16 (either byte
// order, with a byte-order mark) or UTF-8, written as UTF-16 little-endian
// with a byte-order mark and CRLF lines, which is what translators' tools and
// Python's configparser (encoding "utf-16") read. QSettings reads no UTF-16,
// hence this small reader and writer of our own.
//
// Section and key names compare without regard to case and keep the
// order and spelling of their first appearance. A value is the text after
// the first "=", blanks at both ends removed, so texts that need edge
// blanks or line breaks are written quoted (QuoteText).
//
// Thread contract: a plain value; one thread at a time.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class TUnicodeIniFile {
 public:
  // Files larger than this are refused rather than read into memory.
  static constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

  bool LoadFromFile(const QString &path, QString *error = nullptr);
  // Only the named section (any case; each occurrence) of a file: a caller
  // that needs a long file's header leaves the rest unparsed.
  bool LoadSectionFromFile(const QString &path, const QString &section, QString *error = nullptr);
  void LoadFromText(const QString &text);
  // Replaces the file through a temporary file and a rename, so a reader
  // never sees half a file and a link at the path is replaced, not followed.
  // Utf16: with a byte-order mark, for the localisation files; SystemCodePage:
  // the system's own narrow texts (UTF-8, no mark), for the suite's other ini
  // files.
  enum class TEncoding { Utf16, SystemCodePage };
  bool SaveToFile(const QString &path, QString *error = nullptr, TEncoding encoding = TEncoding::Utf16) const;
  QString ToText() const;

  void Clear();
  bool SectionExists(const QString &section) const;
  bool ValueExists(const QString &section, const QString &key) const;
  QStringList Sections() const;
  QStringList Keys(const QString &section) const;
  void EraseSection(const QString &section);

  QString ReadString(const QString &section, const QString &key, const QString &def = {}) const;
  // Decimal, or hexadecimal after "$" or "0x"; def when absent or no number.
  int ReadInteger(const QString &section, const QString &key, int def) const;
  // "not 0": any integer other than 0 is true; def when absent or no number.
  bool ReadBool(const QString &section, const QString &key, bool def) const;

  // Line breaks in a value would break the format: they become blanks.
  void WriteString(const QString &section, const QString &key, const QString &value);
  void WriteInteger(const QString &section, const QString &key, qint64 value);
  void WriteBool(const QString &section, const QString &key, bool value);

 private:
  struct TSection {
    QString Name;
    QList<std::pair<QString, QString>> Items;
    QHash<QString, qsizetype> Index;  // lower-case key -> position in Items
  };
  static bool ReadText(const QString &path, QString &text, QString *error);
  const TSection *Find(const QString &section) const;
  TSection &FindOrAdd(const QString &section);
  const QString *Value(const QString &section, const QString &key) const;

  QList<TSection> FSections;
  QHash<QString, qsizetype> FIndex;  // lower-case section -> position
};

// Decodes file bytes: UTF-16 LE or BE by byte-order mark, UTF-8 (with or
// without mark) otherwise; UTF-16 LE without a mark when the second byte is
// zero.
QString DecodeIniBytes(const QByteArray &bytes);

// Writes bytes to path through a new file in the same folder (TNewFile: it
// has no name until it is whole, so a killed write leaves nothing), flushed
// to disk, then renamed over the path, and flushes the folder. Temporaries
// that writes of path killed before left, an hour old, go. The file keeps
// the mode of the one it replaces; a new one gets 0666 less the umask. False
// (with the reason) on any error; the old file is then untouched unless only
// the folder's flush failed.
bool AtomicWriteFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);
