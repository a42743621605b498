#pragma once
// The folder tree's icons.

#include <QFileIconProvider>
#include <QIcon>
#include <QObject>
#include <map>

// The folder tree's model asks for folders only, on the GUI thread: icon
// themes, styles and pixmaps are the GUI thread's alone. Files get no icon
// and a plain type all the same: Qt's own provider reads a file's first
// bytes to name its type, and a picture being written (a camera transfer)
// would stall whoever asked. Folders keep the desktop's icon, else
// the style's, as Qt's provider gives them.
//
// The style's folder, home and drive icons come with large renderings
// (128 pixels) that a tree row never draws; decoded up front they would stay
// for the whole run. Each is kept here once, at the sizes a row draws.
//
// A QObject for its lifetime: made after the model, with the same parent, it
// is destroyed after the model.
class TFolderIconProvider final : public QObject, public QFileIconProvider {
 public:
  // Renderings larger than this (in pixels, either side) are left out.
  static constexpr int kLargestSide = 32;

  using QFileIconProvider::icon;
  using QObject::QObject;
  QIcon icon(const QFileInfo &info) const override;
  QString type(const QFileInfo &info) const override;

  // The style's icon with only its renderings up to kLargestSide, each mode
  // and state as given; the style's icon itself when it has none that small.
  static QIcon SmallRenderings(const QIcon &full);

 private:
  mutable std::map<int, QIcon> FStyleIcons;  // by QStyle::StandardPixmap
};
