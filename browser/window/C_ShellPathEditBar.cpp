/*
 * Shows a path as one button per folder and turns clicks, drop-down choices and typed paths into
 * PathSelected. User choices pass through Choose, which sets the path and then emits; SetPath
 * alone stays silent. A changed path makes Rebuild throw away the buttons and create new ones,
 * after which FitCrumbs hides those with no room. Drop-downs read the disk when they are about to
 * open, so their rows are as fresh as the last opening. One event filter serves the button area,
 * the text field and the buttons.
 */
#include "C_ShellPathEditBar.h"

#include <QCursor>
#include <QDir>
#include <QFontMetrics>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <algorithm>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_LogicalSort.h"

namespace {

QIcon FolderIcon(const QWidget *w) {
  return QIcon::fromTheme(QStringLiteral("folder"), w->style()->standardIcon(QStyle::SP_DirIcon));
}

// A button whose parts the bar's drawing paints, when it has one.
class TPathBarButton : public QToolButton {
 public:
  TPathBarButton(TShellPathEditBar *bar, QWidget *parent) : QToolButton(parent), FBar(bar) {
    // Without tracking, moves arrive only while a mouse button is held, and the highlight could
    // not pass between text and arrow.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent *event) override {
    if (!FBar->ButtonDraw()) {
      // Narrower than its text (the shown folder's button in a narrow bar):
      // the name loses its middle.
      const int spare = width() - sizeHint().width();
      // A negative spare is what the text must give up. With a size hint of 180, a width of 140
      // and a text of 120 pixels, spare is -40 and the name is elided to 80.
      if (spare >= 0) return QToolButton::paintEvent(event);
      QStylePainter p(this);
      QStyleOptionToolButton option;
      initStyleOption(&option);
      option.text = fontMetrics().elidedText(text(), Qt::ElideMiddle,
                                             std::max(0, fontMetrics().horizontalAdvance(text()) + spare));
      p.drawComplexControl(QStyle::CC_ToolButton, option);
      return;
    }
    QPainter p(this);
    const int arrowWidth = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this) + 2;
    const QRect textPart = rect().adjusted(0, 0, -arrowWidth, 0);
    const QRect arrowPart(textPart.right() + 1, 0, arrowWidth, height());
    // The position is read while painting, because the text and the arrow light up separately
    // within one widget. An open drop-down keeps the arrow lit wherever the pointer is.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    const bool open = menu() && menu()->isVisible();
    FBar->ButtonDraw()(p, textPart, {underMouse() && textPart.contains(mouse), isDown()}, PBP_TEXT);
    FBar->ButtonDraw()(p, arrowPart, {open || (underMouse() && arrowPart.contains(mouse)), open}, PBP_ARROW);
    // The background parts are painted first, so the icon and text land on top. The icon takes 16
    // pixels and a gap of 4, hence the shift by 20.
    QRect content = textPart.adjusted(4, 0, -2, 0);
    if (!icon().isNull()) {
      icon().paint(&p, QRect(content.left(), (height() - 16) / 2, 16, 16));
      content.setLeft(content.left() + 20);
    }
    p.setPen(palette().color(QPalette::ButtonText));
    // The text is a button's: "&&" stands for "&".
    p.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextHideMnemonic,
               fontMetrics().elidedText(text(), Qt::ElideMiddle, content.width()));
  }
  void mouseMoveEvent(QMouseEvent *event) override {
    QToolButton::mouseMoveEvent(event);
    // Crossing from text to arrow raises no enter or leave event, so each move asks for a repaint.
    update();
  }

 private:
  TShellPathEditBar *FBar;
};

// The drop-downs' rows and frame through the bar's drawing.
class TPathBarMenuStyle : public QProxyStyle {
 public:
  explicit TPathBarMenuStyle(TShellPathEditBar *bar) : QProxyStyle(), FBar(bar) {}
  void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                   const QWidget *widget) const override {
    // The cast gives null for an option of another type, which then goes to the base style, as
    // separators do.
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (element == CE_MenuItem && item && FBar && FBar->MenuItemDraw() &&
        item->menuItemType != QStyleOptionMenuItem::Separator) {
      const QPixmap image = item->icon.isNull() ? QPixmap() : item->icon.pixmap(16, 16);
      FBar->MenuItemDraw()(*painter, item->rect, item->state & State_Selected, image, item->text,
                           item->font.bold());
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    if (FBar && FBar->MenuItemDraw() && (element == PE_FrameMenu || element == PE_PanelMenu)) {
      if (element == PE_PanelMenu) {
        painter->fillRect(option->rect, QColor(0x4D, 0x4D, 0x4D));
      } else if (FBar->MenuFrameColor().isValid()) {
        painter->setPen(FBar->MenuFrameColor());
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it
        // is shrunk by one to keep them inside.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
      }
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
  int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override {
    // Leaves room for the one-pixel frame that drawPrimitive paints; a wider value would leave a
    // gap around the rows.
    if (metric == PM_MenuPanelWidth && FBar && FBar->MenuItemDraw()) return 1;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
  QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                         const QWidget *widget) const override {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (type == CT_MenuItem && item && item->menuItemType != QStyleOptionMenuItem::Separator) {
      // Measured in bold even for a regular row, since the drawing is told of bold rows and must
      // have room for them. A bold text of 100 pixels asks for 24 + 100 + 4 + 8 = 136.
      QFont font = item->font;
      font.setBold(true);
      s.setWidth(std::max(s.width(), 24 + QFontMetrics(font).horizontalAdvance(item->text) + 4 + 8));
      s.setHeight(std::max(s.height(), 20));
    }
    return s;
  }

 private:
  // Becomes null when the bar goes, and each use checks it before asking for the drawing.
  QPointer<TShellPathEditBar> FBar;
};

}  // namespace

TShellPathEditBar::~TShellPathEditBar() {
  // The drop-downs go before the style they may use.
  const QList<QMenu *> menus = findChildren<QMenu *>();
  // QWidget::setStyle takes no ownership, and FMenuStyle is destroyed right after this body,
  // before QWidget deletes the remaining children. Menus left to that later step would hold a
  // dangling style.
  qDeleteAll(menus);
}

void TShellPathEditBar::SetButtonDraw(TButtonDraw draw) {
  FButtonDraw = std::move(draw);
  for (QToolButton *b : std::as_const(FCrumbs)) b->update();
}

void TShellPathEditBar::SetMenuLook(TMenuItemDraw draw, const QColor &frame) {
  FMenuItemDraw = std::move(draw);
  FMenuFrame = frame;
  // The style is made once and kept, since it asks the bar for the current drawing at each paint.
  // Clearing the drawing only detaches the existing menus from it.
  if (FMenuItemDraw && !FMenuStyle) FMenuStyle = std::make_unique<TPathBarMenuStyle>(this);
  for (QToolButton *b : std::as_const(FCrumbs))
    if (QMenu *m = b->menu()) m->setStyle(FMenuItemDraw ? FMenuStyle.get() : nullptr);
}

TShellPathEditBar::TShellPathEditBar(QWidget *parent) : QWidget(parent) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(0);
  FCrumbArea = new QWidget(this);
  FCrumbLayout = new QHBoxLayout(FCrumbArea);
  FCrumbLayout->setContentsMargins(0, 0, 0, 0);
  FCrumbLayout->setSpacing(0);
  FCrumbLayout->addStretch(1);
  // A deep path asks for no room of the window: the buttons of the upper
  // folders give way instead (FitCrumbs), so the panels beside the list keep
  // their widths.
  FCrumbLayout->setSizeConstraint(QLayout::SetNoConstraint);
  FCrumbArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FCrumbArea->installEventFilter(this);
  layout->addWidget(FCrumbArea, 1);
  FEdit = new QLineEdit(this);
  FEdit->hide();
  FEdit->installEventFilter(this);
  layout->addWidget(FEdit, 1);
  connect(FEdit, &QLineEdit::returnPressed, this, [this] {
    // Blanks around the text are dropped and the path is normalised, so "/a//b/" is taken as
    // "/a/b". A relative path is resolved against the process's current directory.
    const QString typed = QDir::cleanPath(QDir::fromNativeSeparators(FEdit->text().trimmed()));
    if (!typed.isEmpty() && QFileInfo(typed).isDir()) {
      LeaveEditMode();
      Choose(QFileInfo(typed).absoluteFilePath(), false);
    } else {
      FEdit->selectAll();  // stays in edit mode on a path that is no folder
    }
  });
  auto *edit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
  // Limits the shortcut to times when the focus is in the bar or one of its children.
  edit->setContext(Qt::WidgetWithChildrenShortcut);
  connect(edit, &QShortcut::activated, this, &TShellPathEditBar::EnterEditMode);

  FHoverTimer.setSingleShot(true);
  FHoverTimer.setInterval(400);
  connect(&FHoverTimer, &QTimer::timeout, this, [this] {
    // The pointer may have moved on, the button may be gone or AutoPopup may have been switched
    // off during the 400 milliseconds, so all three are checked again.
    if (FHovered && FHovered->underMouse() && FAutoPopup) FHovered->showMenu();
  });
  setMinimumHeight(26);
  Rebuild();
}

void TShellPathEditBar::SetPath(const QString &path) {
  const QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
  // Compared after cleaning, so "/a/b/" leaves the buttons of "/a/b" alone.
  if (clean == FPath) return;
  FPath = clean;
  Rebuild();
}

void TShellPathEditBar::SetShowIcons(bool value) {
  if (value == FShowIcons) return;
  FShowIcons = value;
  Rebuild();
}

void TShellPathEditBar::EnterEditMode() {
  // A second call while editing keeps the text typed so far.
  if (FEditing) return;
  FEditing = true;
  FEdit->setText(FPath);
  FCrumbArea->hide();
  FEdit->show();
  FEdit->setFocus();
  FEdit->selectAll();
}

void TShellPathEditBar::LeaveEditMode() {
  if (!FEditing) return;
  // Cleared before the field is hidden: hiding takes its focus, and the resulting FocusOut would
  // otherwise call this method again from eventFilter.
  FEditing = false;
  FEdit->hide();
  FCrumbArea->show();
}

// Index 0 is the root and index n the path down to its nth folder. For "/home/pics", 0 gives "/",
// 1 gives "/home" and 2 the whole path; an index of 3 gives an empty string.
QString TShellPathEditBar::FolderOfCrumb(int index) const {
  if (FPath.isEmpty() || index < 0) return QString();
  const QStringList parts = FPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (index > parts.size()) return QString();
  return QLatin1Char('/') + parts.mid(0, index).join(QLatin1Char('/'));
}

void TShellPathEditBar::Rebuild() {
  // Deleted later because Rebuild can run inside a click on one of these buttons or a choice in
  // its menu, by way of Choose.
  for (QToolButton *b : std::as_const(FCrumbs)) b->deleteLater();
  FCrumbs.clear();
  FHovered = nullptr;
  if (FPath.isEmpty()) return;
  const QStringList parts = FPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (int i = 0; i <= parts.size(); ++i) {
    auto *b = new TPathBarButton(this, FCrumbArea);
    b->setText(i == 0 ? QStringLiteral("/") : MenuText(parts[i - 1]));
    b->setAutoRaise(true);
    b->setPopupMode(QToolButton::MenuButtonPopup);
    if (FShowIcons) {
      b->setIcon(FolderIcon(this));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
      b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    auto *menu = new QMenu(b);
    if (FMenuItemDraw) menu->setStyle(FMenuStyle.get());
    const QString folder = FolderOfCrumb(i);
    // The folder is captured by value, so a menu keeps its target even if FPath changes before the
    // button is deleted.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, folder] { FillMenu(menu, folder); });
    b->setMenu(menu);
    connect(b, &QToolButton::clicked, this, [this, folder] { Choose(folder, false); });
    b->installEventFilter(this);
    // Index i puts the new buttons in path order ahead of the stretch added in the constructor,
    // and of old buttons still awaiting deletion.
    FCrumbLayout->insertWidget(i, b);
    FCrumbs << b;
  }
  FitCrumbs();
}

void TShellPathEditBar::FitCrumbs() {
  // From the shown folder up: the buttons that fit are shown, the folders
  // above them hidden; the shown folder's button stays, whatever its width.
  int room = FCrumbArea->width();
  int first = int(FCrumbs.size());
  while (first > 0) {
    const int w = FCrumbs[first - 1]->sizeHint().width();
    // With 200 pixels and buttons of 20, 80, 90 and 60 from the root, 60 and 90 fit and leave 50.
    // The 80 does not, so the loop stops and the root is hidden too, although its 20 would fit;
    // the row has no holes.
    if (w > room && first < FCrumbs.size()) break;
    room -= w;
    --first;
  }
  for (int i = 0; i < FCrumbs.size(); ++i) {
    FCrumbs[i]->setVisible(i >= first);
    FCrumbs[i]->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  // Alone and still too wide, it takes the bar's width and shortens its name.
  if (!FCrumbs.isEmpty() && FCrumbs.last()->sizeHint().width() > FCrumbArea->width())
    FCrumbs.last()->setMaximumWidth(std::max(FCrumbArea->width(), 1));
}

QStringList TShellPathEditBar::SubFolders(const QString &folder) {
  QDir dir(folder);
  QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  std::sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return LogicalCompareText(a, b) < 0; });
  // Cut after sorting, so the names kept are the first in order and not whichever the disk listed
  // first.
  if (names.size() > kMaxMenuFolders) names = names.mid(0, kMaxMenuFolders);
  return names;
}

void TShellPathEditBar::FillMenu(QMenu *menu, const QString &folder) {
  menu->clear();
  const QStringList names = SubFolders(folder);
  for (const QString &name : names) {
    const QString path = QDir(folder).filePath(name);
    QAction *a = menu->addAction(MenuText(name));
    if (FShowIcons) a->setIcon(FolderIcon(this));
    connect(a, &QAction::triggered, this, [this, path] { Choose(path, true); });
  }
  // A disabled row tells the user that the folder has no sub-folders to offer, and cannot be
  // chosen.
  if (names.isEmpty()) menu->addAction(localise_in_code(QStringLiteral("(empty)")))->setEnabled(false);
}

QMenu *TShellPathEditBar::CrumbMenu(int index) {
  if (index < 0 || index >= FCrumbs.size()) return nullptr;
  QMenu *menu = FCrumbs[index]->menu();
  FillMenu(menu, FolderOfCrumb(index));
  return menu;
}

void TShellPathEditBar::Choose(const QString &path, bool fromMenu) {
  SetPath(path);
  // Emits the cleaned path, even when it equals the one already shown.
  emit PathSelected(FPath);
  if (fromMenu && FAutoNext && !FCrumbs.isEmpty() && !SubFolders(FPath).isEmpty()) {
    // Taken after the emit, as a receiver may have set another path. Opening waits for the event
    // loop so that the menu just used can finish, and the guarded pointer covers a rebuild in
    // between.
    QPointer<QToolButton> last = FCrumbs.last();
    QTimer::singleShot(0, this, [last] {
      if (last) last->showMenu();
    });
  }
}

void TShellPathEditBar::mouseDoubleClickEvent(QMouseEvent *event) {
  EnterEditMode();
  QWidget::mouseDoubleClickEvent(event);
}

bool TShellPathEditBar::eventFilter(QObject *watched, QEvent *event) {
  if (watched == FCrumbArea) {
    if (event->type() == QEvent::Resize) FitCrumbs();
  } else if (watched == FEdit) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
      LeaveEditMode();
      // Escape is consumed here, so it does not travel on to a surrounding dialog.
      return true;
    }
    if (event->type() == QEvent::FocusOut && FEditing) LeaveEditMode();
  } else if (auto *b = qobject_cast<QToolButton *>(watched)) {
    if (event->type() == QEvent::Enter && FAutoPopup) {
      FHovered = b;
      FHoverTimer.start();
    } else if (event->type() == QEvent::Leave && FHovered == b) {
      FHoverTimer.stop();
    }
  }
  return QWidget::eventFilter(watched, event);
}
