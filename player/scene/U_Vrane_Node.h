#pragma once
// The base of every scene node: its name, its kind record, its named and
// typed fields (what a project file and the settings store hold of it), the
// tree queries, and the XML form of a node and its children.
//
// Nodes are made with TVrane_Node::New<Kind>(...), never by a bare
// constructor: the factory runs the kind's CreateNodeInfo and GetNodeType and
// registers the fields after the object is whole, which a constructor cannot
// do (virtual calls inside a constructor do not reach the kind).
//
// Thread contract: the tree is built and changed on the main thread; render
// operations of the subclasses run on the panel's threads under the locks the
// panel and the sequencer take.

#include "U_Vrane_NodeInfo.h"
#include "U_Vrane_StateVar.h"
#include "U_Vrane_Types.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

class TXmlNode;
enum class TRegRoot;

// A project file the scene cannot take: unknown field, missing attribute,
// value that does not convert. Fails the whole load.
class EVraneXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TOnParseErrorMessage = std::function<void(const QString &message)>;
using TOnProgressMessage = std::function<void(float progression)>;

// Passed by value down an XML load.
struct TXMLParserInfo {
  TOnParseErrorMessage OnInvalidFileName;
  TOnProgressMessage OnProgress;
  float Progress = 0.0f;  // percent reached so far
  float Step = 100.0f;    // percent the element being loaded stands for
  int Depth = 0;          // node level of the element being loaded
};

// Where the XML form of nodes goes as it is made: GenXML gathers it into a
// TXmlNode tree, a project save writes it straight into the file's text.
// Elements open and close in nesting order; an element's attributes come
// before its child elements.
class TVraneXmlSink {
 public:
  virtual ~TVraneXmlSink() = default;
  virtual void StartElement(const QString &name) = 0;
  virtual void Attribute(const QString &name, QStringView value) = 0;
  virtual void EndElement() = 0;
};

// ---------------------------------------------------------------------------
// Fields

// A named, typed property of a node, reached through the node's getter and
// setter. A field without a getter writes nothing; without a setter it reads
// nothing.
class TField {
 public:
  virtual ~TField() = default;
  // Reads the value from a field element; throws EVraneXmlError.
  virtual void Assign(const TXmlNode &xml) = 0;
  // The element named `name` that holds the value.
  virtual void WriteXml(const QString &name, TVraneXmlSink &sink) const = 0;
  // The same as a new element under parent.
  TXmlNode *GenXML(const QString &name, TXmlNode *parent) const;
  virtual void SaveReg(TRegRoot root, const QString &key, const QString &valueName) const = 0;
  virtual void LoadReg(TRegRoot root, const QString &key, const QString &valueName) = 0;
};

template <class T>
class TFieldT final : public TField {
 public:
  using TSetter = std::function<void(const T &)>;
  using TGetter = std::function<T()>;

  TFieldT(TSetter setter, TGetter getter) : setMethod(std::move(setter)), getMethod(std::move(getter)) {}

  void Assign(const TXmlNode &xml) override;
  void WriteXml(const QString &name, TVraneXmlSink &sink) const override;
  void SaveReg(TRegRoot root, const QString &key, const QString &valueName) const override;
  void LoadReg(TRegRoot root, const QString &key, const QString &valueName) override;

  TSetter setMethod;
  TGetter getMethod;
  // For numbers: the values a project file may hold. A value outside is an
  // error of the file; one from the settings store is brought inside.
  std::optional<std::pair<T, T>> Range;
};

using TFields = TFieldT<QString>;
using TFieldb = TFieldT<bool>;
using TFieldd = TFieldT<double>;
using TFieldi = TFieldT<int32_t>;
using TFieldc4b = TFieldT<TColor4b>;
using TFieldv3f = TFieldT<TVector3f>;
using TFieldrf = TFieldT<TRotationf>;

// Strict readers: the whole text must convert; empty text, ",", values that
// are not finite or do not fit answer false.
bool VraneParseNumber(QStringView text, double &value);
bool VraneParseInteger(QStringView text, int32_t &value);

// ---------------------------------------------------------------------------
// Nodes

class TVrane_UserData {
 public:
  virtual ~TVrane_UserData() = default;
  TVrane_Node *node = nullptr;  // the node being visited
};
using TVrane_UserProc = std::function<void(TVrane_UserData &data)>;

class TVrane_Node {
 public:
  // The deepest node level a project file may hold (the project's root is
  // level 1). Each level takes two element levels in the file, so every
  // tree that loads stays within the XML reader's nesting cap when it is
  // written again.
  static constexpr int kMaxNesting = 120;

  // Makes a node of a kind and runs its creation step.
  template <class T, class... A>
  static std::unique_ptr<T> New(A &&...args) {
    static_assert(std::is_base_of_v<TVrane_Node, T>);
    auto node = std::make_unique<T>(std::forward<A>(args)...);
    node->Create();
    return node;
  }

  TVrane_Node();
  virtual ~TVrane_Node();
  TVrane_Node(const TVrane_Node &) = delete;
  TVrane_Node &operator=(const TVrane_Node &) = delete;

  // Class name of the kind (what C++ has no run-time name for); the registry
  // looks it up before the node type.
  static QString ClassName() { return QStringLiteral("TVrane_Node"); }
  virtual QString GetClassName() const { return ClassName(); }

  // The node's operations, in the order every kind knows them.
  virtual int GetChildCount() const { return 0; }
  virtual TVrane_Node *GetChild(int index) const;
  virtual std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo();
  virtual void SetName(const QString &value) { FName = value; }
  virtual QString GetName() const { return FName; }
  virtual void SetDisplayName(const QString &value) { FDisplayName = value; }
  virtual QString GetDisplayName() const { return FDisplayName; }
  virtual double GetDuration() const { return 0.0; }
  // Also the element name of the kind in a project file.
  virtual QString GetNodeType() const { return GetClassName(); }
  virtual std::unique_ptr<TVrane_Node> Clone() const;
  // Add and Insert take the node when they answer true (node is then empty);
  // a refused node stays the caller's.
  virtual bool Add(std::unique_ptr<TVrane_Node> &node);
  virtual bool Insert(int index, std::unique_ptr<TVrane_Node> &node);
  // Takes a direct child out and frees it; false when it is not one.
  virtual bool Remove(TVrane_Node *node);
  // Takes a direct child out and hands it to the caller; null when it is
  // not one (or the kind does not give it up).
  virtual std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node);
  // Loads fields and children from an element; throws EVraneXmlError.
  virtual void AssignXML(const TXmlNode *xml, const TXMLParserInfo &parserInfo);
  // Writes the node's element: its fields in registration order, then its
  // children inside "Children". Kinds with another form override this.
  virtual void WriteXml(TVraneXmlSink &sink) const;
  // The node's element as a new element under parent.
  TXmlNode *GenXML(TXmlNode *parent) const;
  virtual bool isTimer() const { return false; }
  virtual TVrane_Node *getTimer() { return nullptr; }
  // Whether the node may become a child of this one.
  virtual bool Accept(const TVrane_Node *node) const;
  virtual void idle(TVrane_StateVar &state);

  QString Name() const { return GetName(); }
  QString DisplayName() const { return GetDisplayName(); }
  TVrane_NodeInfo *NodeInfo() const { return FNodeInfo.get(); }
  int ChildCount() const { return GetChildCount(); }
  double Duration() const { return GetDuration(); }

  // Copies name and display name.
  void Assign(const TVrane_Node &node);
  // Extracts every child and hands them over; stops early should a kind
  // refuse to give up its first child.
  std::vector<std::unique_ptr<TVrane_Node>> ExtractAll();

  // The node of this subtree (this one included) that holds `node` as a
  // direct child; null when `node` is not below this one.
  TVrane_Node *GetParentNode(const TVrane_Node *node) const;
  bool isChild(const TVrane_Node *node) const { return getChildIndex(node) >= 0; }
  bool isHerited(const TVrane_Node *node) const;
  bool isAncestor(const TVrane_Node *node) const;
  int getChildIndex(const TVrane_Node *node) const;
  // Pre-order index of `node` in this subtree (this node is 0); when it is
  // not in the subtree, the number of nodes below this one.
  int Geti(const TVrane_Node *node) const;
  // The node at a pre-order index, null past the end.
  TVrane_Node *Getn(int index) const;
  // Visits this subtree in pre-order: bup before, aup after each node's
  // subtree (aup sees the node visited last).
  void UserProc(const TVrane_UserProc &up, TVrane_UserData &data, const TVrane_UserProc &bup = {},
                const TVrane_UserProc &aup = {});

  int FieldCount() const { return int(FProperty.size()); }
  TField *GetField(const QString &name) const;
  QString GetFieldName(int index) const;
  TField *GetFieldAt(int index) const;

  // Field registration: a new name is appended; a name already there of the
  // same kind gets the new accessors; of another kind, nothing changes.
  void RegisterFields(const QString &name, TFields::TSetter setter, TFields::TGetter getter);
  void RegisterFieldb(const QString &name, TFieldb::TSetter setter, TFieldb::TGetter getter);
  void RegisterFieldd(const QString &name, TFieldd::TSetter setter, TFieldd::TGetter getter);
  void RegisterFieldi(const QString &name, TFieldi::TSetter setter, TFieldi::TGetter getter);
  // An integer field whose file values must lie in [lowest, highest].
  void RegisterFieldi(const QString &name, TFieldi::TSetter setter, TFieldi::TGetter getter, int32_t lowest,
                      int32_t highest);
  void RegisterFieldc4b(const QString &name, TFieldc4b::TSetter setter, TFieldc4b::TGetter getter);
  void RegisterFieldv3f(const QString &name, TFieldv3f::TSetter setter, TFieldv3f::TGetter getter);
  void RegisterFieldrf(const QString &name, TFieldrf::TSetter setter, TFieldrf::TGetter getter);

 protected:
  // The creation step: record, name, the "Name" field, then CreateFields.
  void Create();
  // Registers the kind's own fields; every override calls its base first,
  // so the order is the class order and "Name" always comes first.
  virtual void CreateFields() {}
  // The common load: each field element read by its field, each element
  // inside "Children" handed to AssignChildXML; with reportProgress the
  // parser record's OnProgress hears the progress after each element.
  void LoadElement(const TXmlNode *xml, const TXMLParserInfo &parserInfo, bool reportProgress);
  // One element inside "Children": the registry's clone of its kind, offered
  // to Add and, when taken, loaded; unknown kinds are skipped.
  virtual void AssignChildXML(const TXmlNode &element, const TXMLParserInfo &info);

  QString FName;
  QString FDisplayName;
  std::unique_ptr<TVrane_NodeInfo> FNodeInfo;

 private:
  template <class F, class S, class G>
  void RegisterField(const QString &name, S setter, G getter);

  struct TPropertyEntry {
    QString Name;
    std::unique_ptr<TField> Field;
  };
  std::vector<TPropertyEntry> FProperty;
};

// An owning list of nodes: Remove frees, Extract hands back, both only what
// is in the list. Accepts says which nodes a list takes.
class TVrane_NodeList {
 public:
  virtual ~TVrane_NodeList() = default;
  int Count() const { return int(FNodes.size()); }
  // Take an accepted node (node is then empty); a refused one stays the
  // caller's. Insert takes indexes from 0 to Count.
  bool Add(std::unique_ptr<TVrane_Node> &node);
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node);
  // Frees the node when it is in the list; answers whether it was.
  bool Remove(TVrane_Node *node);
  // Hands the node back when it is in the list; null otherwise.
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node);
  // Throws std::out_of_range outside the list.
  TVrane_Node *GetItem(int index) const;
  int IndexOf(const TVrane_Node *node) const;
  // Frees this list's nodes and takes clones of the other's, in order.
  void Assign(const TVrane_NodeList &other);
  void Clear() { FNodes.clear(); }

 protected:
  virtual bool Accepts(const TVrane_Node *node) const { return node != nullptr; }

  std::vector<std::unique_ptr<TVrane_Node>> FNodes;
};

// A kind that keeps its children in an owning list of its own (List, which
// says what it accepts): the child operations pass straight to that list.
template <class Base, class List>
class TVrane_ListOwner : public Base {
 public:
  using Base::Base;
  int GetChildCount() const override { return FChildren.Count(); }
  TVrane_Node *GetChild(int index) const override {
    return index >= 0 && index < FChildren.Count() ? FChildren.GetItem(index) : nullptr;
  }
  // Takes any node the list takes; Accept says which belong here.
  bool Add(std::unique_ptr<TVrane_Node> &node) override { return FChildren.Add(node); }
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node) override {
    return FChildren.Insert(index, node);
  }
  bool Remove(TVrane_Node *node) override { return FChildren.Remove(node); }
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node) override { return FChildren.Extract(node); }

 protected:
  List FChildren;
};

// The deepest node level below `node` (node itself is 1), counted no further
// than `limit` + 1.
int VraneTreeDepth(const TVrane_Node &node, int limit);
