#pragma once
// The base of the viewer's correction filters: a filter works in place on
// the bitmap it is given before each Apply.
//
// Thread contract: a filter object belongs to one channel; its Enabled
// switch is atomic, so the GUI may switch it while a filter thread reads
// it (a pass in progress may or may not see the change).

#include <QString>
#include <atomic>
#include <memory>

class TBitmap32;

class TZELBitmapFilter {
 public:
  // A plain filter starts switched on; the concrete filters start off.
  explicit TZELBitmapFilter(bool enabled = true) : FEnabled(enabled) {}
  virtual ~TZELBitmapFilter() = default;
  TZELBitmapFilter(const TZELBitmapFilter &) = delete;
  TZELBitmapFilter &operator=(const TZELBitmapFilter &) = delete;

  // A new filter of the same kind and settings, without a bitmap.
  virtual std::unique_ptr<TZELBitmapFilter> Clone() const { return std::make_unique<TZELBitmapFilter>(Enabled()); }
  // Filters Bitmap() in place when enabled; the base does nothing.
  virtual void Apply() {}
  virtual void Remap() {}
  // False for a filter whose library is missing: it cannot be switched on.
  virtual bool Available() const { return true; }
  // The class name, for logs and tests.
  virtual QString ClassName() const { return QStringLiteral("TZELBitmapFilter"); }

  TBitmap32 *Bitmap() const { return FBitmap; }
  void SetBitmap(TBitmap32 *bitmap) { FBitmap = bitmap; }
  bool Enabled() const { return FEnabled.load(std::memory_order_relaxed); }
  void SetEnabled(bool value) { FEnabled.store(value, std::memory_order_relaxed); }

 protected:
  TBitmap32 *FBitmap = nullptr;  // not owned

 private:
  std::atomic<bool> FEnabled;
};

// A filter slot whose correction is not built into this program: it keeps
// its name and switch and leaves the picture as it is.
class TZELPassThroughFilter : public TZELBitmapFilter {
 public:
  explicit TZELPassThroughFilter(QString className, bool enabled = false)
      : TZELBitmapFilter(enabled), FClassName(std::move(className)) {}
  std::unique_ptr<TZELBitmapFilter> Clone() const override {
    return std::make_unique<TZELPassThroughFilter>(FClassName, Enabled());
  }
  QString ClassName() const override { return FClassName; }

 private:
  QString FClassName;
};
