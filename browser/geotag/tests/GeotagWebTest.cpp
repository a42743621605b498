// The geotag window in Qt WebEngine against a loopback stub that serves map
// tiles and geocoder answers: clicks reach GetCoordinates, errors give the
// page's alert, hostile texts show literally, and the page reaches no host
// but the configured ones.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <clocale>
#include <functional>

#include "F_Geotag.h"
#include "TestHelpers.h"
#include "U_GMAP.h"

// Texts in failure messages.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

// Chromium inside Qt WebEngine frees some of its objects with a size that
// differs from the one they were made with (not our code); the rest of the
// address checks stay on.
extern "C" const char *__asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

// The engine must know the page's scheme before the application starts.
const bool kEnginePrepared = [] {
  // The initialiser of a namespace constant runs before main, so this call comes ahead of any
  // QApplication made there. The flag is added after it, which keeps whatever is already in the
  // variable.
  PrepareWebEngine();
  // No GPU process in the tests, whoever runs them.
  if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disable-gpu"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu");
  return true;
}();

// Polls the condition while running Qt events, because the stub's sockets and the page's answers
// are all delivered through this thread's event loop. Returns false once ms have passed. The
// condition may itself call Evaluate, which waits in an inner loop, so the real wait can be longer
// than ms.
bool WaitFor(const std::function<bool()> &done, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    // The time is looked at only after the condition has failed, so a condition that already holds
    // succeeds even with ms = 0.
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Without a pause the loop would spin at full speed, since processEvents returns at once when
    // no event is pending.
    QTest::qSleep(5);
  }
  return true;
}

// Runs a script in the page and waits for its result.
QVariant Evaluate(QWebEnginePage *page, const QString &script) {
  QVariant result;
  bool done = false;
  // runJavaScript only queues the script. The callback comes later, from the event loop that
  // WaitFor runs below.
  page->runJavaScript(script, [&](const QVariant &value) {
    result = value;
    done = true;
  });
  // A timeout is a non-fatal failure and leaves an invalid QVariant, which callers read as false,
  // 0 or an empty text. Polling callers therefore see "not yet" and not a crash.
  EXPECT_TRUE(WaitFor([&] { return done; })) << script.toStdString();
  return result;
}

// A loopback HTTP server: PNG tiles under /tiles/, geocoder answers under
// /reverse, 404 for the rest. It remembers every request line and Host.
class TMapStub : public QObject {
 public:
  // Path is the request target as sent, query included, and Host is the header's value with its
  // port. The tests compare both literally.
  struct TRequest {
    QString Path, Host;
  };
  // Read when a /reverse request is answered, so a test can change it between two clicks. A value
  // other than 200 also replaces GeocoderBody with a fixed error object.
  int GeocoderStatus = 200;
  QByteArray GeocoderBody;
  std::vector<TRequest> Requests;

  // listen without a port takes a free one from the system, so two stubs can run side by side in
  // one test. The tile is painted once and the same bytes answer every path under /tiles/.
  TMapStub() {
    EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost));
    QObject::connect(&FServer, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal can stand for several waiting connections, so the queue is
      // drained.
      while (QTcpSocket *socket = FServer.nextPendingConnection()) {
        // The socket then belongs to the stub and lives as long as it does. Its address is thus
        // not reused for another connection and can serve as the key in FPending.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
      }
    });
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(200, 220, 190));
    // With the default pen a rectangle of width 255 covers pixels 0 to 255, the tile's outer edge.
    // The temporary painter ends with this statement, before the image is saved.
    QPainter(&tile).drawRect(0, 0, 255, 255);
    QBuffer buffer(&FTile);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
  }
  quint16 Port() const { return FServer.serverPort(); }
  // The address is numeric on purpose: localhost reaches the same machine but is another host to
  // the page's rules, which the refusal test relies on.
  QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port()); }
  // Searches from the newest request back and gives an empty text when the geocoder was not asked
  // yet.
  QString LastGeocoderPath() const {
    for (auto r = Requests.rbegin(); r != Requests.rend(); ++r)
      if (r->Path.startsWith(QLatin1String("/reverse"))) return r->Path;
    return {};
  }
  int Count(const QString &prefix) const {
    return int(std::count_if(Requests.begin(), Requests.end(),
                             [&](const TRequest &r) { return r.Path.startsWith(prefix); }));
  }

 private:
  // Collects a connection's bytes until the blank line that ends the header, then records the
  // request, answers it and closes. A connection carries one request, and a request body is not
  // looked at.
  void Serve(QTcpSocket *socket) {
    QByteArray &pending = FPending[socket];
    pending += socket->readAll();
    const qsizetype end = pending.indexOf("\r\n\r\n");
    // The header may arrive in pieces. What came so far stays in FPending and the next readyRead
    // goes on from there.
    if (end < 0) return;
    const QList<QByteArray> lines = pending.left(end).split('\n');
    // "GET /tiles/15/1/2.png HTTP/1.1" splits into three parts, of which the second is the path.
    // value() gives an empty text for a missing part, so a malformed line ends as a 404.
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    TRequest seen{QString::fromUtf8(request.value(1)), QString()};
    for (const QByteArray &line : lines)
      if (line.toLower().startsWith("host:")) seen.Host = QString::fromUtf8(line.mid(5).trimmed());
    Requests.push_back(seen);
    // This ends the life of the entry that pending refers to, so it must come after the last use
    // of pending. The lines above are copies and stay valid.
    FPending.remove(socket);
    int status = 404;
    QByteArray type = "text/plain", body = "not here";
    // The closing slash matters: /tiles-by-image/ is no tile path and gets the 404, yet it is
    // still recorded.
    if (seen.Path.startsWith(QLatin1String("/tiles/"))) {
      status = 200;
      type = "image/png";
      body = FTile;
    } else if (seen.Path.startsWith(QLatin1String("/reverse"))) {
      status = GeocoderStatus;
      type = "application/json";
      body = status == 200 ? GeocoderBody : QByteArray("{\"error\": \"stub\"}");
    }
    // The page has another origin than the stub, so its scripts may read an answer only with the
    // Access-Control-Allow-Origin header. Content-Length counts the bytes of the body, not its
    // characters.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                       "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + body;
    socket->write(reply);
    // Closes only after the bytes written above have been sent.
    socket->disconnectFromHost();
  }

  QTcpServer FServer;
  QByteArray FTile;
  // Header bytes received so far, for the connections whose header is not complete.
  QHash<QTcpSocket *, QByteArray> FPending;
};

// Settings that point at the stub, stored in a scratch home.
TGeotagSettings StubSettings(const TMapStub &stub) {
  // The window gets no settings from the tests, so the saved ones are its link to the stub. Call
  // this after the scratch home is made and before the window is, as the tests do.
  TGeotagSettings s;
  s.TileUrl = stub.Origin() + QStringLiteral("/tiles/{z}/{x}/{y}.png");
  s.TileAttribution = QStringLiteral("Stub tiles");
  s.GeocoderUrl = stub.Origin() + QStringLiteral("/reverse?format=json&lat={lat}&lon={lon}");
  s.AddressPath = QStringLiteral("display_name");
  // A dot steps into a nested object: country_code inside address, the shape that Answer builds.
  s.CountryCodePath = QStringLiteral("address.country_code");
  EXPECT_TRUE(s.Save());
  return s;
}

QByteArray Answer(const QString &address, const QString &country) {
  return QJsonDocument(QJsonObject{{QStringLiteral("display_name"), address},
                                   {QStringLiteral("address"), QJsonObject{{QStringLiteral("country_code"), country}}}})
      .toJson();
}

// The window shown over the stub, its page ready: channel up, tiles drawn.
// Console errors and alerts are collected.
struct TShownWindow {
  TFrmGeotag Window;
  QStringList Errors, Alerts;
  // The requests the interceptor reported since Show connected to it, each with whether it was let
  // through.
  std::vector<std::pair<QUrl, bool>> Seen;
  std::vector<TGeoMetadata> Points;

  // Gives false when the window has no page, or when the page is not ready in time. The
  // connections made here capture this, so the object must stay where it is afterwards.
  bool Show() {
    // Two entries make the window say "2 photos". The files need not exist.
    Window.FilesToGeotag = {QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg")};
    Window.show();
    // Without a configured map source there is no page, as the first test shows.
    if (!Window.Page()) return false;
    Window.Page()->ShowAlerts = false;
    QObject::connect(Window.Page(), &TGeotagWebPage::ConsoleMessage,
                     [this](int level, const QString &message, int line, const QString &source) {
                       // Lower levels are dropped, so a test that demands an empty list is not
                       // upset by warnings.
                       if (level == QWebEnginePage::ErrorMessageLevel)
                         Errors << QStringLiteral("%1 (%2:%3)").arg(message, source).arg(line);
                     });
    QObject::connect(Window.Page(), &TGeotagWebPage::AlertRaised, [this](const QString &m) { Alerts << m; });
    QObject::connect(Window.Interceptor(), &TGeotagInterceptor::RequestSeen,
                     [this](const QUrl &url, bool allowed) { Seen.emplace_back(url, allowed); });
    QObject::connect(&Window, &TFrmGeotag::GeoMetadataReceived,
                     [this](const TGeoMetadata &point) { Points.push_back(point); });
    // The script may run before the page has defined bridge, and typeof is the one test that does
    // not throw on an undeclared name. One loaded tile is enough to show that the stub's pictures
    // arrive.
    return WaitFor([this] {
      return Evaluate(Window.Page(),
                      QStringLiteral("typeof bridge !== 'undefined' && bridge !== null && "
                                     "document.querySelectorAll('.leaflet-tile-loaded').length > 0"))
          .toBool();
    });
  }

  // A click on the map at a point, as Leaflet reports it; waits for the point
  // or an alert.
  bool Click(double lat, double lon) {
    // The counts are taken before the script runs, because Evaluate runs the event loop and the
    // answer may already come in there.
    const size_t points = Points.size();
    const qsizetype alerts = Alerts.size();
    // The event carries the coordinates themselves, with no rounding to screen pixels, so callers
    // can compare to 1e-12. The closing true gives the script a plain result in place of the map
    // object.
    Evaluate(Window.Page(), QStringLiteral("map.fire('click', {latlng: L.latLng(%1, %2)}); true")
                                .arg(ScriptNumber(lat), ScriptNumber(lon)));
    return WaitFor([&] { return Points.size() > points || Alerts.size() > alerts; });
  }
};

}  // namespace

TEST(GeotagWindow, SaysWhenNoMapSourceIsConfigured) {
  // A fresh home holds no settings, which is what leaves the window without a map source.
  TScopedXdgHome home;
  TFrmGeotag window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("GeoTag"));
  EXPECT_EQ(window.size(), QSize(931, 772));
  window.show();
  EXPECT_TRUE(window.lbNoMapSource->isVisible());
  EXPECT_TRUE(window.lbNoMapSource->text().startsWith(QStringLiteral("No map source is configured.")));
  EXPECT_TRUE(window.lbNoMapSource->text().contains(QStringLiteral("Lumivue.conf")));
  // No browser is started for an empty map.
  EXPECT_EQ(window.MapDocBrowser, nullptr);
  EXPECT_EQ(window.Page(), nullptr);
}

TEST(GeotagWindow, MapClicksReachGetCoordinates) {
  TScopedXdgHome home;
  TMapStub stub;
  // The address holds an image tag that would raise an alert if it ever became HTML, and an umlaut
  // that shows damage to the UTF-8.
  stub.GeocoderBody = Answer(QString::fromUtf8("Marienplatz 1, München <img src=x onerror=alert(1)>"),
                             QStringLiteral("de"));
  StubSettings(stub);
  TShownWindow shown;
  ASSERT_TRUE(shown.Show()) << shown.Errors.join(u'\n').toStdString();
  EXPECT_EQ(shown.Window.lbFiles->text(), QStringLiteral("2 photos"));
  // The template puts the zoom first, so a hit under /tiles/15/ means the map opened at zoom 15.
  EXPECT_GT(stub.Count(QStringLiteral("/tiles/15/")), 0);

  // A click through the page's own path.
  ASSERT_TRUE(shown.Click(48.1372, 11.5756));
  ASSERT_EQ(shown.Points.size(), 1u);
  EXPECT_NEAR(double(shown.Points[0].Latitude), 48.1372, 1e-12);
  EXPECT_NEAR(double(shown.Points[0].Longitude), 11.5756, 1e-12);
  EXPECT_EQ(shown.Points[0].CountryCode, QStringLiteral("de"));
  EXPECT_EQ(shown.Points[0].Address, QString::fromUtf8("Marienplatz 1, München <img src=x onerror=alert(1)>"));
  // The geocoder gets seven decimals: 48.1372 is sent as 48.1372000.
  EXPECT_EQ(stub.LastGeocoderPath(), QStringLiteral("/reverse?format=json&lat=48.1372000&lon=11.5756000"));
  // The popup and the window show the address as text.
  EXPECT_EQ(Evaluate(shown.Window.Page(), QStringLiteral("document.querySelector('.leaflet-popup-content').textContent"))
                .toString(),
            QString::fromUtf8("latlng:48.1372,11.5756Address:Marienplatz 1, München <img src=x onerror=alert(1)>"
                              "Country code: de"));
  EXPECT_TRUE(shown.Window.lbPoint->text().startsWith(QStringLiteral("48.137200, 11.575600  ·  de  ·  Marienplatz")));
  ASSERT_TRUE(shown.Window.LastPoint().has_value());

  // Under German number conventions the numbers stay right both ways.
  {
    // A default-made QLocale is a copy of the current default, kept here to be put back below.
    const QLocale saved;
    // From here a careless conversion would write -33,8688, which a script reads as two numbers.
    // Click formats its coordinates under this locale too, so the way into the page is tested as
    // well as the way out.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    stub.GeocoderBody = Answer(QStringLiteral("Sydney"), QStringLiteral("au"));
    // The result is kept and asserted only after both locales are restored. ASSERT_TRUE leaves the
    // function on failure and would otherwise carry the German settings into later tests.
    const bool clicked = shown.Click(-33.8688, 151.2093);
    QLocale::setDefault(saved);
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(clicked);
    ASSERT_EQ(shown.Points.size(), 2u);
    EXPECT_NEAR(double(shown.Points[1].Latitude), -33.8688, 1e-12);
    EXPECT_NEAR(double(shown.Points[1].Longitude), 151.2093, 1e-12);
    EXPECT_EQ(shown.Points[1].CountryCode, QStringLiteral("au"));
    EXPECT_EQ(stub.LastGeocoderPath(), QStringLiteral("/reverse?format=json&lat=-33.8688000&lon=151.2093000"));
  }

  // A failed look-up gives the page's alert and no point.
  stub.GeocoderStatus = 500;
  // Click also returns on an alert, so this wait ends although no point comes.
  ASSERT_TRUE(shown.Click(10, 20));
  // The whole list is compared, which also shows that the two earlier clicks raised no alert.
  EXPECT_EQ(shown.Alerts, QStringList{QStringLiteral("Status Code:500")});
  EXPECT_EQ(shown.Points.size(), 2u);
  stub.GeocoderStatus = 200;

  // A real mouse click on the view lands where the map says it does.
  stub.GeocoderBody = Answer(QStringLiteral("Somewhere"), QStringLiteral("xx"));
  const QPoint at(300, 200);
  // The map itself is asked what lies under the pixel, just before the click, so earlier panning
  // does not matter. wrap() brings the longitude back into -180 to 180.
  const QVariantList expected =
      Evaluate(shown.Window.Page(),
               QStringLiteral("var p = map.containerPointToLatLng([%1, %2]).wrap(); [p.lat, p.lng]").arg(at.x()).arg(at.y()))
          .toList();
  ASSERT_EQ(expected.size(), 2);
  // Qt WebEngine takes its input through a child widget that is the view's focus proxy. Mouse
  // events sent to the view itself would not reach the page.
  QWidget *input = shown.Window.MapDocBrowser->focusProxy();
  ASSERT_NE(input, nullptr);
  QTest::mouseMove(input, at);
  QTest::mousePress(input, Qt::LeftButton, {}, at);
  QTest::mouseRelease(input, Qt::LeftButton, {}, at, 30);
  ASSERT_TRUE(WaitFor([&] { return shown.Points.size() == 3; }));
  EXPECT_NEAR(double(shown.Points[2].Latitude), expected[0].toDouble(), 1e-9);
  EXPECT_NEAR(double(shown.Points[2].Longitude), expected[1].toDouble(), 1e-9);
  EXPECT_EQ(shown.Points[2].Address, QStringLiteral("Somewhere"));

  // Only the stub was asked, under its own name, and nothing was refused.
  for (const auto &[url, allowed] : shown.Seen) {
    EXPECT_TRUE(allowed) << url.toString().toStdString();
    // Two sources are expected: the window's own scheme for the page and its parts, and the stub
    // for tiles and addresses.
    EXPECT_TRUE(url.scheme() == QLatin1String(kGeotagScheme) || url.toString().startsWith(stub.Origin()))
        << url.toString().toStdString();
  }
  for (const TMapStub::TRequest &r : stub.Requests)
    EXPECT_EQ(r.Host, QStringLiteral("127.0.0.1:%1").arg(stub.Port())) << r.Path.toStdString();
  EXPECT_TRUE(shown.Errors.isEmpty()) << shown.Errors.join(u'\n').toStdString();
}

TEST(GeotagWindow, MapPiecesShowHostileTextLiterally) {
  TScopedXdgHome home;
  TMapStub stub;
  const TGeotagSettings settings = StubSettings(stub);
  TShownWindow shown;
  ASSERT_TRUE(shown.Show());

  QTemporaryDir dir;
  const QString gpx = dir.filePath(QStringLiteral("track.gpx"));
  {
    QFile file(gpx);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three track points, which the polyline check near the end counts.
    file.write(R"(<gpx xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
      <trkpt lat="40.7300" lon="-73.9990"/><trkpt lat="40.7310" lon="-73.9970"/><trkpt lat="40.7320" lon="-73.9960"/>
      </trkseg></trk></gpx>)");
  }
  // One path with both kinds of quote, a closing script tag, markup, a line break and letters
  // outside Latin-1. A slip in either the HTML or the script escaping changes the popup's text.
  const QString hostile = QString::fromUtf8("/фото/it's \"here\"</script><b>bold</b>\nnext line 東京.jpg");
  T_GMAP map;
  map.TileUrl = settings.TileUrl;
  map.TileAttribution = settings.TileAttribution;
  // The argument order differs between the pieces: InitMap and AddWaypoint take the longitude
  // first, AddPhotoPosition the latitude.
  const QString page = map.GetHtmlHeader(false) + map.InitMap(-73.9973, 40.7308, -73.99, 40.74, 15) +
                       map.AddWaypoint(QStringLiteral("<b>Start</b>"), -73.999, 40.73) +
                       map.AddPhotoPosition(1, hostile, 40.7315, -73.9975) + map.AddGpx(gpx) + map.GetHtmlFooter();
  ASSERT_TRUE(map.LastError.isEmpty());
  // The page must be in the handler before setUrl asks for it.
  shown.Window.SchemeHandler()->SetPage(QStringLiteral("/track.html"), page);
  bool loaded = false;
  // Connected after the first page is up, so only the new load can set the flag. A failed load
  // leaves it false and the wait below runs out.
  QObject::connect(shown.Window.Page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
  shown.Window.Page()->setUrl(GeotagUrl(QStringLiteral("/track.html")));
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  ASSERT_TRUE(WaitFor([&] { return Evaluate(shown.Window.Page(), QStringLiteral("map !== null")).toBool(); }));

  // The photo marker is found by its icon's address. A fired click opens its popup, whose text
  // must equal the path; the line break element after the path adds nothing to textContent.
  const QString popup = Evaluate(shown.Window.Page(), QStringLiteral(R"(
      var photo = null;
      map.eachLayer(function (l) {
        if (l.options && l.options.icon && l.options.icon.options.iconUrl === 'icons/camera.svg') photo = l;
      });
      photo.fire('click');
      document.querySelector('.leaflet-popup-content').textContent)"))
                            .toString();
  EXPECT_EQ(popup, hostile);
  // The text alone would not show markup that was parsed, so the popup is also searched for a bold
  // element.
  EXPECT_EQ(Evaluate(shown.Window.Page(), QStringLiteral("document.querySelectorAll('.leaflet-popup-content b').length"))
                .toInt(),
            0);
  const QVariantList line = Evaluate(shown.Window.Page(), QStringLiteral(R"(
      var found = [];
      map.eachLayer(function (l) {
        if (l instanceof L.Polyline) found.push(l.options.color, l.options.weight, l.options.opacity, l.getLatLngs().length);
      });
      found)"))
                                .toList();
  EXPECT_EQ(line, (QVariantList{QStringLiteral("#0000ff"), 6, 0.6, 3}));
  // The marker pictures came from our scheme; they arrive on their own
  // time, which need not be before the page says it has loaded.
  EXPECT_TRUE(WaitFor([&] {
    // complete is also true for a picture that failed, so the width is what proves that it was
    // decoded.
    return Evaluate(shown.Window.Page(),
                    QStringLiteral("Array.from(document.images).some(function (i) {"
                                   " return i.src.endsWith('icons/camera.svg') && i.complete && i.naturalWidth > 0; })"))
        .toBool();
  })) << "the camera marker's picture never arrived";
  EXPECT_TRUE(shown.Alerts.isEmpty());
  EXPECT_TRUE(shown.Errors.isEmpty()) << shown.Errors.join(u'\n').toStdString();
}

TEST(GeotagWindow, PageReachesNoOtherHostAndStays) {
  TScopedXdgHome home;
  TMapStub stub;
  StubSettings(stub);
  TShownWindow shown;
  ASSERT_TRUE(shown.Show());
  TMapStub other;  // a second server the page was not told about
  // The first address is the stub itself under another name, the second another port, and the
  // third the configured host and port with an unknown path. Both places marked %1 are filled by
  // the first arg call.
  const QString tries = QStringLiteral(R"(
      fetch('http://localhost:%1/by-name').catch(function () {});
      fetch('%2/other-port').catch(function () {});
      (new Image()).src = 'http://127.0.0.1:%1/tiles-by-image/1.png';
      true)")
                            .arg(stub.Port())
                            .arg(other.Origin());
  Evaluate(shown.Window.Page(), tries);
  // Looks for an exact path among the refused requests, so an allowed request for the same path
  // does not count.
  auto refused = [&](const char *path) {
    return std::any_of(shown.Seen.begin(), shown.Seen.end(),
                       [&](const auto &s) { return !s.second && s.first.path() == QLatin1String(path); });
  };
  ASSERT_TRUE(WaitFor([&] { return refused("/by-name") && refused("/other-port"); }));
  // The same host and port is allowed whatever the path.
  ASSERT_TRUE(WaitFor([&] { return stub.Count(QStringLiteral("/tiles-by-image/")) == 1; }));

  // Navigation away is refused; the page stays.
  Evaluate(shown.Window.Page(), QStringLiteral("location.href = '%1/elsewhere'; true").arg(stub.Origin()));
  // That nothing happens cannot be waited for, so the navigation gets a fixed time to go wrong.
  QTest::qWait(500);
  EXPECT_EQ(shown.Window.Page()->url(), GeotagUrl(QStringLiteral("/geotag.html")));
  // A new document would have lost the bridge, so this shows that the old one is still alive.
  EXPECT_TRUE(Evaluate(shown.Window.Page(), QStringLiteral("bridge !== null")).toBool());

  // Refused means not sent: the second server saw no request at all, not merely one whose answer
  // was hidden.
  EXPECT_TRUE(other.Requests.empty());
  // The prefix has no closing slash here, so it covers the picture under /tiles-by-image/ but
  // would catch /by-name and /elsewhere.
  for (const TMapStub::TRequest &r : stub.Requests)
    EXPECT_TRUE(r.Path.startsWith(QLatin1String("/tiles"))) << r.Path.toStdString();
}
