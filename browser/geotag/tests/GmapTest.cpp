// The map page pieces, the geotag settings and the addresses the page may
// reach: everything of the geotag window that needs no browser engine.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>

#include "TestHelpers.h"
#include "U_GMAP.h"
#include "U_GeotagSettings.h"

namespace {

// Switches numbers to German conventions (decimal comma) for the life of the
// object, in Qt and in the C library.
class TGermanNumbers {
 public:
  // Qt's default locale is copied before the body replaces it, and the destructor puts this copy
  // back.
  TGermanNumbers() : FSaved(QLocale()) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale gives null and changes nothing when the system lacks this locale. The Qt half of
    // the switch works all the same.
    FHadCLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~TGermanNumbers() {
    QLocale::setDefault(FSaved);
    std::setlocale(LC_NUMERIC, "C");
  }
  bool HadCLocale() const { return FHadCLocale; }

 private:
  QLocale FSaved;
  bool FHadCLocale = false;
};

// What a script literal stands for, read back as JSON.
QString Decoded(const QString &literal) {
  // QJsonDocument wants an array or object at the top, so the literal is wrapped in brackets and
  // its first element taken. A literal that is no valid JSON string gives a text or an empty value
  // that the comparisons do not expect.
  const QJsonDocument doc = QJsonDocument::fromJson((u'[' + literal + u']').toUtf8());
  return doc.isArray() ? doc.array().at(0).toString() : QStringLiteral("<not JSON>");
}

// Gives the full path of the new file. The QFile closes on return, so the bytes are on disk before
// the caller reads them.
QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  return path;
}

// The point arrays of the polylines in a piece.
std::vector<QJsonArray> Polylines(const QString &piece) {
  // Every line of the piece must be a polyline in exactly this form. Another line is reported as a
  // failure and left out, and the check goes on with the rest.
  std::vector<QJsonArray> result;
  static const QRegularExpression line(QStringLiteral("^L\\.polyline\\((\\[.*\\]), \\{color: \"#0000ff\", "
                                                      "weight: 6, opacity: 0\\.6\\}\\)\\.addTo\\(map\\);$"));
  // The pieces end their lines with a lone CR, which is why the split is not at the line feed.
  for (const QString &text : piece.split(u'\r', Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = line.match(text);
    EXPECT_TRUE(m.hasMatch()) << text.toStdString();
    if (m.hasMatch()) result.push_back(QJsonDocument::fromJson(m.captured(1).toUtf8()).array());
  }
  return result;
}

}  // namespace

TEST(GmapScript, StringsSurviveAndCannotEndTheScript) {
  // Each text aims at another way to break out: quotes, a closing tag, control characters and
  // backslash, a comment opener with entities, and the separators U+2028 and U+2029. The last is a
  // null string, which must come out as an empty literal.
  const QString cases[] = {
      QStringLiteral("plain"),
      QStringLiteral("it's \"quoted\""),
      QStringLiteral("</script><script>alert(1)</script>"),
      QStringLiteral("line one\nline two\r\ttab \\ back"),
      QStringLiteral("<!-- comment & entity &amp;"),
      QString::fromUtf8("Fotos/Москва/東京 \u2028 separator \u2029"),
      QString(),
  };
  for (const QString &text : cases) {
    const QString literal = ScriptString(text);
    // Nothing may be lost by the escaping: reading the literal back gives the same text. A null
    // QString equals an empty one here.
    EXPECT_EQ(Decoded(literal), text) << literal.toStdString();
    EXPECT_TRUE(literal.startsWith(u'"') && literal.endsWith(u'"'));
    // An HTML parser ends a script at its closing tag even inside quotes, so the angle brackets
    // must not appear as such. A raw line break ends a script string, and older engines treat
    // U+2028 in the same way.
    for (const QChar bad : {QChar(u'<'), QChar(u'>'), QChar(u'&'), QChar(u'\n'), QChar(u'\r'), QChar(0x2028)})
      EXPECT_FALSE(literal.contains(bad)) << literal.toStdString();
  }
}

TEST(GmapScript, NumbersAreCLocaleWhateverTheUser) {
  TGermanNumbers german;
  // Proves that the switch took effect. Without it the checks below could pass under an English
  // locale and show nothing.
  ASSERT_EQ(QLocale().toString(2.35), QStringLiteral("2,35"));
  // The shortest text that gives the number back is expected. A small value may use an exponent,
  // as -0.000001 does with -1e-06, since a script reads that too.
  struct TCase {
    double Value;
    const char *Text;
  } cases[] = {{2.35, "2.35"}, {-73.997383, "-73.997383"}, {40.730885, "40.730885"}, {0, "0"},
               {-0.000001, "-1e-06"}, {180, "180"}};
  for (const TCase &c : cases) EXPECT_EQ(ScriptNumber(c.Value), QLatin1String(c.Text)) << c.Text;
  // NaN is a name a script knows, so the literal is still valid script.
  EXPECT_EQ(ScriptNumber(std::nan("")), QStringLiteral("NaN"));

  T_GMAP map;
  // The longitude goes in first and comes out second, because Leaflet wants the latitude first.
  // With decimal commas the call would read L.latLng(48,85,2,35), which is four arguments.
  const QString waypoint = map.AddWaypoint(QStringLiteral("Start"), 2.35, 48.85);
  EXPECT_TRUE(waypoint.contains(QStringLiteral("var point = L.latLng(48.85,2.35);"))) << waypoint.toStdString();
  // The first two pairs are opposite corners of the bounds. The first corner, 48.85 and 2.35, is
  // also the point that setView gets.
  const QString init = map.InitMap(2.35, 48.85, 2.5, 48.9, 12);
  EXPECT_TRUE(init.contains(QStringLiteral("L.latLngBounds(L.latLng(48.85,2.35), L.latLng(48.9,2.5))")));
  EXPECT_TRUE(init.contains(QStringLiteral("map.setView(L.latLng(48.85,2.35), 12);")));
}

TEST(GmapPieces, LinesMarkersAndPopups) {
  T_GMAP map;
  map.TileUrl = QStringLiteral("https://{s}.tiles.example.org/{z}/{x}/{y}.png");
  map.TileAttribution = QStringLiteral("&copy; Example");
  const QString path = QStringLiteral("/photos/it's \"x\"</script>\n.jpg");
  // The number 3 becomes part of the variable names, which keeps several photos on one page apart.
  const QString photo = map.AddPhotoPosition(3, path, 40.730885, -73.997383);
  // Lines end in a single CR.
  EXPECT_FALSE(photo.contains(u'\n'));
  const QStringList lines = photo.split(u'\r', Qt::SkipEmptyParts);
  // The path holds a line break of its own. Had it reached the script unescaped, the piece would
  // not be six lines.
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("var PhotoIcon3 = L.icon(PhotoIcon.options);"));
  EXPECT_EQ(lines[1], QStringLiteral("var point = L.latLng(40.730885,-73.997383);"));
  EXPECT_EQ(lines[2], QStringLiteral("var marker3 = L.marker(point, {icon: PhotoIcon3});"));
  // The popup holds the path as text: escaped for HTML, then for the script.
  ASSERT_TRUE(lines[3].startsWith(QStringLiteral("var htmlPhoto3 = ")));
  // The prefix "var htmlPhoto3 = " is 17 characters long and chopped(1) takes off the semicolon,
  // which leaves the bare literal. Decoding undoes the script escaping and must leave the HTML
  // escaping in place.
  EXPECT_EQ(Decoded(lines[3].mid(17).chopped(1)), path.toHtmlEscaped() + QStringLiteral("<br>"));
  EXPECT_EQ(lines[4], QStringLiteral("marker3.bindPopup(htmlPhoto3);"));
  EXPECT_EQ(lines[5], QStringLiteral("map.addLayer(marker3);"));

  // A waypoint's text is the caller's HTML, kept as such.
  const QString waypoint = map.AddWaypoint(QStringLiteral("<b>Start</b>"), 11.5, 48.1);
  // Unlike a photo's path the waypoint's text is not escaped for HTML, so a caller with plain text
  // has to escape it first. It is still escaped for the script.
  EXPECT_TRUE(waypoint.contains(QStringLiteral("markerStart.bindPopup(") + ScriptString(QStringLiteral("<b>Start</b><br>")) +
                                QStringLiteral(");")));
  EXPECT_TRUE(map.AddPhoto(1, path).isEmpty());

  // Points off the globe give no piece.
  EXPECT_TRUE(map.AddPhotoPosition(1, path, 91, 0).isEmpty());
  EXPECT_TRUE(map.AddPhotoPosition(1, path, 0, std::nan("")).isEmpty());
  // The longitude comes first here, so 181 is the value out of range.
  EXPECT_TRUE(map.AddWaypoint(QStringLiteral("x"), 181, 0).isEmpty());

  const QString init = map.InitMap(-73.99, 40.73, -73.98, 40.74, 15);
  // The tile address and the attribution both go in as script strings, so quotes or tags in them
  // cannot end the script.
  EXPECT_TRUE(init.contains(QStringLiteral("L.tileLayer(") + ScriptString(map.TileUrl) + QStringLiteral(", {attribution: ") +
                            ScriptString(map.TileAttribution)));
  for (const char *variable : {"var mapTypes;", "var fitZoom = 14;", "var mapZoom = 14;", "var mapBounds = null;",
                               "var markers = [];", "var cLat = null;", "var cLng = null;"})
    EXPECT_TRUE(init.contains(QLatin1String(variable))) << variable;
  // A whole page holds one script element and ends closed.
  const QString page = map.GetHtmlHeader(true) + init + photo + map.GetHtmlFooter();
  // The photo's path contains a closing script tag too. A count of 2 shows that it was escaped.
  EXPECT_EQ(page.count(QStringLiteral("</script>")), 2);  // Leaflet's and ours
  EXPECT_TRUE(page.endsWith(QStringLiteral("</html>\r")));
}

TEST(GmapGpx, TracksBecomePolylines) {
  QTemporaryDir dir;
  // The waypoint outside the tracks must not show up in a line. The first track has two segments,
  // the second mixes bad points with one good one, and the third has no points.
  const QString gpx = WriteFile(dir, QStringLiteral("walk.gpx"), R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="1" lon="1"><name>not a track point</name></wpt>
  <trk><name>first</name>
    <trkseg>
      <trkpt lat="48.1372" lon="11.5756"><ele>519</ele></trkpt>
      <trkpt lat="48.1380" lon="11.5790"/>
    </trkseg>
    <trkseg><trkpt lat="48.1400" lon="11.5800"/></trkseg>
  </trk>
  <trk><name>bad points are skipped</name><trkseg>
      <trkpt lat="95" lon="0"/><trkpt lat="abc" lon="1"/><trkpt lon="1"/>
      <trkpt lat="-33.5" lon="-70.25"/>
  </trkseg></trk>
  <trk><name>empty</name></trk>
</gpx>
)");
  T_GMAP map;
  const std::vector<QJsonArray> tracks = Polylines(map.AddGpx(gpx));
  EXPECT_TRUE(map.LastError.isEmpty());
  ASSERT_EQ(tracks.size(), 2u);
  // The two segments of one track are joined: two points and one point make a single line of
  // three. Each point is latitude, then longitude.
  EXPECT_EQ(tracks[0], (QJsonArray{QJsonArray{48.1372, 11.5756}, QJsonArray{48.138, 11.579}, QJsonArray{48.14, 11.58}}));
  // Latitude 95 is off the globe, "abc" is no number and the third point has no latitude, so one
  // point remains. The empty track gives no line, hence two lines in all.
  EXPECT_EQ(tracks[1], (QJsonArray{QJsonArray{-33.5, -70.25}}));

  {
    // GPX numbers have a decimal point whatever the user's locale, so the same file must give the
    // same tracks.
    TGermanNumbers german;
    EXPECT_EQ(Polylines(map.AddGpx(gpx)), tracks);
  }

  // A document type with nested entities, a file cut off inside a tag, and bytes that are no XML.
  struct TBad {
    const char *Name;
    QByteArray Text;
  } bad[] = {
      {"entities.gpx", R"(<?xml version="1.0"?><!DOCTYPE gpx [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>
<gpx><trk><name>&b;</name><trkseg><trkpt lat="1" lon="1"/></trkseg></trk></gpx>)"},
      {"cut.gpx", R"(<gpx><trk><trkseg><trkpt lat="1" lon="1"/><trkpt lat=)"},
      {"notxml.gpx", "GIF89a\x01\x00"},
  };
  for (const TBad &b : bad) {
    // A file is taken whole or not at all: the cut one has a complete point before the break, yet
    // no piece comes out.
    EXPECT_TRUE(map.AddGpx(WriteFile(dir, QLatin1String(b.Name), b.Text)).isEmpty()) << b.Name;
    EXPECT_FALSE(map.LastError.isEmpty()) << b.Name;
  }
  EXPECT_TRUE(map.AddGpx(dir.filePath(QStringLiteral("missing.gpx"))).isEmpty());
  // The message names the file, so a user with several tracks can tell which one failed.
  EXPECT_TRUE(map.LastError.contains(QStringLiteral("missing.gpx")));
}

TEST(GeotagSettings, EmptyByDefaultAndStored) {
  TScopedXdgHome home;
  const TGeotagSettings none = TGeotagSettings::Load();
  EXPECT_FALSE(none.HasMapSource());
  EXPECT_TRUE(none.GeocoderUrl.isEmpty() && none.AddressPath.isEmpty() && none.CountryCodePath.isEmpty());
  // With nothing configured no host is allowed, not even a well-known tile server.
  EXPECT_FALSE(none.Allows(QUrl(QStringLiteral("https://tile.openstreetmap.org/1/0/0.png"))));

  TGeotagSettings s;
  // The values carry braces, quotes, semicolons, ampersands and a port, which must all survive
  // being stored.
  s.TileUrl = QStringLiteral("https://{s}.tile.example.org/{z}/{x}/{y}{r}.png");
  s.TileAttribution = QStringLiteral("&copy; <a href=\"https://example.org\">Example</a>");
  s.GeocoderUrl = QStringLiteral("https://geo.example.net:8443/reverse?format=json&lat={lat}&lon={lon}&key=K");
  s.AddressPath = QStringLiteral("display_name");
  s.CountryCodePath = QStringLiteral("address.country_code");
  ASSERT_TRUE(s.Save());
  // Read into a second object, so the values can only have come from storage.
  const TGeotagSettings back = TGeotagSettings::Load();
  EXPECT_TRUE(back.HasMapSource());
  EXPECT_EQ(back.TileUrl, s.TileUrl);
  EXPECT_EQ(back.TileAttribution, s.TileAttribution);
  EXPECT_EQ(back.GeocoderUrl, s.GeocoderUrl);
  EXPECT_EQ(back.AddressPath, s.AddressPath);
  EXPECT_EQ(back.CountryCodePath, s.CountryCodePath);

  // The page receives the values as script strings.
  const QString config = QString::fromUtf8(back.ConfigScript());
  EXPECT_TRUE(config.startsWith(QStringLiteral("var GeoTagConfig = {")));
  EXPECT_TRUE(config.contains(QStringLiteral("attribution: ") + ScriptString(s.TileAttribution)));
  // The attribution holds a link, so this would fail if its tags were put into the script
  // unescaped.
  EXPECT_FALSE(config.contains(u'<'));
}

TEST(GeotagSettings, PageReachesOnlyTheConfiguredHosts) {
  TGeotagSettings s;
  s.TileUrl = QStringLiteral("https://{s}.tile.example.org/{z}/{x}/{y}.png");
  s.GeocoderUrl = QStringLiteral("http://127.0.0.1:8080/reverse?lat={lat}&lon={lon}");
  // Scheme, host and port must all match a template, while path and query are free. {s} stands for
  // exactly one host label: a.tile.example.org passes, but neither tile.example.org nor
  // x.y.tile.example.org does. Letter case in the host does not count.
  struct TCase {
    const char *Url;
    bool Allowed;
  } cases[] = {
      {"https://a.tile.example.org/3/4/2.png", true},
      {"https://b.tile.example.org/", true},
      {"https://A.TILE.example.org/1/1/1.png", true},
      {"http://a.tile.example.org/3/4/2.png", false},        // other scheme
      {"https://a.tile.example.org:444/3/4/2.png", false},   // other port
      {"https://tile.example.org/3/4/2.png", false},         // {s} is one label
      {"https://x.y.tile.example.org/3/4/2.png", false},
      {"https://a.tile.example.org.evil.com/", false},
      {"https://evil.com/a.tile.example.org/", false},
      {"http://127.0.0.1:8080/reverse?lat=1&lon=2", true},
      {"http://127.0.0.1:8081/reverse", false},
      {"http://localhost:8080/reverse", false},
      {"ftp://127.0.0.1:8080/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hello", false},
  };
  for (const TCase &c : cases) EXPECT_EQ(s.Allows(QUrl(QLatin1String(c.Url))), c.Allowed) << c.Url;

  // A template that is no web address allows nothing.
  TGeotagSettings odd;
  // Even an address that fits this template is refused, because a file address is no web address.
  odd.TileUrl = QStringLiteral("file:///tiles/{z}/{x}/{y}.png");
  odd.GeocoderUrl = QStringLiteral("not an address");
  EXPECT_FALSE(odd.Allows(QUrl(QStringLiteral("file:///tiles/1/1/1.png"))));
}

TEST(GeotagSettings, PointsOffTheGlobeAreDropped) {
  // The limits themselves belong to the globe, so 90 and 180 are kept while 90.0001 is not. NaN
  // and infinity are dropped in the same way.
  struct TCase {
    double Lat, Lon;
    bool Kept;
  } cases[] = {{48.1372, 11.5756, true}, {-90, -180, true},  {90, 180, true},
               {90.0001, 0, false},      {0, -180.5, false}, {std::nan(""), 0, false},
               {0, INFINITY, false}};
  for (const TCase &c : cases) {
    const auto point = GeoMetadataFromCall(c.Lat, c.Lon, QStringLiteral("de"), QStringLiteral("Marienplatz"));
    ASSERT_EQ(point.has_value(), c.Kept) << c.Lat << " " << c.Lon;
    // A dropped point has no fields to look at, and reading an empty optional is undefined.
    if (!point) continue;
    // Compared exactly, since a kept value has to pass through unrounded.
    EXPECT_EQ(double(point->Latitude), c.Lat);
    EXPECT_EQ(double(point->Longitude), c.Lon);
    EXPECT_EQ(point->CountryCode, QStringLiteral("de"));
    EXPECT_EQ(point->Address, QStringLiteral("Marienplatz"));
  }
}
