/*
 * Holds one process-wide pixel limit and checks decode sizes and byte counts against it. Failed
 * checks go through Refuse, which stores the reason for the calling thread; the two RefuseFor
 * functions store theirs directly. A check that passes leaves an earlier refusal standing, so
 * ClearPixelBudgetRefusal has to come before a new round of decoding.
 */
#include "PixelBudget.h"

#include <algorithm>
#include <atomic>

#include "TBitmap32.h"
#include "ZelRegistry.h"

namespace {

// 0 until read or set.
std::atomic<int64_t> GBudget{0};

thread_local QString GRefusal;
thread_local bool GRefusalIsBound = false;

}  // namespace

int64_t PixelBudget() {
  int64_t budget = GBudget.load(std::memory_order_relaxed);
  // Zero can only mean unread, since SetPixelBudget stores at least 1.
  if (budget == 0) {
    ReadPixelBudget();
    budget = GBudget.load(std::memory_order_relaxed);
  }
  return budget;
}

void SetPixelBudget(int64_t pixels) {
  GBudget.store(std::clamp<int64_t>(pixels, 1, TBitmap32::kMaxPixels), std::memory_order_relaxed);
}

void ReadPixelBudget() {
  const int megapixels =
      TZelRegistry::ReadInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                                QStringLiteral("MaxMegapixels"), kDefaultMaxMegapixels);
  // Zero or a negative setting falls back to the default. The product is taken in 64 bits, as 3000
  // megapixels would overflow an int.
  SetPixelBudget(megapixels > 0 ? int64_t(megapixels) * 1000000 : int64_t(kDefaultMaxMegapixels) * 1000000);
}

int64_t PixelBudgetBytes() {
  return PixelBudget() * 4;
}

namespace {

bool Refuse(const QString &why, QString *error) {
  // The hint names the setting, so only refusals that a larger budget can lift belong here.
  GRefusal = why + QStringLiteral(" (the value MaxMegapixels of ZEL/ZEL.conf sets that)");
  GRefusalIsBound = false;
  if (error) *error = GRefusal;
  return false;
}

QString Megapixels(double pixels) {
  return QString::number(pixels / 1e6, 'g', 4);
}

}  // namespace

bool WithinPixelBudget(int64_t width, int64_t height, QString *error) {
  const int64_t budget = PixelBudget();
  // The sides are tested first, so the product is only formed from sides within kMaxSide.
  if (width <= TBitmap32::kMaxSide && height <= TBitmap32::kMaxSide && width * height <= budget) return true;
  return Refuse(QStringLiteral("the picture is %1 x %2 pixels (%3 megapixels), more than the %4 megapixels a "
                               "picture may have here")
                    .arg(width)
                    .arg(height)
                    .arg(Megapixels(double(width) * double(height)), Megapixels(double(budget))),
                error);
}

namespace {

// Whether bytes fit the budget's bytes; else refused: "<what> <verb> N
// MB<tail>, more than ...".
bool WithinBudgetBytes(int64_t bytes, const QString &what, const QString &verb, const QString &tail,
                       QString *error) {
  const int64_t allowed = PixelBudgetBytes();
  if (bytes <= allowed) return true;
  // The need is rounded up and the allowance down, so the two never read alike: with 1024000000
  // bytes allowed, one byte more reads as 977 MB against 976 MB.
  return Refuse(
      QStringLiteral("%1 %2 %3 MB%4, more than the %5 MB that the %6 megapixels a picture may have here "
                     "allow")
          .arg(what, verb, QString::number((bytes + (1 << 20) - 1) >> 20), tail,
               QString::number(allowed >> 20), Megapixels(double(PixelBudget()))),
      error);
}

}  // namespace

bool WithinPixelBudgetMemory(int64_t bytes, const QString &what, QString *error) {
  return WithinBudgetBytes(bytes, what, QStringLiteral("needs"), QStringLiteral(" to decode at any size"),
                           error);
}

bool WithinPixelBudgetHeld(int64_t bytes, const QString &what, QString *error) {
  return WithinBudgetBytes(bytes, what, QStringLiteral("needs"), QStringLiteral(" at once"), error);
}

bool WithinPixelBudgetPeak(int64_t bytes, const QString &what, QString *error) {
  return WithinBudgetBytes(bytes, what, QStringLiteral("takes"), QStringLiteral(" at its peak"), error);
}

void RefuseForLibraryLimits(const QString &why) {
  // Set without Refuse, since raising MaxMegapixels would not lift this limit.
  GRefusal = why;
  GRefusalIsBound = false;
}

void RefuseForBound(const QString &why) {
  GRefusal = why;
  GRefusalIsBound = true;
}

bool RefusedForBound() {
  // A bound refused with an empty reason does not count.
  return GRefusalIsBound && !GRefusal.isEmpty();
}

QString PixelBudgetRefusal() {
  return GRefusal;
}

void ClearPixelBudgetRefusal() {
  GRefusal.clear();
  GRefusalIsBound = false;
}
