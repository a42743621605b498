/*
 * Stores borrowed geometry, texture and texture transform pointers in numbered slots and draws
 * slot 0 of them in one colour. The shape fills the slots first, then RenderMaterial sets up the
 * device's texture state and draws the geometry with it. The base material draws nothing and
 * leaves that to its subclasses.
 */
#include "U_Vrane_Material.h"

#include <algorithm>
#include <cmath>

#include "U_Vrane_Geometry.h"
#include "U_Vrane_ImageTexture.h"
#include "U_Vrane_Transform.h"

std::unique_ptr<TVrane_NodeInfo> TVrane_Material::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("Material");
  return info;
}

std::unique_ptr<TVrane_Node> TVrane_Material::Clone() const {
  auto material = New<TVrane_Material>();
  material->Assign(*this);
  return material;
}

void TVrane_Material::SetGeometryAt(int index, TVrane_Geometry *geometry) {
  if (index >= 0 && index < kEntries) FGeometry[size_t(index)] = geometry;
}
void TVrane_Material::SetTextureAt(int index, TVrane_ImageTexture *texture) {
  if (index >= 0 && index < kEntries) FTexture[size_t(index)] = texture;
}
void TVrane_Material::SetTextureTransformAt(int index, TVrane_TextureTransform *transform) {
  if (index >= 0 && index < kEntries) FTextureTransform[size_t(index)] = transform;
}

void TVrane_Material::RenderMaterial(TVrane_StateVar) {}

// ---------------------------------------------------------------------------

uint8_t VraneFadedAlpha(uint8_t a, float stateAlpha) {
  // nearbyint rounds halves to even (the default rounding mode).
  const double v = std::nearbyint(double(a) * double(stateAlpha));
  // The clamp comes before the cast because converting a double outside 0 to 255 to uint8_t is
  // undefined. Alpha 255 at opacity 0.5 gives 127.5, which rounds to 128; opacity 2 gives 510,
  // which is held at 255.
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Color::CreateNodeInfo() {
  auto info = TVrane_Material::CreateNodeInfo();
  info->objectName = QStringLiteral("Color");
  return info;
}

std::unique_ptr<TVrane_Node> TVrane_Color::Clone() const {
  auto color = New<TVrane_Color>();
  color->Assign(*this);
  return color;
}

void TVrane_Color::RenderMaterial(TVrane_StateVar state) {
  TVraneDevice *device = state.Device;
  if (!device) return;
  // Saved here and put back at the end, so a texture transform set for this shape does not carry
  // over to the next one drawn.
  const TMatrixf texture0 = device->GetTransform(TVraneTransform::Texture0);
  if (FTexture[0]) {
    if (FTextureTransform[0]) FTextureTransform[0]->Render(state);
    FTexture[0]->Render(state);
  } else {
    device->SetTexture(0);
    device->SetStage0(TVraneStageOp::Diffuse, TVraneStageOp::Diffuse);
  }
  if (FGeometry[0]) {
    TColor4b c = FColor;
    // The fade goes into a copy; fading FColor itself would compound from one frame to the next.
    c.a = VraneFadedAlpha(c.a, state.Alpha);
    FGeometry[0]->SetDiffuse(c);
    FGeometry[0]->Render(state);
  }
  device->SetTransform(TVraneTransform::Texture0, texture0);
}
