/*
 * Turns a folder into a timed show in two steps. FolderPictures lists and sorts the picture files;
 * BuildFolderSlideshow empties the project, adds one clip and fills its photo sequencer with
 * photos between fades. Four subtitle sequencers are filled in step with the photos, then cut down
 * to one or none by a setting. Nodes are handed over as unique_ptr, while raw pointers are kept to
 * go on filling them.
 */
#include "U_KadrosaGen.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>

#include <algorithm>
#include <vector>

#include "CustomLog.h"
#include "FileNameText.h"
#include "FolderEntries.h"
#include "U_LogicalSort.h"
#include "U_SystemUtils.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"
#include "ZELImageLoaderFactory.h"

namespace {

constexpr float kPan = 0.08f;
constexpr float kZoom = 0.1f;
constexpr float kBase = 0.0f;
// The extra scale of a pan equals its whole travel: the photo is drawn at 1.08 while it shifts
// from -0.04 to 0.04.
constexpr float kPanScale = 1 + kBase + kPan;
constexpr float kHalfPan = kPan / 2;
// Half of kZoom is used, so a zoom runs between 1 and 1.05.
constexpr float kZoomScale = 1 + kBase + kZoom / 2;

std::unique_ptr<TVrane_Node> Fade() {
  auto f = TVrane_Node::New<TVrane_FadeTransition>();
  f->SetDuration(kTransitionDuration);
  return f;
}

// The subtitles carry no text, so they draw nothing.
std::unique_ptr<TVrane_Subtitle> Subtitle(double duration) {
  auto s = TVrane_Node::New<TVrane_Subtitle>();
  s->SetDuration(duration);
  return s;
}

// A photo's subtitle carries the show's font: in its saved fields and in the
// style it would be typeset with.
std::unique_ptr<TVrane_Subtitle> PhotoSubtitle() {
  auto s = Subtitle(kPhotoDuration);
  const QString family = QString::fromLatin1(kSubtitleFamily);
  s->SetFamily(family);
  s->SetSize(kSubtitleSize);
  s->SetTextColor(TColor4b(255, 255, 255, 255));
  QFont font = s->FontSetting().Font();
  font.setFamily(family);
  font.setPointSize(kSubtitleSize);
  s->FontSetting().SetFont(font, 0xFFFFFFFFu);
  return s;
}

// Taking the pointer by value gives it a name to pass to Add, so callers can hand in temporaries.
void AddAll(TVrane_Node &sequencer, std::unique_ptr<TVrane_Node> node) {
  sequencer.Add(node);
}

}  // namespace

// Entry k + 3 is entry k run backwards: 0 and 3 pan along x, 1 and 4 along y, 2 zooms in and 5
// out.
const TVraneMove VRANE_MOVES[6] = {
    {kPanScale, kPanScale, {-kHalfPan, 0, 0}, {kHalfPan, 0, 0}},
    {kPanScale, kPanScale, {0, -kHalfPan, 0}, {0, kHalfPan, 0}},
    {1 + kBase, kZoomScale, {0, 0, 0}, {0, 0, 0}},
    {kPanScale, kPanScale, {kHalfPan, 0, 0}, {-kHalfPan, 0, 0}},
    {kPanScale, kPanScale, {0, kHalfPan, 0}, {0, -kHalfPan, 0}},
    {kZoomScale, 1 + kBase, {0, 0, 0}, {0, 0, 0}},
};

QStringList FolderPictures(const QString &folder, const TVraneProgress &progress) {
  QString path = folder;
  // The size test keeps the root folder "/" whole. With the prefix below, "/pics/" and "/pics"
  // both give "/pics/", and "/" gives no double slash.
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
  // By the names' own bytes: Qt's listing gives a name that is not valid
  // UTF-8 as the text of another file, which would play in its place.
  std::vector<TFolderEntry> entries;
  ForEachFolderEntry(path, [&entries](const TFolderEntry &e) {
    entries.push_back(e);
    return true;
  });
  // The file system's own order is that of its hash or tree, which no user
  // would recognise: a show plays its folder by name.
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry &a, const TFolderEntry &b) { return ListingOrderLess(a.Name, b.Name); });
  QStringList pictures;
  int leftOut = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    const QString full = prefix + entries[k].Name;
    // The name's encoding is tested only after the file counts as a picture, so the logged number
    // leaves out other files.
    if (entries[k].IsFile && IsSupportedImageFile(full)) {
      if (IsTextFileName(full))
        pictures << full;
      else
        ++leftOut;
    }
    // Sub-folders and other files count too: four entries report 0.25, 0.5, 0.75 and 1. An empty
    // folder reports nothing and never divides by zero.
    if (progress) progress(float(k + 1) / float(entries.size()));
  }
  if (leftOut > 0) GlobalAddLog(LK_WARNING, NamesLeftOutText(leftOut, path));
  return pictures;
}

bool BuildFolderSlideshow(const QString &folder, TVrane_Project &project, const TVraneProgress &progress,
                          const TVraneRandom &random) {
  QString path = folder;
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const bool exists = QFileInfo(path).isDir();
  const QStringList pictures = exists ? FolderPictures(path, progress) : QStringList();

  while (project.Count() > 0) project.RemoveClip();
  std::unique_ptr<TVrane_Clip> clip = TVrane_Node::New<TVrane_Video>();
  auto *video = static_cast<TVrane_Video *>(clip.get());
  project.AddClip(clip);

  TVrane_Sequencer *subtitles[4] = {};
  // The bound node receives the nodes added next: the subtitle sequencers go to the switch, the
  // photo sequencer to the group. The binding is cleared afterwards.
  project.BindNode(video->SubtitleSwitch());
  for (auto &s : subtitles) {
    std::unique_ptr<TVrane_Node> node = TVrane_Node::New<TVrane_Sequencer>();
    s = static_cast<TVrane_Sequencer *>(node.get());
    project.AddNode(node);
  }
  project.BindNode(video->Group());
  std::unique_ptr<TVrane_Node> node = TVrane_Node::New<TVrane_Sequencer>();
  auto *photos = static_cast<TVrane_Sequencer *>(node.get());
  project.AddNode(node);
  project.BindNode(nullptr);
  if (!exists) return false;

  // The opening fade is added once and each photo brings its closing one, so two pictures give
  // fade, photo, fade, photo, fade. Every item gets a subtitle of equal length in each track.
  if (!pictures.isEmpty()) {
    AddAll(*photos, Fade());
    for (TVrane_Sequencer *s : subtitles) AddAll(*s, Subtitle(kTransitionDuration));
  }
  for (int k = 0; k < pictures.size(); ++k) {
    auto photo = TVrane_Node::New<TVrane_Photo>();
    photo->SetDuration(kPhotoDuration);
    photo->SetFileName(pictures[k]);
    // Without a generator the first move is used; the clamp keeps any draw inside the table of
    // six.
    const int draw = std::clamp(random ? random(6) : 0, 0, 5);
    const TVraneMove &m = VRANE_MOVES[draw];
    photo->StartScale = {m.StartScale, m.StartScale, m.StartScale};
    photo->EndScale = {m.EndScale, m.EndScale, m.EndScale};
    photo->StartTranslation = m.StartTranslation;
    photo->EndTranslation = m.EndTranslation;
    AddAll(*photos, std::move(photo));
    for (TVrane_Sequencer *s : subtitles) AddAll(*s, PhotoSubtitle());
    AddAll(*photos, Fade());
    for (TVrane_Sequencer *s : subtitles) AddAll(*s, Subtitle(kTransitionDuration));
  }
  // Read only now, as the photo sequencer has to be full before its length is that of the show.
  project.SetDuration(photos->Duration());

  // The first three subtitle sequencers always go; the fourth stays unless the setting is 0, and
  // the default of 1 keeps it.
  const bool keepLast = RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, QString::fromLatin1(kKadrosaKey),
                                            QStringLiteral("FileNameSubtitle"), 1) != 0;
  for (int k = 0; k < 4; ++k)
    if (k < 3 || !keepLast) video->SubtitleSwitch()->Remove(subtitles[k]);
  return true;
}
