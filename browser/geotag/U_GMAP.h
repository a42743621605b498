#pragma once
// Pieces of a Leaflet map page: the head, the map, markers for waypoints and
// photos, GPX tracks and the foot. A user strings the pieces together in
// that order (head, InitMap, any markers and tracks, foot) and serves the
// page through the geotag window's scheme, where "leaflet/..." and
// "icons/..." resolve to the embedded Leaflet and our marker pictures.
//
// Every text that reaches a script is written as a JSON string literal with
// "<", ">" and "&" escaped, so no file name or caption can end the script or
// the string it sits in; numbers are written in the C locale. Lines of a
// piece are separated by a single CR.
//
// Thread contract: none; any thread, one object per thread.

#include <QString>

// `text` as a JavaScript string literal (quotes included) that is safe inside
// an HTML script element.
QString ScriptString(const QString &text);
// `value` as a JavaScript number in the C locale ("2.35", never "2,35").
QString ScriptNumber(double value);

class T_GMAP {
 public:
  // The tile layer that InitMap adds: a URL template with {z}, {x}, {y}
  // (and optionally {s}) and its attribution (HTML, as Leaflet shows it).
  QString TileUrl;
  QString TileAttribution;

  // Why the last AddGpx gave no track; empty after a good one.
  QString LastError;

  // The document head: Leaflet's style sheet and script, the page's style,
  // the start of load() and the two marker icons PhotoIcon and StartIcon.
  // There is no polyline encoder any more: tracks are written as point
  // arrays, so LoadPolylineEncoder changes nothing.
  QString GetHtmlHeader(bool LoadPolylineEncoder) const;
  // The map in the element "map", fitted between the two corners and centred
  // on the first at Zoom, with its controls, the tile layer and a click
  // listener that puts a marker on the clicked point.
  QString InitMap(double FirstCoordinateLon, double FirstCoordinateLat, double SecondCoordinateLon,
                  double SecondCoordinateLat, int Zoom) const;
  // A start marker whose popup shows HtmlText (HTML, the caller's own).
  QString AddWaypoint(const QString &HtmlText, double Longitude, double Latitude) const;
  // A camera marker whose popup shows the photo's path as plain text.
  QString AddPhotoPosition(int Index, const QString &PhotoPath, double Lat, double Lon) const;
  QString AddPhoto(int Index, const QString &PhotoPath) const;
  // One blue polyline per track ("trk") of the GPX file, its points read
  // here and written into the piece. An unreadable or malformed file gives
  // an empty piece and LastError.
  QString AddGpx(const QString &FilePath);
  // Closes load(), the script and the head, and writes the body with the map
  // element filling the page.
  QString GetHtmlFooter() const;
};
