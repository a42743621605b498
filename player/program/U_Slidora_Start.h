#pragma once
// The player's start pieces: its loaders, its command line, the panel's fit,
// the time label, the loading texts and the texture memory budget.

#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Reads "safemode" under the player's key (0 when missing) and registers the
// player's loaders (its build of them, U_SlidoraLoaders.h) in their order
// for it, none as the default loader.
void RegisterSlidoraLoaders();

struct TSlidoraCommandLine {
  QString Path;               // the first value that is no switch's value; empty: none
  bool Wide = false;          // Format 169
  double StartTime = 0;       // seconds
  bool StartTimeBad = false;  // given but not a number
  bool AutoClose = false;
  bool Loop = false;
  bool FullScreen = false;     // FullScreen with the value "true" exactly
  bool Warning = true;         // KadrosaWarning clears it
  bool OriginalsOnly = false;  // "co"
};
// Switches are "-name", "--name", "-name=value" or a bare "name=value";
// everything else is a value, kept whole ("/photos/a=b"). Switch names in
// any case; values of Format and FullScreen exactly; StartTime with "."
// whatever the locale.
TSlidoraCommandLine ParseSlidoraCommandLine(const QStringList &arguments);

// The render panel's place in its W x H parent for an aspect ratio: 4 pixels
// of margin, as large as fits, centred.
QRect FitRenderPanelRect(int parentWidth, int parentHeight, float ratio);

// "hh:mm:ss:cc" of a slider position (0..20000) over a duration in seconds.
QString FormatTimecode(int position, double duration);

// The loader scene's text for a progress value: "Loading %d0%%" while a
// show is built (state 0), "Computing %d%%" while it is prepared (state 1),
// translated.
QString LoadProgressFormat(int loadState);
int LoadProgressValue(int loadState, float fraction);

// The texture memory each picture may use: three quarters of MemAvailable
// (read from meminfo text) shared by `pictures`; 0 when unknown.
int64_t MemoryBudget(const QByteArray &meminfo, int pictures);

// The slider position of a play position.
int SliderPosition(double seconds, double duration);

// The slider position a press on the bar at x asks for, on a bar `width`
// wide whose handle is `thumbWidth` wide.
int SliderClickPosition(double x, int width, int thumbWidth);

// A stretch of the show's time in which one picture is seen alone.
struct TPictureSpan {
  double Start, End;
};

// Where a step of `by` seconds from `from` lands in a show of `duration`
// whose pictures are seen alone in `spans` (in time order): that far on when
// a picture is seen alone there, else at the start of the picture fading in
// (past the last one, at its end), so that a paused step never rests in a
// cross-fade. Without spans only the show's bounds hold it.
double StepTarget(const std::vector<TPictureSpan> &spans, double from, double by, double duration);
