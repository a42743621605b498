/*
 * Keeps the user's map source and derives from it which addresses the page may load. Load and Save
 * move five strings between the object and the settings store, and ConfigScript passes the same
 * strings to the page. Allows works out the origins of both templates anew on each call through
 * OriginOf, so a changed field counts at once. GeoMetadataFromCall stands apart and checks a
 * point's coordinates.
 */
#include "U_GeotagSettings.h"

#include <QRegularExpression>
#include <cmath>

#include "U_GMAP.h"
#include "U_SystemUtils.h"

const QString TGeotagSettings::RegistryKey = QStringLiteral("Software\\Tenvaro\\Lumivue\\GeoTag");

namespace {

const TRegRoot HKCU = TRegRoot::HKEY_CURRENT_USER;

// Lower case suffices because Allows lowers the host first. An empty label does not match.
bool IsHostLabel(const QString &label) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]+$"));
  return pattern.match(label).hasMatch();
}

}  // namespace

// Out-of-range values are refused, not clamped: 90 passes, 90.1 gives nothing. The two texts are
// taken over as they are and may be empty.
std::optional<TGeoMetadata> GeoMetadataFromCall(double latitude, double longitude, const QString &countryCode,
                                                 const QString &address) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 ||
      std::fabs(longitude) > 180)
    return std::nullopt;
  TGeoMetadata result;
  result.Latitude = latitude;
  result.Longitude = longitude;
  result.CountryCode = countryCode;
  result.Address = address;
  return result;
}

// Blanks around addresses and paths are cut, as they would otherwise become part of them; the
// attribution stays as stored.
TGeotagSettings TGeotagSettings::Load() {
  TGeotagSettings s;
  s.TileUrl = RegistryReadString(HKCU, RegistryKey, QStringLiteral("TileUrl"), QString()).trimmed();
  s.TileAttribution = RegistryReadString(HKCU, RegistryKey, QStringLiteral("TileAttribution"), QString());
  s.GeocoderUrl = RegistryReadString(HKCU, RegistryKey, QStringLiteral("GeocoderUrl"), QString()).trimmed();
  s.AddressPath = RegistryReadString(HKCU, RegistryKey, QStringLiteral("AddressPath"), QString()).trimmed();
  s.CountryCodePath = RegistryReadString(HKCU, RegistryKey, QStringLiteral("CountryCodePath"), QString()).trimmed();
  return s;
}

bool TGeotagSettings::Save() const {
  bool ok = RegistryWriteString(HKCU, RegistryKey, QStringLiteral("TileUrl"), TileUrl);
  // The write stands to the left of "&& ok" so that it still runs after an earlier failure; the
  // other way round, the first failure would skip the remaining values.
  ok = RegistryWriteString(HKCU, RegistryKey, QStringLiteral("TileAttribution"), TileAttribution) && ok;
  ok = RegistryWriteString(HKCU, RegistryKey, QStringLiteral("GeocoderUrl"), GeocoderUrl) && ok;
  ok = RegistryWriteString(HKCU, RegistryKey, QStringLiteral("AddressPath"), AddressPath) && ok;
  ok = RegistryWriteString(HKCU, RegistryKey, QStringLiteral("CountryCodePath"), CountryCodePath) && ok;
  return ok;
}

std::optional<TGeotagSettings::TOrigin> TGeotagSettings::OriginOf(const QString &urlTemplate) {
  if (urlTemplate.isEmpty()) return std::nullopt;
  // Placeholders become harmless values so the template parses as an
  // address; the subdomain one is kept as a label of its own.
  QString sample = urlTemplate;
  for (const char *name : {"{z}", "{x}", "{y}", "{lat}", "{lon}"}) sample.replace(QLatin1String(name), QLatin1String("0"));
  sample.replace(QLatin1String("{r}"), QString());
  sample.replace(QLatin1String("{s}"), QLatin1String("subdomain-placeholder"));
  const QUrl url(sample, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty())
    return std::nullopt;
  TOrigin origin;
  origin.Scheme = scheme;
  origin.Port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  origin.HostLabels = url.host().split(u'.');
  // Only a whole label turns back into {s}. In "{s}-tiles.example.org" the first label stays
  // literal text and matches no real subdomain.
  for (QString &label : origin.HostLabels)
    if (label == QLatin1String("subdomain-placeholder")) label = QStringLiteral("{s}");
  return origin;
}

bool TGeotagSettings::Allows(const QUrl &url) const {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  const QStringList labels = url.host().toLower().split(u'.');
  for (const QString &configured : {TileUrl, GeocoderUrl}) {
    const std::optional<TOrigin> origin = OriginOf(configured);
    // Equal label counts are also what lets the loop below index both lists with i. An empty or
    // unusable template has no origin and allows nothing.
    if (!origin || origin->Scheme != scheme || origin->Port != port || origin->HostLabels.size() != labels.size())
      continue;
    bool same = true;
    for (qsizetype i = 0; i < labels.size() && same; ++i) {
      const QString &want = origin->HostLabels[i];
      same = want == QLatin1String("{s}") ? IsHostLabel(labels[i]) : want == labels[i];
    }
    if (same) return true;
  }
  return false;
}

QByteArray TGeotagSettings::ConfigScript() const {
  const QString script = QStringLiteral("var GeoTagConfig = {\n  tileUrl: ") + ScriptString(TileUrl) +
                         QStringLiteral(",\n  attribution: ") + ScriptString(TileAttribution) +
                         QStringLiteral(",\n  geocoderUrl: ") + ScriptString(GeocoderUrl) +
                         QStringLiteral(",\n  addressPath: ") + ScriptString(AddressPath) +
                         QStringLiteral(",\n  countryCodePath: ") + ScriptString(CountryCodePath) +
                         QStringLiteral("\n};\n");
  return script.toUtf8();
}
