/*
 * Keeps a tree of nodes under a root, with an optional properties node, edits it, and turns it
 * into a project file and back. Edits go through the bound node or the list of clips and are
 * reported by callbacks; the bound and focused pointers own nothing and are cleared before a node
 * they name is freed. Saving checks the tree against limits and streams it into one buffer before
 * the file is replaced. Loading parses and measures the document first, then lets the fields, the
 * root and the properties read their elements. Failures of both leave a text in FLastError.
 */
#include "U_Vrane_Project.h"

#include "SafeFileWrite.h"
#include "SimpleXml.h"
#include "U_Vrane_NodeInfos.h"

#include <algorithm>
#include <vector>

std::unique_ptr<TVrane_Node> TVrane_ProjectProperties::Clone() const {
  auto node = New<TVrane_ProjectProperties>();
  node->TVrane_Node::Assign(*this);
  return node;
}

// ---------------------------------------------------------------------------

TVrane_Project::TVrane_Project() : FRoot(New<TVrane_Root>()) {}

TVrane_Project::~TVrane_Project() = default;

void TVrane_Project::Assign(const TVrane_Project &project) {
  // Assigning to itself would free the properties before they are copied.
  if (&project == this) return;
  ForgetNodesIn(FRoot.get());
  FRoot->Assign(*project.FRoot);
  ForgetNodesIn(FProperties.get());
  FProperties.reset();
  if (project.FProperties) {
    std::unique_ptr<TVrane_Node> copy = project.FProperties->Clone();
    // Clone returns a base pointer; a copy of another kind stays with copy and is freed, leaving
    // no properties.
    if (dynamic_cast<TVrane_ProjectProperties *>(copy.get()))
      FProperties.reset(static_cast<TVrane_ProjectProperties *>(copy.release()));
  }
  TVrane_Node::Assign(project);
}

// Must run while the subtree still exists, since the subtree itself is asked whether the bound and
// focused nodes lie in it.
void TVrane_Project::ForgetNodesIn(const TVrane_Node *subtree) {
  if (!subtree) return;
  if (FNode && (FNode == subtree || subtree->isHerited(FNode))) FNode = nullptr;
  if (FFocused && (FFocused == subtree || subtree->isHerited(FFocused))) FFocused = nullptr;
}

bool TVrane_Project::AddClip(std::unique_ptr<TVrane_Clip> &clip) {
  TVrane_Clip *added = clip.get();
  if (!FRoot->AddClip(clip)) return false;
  // Count already includes the clip, so a third clip is reported at index 2.
  if (FCallbackEnabled && OnInsertClip) OnInsertClip(this, added, Count() - 1);
  return true;
}

bool TVrane_Project::RemoveClip() {
  if (Count() == 0) return false;
  // Done before the removal, which may free the clip. Afterwards Count is the index the clip had:
  // of 3 clips, index 2 is reported.
  ForgetNodesIn(GetClip(Count() - 1));
  if (!FRoot->RemoveClip()) return false;
  if (FCallbackEnabled && OnRemoveClip) OnRemoveClip(this, Count());
  return true;
}

bool TVrane_Project::AddNode(std::unique_ptr<TVrane_Node> &node) {
  if (!FNode || !node) return false;
  // Kept for the event, as node may be empty once Add has taken it.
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
  // Only borrowed; after binding null, AddNode and InsertNode return false.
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
  // The local owner holds the node until the return, so the handler can still read it but must not
  // keep it. Bound and focused pointers are cleared before the handler runs.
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
  // Without a focused node the input is dropped. The key goes on by reference, so a change made by
  // the node reaches the caller.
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
// Node memory

namespace {

// The memory the nodes of a project file's elements may take once loaded,
// at kNodeBytes each; counting stops once it passes `limit`.
qint64 NodeMemoryOf(const TXmlNode &document, qint64 limit) {
  static const QString kChildren = QStringLiteral("Children");
  qint64 total = 0;
  // Every element inside "Children" of a registered kind becomes a node.
  std::vector<const TXmlNode *> pending{&document};
  // A list of its own instead of recursion keeps a deeply nested document off the call stack. The
  // rest of the list is abandoned once the limit is passed.
  while (!pending.empty() && total <= limit) {
    const TXmlNode *el = pending.back();
    pending.pop_back();
    const bool holdsNodes = el->Name() == kChildren;
    for (const auto &child : el->Children()) {
      if (!child->IsElement()) continue;
      pending.push_back(child.get());
      // An unknown name under Children costs nothing itself, but its own elements are still
      // searched.
      if (holdsNodes && FindNodeInfo(child->Name())) total += TVrane_Project::kNodeBytes;
    }
  }
  return total;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

void TVrane_Project::WriteXml(TVraneXmlSink &sink) const {
  // The order does not matter for loading, as LoadDocument goes by element name.
  sink.StartElement(GetNodeType());
  for (int i = 0; i < FieldCount(); ++i) GetFieldAt(i)->WriteXml(GetFieldName(i), sink);
  FRoot->WriteXml(sink);
  if (FProperties) FProperties->WriteXml(sink);
  sink.EndElement();
}

namespace {

// The project file's text, written straight as UTF-8 into one buffer after
// the byte-order mark and the declaration, as the nodes hand it over: one
// element per line, two spaces a level, an element without children closed
// in its start tag, attribute values escaped as QXmlStreamWriter escapes
// them (the files it wrote are the files we write).
class TProjectXmlWriter final : public TVraneXmlSink {
 public:
  TProjectXmlWriter() { Ascii("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"); }

  // A start tag stays open until the next call shows whether a child follows. For B inside A,
  // starting B first closes A's tag, ending B finds its own tag open and closes it in place, and
  // ending A writes a full end tag.
  void StartElement(const QString &name) override {
    ++FElements;
    if (FOpenTag) Ascii(">");
    NewLine(qsizetype(FNames.size()), "<");
    Text(name);
    FNames.push_back(name);
    FOpenTag = true;
  }
  void Attribute(const QString &name, QStringView value) override {
    Ascii(" ");
    Text(name);
    Ascii("=\"");
    Text(value);
    Ascii("\"");
  }
  void EndElement() override {
    if (FOpenTag) {
      Ascii("/>");
    } else {
      NewLine(qsizetype(FNames.size()) - 1, "</");
      Text(FNames.back());
      Ascii(">");
    }
    // The parent now has a child, so its own end must write an end tag.
    FOpenTag = false;
    FNames.pop_back();
  }

  // The text, ended by a line break; empty when a value held a character
  // XML 1.0 cannot carry (a control character, U+FFFE, U+FFFF, half a
  // surrogate pair).
  QByteArray Take() {
    if (FInvalid) return {};
    Ascii("\n");
    FOut.resize(FLength);
    // Hands the buffer over, so the text can be taken only once.
    return std::move(FOut);
  }
  qint64 Elements() const { return FElements; }

 private:
  template <size_t N>
  void NewLine(qsizetype depth, const char (&then)[N]) {
    // N counts the terminating zero. At depth 2 with a two-character ending this asks for 1 + 4 +
    // 2 = 7 bytes.
    char *p = Room(1 + 2 * depth + N - 1);
    *p++ = '\n';
    p = std::fill_n(p, 2 * depth, ' ');
    Advance(Put(p, then));
  }

  // Escaped UTF-8 of a name or value.
  void Text(QStringView text) {
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    // Room for the worst case up front lets the loop write without asking again.
    char *p = Room(6 * n);  // "&quot;" is the longest form of one unit
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t c = s[i];
      if (c < 0x80) {
        switch (c) {
          case '<':
            p = Put(p, "&lt;");
            break;
          case '>':
            p = Put(p, "&gt;");
            break;
          case '&':
            p = Put(p, "&amp;");
            break;
          case '"':
            p = Put(p, "&quot;");
            break;
          // Written as references because an XML parser turns raw tabs and line breaks in
          // attribute values into spaces.
          case '\t':
            p = Put(p, "&#9;");
            break;
          case '\n':
            p = Put(p, "&#10;");
            break;
          case '\r':
            p = Put(p, "&#13;");
            break;
          default:
            if (c < 0x20) FInvalid = true;
            *p++ = char(c);
        }
      } else if (c < 0x800) {
        *p++ = char(0xC0 | (c >> 6));
        *p++ = char(0x80 | (c & 0x3F));
      } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
        // The increment skips the second half, already used. U+1F600, held as D83D DE00, becomes
        // F0 9F 98 80.
        const char32_t u = QChar::surrogateToUcs4(c, s[++i]);
        *p++ = char(0xF0 | (u >> 18));
        *p++ = char(0x80 | ((u >> 12) & 0x3F));
        *p++ = char(0x80 | ((u >> 6) & 0x3F));
        *p++ = char(0x80 | (u & 0x3F));
      } else {
        // A lone half is still written, but the flag makes Take discard the whole text.
        if (QChar::isSurrogate(c) || c >= 0xFFFE) FInvalid = true;
        *p++ = char(0xE0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
      }
    }
    Advance(p);
  }

  template <size_t N>
  void Ascii(const char (&text)[N]) {
    Advance(Put(Room(N - 1), text));
  }
  template <size_t N>
  static char *Put(char *p, const char (&text)[N]) {
    return std::copy_n(text, N - 1, p);
  }
  // Where the next n bytes go; Advance then says how far was written.
  char *Room(qsizetype n) {
    // Doubling keeps many small appends cheap; a first request for 10 bytes makes 4106. Growing
    // may move the buffer, so a pointer is good only until the next Room.
    if (FLength + n > FOut.size()) FOut.resize(std::max(2 * FOut.size(), FLength + n + 4096));
    return FOut.data() + FLength;
  }
  void Advance(const char *end) { FLength = end - FOut.constData(); }

  QByteArray FOut;
  qsizetype FLength = 0;
  std::vector<QString> FNames;  // of the open elements
  bool FOpenTag = false;        // the last start tag still lacks its ">"
  bool FInvalid = false;
  qint64 FElements = 0;
};

// The nodes of a subtree, its top left out: what a load counts.
qint64 NodesBelow(const TVrane_Node &node) {
  // The recursion is bounded because SaveToBytes checks the depth first. A node with two children,
  // one of which has a child, gives 3.
  qint64 count = 0;
  for (int i = 0; i < node.GetChildCount(); ++i)
    if (const TVrane_Node *child = node.GetChild(i)) count += 1 + NodesBelow(*child);
  return count;
}

}  // namespace

QByteArray TVrane_Project::SaveToBytes() {
  FLastError.clear();
  if (VraneTreeDepth(*FRoot, kMaxNesting) > kMaxNesting) {
    FLastError = QStringLiteral("nodes nested too deeply for a project file");
    return {};
  }
  // Loading holds its nodes to the same limit, at the same size for each node.
  if (NodesBelow(*FRoot) > FMaxNodeMemory / kNodeBytes) {
    FLastError = QStringLiteral("the project is too large for a project file");
    return {};
  }
  TProjectXmlWriter writer;
  WriteXml(writer);
  QByteArray xml = writer.Take();
  // A valid text holds at least the declaration, so empty means a character was refused.
  if (xml.isEmpty()) {
    FLastError = QStringLiteral("the project could not be written as XML");
    return {};
  }
  if (writer.Elements() > kMaxElements || xml.size() > kMaxFileSize) {
    FLastError = QStringLiteral("the project is too large for a project file");
    return {};
  }
  return xml;
}

bool TVrane_Project::Save(const QString &fileName) noexcept {
  try {
    // The text is complete before the file is touched, so a project that cannot be written leaves
    // the old file as it was. Exceptions end here because the function is noexcept.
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
    // Fields are tried first, so a field named like a node kind takes the element.
    if (TField *field = GetField(el->Name())) {
      field->Assign(*el);
    } else if (el->Name() == kRoot) {
      // A copy, so that the depth of 1 does not reach the properties node.
      TXMLParserInfo rootInfo = parserInfo;
      rootInfo.Depth = 1;
      FRoot->AssignXML(el, rootInfo);
    } else if (const TVrane_NodeInfo *kind = FindNodeInfo(el->Name())) {
      // Only a properties node is taken here; any other kind is dropped.
      std::unique_ptr<TVrane_Node> node = kind->Clone();
      // A repeated properties element replaces the one before.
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
    document.SetElementsOnly(true);  // all a project holds is in elements
    if (!document.Load(bytes, &FLastError)) return false;
    // Measured before anything changes, so a document refused up to here leaves the project as it
    // was.
    if (NodeMemoryOf(*document.Root(), FMaxNodeMemory) > FMaxNodeMemory) {
      // The shift turns bytes into MB: 268435456 gives 256.
      FLastError = QStringLiteral("the show's nodes would take more than %1 MB").arg(FMaxNodeMemory >> 20);
      return false;
    }
    // A file without a properties element leaves the project with none.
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
