#pragma once
// What the geotag window needs besides the browser engine: the point it
// receives (TGeoMetadata), the map source it is configured with, and which
// addresses the map page may reach.
//
// The map source lives in the user's settings, group "GeoTag" of Lumivue's
// file ("Software\Tenvaro\Lumivue\GeoTag"):
//   TileUrl          tile address template with {z}, {x}, {y} (and {s} for
//                    a subdomain, {r} for "@2x" tiles), e.g.
//                    "https://tile.example.org/{z}/{x}/{y}.png"
//   TileAttribution  the credit the tile server asks for (HTML)
//   GeocoderUrl      reverse-geocoder template with {lat} and {lon}, answering
//                    JSON; empty: clicks give the point without an address
//   AddressPath      dotted path of the address in that answer
//                    ("display_name", "features.0.properties.label")
//   CountryCodePath  dotted path of the country code ("address.country_code")
// Nothing is preset: a map service names its own terms, and a key it needs
// belongs in these addresses. Without a tile address the window says that
// no map source is configured.
//
// Thread contract: none; plain values.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

struct TGeoMetadata {
  long double Latitude = 0;   // degrees, north positive
  long double Longitude = 0;  // degrees, east positive
  QString CountryCode;
  QString Address;
};
Q_DECLARE_METATYPE(TGeoMetadata)

// The point a page hands back, checked: finite degrees within the globe's
// ranges, else nothing.
std::optional<TGeoMetadata> GeoMetadataFromCall(double latitude, double longitude, const QString &countryCode,
                                                 const QString &address);

class TGeotagSettings {
 public:
  static const QString RegistryKey;  // "Software\Tenvaro\Lumivue\GeoTag"

  QString TileUrl;
  QString TileAttribution;
  QString GeocoderUrl;
  QString AddressPath;
  QString CountryCodePath;

  // The user's values; missing ones are empty.
  static TGeotagSettings Load();
  bool Save() const;

  bool HasMapSource() const { return !TileUrl.trimmed().isEmpty(); }

  // True for an address the page may load: http or https on the scheme, host
  // and port of the tile or geocoder template ({s} stands for one host label).
  bool Allows(const QUrl &url) const;

  // The script "config.js" that hands these values to the page.
  QByteArray ConfigScript() const;

 private:
  struct TOrigin {
    QString Scheme;
    QStringList HostLabels;  // "{s}" matches any one label
    int Port = -1;
  };
  static std::optional<TOrigin> OriginOf(const QString &urlTemplate);
};
