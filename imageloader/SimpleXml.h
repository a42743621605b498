#pragma once
// A small XML tree for metadata documents (XMP packets, sidecars, the
// per-image record). Names are kept as written ("rdf:Description"), with
// namespace declarations as ordinary attributes, so a document is written
// back the way it was read: whitespace, comments and processing instructions
// stay where they were. Parsing refuses document type declarations, so no
// DTD or entity (internal or external) is ever expanded or fetched, and it
// refuses nesting deeper than a fixed limit, so hostile input cannot exhaust
// the stack, and elements with more attributes than a fixed limit, which
// would cost time in the square of their number.
// Thread contract: a document is used by one thread at a time.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class QXmlStreamReader;

class TXmlNode {
 public:
  enum class EKind { Element, Text, CData, Comment, Instruction };
  using TAttribute = QPair<QString, QString>;

  explicit TXmlNode(EKind kind, QString name = {}, QString value = {})
      : FKind(kind), FName(std::move(name)), FValue(std::move(value)) {}

  EKind Kind() const { return FKind; }
  bool IsElement() const { return FKind == EKind::Element; }
  // Qualified name of an element, target of an instruction.
  const QString &Name() const { return FName; }
  QString Prefix() const;
  QString LocalName() const;
  // Text of a text, CDATA or comment node, data of an instruction.
  const QString &Value() const { return FValue; }
  void SetValue(const QString &value) { FValue = value; }
  TXmlNode *Parent() const { return FParent; }

  const QList<TAttribute> &Attributes() const { return FAttributes; }
  // Value of the attribute with this qualified name; empty when missing.
  QString Attribute(const QString &name, bool *found = nullptr) const;
  void SetAttribute(const QString &name, const QString &value);
  // Appends an attribute this element does not have yet, without looking.
  void AppendAttribute(const QString &name, const QString &value) { FAttributes.append({name, value}); }
  void ReserveAttributes(qsizetype count) { FAttributes.reserve(count); }

  const std::vector<std::unique_ptr<TXmlNode>> &Children() const { return FChildren; }
  TXmlNode *AddChild(std::unique_ptr<TXmlNode> node);
  TXmlNode *InsertChild(qsizetype index, std::unique_ptr<TXmlNode> node);
  TXmlNode *AddElement(const QString &name);
  qsizetype IndexOf(const TXmlNode *child) const;
  void RemoveAttribute(const QString &name);
  // The namespace a prefix stands for here (declared on this element or an
  // ancestor); empty when undeclared.
  QString NamespaceOf(const QString &prefix) const;
  void AddText(const QString &text);
  void RemoveChild(const TXmlNode *node);
  void ClearChildren() { FChildren.clear(); }
  // Element children only.
  std::vector<TXmlNode *> Elements() const;
  // The concatenated text of the direct text children.
  QString Text() const;
  // Replaces all children with one text node.
  void SetText(const QString &text);

  std::unique_ptr<TXmlNode> Clone() const;
  void Write(QString &out) const;

 private:
  EKind FKind;
  QString FName;
  QString FValue;
  TXmlNode *FParent = nullptr;
  QList<TAttribute> FAttributes;
  std::vector<std::unique_ptr<TXmlNode>> FChildren;
};

class TXmlDocument {
 public:
  static constexpr int MaxDepth = 256;
  static constexpr int MaxAttributes = 1024;

  // Parses text (the encoding is taken from a byte-order mark or the
  // declaration, UTF-8 otherwise). On failure the document is left empty and
  // false is answered with a short reason.
  bool Load(const QByteArray &text, QString *error = nullptr);
  // Parses text already decoded; a declared encoding is ignored.
  bool Load(const QString &text, QString *error = nullptr);
  void Clear();
  // Caps the number of elements a later Load accepts (no cap by default), so
  // a hostile file cannot make the tree take all memory.
  void SetMaxElements(qint64 count) { FMaxElements = count; }
  // With true, a later Load keeps the elements only (with their attributes)
  // and drops text, comments and instructions: for documents whose content
  // is all in elements, a tree of half the nodes.
  void SetElementsOnly(bool elementsOnly) { FElementsOnly = elementsOnly; }
  bool IsEmpty() const { return !FRoot; }
  TXmlNode *Root() const { return FRoot.get(); }
  // Makes an empty document with this root element.
  TXmlNode *CreateRoot(const QString &name);
  // Nodes outside the root element (comments, instructions), in order; the
  // XML declaration is not kept.
  const std::vector<std::unique_ptr<TXmlNode>> &Prolog() const { return FProlog; }
  void ClearProlog() { FProlog.clear(); }
  // The document as text, without an XML declaration.
  QString Save() const;
  TXmlDocument Clone() const;

 private:
  bool Parse(QXmlStreamReader &reader, QString *error);

  std::vector<std::unique_ptr<TXmlNode>> FProlog;
  std::unique_ptr<TXmlNode> FRoot;
  std::vector<std::unique_ptr<TXmlNode>> FEpilog;
  qint64 FMaxElements = -1;
  bool FElementsOnly = false;
};

QString XmlEscape(const QString &text, bool attribute);
