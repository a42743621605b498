#pragma once
// The content of the Details panel: a small preview of the selected picture,
// its stars, and a two-column tree of file and EXIF properties. Some values
// can be edited in place; an edit stays in the panel (nothing is written to
// the file) until the next UpdateDetails.
//
// The panel follows a thumbnail list: its selection signal picks the item
// shown, and the list's model tells when that item's metadata or thumbnail
// arrives. Items are found by id, so an item leaving the list is never
// touched. A star click asks for a rating through RateRequested; the rating
// shown follows the hub's rated signal (FileRated) and falls back when the
// write failed (RateFailed).
//
// Thread contract: GUI thread only.

#include <QPixmap>
#include <QWidget>

#include "U_AllResamplers.h"

class QLabel;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class TBitmap32;
class TRateBox;
class TZELExplorerListview;
struct TMyExplorerItem;

class TFrameDetails : public QWidget {
  Q_OBJECT
 public:
  // The side of the preview's box.
  static constexpr int kPreviewBox = 120;
  // Row counts of the two groups.
  static constexpr int kFileRows = 8;
  static constexpr int kExifRows = 21;

  explicit TFrameDetails(QWidget *parent = nullptr);

  // The list whose items the panel shows; its selection is followed.
  void SetList(TZELExplorerListview *list);

  TMyExplorerItem *MyItem() const;
  // A null or folder item hides the panel; the item already shown does
  // nothing; otherwise its metadata is asked for when the list has not done
  // so, and the panel is filled. Does not show the panel.
  void SetMyItem(TMyExplorerItem *item);
  // Shows the panel for a count above 0, hides it otherwise.
  void SetSelectedCount(int count);
  int SelectedCount() const { return FSelectedCount; }
  void HideDetails();
  // Whether the panel shows an item (hidden, it keeps its place empty).
  bool DetailsShown() const;
  // Wide enough for the row names and a date beside them.
  QSize sizeHint() const override;
  // Fills the rows, the preview and the stars from the item again (edits
  // are dropped).
  void UpdateDetails();
  // The preview from a picture (the viewer's current one, or the item's
  // thumbnail); an empty bitmap clears it.
  void UpdateDetailsThumb(const TBitmap32 &bitmap);
  bool isImageDisplayed(const QString &filename) const;
  // The scaler the preview uses (the viewer's setting).
  void SetInterpolation(EScaler value) { FInterpolation = value; }
  // Row names and headers in the language in use.
  void UpdateCodeTexts();

  // The preview's size for a picture: the longer side 120, the other in
  // proportion, never below 1 pixel; empty for an empty picture.
  static QSize PreviewSize(QSize picture);
  // The value of the exposure row.
  static QString ExposureText(double exposureTime, double shutterSpeedApex);

  QWidget *Panel3 = nullptr;
  QLabel *imPreviewM = nullptr;
  QWidget *Panel2 = nullptr;
  TRateBox *RateBox1 = nullptr;
  QTreeView *VirtualStringTree_Metadata = nullptr;
  QStandardItemModel *Model() const { return FModel; }

 signals:
  void RateRequested(const QString &path, int rate);

 public slots:
  // The list's selection changed (path of the item selected, empty: none).
  void ListSelectionChanged(const QString &path, bool isFolder);
  void FileRated(const QString &path, int rate);
  void RateFailed(const QString &path);

 private:
  void ItemDataChanged(int first, int last);
  void FillGroup(QStandardItem *group, int groupIndex, const TMyExplorerItem &item);
  QString RowName(int group, int row) const;
  void FitNameColumn();
  // Shows the column captions, makes the group rows bold and spans their
  // captions across both columns, opens the groups and fits the names. That measures the texts, in bold
  // (its font face is loaded then), so a hidden tree waits until it shows.
  void LayOutTree();
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

  TZELExplorerListview *FList = nullptr;
  QStandardItemModel *FModel = nullptr;
  QWidget *FBody = nullptr;
  bool FLayoutPending = false;
  quint64 FItemId = 0;
  int FSelectedCount = 0;
  EScaler FInterpolation = SCALER_ZEL_LINEAR;
  // What the panel was last filled from, so that unrelated changes of the
  // item do not drop the user's edits.
  int FShownMetaState = -1;
  qint64 FShownThumbKey = 0;
};
