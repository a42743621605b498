// The two looks: both colour mixes, every derived colour of the toolbar
// theme, the contrast rule, the state order, the path bar's arrow and
// buttons, pixels of painted toolbars, menus and status bars in both themes,
// and the main window with its dialogs switching at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyleOptionMenuItem>
#include <QStyleOptionToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "F_About.h"
#include "F_FrameToolbar.h"
#include "F_Lumivue_Main.h"
#include "F_Options.h"
#include "F_Overwrite.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "TBXEosTheme_ZEL.h"
#include "TestHelpers.h"
#include "U_MainTheme.h"
#include "ZelRegistry.h"

namespace {

// qRgb() sets the alpha byte to 255, so Grey(77) is 0xFF4D4D4D. It has to be masked with 0xFFFFFF
// before it is compared with At(), which returns no alpha.
QRgb Grey(int v) {
  return qRgb(v, v, v);
}

// The colour at a point of an image, as 0xRRGGBB.
QRgb At(const QImage &img, int x, int y) {
  // Alpha is dropped here so that results can be compared with plain literals such as 0x414141. A
  // check that depends on transparency must call pixel() itself, as the glyph check further down
  // does.
  return img.pixel(x, y) & 0xFFFFFF;
}

// Restores the platform look after a test that switched it.
struct TThemeGuard {
  // Runs on an early return from a failed ASSERT too, so a switched look does not leak into the
  // next test. It goes back to the default look, not to whatever was set before. Declare it first
  // in a test: it is then destroyed last, after the widgets that were made under the theme.
  ~TThemeGuard() { SetToolbarTheme(kDefaultThemeName); }
};

}  // namespace

// P is the percentage of the first colour, the rest comes from the second. Base grey is 153, so
// half of it over black is 76.5: MainThemeBlend cuts that to 76, EosBlend rounds it to 77. The
// rows giving 61 and 104 in both columns have fractions below one half, where the two agree.
TEST(ThemeColours, TheTwoBlendsTruncateAndRound) {
  struct TCase {
    QColor A, B;
    int P;
    int Truncated, Rounded;
  } cases[] = {
      {kEosBaseGrey, Qt::black, 50, 76, 77},   // the main window's base against the theme's surfaces
      {kEosBaseGrey, Qt::black, 40, 61, 61},
      {QColor(76, 76, 76), Qt::white, 60, 147, 148},
      {kEosBaseGrey, Qt::white, 75, 178, 179},
      {Qt::white, QColor(77, 77, 77), 25, 121, 122},
      {kEosBaseGrey, QColor(64, 64, 64), 45, 104, 104},
  };
  // A and B are greys here, so one number stands for all three channels of the result.
  for (const TCase &c : cases) {
    EXPECT_EQ(MainThemeBlend(c.A, c.B, c.P).rgb() & 0xFFFFFF, Grey(c.Truncated) & 0xFFFFFF) << c.P;
    EXPECT_EQ(EosBlend(c.A, c.B, c.P).rgb() & 0xFFFFFF, Grey(c.Rounded) & 0xFFFFFF) << c.P;
  }
  // Per channel: the pushed fill from base grey and the accent.
  EXPECT_EQ(EosBlend(kEosBaseGrey, kEosAccent, 15), QColor(218, 195, 111));
  // Three quarters accent and one quarter white. The same colour is expected as the checked-hot
  // button fill in the table of derived colours.
  EXPECT_EQ(EosBlend(kEosAccent, Qt::white, 75), QColor(236, 215, 142));
}

// Pins the finished palette, so a change to one base colour or percentage shows up as a list of
// named differences. The digits in the names are the button and menu states, from 0 for normal up
// to 7 for open. Painted pixels in the tests below are compared with these same values, so a
// deliberate change here has to be carried over there.
TEST(ThemeColours, EveryDerivedColour) {
  const TEosColors c = DeriveEosColors();
  // A default QColor is invalid and compares unequal to black. It stands for "nothing is painted",
  // as with the fill of a normal button, which lets the toolbar show through.
  const QColor none;
  struct TCase {
    const char *What;
    QColor Got, Want;
  } cases[] = {
      {"toolbar", c.Toolbar, QColor(77, 77, 77)},
      {"popup frame", c.PopupFrame, QColor(61, 61, 61)},
      {"bar separator", c.BarSeparator, QColor(62, 62, 62)},
      {"edit frame", c.EditFrame, QColor(95, 95, 95)},
      {"edit frame disabled", c.EditFrameDisabled, QColor(122, 122, 122)},
      {"floating active border", c.FloatActive[0], QColor(61, 61, 61)},
      {"floating active caption", c.FloatActive[1], QColor(61, 61, 61)},
      {"floating active text", c.FloatActive[2], Qt::white},
      {"floating inactive border", c.FloatInactive[0], QColor(61, 61, 61)},
      {"floating inactive caption", c.FloatInactive[1], kEosBaseGrey},
      {"floating inactive text", c.FloatInactive[2], EosContrast(QColor(192, 192, 192), QColor(192, 192, 192), 120)},
      {"dock active caption", c.DockActive[1], QColor(61, 61, 61)},
      {"dock inactive caption", c.DockInactive[1], QColor(192, 192, 192)},
      {"dock inactive text", c.DockInactive[2], EosContrast(QColor(192, 192, 192), kEosBaseGrey, 120)},
      {"separators", c.Separator, QColor(92, 92, 92)},
      {"drag handle", c.DragHandle, QColor(194, 194, 194)},
      {"icon shadow", c.IconShadow, QColor(115, 115, 115)},
      {"dock background", c.DockBackground, QColor(104, 104, 104)},
      {"light grey", c.LightGrey, QColor(173, 173, 173)},
      {"bar edge light", c.BarEdgeLight, QColor(110, 110, 110)},
      {"0 fill", c.Buttons[EBS_NORMAL].Fill, none},
      {"0 text", c.Buttons[EBS_NORMAL].Text, Qt::white},
      {"1 fill", c.Buttons[EBS_DISABLED].Fill, Qt::white},
      {"1 text", c.Buttons[EBS_DISABLED].Text, QColor(171, 171, 171)},
      {"1 frame", c.Buttons[EBS_DISABLED].Frame, QColor(179, 179, 179)},
      {"2 fill", c.Buttons[EBS_CHECKED].Fill, QColor(122, 122, 122)},
      {"2 frame", c.Buttons[EBS_CHECKED].Frame, QColor(61, 61, 61)},
      {"3 fill", c.Buttons[EBS_PUSHED].Fill, QColor(218, 195, 111)},
      {"3 text", c.Buttons[EBS_PUSHED].Text, Qt::black},
      {"3 frame", c.Buttons[EBS_PUSHED].Frame, kEosBaseGrey},
      {"4 fill", c.Buttons[EBS_HOT].Fill, QColor(65, 65, 65)},
      {"4 text", c.Buttons[EBS_HOT].Text, kEosAccent},
      {"4 frame", c.Buttons[EBS_HOT].Frame, QColor(122, 122, 122)},
      {"5 fill", c.Buttons[EBS_DISABLED_HOT].Fill, QColor(77, 77, 77)},
      {"5 text", c.Buttons[EBS_DISABLED_HOT].Text, QColor(204, 204, 204)},
      {"5 frame", c.Buttons[EBS_DISABLED_HOT].Frame, none},
      {"6 fill", c.Buttons[EBS_CHECKED_HOT].Fill, QColor(236, 215, 142)},
      {"6 text", c.Buttons[EBS_CHECKED_HOT].Text, Qt::black},
      {"7 fill", c.Buttons[EBS_OPEN].Fill, QColor(65, 65, 65)},
      {"7 text", c.Buttons[EBS_OPEN].Text, Qt::black},
      {"menu 0 text", c.Menus[EMS_NORMAL].Text, Qt::white},
      {"menu 1 text", c.Menus[EMS_DISABLED].Text, QColor(171, 171, 171)},
      {"menu 2 fill", c.Menus[EMS_HOT].Fill, QColor(65, 65, 65)},
      {"menu 2 text", c.Menus[EMS_HOT].Text, kEosAccent},
      {"menu 2 frame", c.Menus[EMS_HOT].Frame, QColor(122, 122, 122)},
      {"menu 3 fill", c.Menus[EMS_DISABLED_HOT].Fill, QColor(77, 77, 77)},
      {"menu 3 text", c.Menus[EMS_DISABLED_HOT].Text, QColor(204, 204, 204)},
  };
  // EXPECT rather than ASSERT, so one run reports all the colours that moved, each by its name.
  for (const TCase &t : cases) EXPECT_EQ(t.Got, t.Want) << t.What;
}

// EosContrast(colour, background, threshold) returns the colour unchanged when it already stands
// out enough, and otherwise pushes it away from the background. 122 on 77 passes a threshold of 5
// but becomes 171 for 80. That is a distance of 94 grey levels, so the threshold is not a plain
// difference of greys. White on 77 has nowhere lighter to go and stays white, even at 180.
TEST(ThemeColours, TheContrastRuleMovesAwayFromTheBackground) {
  struct TCase {
    QColor C, B;
    int T;
    QColor Want;
  } cases[] = {
      {Qt::white, QColor(77, 77, 77), 180, Qt::white},           // already as far as it goes
      {QColor(122, 122, 122), QColor(77, 77, 77), 80, QColor(171, 171, 171)},  // lighter on dark
      {QColor(122, 122, 122), QColor(77, 77, 77), 5, QColor(122, 122, 122)},   // far enough
      {Qt::white, QColor(236, 215, 142), 180, Qt::black},        // darker on light, down to black
      {QColor(192, 192, 192), QColor(192, 192, 192), 120, QColor(48, 48, 48)},
      {QColor(194, 194, 194), QColor(77, 77, 77), 85, QColor(194, 194, 194)},
  };
  for (const TCase &c : cases) {
    const QColor got = EosContrast(c.C, c.B, c.T);
    EXPECT_EQ(got, c.Want) << c.C.name().toStdString() << " on " << c.B.name().toStdString();
  }
}

// Several flags can be set at once, and the first match in the order disabled, open, pushed,
// checked, hot decides. Hot is also combined with disabled and checked, which have hot variants of
// their own, while open and pushed win over it. The rows set lower-ranked flags on purpose, to
// prove that they are ignored.
TEST(ThemeColours, StatesAreChosenInOrder) {
  struct TCase {
    bool Enabled, Hot, Open, Pushed, Checked;
    TEosButtonState Want;
  } cases[] = {
      {false, false, true, true, true, EBS_DISABLED},  // disabled first
      {false, true, true, true, true, EBS_DISABLED_HOT},
      {true, true, true, true, true, EBS_OPEN},         // then open
      {true, true, false, true, true, EBS_PUSHED},      // then pushed
      {true, false, false, false, true, EBS_CHECKED},   // then checked
      {true, true, false, false, true, EBS_CHECKED_HOT},
      {true, true, false, false, false, EBS_HOT},
      {true, false, false, false, false, EBS_NORMAL},
  };
  // The message prints the expected state's number, which identifies the row, as each row wants a
  // different state.
  for (const TCase &c : cases)
    EXPECT_EQ(EosButtonState(c.Enabled, c.Hot, c.Open, c.Pushed, c.Checked), c.Want) << int(c.Want);
  // The arguments are enabled, then hot. A menu entry has just these four combinations, with no
  // pushed, checked or open state.
  EXPECT_EQ(EosMenuState(false, true), EMS_DISABLED_HOT);
  EXPECT_EQ(EosMenuState(false, false), EMS_DISABLED);
  EXPECT_EQ(EosMenuState(true, true), EMS_HOT);
  EXPECT_EQ(EosMenuState(true, false), EMS_NORMAL);
}

// Kind 0 points right, with corners (8, 7), (11, 10) and (8, 13); kind 3 points down, with corners
// (7, 9), (10, 12) and (13, 9). The inside points are those corners and one point within. The
// outside points lie just past the edges, so a triangle that is one pixel too large or shifted
// fails.
TEST(PathBar, ArrowVerticesAndTheCanvasRestored) {
  struct TCase {
    int Kind;
    std::vector<QPoint> Inside, Outside;
  } cases[] = {
      // Centre (10, 10) of a 20 x 20 rectangle.
      {0, {{8, 7}, {11, 10}, {8, 13}, {9, 10}}, {{12, 10}, {7, 10}, {8, 6}, {8, 14}}},
      {3, {{7, 9}, {10, 12}, {13, 9}, {10, 10}}, {{10, 13}, {6, 9}, {14, 9}, {10, 8}}},
  };
  for (const TCase &c : cases) {
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Green and blue are used neither by the arrow nor by the background. If the arrow were drawn
    // with the caller's pen or brush, the pixel checks below would show it.
    p.setPen(Qt::green);
    p.setBrush(Qt::blue);
    DrawPathBarArrow(p, QRect(0, 0, 20, 20), Qt::red, c.Kind);
    // These have to come before p.end(): an inactive painter no longer has the pen and brush that
    // were set on it.
    EXPECT_EQ(p.pen().color(), QColor(Qt::green));
    EXPECT_EQ(p.brush().color(), QColor(Qt::blue));
    p.end();
    for (const QPoint &pt : c.Inside) EXPECT_EQ(At(img, pt.x(), pt.y()), 0xFF0000u) << c.Kind << " " << pt.x() << "," << pt.y();
    for (const QPoint &pt : c.Outside) EXPECT_EQ(At(img, pt.x(), pt.y()), 0xFFFFFFu) << c.Kind << " " << pt.x() << "," << pt.y();
  }
}

// Button parts are painted in the dark look on a 16 x 22 image. The point (5, 2) lies above the
// triangle, whose top row is 7 at the highest, so it shows the fill alone.
TEST(PathBar, DarkButtonPartsAndRows) {
  struct TCase {
    TPathBarPart Part;
    bool Hot, Pressed;
    QRgb Fill;  // at (5, 2)
  } cases[] = {
      {PBP_ARROW, true, true, 0x252525}, {PBP_ARROW, true, false, 0x353535}, {PBP_TEXT, true, false, 0x353535},
      {PBP_TEXT, false, false, 0x414141}, {PBP_ARROW, false, false, 0xFFFFFF},  // not filled
  };
  for (const TCase &c : cases) {
    QImage img(16, 22, QImage::Format_RGB32);
    // White makes the unfilled case visible: an idle arrow part must leave this background as it
    // is, while an idle text part covers it with 0x414141.
    img.fill(Qt::white);
    QPainter p(&img);
    PathBarButtonDraw(p, QRect(0, 0, 16, 22), {c.Hot, c.Pressed}, c.Part, true, Qt::white, nullptr, nullptr);
    p.end();
    EXPECT_EQ(At(img, 5, 2), c.Fill) << int(c.Part) << c.Hot << c.Pressed;
    // The arrow part's triangle: down while pressed, right otherwise, around
    // the centre of the part shrunk by 4 and made square.
    if (c.Part == PBP_ARROW) {
      // Shifted right by 1: left 1, width 15; shrunk: (5, 4, 7, 14); square 7 x 7 at y 7.
      const int cx = 5 + 7 / 2, cy = 7 + 7 / 2;
      if (c.Pressed) {
        // With cx = 8 and cy = 10 these are the tip at (8, 12) and the left corner at (5, 9), the
        // same offsets from the centre as for kind 3 in the arrow test.
        EXPECT_EQ(At(img, cx, cy + 2), 0xFFFFFFu & Grey(255));
        EXPECT_EQ(At(img, cx - 3, cy - 1), 0xFFFFFFu);
      } else {
        // The tip at (9, 10) and the upper corner at (6, 7), the same offsets from the centre as
        // for kind 0 in the arrow test.
        EXPECT_EQ(At(img, cx + 1, cy), 0xFFFFFFu);
        EXPECT_EQ(At(img, cx - 2, cy - 3), 0xFFFFFFu);
      }
    }
  }
  // A drop-down row: fill, white text from x = 24.
  for (bool selected : {true, false}) {
    QImage img(120, 20, QImage::Format_RGB32);
    // Red is no colour of the row, so a background left unpainted shows at (2, 2).
    img.fill(Qt::red);
    QPainter p(&img);
    DrawPathBarMenuItem(p, img.rect(), selected, QPixmap(), QStringLiteral("MMMM"), true);
    p.end();
    EXPECT_EQ(At(img, 2, 2), selected ? 0x414141u : 0x4D4D4Du);
    bool white = false;
    // The first 24 columns are kept for an icon. They stay free of text even though the pixmap
    // passed here is null.
    for (int x = 0; x < 24; ++x)
      for (int y = 0; y < 20; ++y) EXPECT_NE(At(img, x, y), 0xFFFFFFu);
    // One pure white pixel is enough. Smoothed letter edges are mixed with the fill, but the
    // upright strokes of the M's are expected to reach the full text colour.
    for (int x = 24; x < 116; ++x)
      for (int y = 0; y < 20; ++y) white = white || At(img, x, y) == 0xFFFFFFu;
    EXPECT_TRUE(white);
  }
}

TEST(EosTheme, PaintedBarsMenusAndButtons) {
  TThemeGuard guard;
  SetToolbarTheme(kEosThemeName);
  ASSERT_EQ(ToolbarTheme(), kEosThemeName);
  // Fetched after the switch. QApplication owns the style that is set on it and deletes the one it
  // replaces, so a pointer taken earlier could dangle.
  QStyle *style = QApplication::style();

  // Toolbar (inside a window, as the program's are): the surface inside
  // its edges.
  QWidget host;
  host.resize(220, 40);
  // Declared after its parent, so it is destroyed first and leaves the parent's child list. The
  // other way round, host would try to delete an object on the stack. The same holds for probe and
  // bar below.
  QToolBar bar(&host);
  bar.setMovable(false);
  bar.resize(200, 30);
  bar.addAction(QStringLiteral("A"));
  host.show();
  QImage img = bar.grab().toImage();
  // x = 150 is well to the right of the one short action, so the pixel is bare surface: 77, the
  // rounded blend, not the 76 of the main window's own colour.
  EXPECT_EQ(At(img, 150, 15), Grey(77) & 0xFFFFFF);
  EXPECT_EQ(At(img, 0, 15), Grey(62) & 0xFFFFFF);  // the separator-coloured edge

  // Status bar: surface with the lighter line along the top.
  QStatusBar status;
  status.resize(200, 24);
  status.show();
  img = status.grab().toImage();
  EXPECT_EQ(At(img, 100, 12), Grey(77) & 0xFFFFFF);
  // 110 is the light bar edge of the derived colours. It covers the top row, while row 12 already
  // shows the plain surface.
  EXPECT_EQ(At(img, 100, 0), Grey(110) & 0xFFFFFF);

  // Menu: popup surface and its frame.
  QMenu menu;
  menu.addAction(QStringLiteral("One"));
  menu.addAction(QStringLiteral("Two"));
  // The menu is never shown, so it must be polished by hand for its size hint to come from the
  // theme's style. Without the resize, the grab would not match its entries.
  menu.ensurePolished();
  menu.resize(menu.sizeHint());
  img = menu.grab().toImage();
  EXPECT_EQ(At(img, 0, 0), Grey(61) & 0xFFFFFF);
  // Three pixels in from the right edge is past the frame, and clear of the short entry texts.
  EXPECT_EQ(At(img, img.width() - 3, img.height() / 2), Grey(77) & 0xFFFFFF);

  // Toolbar buttons by state: hot (65) with accent text, pushed (218, 195, 111).
  struct TCase {
    QStyle::State State;
    QRgb Fill, Frame;
    QColor Text;
  } cases[] = {
      {QStyle::State_Enabled | QStyle::State_MouseOver, 0x414141, 0x7A7A7A, kEosAccent},
      {QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken, 0xDAC36F, 0x999999, Qt::black},
  };
  QToolButton probe(&bar);
  for (const TCase &c : cases) {
    QStyleOptionToolButton opt;
    // initFrom() overwrites the rectangle and the state with the widget's own, so it has to run
    // before the test sets them.
    opt.initFrom(&probe);
    opt.rect = QRect(0, 0, 60, 24);
    opt.state = c.State | QStyle::State_AutoRaise;
    opt.subControls = QStyle::SC_ToolButton;
    opt.activeSubControls = (c.State & QStyle::State_Sunken) ? QStyle::SC_ToolButton : QStyle::SC_None;
    opt.text = QStringLiteral("MMMMM");
    opt.toolButtonStyle = Qt::ToolButtonTextOnly;
    // Large bold letters have strokes thick enough to hold pixels in the exact text colour, which
    // the search below needs.
    opt.font = QFont(opt.font.family(), 14, QFont::Bold);
    QImage btn(60, 24, QImage::Format_RGB32);
    btn.fill(Qt::blue);
    QPainter p(&btn);
    style->drawComplexControl(QStyle::CC_ToolButton, &opt, &p, &probe);
    p.end();
    // (2, 2) lies inside the frame and (0, 0) on it. The expected values are the hot and pushed
    // entries of the derived colours: 0x7A is 122, and 0x999999 is base grey.
    EXPECT_EQ(At(btn, 2, 2), c.Fill);
    EXPECT_EQ(At(btn, 0, 0), c.Frame);
    bool text = false;
    for (int x = 10; x < 50; ++x)
      for (int y = 4; y < 20; ++y) text = text || At(btn, x, y) == (c.Text.rgb() & 0xFFFFFF);
    EXPECT_TRUE(text) << c.Text.name().toStdString();
  }

  // A hot menu item: the hot fill and the accent text.
  QStyleOptionMenuItem item;
  item.initFrom(&menu);
  item.rect = QRect(0, 0, 120, 22);
  // For a menu entry the style takes State_Selected as the sign of being under the pointer, where
  // a tool button has State_MouseOver.
  item.state = QStyle::State_Enabled | QStyle::State_Selected;
  item.menuItemType = QStyleOptionMenuItem::Normal;
  item.text = QStringLiteral("MMMMMM");
  item.font = QFont(item.font.family(), 12, QFont::Bold);
  QImage row(120, 22, QImage::Format_RGB32);
  QPainter p(&row);
  style->drawControl(QStyle::CE_MenuItem, &item, &p, &menu);
  p.end();
  EXPECT_EQ(At(row, 5, 5), 0x414141u);
  EXPECT_EQ(At(row, 0, 0), 0x7A7A7Au);
  bool accent = false;
  for (int x = 20; x < 110; ++x)
    for (int y = 2; y < 20; ++y) accent = accent || At(row, x, y) == (kEosAccent.rgb() & 0xFFFFFF);
  EXPECT_TRUE(accent);

  // The glyphs are drawn in the colour asked for, the rest transparent.
  const QImage close = TTBXEosTheme::Glyph(TTBXEosTheme::GL_CLOSE, Qt::red).toImage();
  // Raw pixel() instead of At(), because alpha counts here: the stroke must be opaque red, and the
  // corner fully transparent.
  EXPECT_EQ(close.pixel(4, 4), qRgb(255, 0, 0));
  EXPECT_EQ(qAlpha(close.pixel(0, 0)), 0);
}

TEST(EosTheme, TheDefaultLookIsThePlatformStyle) {
  TThemeGuard guard;
  // The name is kept rather than the style object, which may be deleted when the theme installs
  // its own. It is the platform's name only if the default look is active on entry, which the
  // guards in the other tests see to.
  const QString platform = QApplication::style()->name();
  // Lower case goes in, but ToolbarTheme() must report the name as kEosThemeName spells it,
  // because other code compares with that.
  SetToolbarTheme(QStringLiteral("eos_zel"));  // any case
  EXPECT_EQ(ToolbarTheme(), kEosThemeName);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(77, 77, 77));
  SetToolbarTheme(kDefaultThemeName);
  EXPECT_EQ(ToolbarTheme(), kDefaultThemeName);
  EXPECT_EQ(QApplication::style()->name(), platform);
}

// The thumbnail's hover tip is made once, before the theme sets its colours:
// after a change either way its ground and its text come from the same
// palette (a ground kept from before put white text on a pale ground).
TEST(EosTheme, TheHoverTipFollowsAPaletteChange) {
  myHint hint;
  hint.SetWideCaption(QStringLiteral("Name: Apple.jpg"));
  // The tip is never shown, so it gets its size by hand; otherwise the grab would not fit the
  // text.
  hint.resize(hint.SizeForText(400));
  QPalette dark = hint.palette(), light = hint.palette();
  dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
  dark.setColor(QPalette::ToolTipText, Qt::white);
  light.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
  light.setColor(QPalette::ToolTipText, Qt::black);
  // Dark, light, dark: the later rounds each start from the opposite palette, so a ground or text
  // colour kept from the round before is caught in both directions.
  for (const QPalette &pal : {dark, light, dark}) {
    hint.setPalette(pal);
    const QImage shot = hint.grab().toImage();
    SCOPED_TRACE(pal.color(QPalette::ToolTipBase).name().toStdString());
    // Near the bottom right corner the pixel is ground without text. The search that follows looks
    // for the text colour of the same palette, so the two are proved to belong together.
    EXPECT_EQ(shot.pixelColor(shot.width() - 2, shot.height() - 2), pal.color(QPalette::ToolTipBase));
    bool ink = false;
    for (int y = 0; y < shot.height() && !ink; ++y)
      for (int x = 0; x < shot.width() && !ink; ++x) ink = shot.pixelColor(x, y) == pal.color(QPalette::ToolTipText);
    EXPECT_TRUE(ink);
  }
}

// Checks the palettes of the window, its lists and its dialogs after the dark look is set, then
// again after it is switched off through the options dialog. The widgets exist throughout, so this
// covers recolouring live widgets, not just creating them in the right look.
TEST(MainTheme, TheWindowAndItsDialogsSwitchAtOnce) {
  TThemeGuard guard;
  TScopedXdgHome home;
  auto w = Started();
  // The window is the parent and deletes the box. SetAboutBox() makes it known to the window, so
  // that the switch can reach it.
  auto *about = new TfrmAbout(w.get());
  w->SetAboutBox(about);
  w->LumivueData().ZELThumbsCachePath = home.Path() + QStringLiteral("/thumbs/");
  ASSERT_TRUE(w->LumivueData().BlackTheme);
  w->SetTheme(true, 2);
  // 76, not 77: the main window's colours use the truncating blend of base grey and black, the
  // toolbar theme the rounding one.
  const QColor dark(76, 76, 76);
  struct TProbe {
    const char *What;
    QWidget *Widget;
    // Lists and trees paint their ground with Base, windows and dialogs with Window, so each probe
    // names the role that is visible in its widget.
    QPalette::ColorRole Role;
  } probes[] = {
      {"list", w->ExplorerListview, QPalette::Base},      {"folder tree", w->Treeview1, QPalette::Base},
      {"favourites", w->vstFavorites, QPalette::Base},    {"window", w.get(), QPalette::Window},
      {"about box", about, QPalette::Window},             {"overwrite", w->FrmOverwrite(), QPalette::Window},
      {"path bar", w->ShellPathEditBar1, QPalette::Window},
  };
  for (const TProbe &p : probes) EXPECT_EQ(p.Widget->palette().color(p.Role), dark) << p.What;
  EXPECT_EQ(w->ExplorerListview->palette().color(QPalette::Text), QColor(Qt::white));
  // The highlight without focus is 60 percent of 76 over white, 147.6, truncated to 147.
  EXPECT_EQ(w->Treeview1->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(147, 147, 147));
  EXPECT_EQ(w->Shape2->palette().color(QPalette::Window), QColor(61, 61, 61));
  EXPECT_EQ(ToolbarTheme(), kEosThemeName);
  // The painted list shows the dark colour.
  const QImage list = w->ExplorerListview->viewport()->grab().toImage();
  // A right palette does not prove that the viewport paints with it, so a pixel is read as well,
  // near the lower right corner.
  EXPECT_EQ(At(list, list.width() - 3, list.height() - 3), Grey(76) & 0xFFFFFF);

  // Switching off in the options dialog: everything takes the system colours.
  ASSERT_TRUE(WithModal<TFrmOptions>([&] { return w->ShowOptions(QStringLiteral("ts_windows")); },
                                     [](TFrmOptions &d) {
                                       // Runs while the options dialog is open. The click on OK
                                       // applies the change and ends the modal call, so
                                       // ShowOptions() can return.
                                       d.cb_blacktheme->setChecked(false);
                                       d.bt_Ok->click();
                                     }));
  EXPECT_EQ(ToolbarTheme(), kDefaultThemeName);
  // Read after the switch, because the dark theme changes the application palette too.
  const QPalette system = QApplication::palette();
  for (const TProbe &p : probes) {
    // Lists, trees and the path bar take the colour of an input field, the windows and dialogs
    // that of a button face. The path bar needs its own condition because it is probed through the
    // Window role.
    const QColor want = p.Role == QPalette::Base || p.Widget == w->ShellPathEditBar1 ? system.color(QPalette::Base)
                                                                                    : system.color(QPalette::Button);
    EXPECT_EQ(p.Widget->palette().color(p.Role), want) << p.What;
  }
  EXPECT_EQ(w->ExplorerListview->palette().color(QPalette::Text), system.color(QPalette::Text));
  EXPECT_FALSE(w->ShellPathEditBar1->HasMenuLook());
}

namespace {

// The lightest and the darkest grey of a part of a picture.
std::pair<int, int> GreyRange(const QImage &img, const QRect &part) {
  // Both start at the opposite extreme, so the first pixel sets them. A part wholly outside the
  // image has no pixels and gives {0, 255}, which Contrast() turns into -255.
  int light = 0, dark = 255;
  const QRect r = part & img.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      // qGray() weights the channels, green most, so coloured text and grounds can be measured on
      // the same scale as greys.
      const int g = qGray(img.pixel(x, y));
      light = std::max(light, g);
      dark = std::min(dark, g);
    }
  return {light, dark};
}

// How far the text of a part stands out from its ground: dark text on a
// light ground and light text on a dark one alike.
int Contrast(const QImage &img, const QRect &part) {
  // White text on the dark surface gives 255 - 77 = 178, and disabled text of grey 171 gives 171 -
  // 77 = 94. The limits used below, above 120 and at least 40 apart, leave room for smoothed
  // letters and for the platform's own colours.
  const auto [light, dark] = GreyRange(img, part);
  return light - dark;
}

}  // namespace

// In both looks a disabled entry is drawn greyed, as the user sees it: the
// Photo menu's title while no picture is selected, and its "Additional
// editing" once one is and the menu is opened with the mouse.
TEST(MainTheme, DisabledMenuEntriesAreGreyedInBothLooks) {
  // Both looks go through the same steps, each with a home, folder and window of its own, so
  // nothing stored in the first round reaches the second.
  for (const bool black : {false, true}) {
    SCOPED_TRACE(black ? "dark look" : "default look");
    TThemeGuard guard;
    TScopedXdgHome home;
    EnsureJpegLoader();
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    const QString picture = MakeJpeg(folder + "/a.jpg", 32, 24, 1);
    // Must be written before Started(), since the window picks its look from the stored settings
    // as it is built. The check after it makes sure that the look really is the one under test.
    ASSERT_TRUE(TZelRegistry::WriteValues(TRegRoot::HKEY_CURRENT_USER,
                                          QString::fromLatin1(TLumivueData::kSettingsKey),
                                          {{"BlackTheme", black ? "TRUE" : "FALSE"}}));
    auto w = Started({folder});
    ASSERT_EQ(w->ThemeColors().Black, black);
    QMenuBar *bar = w->menuBar();
    QMenu *photo = w->findChild<QMenu *>(QStringLiteral("mnuPhoto"));
    QMenu *view = w->findChild<QMenu *>(QStringLiteral("mnuView"));
    ASSERT_TRUE(photo && view);
    ASSERT_FALSE(photo->isEnabled()) << "no picture selected yet";
    // One grab of the whole bar serves both titles, so they are compared under the same
    // conditions. actionGeometry() gives each title's rectangle in the bar's own coordinates.
    QImage shot = bar->grab().toImage();
    const int enabledTitle = Contrast(shot, bar->actionGeometry(view->menuAction()));
    const int disabledTitle = Contrast(shot, bar->actionGeometry(photo->menuAction()));
    EXPECT_GT(enabledTitle, 120);
    EXPECT_LT(disabledTitle, enabledTitle - 40)
        << "enabled " << enabledTitle << ", disabled " << disabledTitle;

    // A picture selected: the menu opens, with its one entry that does nothing greyed.
    TZELExplorerListview *list = w->ExplorerListview;
    // The folder may still be loading after the window is up. RowOfPath() stays negative until the
    // picture is listed, and a click before that would select nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Model()->RowOfPath(picture) >= 0; }, kExpectedWithinMs));
    const QPoint item = list->visualRect(list->Model()->index(list->Model()->RowOfPath(picture))).center();
    // visualRect() is in viewport coordinates, so the click has to go to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
    // The menu's title has to be enabled first; a click on a disabled one would not open it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo->isEnabled(); }, kExpectedWithinMs));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(photo->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo->isVisible(); }, kExpectedWithinMs))
        << "the Photo menu opens";
    QAction *editing = w->Item(QStringLiteral("mnuAdditionalEditing"));
    ASSERT_FALSE(editing->isEnabled());
    // From here on the image is the open menu, no longer the bar, and the row rectangles are in
    // the menu's coordinates.
    shot = photo->grab().toImage();
    const int enabledRow =
        Contrast(shot, photo->actionGeometry(w->findChild<QMenu *>("mnuRetouch")->menuAction()));
    const int disabledRow = Contrast(shot, photo->actionGeometry(editing));
    EXPECT_GT(enabledRow, 120);
    EXPECT_LT(disabledRow, enabledRow - 40) << "enabled " << enabledRow << ", disabled " << disabledRow;
    // An open popup grabs the mouse, so it is closed before its window goes.
    photo->close();
    // The window is destroyed while its folder, settings and look still exist. Those follow at the
    // end of the round, the guard last.
    w.reset();
  }
}
