/*
 * Works out the colours of the dark and the default look, puts them on a form and its lists, and
 * paints the path bar's parts. MainThemeColors fills one TMainThemeColors value, and
 * ApplyFormThemeColors takes that value and writes it into widget palettes. Path bar painting is
 * separate: it takes its state, colours and canvas as arguments and uses the fixed greys of the
 * header. Nothing is kept between calls, so a change of look needs new colours and another
 * ApplyFormThemeColors call.
 */
#include "U_MainTheme.h"

#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "TBXEosTheme_ZEL.h"

// Keep p within 0 to 100: beyond that a channel can leave 0..255, which makes the QColor invalid.
// Alpha is not mixed; the result is opaque.
QColor MainThemeBlend(const QColor &a, const QColor &b, int p) {
  auto mix = [p](int x, int y) { return (p * x + (100 - p) * y) / 100; };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

TMainThemeColors MainThemeColors(bool black, const QPalette &system) {
  TMainThemeColors c;
  c.Black = black;
  if (black) {
    // The palette passed in plays no part in the dark look. Its unfocused selection mixes the
    // already truncated 76, not the base grey: (60 * 76 + 40 * 255) / 100 = 147. The separator is
    // 40 * 153 / 100 = 61.
    const QColor base = MainThemeBlend(kEosBaseGrey, Qt::black, 50);
    c.MenuColor = c.BgColor = c.FormColor = base;
    c.FontColor = Qt::white;
    c.TreeUnfocusedSelection = MainThemeBlend(c.BgColor, Qt::white, 60);
    c.SeparatorPen = MainThemeBlend(kEosBaseGrey, Qt::black, 40);
  } else {
    c.MenuColor = system.color(QPalette::Button);
    c.BgColor = system.color(QPalette::Base);
    c.FormColor = system.color(QPalette::Button);
    c.FontColor = system.color(QPalette::Text);
    c.TreeUnfocusedSelection = system.color(QPalette::Button);
    c.SeparatorPen = system.color(QPalette::Mid);
  }
  return c;
}

namespace {

// Lists and trees by exact class: a subclass with a look of its own keeps it.
bool IsThemedList(const QWidget *w) {
  // A subclass declared without Q_OBJECT reports its base's meta object, so it counts as the base
  // class here.
  const QMetaObject *m = w->metaObject();
  return m == &QListWidget::staticMetaObject || m == &QListView::staticMetaObject ||
         m == &QTreeView::staticMetaObject || m == &QTreeWidget::staticMetaObject ||
         m == &TZELExplorerListview::staticMetaObject || m == &TFavoritesTree::staticMetaObject;
}

}  // namespace

void SetThemeTextColor(QPalette &palette, QPalette::ColorRole role, const QColor &color) {
  palette.setColor(QPalette::Active, role, color);
  palette.setColor(QPalette::Inactive, role, color);
}

void ApplyFormThemeColors(QWidget *form, const TMainThemeColors &colors) {
  if (!form) return;
  QPalette pal = form->palette();
  pal.setColor(QPalette::Window, colors.FormColor);
  SetThemeTextColor(pal, QPalette::WindowText, colors.FontColor);
  SetThemeTextColor(pal, QPalette::ButtonText, colors.FontColor);
  // Set before the lists are visited, since they start from the palette they hold after inheriting
  // from the form.
  form->setPalette(pal);
  const QList<QWidget *> widgets = form->findChildren<QWidget *>();
  for (QWidget *w : widgets) {
    if (!IsThemedList(w)) continue;
    QPalette list = w->palette();
    // The background covers Disabled too, so a disabled list does not fall back to another
    // background; its text colour is left alone.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      list.setColor(g, QPalette::Base, colors.BgColor);
      list.setColor(g, QPalette::Window, colors.BgColor);
    }
    SetThemeTextColor(list, QPalette::Text, colors.FontColor);
    SetThemeTextColor(list, QPalette::WindowText, colors.FontColor);
    w->setPalette(list);
  }
}

void DrawPathBarArrow(QPainter &canvas, const QRect &rect, const QColor &color, int kind) {
  const int cx = rect.left() + rect.width() / 2;
  const int cy = rect.top() + rect.height() / 2;
  QPolygon triangle;
  if (kind == 0)
    triangle << QPoint(cx - 2, cy - 3) << QPoint(cx + 1, cy) << QPoint(cx - 2, cy + 3);
  else if (kind == 3)
    triangle << QPoint(cx - 3, cy - 1) << QPoint(cx, cy + 2) << QPoint(cx + 3, cy - 1);
  else
    return;
  // Pen and brush come back as they were.
  const QPen pen = canvas.pen();
  const QBrush brush = canvas.brush();
  const bool smooth = canvas.testRenderHint(QPainter::Antialiasing);
  // Without smoothing the triangle, only a few pixels wide, keeps hard edges.
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setPen(QPen(color, 1));
  canvas.setBrush(color);
  canvas.drawPolygon(triangle);
  canvas.setRenderHint(QPainter::Antialiasing, smooth);
  canvas.setPen(pen);
  canvas.setBrush(brush);
}

void PathBarButtonDraw(QPainter &canvas, const QRect &rect, TPathBarButtonState state, TPathBarPart part,
                       bool black, const QColor &fontColor, const QStyle *style, const QWidget *widget) {
  QRect r = rect;
  if (black) {
    // Only the left edge moves: the arrow part loses a pixel column, the text part gains one.
    r.setLeft(r.left() + (part == PBP_ARROW ? 1 : -1));
    if (state.Hot)
      canvas.fillRect(r, QColor::fromRgb(state.Pressed ? kPathBarPushed : kPathBarHot));
    else if (part == PBP_TEXT)
      canvas.fillRect(r, QColor::fromRgb(kPathBarText));
  } else if ((part == PBP_TEXT || state.Hot) && style) {
    QStyleOptionToolButton face;
    // initFrom fills in rect and state from the widget, so both are assigned after it.
    if (widget) face.initFrom(widget);
    face.rect = r;
    face.state = QStyle::State_Enabled | QStyle::State_AutoRaise;
    if (state.Hot) face.state |= QStyle::State_Raised | QStyle::State_MouseOver;
    if (state.Pressed) face.state |= QStyle::State_Sunken;
    style->drawPrimitive(QStyle::PE_PanelButtonTool, &face, &canvas, widget);
  }
  if (part == PBP_ARROW) {
    // A square as wide as the inset part, centred vertically: a 14 x 22 part gives 6 x 14, then a
    // 6 x 6 square 4 pixels further down. Pressed alone turns the triangle downward, hot or not.
    QRect a = r.adjusted(4, 4, -4, -4);
    const int side = a.width();
    a = QRect(a.left(), a.top() + (a.height() - side) / 2, side, side);
    DrawPathBarArrow(canvas, a, fontColor, state.Pressed ? 3 : 0);
  }
}

void DrawPathBarMenuItem(QPainter &canvas, const QRect &rect, bool selected, const QPixmap &image,
                         const QString &text, bool bold) {
  canvas.fillRect(rect, QColor::fromRgb(selected ? kPathBarRowSelected : kPathBarRow));
  if (!image.isNull()) {
    // Size in logical pixels: a 32 pixel image at ratio 2 counts as 16 and sits 3 pixels down in a
    // 22 pixel row.
    const QSize size = image.deviceIndependentSize().toSize();
    canvas.drawPixmap(rect.left() + 3, rect.top() + (rect.height() - size.height()) / 2, image);
  }
  const QFont old = canvas.font();
  QFont font = old;
  font.setBold(bold);
  canvas.setFont(font);
  canvas.setPen(Qt::white);
  // Text from the first tab on, where menu texts carry their shortcut, is not drawn.
  const QRect textRect(rect.left() + 24, rect.top(), rect.width() - 24 - 4, rect.height());
  canvas.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextShowMnemonic,
                  text.section(QLatin1Char('\t'), 0, 0));
  canvas.setFont(old);
}
