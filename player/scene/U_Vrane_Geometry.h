#pragma once
// Drawable geometry with a diffuse colour, and the one geometry in use: a
// rectangle in the XY plane centred on the origin, drawn as a fan of four
// 24-byte vertices (position, 0xAARRGGBB colour, u v; v = 0 on the lower
// edge, which holds the picture's last row).
//
// Thread contract: PreRender and PostRender may run on a pre-render thread,
// Render on the GUI thread; Diffuse is set under the node's lock. A vertex
// buffer the pre-render could not make (a thread without a context) is made
// by the first Render.

#include <array>

#include "U_Vrane_Renderable.h"

class TVrane_Geometry : public TVrane_Renderable {
 public:
  TVrane_Geometry() { FPreRenderedMaxLevel = 1; }
  static QString ClassName() { return QStringLiteral("TVrane_Geometry"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Geometry &geometry);

  TColor4b Diffuse() const { return FDiffuse; }
  void SetDiffuse(const TColor4b &value);

 protected:
  void CreateFields() override;

  TColor4b FDiffuse{255, 255, 255, 255};
  bool FUpdated = false;
};

// The most slices or stacks a plane is divided into (a million vertices).
inline constexpr int32_t kMostPlaneDivisions = 1024;

class TVrane_Plane : public TVrane_Geometry {
 public:
  TVrane_Plane() { FUpdated = true; }
  ~TVrane_Plane() override;
  static QString ClassName() { return QStringLiteral("TVrane_Plane"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Plane"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // Width, height and diffuse colour; Slice and Stack become 1.
  void Assign(const TVrane_Plane &plane);

  double Width() const { return FWidth; }
  double Height() const { return FHeight; }
  void SetWidth(double value);
  void SetHeight(double value);
  int Slice() const { return FSlice; }
  int Stack() const { return FStack; }
  void SetSlice(int value);
  void SetStack(int value);

  // Fills the four vertices from Width, Height and Diffuse, and writes them
  // into the device buffer when there is one.
  virtual void BuildVertices(const TVrane_StateVar &state);
  const std::array<TVraneVertex, 4> &Vertices() const { return FVertexArray; }
  TVraneBufferId VertexBuffer() const { return FVertexBuffer; }

  using TVrane_Geometry::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

 protected:
  void CreateFields() override;

 private:
  void ReleaseBuffer();

  TVraneBufferId FVertexBuffer = 0;
  TVraneDevice *FDevice = nullptr;  // holds FVertexBuffer
  std::array<TVraneVertex, 4> FVertexArray{};
  double FWidth = 0, FHeight = 0;
  int32_t FSlice = 0, FStack = 0;
};
