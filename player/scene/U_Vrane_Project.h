#pragma once
// A project is one complete show: the root with its clips, an optional
// properties node, the node edits go to (the bound node), the node that gets
// keyboard and mouse input, the play length and the pre-render memory
// budget. Projects are written to and read from XML files:
//
//   - reading takes at most kMaxFileSize bytes and kMaxElements elements
//     whose nodes take at most kMaxNodeMemory bytes, nested at most
//     TXmlDocument::MaxDepth deep, refuses document type
//     declarations (no entity is ever expanded or fetched), and answers
//     false on any fault without raising;
//   - writing replaces the file atomically: a failed save leaves the old
//     file as it was; a project is never written into a file that reading
//     would refuse.
//
// Thread contract: edited and loaded on the main thread while playback is
// stopped; the render operations run on the panel's threads.

#include "U_Vrane_Clip.h"

#include <functional>

class TVrane_Project;

using TInsertClipEvent = std::function<void(TVrane_Project *sender, TVrane_Clip *clip, int range)>;
using TRemoveClipEvent = std::function<void(TVrane_Project *sender, int range)>;
using TMoveNodeEvent =
    std::function<void(TVrane_Project *sender, TVrane_Node *src, TVrane_Node *dst, int index)>;
using TUpdateNodeEvent = std::function<void(TVrane_Project *sender, TVrane_Node *parent, TVrane_Node *node)>;
using TBindNodeEvent = std::function<void(TVrane_Project *sender, TVrane_Node *node)>;

class TVrane_ProjectProperties : public TVrane_Node {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_ProjectProperties"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_Node> Clone() const override;
};

class TVrane_Project : public TVrane_Node {
 public:
  static constexpr qint64 kMaxFileSize = qint64(64) << 20;
  static constexpr qint64 kMaxElements = 2'000'000;
  // The most memory the nodes of one show may take, as NodeMemoryOf counts
  // it: the heavier kinds (photos, texts, subtitles) take up to about
  // kNodeBytes each with their inner nodes, so a small file within the
  // element cap could otherwise ask for tens of gigabytes.
  static constexpr qint64 kNodeBytes = 12 << 10;
  static constexpr qint64 kMaxNodeMemory = qint64(2) << 30;

  TVrane_Project();
  ~TVrane_Project() override;
  static QString ClassName() { return QStringLiteral("TVrane_Project"); }
  QString GetClassName() const override { return ClassName(); }

  int GetChildCount() const override { return FRoot->GetChildCount(); }
  TVrane_Node *GetChild(int index) const override { return FRoot->GetChild(index); }
  // The whole document: the project's fields, the root, the properties node.
  void WriteXml(TVraneXmlSink &sink) const override;
  void idle(TVrane_StateVar &state) override { FRoot->idle(state); }

  // Clones of the other's clips and properties node; name and display name.
  void Assign(const TVrane_Project &project);

  // Appends a clip (taken on success); OnInsertClip hears it.
  bool AddClip(std::unique_ptr<TVrane_Clip> &clip);
  // Frees the last clip; false on an empty project.
  bool RemoveClip();
  TVrane_Clip *GetClip(int index) const { return FRoot->GetClip(index); }
  int Count() const { return FRoot->Count(); }

  // Adds to the bound node (taken on success); false without one.
  bool AddNode(std::unique_ptr<TVrane_Node> &node);
  bool InsertNode(int index, std::unique_ptr<TVrane_Node> &node);
  bool BindNode(TVrane_Node *node);
  bool MoveNode(TVrane_Node *src, TVrane_Node *dst);
  // Takes the node (the bound node when null) out of its parent, tells
  // OnExtractNode while it still lives, then frees it. The bound and the
  // focused node are let go when they were it or inside it.
  bool RemoveNode(TVrane_Node *node = nullptr);
  // Null for the root itself.
  TVrane_Node *GetParentNode(const TVrane_Node *node) const;
  int Geti(const TVrane_Node *node) const { return FRoot->Geti(node); }
  TVrane_Node *Getn(int index) const { return FRoot->Getn(index); }

  void Init() {}
  void Update() {}

  void PreRender(TVrane_StateVar state) { FRoot->PreRender(state); }
  void Render(TVrane_StateVar state) { FRoot->Render(state); }
  void PostRender(VRANE_POSTRENDER_LEVEL level) { FRoot->PostRender(level); }
  // Hands the memory budget down in the level record.
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level);
  void PreRenderAudio(TVrane_StateVar state) { FRoot->PreRenderAudio(state); }
  int RenderAudio(TVrane_StateVar state) { return FRoot->RenderAudio(state); }
  void PostRenderAudio(TVrane_StateVar state) { FRoot->PostRenderAudio(state); }

  // Keyboard and the press of a button go to the focused node.
  virtual void KeyDown(TVrane_StateVar state, uint16_t &key, TVraneShiftState shift);
  virtual void KeyUp(TVrane_StateVar state, uint16_t &key, TVraneShiftState shift);
  virtual void KeyPress(TVrane_StateVar state, char16_t &key);
  virtual void MouseDown(TVrane_StateVar state, int button, TVraneShiftState shift, int x, int y);
  virtual void MouseMove(TVrane_StateVar state, TVraneShiftState shift, int x, int y);
  virtual void MouseUp(TVrane_StateVar state, int button, TVraneShiftState shift, int x, int y);

  // Reads a project file into this project (what was there stays); answers
  // false on any fault, with the reason in LastError. Never raises.
  bool Load(const QString &fileName, const TXMLParserInfo &parserInfo = {}) noexcept;
  // The same from the bytes of a file.
  bool LoadFromBytes(const QByteArray &bytes, const TXMLParserInfo &parserInfo = {}) noexcept;
  // Writes the project file; false when it cannot be written, the old file
  // then unchanged. A project that Load would refuse (nested deeper than
  // kMaxNesting, more than kMaxElements elements, nodes of more than its
  // node memory cap, more than kMaxFileSize bytes) is not written either.
  // Never raises.
  bool Save(const QString &fileName) noexcept;
  // The file's bytes as Save writes them; empty, with the reason in
  // LastError, for a project that cannot be written.
  QByteArray SaveToBytes();
  QString LastError() const { return FLastError; }
  // The element cap of later loads (kMaxElements unless changed).
  void SetMaxElements(qint64 count) { FMaxElements = count; }
  // The node memory cap of later loads and saves (kMaxNodeMemory unless
  // changed).
  void SetMaxNodeMemory(qint64 bytes) { FMaxNodeMemory = bytes; }

  TVrane_Root *Root() const { return FRoot.get(); }
  TVrane_ProjectProperties *Properties() const { return FProperties.get(); }
  TVrane_Node *Node() const { return FNode; }
  TVrane_Renderable *Focused() const { return FFocused; }
  void SetFocused(TVrane_Renderable *node) { FFocused = node; }
  double Duration() const { return FDuration; }
  void SetDuration(double value) { FDuration = value; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  bool CallbackEnabled() const { return FCallbackEnabled; }
  void SetCallbackEnabled(bool value) { FCallbackEnabled = value; }
  int64_t MemoryLimit() const { return FMemoryLimit; }
  void SetMemoryLimit(int64_t value) { FMemoryLimit = value; }

  TInsertClipEvent OnInsertClip;
  TRemoveClipEvent OnRemoveClip;
  TMoveNodeEvent OnMoveNode;
  TUpdateNodeEvent OnInsertNode;
  TUpdateNodeEvent OnExtractNode;
  TBindNodeEvent OnBindNode;

 private:
  // Lets go of the bound and focused node when they lie in this subtree.
  void ForgetNodesIn(const TVrane_Node *subtree);
  void LoadDocument(const TXmlNode &document, const TXMLParserInfo &parserInfo);

  std::unique_ptr<TVrane_Root> FRoot;
  std::unique_ptr<TVrane_ProjectProperties> FProperties;
  TVrane_Node *FNode = nullptr;
  TVrane_Renderable *FFocused = nullptr;
  double FDuration = 0.0;
  bool FLoop = false;
  bool FCallbackEnabled = true;
  int64_t FMemoryLimit = 0;
  QString FLastError;
  qint64 FMaxElements = kMaxElements;
  qint64 FMaxNodeMemory = kMaxNodeMemory;
};
