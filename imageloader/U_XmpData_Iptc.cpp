// IPTC datasets in the Photoshop resources of APP13, and ICC profiles in
// APP2 chunks.

#include <QCryptographicHash>
#include <QtEndian>

#include "U_XmpData.h"

namespace {

// The length is given because the identifier ends in a zero byte, at which a plain literal would
// stop. Callers use its size() to skip the identifier.
const QByteArray kPhotoshop("Photoshop 3.0\0", 14);
const QByteArray kIccSignature("ICC_PROFILE\0", 12);
constexpr quint16 kIptcResource = 0x0404;
constexpr quint16 kIptcDigestResource = 0x0425;
// A JPEG segment stores its length in 16 bits and counts the two length bytes, so 65535 - 2 bytes
// are left for the payload.
constexpr int kMaxPayload = 65533;

// No bounds check here or in Be32: the caller must have tested that the bytes exist.
quint16 Be16(const char *p) {
  return qFromBigEndian<quint16>(p);
}
quint32 Be32(const char *p) {
  return qFromBigEndian<quint32>(p);
}

// Writes only the low 16 bits and drops the rest silently; AppendBe32 relies on that split, and
// other callers pass values that fit.
void AppendBe16(QByteArray &out, quint32 v) {
  out.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}
void AppendBe32(QByteArray &out, quint32 v) {
  AppendBe16(out, v >> 16);
  AppendBe16(out, v & 0xFFFF);
}

// One image resource block. Photoshop names the signature "8BIM"; a few other
// writers use their own.
struct TResource {
  QByteArray Signature;
  quint16 Id = 0;
  QByteArray Name;  // the Pascal name with its length byte and padding, as stored
  QByteArray Data;
};

// Four bytes outside this set end the walk in ParseResources, so everything from there on is
// carried as raw tail and resources behind it are not seen.
bool IsResourceSignature(QByteArrayView sig) {
  return sig == "8BIM" || sig == "PHUT" || sig == "AgHg" || sig == "DCSR" || sig == "MeSa";
}

// Splits resource blocks; bytes that do not form a block (zero padding,
// damage) end the list and are answered in tail so a rewrite keeps them.
QList<TResource> ParseResources(const QByteArray &data, QByteArray *tail) {
  QList<TResource> list;
  qsizetype pos = 0;
  const qsizetype size = data.size();
  // The smallest block is 12 bytes: signature 4, id 2, empty name with padding 2, size 4.
  while (size - pos >= 12 && IsResourceSignature(QByteArrayView(data).sliced(pos, 4))) {
    TResource r;
    r.Signature = data.mid(pos, 4);
    r.Id = Be16(data.constData() + pos + 4);
    // The name field is the length byte plus the characters, padded to an even size: an empty name
    // takes 1 + 1 = 2 bytes, "abc" takes 4, "abcd" takes 5 + 1 = 6.
    const qsizetype nameLen = 1 + quint8(data[pos + 6]);
    const qsizetype namePadded = nameLen + (nameLen & 1);
    // Leaves pos at the start of this block, so the whole incomplete block goes into tail.
    if (size - pos - 6 < namePadded + 4) break;
    r.Name = data.mid(pos + 6, namePadded);
    const qsizetype sizePos = pos + 6 + namePadded;
    const quint32 dataSize = Be32(data.constData() + sizePos);
    const qsizetype dataPos = sizePos + 4;
    if (dataSize > quint32(size - dataPos)) {
      // Cut short: keep what is there so the datasets inside still read.
      r.Data = data.mid(dataPos);
      list.append(r);
      pos = size;
      break;
    }
    r.Data = data.mid(dataPos, dataSize);
    list.append(r);
    // Data of odd size is followed by a pad byte that the stored size does not count. If the last
    // block lacks it, pos ends one past size; the signed loop test and the tail test both cope
    // with that.
    pos = dataPos + dataSize + (dataSize & 1);
  }
  if (tail) *tail = pos < size ? data.mid(pos) : QByteArray();
  return list;
}

// Inverse of ParseResources. Size and padding are computed from Data, so a caller may replace Data
// freely, while Name must already hold its length byte and padding.
QByteArray SaveResources(const QList<TResource> &list, const QByteArray &tail) {
  QByteArray out;
  for (const TResource &r : list) {
    out += r.Signature;
    AppendBe16(out, r.Id);
    out += r.Name;
    AppendBe32(out, quint32(r.Data.size()));
    out += r.Data;
    if (r.Data.size() & 1) out.append('\0');
  }
  return out + tail;
}

// One dataset of any record, unlike TIptcSegment, which holds record 2 only; a rewrite needs the
// others to carry them over.
struct TDataset {
  quint8 Record = 0;
  quint8 Number = 0;
  QByteArray Value;
};

// Reads datasets until the data ends or stops making sense: a dataset that
// does not start with the tag byte, or is cut short, ends the list.
QList<TDataset> ParseDatasets(const QByteArray &data) {
  QList<TDataset> list;
  qsizetype pos = 0;
  const qsizetype size = data.size();
  // A dataset header is 5 bytes: tag, record, number and a two-byte length.
  while (size - pos >= 5 && quint8(data[pos]) == 0x1C) {
    TDataset d;
    d.Record = quint8(data[pos + 1]);
    d.Number = quint8(data[pos + 2]);
    quint32 length = Be16(data.constData() + pos + 3);
    pos += 5;
    if (length & 0x8000) {
      // Extended form: the low bits give the size of the length field.
      const int fieldSize = int(length & 0x7FFF);
      if (fieldSize < 1 || fieldSize > 4 || size - pos < fieldSize) break;
      length = 0;
      // Example: a length of 0x8004 announces 4 bytes, and 00 01 00 00 in them gives a value of
      // 65536 bytes.
      for (int i = 0; i < fieldSize; ++i) length = (length << 8) | quint8(data[pos + i]);
      pos += fieldSize;
    }
    if (length > quint64(size - pos)) break;
    d.Value = data.mid(pos, length);
    pos += length;
    list.append(d);
  }
  return list;
}

// Values from 0x8000 bytes up need the extended form, because the top bit of the short length is
// what ParseDatasets takes as its mark.
void AppendDataset(QByteArray &out, quint8 record, quint8 number, const QByteArray &value) {
  out.append(char(0x1C)).append(char(record)).append(char(number));
  if (value.size() < 0x8000) {
    AppendBe16(out, quint32(value.size()));
  } else {
    AppendBe16(out, 0x8004);
    AppendBe32(out, quint32(value.size()));
  }
  out += value;
}

// The Photoshop APP13 segments in file order; large resource sets are split
// over several.
QList<TJpegSegment> PhotoshopSegments(const QByteArray &stream, const TJpegLayout &layout) {
  QList<TJpegSegment> list;
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == kMarkerApp13 && JpegPayloadStartsWith(stream, s, kPhotoshop)) list.append(s);
  return list;
}

// Dropping the identifier of each segment makes the payloads contiguous, so a resource that runs
// across a segment border parses as one.
QByteArray JoinedPayloads(const QByteArray &stream, const QList<TJpegSegment> &segments, qsizetype skip) {
  QByteArray out;
  for (const TJpegSegment &s : segments) out += JpegSegmentPayload(stream, s).mid(skip);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

TIptcSegment &TIptcList::Add() {
  FItems.append(TIptcSegment{});
  return FItems.last();
}

TIptcSegment *TIptcList::GetSegmentByType(quint8 type) {
  for (qsizetype i = FItems.size() - 1; i >= 0; --i)
    if (FItems[i].IptcType == type) return &FItems[i];
  return nullptr;
}

QByteArray TIptcList::GetTypeValue(quint8 type) const {
  for (qsizetype i = FItems.size() - 1; i >= 0; --i)
    if (FItems[i].IptcType == type) return FItems[i].Value;
  return {};
}

// With repeated datasets only the last one is overwritten and the earlier ones stay. An empty
// value is stored, not taken as removal, so it still counts for HasIptc and is written with length
// zero.
void TIptcList::SetTypeValue(quint8 type, const QByteArray &value) {
  if (TIptcSegment *s = GetSegmentByType(type)) {
    s->Value = value;
    return;
  }
  TIptcSegment &s = Add();
  s.IptcType = type;
  s.Value = value;
}

QString TIptcData::DatasetName(quint8 dataset) {
  switch (dataset) {
    case dsTitle:
      return QStringLiteral("Title");
    case dsUrgency:
      return QStringLiteral("Urgency");
    case dsKeywords:
      return QStringLiteral("Keywords");
    case dsInstructions:
      return QStringLiteral("Instructions");
    case dsCreator:
      return QStringLiteral("Creator");
    case dsCreatorTitle:
      return QStringLiteral("CreatorTitle");
    case dsCity:
      return QStringLiteral("City");
    case dsState:
      return QStringLiteral("State");
    case dsCountryCode:
      return QStringLiteral("CountryCode");
    case dsCountry:
      return QStringLiteral("Country");
    case dsTransmissionReference:
      return QStringLiteral("TransmissionReference");
    case dsHeadline:
      return QStringLiteral("Headline");
    case dsCredit:
      return QStringLiteral("Credit");
    case dsSource:
      return QStringLiteral("Source");
    case dsCopyright:
      return QStringLiteral("Copyright");
    case dsDescription:
      return QStringLiteral("Description");
    case dsDescriptionWriter:
      return QStringLiteral("DescriptionWriter");
    default:
      return {};
  }
}

// Uses the first IPTC resource only. True means that the resource exists, even when no dataset
// came out of it; HasIptc tells whether the list holds something.
bool TIptcData::ReadIptcFromResources(const QByteArray &resources) {
  for (const TResource &r : ParseResources(resources, nullptr)) {
    if (r.Id != kIptcResource) continue;
    ReadIptcDatasets(r.Data);
    return true;
  }
  return false;
}

// Appends to the list without clearing it, so reading twice into one object doubles the datasets
// unless Clear comes between.
bool TIptcData::ReadIptcDatasets(const QByteArray &datasets) {
  bool found = false;
  for (const TDataset &d : ParseDatasets(datasets)) {
    if (d.Record != 2 || d.Number == 0) continue;  // envelope, record version, other records
    TIptcSegment &s = FIptcSegments.Add();
    s.IptcType = d.Number;
    s.Value = d.Value;
    found = true;
  }
  return found;
}

// Unlike the writer, this does not refuse a damaged layout: the segments that the walk did list
// are still read.
bool TIptcData::ReadIptcFromJpeg(const QByteArray &stream) {
  const TJpegLayout layout = JpegLayout(stream);
  const QList<TJpegSegment> segments = PhotoshopSegments(stream, layout);
  if (segments.isEmpty()) return false;
  return ReadIptcFromResources(JoinedPayloads(stream, segments, kPhotoshop.size()));
}

bool TIptcData::ReadIPTC(const QString &fileName, QString *error) {
  QByteArray head;
  return ReadJpegHead(fileName, head, error) && ReadIptcFromJpeg(head);
}

bool TIptcData::AddJpegITPC(QByteArray &stream) const {
  if (!HasIptc()) return true;
  const TJpegLayout layout = JpegLayout(stream);
  if (!layout.IsJpeg || layout.Damaged) return false;  // segments past the damage are unknown
  const QList<TJpegSegment> old = PhotoshopSegments(stream, layout);

  QByteArray tail;
  QList<TResource> resources;
  if (!old.isEmpty()) resources = ParseResources(JoinedPayloads(stream, old, kPhotoshop.size()), &tail);
  // Points into resources, so nothing may be appended to the list while it is in use; the append
  // below happens only when it is null.
  TResource *iptc = nullptr;
  for (TResource &r : resources)
    if (r.Id == kIptcResource) {
      iptc = &r;
      break;
    }

  // Datasets of other records, and the record version, are not ours to drop;
  // records are written in ascending order as the format asks.
  const QList<TDataset> kept = iptc ? ParseDatasets(iptc->Data) : QList<TDataset>();
  QByteArray data;
  bool version = false;
  // Record 2 datasets of the old block are left out on purpose, since the object's own list
  // replaces them. Old 1:90, 2:0, 2:5, 7:10 with a list holding only 2:120 gives 1:90, 2:0, 2:120,
  // 7:10.
  for (const TDataset &d : kept)
    if (d.Record < 2 || (d.Record == 2 && d.Number == 0)) {
      AppendDataset(data, d.Record, d.Number, d.Value);
      version = version || d.Record == 2;
    }
  // Record 2 opens with its version; a stream without IPTC gets the current
  // one (4).
  if (!version) AppendDataset(data, 2, 0, QByteArray("\x00\x04", 2));
  for (const TIptcSegment &s : FIptcSegments.Items()) AppendDataset(data, 2, s.IptcType, s.Value);
  for (const TDataset &d : kept)
    if (d.Record > 2) AppendDataset(data, d.Record, d.Number, d.Value);

  if (!iptc) {
    // The two zero bytes are an empty name: length byte 0 and its padding.
    resources.append(TResource{QByteArray("8BIM"), kIptcResource, QByteArray(2, '\0'), {}});
    iptc = &resources.last();
  }
  iptc->Data = data;
  // The digest resource holds an MD5 (16 bytes) of the IPTC block, which must follow the new data
  // or a reader comparing them would see a mismatch. None is added when the file had none.
  for (TResource &r : resources)
    if (r.Id == kIptcDigestResource && r.Data.size() == 16)
      r.Data = QCryptographicHash::hash(data, QCryptographicHash::Md5);

  const QByteArray payload = kPhotoshop + SaveResources(resources, tail);
  // All old segments are merged into one, so the whole resource set must fit it. MakeJpegSegment
  // answers empty for a longer payload, and putting that in would delete the old segments.
  if (payload.size() > kMaxPayload) return false;
  return JpegPutSegments(stream, layout, old, MakeJpegSegment(kMarkerApp13, payload));
}

// ---------------------------------------------------------------------------

bool TIccProfile::ReadIccFromJpeg(const QByteArray &stream) {
  const TJpegLayout layout = JpegLayout(stream);
  QList<QByteArray> chunks;
  int count = -1;
  for (const TJpegSegment &s : layout.Segments) {
    if (s.Marker != kMarkerApp2 || !JpegPayloadStartsWith(stream, s, kIccSignature)) continue;
    // 16 = 2 length bytes + 12 of signature + chunk number + chunk total.
    if (s.Length < 16) return false;  // no room for the chunk numbers
    const QByteArray payload = JpegSegmentPayload(stream, s);
    const int seq = quint8(payload[12]), total = quint8(payload[13]);
    // The first chunk fixes the total, and each later one must repeat it.
    if (count < 0) {
      if (total == 0) return false;
      count = total;
      chunks.resize(total);
    }
    if (total != count || seq < 1 || seq > count || !chunks[seq - 1].isNull()) return false;
    chunks[seq - 1] = payload.mid(14);
    if (chunks[seq - 1].isNull()) chunks[seq - 1] = QByteArray("");  // an empty chunk still counts
  }
  if (count < 0) return false;
  QByteArray profile;
  for (const QByteArray &c : chunks) {
    if (c.isNull()) return false;  // a chunk is missing
    profile += c;
  }
  if (profile.isEmpty()) return false;
  FIccData = profile;
  return true;
}

bool TIccProfile::ReadIcc(const QString &fileName, QString *error) {
  QByteArray head;
  return ReadJpegHead(fileName, head, error) && ReadIccFromJpeg(head);
}

bool TIccProfile::AddJpegICC(QByteArray &stream) const {
  if (!HasIcc()) return true;
  const TJpegLayout layout = JpegLayout(stream);
  if (!layout.IsJpeg || layout.Damaged) return false;  // segments past the damage are unknown
  // 14 bytes of each payload go to the signature and the two chunk numbers, leaving 65519 for
  // data. The count rounds up: 65519 bytes make 1 chunk, 65520 make 2.
  constexpr qsizetype chunkSize = kMaxPayload - 14;
  const qsizetype count = (FIccData.size() + chunkSize - 1) / chunkSize;
  // Number and total are single bytes, which limits a profile to 255 * 65519 = 16707345 bytes.
  if (count > 255) return false;
  QByteArray segments;
  for (qsizetype i = 0; i < count; ++i) {
    QByteArray payload = kIccSignature;
    payload.append(char(i + 1)).append(char(count));
    payload += FIccData.mid(i * chunkSize, chunkSize);
    segments += MakeJpegSegment(kMarkerApp2, payload);
  }
  // Every old chunk has to go: one left over would clash with the new numbering and make
  // ReadIccFromJpeg reject the profile.
  QList<TJpegSegment> old;
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == kMarkerApp2 && JpegPayloadStartsWith(stream, s, kIccSignature)) old.append(s);
  return JpegPutSegments(stream, layout, old, segments);
}
