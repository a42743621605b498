#pragma once
// A shape draws one image texture, texture transform, geometry and material
// together; it owns the four parts, each of which may be missing.
//
// Thread contract: parts are set on the GUI thread before the shape plays;
// the render operations follow TVrane_Renderable's contract.

#include "U_Vrane_Geometry.h"
#include "U_Vrane_ImageTexture.h"
#include "U_Vrane_Material.h"
#include "U_Vrane_Transform.h"

class TVrane_Shape : public TVrane_Renderable {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Shape"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Shape"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;

  // The parts that are set, in the order texture, texture transform,
  // geometry, material.
  int GetChildCount() const override;
  TVrane_Node *GetChild(int index) const override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // Takes the node into the place of its kind (image texture, texture
  // transform, geometry, material, tested in that order); the part held
  // there before is freed. The index of Insert is ignored.
  bool Add(std::unique_ptr<TVrane_Node> &node) override;
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node) override;
  bool Remove(TVrane_Node *node) override;
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node) override;
  bool Accept(const TVrane_Node *node) const override;
  // Name, display name and clones of the other shape's parts.
  void Assign(const TVrane_Shape &shape);

  TVrane_ImageTexture *Texture() const { return FTexture.get(); }
  TVrane_TextureTransform *TextureTransform() const { return FTextureTransform.get(); }
  TVrane_Geometry *Geometry() const { return FGeometry.get(); }
  TVrane_Material *Material() const { return FMaterial.get(); }
  void SetTexture(std::unique_ptr<TVrane_ImageTexture> value);
  void SetTextureTransform(std::unique_ptr<TVrane_TextureTransform> value);
  void SetGeometry(std::unique_ptr<TVrane_Geometry> value);
  void SetMaterial(std::unique_ptr<TVrane_Material> value);

  bool GetFullyPrerendered() const override;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;

 private:
  std::unique_ptr<TVrane_ImageTexture> FTexture;
  std::unique_ptr<TVrane_TextureTransform> FTextureTransform;
  std::unique_ptr<TVrane_Geometry> FGeometry;
  std::unique_ptr<TVrane_Material> FMaterial;
};
