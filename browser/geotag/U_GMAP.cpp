/*
 * Builds a Leaflet page from text fragments that share one JavaScript function, load().
 * GetHtmlHeader opens that function and leaves it open, InitMap creates the map in it, the marker
 * and track methods add layers to that map, and GetHtmlFooter closes it, so the pieces only run in
 * that order. Captions, paths and tile settings enter the script through ScriptString. AddGpx is
 * the one method that changes the object, by setting LastError.
 */
#include "U_GMAP.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QXmlStreamReader>
#include <cmath>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "Various_utils_Qt.h"

namespace {

const QChar kCR = u'\r';

// The closing CR lets pieces be joined without their lines running together. An empty list would
// still give one CR.
QString Lines(const QStringList &lines) { return lines.join(kCR) + kCR; }

bool ValidPoint(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

// Leaflet takes the latitude first, while InitMap and AddWaypoint receive the longitude first, so
// their arguments change places on the way here.
QString LatLng(double lat, double lon) {
  return QStringLiteral("L.latLng(") + ScriptNumber(lat) + u',' + ScriptNumber(lon) + u')';
}

// The options of a marker icon; anchors as the map's pictures want them.
QString IconOptions(const char *picture) {
  return QStringLiteral("{iconUrl: 'icons/%1.svg', iconSize: [20, 20], shadowSize: [22, 20], "
                        "iconAnchor: [6, 20], popupAnchor: [5, 1]}")
      .arg(QLatin1String(picture));
}

}  // namespace

QString ScriptString(const QString &text) {
  // A one-element array is the one way QJsonDocument writes a lone string.
  QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  // Strips the array's brackets but keeps the quotes: ["a"] has five characters, and mid(1, 3)
  // leaves "a".
  json = json.mid(1, json.size() - 2);
  QString out;
  out.reserve(json.size() + 16);
  for (const QChar c : json) {
    switch (c.unicode()) {
      case u'<': out += QLatin1String("\\u003c"); break;
      case u'>': out += QLatin1String("\\u003e"); break;
      case u'&': out += QLatin1String("\\u0026"); break;
      case 0x2028: out += QLatin1String("\\u2028"); break;
      case 0x2029: out += QLatin1String("\\u2029"); break;
      default: out += c;
    }
  }
  return out;
}

QString ScriptNumber(double value) {
  // Qt would write "nan" or "inf", which JavaScript does not know; infinities become NaN too.
  if (!std::isfinite(value)) return QStringLiteral("NaN");
  // QString::number never uses the user's locale.
  return QString::number(value, 'g', 15);
}

QString T_GMAP::GetHtmlHeader(bool LoadPolylineEncoder) const {
  Q_UNUSED(LoadPolylineEncoder);
  // map is declared outside load() and is global; the icons are locals of load(), visible to later
  // pieces because these continue the same function.
  return Lines({
      QStringLiteral("<!DOCTYPE html>"),
      QStringLiteral("<html>"),
      QStringLiteral("<head>"),
      QStringLiteral("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>"),
      QStringLiteral("<title>Map</title>"),
      QStringLiteral("<link rel=\"stylesheet\" href=\"leaflet/leaflet.css\"/>"),
      QStringLiteral("<style type=\"text/css\">"),
      QStringLiteral("html, body {width: 100%; height: 100%;}"),
      QStringLiteral("body {margin: 0px;}"),
      QStringLiteral("#map {width: 100%; height: 100%;}"),
      QStringLiteral("</style>"),
      QStringLiteral("<script src=\"leaflet/leaflet.js\"></script>"),
      QStringLiteral("<script type=\"text/javascript\">"),
      QStringLiteral("var map = null;"),
      QStringLiteral("function load(){"),
      QStringLiteral("var PhotoIcon = L.icon(") + IconOptions("camera") + QStringLiteral(");"),
      QStringLiteral("var StartIcon = L.icon(") + IconOptions("pushpin") + QStringLiteral(");"),
  });
}

QString T_GMAP::InitMap(double FirstCoordinateLon, double FirstCoordinateLat, double SecondCoordinateLon,
                        double SecondCoordinateLat, int Zoom) const {
  // The order of the script matters: getBounds fails in Leaflet until setView has given the map a
  // view. fitZoom and mapZoom receive the zoom that would show both corners, but the view itself
  // opens on the first corner at Zoom.
  return Lines({
      QStringLiteral("var fitBound = L.latLngBounds(") + LatLng(FirstCoordinateLat, FirstCoordinateLon) +
          QStringLiteral(", ") + LatLng(SecondCoordinateLat, SecondCoordinateLon) + QStringLiteral(");"),
      QStringLiteral("var mapTypes;"),
      QStringLiteral("var fitZoom = 14;"),
      QStringLiteral("var mapZoom = 14;"),
      QStringLiteral("var mapBounds = null;"),
      QStringLiteral("var markers = [];"),
      QStringLiteral("var bullonOn = false;"),
      QStringLiteral("var curPOIID = null;"),
      QStringLiteral("var cLat = null;"),
      QStringLiteral("var cLng = null;"),
      QStringLiteral("map = L.map(\"map\", {zoomControl: true});"),
      QStringLiteral("var tiles = L.tileLayer(") + ScriptString(TileUrl) + QStringLiteral(", {attribution: ") +
          ScriptString(TileAttribution) + QStringLiteral(", maxZoom: 19}).addTo(map);"),
      QStringLiteral("mapTypes = {\"Map\": tiles};"),
      QStringLiteral("L.control.layers(mapTypes).addTo(map);"),
      QStringLiteral("L.control.scale().addTo(map);"),
      QStringLiteral("mapZoom = map.getBoundsZoom(fitBound);"),
      QStringLiteral("fitZoom = mapZoom;"),
      QStringLiteral("map.setView(") + LatLng(FirstCoordinateLat, FirstCoordinateLon) + QStringLiteral(", ") +
          QString::number(Zoom) + QStringLiteral(");"),
      QStringLiteral("mapBounds = map.getBounds();"),
      QStringLiteral("map.doubleClickZoom.enable();"),
      QStringLiteral("map.scrollWheelZoom.enable();"),
      QStringLiteral("map.on(\"popupclose\", function() { bullonOn = false; curPOIID = null; });"),
      QStringLiteral("map.on(\"click\", function(e) {"),
      QStringLiteral("  cLat = e.latlng.lat; cLng = e.latlng.lng;"),
      QStringLiteral("  var clicked = L.marker(e.latlng);"),
      QStringLiteral("  markers.push(clicked);"),
      QStringLiteral("  clicked.addTo(map);"),
      QStringLiteral("});"),
  });
}

QString T_GMAP::AddWaypoint(const QString &HtmlText, double Longitude, double Latitude) const {
  // A point out of range yields an empty piece, which can be joined to the page like any other.
  if (!ValidPoint(Latitude, Longitude)) return {};
  // Several pieces may declare point and markerStart again: var allows it within one function, and
  // earlier markers are already on the map.
  return Lines({
      QStringLiteral("var point = ") + LatLng(Latitude, Longitude) + u';',
      QStringLiteral("var markerStart = L.marker(point, {icon: StartIcon});"),
      QStringLiteral("markerStart.bindPopup(") + ScriptString(HtmlText + QStringLiteral("<br>")) +
          QStringLiteral(");"),
      QStringLiteral("map.addLayer(markerStart);"),
  });
}

QString T_GMAP::AddPhotoPosition(int Index, const QString &PhotoPath, double Lat, double Lon) const {
  if (!ValidPoint(Lat, Lon)) return {};
  const QString n = QString::number(Index);
  return Lines({
      QStringLiteral("var PhotoIcon") + n + QStringLiteral(" = L.icon(PhotoIcon.options);"),
      QStringLiteral("var point = ") + LatLng(Lat, Lon) + u';',
      QStringLiteral("var marker") + n + QStringLiteral(" = L.marker(point, {icon: PhotoIcon") + n +
          QStringLiteral("});"),
      // The path is text, not markup.
      QStringLiteral("var htmlPhoto") + n + QStringLiteral(" = ") +
          ScriptString(PhotoPath.toHtmlEscaped() + QStringLiteral("<br>")) + u';',
      QStringLiteral("marker") + n + QStringLiteral(".bindPopup(htmlPhoto") + n + QStringLiteral(");"),
      QStringLiteral("map.addLayer(marker") + n + QStringLiteral(");"),
  });
}

QString T_GMAP::AddPhoto(int Index, const QString &PhotoPath) const {
  Q_UNUSED(Index);
  Q_UNUSED(PhotoPath);
  return {};
}

// An empty result with an empty LastError means that the file was well formed but held no usable
// track point.
QString T_GMAP::AddGpx(const QString &FilePath) {
  LastError.clear();
  QFile file(FilePath);
  QString why;
  if (!OpenRegularFile(file, &why)) {
    LastError = SafeFormat(localise_in_code(QStringLiteral("\"%s\" cannot be read: %s")),
                           {IsolatedText(FilePath), why});
    return {};
  }
  QXmlStreamReader xml(&file);
  std::vector<QJsonArray> tracks;
  int depthInTrack = 0;  // elements open inside the current "trk", 0 outside
  // atEnd() also turns true on a parse error, so malformed input ends the loop.
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::DTD) {
      // GPX has none; a declaration could only define entities.
      xml.raiseError(QStringLiteral("a document type declaration is not allowed"));
      break;
    }
    if (token == QXmlStreamReader::StartElement) {
      // Counting open elements finds the end of the track without comparing names: trk, trkseg and
      // trkpt raise the depth to 1, 2 and 3, and their end tags bring it back to 0. Points of all
      // segments of a track go into the same array, so they form one line.
      if (depthInTrack > 0) {
        ++depthInTrack;
        if (xml.name() == QLatin1String("trkpt")) {
          bool okLat = false, okLon = false;
          const double lat = xml.attributes().value(QLatin1String("lat")).toDouble(&okLat);
          const double lon = xml.attributes().value(QLatin1String("lon")).toDouble(&okLon);
          // A missing or non-numeric attribute clears its ok flag, and ValidPoint refuses "nan".
          // Such a point is left out and the line joins its neighbours.
          if (okLat && okLon && ValidPoint(lat, lon)) tracks.back().append(QJsonArray{lat, lon});
        }
      } else if (xml.name() == QLatin1String("trk")) {
        depthInTrack = 1;
        tracks.emplace_back();
      }
    } else if (token == QXmlStreamReader::EndElement && depthInTrack > 0) {
      --depthInTrack;
    }
  }
  // Also reached through the raiseError above. Tracks read before the error are dropped, so a
  // damaged file never gives a partial piece.
  if (xml.hasError()) {
    LastError =
        SafeFormat(localise_in_code(QStringLiteral("\"%s\" is not a readable GPX file (line %d): %s")),
                   {IsolatedText(FilePath), int(xml.lineNumber()), xml.errorString()});
    return {};
  }
  QStringList lines;
  for (const QJsonArray &points : tracks) {
    if (points.isEmpty()) continue;
    // Numbers in JSON are written in the C locale.
    lines << QStringLiteral("L.polyline(") + QString::fromUtf8(QJsonDocument(points).toJson(QJsonDocument::Compact)) +
                 QStringLiteral(", {color: \"#0000ff\", weight: 6, opacity: 0.6}).addTo(map);");
  }
  return lines.isEmpty() ? QString() : Lines(lines);
}

// The body's onload runs load() once the "map" element exists, which L.map needs to find it.
QString T_GMAP::GetHtmlFooter() const {
  return Lines({
      QStringLiteral("}"),
      QStringLiteral("</script>"),
      QStringLiteral("</head>"),
      QStringLiteral("<body onload=\"load()\">"),
      QStringLiteral("<div id=\"map\"></div>"),
      QStringLiteral("</body>"),
      QStringLiteral("</html>"),
  });
}
