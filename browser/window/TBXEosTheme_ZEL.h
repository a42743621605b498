#pragma once
// "Eos_ZEL", the dark skin of the program's toolbars, menus, popup menus,
// dock panels and status bar: charcoal surfaces with light text; a hovered
// item turns darker with amber text, a pushed one amber with black text.
//
// It is a QProxyStyle over Fusion: Fusion lays out and paints what the skin
// does not cover, the skin paints toolbars and their buttons, the menu bar,
// menus, dock titles, the status bar, check and radio indicators and the
// buttons of combo and spin boxes. Every colour is derived from two base
// colours (base grey and accent) by the table in DeriveEosColors, again
// whenever the application palette changes. Glyphs (close and window
// buttons, chevrons) come from a monochrome sheet of our own, drawn in the
// current text colour.
//
// SetToolbarTheme switches the application between this skin and the
// platform's own style ("Default").
//
// Thread contract: GUI thread only.

#include <QColor>
#include <QProxyStyle>
#include <QString>

inline const QColor kEosBaseGrey(153, 153, 153);
inline const QColor kEosAccent(230, 202, 104);
inline const QString kEosThemeName = QStringLiteral("Eos_ZEL");
inline const QString kDefaultThemeName = QStringLiteral("Default");

// w percent of x plus (100 - w) percent of y per channel, rounded
// ((w*x + (100-w)*y + 50) div 100).
QColor EosBlend(const QColor &x, const QColor &y, int w);
// Luminance on 0..255: (299 R + 587 G + 114 B) / 1000.
int EosLuminance(const QColor &c);
// The contrast rule: c unchanged when its luminance differs from b's by at
// least t; otherwise c is moved away from b (toward white on a background
// darker than mid grey, toward black on a lighter one) in steps of an
// eighth of the way until it does, ending at white or black.
QColor EosContrast(const QColor &c, const QColor &b, int t);

// A fill, a text and a frame colour; an invalid fill or frame is "none"
// (not painted).
struct TEosLook {
  QColor Fill, Text, Frame;
};

// Button states of toolbar and menu-bar items, and menu item states.
enum TEosButtonState {
  EBS_NORMAL,
  EBS_DISABLED,
  EBS_CHECKED,
  EBS_PUSHED,
  EBS_HOT,
  EBS_DISABLED_HOT,
  EBS_CHECKED_HOT,
  EBS_OPEN,
  EBS_COUNT
};
enum TEosMenuState { EMS_NORMAL, EMS_DISABLED, EMS_HOT, EMS_DISABLED_HOT, EMS_COUNT };

// Chosen in this order: disabled (hovered: disabled and hot), open, pushed,
// checked (hovered: checked and hot), else normal (hovered: hot).
TEosButtonState EosButtonState(bool enabled, bool hot, bool open, bool pushed, bool checked);
TEosMenuState EosMenuState(bool enabled, bool hot);

struct TEosColors {
  QColor Toolbar;  // menu bar, toolbars, popups and dock panels
  QColor PopupFrame, BarSeparator, EditFrame, EditFrameDisabled;
  QColor FloatActive[3], FloatInactive[3];  // border, caption, caption text
  QColor DockActive[3], DockInactive[3];
  QColor Separator, DragHandle, IconShadow, DockBackground, LightGrey;
  QColor BarEdgeLight;  // the lighter inner edge of toolbars and the status bar
  TEosLook Buttons[EBS_COUNT];
  TEosLook Menus[EMS_COUNT];
};
TEosColors DeriveEosColors();

class TTBXEosTheme : public QProxyStyle {
  Q_OBJECT
 public:
  TTBXEosTheme();
  ~TTBXEosTheme() override;

  const TEosColors &Colors() const { return FColors; }

  QPalette standardPalette() const override;
  void polish(QPalette &palette) override;
  void polish(QWidget *widget) override;
  void unpolish(QWidget *widget) override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                   const QWidget *widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                          const QWidget *widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr) const override;
  QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                     const QWidget *widget = nullptr) const override;

  // The glyphs of the sheet, one 16 x 16 image each.
  enum TGlyph { GL_CLOSE, GL_MAXIMISE, GL_RESTORE, GL_MINIMISE, GL_CHEVRON_H, GL_CHEVRON_V, GL_COUNT };
  static QPixmap Glyph(TGlyph glyph, const QColor &color);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void DrawToolButton(const class QStyleOptionToolButton *option, QPainter *painter, const QWidget *widget) const;
  void DrawMenuItem(const class QStyleOptionMenuItem *option, QPainter *painter, const QWidget *widget) const;
  void DrawMenuBarItem(const class QStyleOptionMenuItem *option, QPainter *painter, const QWidget *widget) const;
  void DrawDots(QPainter *painter, const QRect &rect, bool triangle) const;

  TEosColors FColors;
};

// The toolbar theme in use: "Eos_ZEL" or "Default".
QString ToolbarTheme();
// Switches the application's style to the named theme ("Eos_ZEL"; anything
// else is the platform style the program started with).
void SetToolbarTheme(const QString &name);
// The drop-down arrow of the skin: a triangle 5 pixels wide, pointing down,
// centred in rect.
void DrawEosDropDownArrow(QPainter *painter, const QRect &rect, const QColor &color);
