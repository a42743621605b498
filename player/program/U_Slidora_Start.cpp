/*
 * Turns the player's start inputs into plain values: arguments into a record, panel and slider
 * geometry into positions, progress and memory text into what is shown or spent. The functions
 * keep no state between calls; RegisterSlidoraLoaders reaches outside by reading a setting and
 * registering loaders. FormatTimecode, SliderPosition and SliderClickPosition share one slider
 * scale of 0 to 20000. LoadProgressFormat and LoadProgressValue have to be given the same load
 * state, because the text for state 0 supplies a zero digit itself.
 */
#include "U_Slidora_Start.h"

#include <algorithm>
#include <cmath>

#include "LocaliseInCode.h"
#include "U_CommandLine.h"
#include "U_KadrosaGen.h"
#include "U_SlidoraLoaders.h"
#include "U_SystemUtils.h"
#include "U_Vrane_Node.h"
#include "ZELLoaderOrders.h"

void RegisterSlidoraLoaders() {
  const int safemode = RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, QString::fromLatin1(kKadrosaKey),
                                           QStringLiteral("safemode"), 0);
  RegisterLoaderOrder(SlidoraLoaderOrder(safemode), SlidoraLoaderClasses());
}

TSlidoraCommandLine ParseSlidoraCommandLine(const QStringList &arguments) {
  TSlidoraCommandLine r;
  const TCmdLine cmd(arguments);
  const auto valueOf = [&](const char *name, bool &present) {
    const int i = cmd.FindSwitchIndex(QLatin1String(name));
    present = i >= 0;
    // A switch that stands last, or is followed by another switch, counts as present with an empty
    // value.
    return present && i + 1 < cmd.Count() && !cmd.IsSwitch(i + 1) ? cmd[i + 1] : QString();
  };
  bool present = false;
  r.Wide = valueOf("Format", present) == QLatin1String("169");
  const QString start = valueOf("StartTime", present);
  if (present) {
    double v = 0;
    // A negative number is refused like text that does not parse: StartTime stays 0 and the bad
    // flag is set.
    if (VraneParseNumber(start, v) && v >= 0)
      r.StartTime = v;
    else
      r.StartTimeBad = true;
  }
  r.FullScreen = valueOf("FullScreen", present) == QLatin1String("true");
  r.AutoClose = cmd.FindSwitch(QStringLiteral("autoclose"));
  r.Loop = cmd.FindSwitch(QStringLiteral("loop"));
  r.Warning = !cmd.FindSwitch(QStringLiteral("KadrosaWarning"));
  r.OriginalsOnly = cmd.FindSwitch(QStringLiteral("co"));

  // The path: the first value that is not the value of a switch that takes one.
  for (int i = 0; i < cmd.Count(); ++i) {
    if (cmd.IsSwitch(i)) {
      // A copy of the name, as ++i below moves on to the value: for "-Format 169 /p" i goes from 0
      // to 1, then the loop reaches "/p" at 2.
      const QString name = cmd[i];
      for (const char *takes : {"Format", "StartTime", "FullScreen"})
        if (name.compare(QLatin1String(takes), Qt::CaseInsensitive) == 0 && i + 1 < cmd.Count() &&
            !cmd.IsSwitch(i + 1))
          ++i;
      continue;
    }
    r.Path = cmd[i];
    break;
  }
  return r;
}

QRect FitRenderPanelRect(int parentWidth, int parentHeight, float ratio) {
  int w = parentWidth - 4, h = parentHeight - 4;
  if (ratio > 0 && w > 0 && h > 0) {
    // 784x529 at 4:3 leaves 780x525; 780 wide would need 585 high, so the height decides and w
    // becomes 700.
    if (h < int(std::nearbyint(w / double(ratio))))
      w = int(std::nearbyint(double(ratio) * h));
    else if (w < int(std::nearbyint(double(ratio) * h)))
      h = int(std::nearbyint(w / double(ratio)));
  }
  w = std::max(w, 0);
  h = std::max(h, 0);
  return QRect((parentWidth - w) / 2, (parentHeight - h) / 2, w, h);
}

QString FormatTimecode(int position, double duration) {
  const double hundredths = std::nearbyint(position / 20000.0 * 100.0 * duration);
  int64_t t = std::isfinite(hundredths) && hundredths > 0 ? int64_t(hundredths) : 0;
  // 372537 hundredths split into 1 h, 2 min, 5 s and 37, giving "01:02:05:37".
  return QString::asprintf("%.2lld:%.2lld:%.2lld:%.2lld", static_cast<long long>(t / 360000),
                           static_cast<long long>((t % 360000) / 6000),
                           static_cast<long long>((t % 6000) / 100), static_cast<long long>(t % 100));
}

QString LoadProgressFormat(int loadState) {
  // Translated here, where the literals stand, so the build lists them for translators.
  return loadState == 0 ? localise_in_code(QStringLiteral("Loading %d0%%"))
                        : localise_in_code(QStringLiteral("Computing %d%%"));
}

int LoadProgressValue(int loadState, float fraction) {
  // State 0 counts in tens: 0.34 gives 3, shown as 30%.
  const int factor = loadState == 0 ? 10 : loadState == 1 ? 100 : 1;
  return int(std::nearbyint(double(factor) * double(fraction)));
}

int64_t MemoryBudget(const QByteArray &meminfo, int pictures) {
  int64_t kib = -1;
  for (const QByteArray &line : meminfo.split('\n'))
    if (line.startsWith("MemAvailable:")) {
      bool ok = false;
      kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
      if (!ok) kib = -1;
    }
  if (kib < 0) return 0;
  double budget = double(kib) * 1024.0 / 4.0 * 3.0;
  if (pictures > 0) budget /= pictures;
  return int64_t(std::nearbyint(budget));
}

int SliderPosition(double seconds, double duration) {
  // Written as a negation so that a NaN duration also gives 0.
  if (!(duration > 0) || !std::isfinite(seconds)) return 0;
  return int(std::clamp(std::nearbyint(seconds / duration * 20000.0), 0.0, 20000.0));
}

int SliderClickPosition(double x, int width, int thumbWidth) {
  const double span = width - thumbWidth / 2;
  if (!(span > 0)) return 0;
  const double position = std::nearbyint((x - thumbWidth / 4.0) / span * 20000.0);
  return int(std::clamp(position, 0.0, 20000.0));
}

double StepTarget(const std::vector<TPictureSpan> &spans, double from, double by, double duration) {
  const double to = std::clamp(from + by, 0.0, std::max(0.0, duration));
  // The first span not yet passed decides, hence the time order: with 0..5 and 6.5..11.5, a target
  // of 5.8 moves to 6.5.
  for (const TPictureSpan &span : spans) {
    if (to < span.Start) return span.Start;
    if (to <= span.End) return to;
  }
  return spans.empty() ? to : spans.back().End;
}
