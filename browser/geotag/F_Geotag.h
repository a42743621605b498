#pragma once
// The geotag window: a reverse-geocoding map (Leaflet, embedded in the
// program) in Qt WebEngine. A click on the map asks the configured geocoder
// for the point's address; the page hands point, country code and address
// back through the channel object "external", whose one method is
// GetCoordinates. The window shows the point and emits it; it writes nothing
// into the photos.
//
// The page has an origin of its own, "lumivue-map://geotag/", served from
// the program's resources by TGeotagSchemeHandler in a private, memory-only
// browser profile; its request interceptor lets the page reach nothing but
// that scheme and the configured map and geocoder hosts, and the page never
// navigates away. No file is written for the page.
//
// Thread contract: GUI thread only (Qt WebEngine calls the scheme handler and
// the interceptor there too).

#include <QDialog>
#include <QHash>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <optional>

#include "U_GeotagSettings.h"

class QLabel;
class QStackedWidget;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

// Call before the engine starts (before the first profile or page): names
// the page's scheme to the engine and, for root (whose sandbox Chromium
// refuses), switches the sandbox and the GPU process off.
void PrepareWebEngine();

// The page's scheme and its one host.
inline constexpr char kGeotagScheme[] = "lumivue-map";
QUrl GeotagUrl(const QString &path);

// Serves the page, its scripts, Leaflet and the marker pictures from the
// program's resources, config.js from the settings, and pages built by
// T_GMAP that a caller hands over with SetPage.
class TGeotagSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit TGeotagSchemeHandler(QObject *parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob *job) override;

  TGeotagSettings Settings;
  // A page of our own under `path` ("/track.html").
  void SetPage(const QString &path, const QString &html) { FPages.insert(path, html.toUtf8()); }

 private:
  QHash<QString, QByteArray> FPages;
};

// Lets the page reach its own scheme and the configured hosts, nothing else.
class TGeotagInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  explicit TGeotagInterceptor(QObject *parent = nullptr) : QWebEngineUrlRequestInterceptor(parent) {}
  void interceptRequest(QWebEngineUrlRequestInfo &info) override;

  TGeotagSettings Settings;

 signals:
  // Every request the page made, and whether it went out.
  void RequestSeen(const QUrl &url, bool allowed);
};

// The page: stays on its scheme, and passes its alerts and console lines on.
class TGeotagWebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TGeotagWebPage(QWebEngineProfile *profile, QObject *parent);

  // Alerts are shown in a message box unless this is false (tests).
  bool ShowAlerts = true;

 signals:
  void AlertRaised(const QString &message);
  void ConsoleMessage(int level, const QString &message, int line, const QString &source);

 protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
  void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                const QString &sourceID) override;
};

// The page's "external" object.
class TSimpleBrowserMethods : public QObject {
  Q_OBJECT
 public:
  explicit TSimpleBrowserMethods(QObject *parent = nullptr) : QObject(parent) {}
  // Numbers arrive as JSON numbers; a point off the globe is dropped.
  Q_INVOKABLE void GetCoordinates(double latitude, double longitude, const QString &countryCode,
                                  const QString &address);

 signals:
  void CoordinatesReceived(const TGeoMetadata &point);
};

class TFrmGeotag : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmGeotag(QWidget *parent = nullptr);
  ~TFrmGeotag() override;

  // The photos the main window hands over for this showing.
  QStringList FilesToGeotag;

  // Reads the settings again and loads the page, or says that no map source
  // is configured. Every showing does this.
  void Navigate();

  // The browser parts, made on the first showing with a map source.
  QWebEngineView *MapDocBrowser = nullptr;
  TGeotagWebPage *Page() const { return FPage; }
  TGeotagSchemeHandler *SchemeHandler() const { return FSchemeHandler; }
  TGeotagInterceptor *Interceptor() const { return FInterceptor; }
  TSimpleBrowserMethods *Dispatch() const { return FDispatch; }

  QLabel *lbNoMapSource = nullptr;  // holds the settings file's path: not localised
  QLabel *lbFiles = nullptr;        // data: not localised
  QLabel *lbPoint = nullptr;        // data: not localised

  // The last point received since the window was shown, if any.
  const std::optional<TGeoMetadata> &LastPoint() const { return FLastPoint; }

 signals:
  void GeoMetadataReceived(const TGeoMetadata &point);

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void MakeBrowser();
  void PointReceived(const TGeoMetadata &point);

  QStackedWidget *FStack = nullptr;
  QWebEngineProfile *FProfile = nullptr;
  TGeotagWebPage *FPage = nullptr;
  QWebChannel *FChannel = nullptr;
  TGeotagSchemeHandler *FSchemeHandler = nullptr;
  TGeotagInterceptor *FInterceptor = nullptr;
  TSimpleBrowserMethods *FDispatch = nullptr;
  std::optional<TGeoMetadata> FLastPoint;
};

// The module's entry points, which the program binds by name (see
// U_GeotagModule.h): the window, made after the engine has been prepared,
// and the photos for its next showing.
extern "C" Q_DECL_EXPORT QDialog *LumivueGeotagCreateWindow(QWidget *parent);
extern "C" Q_DECL_EXPORT void LumivueGeotagSetFiles(QDialog *window, const QStringList &files);
