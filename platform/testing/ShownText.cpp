/*
 * Works out what a user would see of a text in a label, tooltip, title or menu, so a test can
 * compare that with the raw string. For file names that look like markup, WriteProbe makes a file,
 * OutsideNames puts its path into an image tag, and TOpenWatch tells whether anything opened it.
 * CharacterPlaces lays a line out, and ReadsLeftToRight uses the positions to find text that is
 * displayed in another order than it is stored.
 */
#include "ShownText.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <QWindow>
#include <cerrno>

TOpenWatch::TOpenWatch(const QString &file) {
  FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch needs an existing file, so the probe is written first; that also keeps the writing
  // itself from counting as an opening.
  if (FFd >= 0) FWatch = ::inotify_add_watch(FFd, QFile::encodeName(file).constData(), IN_OPEN | IN_ACCESS);
}

TOpenWatch::~TOpenWatch() {
  if (FFd >= 0) ::close(FFd);
}

bool TOpenWatch::Opened() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // Drains the queue; being non-blocking, the read fails once no event is left, and that ends
    // the loop. FOpened is not reset, so one event seen keeps later answers true.
    const ssize_t n = FFd >= 0 ? ::read(FFd, buffer, sizeof buffer) : -1;
    if (n > 0) {
      FOpened = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return FOpened;
  }
}

QString WriteProbe(const QString &folder) {
  const QString path = folder + QStringLiteral("/probe.png");
  QFile probe(path);
  if (!probe.open(QIODevice::WriteOnly) || probe.write("no picture") <= 0) return QString();
  return path;
}

QString ImageMarkupName(const QString &file) {
  QString src = file;
  // A file name cannot contain a slash, so each is written as a character reference, which an HTML
  // parser turns back into the real path.
  return QStringLiteral("<img src=\"") + src.replace(QLatin1Char('/'), QStringLiteral("&#47;")) +
         QStringLiteral("\">.jpg");
}

QStringList OutsideNames(const QString &probe) {
  return {QStringLiteral("<b>x.jpg"), ImageMarkupName(probe), QStringLiteral("a&lt;b.jpg"),
          QStringLiteral("a[*]b.jpg"), QStringLiteral("a&b.jpg")};
}

QString ShownText(const QLabel &label) {
  const QString text = label.text();
  // Follows the label's own choice: automatic format counts as plain unless Qt takes the text for
  // rich.
  if (label.textFormat() == Qt::PlainText ||
      (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(text)))
    return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

QString ShownToolTip() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == QLatin1String("qtooltip_label"))
      if (const auto *label = qobject_cast<const QLabel *>(w)) return ShownText(*label);
  return QString();
}

QString ShownTitle(QWidget &window) {
  // Asking for the id creates the native window, without which a widget not yet shown may have no
  // handle to read the title from.
  window.winId();
  return window.windowHandle() ? window.windowHandle()->title() : QString();
}

std::vector<double> CharacterPlaces(const QString &line, const QFont &font) {
  QString text = line;
  for (const QChar stop :
       {QChar(u'\n'), QChar(u'\r'), QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator)})
    if (const qsizetype at = text.indexOf(stop); at >= 0) text.truncate(at);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  // Wide enough that the whole text stays on this one line.
  if (first.isValid()) first.setLineWidth(1e9);
  layout.endLayout();
  std::vector<double> places;
  // Includes the position after the last character, so a text of n characters gives n + 1 places.
  for (qsizetype i = 0; i <= text.size(); ++i)
    places.push_back(first.isValid() ? first.cursorToX(int(i)) : 0.0);
  return places;
}

bool ReadsLeftToRight(const QString &shown, const QString &words, const QFont &font) {
  // The line that holds the words.
  qsizetype at = shown.lastIndexOf(words);
  if (at < 0 || words.isEmpty()) return false;
  qsizetype start = at;
  while (start > 0 && shown[start - 1] != u'\n' && shown[start - 1] != u'\r') --start;
  const std::vector<double> places = CharacterPlaces(shown.mid(start), font);
  at -= start;
  if (at + words.size() >= qsizetype(places.size())) return false;
  // Compares the starts of neighbouring characters: three characters at 5 check 5 with 6 and 6
  // with 7. Equal places fail too, and a single character passes.
  for (qsizetype i = at; i + 1 < at + words.size(); ++i)
    if (!(places[size_t(i)] < places[size_t(i + 1)])) return false;
  return true;
}

QString ShownMenuText(const QString &text) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the mnemonic mark and keeps what follows, so "&Open" gives "Open" and "R&&D" gives
    // "R&D"; a lone mark at the end stays.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}
