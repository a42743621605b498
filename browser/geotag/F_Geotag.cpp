/*
 * Shows a map page in a dialog and brings the point picked on it back to the program. Each showing
 * runs Navigate, which reads the settings again and shows either a label saying that no map source
 * is set or the browser. The engine parts are built once and then reused, with fresh settings
 * copied into the scheme handler and the interceptor before the page loads. A picked point travels
 * from the page's script over the web channel to the dispatch object, then to the window, which
 * displays it and emits it. The scheme has to be registered before the first profile exists, so
 * the window is created through the entry point that does this first.
 */
#include "F_Geotag.h"

#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"
#include "ZelRegistry.h"

namespace {

// The scheme handler, the interceptor and the navigation check all compare against this host, and
// GeotagUrl builds with it, so the page's own addresses pass all three.
const QString kHost = QStringLiteral("geotag");

// Goes by the suffix alone, ignoring case, so "/config.js" counts as a script although its text
// comes from the settings. An unknown suffix gives plain binary data.
QByteArray MimeOf(const QString &path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("html")) return "text/html";
  if (suffix == QLatin1String("js")) return "text/javascript";
  if (suffix == QLatin1String("css")) return "text/css";
  if (suffix == QLatin1String("png")) return "image/png";
  if (suffix == QLatin1String("svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Leaves data untouched when the file can't be opened. An empty file still counts as found.
bool ReadResource(const QString &name, QByteArray &data) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return false;
  data = file.readAll();
  return true;
}

}  // namespace

// Can run again for each new window: the scheme is registered only while the engine doesn't know
// its name, and the environment is changed only where the setting isn't there yet.
void PrepareWebEngine() {
  if (QWebEngineUrlScheme::schemeByName(kGeotagScheme).name().isEmpty()) {
    QWebEngineUrlScheme scheme(kGeotagScheme);
    // Host syntax means an address has a host but no port or user name, so the page's origin is
    // just scheme and host.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  // Chromium will not start its sandbox for root; root gets neither the
  // sandbox nor the GPU process (whose sandbox is the same). Other users keep
  // both.
  if (::geteuid() != 0) return;
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Flags already set by the user are kept: "--foo" becomes "--foo --disable-gpu".
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--disable-gpu")) {
    if (!flags.isEmpty()) flags += ' ';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--disable-gpu");
  }
}

QUrl GeotagUrl(const QString &path) {
  QUrl url;
  url.setScheme(QString::fromLatin1(kGeotagScheme));
  url.setHost(kHost);
  url.setPath(path);
  return url;
}

// ------------------------------------------------------------ scheme handler

TGeotagSchemeHandler::TGeotagSchemeHandler(QObject *parent) : QWebEngineUrlSchemeHandler(parent) {}

// Sources are tried in a fixed order: config.js, pages handed over with SetPage, the channel
// script, then the map's resources. A page set under a resource's path therefore replaces that
// resource, but none can replace config.js.
void TGeotagSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != kHost) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = QDir::cleanPath(url.path());
  QByteArray data;
  bool found = true;
  if (path == QLatin1String("/config.js"))
    data = Settings.ConfigScript();
  else if (FPages.contains(path))
    data = FPages.value(path);
  else if (path == QLatin1String("/qwebchannel.js"))
    found = ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"), data);
  else
    found = path.startsWith(u'/') && !path.contains(QLatin1String("..")) &&
            ReadResource(QStringLiteral(":/geotag") + path, data);
  if (!found) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The engine reads the buffer after this method has returned. As the job's child it lives as
  // long as the job and goes with it.
  auto *buffer = new QBuffer(job);
  buffer->setData(data);
  job->reply(MimeOf(path), buffer);
}

// ---------------------------------------------------------------- interceptor

void TGeotagInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info) {
  const QUrl url = info.requestUrl();
  const bool allowed = (url.scheme() == QLatin1String(kGeotagScheme) && url.host() == kHost) || Settings.Allows(url);
  if (!allowed) {
    info.block(true);
    GlobalAddLog(LK_WARNING, SafeFormat(localise_in_code(QStringLiteral("The map page may not load %s.")),
                                        {url.toDisplayString()}));
  }
  emit RequestSeen(url, allowed);
}

// ------------------------------------------------------------------------ page

TGeotagWebPage::TGeotagWebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}

// Frames inside the page are refused whatever their address; only the main frame may load, and
// only from the page's own host.
bool TGeotagWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
  Q_UNUSED(type);
  // Nothing else is opened, not even the credits' links: a script's
  // navigation looks like a click here.
  return isMainFrame && url.scheme() == QLatin1String(kGeotagScheme) && url.host() == kHost;
}

void TGeotagWebPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg) {
  Q_UNUSED(securityOrigin);
  // Emitted before the message box, which blocks until it is closed, and also when boxes are
  // turned off.
  emit AlertRaised(msg);
  if (ShowAlerts) UniMessageBox(msg, QStringLiteral("GeoTag"), MB_OK | MB_ICONWARNING);
}

void TGeotagWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                              int lineNumber, const QString &sourceID) {
  // Listeners get every level; the log gets errors only.
  emit ConsoleMessage(int(level), message, lineNumber, sourceID);
  if (level == ErrorMessageLevel)
    GlobalAddLog(LK_WARNING, SafeFormat(QStringLiteral("map page: %s (%s:%d)"), {message, sourceID, lineNumber}));
}

// -------------------------------------------------------------------- external

void TSimpleBrowserMethods::GetCoordinates(double latitude, double longitude, const QString &countryCode,
                                           const QString &address) {
  // A call that gives no valid point ends here without a signal, so the window keeps the point it
  // had.
  if (const std::optional<TGeoMetadata> point = GeoMetadataFromCall(latitude, longitude, countryCode, address))
    emit CoordinatesReceived(*point);
}

// ---------------------------------------------------------------------- window

TFrmGeotag::TFrmGeotag(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmGeotag"));
  setWindowTitle(QStringLiteral("GeoTag"));
  resize(931, 772);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FStack = new QStackedWidget(this);
  lbNoMapSource = new QLabel(this);
  lbNoMapSource->setObjectName(QStringLiteral("lbNoMapSource"));
  lbNoMapSource->setTextFormat(Qt::PlainText);
  lbNoMapSource->setAlignment(Qt::AlignCenter);
  lbNoMapSource->setWordWrap(true);
  lbNoMapSource->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbNoMapSource->setMargin(24);
  // The first widget added to the stack is the current one, so the label shows until Navigate
  // picks a side.
  FStack->addWidget(lbNoMapSource);
  layout->addWidget(FStack, 1);
  auto *status = new QHBoxLayout;
  status->setContentsMargins(6, 3, 6, 3);
  status->setSpacing(18);
  lbFiles = new QLabel(this);
  lbFiles->setObjectName(QStringLiteral("lbFiles"));
  lbFiles->setTextFormat(Qt::PlainText);
  lbPoint = new QLabel(this);
  lbPoint->setObjectName(QStringLiteral("lbPoint"));
  lbPoint->setTextFormat(Qt::PlainText);  // an address is text, never markup
  lbPoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->addWidget(lbFiles);
  status->addWidget(lbPoint, 1);
  layout->addLayout(status);
}

// Qt deletes children in the order they were made, which would take the profile before the page,
// hence the explicit deletes. If no browser was ever made, the pointers are null and nothing
// happens.
TFrmGeotag::~TFrmGeotag() {
  // The page must go before its profile.
  delete MapDocBrowser;
  delete FPage;
  delete FProfile;
}

void TFrmGeotag::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, as when a minimised window is restored.
  // Navigating then would reload the map and lose the point.
  if (event->spontaneous()) return;
  // Centred on the owner's window, whatever the window manager does.
  if (const QWidget *owner = parentWidget()) {
    const QRect bounds = owner->window()->frameGeometry();
    // With the owner's centre at (960, 540) and a frame of 931 by 772, the window goes to (495,
    // 154).
    move(bounds.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
  Navigate();
}

// Uses the files set before the showing, and forgets the last point first, so one from an earlier
// showing is never taken for a new one.
void TFrmGeotag::Navigate() {
  FLastPoint.reset();
  lbPoint->clear();
  if (FilesToGeotag.size() == 1)
    lbFiles->setText(QFileInfo(FilesToGeotag.first()).fileName());
  else if (FilesToGeotag.size() > 1)
    lbFiles->setText(SafeFormat(localise_in_code(QStringLiteral("%d photos")), {int(FilesToGeotag.size())}));
  else
    lbFiles->clear();
  const TGeotagSettings settings = TGeotagSettings::Load();
  if (!settings.HasMapSource()) {
    const std::optional<TRegLocation> where =
        TZelRegistry::Locate(TRegRoot::HKEY_CURRENT_USER, TGeotagSettings::RegistryKey);
    lbNoMapSource->setText(SafeFormat(
        localise_in_code(QStringLiteral(
            "No map source is configured. Set the tile address (TileUrl) and, for addresses, the "
            "reverse geocoder (GeocoderUrl, AddressPath, CountryCodePath) in the group [GeoTag] of %s.")),
        {IsolatedText(where ? where->FileName : QString())}));
    FStack->setCurrentWidget(lbNoMapSource);
    return;
  }
  // The order matters: the handler and interceptor exist only after MakeBrowser, and both need the
  // settings before setUrl, because the load asks for config.js and the map hosts.
  MakeBrowser();
  FSchemeHandler->Settings = settings;
  FInterceptor->Settings = settings;
  FStack->setCurrentWidget(MapDocBrowser);
  FPage->setUrl(GeotagUrl(QStringLiteral("/geotag.html")));
}

void TFrmGeotag::MakeBrowser() {
  // Later showings reuse the parts, so the signal connected at the end is connected once and each
  // point arrives once.
  if (MapDocBrowser) return;
  // A profile of its own, kept in memory only: no cookies or cache on disk,
  // and the scheme and the interceptor serve this window alone.
  FProfile = new QWebEngineProfile(this);
  FProfile->setHttpUserAgent(FProfile->httpUserAgent() + QStringLiteral(" Lumivue"));
  FSchemeHandler = new TGeotagSchemeHandler(this);
  FProfile->installUrlSchemeHandler(kGeotagScheme, FSchemeHandler);
  FInterceptor = new TGeotagInterceptor(this);
  FProfile->setUrlRequestInterceptor(FInterceptor);
  FPage = new TGeotagWebPage(FProfile, this);
  FDispatch = new TSimpleBrowserMethods(this);
  FChannel = new QWebChannel(this);
  // The object has to be on the channel before the page loads, since its script looks it up by
  // this name.
  FChannel->registerObject(QStringLiteral("external"), FDispatch);
  FPage->setWebChannel(FChannel);
  MapDocBrowser = new QWebEngineView(this);
  MapDocBrowser->setObjectName(QStringLiteral("MapDocBrowser"));
  MapDocBrowser->setPage(FPage);
  FStack->addWidget(MapDocBrowser);
  connect(FDispatch, &TSimpleBrowserMethods::CoordinatesReceived, this, &TFrmGeotag::PointReceived);
}

void TFrmGeotag::PointReceived(const TGeoMetadata &point) {
  // Stored before the signal goes out, so a receiver that calls LastPoint gets this point.
  FLastPoint = point;
  // Latitude 48.5, longitude 2.25 and country FR read "48.500000, 2.250000  ·  FR"; empty parts
  // leave no separator behind.
  QStringList parts{QString::number(double(point.Latitude), 'f', 6) + QStringLiteral(", ") +
                    QString::number(double(point.Longitude), 'f', 6)};
  if (!point.CountryCode.isEmpty()) parts << point.CountryCode;
  if (!point.Address.isEmpty()) parts << point.Address;
  lbPoint->setText(parts.join(QStringLiteral("  ·  ")));
  emit GeoMetadataReceived(point);
}

// ---------------------------------------------------------------- entry points

QDialog *LumivueGeotagCreateWindow(QWidget *parent) {
  PrepareWebEngine();
  return new TFrmGeotag(parent);
}

// The list is only stored and takes effect at the next Navigate. A null window or another kind of
// dialog is ignored.
void LumivueGeotagSetFiles(QDialog *window, const QStringList &files) {
  if (auto *geotag = qobject_cast<TFrmGeotag *>(window)) geotag->FilesToGeotag = files;
}
