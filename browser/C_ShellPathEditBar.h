#pragma once
// The path bar above the thumbnail list: the shown folder as a row of
// buttons, one per folder from the root down. Clicking a button goes to that
// folder; its arrow drops down the folder's sub-folders. Double-clicking the
// free space after the last button (or Ctrl+L) turns the bar into a text
// field: Enter goes to the typed folder, Escape or leaving the field returns
// to the buttons.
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
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QMenu;
class QToolButton;

class TShellPathEditBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool AutoNext READ AutoNext WRITE SetAutoNext)
  Q_PROPERTY(bool AutoPopup READ AutoPopup WRITE SetAutoPopup)
  Q_PROPERTY(bool ShowIcons READ ShowIcons WRITE SetShowIcons)

 public:
  explicit TShellPathEditBar(QWidget *parent = nullptr);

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
};
