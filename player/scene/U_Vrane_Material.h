#pragma once
// Materials draw a shape's texture and geometry; the colour material draws
// them in its colour with the inherited opacity. A material never counts as
// fully pre-rendered.
//
// Thread contract: Render on the GUI thread; the entries are filled by the
// shape just before.

#include <array>

#include "U_Vrane_Renderable.h"

class TVrane_Geometry;
class TVrane_ImageTexture;
class TVrane_TextureTransform;

class TVrane_Material : public TVrane_Renderable {
 public:
  static constexpr int kEntries = 33;
  TVrane_Material() { FPreRenderedMaxLevel = 1; }
  static QString ClassName() { return QStringLiteral("TVrane_Material"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Material &material) { TVrane_Node::Assign(material); }

  // Index 0 to 32; others are ignored. The entries are not owned.
  void SetGeometryAt(int index, TVrane_Geometry *geometry);
  void SetTextureAt(int index, TVrane_ImageTexture *texture);
  void SetTextureTransformAt(int index, TVrane_TextureTransform *transform);

  virtual void RenderMaterial(TVrane_StateVar state);

 protected:
  std::array<TVrane_Geometry *, kEntries> FGeometry{};
  std::array<TVrane_ImageTexture *, kEntries> FTexture{};
  std::array<TVrane_TextureTransform *, kEntries> FTextureTransform{};
};

class TVrane_Color : public TVrane_Material {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Color"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // The material's Assign: the colour is not copied.
  void Assign(const TVrane_Color &color) { TVrane_Material::Assign(color); }

  TColor4b Color() const { return FColor; }
  void SetColor(const TColor4b &value) { FColor = value; }

  // The colour, its alpha times the state's opacity (rounded half to even),
  // becomes the geometry's diffuse colour.
  void RenderMaterial(TVrane_StateVar state) override;

 private:
  TColor4b FColor{255, 255, 255, 255};
};

// The alpha a colour material gives its geometry.
uint8_t VraneFadedAlpha(uint8_t a, float stateAlpha);
