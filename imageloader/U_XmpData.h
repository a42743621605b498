#pragma once
// Metadata that lives in JPEG segments and beside image files: the marker
// walker, the IPTC and ICC parts, the XMP part with its packet writer, and the
// patch that puts star ratings into the EXIF segment.
//
// Every reader is bounds-checked against the bytes it was given and answers
// false on malformed data. Writers refuse a stream whose header cannot be
// walked to its end, since they could not see every segment they must keep
// or replace. Writers rebuild the JPEG stream in memory; files
// are replaced atomically (SafeFileWrite.h) only after every step succeeded,
// and every byte outside the rewritten segments is kept.
// Thread contract: a part object is used by one thread at a time.

#include <QByteArray>
#include <QList>
#include <QString>

#include "NewFile.h"
#include "SimpleXml.h"

class QIODevice;
class TZELMetaData;

// ---------------------------------------------------------------------------
// Marker walker

// Finds the first segment with this marker (the byte after FF) whose payload
// begins with signature (any payload when signature is empty), before the
// start of scan. offset is the position of the segment's two length bytes,
// length the segment length as stored (it counts those two bytes). Segments
// that run past the end of the stream are not found.
bool FindJpegSegment(QIODevice *stream, quint8 marker, const QByteArray &signature, qint64 &offset,
                     int &length);
bool FindJpegSegment(const QByteArray &stream, quint8 marker, const QByteArray &signature, qint64 &offset,
                     int &length);

struct TJpegSegment {
  quint8 Marker = 0;
  qint64 Offset = 0;  // of the length bytes; the marker is 2 bytes before
  int Length = 0;     // as stored, counting the length bytes
  qint64 Start() const { return Offset - 2; }
  qint64 End() const { return Offset + Length; }
};

struct TJpegLayout {
  bool IsJpeg = false;            // starts with FF D8
  QList<TJpegSegment> Segments;   // segments with a length, in file order, up to the scan
  qint64 ScanStart = -1;          // position of FF DA, -1 when not reached
  qint64 FirstNonAppMarker = -1;  // position of the first marker that is not APPn or COM
  bool Damaged = false;           // the walk stopped on bad or truncated data
};

// Walks the stream's header up to the start of scan.
TJpegLayout JpegLayout(const QByteArray &stream);
// The bytes of a segment after its length field.
QByteArray JpegSegmentPayload(const QByteArray &stream, const TJpegSegment &segment);
bool JpegPayloadStartsWith(const QByteArray &stream, const TJpegSegment &segment,
                           const QByteArray &signature);
// The stream with the old segments taken out and replacement put where the
// first of them was.
QByteArray JpegReplaceSegments(const QByteArray &stream, const QList<TJpegSegment> &old,
                               const QByteArray &replacement);
// Where a new metadata segment goes when none of its kind exists: before the
// first DQT; -1 when there is none.
qint64 JpegPlaceBeforeDqt(const TJpegLayout &layout);
// Puts segments in place of the old ones, or before DQT when there are none;
// false (stream unchanged) when there is no place.
bool JpegPutSegments(QByteArray &stream, const TJpegLayout &layout, const QList<TJpegSegment> &old,
                     const QByteArray &segments);
// FF marker, length, payload; empty when the payload is too long for one segment.
QByteArray MakeJpegSegment(quint8 marker, const QByteArray &payload);
// Reads a JPEG file from its start up to the start of scan (or its end): all
// the metadata segments, without the compressed picture. False when the file
// cannot be read.
bool ReadJpegHead(const QString &fileName, QByteArray &head, QString *error = nullptr);
// Extension test for the files whose metadata segments we write (.jpg, .jpeg).
bool IsJpegFileName(const QString &fileName);

inline constexpr quint8 kMarkerApp0 = 0xE0, kMarkerApp1 = 0xE1, kMarkerApp2 = 0xE2, kMarkerApp13 = 0xED,
                        kMarkerDqt = 0xDB, kMarkerSos = 0xDA;

// ---------------------------------------------------------------------------
// IPTC (record 2 of the Information Interchange Model, in the Photoshop
// resource 0x0404 of APP13)

struct TIptcSegment {
  quint8 IptcType = 0;  // dataset number of record 2
  QByteArray Value;     // bytes as stored
};

class TIptcList {
 public:
  TIptcSegment &Add();
  int Count() const { return int(FItems.size()); }
  const TIptcSegment &At(int index) const { return FItems.at(index); }
  void Clear() { FItems.clear(); }
  // The last segment of that type, nullptr when none: a repeated dataset
  // (several keywords) reads as its last occurrence.
  TIptcSegment *GetSegmentByType(quint8 type);
  QByteArray GetTypeValue(quint8 type) const;
  void SetTypeValue(quint8 type, const QByteArray &value);
  const QList<TIptcSegment> &Items() const { return FItems; }

 private:
  QList<TIptcSegment> FItems;
};

class TIptcData {
 public:
  enum EDataset : quint8 {
    dsTitle = 5,
    dsUrgency = 10,
    dsKeywords = 25,
    dsInstructions = 40,
    dsCreator = 80,
    dsCreatorTitle = 85,
    dsCity = 90,
    dsState = 95,
    dsCountryCode = 100,
    dsCountry = 101,
    dsTransmissionReference = 103,
    dsHeadline = 105,
    dsCredit = 110,
    dsSource = 115,
    dsCopyright = 116,
    dsDescription = 120,
    dsDescriptionWriter = 122
  };
  // The named datasets with their property names, for listings.
  static QString DatasetName(quint8 dataset);

  explicit TIptcData(TZELMetaData *owner = nullptr) : FOwner(owner) {}
  TZELMetaData *Owner() const { return FOwner; }
  void Clear() { FIptcSegments.Clear(); }
  void Assign(const TIptcData &other) { FIptcSegments = other.FIptcSegments; }
  bool HasIptc() const { return FIptcSegments.Count() > 0; }
  TIptcList &IptcSegments() { return FIptcSegments; }
  const TIptcList &IptcSegments() const { return FIptcSegments; }

  // Reads the record-2 datasets of a JPEG file. False when the file has no
  // IPTC block or it is malformed; a file error also gives false and fills
  // error.
  bool ReadIPTC(const QString &fileName, QString *error = nullptr);
  bool ReadIptcFromJpeg(const QByteArray &stream);
  // Parses a Photoshop resource block (the bytes after "Photoshop 3.0\0").
  bool ReadIptcFromResources(const QByteArray &resources);
  // Reads the record-2 datasets of a bare IPTC block (datasets with no
  // resource around them, as FotoStation keeps them); false when it holds
  // none.
  bool ReadIptcDatasets(const QByteArray &datasets);
  // Writes the datasets into the stream: the IPTC resource of an existing
  // Photoshop APP13 segment is replaced (its other resources are kept),
  // otherwise a new segment goes before DQT. Nothing to write gives true.
  bool AddJpegITPC(QByteArray &stream) const;

  QByteArray Value(quint8 dataset) const { return FIptcSegments.GetTypeValue(dataset); }
  void SetValue(quint8 dataset, const QByteArray &value) { FIptcSegments.SetTypeValue(dataset, value); }
#define ZEL_IPTC_PROPERTY(Name)             \
  QByteArray Name() const {                 \
    return Value(ds##Name);                 \
  }                                         \
  void Set##Name(const QByteArray &value) { \
    SetValue(ds##Name, value);              \
  }
  ZEL_IPTC_PROPERTY(Title)
  ZEL_IPTC_PROPERTY(Urgency)
  ZEL_IPTC_PROPERTY(Keywords)
  ZEL_IPTC_PROPERTY(Instructions)
  ZEL_IPTC_PROPERTY(Creator)
  ZEL_IPTC_PROPERTY(CreatorTitle)
  ZEL_IPTC_PROPERTY(City)
  ZEL_IPTC_PROPERTY(State)
  ZEL_IPTC_PROPERTY(CountryCode)
  ZEL_IPTC_PROPERTY(Country)
  ZEL_IPTC_PROPERTY(TransmissionReference)
  ZEL_IPTC_PROPERTY(Headline)
  ZEL_IPTC_PROPERTY(Credit)
  ZEL_IPTC_PROPERTY(Source)
  ZEL_IPTC_PROPERTY(Copyright)
  ZEL_IPTC_PROPERTY(Description)
  ZEL_IPTC_PROPERTY(DescriptionWriter)
#undef ZEL_IPTC_PROPERTY

 private:
  TZELMetaData *FOwner;
  TIptcList FIptcSegments;
};

// ---------------------------------------------------------------------------
// ICC profile (APP2 "ICC_PROFILE" chunks)

class TIccProfile {
 public:
  explicit TIccProfile(TZELMetaData *owner = nullptr) : FOwner(owner) {}
  TZELMetaData *Owner() const { return FOwner; }
  void Clear() { FIccData.clear(); }
  void Assign(const TIccProfile &other) { FIccData = other.FIccData; }
  bool HasIcc() const { return !FIccData.isEmpty(); }
  const QByteArray &IccData() const { return FIccData; }
  void SetIccData(const QByteArray &data) { FIccData = data; }

  // Reads the profile, joining its chunks; false (data unchanged) when the
  // file has none or the chunks are incomplete or inconsistent.
  bool ReadIcc(const QString &fileName, QString *error = nullptr);
  bool ReadIccFromJpeg(const QByteArray &stream);
  // Replaces the profile segments of the stream (or inserts them before DQT),
  // splitting a large profile into chunks. No profile gives true.
  bool AddJpegICC(QByteArray &stream) const;

 private:
  TZELMetaData *FOwner;
  QByteArray FIccData;
};

// ---------------------------------------------------------------------------
// XMP

namespace xmpns {
inline const QString Xmp = QStringLiteral("http://ns.adobe.com/xap/1.0/");
// Written without the final slash, as Windows writes it; read either way.
inline const QString MicrosoftPhoto = QStringLiteral("http://ns.microsoft.com/photo/1.0");
inline const QString Tiff = QStringLiteral("http://ns.adobe.com/tiff/1.0/");
inline const QString Exif = QStringLiteral("http://ns.adobe.com/exif/1.0/");
inline const QString Rdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
inline const QString XmpMeta = QStringLiteral("adobe:ns:meta/");
}  // namespace xmpns

class TExifList;

// Whether a rating update writes the file's own EXIF ratings: always for a
// JPEG (its rating entries, or a new EXIF segment that holds them); for
// another file only when its EXIF, as read into `read`, has rating entries
// and the file is a TIFF structure (TIFF, DNG, most camera raw files), whose
// entries are then changed in place. Other containers (HEIF, PNG, WebP)
// keep their EXIF as it is.
bool ExifRatingsWritable(const QString &fileName, const TExifList &read);

// Sidecars are small documents (a packet in a JPEG holds at most 64 KB);
// anything far larger is not one, and would only cost time to parse.
inline constexpr qint64 kMaxSidecarSize = 1 << 20;

// A sidecar as UpdateRatings found it, to be put back when a later step of
// the same change fails: only while it is still the file written then.
struct TSidecarUndo {
  QString Name;
  QByteArray Old;
  TFileIdentity Written;  // the sidecar UpdateRatings wrote; none when it wrote none
  // Puts the old content back (true also when nothing was written); when
  // it cannot, says so after message.
  bool Restore(QString *message = nullptr);
};

class TXmpData {
 public:
  // The APP1 identifier: the XMP namespace and a zero byte (29 bytes).
  static const QByteArray &Identifier();
  static const QByteArray &PacketHeader();
  static const QByteArray &PacketTrailer();
  // The largest packet one APP1 segment holds.
  static constexpr int PacketLimit = 65502;

  explicit TXmpData(TZELMetaData *owner = nullptr);
  void Clear();
  void Assign(const TXmpData &other);

  bool HasXmp() const;
  bool External() const { return FExternal; }
  // A packet or sidecar was found but could not be parsed; writing is then
  // refused so the unreadable data is never replaced.
  bool Unreadable() const { return FUnreadable; }
  TXmlDocument &XmlDoc() { return FXml; }
  const TXmlDocument &XmlDoc() const { return FXml; }
  int XmpRating() const { return FXmpRating; }
  // False when the document has no place for the property (its root is
  // neither an RDF element nor an xmpmeta wrapper); the value is kept all
  // the same, and a file update then refuses to write.
  bool SetXmpRating(int value);
  int MSPhotoRating() const { return FMsPhotoRating; }
  bool SetMSPhotoRating(int value);

  bool LoadXmpForFile(const QString &fileName, QString *error = nullptr);
  bool LoadXmpFile(const QString &fileName, QString *error = nullptr);
  bool LoadXmpFromJpgStream(QIODevice *stream);
  bool LoadXmpFromJpgStream(const QByteArray &stream);
  bool LoadXmpFromJpgFile(const QString &fileName, QString *error = nullptr);
  // Parses a packet (with or without its xpacket wrapper).
  bool LoadPacket(const QByteArray &packet);

  // The packet as it goes into APP1: wrapper, document, padding. Empty when
  // it does not fit PacketLimit.
  QByteArray BuildPacket();
  // Puts the packet into the stream in place of the first standard packet;
  // further standard packets get the two ratings. A stream without one gets
  // the packet and, while the packet still names it (xmpNote:HasExtendedXMP),
  // the extended packet read with it, as it was. False with the reason in
  // why, the stream unchanged, when it cannot.
  bool AddJpgXmp(QByteArray &stream, QString *why = nullptr);
  // Writes the ratings back to every place the rating is read from: into the
  // sidecar when the XMP came from one (and the rating entries of a JPEG's
  // own EXIF), else into a JPEG file (EXIF rating entries and XMP packets);
  // the rating entries of a TIFF-based file's EXIF are changed in place
  // (ExifRatingsWritable).
  // The owner's per-image record goes onto the new file before it replaces
  // the old. The result is read back before anything is written: unless it
  // gives the owner's rating, nothing is written and the answer is false
  // with a reason. A result equal to the file leaves the file alone.
  // A sidecar is written only while it is the file read (SidecarRead), as
  // it was then: a change another program made since is refused. undo,
  // when given, receives what puts the sidecar back, for a caller whose
  // later step fails.
  bool UpdateRatings(const QString &fileName, QString *error = nullptr, TSidecarUndo *undo = nullptr);
  // The sidecar file as LoadXmpFile read it (not Exists before a read).
  const TFileIdentity &SidecarRead() const { return FSidecarRead; }
  // Patches the EXIF rating entries of a JPEG stream (in every directory
  // that the reader follows), or, when create is true, adds an EXIF segment
  // that holds them.
  bool PatchExifRatings(QByteArray &stream, bool create = true) const;

  bool DeleteSchema(const QString &namespaceUri);
  QString ReadProperty(const QString &namespaceUri, const QString &localName) const;
  bool SetProperty(const QString &namespaceUri, const QString &prefix, bool create, const QString &value,
                   const QString &localName);
  void DeleteProperty(const QString &namespaceUri, const QString &localName);

  static QString SidecarName(const QString &fileName);
  // The APP1 identifier of extended-packet segments (35 bytes).
  static const QByteArray &ExtensionIdentifier();

 private:
  // The GUID the packet names for its extended packet, empty for none.
  QByteArray ExtendedGuid() const;
  TXmlNode *FindDescription(const QString &namespaceUri, const QString &localName = {}) const;
  void FindRdfNode();
  bool IsXmpMetaRoot() const;
  void ReadRatings();
  void LoadSkeleton();

  TZELMetaData *FOwner;
  TXmlDocument FXml;
  bool FExternal = false;
  bool FUnreadable = false;
  TFileIdentity FSidecarRead;
  TXmlNode *FRdfNode = nullptr;
  QString FRdfTag;
  QString FOptionalHeader;
  int FMsPhotoRating = -1;
  int FXmpRating = -1;
  // The extended packet's APP1 segments as read (a JPEG's standard packet
  // points at them by the GUID they carry).
  QByteArray FExtendedGuid;
  QList<QByteArray> FExtended;
};
