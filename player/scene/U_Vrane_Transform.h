#pragma once
// A group that moves, turns and scales its children through the device's
// view matrix, and the node that scales and shifts texture coordinates.
//
// Thread contract: the values are set by the GUI thread (or by a photo's
// Render under the photo's lock) and read by Render on the GUI thread.

#include "U_Vrane_Group.h"

class TVrane_Transform : public TVrane_Group {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Transform"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Transform"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // The group's Assign: the five transform values are not copied.
  void Assign(const TVrane_Transform &transform) { TVrane_Group::Assign(transform); }

  TVector3f Center() const { return FCenter; }
  TRotationf Rotation() const { return FRotation; }
  TVector3f Scale() const { return FScale; }
  TRotationf ScaleOrientation() const { return FScaleOrientation; }
  TVector3f Translation() const { return FTranslation; }
  void SetCenter(const TVector3f &v) { FCenter = v; }
  void SetRotation(const TRotationf &v) { FRotation = v; }
  void SetScale(const TVector3f &v) { FScale = v; }
  void SetScaleOrientation(const TRotationf &v) { FScaleOrientation = v; }
  void SetTranslation(const TVector3f &v) { FTranslation = v; }

  // The matrix the view is pre-multiplied with: a child's point is moved by
  // Translation, then Center, turned by Rotation, scaled along the scale
  // orientation and moved by -Center.
  TMatrixf Matrix() const;

  using TVrane_Group::PreRender;
  void Render(TVrane_StateVar state) override;

 protected:
  void CreateFields() override;

 private:
  TVector3f FCenter{0, 0, 0};
  TRotationf FRotation{0, 0, 1, 0};
  TVector3f FScale{1, 1, 1};
  TRotationf FScaleOrientation{0, 0, 1, 0};
  TVector3f FTranslation{0, 0, 0};
};

class TVrane_TextureTransform : public TVrane_Renderable {
 public:
  TVrane_TextureTransform() { FPreRenderedMaxLevel = 1; }
  static QString ClassName() { return QStringLiteral("TVrane_TextureTransform"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("TextureTransform"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_TextureTransform &transform);

  TVector3f Center() const { return FCenter; }
  double Rotation() const { return FRotation; }
  TVector3f Scale() const { return FScale; }
  TVector3f Translation() const { return FTranslation; }
  void SetCenter(const TVector3f &v) { FCenter = v; }
  void SetRotation(double v) { FRotation = v; }
  void SetScale(const TVector3f &v) { FScale = v; }
  void SetTranslation(const TVector3f &v) { FTranslation = v; }

  using TVrane_Renderable::PreRender;
  void PreRender(TVrane_StateVar state) override;
  // (u, v) reach the sampler as ((u + t.x) s.x, (v + t.y) s.y).
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

 protected:
  void CreateFields() override;

 private:
  TVector3f FCenter{0, 0, 0};
  double FRotation = 0;
  TVector3f FScale{1, 1, 1};
  TVector3f FTranslation{0, 0, 0};
};
