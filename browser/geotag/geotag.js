// The reverse-geocoding map of the geotag window. A click on the map asks the
// configured geocoder for the address of the point, shows it in a popup and
// hands point, country code and address to the program through the channel
// object "external". GeoTagConfig comes from config.js.
'use strict';

var map = null;
var marker = null;
var bridge = null;  // the program's "external" object, once the channel is up

function initialize() {
  map = L.map('map_canvas').setView([40.730885, -73.997383], 15);
  L.tileLayer(GeoTagConfig.tileUrl, {attribution: GeoTagConfig.attribution, maxZoom: 19}).addTo(map);
  map.on('click', getAddress);
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.external;
  });
}

function escapeHtml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// The value at a dotted path ("address.country_code", "features.0.name"),
// as text; empty when the answer has none there.
function valueAt(answer, path) {
  if (!path) return '';
  var value = answer;
  var steps = path.split('.');
  for (var i = 0; i < steps.length; i++) {
    if (value === null || typeof value !== 'object' || !Object.prototype.hasOwnProperty.call(value, steps[i]))
      return '';
    value = value[steps[i]];
  }
  return (typeof value === 'string' || typeof value === 'number') ? String(value) : '';
}

function getAddress(event) {
  if (!event || !event.latlng) return;
  // A map panned round the world gives longitudes past 180; only those are
  // wrapped (wrapping costs the last digits).
  var latlng = event.latlng;
  if (latlng.lng < -180 || latlng.lng > 180) latlng = latlng.wrap();
  if (!GeoTagConfig.geocoderUrl) {
    showAddress({}, 200, latlng);
    return;
  }
  // JavaScript writes numbers the same way in every locale.
  var url = GeoTagConfig.geocoderUrl.replace(/\{lat\}/g, latlng.lat.toFixed(7))
                                    .replace(/\{lon\}/g, latlng.lng.toFixed(7));
  fetch(url, {credentials: 'omit'}).then(function (response) {
    if (response.status !== 200) {
      showAddress(null, response.status, latlng);
      return;
    }
    return response.json().then(function (answer) {
      showAddress(answer, 200, latlng);
    }, function () {
      showAddress(null, response.status, latlng);
    });
  }, function () {
    showAddress(null, 0, latlng);
  });
}

function showAddress(response, code, latlng) {
  if (marker) {
    map.removeLayer(marker);
    marker = null;
  }
  if (!response || code !== 200) {
    alert('Status Code:' + code);
    return;
  }
  var place = {
    lat: latlng.lat,
    lon: latlng.lng,
    countryCode: GeoTagConfig.geocoderUrl ? valueAt(response, GeoTagConfig.countryCodePath) : '',
    address: GeoTagConfig.geocoderUrl ? valueAt(response, GeoTagConfig.addressPath) : ''
  };
  marker = L.marker(latlng).addTo(map);
  marker.bindPopup('<b>latlng:</b>' + place.lat + ',' + place.lon + '<br>' +
                   '<b>Address:</b>' + escapeHtml(place.address) + '<br>' +
                   '<b>Country code:</b> ' + escapeHtml(place.countryCode)).openPopup();
  ReturnToApp(place);
}

function ReturnToApp(place) {
  if (bridge) bridge.GetCoordinates(place.lat, place.lon, place.countryCode, place.address);
}
