#pragma once
// A timed sequence that shows one subtitle text, tags included. When it is
// pre-rendered it typesets the text with its style into a picture 1024
// pixels wide with the output's proportions, hands the picture to a
// textured plane and from then on draws that plane like any other shape.
// Family, Size, FontStyle and TextColor are kept and saved; the typeset
// text takes its font and colours from FontSetting alone.
//
// Thread contract: PreRender runs on the sequencer's pre-render thread (or
// the GUI thread), Render on the GUI thread. The node's Mutex guards the
// shape's place in the transform group and the pre-render level: while the
// shape is out being rebuilt, Render draws nothing of this subtitle.

#include <memory>

#include "U_SttBase.h"
#include "U_Vrane_FontStyle.h"
#include "U_Vrane_Sequence.h"
#include "U_Vrane_Shape.h"

class TVrane_Subtitle : public TVrane_Sequence {
 public:
  TVrane_Subtitle();
  ~TVrane_Subtitle() override;
  static QString ClassName() { return QStringLiteral("TVrane_Subtitle"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Subtitle"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // The saved fields; the typesetting style is not copied.
  void Assign(const TVrane_Subtitle &subtitle);

  QString Text() const { return FText; }
  void SetText(const QString &v) { FText = v; }
  bool Localizable() const { return FLocalizable; }
  void SetLocalizable(bool v) { FLocalizable = v; }
  TVector3f Translation() const { return FTranslation; }
  void SetTranslation(const TVector3f &v) { FTranslation = v; }
  TColor4b TextColor() const { return FFontStyle->Color(); }
  void SetTextColor(const TColor4b &v) { FFontStyle->SetColor(v); }
  QString Family() const { return FFontStyle->Family(); }
  void SetFamily(const QString &v) { FFontStyle->SetFamily(v); }
  int Size() const { return FFontStyle->Size(); }
  void SetSize(int v) { FFontStyle->SetSize(v); }
  int FontStyle() const { return FFontStyle->FontStyle(); }
  void SetFontStyle(int v) { FFontStyle->SetFontStyle(v); }
  TTypeSettingEntry &FontSetting() { return FFontSetting; }

  TVrane_Transform *Transform() const { return FTransform.get(); }
  TVrane_Plane *Plane() const { return FPlane; }
  TVrane_ImageTexture *Texture() const { return FTexture; }

  bool GetFullyPrerendered() const override { return FTransform->FullyPrerendered(); }
  using TVrane_Sequence::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

 protected:
  void CreateFields() override;

 private:
  std::unique_ptr<TVrane_Transform> FTransform;
  std::unique_ptr<TVrane_FontStyle> FFontStyle;
  TTypeSettingEntry FFontSetting;
  QString FText;
  bool FLocalizable = false;
  TVector3f FTranslation;
  TVrane_Shape *FShape = nullptr;  // owned by the transform while in it
  TVrane_Plane *FPlane = nullptr;
  TVrane_ImageTexture *FTexture = nullptr;
  TVrane_TextureTransform *FTextureTransform = nullptr;
};

// The typeset picture of a subtitle text with a style for an output of the
// given aspect ratio (width / height): 1024 pixels wide, round(1024 / ratio)
// high (at most 4096). Empty for a ratio of 0 or less, or a font file that
// cannot be loaded.
TBitmap32 TypesetSubtitle(const QString &Text, const TTypeSettingEntry &Style, double AspectRatio);
