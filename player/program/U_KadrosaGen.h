#pragma once
// Builds the folder slideshow: every picture of a folder becomes a photo
// with a random pan or zoom, cross-faded into the next, on the time line of
// the one clip of a show project.
//
// Thread contract: GUI thread, before the show plays.

#include <QString>

#include <functional>

#include "U_LogicalSort.h"
#include "U_Vrane_Types.h"

class TVrane_Project;

// A draw of 0..n-1 (the program's is seeded from the clock).
using TVraneRandom = std::function<int(int n)>;
using TVraneProgress = std::function<void(float fraction)>;

// The player's settings key ("safemode", "FileNameSubtitle").
inline constexpr const char *kKadrosaKey = "Software\\ZEL\\Kadrosa";

inline constexpr double kPhotoDuration = 5.0;
inline constexpr double kTransitionDuration = 1.5;
// The font of the photo-length subtitles; where the family is not installed,
// fontconfig's nearest face draws.
inline constexpr const char *kSubtitleFamily = "Tahoma";
inline constexpr int kSubtitleSize = 24;

// The six moves a photo gets, by draw.
struct TVraneMove {
  float StartScale, EndScale;
  TVector3f StartTranslation, EndTranslation;
};
extern const TVraneMove VRANE_MOVES[6];

// The pictures the registered loaders take in a folder, by name without
// regard to case (ListingOrderLess), whatever order the file system keeps
// its entries in; sub-folders are not entered.
// Pictures whose names are not valid UTF-8 are left out, and the log says
// how many.
// progress hears the share of the entries looked at, after each.
QStringList FolderPictures(const QString &folder, const TVraneProgress &progress = {});

// Replaces the project's content with the show; false only when the folder
// does not exist (the project then holds the new, empty clip). Its subtitle
// track holds a text-less subtitle per photo and per fade, the photo-length
// ones in the show's font. progress hears the share of the folder's entries
// looked at.
bool BuildFolderSlideshow(const QString &folder, TVrane_Project &project, const TVraneProgress &progress,
                          const TVraneRandom &random);
