#pragma once
// The main window's two looks: the four theme colours, how a form and its
// widgets take them, and the path bar's painting (its buttons, their arrows
// and, in the dark look, the rows of its drop-downs).
//
// The colours here mix with MainThemeBlend, which truncates: the dark form
// colour is 76 grey, while the toolbar theme's own surfaces (rounded mixing,
// TBXEosTheme_ZEL.h) are 77.
//
// Thread contract: GUI thread only.

#include <QColor>
#include <QPalette>
#include <QRect>

#include "C_ShellPathEditBar.h"

class QPainter;
class QWidget;
class QStyle;

// p percent of a plus (100 - p) percent of b, per channel, divided by 100
// toward zero.
QColor MainThemeBlend(const QColor &a, const QColor &b, int p);

struct TMainThemeColors {
  bool Black = false;
  QColor MenuColor;   // FMenuColor
  QColor BgColor;     // FBgColor: lists, trees, frames
  QColor FormColor;   // FFormColor: forms
  QColor FontColor;   // FFontColor: text
  QColor TreeUnfocusedSelection;  // the folder tree's unfocused selection and its border
  QColor SeparatorPen;            // the 1-pixel lines under the toolbar panel and the path bar
};

// The dark colours from the toolbar theme's base grey; the default ones from
// the system palette (button face, window, window text, scroll bar).
TMainThemeColors MainThemeColors(bool black, const QPalette &system);

// A text colour of a look for enabled widgets, active or not. Disabled ones
// keep the look's own disabled colour (the application palette's), so they
// show greyed in both looks.
void SetThemeTextColor(QPalette &palette, QPalette::ColorRole role, const QColor &color);

// A form and every widget in it: the form's background and text; lists,
// list views, trees (compared by exact class) and the thumbnail list take
// the list colours.
void ApplyFormThemeColors(QWidget *form, const TMainThemeColors &colors);

// The small triangle of the path bar, filled and outlined in color around
// the rectangle's centre: kind 0 points right, kind 3 down.
void DrawPathBarArrow(QPainter &canvas, const QRect &rect, const QColor &color, int kind);

// The part's background and, for the arrow part, its triangle in the font
// colour. style and widget serve the default look's button face; flat: the
// bar shows no button faces while nothing is hot.
void PathBarButtonDraw(QPainter &canvas, const QRect &rect, TPathBarButtonState state, TPathBarPart part,
                       bool black, const QColor &fontColor, const QStyle *style, const QWidget *widget);

// A row of a path bar drop-down in the dark look: its fill, the image at
// x = 3 centred, the text 24 pixels in, ending 4 pixels before the right
// edge, bold where asked.
void DrawPathBarMenuItem(QPainter &canvas, const QRect &rect, bool selected, const QPixmap &image,
                         const QString &text, bool bold);

// The fixed colours of the dark path bar (0x00BBGGRR values as grey RGB).
inline constexpr QRgb kPathBarPushed = 0xFF252525;
inline constexpr QRgb kPathBarHot = 0xFF353535;
inline constexpr QRgb kPathBarText = 0xFF414141;
inline constexpr QRgb kPathBarRow = 0xFF4D4D4D;
inline constexpr QRgb kPathBarRowSelected = 0xFF414141;
