#include "U_Vrane_Project.h"

#include "SafeFileWrite.h"
#include "SimpleXml.h"
#include "U_Vrane_NodeInfos.h"

#include <QXmlStreamWriter>

std::unique_ptr<TVrane_Node> TVrane_ProjectProperties::Clone() const {
  auto node = New<TVrane_ProjectProperties>();
  node->TVrane_Node::Assign(*this);
  return node;
}

// ---------------------------------------------------------------------------

TVrane_Project::TVrane_Project() : FRoot(New<TVrane_Root>()) {}

TVrane_Project::~TVrane_Project() = default;

void TVrane_Project::Assign(const TVrane_Project &project) {
  if (&project == this) return;
  ForgetNodesIn(FRoot.get());
  FRoot->Assign(*project.FRoot);
  ForgetNodesIn(FProperties.get());
  FProperties.reset();
  if (project.FProperties) {
    std::unique_ptr<TVrane_Node> copy = project.FProperties->Clone();
    if (dynamic_cast<TVrane_ProjectProperties *>(copy.get()))
      FProperties.reset(static_cast<TVrane_ProjectProperties *>(copy.release()));
  }
  TVrane_Node::Assign(project);
}

void TVrane_Project::ForgetNodesIn(const TVrane_Node *subtree) {
  if (!subtree) return;
  if (FNode && (FNode == subtree || subtree->isHerited(FNode))) FNode = nullptr;
  if (FFocused && (FFocused == subtree || subtree->isHerited(FFocused))) FFocused = nullptr;
}

bool TVrane_Project::AddClip(std::unique_ptr<TVrane_Clip> &clip) {
  TVrane_Clip *added = clip.get();
  if (!FRoot->AddClip(clip)) return false;
  if (FCallbackEnabled && OnInsertClip) OnInsertClip(this, added, Count() - 1);
  return true;
}

bool TVrane_Project::RemoveClip() {
  if (Count() == 0) return false;
  ForgetNodesIn(GetClip(Count() - 1));
  if (!FRoot->RemoveClip()) return false;
  if (FCallbackEnabled && OnRemoveClip) OnRemoveClip(this, Count());
  return true;
}

bool TVrane_Project::AddNode(std::unique_ptr<TVrane_Node> &node) {
  if (!FNode || !node) return false;
  TVrane_Node *added = node.get();
  if (!FNode->Add(node)) return false;
  if (FCallbackEnabled && OnInsertNode) OnInsertNode(this, FRoot->GetParentNode(added), added);
  return true;
}

bool TVrane_Project::InsertNode(int index, std::unique_ptr<TVrane_Node> &node) {
  if (!FNode || !node) return false;
  TVrane_Node *added = node.get();
  if (!FNode->Insert(index, node)) return false;
  if (FCallbackEnabled && OnInsertNode) OnInsertNode(this, FRoot->GetParentNode(added), added);
  return true;
}

bool TVrane_Project::BindNode(TVrane_Node *node) {
  FNode = node;
  return true;
}

bool TVrane_Project::MoveNode(TVrane_Node *, TVrane_Node *) {
  return FNode != nullptr;
}

bool TVrane_Project::RemoveNode(TVrane_Node *node) {
  if (!node) node = FNode;
  if (!node) return false;
  TVrane_Node *parent = FRoot->GetParentNode(node);
  if (!parent) return false;
  std::unique_ptr<TVrane_Node> taken = parent->Extract(node);
  if (!taken) return false;
  ForgetNodesIn(taken.get());
  if (FCallbackEnabled && OnExtractNode) OnExtractNode(this, parent, taken.get());
  return true;  // the node is freed here, after the event
}

TVrane_Node *TVrane_Project::GetParentNode(const TVrane_Node *node) const {
  if (node == FRoot.get()) return nullptr;
  return FRoot->GetParentNode(node);
}

void TVrane_Project::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  level.MemoryLimit = FMemoryLimit;
  FRoot->PreRender(state, level);
}

void TVrane_Project::KeyDown(TVrane_StateVar state, uint16_t &key, TVraneShiftState shift) {
  if (FFocused) FFocused->KeyDown(state, key, shift);
}
void TVrane_Project::KeyUp(TVrane_StateVar state, uint16_t &key, TVraneShiftState shift) {
  if (FFocused) FFocused->KeyUp(state, key, shift);
}
void TVrane_Project::KeyPress(TVrane_StateVar state, char16_t &key) {
  if (FFocused) FFocused->KeyPress(state, key);
}
void TVrane_Project::MouseDown(TVrane_StateVar state, int button, TVraneShiftState shift, int x, int y) {
  if (FFocused) FFocused->MouseDown(state, button, shift, x, y);
}
void TVrane_Project::MouseMove(TVrane_StateVar, TVraneShiftState, int, int) {}
void TVrane_Project::MouseUp(TVrane_StateVar, int, TVraneShiftState, int, int) {}

// ---------------------------------------------------------------------------
// Files

TXmlNode *TVrane_Project::GenXML(TXmlNode *parent) const {
  TXmlNode *el = parent->AddElement(GetNodeType());
  for (int i = 0; i < FieldCount(); ++i) GetFieldAt(i)->GenXML(GetFieldName(i), el);
  FRoot->GenXML(el);
  if (FProperties) FProperties->GenXML(el);
  return el;
}

namespace {

void WriteElement(QXmlStreamWriter &w, const TXmlNode &el, qint64 &elements) {
  ++elements;
  w.writeStartElement(el.Name());
  for (const TXmlNode::TAttribute &a : el.Attributes()) w.writeAttribute(a.first, a.second);
  for (const auto &child : el.Children())
    if (child->IsElement()) WriteElement(w, *child, elements);
  w.writeEndElement();
}

}  // namespace

QByteArray TVrane_Project::SaveToBytes() {
  FLastError.clear();
  if (VraneTreeDepth(*FRoot, kMaxNesting) > kMaxNesting) {
    FLastError = QStringLiteral("nodes nested too deeply for a project file");
    return {};
  }
  TXmlNode holder(TXmlNode::EKind::Element, QString());
  const TXmlNode *document = GenXML(&holder);
  QByteArray xml;
  qint64 elements = 0;
  {
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument(QStringLiteral("1.0"), false);
    WriteElement(w, *document, elements);
    w.writeEndDocument();
    if (w.hasError()) {
      FLastError = QStringLiteral("the project could not be written as XML");
      return {};
    }
  }
  if (elements > kMaxElements || xml.size() + 3 > kMaxFileSize) {
    FLastError = QStringLiteral("the project is too large for a project file");
    return {};
  }
  xml.prepend("\xEF\xBB\xBF");
  return xml;
}

bool TVrane_Project::Save(const QString &fileName) noexcept {
  try {
    const QByteArray bytes = SaveToBytes();
    if (bytes.isEmpty()) return false;
    return ReplaceFileContents(fileName, bytes, &FLastError);
  } catch (const std::exception &e) {
    FLastError = QString::fromUtf8(e.what());
  } catch (...) {
    FLastError = QStringLiteral("unexpected failure");
  }
  return false;
}

void TVrane_Project::LoadDocument(const TXmlNode &document, const TXMLParserInfo &parserInfo) {
  static const QString kRoot = QStringLiteral("Root");
  for (const TXmlNode *el : document.Elements()) {
    if (TField *field = GetField(el->Name())) {
      field->Assign(*el);
    } else if (el->Name() == kRoot) {
      TXMLParserInfo rootInfo = parserInfo;
      rootInfo.Depth = 1;
      FRoot->AssignXML(el, rootInfo);
    } else if (const TVrane_NodeInfo *kind = FindNodeInfo(el->Name())) {
      // Only a properties node is taken here; any other kind is dropped.
      std::unique_ptr<TVrane_Node> node = kind->Clone();
      if (dynamic_cast<TVrane_ProjectProperties *>(node.get())) {
        FProperties.reset(static_cast<TVrane_ProjectProperties *>(node.release()));
        FProperties->AssignXML(el, parserInfo);
      }
    }
  }
}

bool TVrane_Project::Load(const QString &fileName, const TXMLParserInfo &parserInfo) noexcept {
  try {
    FLastError.clear();
    QByteArray data;
    if (!ReadWholeFile(fileName, data, &FLastError, kMaxFileSize)) return false;
    return LoadFromBytes(data, parserInfo);
  } catch (const std::exception &e) {
    FLastError = QString::fromUtf8(e.what());
  } catch (...) {
    FLastError = QStringLiteral("unexpected failure");
  }
  return false;
}

bool TVrane_Project::LoadFromBytes(const QByteArray &bytes, const TXMLParserInfo &parserInfo) noexcept {
  try {
    FLastError.clear();
    if (bytes.size() > kMaxFileSize) {
      FLastError = QStringLiteral("the file is too large for a project");
      return false;
    }
    TXmlDocument document;
    document.SetMaxElements(FMaxElements);
    if (!document.Load(bytes, &FLastError)) return false;
    ForgetNodesIn(FProperties.get());
    FProperties.reset();
    LoadDocument(*document.Root(), parserInfo);
    if (parserInfo.OnProgress) parserInfo.OnProgress(100.0f);
    return true;
  } catch (const std::exception &e) {
    FLastError = QString::fromUtf8(e.what());
  } catch (...) {
    FLastError = QStringLiteral("unexpected failure");
  }
  return false;
}
