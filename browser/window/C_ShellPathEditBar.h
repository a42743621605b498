#pragma once
// The path bar above the thumbnail list: the shown folder as a row of
// buttons, one per folder from the root down. Clicking a button goes to that
// folder; its arrow drops down the folder's sub-folders. Double-clicking the
// free space after the last button (or Ctrl+L) turns the bar into a text
// field: Enter goes to the typed folder, Escape or leaving the field returns
// to the buttons. When the bar is too narrow for every button, the buttons of
// the upper folders are hidden first, so the shown folder's stays in sight.
//
// Options:
// - AutoNext: after a sub-folder is chosen from a drop-down, the drop-down of
//   that sub-folder opens at once, so one walks down level by level;
// - AutoPopup: resting the mouse on a button opens its drop-down;
// - ShowIcons: buttons and drop-downs show folder icons.
//
// The bar shows data (a path): its buttons and field stay out of the
// localiser.
//
// Thread contract: GUI thread only.

#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <QString>
#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QMenu;
class QPainter;
class QStyle;
class QToolButton;

// The two parts of a button: its text and its drop-down arrow.
enum TPathBarPart { PBP_TEXT, PBP_ARROW };
struct TPathBarButtonState {
  bool Hot = false;
  bool Pressed = false;
};

class TShellPathEditBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool AutoNext READ AutoNext WRITE SetAutoNext)
  Q_PROPERTY(bool AutoPopup READ AutoPopup WRITE SetAutoPopup)
  Q_PROPERTY(bool ShowIcons READ ShowIcons WRITE SetShowIcons)

 public:
  explicit TShellPathEditBar(QWidget *parent = nullptr);
  ~TShellPathEditBar() override;

  // The painting of a button's part (background, and the arrow of the
  // arrow part); the bar then draws the icon and the text in its
  // palette's ButtonText. Unset, the style paints the buttons.
  using TButtonDraw = std::function<void(QPainter &, const QRect &, TPathBarButtonState, TPathBarPart)>;
  void SetButtonDraw(TButtonDraw draw);
  // The painting of a drop-down row (selected, image, text, bold) and the
  // drop-down's frame colour; unset, the drop-downs look like any menu.
  using TMenuItemDraw =
      std::function<void(QPainter &, const QRect &, bool, const QPixmap &, const QString &, bool)>;
  void SetMenuLook(TMenuItemDraw draw, const QColor &frame);
  bool HasMenuLook() const { return bool(FMenuItemDraw); }
  const TButtonDraw &ButtonDraw() const { return FButtonDraw; }
  const TMenuItemDraw &MenuItemDraw() const { return FMenuItemDraw; }
  QColor MenuFrameColor() const { return FMenuFrame; }

  QString Path() const { return FPath; }
  // Shows a folder without announcing it.
  void SetPath(const QString &path);

  bool AutoNext() const { return FAutoNext; }
  void SetAutoNext(bool value) { FAutoNext = value; }
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool value) { FAutoPopup = value; }
  bool ShowIcons() const { return FShowIcons; }
  void SetShowIcons(bool value);

  bool EditMode() const { return FEditing; }
  void EnterEditMode();
  // Back to the buttons, dropping what was typed.
  void LeaveEditMode();

  // The buttons, root first (for tests and keyboard navigation).
  QList<QToolButton *> Crumbs() const { return FCrumbs; }
  // The drop-down of the button at index, filled with its sub-folders.
  QMenu *CrumbMenu(int index);
  // The sub-folders of a folder, sorted by name, hidden ones left out; at
  // most kMaxMenuFolders.
  static QStringList SubFolders(const QString &folder);
  static constexpr int kMaxMenuFolders = 500;

 signals:
  // The user chose a folder (by a button, a drop-down or the text field).
  void PathSelected(const QString &path);

 protected:
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Rebuild();
  void FitCrumbs();
  void Choose(const QString &path, bool fromMenu);
  void FillMenu(QMenu *menu, const QString &folder);
  QString FolderOfCrumb(int index) const;

  QString FPath;
  bool FAutoNext = false;
  bool FAutoPopup = true;
  bool FShowIcons = false;
  bool FEditing = false;
  QHBoxLayout *FCrumbLayout = nullptr;
  QWidget *FCrumbArea = nullptr;
  QLineEdit *FEdit = nullptr;
  QList<QToolButton *> FCrumbs;
  QTimer FHoverTimer;
  QPointer<QToolButton> FHovered;
  TButtonDraw FButtonDraw;
  TMenuItemDraw FMenuItemDraw;
  QColor FMenuFrame;
  std::unique_ptr<QStyle> FMenuStyle;  // the drop-downs' style while a row drawing is set
};
