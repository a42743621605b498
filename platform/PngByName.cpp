// The plugin is linked in: moc gives it a static entry point only when this
// is defined before Qt's headers.
#define QT_STATICPLUGIN
#include "PngByName.h"

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QtPlugin>
#include <memory>

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

bool StartsAsPng(QIODevice *device) {
  return device && device->peek(8) == QByteArray::fromRawData(kPngSignature, 8);
}

// Set while a reader of ours makes Qt's own PNG reader: the plugin then
// claims nothing, so Qt falls through to its built-in handler. Each reader
// makes its handler on the thread that uses it.
thread_local bool tlBuiltInWanted = false;

class TBuiltInScope {
 public:
  TBuiltInScope() : FWas(tlBuiltInWanted) { tlBuiltInWanted = true; }
  ~TBuiltInScope() { tlBuiltInWanted = FWas; }
  TBuiltInScope(const TBuiltInScope &) = delete;
  TBuiltInScope &operator=(const TBuiltInScope &) = delete;

 private:
  bool FWas;
};

// Forwards to a QImageReader on the same device, fixed to "png" and to
// Qt's built-in handler; the options are the ones that handler offers.
class TPngByNameHandler final : public QImageIOHandler {
 public:
  bool canRead() const override { return StartsAsPng(device()); }

  bool read(QImage *image) override {
    const TBuiltInScope scope;
    return Inner().read(image);
  }

  bool supportsOption(ImageOption option) const override {
    switch (option) {
      case Size:
      case ImageFormat:
      case Description:
      case ScaledSize:
      case Quality:
        return true;
      default:
        return false;
    }
  }

  QVariant option(ImageOption option) const override {
    const TBuiltInScope scope;
    QImageReader &inner = Inner();
    switch (option) {
      case Size:
        return inner.size();
      case ImageFormat:
        return inner.imageFormat();
      case Description: {
        // The form QImageReader splits back into text keys.
        QString text;
        for (const QString &key : inner.textKeys())
          text += key + QLatin1String(": ") + inner.text(key) + "\n\n";
        return text;
      }
      case ScaledSize:
        return inner.scaledSize();
      case Quality:
        return inner.quality();
      default:
        return {};
    }
  }

  void setOption(ImageOption option, const QVariant &value) override {
    const TBuiltInScope scope;
    switch (option) {
      case ScaledSize:
        Inner().setScaledSize(value.toSize());
        break;
      case Quality:
        Inner().setQuality(value.toInt());
        break;
      default:
        break;
    }
  }

 private:
  QImageReader &Inner() const {
    if (!FInner) {
      FInner = std::make_unique<QImageReader>(device(), QByteArrayLiteral("png"));
      FInner->setAutoDetectImageFormat(false);
    }
    return *FInner;
  }

  mutable std::unique_ptr<QImageReader> FInner;
};

}  // namespace

// Outside the anonymous namespace: moc names the plugin's entry point after
// the class.
class TPngByNamePlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "PngByName.json")

 public:
  Capabilities capabilities(QIODevice *device, const QByteArray &format) const override {
    if (tlBuiltInWanted || format != "png") return {};
    // Without a device the question is what the format allows.
    if (!device) return CanRead;
    return device->isReadable() && StartsAsPng(device) ? CanRead : Capabilities();
  }

  QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override {
    auto *handler = new TPngByNameHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
  }
};

// moc's entry point for the plugin, defined with the plugin below.
extern const QStaticPlugin qt_static_plugin_TPngByNamePlugin();

void RegisterPngByName() {
  static const bool registered = [] {
    qRegisterStaticPluginFunction(qt_static_plugin_TPngByNamePlugin());
    return true;
  }();
  Q_UNUSED(registered);
}

#include "PngByName.moc"
