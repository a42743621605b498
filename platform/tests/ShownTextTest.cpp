// Outside text where Qt reads more into text than its characters: in a
// place that guesses between plain text and markup (a tool tip, a dialog's
// label), in a window title and in a menu item, every name shows as it is
// written, and showing it reads no file.

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include "FileNameText.h"
#include "ShownText.h"

namespace {

struct TProbe {
  QTemporaryDir Dir;
  QString File = WriteProbe(Dir.path());
};

}  // namespace

// A label that guesses, as a tool tip's does, shows each name as written,
// on its lines, after it was laid out and drawn; the probe that one name
// spells as a picture is never opened.
TEST(ShownText, ALiteralTextIsItsCharactersWhereQtGuessesMarkup) {
  TProbe probe;
  TOpenWatch watch(probe.File);
  ASSERT_TRUE(watch.Valid());
  QStringList names = OutsideNames(probe.File);
  names << QStringLiteral("plain.jpg") << QStringLiteral("<i>two</i>\nlines &amp; more.jpg")
        << QStringLiteral("  spaced  <u>out</u>  ") << QString();
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    QLabel label;
    label.setText(LiteralText(name));
    label.adjustSize();
    label.grab();
    EXPECT_EQ(ShownText(label), name);
    // Plain text stays as it is: only what Qt would take for markup changes.
    if (!Qt::mightBeRichText(name)) {
      EXPECT_EQ(LiteralText(name), name);
    }
  }
  EXPECT_FALSE(watch.Opened());

  // The fault this guards against: the name itself, read as markup, loads
  // the probe.
  QLabel raw;
  raw.setText(ImageMarkupName(probe.File));
  raw.adjustSize();
  raw.grab();
  EXPECT_TRUE(watch.Opened()) << "the probe is not seen when Qt loads it";
}

// A window title shows "[*]" of a name as written, and a line break of a
// name does not split the title; the modified mark of the program's own
// title text still works.
TEST(ShownText, TitlesKeepTheModifiedMarkOfANameAsWritten) {
  const struct {
    QString Name, Shown;
  } cases[] = {
      {QStringLiteral("a[*]b.jpg"), QStringLiteral("a[*]b.jpg")},
      {QStringLiteral("[*][*]"), QStringLiteral("[*][*]")},
      {QStringLiteral("[*]x[*][*][*]"), QStringLiteral("[*]x[*][*][*]")},
      {QStringLiteral("a[*"), QStringLiteral("a[*")},
      {QStringLiteral("two\nlines\tand a tab"), QStringLiteral("two lines and a tab")},
      {QStringLiteral("<b>x.jpg"), QStringLiteral("<b>x.jpg")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    QWidget window;
    window.setWindowTitle(TitleText(c.Name) + QStringLiteral(" | 2/3"));
    EXPECT_EQ(ShownTitle(window), c.Shown + QStringLiteral(" | 2/3"));
    window.setWindowTitle(TitleText(c.Name) + QStringLiteral("[*]"));
    window.setWindowModified(true);
    EXPECT_EQ(ShownTitle(window), c.Shown + QStringLiteral("*"));
  }
  // Without the escape Qt drops the mark: what the names above guard.
  QWidget plain;
  plain.setWindowTitle(QStringLiteral("a[*]b.jpg"));
  EXPECT_EQ(ShownTitle(plain), QStringLiteral("ab.jpg"));
}

// A menu item or a button shows "&" of a name, takes no shortcut letter from
// it, and a tab of a name starts no shortcut column.
TEST(ShownText, MenuItemsShowAnAmpersandAndTakeNoShortcutFromIt) {
  const struct {
    QString Name, Shown;
  } cases[] = {
      {QStringLiteral("a&b.jpg"), QStringLiteral("a&b.jpg")},
      {QStringLiteral("&&x"), QStringLiteral("&&x")},
      {QStringLiteral("Tom & Jerry"), QStringLiteral("Tom & Jerry")},
      {QStringLiteral("a\tCtrl+Q"), QStringLiteral("a Ctrl+Q")},
      {QStringLiteral("x&"), QStringLiteral("x&")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    const QString text = MenuText(c.Name);
    EXPECT_EQ(ShownMenuText(text), c.Shown);
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty());
    QAction action(text);
    EXPECT_FALSE(action.text().contains(u'\t'));
  }
}

namespace {

const QString kRlo(QChar(0x202E)), kLro(QChar(0x202D)), kPdi(QChar(0x2069)), kEllipsis(QChar(0x2026));

// Names whose characters would reorder what follows them, or break a line.
const struct {
  const char *What;
  QString Name;
} kDirectionNames[] = {
    {"plain", QStringLiteral("plain.jpg")},
    {"right-to-left override", QStringLiteral("ok ") + kRlo + QStringLiteral("TXT.exe .jpg")},
    {"left-to-right override", kLro + QStringLiteral("abc\u05D0\u05D1.jpg")},
    {"an isolate closed early, then an override", kPdi + kRlo + QStringLiteral("evil.jpg")},
    {"an isolate left open", QStringLiteral("\u2067x.jpg")},
    {"Hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2.jpg")},
    {"a line break and an escape", QStringLiteral("two\nlines\x1B[2J.jpg")},
};

}  // namespace

// A name set into a sentence is isolated: whatever its direction marks, the
// sentence's words before and after it read left to right, as Qt lays out
// the label that shows it. Without the isolation an override reverses them.
TEST(ShownText, ANameInASentenceLeavesTheSentencesWordsInOrder) {
  const QString before = QStringLiteral("Are you sure you want to send \""),
                after = QStringLiteral("\" to the Trash?");
  for (const auto &c : kDirectionNames) {
    SCOPED_TRACE(c.What);
    const QString name = OneLineText(c.Name);
    QLabel label;
    label.setTextFormat(Qt::PlainText);
    label.setText(before + IsolatedText(name) + after);
    label.adjustSize();
    label.grab();
    const QString shown = ShownText(label);
    EXPECT_TRUE(ReadsLeftToRight(shown, before, label.font())) << shown.toStdString();
    EXPECT_TRUE(ReadsLeftToRight(shown, after, label.font())) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u'\n')) << "the name stays on the line";
    // The name keeps its characters, less a closing mark that closes nothing.
    EXPECT_TRUE(shown.contains(QString(name).remove(kPdi)));
  }
  // The fault: not isolated, an override reverses the words after the name.
  EXPECT_FALSE(ReadsLeftToRight(before + kDirectionNames[1].Name + after, after, QFont()));
  EXPECT_EQ(IsolatedText(QString()), QString());
}

// A name cut in the middle keeps the ellipsis between its two parts, its
// start and its end, and fits; one that fits is shown as it is. A line cut
// at its end keeps the ellipsis at its right end; only the part that can
// show is measured, whatever the value's length.
TEST(ShownText, ACutNameOrLineKeepsItsEllipsisInPlace) {
  const QFont font;
  const QFontMetrics metrics(font);
  constexpr int kWidth = 300;
  for (const int length : {10, 10000, 64000}) {
    for (const QString &lead : {QString(), kRlo, kLro, kPdi + kRlo}) {
      SCOPED_TRACE(std::to_string(length) + " characters after " + std::to_string(lead.size()) + " marks");
      const QString name = lead + QString(length - 4, u'W') + QStringLiteral(".jpg");
      const QString cut = ElidedNameText(metrics, name, kWidth);
      EXPECT_LE(metrics.horizontalAdvance(cut), kWidth);
      const QString sentence = QStringLiteral("Delete \"") + IsolatedText(cut) + QStringLiteral("\" now?");
      EXPECT_TRUE(ReadsLeftToRight(sentence, QStringLiteral("\" now?"), font)) << length;
      const QString line = QStringLiteral("Description:  ") + name;
      const QString shortened = ElidedLineText(metrics, line, kWidth);
      EXPECT_LE(metrics.horizontalAdvance(shortened), kWidth);
      if (metrics.horizontalAdvance(line) <= kWidth) {
        EXPECT_EQ(cut, name);
        EXPECT_EQ(shortened, line);
        continue;
      }
      // The parts of the name are its start and its end, each isolated.
      const qsizetype ellipsis = cut.indexOf(kEllipsis);
      ASSERT_GT(ellipsis, 0);
      const QString start = cut.left(ellipsis).mid(1).chopped(1),
                    end = cut.mid(ellipsis + 1).mid(1).chopped(1);
      // (Less a closing mark that closes nothing: the isolate leaves it out.)
      EXPECT_TRUE(QString(name).remove(kPdi).startsWith(start)) << cut.left(40).toStdString();
      EXPECT_TRUE(name.endsWith(end)) << cut.right(40).toStdString();
      EXPECT_TRUE(end.endsWith(QStringLiteral(".jpg")));
      // The line's ellipsis stands right of everything else.
      ASSERT_TRUE(shortened.endsWith(kEllipsis));
      const std::vector<double> places = CharacterPlaces(shortened, font);
      const double ellipsisAt = places[size_t(shortened.size() - 1)];
      for (qsizetype i = 0; i + 1 < shortened.size(); ++i) EXPECT_LE(places[size_t(i)], ellipsisAt) << i;
      EXPECT_TRUE(ReadsLeftToRight(shortened, QStringLiteral("Description:  "), font));
    }
  }
}
