/*
 * Gives nodes named fields that can be read from XML, written to XML and kept in the settings
 * store, and builds and searches trees of such nodes. Create registers a node's fields and has to
 * run before loading, because an element without a matching field throws. Loading walks the XML,
 * hands field elements to their setters and clones a registered kind for each child element it
 * knows; writing walks the same fields and children into a sink. Parsing and formatting are
 * overloads per value type, which the field template picks by its type. The owning list at the end
 * holds children for nodes that have them.
 */
#include "U_Vrane_Node.h"

#include "SimpleXml.h"
#include "U_Vrane_NodeInfos.h"
#include "ZelRegistry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Numbers

namespace {

// A number's text in a buffer of its own, so writing one takes no string
// allocation: "." and no grouping whatever the locale, general format with
// up to 15 significant digits ("0.0799999982118607", "1e+20").
class TNumberText {
 public:
  // The error code needs no check: with 15 digits the longest text, such as
  // "-1.23456789012345e-308", has 22 characters and fits in 32.
  explicit TNumberText(double value) {
    std::array<char, 32> chars{};
    const auto r =
        std::to_chars(chars.data(), chars.data() + chars.size(), value, std::chars_format::general, 15);
    FSize = r.ptr - chars.data();
    std::copy(chars.data(), r.ptr, FText.data());
  }
  explicit TNumberText(int32_t value) {
    std::array<char, 16> chars{};
    const auto r = std::to_chars(chars.data(), chars.data() + chars.size(), value);
    FSize = r.ptr - chars.data();
    std::copy(chars.data(), r.ptr, FText.data());
  }
  // The view points into this object, so it must not outlive it. The temporaries passed to
  // Attribute live until that call returns.
  QStringView View() const { return QStringView(FText.data(), FSize); }

 private:
  std::array<char16_t, 32> FText;
  qsizetype FSize;
};


// The text as ASCII for from_chars, with a leading "+" dropped (from_chars
// takes only "-"); false for anything else than ASCII or for "+-".
template <class F>
bool WithAscii(QStringView text, F &&convert) {
  if (text.startsWith(u'+')) {
    text = text.mid(1);
    if (text.startsWith(u'-') || text.startsWith(u'+')) return false;
  }
  if (text.isEmpty()) return false;
  std::array<char, 64> small;
  // Declared outside the branch because chars may point into it until convert has returned. Texts
  // of up to 64 characters stay on the stack.
  QByteArray large;
  char *chars = small.data();
  if (text.size() > qsizetype(small.size())) {
    large.resize(text.size());
    chars = large.data();
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // Tested before narrowing, because the cast would keep just the low byte: U+0131 would turn
    // into 0x31, the digit "1".
    if (c == 0 || c > 127) return false;
    chars[i] = char(c);
  }
  return convert(chars, chars + text.size());
}

}  // namespace

// The whole text has to be a number: "1.5x" and " 1" fail. from_chars also reads "inf" and "nan",
// which the finite test turns away, and 1e999 fails as out of range. On failure value keeps what
// it had.
bool VraneParseNumber(QStringView text, double &value) {
  return WithAscii(text, [&](const char *first, const char *last) {
    double v = 0;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
    value = v;
    return true;
  });
}

// Decimal only and the whole text: "12.0" stops at the point and fails, and 2147483648 is out of
// range. On failure value keeps what it had.
bool VraneParseInteger(QStringView text, int32_t &value) {
  return WithAscii(text, [&](const char *first, const char *last) {
    int32_t v = 0;
    const auto r = std::from_chars(first, last, v, 10);
    if (r.ec != std::errc() || r.ptr != last) return false;
    value = v;
    return true;
  });
}

// ---------------------------------------------------------------------------
// Field forms

namespace {

const QString kValue = QStringLiteral("Value");

QString RequiredAttribute(const TXmlNode &xml, const QString &name) {
  bool found = false;
  QString value = xml.Attribute(name, &found);
  if (!found)
    throw EVraneXmlError(
        QStringLiteral("\"%1\" lacks the attribute \"%2\"").arg(xml.Name(), name).toStdString());
  return value;
}

// Quotes at most 64 characters of the value, so a huge attribute cannot blow up the message.
[[noreturn]] void NotConvertible(const TXmlNode &xml, const QString &name, const QString &value) {
  throw EVraneXmlError(QStringLiteral("\"%1\": %2=\"%3\" does not convert")
                           .arg(xml.Name(), name, value.left(64))
                           .toStdString());
}

double ReadNumber(const TXmlNode &xml, const QString &name) {
  const QString text = RequiredAttribute(xml, name);
  double v = 0;
  if (!VraneParseNumber(text, v)) NotConvertible(xml, name, text);
  return v;
}

float ReadFloat(const TXmlNode &xml, const QString &name) {
  const double v = ReadNumber(xml, name);
  const float f = float(v);
  // A number can be finite as a double and still too large for a float: 1e39 becomes infinity here
  // and is refused like unreadable text.
  if (!std::isfinite(f)) NotConvertible(xml, name, RequiredAttribute(xml, name));
  return f;
}

int32_t ReadInteger(const TXmlNode &xml, const QString &name) {
  const QString text = RequiredAttribute(xml, name);
  int32_t v = 0;
  if (!VraneParseInteger(text, v)) NotConvertible(xml, name, text);
  return v;
}

void ReadXml(const TXmlNode &xml, QString &v) {
  v = RequiredAttribute(xml, kValue);
}

void ReadXml(const TXmlNode &xml, bool &v) {
  // "TRUE" in any case of its ASCII letters, compared in place.
  const QString text = RequiredAttribute(xml, kValue);
  static constexpr char16_t kTrue[] = u"TRUE";
  // The length test comes first, so equal reads exactly four characters. Any other text, "1" or
  // "yes" included, means false and is no error.
  v = text.size() == 4 && std::equal(text.utf16(), text.utf16() + 4, kTrue, [](char16_t c, char16_t t) {
        return (c >= u'a' && c <= u'z' ? char16_t(c - 32) : c) == t;
      });
}

void ReadXml(const TXmlNode &xml, double &v) {
  v = ReadNumber(xml, kValue);
}
void ReadXml(const TXmlNode &xml, int32_t &v) {
  v = ReadInteger(xml, kValue);
}

void ReadXml(const TXmlNode &xml, TColor4b &v) {
  static const QString names[4] = {QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B"),
                                   QStringLiteral("A")};
  uint8_t c[4];
  // Channels wrap to their low eight bits instead of failing: 256 becomes 0, 300 becomes 44 and -1
  // becomes 255. Text that is no integer still throws.
  for (int i = 0; i < 4; ++i) c[i] = uint8_t(uint32_t(ReadInteger(xml, names[i])) & 0xFF);
  v = TColor4b(c[0], c[1], c[2], c[3]);
}

void ReadXml(const TXmlNode &xml, TVector3f &v) {
  const float x = ReadFloat(xml, QStringLiteral("X"));
  const float y = ReadFloat(xml, QStringLiteral("Y"));
  const float z = ReadFloat(xml, QStringLiteral("Z"));
  v = {x, y, z};
}

void ReadXml(const TXmlNode &xml, TRotationf &v) {
  const float a = ReadFloat(xml, QStringLiteral("A"));
  const float x = ReadFloat(xml, QStringLiteral("X"));
  const float y = ReadFloat(xml, QStringLiteral("Y"));
  const float z = ReadFloat(xml, QStringLiteral("Z"));
  // The angle comes first in the XML but last in the initialiser.
  v = {x, y, z, a};
}

void WriteValue(TVraneXmlSink &sink, const QString &v) {
  sink.Attribute(kValue, v);
}
void WriteValue(TVraneXmlSink &sink, bool v) {
  sink.Attribute(kValue, v ? u"TRUE" : u"FALSE");
}
void WriteValue(TVraneXmlSink &sink, double v) {
  sink.Attribute(kValue, TNumberText(v).View());
}
void WriteValue(TVraneXmlSink &sink, int32_t v) {
  sink.Attribute(kValue, TNumberText(v).View());
}

const QString kR = QStringLiteral("R"), kG = QStringLiteral("G"), kB = QStringLiteral("B"),
              kA = QStringLiteral("A"), kX = QStringLiteral("X"), kY = QStringLiteral("Y"),
              kZ = QStringLiteral("Z");

void WriteValue(TVraneXmlSink &sink, const TColor4b &v) {
  sink.Attribute(kR, TNumberText(int32_t(v.r)).View());
  sink.Attribute(kG, TNumberText(int32_t(v.g)).View());
  sink.Attribute(kB, TNumberText(int32_t(v.b)).View());
  sink.Attribute(kA, TNumberText(int32_t(v.a)).View());
}

void WriteValue(TVraneXmlSink &sink, const TVector3f &v) {
  // The float widens to double, so 0.08f is written as 0.0799999982118607. Fifteen digits are more
  // than the nine a float needs to read back unchanged.
  sink.Attribute(kX, TNumberText(v.x).View());
  sink.Attribute(kY, TNumberText(v.y).View());
  sink.Attribute(kZ, TNumberText(v.z).View());
}

void WriteValue(TVraneXmlSink &sink, const TRotationf &v) {
  sink.Attribute(kA, TNumberText(v.a).View());
  sink.Attribute(kX, TNumberText(v.x).View());
  sink.Attribute(kY, TNumberText(v.y).View());
  sink.Attribute(kZ, TNumberText(v.z).View());
}

// Settings-store forms. Vectors and rotations have none.
void SaveRegValue(TRegRoot root, const QString &key, const QString &name, const QString &v) {
  TZelRegistry::WriteString(root, key, name, v);
}
void SaveRegValue(TRegRoot root, const QString &key, const QString &name, bool v) {
  TZelRegistry::WriteInteger(root, key, name, v ? 1 : 0);
}
void SaveRegValue(TRegRoot root, const QString &key, const QString &name, double v) {
  // Stored as the raw bytes of the double, which keeps the value exact. LoadRegValue for double
  // expects the same size and byte order.
  QByteArray bytes(sizeof v, '\0');
  std::memcpy(bytes.data(), &v, sizeof v);
  TZelRegistry::WriteBinary(root, key, name, bytes);
}
void SaveRegValue(TRegRoot root, const QString &key, const QString &name, int32_t v) {
  TZelRegistry::WriteInteger(root, key, name, v);
}
void SaveRegValue(TRegRoot root, const QString &key, const QString &name, const TColor4b &v) {
  // One colour takes four stored values: name "Tint" gives Tint_R, Tint_G, Tint_B and Tint_A.
  TZelRegistry::WriteInteger(root, key, name + QLatin1String("_R"), v.r);
  TZelRegistry::WriteInteger(root, key, name + QLatin1String("_G"), v.g);
  TZelRegistry::WriteInteger(root, key, name + QLatin1String("_B"), v.b);
  TZelRegistry::WriteInteger(root, key, name + QLatin1String("_A"), v.a);
}
// The field template calls these for every value type, so the overloads must exist. Their load
// counterparts return false, which leaves the property as it is.
void SaveRegValue(TRegRoot, const QString &, const QString &, const TVector3f &) {}
void SaveRegValue(TRegRoot, const QString &, const QString &, const TRotationf &) {}

bool LoadRegValue(TRegRoot root, const QString &key, const QString &name, QString &v) {
  // The existence test lets the caller tell a missing value from a stored one. On false, v is
  // unchanged and the field's setter is not called.
  if (!TZelRegistry::ValueExists(root, key, name)) return false;
  v = TZelRegistry::ReadString(root, key, name, v);
  return true;
}
bool LoadRegValue(TRegRoot root, const QString &key, const QString &name, bool &v) {
  if (!TZelRegistry::ValueExists(root, key, name)) return false;
  v = TZelRegistry::ReadInteger(root, key, name, 0) != 0;
  return true;
}
bool LoadRegValue(TRegRoot root, const QString &key, const QString &name, double &v) {
  if (!TZelRegistry::ValueExists(root, key, name)) return false;
  const QByteArray bytes = TZelRegistry::ReadBinary(root, key, name);
  // Data of another length is treated as missing; copying from a shorter array would read past its
  // end.
  if (bytes.size() != qsizetype(sizeof v)) return false;
  std::memcpy(&v, bytes.constData(), sizeof v);
  return true;
}
bool LoadRegValue(TRegRoot root, const QString &key, const QString &name, int32_t &v) {
  if (!TZelRegistry::ValueExists(root, key, name)) return false;
  v = TZelRegistry::ReadInteger(root, key, name, v);
  return true;
}
// All four channels must be there; with one missing the result is false and v stays whole, so a
// colour is not mixed from old and new parts.
bool LoadRegValue(TRegRoot root, const QString &key, const QString &name, TColor4b &v) {
  static const char *suffixes[4] = {"_R", "_G", "_B", "_A"};
  int c[4];
  for (int i = 0; i < 4; ++i) {
    const QString valueName = name + QLatin1String(suffixes[i]);
    if (!TZelRegistry::ValueExists(root, key, valueName)) return false;
    c[i] = TZelRegistry::ReadInteger(root, key, valueName, 0) & 0xFF;
  }
  v = TColor4b(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3]));
  return true;
}
bool LoadRegValue(TRegRoot, const QString &, const QString &, TVector3f &) {
  return false;
}
bool LoadRegValue(TRegRoot, const QString &, const QString &, TRotationf &) {
  return false;
}

}  // namespace

// Parses into a local first, so text that does not convert or a number outside Range throws before
// the setter runs. Both bounds are allowed values. A field without a setter skips its element
// without even parsing it.
template <class T>
void TFieldT<T>::Assign(const TXmlNode &xml) {
  if (!setMethod) return;
  T value{};
  ReadXml(xml, value);
  if constexpr (std::is_arithmetic_v<T>) {
    if (Range && (value < Range->first || value > Range->second))
      throw EVraneXmlError(QStringLiteral("\"%1\": %2=\"%3\" is outside %4 to %5")
                               .arg(xml.Name(), kValue, RequiredAttribute(xml, kValue).left(64))
                               .arg(Range->first)
                               .arg(Range->second)
                               .toStdString());
  }
  setMethod(value);
}

// A field without a getter still writes its element, just with no attributes.
template <class T>
void TFieldT<T>::WriteXml(const QString &name, TVraneXmlSink &sink) const {
  sink.StartElement(name);
  if (getMethod) WriteValue(sink, getMethod());
  sink.EndElement();
}

template <class T>
void TFieldT<T>::SaveReg(TRegRoot root, const QString &key, const QString &valueName) const {
  if (getMethod) SaveRegValue(root, key, valueName, getMethod());
}

// Starts from the current value, which the string and integer reads pass on as their default.
// Unlike Assign, a number outside Range is clamped and not refused: with a range of 0 to 10, a
// stored 11 loads as 10, while in XML it throws. A missing value leaves the property alone and the
// setter uncalled.
template <class T>
void TFieldT<T>::LoadReg(TRegRoot root, const QString &key, const QString &valueName) {
  if (!setMethod) return;
  T value = getMethod ? getMethod() : T{};
  if (!LoadRegValue(root, key, valueName, value)) return;
  if constexpr (std::is_arithmetic_v<T>) {
    if (Range) value = std::clamp(value, Range->first, Range->second);
  }
  setMethod(value);
}

// The template bodies are in this source, so the types used elsewhere must be instantiated here. A
// new field type needs its line here and its own ReadXml, WriteValue, SaveRegValue and
// LoadRegValue.
template class TFieldT<QString>;
template class TFieldT<bool>;
template class TFieldT<double>;
template class TFieldT<int32_t>;
template class TFieldT<TColor4b>;
template class TFieldT<TVector3f>;
template class TFieldT<TRotationf>;

// ---------------------------------------------------------------------------
// Node

TVrane_Node::TVrane_Node() = default;
TVrane_Node::~TVrane_Node() = default;

// Calls virtual methods, so it must run after construction: from the base constructor,
// CreateNodeInfo, GetNodeType and CreateFields would resolve to the base versions. Name is
// registered before the subclass's fields and is therefore written first.
void TVrane_Node::Create() {
  FNodeInfo = CreateNodeInfo();
  FName = GetNodeType();
  FDisplayName.clear();
  // The lambdas hold this, so the fields are valid only for this object and a copy needs a Create
  // of its own.
  RegisterFields(
      QStringLiteral("Name"), [this](const QString &v) { SetName(v); }, [this] { return GetName(); });
  CreateFields();
}

TVrane_Node *TVrane_Node::GetChild(int) const {
  return nullptr;
}

// The info points back to this node without owning it. Subclasses call up the chain and then
// replace objectName, as the materials do.
std::unique_ptr<TVrane_NodeInfo> TVrane_Node::CreateNodeInfo() {
  auto info = std::make_unique<TVrane_NodeInfo>();
  info->objectName = QStringLiteral("Node");
  info->instance = this;
  return info;
}

// Copies the names but no children. A subclass has to override this, or its clone would be a plain
// TVrane_Node.
std::unique_ptr<TVrane_Node> TVrane_Node::Clone() const {
  auto node = New<TVrane_Node>();
  node->Assign(*this);
  return node;
}

// The default for nodes without children. The pointer comes by reference so that a refusal leaves
// the node with the caller; an override should move from it only when it accepts.
bool TVrane_Node::Add(std::unique_ptr<TVrane_Node> &) {
  return false;
}
bool TVrane_Node::Insert(int, std::unique_ptr<TVrane_Node> &) {
  return false;
}
bool TVrane_Node::Remove(TVrane_Node *) {
  return false;
}
std::unique_ptr<TVrane_Node> TVrane_Node::Extract(TVrane_Node *) {
  return nullptr;
}
bool TVrane_Node::Accept(const TVrane_Node *) const {
  return false;
}

void TVrane_Node::idle(TVrane_StateVar &state) {
  for (int i = 0; i < GetChildCount(); ++i)
    if (TVrane_Node *child = GetChild(i)) child->idle(state);
}

void TVrane_Node::Assign(const TVrane_Node &node) {
  SetName(node.GetName());
  SetDisplayName(node.GetDisplayName());
}

// Takes the first child until none is left, so the result keeps the child order. A failed Extract
// ends the loop, which would otherwise spin on the same child; children not taken stay in the
// node.
std::vector<std::unique_ptr<TVrane_Node>> TVrane_Node::ExtractAll() {
  std::vector<std::unique_ptr<TVrane_Node>> taken;
  while (GetChildCount() > 0) {
    auto node = Extract(GetChild(0));
    if (!node) break;
    taken.push_back(std::move(node));
  }
  return taken;
}

// ---------------------------------------------------------------------------
// Tree queries

int TVrane_Node::getChildIndex(const TVrane_Node *node) const {
  // Looks at direct children only, comparing addresses. Null has to be turned away because an
  // empty child slot would match it.
  if (!node) return -1;
  for (int i = 0; i < GetChildCount(); ++i)
    if (GetChild(i) == node) return i;
  return -1;
}

// Searches this subtree depth first and returns the direct parent of node. The result is null for
// this node itself and for one outside the subtree. There is no stored parent link to follow, so a
// call may visit the whole subtree.
TVrane_Node *TVrane_Node::GetParentNode(const TVrane_Node *node) const {
  if (!node) return nullptr;
  if (getChildIndex(node) >= 0) return const_cast<TVrane_Node *>(this);
  for (int i = 0; i < GetChildCount(); ++i)
    if (const TVrane_Node *child = GetChild(i))
      if (TVrane_Node *parent = child->GetParentNode(node)) return parent;
  return nullptr;
}

// True when node lies at any depth below this one; a node does not count as below itself.
bool TVrane_Node::isHerited(const TVrane_Node *node) const {
  return GetParentNode(node) != nullptr;
}

// The question turned round: true when this node lies somewhere below the given one.
bool TVrane_Node::isAncestor(const TVrane_Node *node) const {
  return node && node->isHerited(this);
}

namespace {

// Counts the nodes below n in pre-order up to target; true when found.
bool CountTo(const TVrane_Node *n, const TVrane_Node *target, int &counter) {
  for (int i = 0; i < n->GetChildCount(); ++i) {
    const TVrane_Node *child = n->GetChild(i);
    // Null children are not counted. NodeAt skips the same ones, which keeps Geti and Getn in
    // step.
    if (!child) continue;
    ++counter;
    if (child == target || CountTo(child, target, counter)) return true;
  }
  return false;
}

// Counts remaining down in the order CountTo counts up, sharing it by reference across the
// recursion. With children A and B, and A1 below A, the indexes are A 1, A1 2 and B 3; index 3
// falls to 2 at A, to 1 at A1 and to 0 at B, which is returned.
TVrane_Node *NodeAt(const TVrane_Node *n, int &remaining) {
  for (int i = 0; i < n->GetChildCount(); ++i) {
    TVrane_Node *child = n->GetChild(i);
    if (!child) continue;
    if (--remaining == 0) return child;
    if (TVrane_Node *found = NodeAt(child, remaining)) return found;
  }
  return nullptr;
}

}  // namespace

// This node is 0 and those below follow in pre-order. For null or a node outside the tree the
// result is the number of nodes below, which is also the last node's index, so use isHerited to
// test membership.
int TVrane_Node::Geti(const TVrane_Node *node) const {
  if (node == this) return 0;
  int counter = 0;
  CountTo(this, node, counter);
  return counter;
}

// The inverse of Geti. A negative index or one past the last node gives null.
TVrane_Node *TVrane_Node::Getn(int index) const {
  if (index < 0) return nullptr;
  if (index == 0) return const_cast<TVrane_Node *>(this);
  int remaining = index;
  return NodeAt(this, remaining);
}

void TVrane_Node::UserProc(const TVrane_UserProc &up, TVrane_UserData &data, const TVrane_UserProc &bup,
                           const TVrane_UserProc &aup) {
  // up is required: without it the whole subtree is skipped, bup and aup included. The other two
  // are optional; bup runs before up and the children, aup after them, so they bracket a subtree.
  if (!up) return;
  data.node = this;
  if (bup) bup(data);
  up(data);
  for (int i = 0; i < GetChildCount(); ++i)
    if (TVrane_Node *child = GetChild(i)) child->UserProc(up, data, bup, aup);
  if (aup) aup(data);
}

// ---------------------------------------------------------------------------
// Fields

TField *TVrane_Node::GetField(const QString &name) const {
  // Names match exactly, case included. The returned field stays owned by the node.
  for (const TPropertyEntry &e : FProperty)
    if (e.Name == name) return e.Field.get();
  return nullptr;
}

QString TVrane_Node::GetFieldName(int index) const {
  return index >= 0 && index < FieldCount() ? FProperty[size_t(index)].Name : QString();
}

TField *TVrane_Node::GetFieldAt(int index) const {
  return index >= 0 && index < FieldCount() ? FProperty[size_t(index)].Field.get() : nullptr;
}

template <class F, class S, class G>
void TVrane_Node::RegisterField(const QString &name, S setter, G getter) {
  for (TPropertyEntry &e : FProperty)
    if (e.Name == name) {
      // Registering a name again swaps the methods inside the existing field. Its place in the
      // writing order, its Range and pointers handed out by GetField all survive, and a subclass
      // can redirect an inherited field this way. A field of another type under that name is left
      // as it was.
      if (auto *same = dynamic_cast<F *>(e.Field.get())) {
        same->setMethod = std::move(setter);
        same->getMethod = std::move(getter);
      }
      return;
    }
  FProperty.push_back({name, std::make_unique<F>(std::move(setter), std::move(getter))});
}

void TVrane_Node::RegisterFields(const QString &name, TFields::TSetter setter, TFields::TGetter getter) {
  RegisterField<TFields>(name, std::move(setter), std::move(getter));
}
void TVrane_Node::RegisterFieldb(const QString &name, TFieldb::TSetter setter, TFieldb::TGetter getter) {
  RegisterField<TFieldb>(name, std::move(setter), std::move(getter));
}
void TVrane_Node::RegisterFieldd(const QString &name, TFieldd::TSetter setter, TFieldd::TGetter getter) {
  RegisterField<TFieldd>(name, std::move(setter), std::move(getter));
}
void TVrane_Node::RegisterFieldi(const QString &name, TFieldi::TSetter setter, TFieldi::TGetter getter) {
  RegisterField<TFieldi>(name, std::move(setter), std::move(getter));
}
void TVrane_Node::RegisterFieldi(const QString &name, TFieldi::TSetter setter, TFieldi::TGetter getter,
                                 int32_t lowest, int32_t highest) {
  RegisterField<TFieldi>(name, std::move(setter), std::move(getter));
  // Looked up again because the field may have existed before. If the name belongs to another type
  // the cast gives null and no bounds are set.
  if (auto *field = dynamic_cast<TFieldi *>(GetField(name))) field->Range = {lowest, highest};
}
void TVrane_Node::RegisterFieldc4b(const QString &name, TFieldc4b::TSetter setter,
                                   TFieldc4b::TGetter getter) {
  RegisterField<TFieldc4b>(name, std::move(setter), std::move(getter));
}
void TVrane_Node::RegisterFieldv3f(const QString &name, TFieldv3f::TSetter setter,
                                   TFieldv3f::TGetter getter) {
  RegisterField<TFieldv3f>(name, std::move(setter), std::move(getter));
}
void TVrane_Node::RegisterFieldrf(const QString &name, TFieldrf::TSetter setter, TFieldrf::TGetter getter) {
  RegisterField<TFieldrf>(name, std::move(setter), std::move(getter));
}

// ---------------------------------------------------------------------------
// XML

namespace {
// Reserved as an element name: LoadElement takes it for the child list, so a field of this name
// would not be loaded.
const QString kChildren = QStringLiteral("Children");
}

namespace {

// Gathers what is written into elements under a parent.
class TXmlTreeSink final : public TVraneXmlSink {
 public:
  explicit TXmlTreeSink(TXmlNode *parent) : FCurrent(parent) {}
  void StartElement(const QString &name) override {
    // Steps down into the new element, and EndElement steps back up to its parent, so the calls
    // must come in pairs. The first element started is remembered as the root of what was written.
    FCurrent = FCurrent->AddElement(name);
    if (!FFirst) FFirst = FCurrent;
  }
  void Attribute(const QString &name, QStringView value) override {
    FCurrent->SetAttribute(name, value.toString());
  }
  void EndElement() override { FCurrent = FCurrent->Parent(); }
  TXmlNode *First() const { return FFirst; }

 private:
  TXmlNode *FCurrent;
  TXmlNode *FFirst = nullptr;
};

}  // namespace

// The parent must not be null, since the sink adds to it. The new element becomes part of the
// parent's tree and is returned for further use.
TXmlNode *TField::GenXML(const QString &name, TXmlNode *parent) const {
  TXmlTreeSink sink(parent);
  WriteXml(name, sink);
  return sink.First();
}

// The node type becomes the element name, the name AssignChildXML looks the kind up by when
// reading. Fields come before Children, so on reading back a node has its own values before its
// children are built.
void TVrane_Node::WriteXml(TVraneXmlSink &sink) const {
  sink.StartElement(GetNodeType());
  for (const TPropertyEntry &e : FProperty) e.Field->WriteXml(e.Name, sink);
  if (GetChildCount() > 0) {
    sink.StartElement(kChildren);
    for (int i = 0; i < GetChildCount(); ++i)
      if (const TVrane_Node *child = GetChild(i)) child->WriteXml(sink);
    sink.EndElement();
  }
  sink.EndElement();
}

TXmlNode *TVrane_Node::GenXML(TXmlNode *parent) const {
  TXmlTreeSink sink(parent);
  WriteXml(sink);
  return sink.First();
}

// Nested nodes are loaded through here without reports, so progress moves only by the elements of
// the node that was asked to report.
void TVrane_Node::AssignXML(const TXmlNode *xml, const TXMLParserInfo &parserInfo) {
  LoadElement(xml, parserInfo, false);
}

// Applies elements in document order as it meets them. If one throws, the fields and children
// before it stay applied, so the node may be left partly loaded.
void TVrane_Node::LoadElement(const TXmlNode *xml, const TXMLParserInfo &parserInfo, bool reportProgress) {
  if (!xml) return;
  // A copy for this level, so the step, progress and depth changed below do not leak back to the
  // caller.
  TXMLParserInfo info = parserInfo;
  // Bounds the recursion, which deeply nested XML could otherwise drive until the stack runs out.
  // A depth equal to the limit still loads.
  if (info.Depth > kMaxNesting) throw EVraneXmlError("nodes nested too deeply");
  const auto &children = xml->Children();
  const auto elements =
      std::count_if(children.begin(), children.end(), [](const auto &c) { return c->IsElement(); });
  // Splits this level's step among its elements: a step of 100 over four elements reports 25, 50,
  // 75 and 100 when starting from 0. The test avoids dividing by zero.
  if (elements > 0) info.Step /= float(elements);
  for (const auto &child : children) {
    if (!child->IsElement()) continue;
    const TXmlNode *el = child.get();
    if (el->Name() != kChildren) {
      TField *field = GetField(el->Name());
      if (!field)
        throw EVraneXmlError(QStringLiteral("\"%1\" has no field \"%2\"")
                                 .arg(GetNodeType(), el->Name().left(64))
                                 .toStdString());
      field->Assign(*el);
    } else {
      TXMLParserInfo childInfo = info;
      ++childInfo.Depth;
      for (const auto &item : el->Children())
        if (item->IsElement()) AssignChildXML(*item, childInfo);
    }
    // Adding up rounded float steps can end slightly above 100, hence the cap.
    info.Progress = std::min(info.Progress + info.Step, 100.0f);
    if (reportProgress && info.OnProgress) info.OnProgress(info.Progress);
  }
}

void TVrane_Node::AssignChildXML(const TXmlNode &element, const TXMLParserInfo &info) {
  // An unknown kind is skipped with everything below it, where an unknown field throws. So is a
  // node the parent refuses, which is destroyed on return.
  const TVrane_NodeInfo *kind = FindNodeInfo(element.Name());
  if (!kind) return;
  std::unique_ptr<TVrane_Node> node = kind->Clone();
  if (!node) return;
  // Taken before Add, which empties the unique_ptr on success. The node joins its parent first and
  // gets its fields and children afterwards.
  TVrane_Node *added = node.get();
  if (Add(node)) added->AssignXML(&element, info);
}

// ---------------------------------------------------------------------------
// Owning lists

bool TVrane_NodeList::Add(std::unique_ptr<TVrane_Node> &node) {
  if (!Accepts(node.get())) return false;
  FNodes.push_back(std::move(node));
  return true;
}

bool TVrane_NodeList::Insert(int index, std::unique_ptr<TVrane_Node> &node) {
  // An index equal to Count() appends. On refusal node is not moved from and stays with the
  // caller.
  if (!Accepts(node.get()) || index < 0 || index > Count()) return false;
  FNodes.insert(FNodes.begin() + index, std::move(node));
  return true;
}

int TVrane_NodeList::IndexOf(const TVrane_Node *node) const {
  if (!node) return -1;
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FNodes[i].get() == node) return int(i);
  return -1;
}

bool TVrane_NodeList::Remove(TVrane_Node *node) {
  // The extracted node is destroyed at the end of this statement, so other pointers to it become
  // invalid.
  return Extract(node) != nullptr;
}

std::unique_ptr<TVrane_Node> TVrane_NodeList::Extract(TVrane_Node *node) {
  const int index = IndexOf(node);
  if (index < 0) return nullptr;
  // Moved out before the erase, which would otherwise destroy the node with its slot. Later nodes
  // move down by one index.
  std::unique_ptr<TVrane_Node> taken = std::move(FNodes[size_t(index)]);
  FNodes.erase(FNodes.begin() + index);
  return taken;
}

TVrane_Node *TVrane_NodeList::GetItem(int index) const {
  // A wrong index throws here, unlike Getn and GetFieldAt, which return null.
  if (index < 0 || index >= Count()) throw std::out_of_range("node index outside the list");
  return FNodes[size_t(index)].get();
}

void TVrane_NodeList::Assign(const TVrane_NodeList &other) {
  // Without this test, assigning a list to itself would clear the nodes it is about to copy.
  if (&other == this) return;
  FNodes.clear();
  // The copies are clones owned by this list. A node whose Clone gives null is left out, and those
  // after it move up.
  for (const auto &node : other.FNodes)
    if (auto copy = node->Clone()) FNodes.push_back(std::move(copy));
}

// Counts levels including the node itself, so a leaf gives 1. The limit bounds the recursion and
// the result is at most limit + 1: a chain of five nodes with limit 2 returns 1 at the third node,
// 2 at the second and 3 at the top. A result above the limit therefore means the tree is deeper
// than allowed, not how deep it is.
int VraneTreeDepth(const TVrane_Node &node, int limit) {
  int deepest = 0;
  if (limit > 0)
    for (int i = 0; i < node.GetChildCount() && deepest < limit; ++i)
      if (const TVrane_Node *child = node.GetChild(i))
        deepest = std::max(deepest, VraneTreeDepth(*child, limit - 1));
  return deepest + 1;
}
