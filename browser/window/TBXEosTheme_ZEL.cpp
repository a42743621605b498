/*
 * Paints the application's toolbars, tool buttons, menus, dock titles, check boxes and size grips
 * in one colour scheme, on top of Qt's Fusion style. The colour functions at the start turn a base
 * grey and an accent into a TEosColors table, which the style object keeps in FColors and its
 * drawing methods read. Qt calls drawPrimitive, drawControl and drawComplexControl; what these
 * don't handle goes on to the base style, and the larger items go to the Draw... helpers. A state
 * function turns the option's flags into an index into the table's looks, so fill, text and frame
 * of a state come from one entry. SetToolbarTheme, at the end, switches the whole application
 * between this style and the platform's, and must run with a QApplication in place.
 */
#include "TBXEosTheme_ZEL.h"

#include <QApplication>
#include <QBitmap>
#include <QDockWidget>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

// w is the share of x in percent, and y gets the rest, so 0 gives y and 100 gives x. The 50 rounds
// to the nearest value: grey 192 mixed with black at 50 gives (9600 + 50) / 100 = 96. Only red,
// green and blue are mixed; the result is opaque.
QColor EosBlend(const QColor &x, const QColor &y, int w) {
  auto mix = [w](int a, int b) { return (w * a + (100 - w) * b + 50) / 100; };
  return QColor(mix(x.red(), y.red()), mix(x.green(), y.green()), mix(x.blue(), y.blue()));
}

// The weights add up to 1000, so the result runs from 0 for black to 255 for white, and a pure
// grey gives its own level. The division cuts off the fraction.
int EosLuminance(const QColor &c) {
  return (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
}

// Moves c away from the background b until their luminances differ by at least t. The direction
// depends on b alone: toward white on a dark background, toward black on a light one. A colour
// that already differs enough comes back unchanged, since step 0 mixes in nothing.
QColor EosContrast(const QColor &c, const QColor &b, int t) {
  const int background = EosLuminance(b);
  const QColor target = background < 128 ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 0; step <= 8; ++step) {
    // The shares of the target are 0, 12, 25, 37, 50, 62, 75, 87 and 100 percent. For silver (192)
    // on silver with t = 120, 62 percent black gives 73, a difference of only 119, so the next
    // step is taken: 75 percent gives 48, a difference of 144.
    const QColor moved = EosBlend(target, c, step * 100 / 8);
    if (std::abs(EosLuminance(moved) - background) >= t) return moved;
  }
  // Reached only when even pure white or black is too close. The better of the two is at least 128
  // away, so this needs a larger t, such as the 180 asked for normal texts on a mid-tone
  // background.
  return target;
}

// The order of the tests is the priority: disabled beats open, open beats pushed, pushed beats
// checked. A checked button that is held down therefore gives EBS_PUSHED, and a disabled one loses
// its check here, so a caller that wants to show the check must paint it itself. Hover only picks
// the variant of the disabled, checked and normal states.
TEosButtonState EosButtonState(bool enabled, bool hot, bool open, bool pushed, bool checked) {
  if (!enabled) return hot ? EBS_DISABLED_HOT : EBS_DISABLED;
  if (open) return EBS_OPEN;
  if (pushed) return EBS_PUSHED;
  if (checked) return hot ? EBS_CHECKED_HOT : EBS_CHECKED;
  return hot ? EBS_HOT : EBS_NORMAL;
}

TEosMenuState EosMenuState(bool enabled, bool hot) {
  if (!enabled) return hot ? EMS_DISABLED_HOT : EMS_DISABLED;
  return hot ? EMS_HOT : EMS_NORMAL;
}

// The order of the assignments matters: Toolbar, PopupFrame and BarSeparator are inputs of later
// lines and must be set before them. Texts pass through EosContrast, so they keep a distance from
// their background if the base grey is changed.
TEosColors DeriveEosColors() {
  const QColor base = kEosBaseGrey, accent = kEosAccent;
  const QColor black(Qt::black), white(Qt::white), silver(192, 192, 192);
  // An invalid colour marks a part of a look that is not painted; FillLook tests for it with
  // isValid().
  const QColor none;
  TEosColors c;
  c.Toolbar = EosBlend(base, black, 50);
  c.PopupFrame = EosBlend(base, black, 40);
  c.BarSeparator = EosBlend(c.Toolbar, black, 80);
  c.EditFrame = EosBlend(c.Toolbar, white, 90);
  c.EditFrameDisabled = EosBlend(c.Toolbar, white, 75);
  c.FloatActive[0] = c.FloatActive[1] = EosBlend(base, black, 40);
  c.FloatActive[2] = white;
  c.FloatInactive[0] = c.FloatActive[0];
  c.FloatInactive[1] = base;
  // Text on a silver title: 120 steps of luminance away from silver gives grey 48, as pure silver
  // would be unreadable there.
  c.FloatInactive[2] = EosContrast(silver, silver, 120);
  // Docked active titles share the floating ones' colours, so this copy has to follow the three
  // FloatActive assignments.
  std::copy(std::begin(c.FloatActive), std::end(c.FloatActive), std::begin(c.DockActive));
  c.DockInactive[0] = c.DockInactive[1] = silver;
  c.DockInactive[2] = EosContrast(silver, base, 120);
  c.Separator = EosBlend(base, black, 60);
  c.DragHandle = EosContrast(EosBlend(base, white, 60), c.Toolbar, 85);
  c.IconShadow = EosBlend(black, EosContrast(base, c.Toolbar, 50), 25);
  c.DockBackground = EosBlend(base, QColor(64, 64, 64), 45);
  c.LightGrey = EosBlend(base, white, 80);
  c.BarEdgeLight = EosBlend(c.BarSeparator, white, 75);

  const QColor normalText = EosContrast(white, c.Toolbar, 180);
  const QColor disabledText = EosContrast(EosBlend(white, c.Toolbar, 25), c.Toolbar, 80);
  const QColor pushedFill = EosBlend(base, accent, 15);
  const QColor hotFill = EosBlend(c.Toolbar, black, 85);
  const QColor hotFrame = EosBlend(white, c.Toolbar, 25);
  const QColor checkedHotFill = EosContrast(EosBlend(accent, white, 75), c.Toolbar, 30);
  const QColor menuDisabledHotText = EosBlend(base, white, 50);
  c.Buttons[EBS_NORMAL] = {none, normalText, none};
  c.Buttons[EBS_DISABLED] = {white, disabledText, EosBlend(base, white, 75)};
  c.Buttons[EBS_CHECKED] = {EosContrast(EosBlend(white, c.Toolbar, 25), c.Toolbar, 5), normalText, c.PopupFrame};
  c.Buttons[EBS_PUSHED] = {pushedFill, black, base};
  c.Buttons[EBS_HOT] = {hotFill, accent, hotFrame};
  // A disabled item under the keyboard looks like a disabled menu item
  // under it (a plain red and green here would be left-over colours).
  c.Buttons[EBS_DISABLED_HOT] = {c.Toolbar, menuDisabledHotText, none};
  // The text is contrasted with this state's own fill, not with the toolbar, because the fill
  // covers the toolbar here.
  c.Buttons[EBS_CHECKED_HOT] = {checkedHotFill, EosContrast(white, checkedHotFill, 180), base};
  c.Buttons[EBS_OPEN] = {hotFill, black, hotFrame};

  c.Menus[EMS_NORMAL] = {none, EosContrast(white, c.Toolbar, 180), none};
  c.Menus[EMS_DISABLED] = {none, EosContrast(disabledText, c.Toolbar, 80), none};
  c.Menus[EMS_HOT] = {hotFill, accent, hotFrame};
  c.Menus[EMS_DISABLED_HOT] = {c.Toolbar, menuDisabledHotText, none};
  return c;
}

// ------------------------------------------------------------------ glyphs

namespace {

// The glyph sheet: 16 x 16 images side by side, '#' the glyph, '.' the
// transparent white.
const char *const kGlyphSheet[16] = {
    // close         maximise          restore           minimise          chevron h         chevron v
    "................" "................" "................" "................" "................" "................",
    "................" "................" "................" "................" "................" "................",
    "................" "................" "................" "................" "................" "................",
    "................" "................" "......#######..." "................" "................" "................",
    "....##....##...." "....########...." "......#######..." "................" "....##..##......" "................",
    ".....##..##....." "....########...." "......#.....#..." "................" ".....##..##....." "....#.....#....." ,
    "......####......" "....#......#...." "....#######.#..." "................" "......##..##...." "....##...##....." ,
    ".......##......." "....#......#...." "....#######.#..." "................" ".......##..##..." ".....##.##......",
    "......####......" "....#......#...." "....#.....###..." "................" "......##..##...." "......###.......",
    ".....##..##....." "....#......#...." "....#.....#....." "................" ".....##..##....." ".......#........",
    "....##....##...." "....#......#...." "....#.....#....." "....#######....." "....##..##......" "....#.....#.....",
    "................" "....########...." "....#######....." "....#######....." "................" "....##...##.....",
    "................" "................" "................" "................" "................" ".....##.##......",
    "................" "................" "................" "................" "................" "......###.......",
    "................" "................" "................" "................" "................" ".......#........",
    "................" "................" "................" "................" "................" "................",
};

// The sheet as a one-bit image, built once.
const QImage &GlyphSheet() {
  // A function-local static, so the sheet is converted on the first call and the same image is
  // handed out afterwards.
  static const QImage sheet = [] {
    // The images stand in the order of the GL_ values, and Glyph cuts them out by that number. A
    // new glyph needs its image in all 16 rows at the matching place, because the loop below reads
    // 16 * GL_COUNT characters of each row.
    const int width = 16 * TTBXEosTheme::GL_COUNT;
    QImage img(width, 16, QImage::Format_Mono);
    img.setColor(0, qRgb(255, 255, 255));
    img.setColor(1, qRgb(0, 0, 0));
    // A new QImage holds undefined pixels, so the background must be cleared before the glyph bits
    // are set.
    img.fill(0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < width; ++x)
        if (kGlyphSheet[y][x] == '#') img.setPixel(x, y, 1);
    return img;
  }();
  return sheet;
}

// A dot of the drag handle and the size grip: 2 x 2 pixels mixed from light
// grey toward dark grey, with a highlight mixed toward white below and to
// the right.
void ShadedDot(QPainter *p, int x, int y) {
  // Moves a toward b by w / 255. From 179 toward 54, w = 64 gives 179 - 31 = 148, the darkest
  // pixel at the top left, and w = 16 gives 172, the lightest of the four. Toward white, w = 128
  // gives 217.
  auto mix = [](int a, int b, int w) {
    const int v = a + (b - a) * w / 255;
    return QColor(v, v, v);
  };
  const int light = 179, dark = 54, white = 255;
  p->fillRect(x, y, 1, 1, mix(light, dark, 64));
  p->fillRect(x + 1, y, 1, 1, mix(light, dark, 48));
  p->fillRect(x, y + 1, 1, 1, mix(light, dark, 32));
  p->fillRect(x + 1, y + 1, 1, 1, mix(light, dark, 16));
  // The highlight makes the dot 3 x 3 pixels in extent, with the top right and bottom left corners
  // left unpainted. Callers place dots 4 pixels apart, so one pixel stays free between them.
  p->fillRect(x + 2, y + 2, 1, 1, mix(light, white, 128));
  p->fillRect(x + 2, y + 1, 1, 1, mix(light, white, 96));
  p->fillRect(x + 1, y + 2, 1, 1, mix(light, white, 72));
}

// Paints the fill and the frame of a look, each only if its colour is valid, so a look without
// both leaves what is below untouched. The frame rectangle is one pixel smaller because drawRect
// with a one-pixel pen covers one column and one row more than its size.
void FillLook(QPainter *p, const QRect &r, const TEosLook &look) {
  if (look.Fill.isValid()) p->fillRect(r, look.Fill);
  if (look.Frame.isValid()) {
    p->setPen(look.Frame);
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(0, 0, -1, -1));
  }
}

// Pen and brush have the same colour so that the outline pixels belong to the shape, and without
// antialiasing a triangle of a few pixels stays sharp. The painter's state is saved, so callers
// keep their own pen and brush.
void Triangle(QPainter *p, const QPolygon &points, const QColor &color) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setPen(color);
  p->setBrush(color);
  p->drawPolygon(points);
  p->restore();
}

// Tool buttons that the skin paints: those on toolbars and the flat ones.
bool IsBarButton(const QStyleOption *option, const QWidget *widget) {
  // Only the direct parent is looked at: a button inside another widget on a toolbar counts only
  // if it is auto-raised. Without a widget the state flag alone decides.
  return (widget && qobject_cast<const QToolBar *>(widget->parentWidget())) ||
         (option->state & QStyle::State_AutoRaise);
}

}  // namespace

// Cuts the glyph's 16 x 16 cell out of the sheet, uses its set bits as a clip region and floods
// the pixmap with the colour, so one sheet serves every colour.
QPixmap TTBXEosTheme::Glyph(TGlyph glyph, const QColor &color) {
  const QImage part = GlyphSheet().copy(int(glyph) * 16, 0, 16, 16);
  QPixmap pixmap(16, 16);
  // The fill comes first because a new pixmap's content is undefined and the clipped fill below
  // touches the glyph's pixels only.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // White is the transparent colour: the set bits are the glyph.
  p.setClipRegion(QRegion(QBitmap::fromImage(part)));
  p.fillRect(pixmap.rect(), color);
  return pixmap;
}

// The arrow is 5 pixels wide and 3 high around the centre of the rectangle. For a 7 x 5 rectangle
// at 0, 0 the centre is 3, 2 and the corners are 1, 1 and 5, 1 and 3, 3.
void DrawEosDropDownArrow(QPainter *painter, const QRect &rect, const QColor &color) {
  const QPoint c = rect.center();
  Triangle(painter, QPolygon({QPoint(c.x() - 2, c.y() - 1), QPoint(c.x() + 2, c.y() - 1), QPoint(c.x(), c.y() + 1)}),
           color);
}

// ------------------------------------------------------------------- style

TTBXEosTheme::TTBXEosTheme() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
  setObjectName(kEosThemeName);
  FColors = DeriveEosColors();
  // A style may be created before the application object, and then there is nothing to watch.
  if (qApp) qApp->installEventFilter(this);
}

// The event filter needs no removal here: Qt drops a filter object when it is destroyed.
TTBXEosTheme::~TTBXEosTheme() = default;

// A filter on the application sees the events of other objects too, hence the test of the watched
// object. The event is not consumed here but passed on to the base class.
bool TTBXEosTheme::eventFilter(QObject *watched, QEvent *event) {
  // The view changed: the colours are derived again (the display offers
  // every colour, so the nearest one is the colour itself).
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) FColors = DeriveEosColors();
  return QProxyStyle::eventFilter(watched, event);
}

// setColor without a group writes the active, inactive and disabled groups at once. The lines that
// name a group must therefore come after the general ones, or they would be overwritten.
QPalette TTBXEosTheme::standardPalette() const {
  const TEosColors &c = FColors;
  QPalette p(c.Toolbar);
  const QColor white(Qt::white);
  p.setColor(QPalette::Window, c.Toolbar);
  p.setColor(QPalette::WindowText, white);
  p.setColor(QPalette::Base, c.PopupFrame);
  p.setColor(QPalette::AlternateBase, c.BarSeparator);
  p.setColor(QPalette::Text, white);
  p.setColor(QPalette::Button, c.Toolbar);
  p.setColor(QPalette::ButtonText, white);
  p.setColor(QPalette::BrightText, kEosAccent);
  p.setColor(QPalette::Light, c.BarEdgeLight);
  p.setColor(QPalette::Midlight, c.EditFrame);
  p.setColor(QPalette::Mid, c.BarSeparator);
  p.setColor(QPalette::Dark, QColor(40, 40, 40));
  p.setColor(QPalette::Shadow, QColor(20, 20, 20));
  p.setColor(QPalette::Highlight, c.Buttons[EBS_PUSHED].Fill);
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::ToolTipBase, c.PopupFrame);
  p.setColor(QPalette::ToolTipText, white);
  p.setColor(QPalette::PlaceholderText, c.EditFrameDisabled);
  p.setColor(QPalette::Link, kEosAccent);
  // In a window without the focus the selection takes the checked fill with white text instead of
  // the pushed fill with black.
  p.setColor(QPalette::Inactive, QPalette::Highlight, c.Buttons[EBS_CHECKED].Fill);
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, white);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, c.EditFrameDisabled);
  return p;
}

// The incoming palette is replaced as a whole, not adjusted, so colours set in it before are lost.
void TTBXEosTheme::polish(QPalette &palette) {
  palette = standardPalette();
}

void TTBXEosTheme::polish(QWidget *widget) {
  QProxyStyle::polish(widget);
  // With WA_Hover Qt repaints the button when the mouse enters or leaves; without it the hover
  // look could appear late or stay behind.
  if (qobject_cast<QToolButton *>(widget)) widget->setAttribute(Qt::WA_Hover, true);
}

void TTBXEosTheme::unpolish(QWidget *widget) {
  QProxyStyle::unpolish(widget);
}

void TTBXEosTheme::DrawDots(QPainter *painter, const QRect &rect, bool triangle) const {
  if (triangle) {
    // Size grip: three rows of dots in the bottom-right corner, one more each row.
    for (int row = 0; row < 3; ++row)
      for (int col = 2 - row; col < 3; ++col)
        ShadedDot(painter, rect.right() - 12 + col * 4, rect.bottom() - 12 + row * 4);
    return;
  }
  // The dots run along the longer side; a square rectangle counts as horizontal.
  const bool along = rect.height() > rect.width();
  // One dot per 4 pixels, less one for the margins. A height of 24 gives 5 dots at offsets 2, 6,
  // 10, 14 and 18; below 8 pixels the count is zero or negative and nothing is drawn.
  const int count = (along ? rect.height() : rect.width()) / 4 - 1;
  for (int i = 0; i < count; ++i) {
    if (along)
      ShadedDot(painter, rect.center().x() - 1, rect.top() + 2 + i * 4);
    else
      ShadedDot(painter, rect.left() + 2 + i * 4, rect.center().y() - 1);
  }
}

// An element handled here returns from its case; the others, and tool buttons that are not bar
// buttons, break out of the switch and are painted by the base style.
void TTBXEosTheme::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const {
  const TEosColors &c = FColors;
  const QRect r = option->rect;
  switch (element) {
    case PE_PanelMenuBar:
    case PE_PanelMenu:
      painter->fillRect(r, c.Toolbar);
      return;
    case PE_FrameMenu:
      // Popup border: a one-pixel frame, the inside in the popup colour.
      painter->setPen(c.Toolbar);
      painter->setBrush(Qt::NoBrush);
      // This is the inner ring; the outer one in PopupFrame follows. Together they fill the 2
      // pixels that pixelMetric reports as PM_MenuPanelWidth.
      painter->drawRect(r.adjusted(1, 1, -2, -2));
      painter->setPen(c.PopupFrame);
      painter->drawRect(r.adjusted(0, 0, -1, -1));
      return;
    case PE_PanelStatusBar:
      painter->fillRect(r, c.Toolbar);
      painter->setPen(c.BarEdgeLight);
      painter->drawLine(r.topLeft(), r.topRight());
      return;
    case PE_FrameStatusBarItem:
      painter->setPen(c.Separator);
      painter->drawLine(r.right(), r.top() + 2, r.right(), r.bottom() - 3);
      return;
    case PE_IndicatorToolBarSeparator: {
      painter->setPen(c.Separator);
      const QPoint m = r.center();
      if (option->state & State_Horizontal)
        painter->drawLine(m.x(), r.top() + 2, m.x(), r.bottom() - 2);
      else
        painter->drawLine(r.left() + 2, m.y(), r.right() - 2, m.y());
      return;
    }
    case PE_IndicatorToolBarHandle:
      DrawDots(painter, r, false);
      return;
    case PE_PanelButtonTool: {
      if (!IsBarButton(option, widget)) break;
      const bool enabled = option->state & State_Enabled, hot = option->state & State_MouseOver;
      const bool pushed = option->state & State_Sunken, checked = option->state & State_On;
      // The open state is passed as false because the option has no flag for it. DrawToolButton
      // hands an open button in as sunken, so its panel gets the pushed look, while its label
      // takes the text colour of EBS_OPEN.
      const TEosLook &look = c.Buttons[EosButtonState(enabled, hot, false, pushed, checked)];
      // The layers go from bottom to top, and later ones cover earlier ones. A checked button
      // without hover shows just the checked fill, one pixel in from the edge and with no frame. A
      // button that is neither checked, hot nor pushed paints nothing, so the toolbar shows
      // through.
      if ((enabled && pushed) || (checked && hot)) painter->fillRect(r, c.Buttons[EBS_PUSHED].Fill);
      if (checked) painter->fillRect(r.adjusted(1, 1, -1, -1), c.Buttons[EBS_CHECKED].Fill);
      if (checked && hot) painter->fillRect(r, c.Buttons[EBS_CHECKED_HOT].Fill);
      if (hot || (enabled && pushed)) FillLook(painter, r, look);
      return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
      const bool enabled = option->state & State_Enabled, hot = option->state & State_MouseOver;
      // The partly checked state counts as checked for the colours; the two are told apart only
      // when the mark is drawn.
      const bool checked = option->state & (State_On | State_NoChange), pushed = option->state & State_Sunken;
      const TEosButtonState state = EosButtonState(enabled, hot, false, pushed, checked);
      const TEosLook &look = c.Buttons[state];
      const QColor outline = !enabled ? option->palette.color(QPalette::Disabled, QPalette::Dark)
                             : hot    ? c.Buttons[EBS_HOT].Frame
                                      : c.Buttons[EBS_NORMAL].Text;
      // The box is the largest square that fits, less one pixel, centred in the rectangle. A 15 x
      // 15 rectangle gives a side of 14.
      const int side = std::min(r.width(), r.height()) - 1;
      const QRect box(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
      painter->setPen(outline);
      painter->setBrush(look.Fill.isValid() ? QBrush(look.Fill) : QBrush(Qt::NoBrush));
      if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        if (checked) {
          painter->setPen(Qt::NoPen);
          painter->setBrush(look.Text);
          // Insetting by 30 percent on each side leaves a dot of 40 percent of the box, 5.6 pixels
          // for a side of 14.
          painter->drawEllipse(QRectF(box).adjusted(side * 0.3, side * 0.3, -side * 0.3, -side * 0.3));
        }
      } else {
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        if (checked) {
          // The tick: a thick polyline from the left middle down and up to the right.
          const QPointF o = QRectF(box).center();
          // The mark is designed on a grid of 14 units and scales with the box. With a side of 14,
          // u is 1 and the tick runs from 3.5, 7 over 6, 9.5 to 10.5, 4 with a pen 2 wide; smaller
          // boxes keep a pen of at least 1.5.
          const qreal u = side / 14.0;
          painter->setRenderHint(QPainter::Antialiasing, true);
          painter->setPen(QPen(look.Text, std::max<qreal>(1.5, 2 * u), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
          painter->setBrush(Qt::NoBrush);
          if (option->state & State_NoChange)
            painter->drawLine(QPointF(o.x() - 3 * u, o.y()), QPointF(o.x() + 3 * u, o.y()));
          else
            painter->drawPolyline(QPolygonF({QPointF(o.x() - 3.5 * u, o.y()), QPointF(o.x() - 1 * u, o.y() + 2.5 * u),
                                             QPointF(o.x() + 3.5 * u, o.y() - 3 * u)}));
        }
      }
      painter->restore();
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Paints in three layers: the panel through drawPrimitive, the icon and text through the base
// style's label, then the menu arrow. The calls go through proxy() so that a style wrapped around
// this one can still step in.
void TTBXEosTheme::DrawToolButton(const QStyleOptionToolButton *option, QPainter *painter,
                                  const QWidget *widget) const {
  const TEosColors &c = FColors;
  const bool enabled = option->state & State_Enabled, hot = option->state & State_MouseOver;
  const bool sunken = option->state & State_Sunken, checked = option->state & State_On;
  const bool menuPart = option->activeSubControls & SC_ToolButtonMenu;
  // A sunken button is open when its menu part is pressed, or when it has a menu and no separate
  // menu part. With MenuButtonPopup, pressing the main part therefore gives pushed, and pressing
  // the arrow gives open.
  const bool open = sunken && (menuPart || ((option->features & QStyleOptionToolButton::HasMenu) &&
                                            !(option->features & QStyleOptionToolButton::MenuButtonPopup)));
  const bool pushed = sunken && !open;
  const TEosLook &look = c.Buttons[EosButtonState(enabled, hot, open, pushed, checked)];

  QStyleOption panel(*option);
  // The copy lets the state be changed without touching the caller's option. An open button is
  // passed as sunken and hot, and State_AutoRaise is set so that IsBarButton accepts the panel
  // even without a toolbar as parent.
  panel.state.setFlag(State_Sunken, pushed || open);
  panel.state.setFlag(State_MouseOver, hot || open);
  panel.state |= State_AutoRaise;
  proxy()->drawPrimitive(PE_PanelButtonTool, &panel, painter, widget);

  const QRect button = proxy()->subControlRect(CC_ToolButton, option, SC_ToolButton, widget);
  QStyleOptionToolButton label(*option);
  const int fw = proxy()->pixelMetric(PM_DefaultFrameWidth, option, widget);
  label.rect = button.adjusted(fw, fw, -fw, -fw);
  // The label is drawn by the base style, which takes its text colour from the palette. The colour
  // goes into all three groups, so it holds whichever group the option selects.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    label.palette.setColor(g, QPalette::ButtonText, look.Text);
    label.palette.setColor(g, QPalette::WindowText, look.Text);
  }
  proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);

  if (option->features & QStyleOptionToolButton::MenuButtonPopup) {
    const QRect menu = proxy()->subControlRect(CC_ToolButton, option, SC_ToolButtonMenu, widget);
    DrawEosDropDownArrow(painter, menu, look.Text);
  } else if (option->features & QStyleOptionToolButton::HasMenu) {
    // Without a separate menu part the arrow sits in the bottom right corner. With a right edge of
    // 29 and a bottom edge of 19 the rectangle starts at 22, 13 and the arrow is centred on 25,
    // 15.
    DrawEosDropDownArrow(painter, QRect(option->rect.right() - 7, option->rect.bottom() - 6, 7, 5), look.Text);
  }
}

// Paints the item from back to front: the background, the look of its state, the image area, then
// the texts and the sub-menu arrow. A separator ends after its line.
void TTBXEosTheme::DrawMenuItem(const QStyleOptionMenuItem *option, QPainter *painter, const QWidget *widget) const {
  const TEosColors &c = FColors;
  const QRect r = option->rect;
  painter->fillRect(r, c.Toolbar);
  if (option->menuItemType == QStyleOptionMenuItem::Separator) {
    // Separators leave 14 pixels free at the right.
    painter->setPen(c.Separator);
    const int y = r.center().y();
    painter->drawLine(r.left() + 2, y, r.right() - 14, y);
    return;
  }
  const bool enabled = option->state & State_Enabled, hot = option->state & State_Selected;
  const TEosLook &look = c.Menus[EosMenuState(enabled, hot)];
  FillLook(painter, r, look);

  // The image area: the item's picture, or a check mark or dot.
  const int checkWidth = std::max(option->maxIconWidth, 20);
  const QRect image(r.left(), r.top(), checkWidth, r.height());
  const bool checked = option->checked && option->checkType != QStyleOptionMenuItem::NotCheckable;
  // Painted after the look, so the checked fill stays visible in the image column while the item
  // is hot.
  if (checked && enabled) painter->fillRect(image.adjusted(2, 1, -1, -1), c.Buttons[EBS_CHECKED].Fill);
  // An icon takes the place of the check mark; a checked item with an icon is then recognised by
  // the fill above and the icon's On state.
  if (!option->icon.isNull()) {
    const int size = proxy()->pixelMetric(PM_SmallIconSize, option, widget);
    const QIcon::Mode mode = !enabled ? QIcon::Disabled : hot ? QIcon::Active : QIcon::Normal;
    option->icon.paint(painter, QRect(image.center().x() - size / 2, image.center().y() - size / 2, size, size),
                       Qt::AlignCenter, mode, checked ? QIcon::On : QIcon::Off);
  } else if (checked) {
    const QColor mark = hot ? QColor(Qt::white) : enabled ? QColor(Qt::black) : c.Menus[EMS_DISABLED].Text;
    const QPoint o = image.center();
    painter->save();
    painter->setPen(mark);
    if (option->checkType == QStyleOptionMenuItem::Exclusive) {
      painter->setBrush(mark);
      painter->drawEllipse(QRect(o.x() - 2, o.y() - 2, 5, 5));
    } else {
      // A 6-point tick of about 7 x 6 pixels, two pixels thick.
      painter->drawPolyline(QPolygon({QPoint(o.x() - 3, o.y() - 1), QPoint(o.x() - 1, o.y() + 1),
                                      QPoint(o.x() + 3, o.y() - 3), QPoint(o.x() + 3, o.y() - 2),
                                      QPoint(o.x() - 1, o.y() + 2), QPoint(o.x() - 3, o.y())}));
    }
    painter->restore();
  }

  // Text and shortcut; the sub-menu arrow two thirds of a check width in
  // from the right edge.
  const int arrowSpace = 16;
  // Both texts share this rectangle. For an item 200 pixels wide with a check width of 20 it runs
  // from 24 to 183, and the last 16 pixels stay free for the arrow, so shortcuts line up whether
  // or not an item has a sub-menu.
  const QRect text = r.adjusted(checkWidth + 4, 0, -arrowSpace, 0);
  // Qt passes the label and the shortcut in one string, separated by a tab: "Open\tCtrl+O" is
  // split at 4 into "Open" on the left and "Ctrl+O" on the right. Without a tab the whole text is
  // the label.
  const int tab = option->text.indexOf(QLatin1Char('\t'));
  painter->setPen(look.Text);
  painter->setFont(option->font);
  int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip;
  flags |= proxy()->styleHint(SH_UnderlineShortcut, option, widget) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
  painter->drawText(text, flags | Qt::AlignLeft, tab < 0 ? option->text : option->text.left(tab));
  if (tab >= 0) painter->drawText(text, flags | Qt::AlignRight, option->text.mid(tab + 1));
  if (option->menuItemType == QStyleOptionMenuItem::SubMenu) {
    // With a right edge of 199, x is 191 and the arrow spans 189 to 192, inside the 16 pixels kept
    // free of text.
    const int x = r.right() - 8, y = r.center().y();
    Triangle(painter, QPolygon({QPoint(x - 2, y - 3), QPoint(x + 1, y), QPoint(x - 2, y + 3)}), look.Text);
  }
}

void TTBXEosTheme::DrawMenuBarItem(const QStyleOptionMenuItem *option, QPainter *painter,
                                   const QWidget *widget) const {
  Q_UNUSED(widget);
  const TEosColors &c = FColors;
  painter->fillRect(option->rect, c.Toolbar);
  const bool enabled = option->state & State_Enabled;
  // State_Sunken covers a title whose menu is open, so it keeps its highlight then. A disabled
  // title gets neither the hot fill nor the accent, even when it is selected.
  const bool active = option->state & (State_Selected | State_Sunken);
  if (enabled && active) painter->fillRect(option->rect, c.Menus[EMS_HOT].Fill);
  const QColor text = !enabled ? c.Buttons[EBS_DISABLED].Text : active ? kEosAccent : c.Buttons[EBS_NORMAL].Text;
  painter->setPen(text);
  painter->setFont(option->font);
  int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip;
  flags |= proxy()->styleHint(SH_UnderlineShortcut, option, widget) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
  painter->drawText(option->rect, flags, option->text);
}

// A case whose option is not of the expected type leaves the switch and falls back to the base
// style, because qstyleoption_cast gives null then.
void TTBXEosTheme::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const {
  const TEosColors &c = FColors;
  switch (element) {
    case CE_MenuBarEmptyArea:
      painter->fillRect(option->rect, c.Toolbar);
      return;
    case CE_MenuBarItem:
      if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
        DrawMenuBarItem(item, painter, widget);
        return;
      }
      break;
    case CE_MenuItem:
      if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
        DrawMenuItem(item, painter, widget);
        return;
      }
      break;
    case CE_ToolBar: {
      // Separator-coloured edges with lighter inner edges.
      const QRect r = option->rect;
      painter->fillRect(r, c.Toolbar);
      painter->setPen(c.BarSeparator);
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(r.adjusted(0, 0, -1, -1));
      painter->setPen(c.BarEdgeLight);
      painter->drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
      painter->drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1);
      return;
    }
    case CE_DockWidgetTitle:
      if (const auto *dock = qstyleoption_cast<const QStyleOptionDockWidget *>(option)) {
        // Without a widget there is no window to ask, and the title is painted as inactive.
        const bool active = widget && widget->isActiveWindow();
        // Of the three colours, entry 1 is the title's background and entry 2 its text.
        const QColor *look = active ? c.DockActive : c.DockInactive;
        const QRect r = dock->rect;
        painter->fillRect(r, look[1]);
        painter->setPen(look[2]);
        const QRect text = r.adjusted(4, 0, -4, 0);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(dock->title, Qt::ElideRight, text.width()));
        return;
      }
      break;
    case CE_SizeGrip:
      DrawDots(painter, option->rect, true);
      return;
    default:
      break;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

// For combo and spin boxes the base style paints the whole control first and only the buttons are
// painted over it. The order matters, as the base style would otherwise cover them again.
void TTBXEosTheme::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const {
  const TEosColors &c = FColors;
  switch (control) {
    case CC_ToolButton:
      if (const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
          button && IsBarButton(option, widget)) {
        DrawToolButton(button, painter, widget);
        return;
      }
      break;
    case CC_ComboBox: {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      // The drop-down button: a pushed fill with its frame, or an edit
      // frame; a separating line; the arrow.
      const QRect r = proxy()->subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget).adjusted(0, 1, -1, -1);
      const bool enabled = option->state & State_Enabled;
      const bool pushed = enabled && ((option->state & State_Sunken) || (option->state & State_On));
      painter->save();
      painter->fillRect(r, pushed ? c.Buttons[EBS_PUSHED].Fill : c.Toolbar);
      painter->setPen(pushed ? c.Buttons[EBS_DISABLED].Frame : enabled ? c.EditFrame : c.EditFrameDisabled);
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(r.adjusted(0, 0, -1, -1));
      painter->drawLine(r.left(), r.top(), r.left(), r.bottom());
      DrawEosDropDownArrow(painter, r, pushed ? c.Buttons[EBS_PUSHED].Text
                                       : enabled ? c.Buttons[EBS_NORMAL].Text
                                                 : c.Buttons[EBS_DISABLED].Text);
      painter->restore();
      return;
    }
    case CC_SpinBox: {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      const bool enabled = option->state & State_Enabled;
      painter->save();
      for (SubControl half : {SC_SpinBoxUp, SC_SpinBoxDown}) {
        const QRect r = proxy()->subControlRect(CC_SpinBox, option, half, widget);
        // A half can be empty, for example when the spin box shows no buttons.
        if (r.isEmpty()) continue;
        // The state flags belong to the whole spin box; activeSubControls tells which half they
        // apply to. Without this test both arrows would light up together.
        const bool active = enabled && (option->activeSubControls & half);
        const bool pushed = active && (option->state & State_Sunken);
        const bool hot = active && (option->state & State_MouseOver);
        const TEosLook &look = c.Buttons[pushed ? EBS_PUSHED : hot ? EBS_HOT : enabled ? EBS_NORMAL : EBS_DISABLED];
        // The fill of the look is used only for pushed and hot. The normal look has no valid fill
        // and the disabled one is white, so both take the toolbar colour instead.
        painter->fillRect(r, pushed || hot ? look.Fill : c.Toolbar);
        const QPoint m = r.center();
        const QPolygon arrow = half == SC_SpinBoxUp
                                   ? QPolygon({QPoint(m.x() - 2, m.y() + 1), QPoint(m.x() + 2, m.y() + 1), QPoint(m.x(), m.y() - 1)})
                                   : QPolygon({QPoint(m.x() - 2, m.y() - 1), QPoint(m.x() + 2, m.y() - 1), QPoint(m.x(), m.y() + 1)});
        Triangle(painter, arrow, look.Text);
      }
      painter->restore();
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

// These widths belong to the painting code: PE_FrameMenu and CE_ToolBar draw edges up to 2 pixels
// deep, and a smaller value would let the contents cover them.
int TTBXEosTheme::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:  // popups: a 2 x 2 border
    case PM_ToolBarFrameWidth:  // toolbars: 2 x 2
      return 2;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QIcon TTBXEosTheme::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const {
  // GL_COUNT only stands for "not chosen yet"; an icon without a glyph returns in the default
  // case, so it never reaches Glyph.
  TGlyph glyph = GL_COUNT;
  switch (icon) {
    case SP_TitleBarCloseButton:
    case SP_DockWidgetCloseButton:
      glyph = GL_CLOSE;
      break;
    case SP_TitleBarMaxButton:
      glyph = GL_MAXIMISE;
      break;
    case SP_TitleBarNormalButton:
      glyph = GL_RESTORE;
      break;
    case SP_TitleBarMinButton:
      glyph = GL_MINIMISE;
      break;
    case SP_ToolBarHorizontalExtensionButton:
      glyph = GL_CHEVRON_H;
      break;
    case SP_ToolBarVerticalExtensionButton:
      glyph = GL_CHEVRON_V;
      break;
    default:
      return QProxyStyle::standardIcon(icon, option, widget);
  }
  // The glyphs are painted in the colours FColors holds at this moment. An icon fetched earlier
  // keeps its old colours until it is asked for again.
  QIcon result;
  result.addPixmap(Glyph(glyph, FColors.Buttons[EBS_NORMAL].Text), QIcon::Normal);
  result.addPixmap(Glyph(glyph, FColors.Buttons[EBS_HOT].Text), QIcon::Active);
  result.addPixmap(Glyph(glyph, FColors.Buttons[EBS_DISABLED].Text), QIcon::Disabled);
  return result;
}

// ------------------------------------------------------------ the switch

namespace {
// Holds the name of the style that was active before the skin; SetToolbarTheme writes it when it
// switches to the skin and reads it when it switches back.
QString &PlatformStyleName() {
  static QString name;
  return name;
}
}  // namespace

// The answer comes from the running style itself, not from a stored setting, so it can't drift
// from what is on the screen.
QString ToolbarTheme() {
  return qobject_cast<TTBXEosTheme *>(QApplication::style()) ? kEosThemeName : kDefaultThemeName;
}

// Any name other than kEosThemeName, compared without regard to case, means the platform's style.
void SetToolbarTheme(const QString &name) {
  const bool eos = name.compare(kEosThemeName, Qt::CaseInsensitive) == 0;
  // Asking for the theme already in use does nothing. Without this test, a second switch to the
  // skin would store the skin's own name as the platform style to return to.
  if (eos == (ToolbarTheme() == kEosThemeName)) return;
  if (eos) {
    // The name must be read before setStyle, because QApplication owns its style and deletes the
    // old one when a new one is set.
    PlatformStyleName() = QApplication::style()->name();
    QApplication::setStyle(new TTBXEosTheme);
  } else {
    QStyle *platform = QStyleFactory::create(PlatformStyleName());
    // The factory returns null for a name it doesn't know; Fusion, which is part of Qt Widgets,
    // then takes its place.
    QApplication::setStyle(platform ? platform : QStyleFactory::create(QStringLiteral("Fusion")));
  }
}
