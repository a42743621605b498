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
