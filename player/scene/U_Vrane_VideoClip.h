#pragma once
// The clip the player plays: its picture group with an audio channel, a
// timer and a subtitle channel, cleared to an opaque background colour
// before it draws. TVrane_Video is the named kind the folder slideshow and
// the loader scene make.
//
// Thread contract: see TVrane_Renderable.

#include "U_Vrane_Clip.h"
#include "U_Vrane_Timer.h"

class TVrane_VideoClip : public TVrane_Clip {
 public:
  TVrane_VideoClip();
  ~TVrane_VideoClip() override;
  static QString ClassName() { return QStringLiteral("TVrane_VideoClip"); }
  QString GetClassName() const override { return ClassName(); }

  // 0 the picture group, 1 the audio switch, 2 the timer, 3 the subtitle switch.
  int GetChildCount() const override { return 4; }
  TVrane_Node *GetChild(int index) const override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_VideoClip &clip);
  // Loads the group, the audio switch, the timer and the subtitle switch in
  // child order, so a written clip reads back as written; other kinds go to
  // Add.
  void AssignXML(const TXmlNode *xml, const TXMLParserInfo &parserInfo) override;
  bool isTimer() const override { return true; }
  TVrane_Node *getTimer() override { return FTimer.get(); }
  void idle(TVrane_StateVar &state) override;

  using TVrane_Clip::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;
  void PreRenderAudio(TVrane_StateVar state) override;
  int RenderAudio(TVrane_StateVar state) override;
  void PostRenderAudio(TVrane_StateVar state) override;

  TColor4b Color() const { return FColor; }
  void SetColor(const TColor4b &c) { FColor = c; }
  TVrane_Switch *AudioSwitch() const { return FAudioSwitch.get(); }
  TVrane_Timer *Timer() const { return FTimer.get(); }
  TVrane_Switch *SubtitleSwitch() const { return FSubtitleSwitch.get(); }

 protected:
  void AssignChildXML(const TXmlNode &element, const TXMLParserInfo &info) override;

 private:
  void ClearBackground(const TVrane_StateVar &state) const;

  std::unique_ptr<TVrane_Switch> FAudioSwitch;
  std::unique_ptr<TVrane_Timer> FTimer;
  std::unique_ptr<TVrane_Switch> FSubtitleSwitch;
  TColor4b FColor{0, 0, 0, 255};
  int FLoadSlot = 0;  // the next fixed child a load fills
};

class TVrane_Video : public TVrane_VideoClip {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Video"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Video"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
};
