#pragma once
// The node for one line of text, such as the player's "Loading" caption: it
// draws its text into a bitmap, makes that bitmap the texture of an inner
// shape and shows the shape. The font comes from the render state (a font
// style above it).
//
// Thread contract: PreRender runs on the pre-render thread (or the GUI
// thread), Render on the GUI thread; setters run on the GUI thread and
// release the texture, so the next pre-render draws again.

#include "U_Vrane_Shape.h"

class TVrane_Text : public TVrane_Renderable {
 public:
  TVrane_Text();
  ~TVrane_Text() override;
  static QString ClassName() { return QStringLiteral("TVrane_Text"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Text"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // The text and a clone of the other text's shape, name and display name.
  void Assign(const TVrane_Text &text);

  QString Text() const { return FText; }
  void SetText(const QString &Value);
  double Scale() const { return FScale; }
  void SetScale(double Value) { FScale = Value; }
  TColor4b Color() const { return FColor; }
  void SetColor(const TColor4b &Value) { FColor = Value; }
  double Width() const;
  void SetWidth(double Value);
  double Height() const;
  void SetHeight(double Value);
  int Alignment() const { return FAlignment; }
  void SetAlignment(int Value) { FAlignment = Value; }
  int VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(int Value) { FVerticalAlignment = Value; }

  TVrane_Shape *Shape() const { return FShape.get(); }
  TVrane_ImageTexture *Texture() const { return FTexture; }
  TVrane_TextureTransform *TextureTransform() const { return FTextureTransform; }
  TVrane_Plane *Plane() const { return FPlane; }
  const TVrane_Font &Font() const { return FFont; }

  // The texture's size limit; larger texts are drawn at this size.
  static constexpr int kMaxBitmapSide = 1024;

  bool GetFullyPrerendered() const override;
  using TVrane_Renderable::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

 protected:
  void CreateFields() override;

 private:
  void TakeShape(std::unique_ptr<TVrane_Shape> shape);

  QString FText;
  double FScale = 256.0;
  TColor4b FColor;
  int FAlignment = 0;
  int FVerticalAlignment = 0;
  std::unique_ptr<TVrane_Shape> FShape;
  TVrane_Plane *FPlane = nullptr;
  TVrane_ImageTexture *FTexture = nullptr;
  TVrane_TextureTransform *FTextureTransform = nullptr;
  TVrane_Font FFont;
};

// The pixel box of a text node: w x h drawn into a W x H power-of-two
// bitmap, both within the texture's limit.
struct TVraneTextBox {
  int w = 0, h = 0, W = 1, H = 1;
};
TVraneTextBox VraneTextBox(double Width, double Height, double Scale);
