#pragma once
// Clips are the top-level parts of a show: each holds one group with the
// clip's content and clears the picture before it is prepared. The project
// root holds the clips of a project.
//
// Thread contract: see TVrane_Renderable.

#include "U_Vrane_Group.h"

class TVrane_Clip : public TVrane_Renderable {
 public:
  TVrane_Clip();
  static QString ClassName() { return QStringLiteral("TVrane_Clip"); }
  QString GetClassName() const override { return ClassName(); }

  // The clip's one child is its group; renderables added to the clip go
  // into the group.
  int GetChildCount() const override { return 1; }
  TVrane_Node *GetChild(int index) const override { return index == 0 ? FGroup.get() : nullptr; }
  bool Add(std::unique_ptr<TVrane_Node> &node) override;
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node) override;
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node) override;
  void idle(TVrane_StateVar &state) override { FGroup->idle(state); }
  // The longest child of the group; 0 when it is empty.
  double GetDuration() const override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Clip &clip);
  void AssignXML(const TXmlNode *xml, const TXMLParserInfo &parserInfo) override;

  using TVrane_Renderable::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;

  virtual void Init() {}
  virtual void Update() {}

  TVrane_Group *Group() const { return FGroup.get(); }

  // What the clip clears the render target to before it is prepared.
  static constexpr uint32_t kClearColor = 0xFF0000FF;

 protected:
  void AssignChildXML(const TXmlNode &element, const TXMLParserInfo &info) override;

  std::unique_ptr<TVrane_Group> FGroup;
};

// The owning list of a project's clips.
class TVrane_Clips : public TVrane_Node {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Clips"); }
  QString GetClassName() const override { return ClassName(); }

  int Count() const { return int(FClips.size()); }
  int GetChildCount() const override { return Count(); }
  TVrane_Node *GetChild(int index) const override { return GetClip(index); }
  // Appends a clip; false for null.
  bool AddClip(std::unique_ptr<TVrane_Clip> &clip);
  // Frees the last clip; false when there is none.
  bool RemoveLast();
  // Null outside the list.
  TVrane_Clip *GetClip(int index) const;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Clips &clips);
  void Init() {}
  void Update() {}

  void PreRender(TVrane_StateVar state);
  void Render(TVrane_StateVar state);
  void PostRender(VRANE_POSTRENDER_LEVEL level);
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level);

 private:
  std::vector<std::unique_ptr<TVrane_Clip>> FClips;
};

class TVrane_Root : public TVrane_Node {
 public:
  TVrane_Root();
  static QString ClassName() { return QStringLiteral("TVrane_Root"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Root"); }

  int GetChildCount() const override { return FClips->Count(); }
  TVrane_Node *GetChild(int index) const override { return FClips->GetClip(index); }
  // Takes clips only.
  bool Add(std::unique_ptr<TVrane_Node> &node) override;
  // The clip list neither inserts nor gives up clips.
  bool Insert(int, std::unique_ptr<TVrane_Node> &) override { return false; }
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *) override { return nullptr; }
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Root &root);

  bool AddClip(std::unique_ptr<TVrane_Clip> &clip) { return FClips->AddClip(clip); }
  // Frees the last clip; false when there is none.
  bool RemoveClip() { return FClips->RemoveLast(); }
  TVrane_Clip *GetClip(int index) const { return FClips->GetClip(index); }
  int Count() const { return FClips->Count(); }
  void Init() {}
  void Update() {}

  void PreRender(TVrane_StateVar state) { FClips->PreRender(state); }
  void Render(TVrane_StateVar state) { FClips->Render(state); }
  void PostRender(VRANE_POSTRENDER_LEVEL level) { FClips->PostRender(level); }
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) { FClips->PreRender(state, level); }
  // Sound comes from the first clip only.
  void PreRenderAudio(TVrane_StateVar state);
  int RenderAudio(TVrane_StateVar state);
  void PostRenderAudio(TVrane_StateVar state);

 private:
  std::unique_ptr<TVrane_Clips> FClips;
};
