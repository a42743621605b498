/*
 * Builds, edits and writes back a small XML tree in which a node owns its children and holds a
 * plain pointer to its parent. Both Load overloads measure the start tags before a
 * QXmlStreamReader sees the text, then hand over to Parse, which assembles the tree in local
 * variables and moves it into the document only once the whole text has been accepted. Save and
 * Clone walk the tree recursively, which is affordable because Parse limits the nesting. Pointers
 * handed out by the tree are borrowed and end with the node, so clearing, loading or removing
 * invalidates them.
 */
#include "SimpleXml.h"

#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>
#include <optional>

// Splits at the first colon, as LocalName does: "rdf:li" gives "rdf" here and "li" there, while
// "a:b:c" gives "a" and "b:c". A name without a colon has an empty prefix and is its own local
// name.
QString TXmlNode::Prefix() const {
  const qsizetype colon = FName.indexOf(QLatin1Char(':'));
  return colon < 0 ? QString() : FName.left(colon);
}

QString TXmlNode::LocalName() const {
  const qsizetype colon = FName.indexOf(QLatin1Char(':'));
  return colon < 0 ? FName : FName.mid(colon + 1);
}

// An empty result can mean a missing attribute or one whose value is empty; only found tells them
// apart. It is written on both paths, so the caller need not set it first.
QString TXmlNode::Attribute(const QString &name, bool *found) const {
  for (const TAttribute &a : FAttributes)
    if (a.first == name) {
      if (found) *found = true;
      return a.second;
    }
  if (found) *found = false;
  return {};
}

// An existing attribute is changed in place and keeps its position, so the order in which Write
// puts attributes out stays stable; a new one goes to the end.
void TXmlNode::SetAttribute(const QString &name, const QString &value) {
  for (TAttribute &a : FAttributes)
    if (a.first == name) {
      a.second = value;
      return;
    }
  FAttributes.append({name, value});
}

// Takes ownership and sets the parent link that NamespaceOf and Parse climb by. The node must not
// be null. The returned pointer stays good when FChildren grows, because the vector moves the
// owning pointers and not the nodes.
TXmlNode *TXmlNode::AddChild(std::unique_ptr<TXmlNode> node) {
  node->FParent = this;
  FChildren.push_back(std::move(node));
  return FChildren.back().get();
}

TXmlNode *TXmlNode::InsertChild(qsizetype index, std::unique_ptr<TXmlNode> node) {
  node->FParent = this;
  // An index out of range is pulled to the nearest end: with three children, -1 inserts at the
  // front and 9 appends.
  index = std::clamp<qsizetype>(index, 0, qsizetype(FChildren.size()));
  return FChildren.insert(FChildren.begin() + index, std::move(node))->get();
}

qsizetype TXmlNode::IndexOf(const TXmlNode *child) const {
  // Compares addresses, not contents, so an equal-looking clone is not found; -1 means the node is
  // not a direct child.
  for (size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i].get() == child) return qsizetype(i);
  return -1;
}

void TXmlNode::RemoveAttribute(const QString &name) {
  FAttributes.removeIf([&](const TAttribute &a) { return a.first == name; });
}

// Looks from this node up to the root, so the nearest declaration wins. The prefix "a" is looked
// up as the attribute "xmlns:a", and the empty prefix as "xmlns".
QString TXmlNode::NamespaceOf(const QString &prefix) const {
  const QString name = prefix.isEmpty() ? QStringLiteral("xmlns") : QLatin1String("xmlns:") + prefix;
  for (const TXmlNode *node = this; node; node = node->FParent) {
    bool found = false;
    const QString uri = node->Attribute(name, &found);
    // Tests found rather than the text: an xmlns="" nearby ends the search with an empty result
    // instead of letting an outer declaration show through.
    if (found) return uri;
  }
  return {};
}

TXmlNode *TXmlNode::AddElement(const QString &name) {
  return AddChild(std::make_unique<TXmlNode>(EKind::Element, name));
}

void TXmlNode::AddText(const QString &text) {
  AddChild(std::make_unique<TXmlNode>(EKind::Text, QString(), text));
}

// Destroys the node and its whole subtree, so the pointer passed in is dangling afterwards. A node
// that is not a direct child is left alone.
void TXmlNode::RemoveChild(const TXmlNode *node) {
  for (auto it = FChildren.begin(); it != FChildren.end(); ++it)
    if (it->get() == node) {
      FChildren.erase(it);
      return;
    }
}

std::vector<TXmlNode *> TXmlNode::Elements() const {
  std::vector<TXmlNode *> result;
  for (const auto &child : FChildren)
    if (child->IsElement()) result.push_back(child.get());
  return result;
}

// Does not descend: for <a>x<b>y</b>z</a> the element a answers "xz".
QString TXmlNode::Text() const {
  QString text;
  for (const auto &child : FChildren)
    if (child->FKind == EKind::Text || child->FKind == EKind::CData) text += child->FValue;
  return text;
}

// Even an empty text leaves one child node, so the element is then written as <a></a> and not as
// <a/>.
void TXmlNode::SetText(const QString &text) {
  FChildren.clear();
  AddText(text);
}

// The copy has no parent until it is added somewhere; inside it, AddChild links the children to
// their new parents. Names and values are shared strings until one side changes them.
std::unique_ptr<TXmlNode> TXmlNode::Clone() const {
  auto copy = std::make_unique<TXmlNode>(FKind, FName, FValue);
  copy->FAttributes = FAttributes;
  for (const auto &child : FChildren) copy->AddChild(child->Clone());
  return copy;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again; the literal
// text "&lt;" becomes "&amp;lt;" and reads back as it was. Quotes, tabs and line feeds need
// escaping in attributes only.
QString XmlEscape(const QString &text, bool attribute) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += QLatin1String("&amp;");
        break;
      case '<':
        out += QLatin1String("&lt;");
        break;
      // Escaped in text too, since the sequence "]]>" may not stand in character data.
      case '>':
        out += QLatin1String("&gt;");
        break;
      case '"':
        out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
        break;
      // A parser folds these in attribute values and drops a bare CR in text.
      case '\t':
        out += attribute ? QLatin1String("&#9;") : QLatin1String("\t");
        break;
      case '\n':
        out += attribute ? QLatin1String("&#10;") : QLatin1String("\n");
        break;
      case '\r':
        out += QLatin1String("&#13;");
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Appends to out instead of returning a string, so the recursion over the children fills one
// buffer.
void TXmlNode::Write(QString &out) const {
  switch (FKind) {
    case EKind::Text:
      out += XmlEscape(FValue, false);
      return;
    case EKind::CData:
      out += QLatin1String("<![CDATA[") + FValue + QLatin1String("]]>");
      return;
    case EKind::Comment:
      out += QLatin1String("<!--") + FValue + QLatin1String("-->");
      return;
    case EKind::Instruction:
      out += QLatin1String("<?") + FName;
      // The separating space is written only when there is data, giving <?name?> for an
      // instruction without any.
      if (!FValue.isEmpty()) out += QLatin1Char(' ') + FValue;
      out += QLatin1String("?>");
      return;
    case EKind::Element:
      break;
  }
  out += QLatin1Char('<') + FName;
  for (const TAttribute &a : FAttributes)
    out += QLatin1Char(' ') + a.first + QLatin1String("=\"") + XmlEscape(a.second, true) + QLatin1Char('"');
  // An element without children takes the short form, so an input of <a></a> comes back as <a/>.
  if (FChildren.empty()) {
    out += QLatin1String("/>");
    return;
  }
  out += QLatin1Char('>');
  for (const auto &child : FChildren) child->Write(out);
  out += QLatin1String("</") + FName + QLatin1Char('>');
}

// Drops the nodes only; the element cap and the elements-only setting stay in force for the next
// Load.
void TXmlDocument::Clear() {
  FProlog.clear();
  FRoot.reset();
  FEpilog.clear();
}

TXmlNode *TXmlDocument::CreateRoot(const QString &name) {
  Clear();
  FRoot = std::make_unique<TXmlNode>(TXmlNode::EKind::Element, name);
  return FRoot.get();
}

namespace {

// The most attributes one start tag of text has, counted before the parser
// sees it (the parser's duplicate check costs the square of the count).
// Comments, CDATA sections and instructions are stepped over. Counted on
// UTF-8 bytes or on decoded characters, never on the bytes of another
// encoding (UTF-16 markup is not ASCII byte by byte).
template <typename Char>
int MostAttributes(const Char *text, qsizetype size) {
  int most = 0;
  // Returns the position just after the first occurrence of what, or size when there is none, so
  // an unclosed construct ends the scan.
  auto find = [&](qsizetype from, const char *what) {
    const qsizetype n = qsizetype(std::strlen(what));
    for (qsizetype i = from; i + n <= size; ++i) {
      qsizetype k = 0;
      while (k < n && text[i + k] == Char(what[k])) ++k;
      if (k == n) return i + n;
    }
    return size;
  };
  for (qsizetype i = 0; i < size; ++i) {
    if (text[i] != Char('<') || i + 1 >= size) continue;
    const Char next = text[i + 1];
    if (next == Char('!')) {
      // The terminator depends on how the markup opens: a comment may contain ">" and a CDATA
      // section may contain whole tags, so neither can end at the first ">". One is subtracted
      // because the loop adds it back.
      i = find(i, (i + 3 < size && text[i + 2] == Char('-')) ? "-->"
                  : text[i + 2] == Char('[')                 ? "]]>"
                                                             : ">") -
          1;
      continue;
    }
    if (next == Char('?')) {
      i = find(i, "?>") - 1;
      continue;
    }
    // Counts the equals signs outside quotes up to the closing ">". For <a b="x=y" c='>'> the
    // result is 2: the quoted "=" is not counted and the quoted ">" does not end the tag.
    int count = 0;
    Char quote = 0;
    for (++i; i < size; ++i) {
      const Char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == Char('"') || c == Char('\'')) {
        quote = c;
      } else if (c == Char('=')) {
        ++count;
      } else if (c == Char('>')) {
        break;
      }
    }
    most = std::max(most, count);
  }
  return most;
}

}  // namespace

namespace {

// The encoding named by the XML declaration at the start of text; empty
// when there is none.
QByteArray DeclaredEncoding(const QByteArray &text) {
  qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  if (text.mid(start, 5) != "<?xml") return {};
  // Without a closing "?>" the length comes out negative and is raised to 0, so the declaration is
  // empty and no encoding is found.
  const QByteArray declaration = text.mid(start, std::max<qsizetype>(0, text.indexOf("?>", start) - start));
  qsizetype at = declaration.indexOf("encoding");
  if (at < 0) return {};
  // Steps over the eight letters of "encoding", then over blanks and the equals sign to the
  // opening quote.
  at += 8;
  while (at < declaration.size() &&
         (declaration[at] == ' ' || declaration[at] == '=' || declaration[at] == '\t' ||
          declaration[at] == '\r' || declaration[at] == '\n'))
    ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  // The value ends at the same kind of quote that opened it: encoding='latin1' gives latin1.
  const qsizetype end = declaration.indexOf(declaration[at], at + 1);
  return end < 0 ? QByteArray() : declaration.mid(at + 1, end - at - 1);
}

}  // namespace

bool TXmlDocument::Load(const QByteArray &text, QString *error) {
  Clear();
  // The attribute count reads markup byte by byte, which holds for UTF-8
  // only: a text in UTF-16 or any other encoding is decoded first, the way
  // the reader would, and counted as characters.
  std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(text, u'<');
  // Stays invalid unless one of the branches below picks an encoding, so isValid() afterwards
  // means that the text has to be decoded.
  QStringDecoder decoder;
  if (encoding && *encoding != QStringConverter::Utf8) {
    decoder = QStringDecoder(*encoding);
  } else if (!encoding) {
    // Reached when the first bytes show neither a byte-order mark nor a wide "<", as for ordinary
    // UTF-8, so only the declaration can name another encoding. No declaration, or UTF-8 in any
    // case of letters, keeps the byte path.
    const QByteArray declared = DeclaredEncoding(text);
    if (!declared.isEmpty() && declared.compare("UTF-8", Qt::CaseInsensitive) != 0) {
      decoder = QStringDecoder(declared.constData());
      if (!decoder.isValid()) {
        if (error)
          *error =
              QStringLiteral("the encoding %1 is not supported").arg(QString::fromLatin1(declared.left(64)));
        return false;
      }
    }
  }
  if (decoder.isValid()) {
    const QString decoded = decoder.decode(text);
    if (decoder.hasError()) {
      if (error) *error = QStringLiteral("the text does not match its encoding");
      return false;
    }
    // The overload for decoded text repeats no decoding and makes its own attribute count, this
    // time on characters.
    return Load(decoded, error);
  }
  if (MostAttributes(text.constData(), text.size()) > MaxAttributes) {
    if (error) *error = QStringLiteral("an element has more than %1 attributes").arg(MaxAttributes);
    return false;
  }
  QXmlStreamReader reader(text);
  return Parse(reader, error);
}

bool TXmlDocument::Load(const QString &text, QString *error) {
  Clear();
  // Has to come before the reader is created and run, because the cost it guards against arises
  // while the reader takes in a start tag.
  if (MostAttributes(text.utf16(), text.size()) > MaxAttributes) {
    if (error) *error = QStringLiteral("an element has more than %1 attributes").arg(MaxAttributes);
    return false;
  }
  QXmlStreamReader reader(text);
  return Parse(reader, error);
}

namespace {

// The names of a document: most documents use a few dozen names many times,
// so each is made a string once and then shared. Only the first kMost names
// are kept, so a document of ever new names costs no more than a copy each.
class TNameTable {
 public:
  // Copies of a QString share their data, so a repeated name costs a search of at most 64 entries
  // and no new allocation. Once the table is full, a further name is still returned but not
  // remembered.
  QString Get(QStringView name) {
    for (const QString &known : FNames)
      if (known == name) return known;
    QString made = name.toString();
    if (FNames.size() < kMost) FNames.push_back(made);
    return made;
  }

 private:
  static constexpr size_t kMost = 64;
  std::vector<QString> FNames;
};

}  // namespace

bool TXmlDocument::Parse(QXmlStreamReader &reader, QString *error) {
  Clear();
  TNameTable names;
  // With namespaces off, the reader passes qualified names and xmlns attributes through as
  // written, and an undeclared prefix is no error.
  reader.setNamespaceProcessing(false);
  // The tree grows in locals, so any failure below frees it and leaves the document empty.
  std::unique_ptr<TXmlNode> root;
  std::vector<std::unique_ptr<TXmlNode>> prolog, epilog;
  TXmlNode *current = nullptr;
  int depth = 0;
  qint64 elements = 0;
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  // Outside the root, a node goes to the prolog while no root exists and to the epilog afterwards.
  auto place = [&](std::unique_ptr<TXmlNode> node) {
    if (current)
      current->AddChild(std::move(node));
    else
      (root ? epilog : prolog).push_back(std::move(node));
  };
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
        return fail(QStringLiteral("document type declarations are not accepted"));
      case QXmlStreamReader::EntityReference:
        return fail(QStringLiteral("undeclared entity"));
      case QXmlStreamReader::StartElement: {
        // The root has depth 1, so 256 levels pass and the 257th is refused. Write, Clone and the
        // destructor recurse once per level and rely on this.
        if (++depth > MaxDepth) return fail(QStringLiteral("elements nested too deeply"));
        // A negative cap switches counting off; a cap of 0 refuses even the root.
        if (FMaxElements >= 0 && ++elements > FMaxElements) return fail(QStringLiteral("too many elements"));
        auto node = std::make_unique<TXmlNode>(TXmlNode::EKind::Element, names.Get(reader.qualifiedName()));
        // The reader refuses an attribute given twice.
        const QXmlStreamAttributes attributes = reader.attributes();
        node->ReserveAttributes(attributes.size());
        for (const QXmlStreamAttribute &a : attributes)
          node->AppendAttribute(names.Get(a.qualifiedName()), a.value().toString());
        // Declarations are attributes when namespaces are not processed, but
        // some readers report them apart.
        for (const QXmlStreamNamespaceDeclaration &ns : reader.namespaceDeclarations()) {
          const QString name = ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                     : QLatin1String("xmlns:") + ns.prefix().toString();
          bool found = false;
          // AppendAttribute does not look for duplicates, so a declaration already taken over as
          // an attribute has to be recognised here or it would be written twice.
          node->Attribute(name, &found);
          if (!found) node->SetAttribute(name, ns.namespaceUri().toString());
        }
        if (!current) {
          if (root) return fail(QStringLiteral("more than one root element"));
          root = std::move(node);
          current = root.get();
        } else {
          current = current->AddChild(std::move(node));
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        --depth;
        // The root has no parent, so closing it sets current to null, and that sends later
        // comments and instructions to the epilog.
        current = current ? current->Parent() : nullptr;
        break;
      case QXmlStreamReader::Characters:
        // Characters outside the root are dropped, so Save writes the prolog, root and epilog
        // without the line breaks that stood between them.
        if (current && !FElementsOnly)
          current->AddChild(
              std::make_unique<TXmlNode>(reader.isCDATA() ? TXmlNode::EKind::CData : TXmlNode::EKind::Text,
                                         QString(), reader.text().toString()));
        break;
      case QXmlStreamReader::Comment:
        if (!FElementsOnly)
          place(std::make_unique<TXmlNode>(TXmlNode::EKind::Comment, QString(), reader.text().toString()));
        break;
      case QXmlStreamReader::ProcessingInstruction:
        if (!FElementsOnly)
          place(std::make_unique<TXmlNode>(TXmlNode::EKind::Instruction,
                                           reader.processingInstructionTarget().toString(),
                                           reader.processingInstructionData().toString()));
        break;
      default:
        break;
    }
  }
  // An error also makes atEnd() true, so the loop ends the same way for broken and for complete
  // text, and only this check separates them.
  if (reader.hasError()) return fail(reader.errorString());
  if (!root) return fail(QStringLiteral("no root element"));
  FRoot = std::move(root);
  FProlog = std::move(prolog);
  FEpilog = std::move(epilog);
  return true;
}

QString TXmlDocument::Save() const {
  QString out;
  for (const auto &node : FProlog) node->Write(out);
  if (FRoot) FRoot->Write(out);
  for (const auto &node : FEpilog) node->Write(out);
  return out;
}

// Copies the nodes only; the copy starts with the default element cap and keeps all kinds of nodes
// on a later Load.
TXmlDocument TXmlDocument::Clone() const {
  TXmlDocument copy;
  for (const auto &node : FProlog) copy.FProlog.push_back(node->Clone());
  if (FRoot) copy.FRoot = FRoot->Clone();
  for (const auto &node : FEpilog) copy.FEpilog.push_back(node->Clone());
  return copy;
}
