// The XMP part: the APP1 packet and ".xmp" sidecars, property edits and the
// packet writer.

#include "RegularFile.h"
#include "U_XmpData.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>
#include <cctype>
#include <cmath>

#include "SafeFileWrite.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"

namespace {

// Removes every instruction starting with opening, up to and including the
// next ">" (to the end when there is none); the first one is answered.
QString RemoveInstructions(QString &text, QLatin1StringView opening) {
  // Stays null until the first match. A match is never empty, so the isNull test below sets it
  // once.
  QString first;
  // The search resumes at start, not after it, because the removal has moved the following text
  // there.
  for (qsizetype start = text.indexOf(opening); start >= 0; start = text.indexOf(opening, start)) {
    const qsizetype close = text.indexOf(QLatin1Char('>'), start + opening.size());
    const qsizetype end = close < 0 ? text.size() : close + 1;
    if (first.isNull()) first = text.mid(start, end - start);
    text.remove(start, end - start);
  }
  return first;
}

// Bytes 0x00 to 0x20 go from both ends. The cast to quint8 matters: with a signed char the bytes
// of a UTF-8 letter would be negative and be cut off too.
QByteArray TrimmedOfControls(const QByteArray &text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && quint8(text[begin]) <= 0x20) ++begin;
  while (end > begin && quint8(text[end - 1]) <= 0x20) --end;
  return text.mid(begin, end - begin);
}

// The same limits for decoded text. Unlike QString::trimmed this takes NUL characters as well, and
// leaves spaces above U+0020 alone.
QString TrimmedOfControls(const QString &text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && text[begin].unicode() <= 0x20) ++begin;
  while (end > begin && text[end - 1].unicode() <= 0x20) --end;
  return text.mid(begin, end - begin);
}

// Packets are UTF-8 mostly, but UTF-16 and UTF-32 are allowed; the first
// character of a packet is always "<".
QString DecodePacket(const QByteArray &packet) {
  // Found from a byte-order mark or from where the zero bytes lie around the expected "<". With no
  // answer the packet is read as UTF-8.
  const auto encoding = QStringConverter::encodingForData(packet, u'<');
  if (!encoding || *encoding == QStringConverter::Utf8) return QString::fromUtf8(packet);
  QStringDecoder decoder(*encoding);
  return decoder.decode(packet);
}

// Answers -1 for text that is not a finite number or is out of range after rounding. With the
// range -1 to 5, "3.0" gives 3, "4.6" gives 5, and "7" or an empty text gives -1.
int ParseRating(const QString &text, int low, int high) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return -1;
  const long rounded = std::lround(value);
  return rounded >= low && rounded <= high ? int(rounded) : -1;
}

// Namespace names compare without case and without a final slash, which
// some writers drop.
bool SameNamespace(QStringView a, QStringView b) {
  if (a.endsWith(QLatin1Char('/'))) a.chop(1);
  if (b.endsWith(QLatin1Char('/'))) b.chop(1);
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsWhitespaceText(const TXmlNode *node) {
  return node->Kind() == TXmlNode::EKind::Text && node->Value().trimmed().isEmpty();
}

// Properties are matched by the namespace their prefix stands for, so a
// packet that declares its prefixes on an outer element reads as well.
bool IsProperty(const TXmlNode *element, const QString &qualifiedName, const QString &namespaceUri,
                const QString &localName) {
  // A name without a prefix never matches. The local name must match in case, while the namespace
  // is compared loosely; the prefix is looked up from element, so "a:Rating" matches if "a" stands
  // for the wanted namespace there.
  const qsizetype colon = qualifiedName.indexOf(QLatin1Char(':'));
  if (colon < 0 || QStringView(qualifiedName).mid(colon + 1) != localName) return false;
  return SameNamespace(element->NamespaceOf(qualifiedName.left(colon)), namespaceUri);
}

// The first matching child in document order, or nullptr.
TXmlNode *PropertyElement(const TXmlNode *description, const QString &namespaceUri,
                          const QString &localName) {
  for (TXmlNode *child : description->Elements())
    if (IsProperty(child, child->Name(), namespaceUri, localName)) return child;
  return nullptr;
}

// The attribute form that many writers use for simple properties.
QString PropertyAttribute(const TXmlNode *description, const QString &namespaceUri,
                          const QString &localName) {
  // Answers the attribute's name as the packet spells it, prefix included, since callers need that
  // spelling to read, set or remove it. Empty means there is none.
  for (const TXmlNode::TAttribute &a : description->Attributes())
    if (IsProperty(description, a.first, namespaceUri, localName)) return a.first;
  return {};
}

}  // namespace

// The length is given because the closing NUL is part of the identifier: 28 characters and the NUL
// make 29. Without it the array would end before the NUL.
const QByteArray &TXmpData::Identifier() {
  static const QByteArray id("http://ns.adobe.com/xap/1.0/\0", 29);
  return id;
}

// The begin value is U+FEFF in UTF-8, which tells scanners the packet's encoding. BuildPacket must
// therefore write UTF-8.
const QByteArray &TXmpData::PacketHeader() {
  static const QByteArray header("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
  return header;
}

// The "w" tells other programs that the packet may be edited in place, which is what the padding
// in BuildPacket is for.
const QByteArray &TXmpData::PacketTrailer() {
  static const QByteArray trailer("<?xpacket end=\"w\"?>");
  return trailer;
}

TXmpData::TXmpData(TZELMetaData *owner) : FOwner(owner) {}

// Forgets all that was loaded but keeps the owner. FRdfNode points into FXml's tree, so the two
// must be dropped together.
void TXmpData::Clear() {
  FXml.Clear();
  FExternal = false;
  FUnreadable = false;
  FSidecarRead = {};
  FRdfNode = nullptr;
  FRdfTag.clear();
  FOptionalHeader.clear();
  FMsPhotoRating = -1;
  FXmpRating = -1;
  FExtendedGuid.clear();
  FExtended.clear();
}

void TXmpData::Assign(const TXmpData &other) {
  if (&other == this) return;
  FXml = other.FXml.Clone();
  FRdfTag = other.FRdfTag;
  FXmpRating = other.FXmpRating;
  FMsPhotoRating = other.FMsPhotoRating;
  FUnreadable = other.FUnreadable;
  FSidecarRead = other.FSidecarRead;
  FExtendedGuid = other.FExtendedGuid;
  FExtended = other.FExtended;
  // The source's node belongs to the source's tree. The node has to be looked up again in the
  // clone, or edits here would change the other object.
  FindRdfNode();
}

// A root alone is not enough, it needs a child element. The skeleton passes, since its wrapper
// holds an RDF element.
bool TXmpData::HasXmp() const {
  return FXml.Root() && !FXml.Root()->Elements().empty();
}

// Must run after each change of FXml's tree, as FRdfNode is a plain pointer into it. The element
// is known by its local name in any case and under any prefix; without one the node is null and
// the tag empty.
void TXmpData::FindRdfNode() {
  FRdfNode = nullptr;
  FRdfTag.clear();
  TXmlNode *root = FXml.Root();
  if (!root) return;
  auto isRdf = [](const TXmlNode *node) {
    return node->LocalName().compare(QLatin1String("RDF"), Qt::CaseInsensitive) == 0;
  };
  TXmlNode *candidate = nullptr;
  if (isRdf(root)) {
    candidate = root;  // a packet without the xmpmeta wrapper
  } else {
    // Comments or other elements may come before it.
    for (TXmlNode *child : root->Elements())
      if (isRdf(child)) {
        candidate = child;
        break;
      }
  }
  if (candidate) {
    FRdfNode = candidate;
    // The packet's own prefix, kept so that SetProperty names new elements the same way. It is
    // empty when RDF is the default namespace.
    FRdfTag = candidate->Prefix();
  }
}

bool TXmpData::IsXmpMetaRoot() const {
  const TXmlNode *root = FXml.Root();
  if (!root) return false;
  const QString local = root->LocalName();
  return local == QLatin1String("xmpmeta") || local == QLatin1String("xapmeta");
}

// Needs FindRdfNode first. Both fields use -1 for a rating that is missing or cannot be used; the
// first scale ends at 5, the second at 100.
void TXmpData::ReadRatings() {
  if (!FRdfNode) return;
  FXmpRating = ParseRating(ReadProperty(xmpns::Xmp, QStringLiteral("Rating")), -1, 5);
  FMsPhotoRating = ParseRating(ReadProperty(xmpns::MicrosoftPhoto, QStringLiteral("Rating")), 0, 100);
}

// The RDF element is empty but for its line break and tab, which SetProperty later takes as the
// model for its indentation.
void TXmpData::LoadSkeleton() {
  const QByteArray skeleton = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n\t<rdf:RDF xmlns:rdf=\"" +
                              xmpns::Rdf.toUtf8() + "\">\n\t</rdf:RDF>\n</x:xmpmeta>\n";
  FXml.Load(skeleton);
  FindRdfNode();
}

// The xpacket instructions are dropped because BuildPacket writes its own. The first adobe-xap
// instruction is kept aside and put back on writing. Trimming takes off the padding, so it does
// not grow with each load and save.
bool TXmpData::LoadPacket(const QByteArray &packet) {
  QString text = DecodePacket(packet);
  RemoveInstructions(text, QLatin1StringView("<?xpacket"));
  const QString optional = RemoveInstructions(text, QLatin1StringView("<?adobe-xap"));
  if (!FXml.Load(TrimmedOfControls(text))) {
    // Cleared so that nothing follows a pointer into the tree as it was before the load.
    FRdfNode = nullptr;
    return false;
  }
  FOptionalHeader = optional;
  // The order counts: ReadRatings looks its properties up through the node found here.
  FindRdfNode();
  ReadRatings();
  return true;
}

bool TXmpData::LoadXmpFromJpgStream(const QByteArray &stream) {
  qint64 offset = 0;
  int length = 0;
  if (!FindJpegSegment(stream, kMarkerApp1, Identifier(), offset, length)) return false;
  // A JPEG segment's length counts its own two bytes, and offset is where that length stands. For
  // a length of 1031 the packet is 1031 - 2 - 29 = 1000 bytes, starting 31 bytes after offset.
  const QByteArray packet = stream.mid(offset + 2 + Identifier().size(), length - 2 - Identifier().size());
  if (packet.isEmpty()) return false;
  // A packet we cannot read must never be replaced by one we made up.
  FUnreadable = !LoadPacket(packet);
  FExtendedGuid.clear();
  FExtended.clear();
  if (FUnreadable) return false;
  // The extended packet: the segments that carry the GUID the packet names.
  const QByteArray guid = ExtendedGuid();
  // The payloads are kept whole, identifier and GUID included, in the order of the file, so
  // AddJpgXmp can write them back without knowing their inner layout.
  if (!guid.isEmpty()) {
    for (const TJpegSegment &s : JpegLayout(stream).Segments)
      if (s.Marker == kMarkerApp1 && JpegPayloadStartsWith(stream, s, ExtensionIdentifier() + guid))
        FExtended.append(JpegSegmentPayload(stream, s));
    // Stays empty when the packet names a GUID that no segment carries.
    if (!FExtended.isEmpty()) FExtendedGuid = guid;
  }
  return true;
}

// As with Identifier, the NUL counts: 34 characters and the NUL make 35.
const QByteArray &TXmpData::ExtensionIdentifier() {
  static const QByteArray id("http://ns.adobe.com/xmp/extension/\0", 35);
  return id;
}

// Read from the document on each call rather than stored. AddJpgXmp compares it with FExtendedGuid
// to see whether the document still names the extended parts it was loaded with.
QByteArray TXmpData::ExtendedGuid() const {
  const QByteArray guid =
      ReadProperty(QStringLiteral("http://ns.adobe.com/xmp/note/"), QStringLiteral("HasExtendedXMP")).toLatin1();
  // An MD5 digest in 32 hexadecimal digits, as the segments carry it.
  if (guid.size() != 32) return {};
  // Characters outside Latin-1 have become "?" by now and fail here. The cast is needed because
  // isxdigit is undefined for negative values.
  for (const char c : guid)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  return guid;
}

// Reads just the main packet from the device and gathers no extended segments. False with
// FUnreadable set means the packet was there but could not be parsed.
bool TXmpData::LoadXmpFromJpgStream(QIODevice *stream) {
  qint64 offset = 0;
  int length = 0;
  if (!FindJpegSegment(stream, kMarkerApp1, Identifier(), offset, length)) return false;
  const qint64 size = length - 2 - Identifier().size();
  if (size <= 0 || !stream->seek(offset + 2 + Identifier().size())) return false;
  const QByteArray packet = stream->read(size);
  // A short read is no proof of a bad packet, so it returns before FUnreadable is touched.
  if (packet.size() != size) return false;
  FUnreadable = !LoadPacket(packet);
  return !FUnreadable;
}

// The error text comes from opening the file. A file that opens but holds no readable packet gives
// false without one.
bool TXmpData::LoadXmpFromJpgFile(const QString &fileName, QString *error) {
  QFile file(fileName);
  if (!OpenRegularFile(file, error)) return false;
  return LoadXmpFromJpgStream(&file);
}

QString TXmpData::SidecarName(const QString &fileName) {
  return PathChangeExtension(fileName, QStringLiteral(".xmp"));
}

// FExternal is set before the read, so it holds after a failure too. The result tells whether
// there is a document, FUnreadable whether the file could be read and parsed.
bool TXmpData::LoadXmpFile(const QString &fileName, QString *error) {
  Clear();
  FExternal = true;
  // The file read is the one a later write may replace: its identity is
  // taken from the open file, before its bytes.
  QByteArray text;
  TRegularFile file(fileName);
  struct stat st {};
  // The order of the tests matters: the file must be open before fstat, and fstat must come before
  // the bytes are read.
  if (!file.IsOpen() || ::fstat(file.Handle(), &st) != 0 || !file.ReadAll(text, kMaxSidecarSize)) {
    if (error)
      *error = file.Error().isEmpty() ? QStringLiteral("cannot read %1").arg(fileName) : file.Error();
    FUnreadable = true;
    return false;
  }
  // Built from both the file's status and its bytes.
  FSidecarRead = FileIdentityOf(st, text);
  FUnreadable = !LoadPacket(text);
  if (FUnreadable && error) *error = QStringLiteral("%1 is not a readable XMP document").arg(fileName);
  return !FXml.IsEmpty();
}

// An embedded packet wins over a sidecar. A JPEG that exists but yields no packet falls through to
// the sidecar, while a missing JPEG ends the search at once.
bool TXmpData::LoadXmpForFile(const QString &fileName, QString *error) {
  Clear();
  if (IsJpegFileName(fileName)) {
    if (LoadXmpFromJpgFile(fileName, error)) return true;
    if (!UniFileExists(fileName)) return false;
  }
  const QString sidecar = SidecarName(fileName);
  // Having no sidecar is an ordinary case and sets no error text.
  if (UniFileExists(sidecar)) return LoadXmpFile(sidecar, error);
  return false;
}

// ---------------------------------------------------------------------------

TXmlNode *TXmpData::FindDescription(const QString &namespaceUri, const QString &localName) const {
  // Works in two ways. With a local name it finds the first description holding that property, as
  // element or attribute; without one it finds the first that itself declares a prefix for the
  // namespace. Declarations on outer elements do not count for the second.
  if (!FRdfNode || FRdfNode->LocalName().compare(QLatin1String("RDF"), Qt::CaseInsensitive) != 0)
    return nullptr;
  for (TXmlNode *description : FRdfNode->Elements()) {
    if (localName.isEmpty()) {
      for (const TXmlNode::TAttribute &a : description->Attributes())
        if (a.first.startsWith(QLatin1String("xmlns:")) && SameNamespace(a.second, namespaceUri))
          return description;
      continue;
    }
    if (PropertyElement(description, namespaceUri, localName) ||
        !PropertyAttribute(description, namespaceUri, localName).isEmpty())
      return description;
  }
  return nullptr;
}

// The element form is tried before the attribute form. A missing property and an empty one both
// read as an empty string.
QString TXmpData::ReadProperty(const QString &namespaceUri, const QString &localName) const {
  const TXmlNode *description = FindDescription(namespaceUri, localName);
  if (!description) return {};
  if (const TXmlNode *element = PropertyElement(description, namespaceUri, localName)) return element->Text();
  return description->Attribute(PropertyAttribute(description, namespaceUri, localName));
}

// A property that exists is changed in the form and under the prefix it already has, so prefix
// matters just for a new one. With create false a missing property is not added and the answer is
// false.
bool TXmpData::SetProperty(const QString &namespaceUri, const QString &prefix, bool create,
                           const QString &value, const QString &localName) {
  if (FXml.IsEmpty()) LoadSkeleton();
  if (!FRdfNode && create && IsXmpMetaRoot()) {
    // A wrapper without its RDF element (empty, or holding other things):
    // the element that properties live in is added at its end.
    TXmlNode *root = FXml.Root();
    TXmlNode *rdf = root->AddElement(QStringLiteral("rdf:RDF"));
    rdf->SetAttribute(QStringLiteral("xmlns:rdf"), xmpns::Rdf);
    rdf->AddText(QStringLiteral("\n"));
    root->AddText(QStringLiteral("\n"));
    FindRdfNode();
  }
  if (!FRdfNode) return false;
  if (TXmlNode *description = FindDescription(namespaceUri, localName)) {
    // FindDescription matched by one of the two forms, so when there is no element the attribute
    // name below is not empty.
    if (TXmlNode *element = PropertyElement(description, namespaceUri, localName))
      element->SetText(value);
    else
      description->SetAttribute(PropertyAttribute(description, namespaceUri, localName), value);
    return true;
  }
  if (!create) return false;
  // With the tag "rdf" this gives "rdf:" and so "rdf:Description". With an empty tag the names
  // carry no colon.
  const QString rdf = FRdfTag.isEmpty() ? QString() : FRdfTag + QLatin1Char(':');
  auto description = std::make_unique<TXmlNode>(TXmlNode::EKind::Element, rdf + QLatin1String("Description"));
  // Every description of a packet describes the same resource; older
  // packets name it in an unprefixed "about", and the new description says
  // it the same way.
  const auto existing = FRdfNode->Elements();
  QString about = rdf + QLatin1String("about"), subject;
  if (!existing.empty()) {
    bool found = false;
    subject = existing.front()->Attribute(about, &found);
    if (!found) {
      subject = existing.front()->Attribute(QStringLiteral("about"), &found);
      if (found) about = QStringLiteral("about");
    }
  }
  // When neither spelling is found, or there is no description yet, subject is empty and the
  // attribute is written with an empty value.
  description->SetAttribute(about, subject);
  // Declared on the new element itself, whatever outer elements declare. IsProperty can then
  // resolve the prefix, and DeleteSchema finds the description by this line.
  description->SetAttribute(QLatin1String("xmlns:") + prefix, namespaceUri);
  // Indented like the descriptions already there, or one step inside the
  // RDF element's closing line.
  QString separator;
  // The loop keeps the last line-break whitespace before the first element, which is how deep the
  // descriptions stand. If it meets no element, what it kept is the whitespace before the closing
  // tag.
  bool beforeElement = false;
  for (const auto &child : FRdfNode->Children()) {
    if (child->IsElement()) {
      beforeElement = true;
      break;
    }
    if (IsWhitespaceText(child.get()) && child->Value().contains(QLatin1Char('\n')))
      separator = child->Value();
  }
  if (separator.isEmpty()) separator = QStringLiteral("\n");
  // The closing tag stands one step further out than a description would. In the skeleton the text
  // is a line break and one tab, so the separator becomes a line break and two tabs.
  if (!beforeElement) separator += QLatin1Char('\t');
  // One step deeper than the description, by a tab if the packet indents with tabs, else by a
  // space. In the skeleton that makes three tabs.
  const QString inner =
      separator + (separator.endsWith(QLatin1Char('\t')) ? QStringLiteral("\t") : QStringLiteral(" "));
  description->AddText(inner);
  description->AddElement(prefix + QLatin1Char(':') + localName)->SetText(value);
  description->AddText(separator);
  // Before the whitespace that closes the RDF element, so the layout stays.
  qsizetype index = qsizetype(FRdfNode->Children().size());
  if (index > 0 && IsWhitespaceText(FRdfNode->Children().back().get())) --index;
  FRdfNode->InsertChild(index, std::make_unique<TXmlNode>(TXmlNode::EKind::Text, QString(), separator));
  FRdfNode->InsertChild(index + 1, std::move(description));
  return true;
}

// Removes the property in both forms, repeats included. Each round searches anew, because a
// removal changes the lists being searched.
void TXmpData::DeleteProperty(const QString &namespaceUri, const QString &localName) {
  TXmlNode *description = FindDescription(namespaceUri, localName);
  if (!description) return;
  while (TXmlNode *element = PropertyElement(description, namespaceUri, localName))
    description->RemoveChild(element);
  for (QString name; !(name = PropertyAttribute(description, namespaceUri, localName)).isEmpty();)
    description->RemoveAttribute(name);
}

// Takes out the whole description, with properties of other namespaces it may hold. One call
// removes one description; true means one was found.
bool TXmpData::DeleteSchema(const QString &namespaceUri) {
  TXmlNode *description = FindDescription(namespaceUri);
  if (!description) return false;
  TXmlNode *parent = description->Parent();
  parent->RemoveChild(description);
  return true;
}

// A negative value removes the property instead of writing it. The field is set first and keeps
// the value even when SetProperty fails.
bool TXmpData::SetXmpRating(int value) {
  FXmpRating = value;
  if (value >= 0)
    return SetProperty(xmpns::Xmp, QStringLiteral("xmp"), true, QString::number(value),
                       QStringLiteral("Rating"));
  DeleteProperty(xmpns::Xmp, QStringLiteral("Rating"));
  return true;
}

// Removal answers true even if there was nothing to remove, so false here means the document had
// no place for the value.
bool TXmpData::SetMSPhotoRating(int value) {
  FMsPhotoRating = value;
  if (value >= 0)
    return SetProperty(xmpns::MicrosoftPhoto, QStringLiteral("MicrosoftPhoto"), true, QString::number(value),
                       QStringLiteral("Rating"));
  DeleteProperty(xmpns::MicrosoftPhoto, QStringLiteral("Rating"));
  return true;
}

// ---------------------------------------------------------------------------

QByteArray TXmpData::BuildPacket() {
  // Building changes the document: it may load the skeleton and update properties before the text
  // is made. An empty result means the packet is too large.
  if (FXml.IsEmpty()) LoadSkeleton();
  if (FOwner) {
    // Only values the loader actually determined replace what the packet says.
    const int orientation = FOwner->ExifData().FOrientation;
    // Exif defines orientations 1 to 8; other values leave the packet's own. Create is false in
    // these calls, so they correct properties already there and add none.
    if (orientation >= 1 && orientation <= 8)
      SetProperty(xmpns::Tiff, QStringLiteral("tiff"), false, QString::number(orientation),
                  QStringLiteral("Orientation"));
    if (FOwner->ImageData().FWidth > 0 && FOwner->ImageData().FHeight > 0) {
      SetProperty(xmpns::Exif, QStringLiteral("exif"), false, QString::number(FOwner->ImageData().FWidth),
                  QStringLiteral("PixelXDimension"));
      SetProperty(xmpns::Exif, QStringLiteral("exif"), false, QString::number(FOwner->ImageData().FHeight),
                  QStringLiteral("PixelYDimension"));
    }
  }
  // The trimming also removes the line break put in front when there is no optional header.
  QByteArray text = TrimmedOfControls((FOptionalHeader + QLatin1String("\r\n") + FXml.Save()).toUtf8());
  const bool hasHeader = text.contains("<?xpacket begin");
  const bool hasTrailer = text.contains("<?xpacket end");
  // Each part still to be added counts with the two bytes of its line break, so the padding below
  // leaves room for it.
  const qsizetype wrapper =
      (hasHeader ? 0 : PacketHeader().size() + 2) + (hasTrailer ? 0 : PacketTrailer().size() + 2);
  // Padding lets editors grow the packet in place; it never pushes the
  // packet past what one segment holds.
  const qsizetype padding = std::min<qsizetype>(2048, PacketLimit - 1 - text.size() - wrapper);
  if (padding > 0) {
    // Each line is 100 spaces and a line break. A full padding of 2048 gives 20 lines, 2020 bytes,
    // and the 28 spaces left over follow.
    for (qsizetype line = 0; line < padding / 101; ++line) text += QByteArray(100, ' ') + '\n';
    text += QByteArray(padding % 101, ' ');
  }
  if (!hasHeader) text = PacketHeader() + "\r\n" + text;
  if (!hasTrailer) text += "\r\n" + PacketTrailer();
  // Padding stops one byte short of the limit, so it never causes this refusal; the XML and its
  // wrapper alone must be too long.
  if (text.size() >= PacketLimit) return {};
  return text;
}

// Either replaces the packets the image has or inserts a new segment. The stream is assigned at
// the very end, so a failure leaves its bytes as they were; why, when given, receives the reason.
bool TXmpData::AddJpgXmp(QByteArray &stream, QString *why) {
  auto fail = [&](const QString &reason) {
    if (why) *why = reason;
    return false;
  };
  const TJpegLayout layout = JpegLayout(stream);
  // Segments past the damage are unknown.
  if (!layout.IsJpeg || layout.Damaged) return fail(QStringLiteral("its segments cannot be walked"));
  const QByteArray packet = BuildPacket();
  if (packet.isEmpty())
    return fail(QStringLiteral("the XMP packet would be larger than one JPEG segment holds (%1 bytes of XML, "
                               "at most %2)")
                    .arg(FXml.Save().toUtf8().size())
                    .arg(PacketLimit));
  const QByteArray segment = MakeJpegSegment(kMarkerApp1, Identifier() + packet);
  if (segment.isEmpty()) return fail(QStringLiteral("the XMP packet does not fit one JPEG segment"));
  const QByteArray exifSignature("Exif\0\0", 6);
  // Points into layout's own list, which lives and stays unchanged to the end of the method.
  const TJpegSegment *exif = nullptr;
  QList<TJpegSegment> packets;
  for (const TJpegSegment &s : layout.Segments) {
    if (s.Marker != kMarkerApp1) continue;
    if (JpegPayloadStartsWith(stream, s, Identifier()))
      packets.append(s);
    else if (!exif && JpegPayloadStartsWith(stream, s, exifSignature))
      exif = &s;
  }
  if (!packets.isEmpty()) {
    // Readers may take any standard packet of a file, so every one carries
    // the ratings: this document replaces the first, and each further packet
    // keeps its own content with the two ratings set.
    QByteArray out;
    qsizetype pos = 0;
    for (int i = 0; i < packets.size(); ++i) {
      const TJpegSegment &s = packets[i];
      // Copies what lies between the previous packet and this one unchanged. Offsets refer to the
      // old stream, which is why the result is built apart.
      out += QByteArrayView(stream).sliced(pos, s.Start() - pos);
      if (i == 0) {
        out += segment;
      } else {
        // Made without an owner, so BuildPacket does not put this image's orientation and size
        // into it.
        TXmpData other;
        const QByteArray body = JpegSegmentPayload(stream, s).mid(Identifier().size());
        if (!other.LoadPacket(body)) return fail(QStringLiteral("a further XMP packet cannot be read"));
        // A rating of -1 is carried over too, by removing that property from the further packet.
        if (!other.SetXmpRating(FXmpRating) || !other.SetMSPhotoRating(FMsPhotoRating))
          return fail(QStringLiteral("a further XMP packet has no place for a rating"));
        const QByteArray otherPacket = other.BuildPacket();
        const QByteArray otherSegment =
            otherPacket.isEmpty() ? QByteArray() : MakeJpegSegment(kMarkerApp1, Identifier() + otherPacket);
        if (otherSegment.isEmpty())
          return fail(QStringLiteral("a further XMP packet would be larger than one JPEG segment holds"));
        out += otherSegment;
      }
      pos = s.End();
    }
    // The rest of the file, image data included. Extended segments start with another identifier,
    // are not in packets, and so are copied as they are.
    out += QByteArrayView(stream).sliced(pos);
    stream = out;
    return true;
  }
  // After the Exif segment, so that one keeps its place near the front; without Exif, before the
  // quantization tables. A negative place means none was found.
  qint64 place = exif ? exif->End() : JpegPlaceBeforeDqt(layout);
  // Without DQT (an abbreviated stream): before the first marker that is not
  // an application segment, which keeps the file valid.
  if (place < 0) place = layout.FirstNonAppMarker;
  if (place < 0) return fail(QStringLiteral("there is no place for an XMP segment"));
  QByteArray segments = segment;
  // The extended parts are written only while the document still names their GUID. Otherwise no
  // packet would refer to them.
  if (!FExtended.isEmpty() && ExtendedGuid() == FExtendedGuid)
    for (const QByteArray &payload : FExtended) segments += MakeJpegSegment(kMarkerApp1, payload);
  // Inserted in one piece, so the extended parts directly follow the packet that names them.
  stream.insert(place, segments);
  return true;
}
