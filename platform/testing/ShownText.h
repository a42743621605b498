#pragma once
// What a user reads where a test has put text from outside (a file name, a
// path, a camera's or a scanner's string): names crafted to look like markup
// or like Qt's own marks, a probe file such a name makes Qt load when it is
// read as markup, and the text Qt shows in a label, a tool tip, a window
// title and a menu item.
// GUI thread only (the probe: any thread).

#include <QString>
#include <QStringList>
#include <vector>

class QFont;
class QLabel;
class QWidget;

// Tells whether a file was opened since the watch began (inotify).
class TOpenWatch {
 public:
  explicit TOpenWatch(const QString &file);
  ~TOpenWatch();
  TOpenWatch(const TOpenWatch &) = delete;
  TOpenWatch &operator=(const TOpenWatch &) = delete;
  bool Valid() const { return FWatch >= 0; }
  // Whether any open of the file was seen so far.
  bool Opened();

 private:
  int FFd = -1, FWatch = -1;
  bool FOpened = false;
};

// Writes a small file (no picture) "probe.png" into folder for a TOpenWatch;
// answers its path, empty when it could not be written.
QString WriteProbe(const QString &folder);

// A name that is markup loading `file` as a picture: "<img src=...>.jpg" with
// each "/" of the path written as "&#47;" (a name cannot hold "/").
QString ImageMarkupName(const QString &file);

// Names that are no markup nor marks, however they look: "<b>x.jpg", the
// picture of ImageMarkupName(probe), "a&lt;b.jpg", "a[*]b.jpg" and
// "a&b.jpg".
QStringList OutsideNames(const QString &probe);

// The text a label shows: its text as written where Qt takes it for plain
// text, else what the markup reads as.
QString ShownText(const QLabel &label);
// The text of the tool tip on screen; empty when none shows.
QString ShownToolTip();
// The title the window system is given for a window (made if need be).
QString ShownTitle(QWidget &window);
// A menu item's or a button's text as shown: "&&" is "&", any other "&"
// only marks the letter after it.
QString ShownMenuText(const QString &text);

// Where each character of a line of text stands once Qt has laid it out, in
// `font`, in a left-to-right paragraph (the bidi algorithm applied, as in
// any label or title): the x of the cursor before each character, and last
// the one after the line's end. A text of several lines is taken at its
// first line break.
std::vector<double> CharacterPlaces(const QString &line, const QFont &font);
// Whether the characters of `words`, where they last stand in `shown`, read
// left to right there, as laid out by CharacterPlaces: a direction mark of
// a name before them that leaks out of it reverses them. The line of
// `shown` that holds them is taken; false when they are not in it.
bool ReadsLeftToRight(const QString &shown, const QString &words, const QFont &font);
