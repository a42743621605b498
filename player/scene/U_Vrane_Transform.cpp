/*
 * Places a group's children by multiplying one combined matrix into the device's view for the
 * length of their drawing, and changes texture coordinates through the device's first texture
 * matrix. The group transform builds its matrix anew from its current values on each Render, so a
 * changed value shows in the next frame without any preparation. The texture node has nothing to
 * build either: its preparation only marks a level, which PostRender takes back.
 */
#include "U_Vrane_Transform.h"

#include "U_Vrane_Types.h"

namespace {
// The largest int32_t, so no requested level can lie above it.
constexpr int32_t PRERENDERED_ALL = 2147483647;
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Transform::CreateNodeInfo() {
  auto info = TVrane_Group::CreateNodeInfo();
  info->objectName = QStringLiteral("Transform");
  return info;
}

void TVrane_Transform::CreateFields() {
  TVrane_Group::CreateFields();
  // The lambdas hold this node's address, so these fields must not be handed to another node: they
  // would go on reading and writing this one.
  RegisterFieldv3f(
      QStringLiteral("Center"), [this](const TVector3f &v) { FCenter = v; }, [this] { return FCenter; });
  RegisterFieldrf(
      QStringLiteral("Rotation"), [this](const TRotationf &v) { FRotation = v; },
      [this] { return FRotation; });
  RegisterFieldv3f(
      QStringLiteral("Scale"), [this](const TVector3f &v) { FScale = v; }, [this] { return FScale; });
  RegisterFieldrf(
      QStringLiteral("ScaleOrientation"), [this](const TRotationf &v) { FScaleOrientation = v; },
      [this] { return FScaleOrientation; });
  RegisterFieldv3f(
      QStringLiteral("Translation"), [this](const TVector3f &v) { FTranslation = v; },
      [this] { return FTranslation; });
}

std::unique_ptr<TVrane_Node> TVrane_Transform::Clone() const {
  auto transform = New<TVrane_Transform>();
  transform->Assign(*this);
  return transform;
}

TMatrixf TVrane_Transform::Matrix() const {
  // The seven pre-multiplications, each making the product M x current.
  const TMatrixf steps[7] = {
      MatrixfTranslation(-FCenter.x, -FCenter.y, -FCenter.z),
      MatrixfRotationAxis(FScaleOrientation.x, FScaleOrientation.y, FScaleOrientation.z,
                          -FScaleOrientation.a),
      MatrixfScaling(FScale.x, FScale.y, FScale.z),
      MatrixfRotationAxis(FScaleOrientation.x, FScaleOrientation.y, FScaleOrientation.z, FScaleOrientation.a),
      MatrixfRotationAxis(FRotation.x, FRotation.y, FRotation.z, FRotation.a),
      MatrixfTranslation(FCenter.x, FCenter.y, FCenter.z),
      MatrixfTranslation(FTranslation.x, FTranslation.y, FTranslation.z),
  };
  TMatrixf m = MatrixfIdentity();
  // Each later step lands on the left, and a row vector meets the leftmost factor first, so a
  // point takes the steps from the last to the first. With Center (1, 0, 0), Scale (2, 2, 2),
  // Translation (5, 0, 0) and no turns, x = 0 becomes 5, then 6, then 12, then 11.
  for (const TMatrixf &step : steps) m = MatrixfProduct(step, m);
  return m;
}

void TVrane_Transform::Render(TVrane_StateVar state) {
  TVraneDevice *device = state.Device;
  if (!device) return;
  // The view is kept by value and put back after the children; without that, nodes drawn later
  // would inherit this transform, and nested transforms would not unwind.
  const TMatrixf view = device->GetTransform(TVraneTransform::View);
  device->MultiplyTransform(TVraneTransform::View, Matrix());
  TVrane_Group::Render(state);
  device->SetTransform(TVraneTransform::View, view);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TVrane_NodeInfo> TVrane_TextureTransform::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("TextureTransform");
  return info;
}

void TVrane_TextureTransform::CreateFields() {
  TVrane_Renderable::CreateFields();
  RegisterFieldv3f(
      QStringLiteral("Center"), [this](const TVector3f &v) { FCenter = v; }, [this] { return FCenter; });
  RegisterFieldd(
      QStringLiteral("Rotation"), [this](const double &v) { FRotation = v; }, [this] { return FRotation; });
  RegisterFieldv3f(
      QStringLiteral("Scale"), [this](const TVector3f &v) { FScale = v; }, [this] { return FScale; });
  RegisterFieldv3f(
      QStringLiteral("Translation"), [this](const TVector3f &v) { FTranslation = v; },
      [this] { return FTranslation; });
}

std::unique_ptr<TVrane_Node> TVrane_TextureTransform::Clone() const {
  auto transform = New<TVrane_TextureTransform>();
  transform->Assign(*this);
  return transform;
}

// Unlike the group transform's Assign, this one copies the values too, so a clone changes texture
// coordinates just as its source does.
void TVrane_TextureTransform::Assign(const TVrane_TextureTransform &transform) {
  TVrane_Node::Assign(transform);
  FCenter = transform.FCenter;
  FRotation = transform.FRotation;
  FScale = transform.FScale;
  FTranslation = transform.FTranslation;
}

void TVrane_TextureTransform::PreRender(TVrane_StateVar) {
  FPreRenderedLevel = PRERENDERED_ALL;
}

void TVrane_TextureTransform::Render(TVrane_StateVar state) {
  if (!state.Device) return;
  // The scale is multiplied in first because the later factor reaches the coordinate first. With u
  // = 0.25, a shift of 0.5 and a scale of 2, u becomes 0.75 and then 1.5; the other order would
  // give 1.
  state.Device->MultiplyTransform(TVraneTransform::Texture0, MatrixfScaling2D(FScale.x, FScale.y));
  state.Device->MultiplyTransform(TVraneTransform::Texture0,
                                  MatrixfTexTranslation(FTranslation.x, FTranslation.y));
}

void TVrane_TextureTransform::PostRender(VRANE_POSTRENDER_LEVEL) {
  FPreRenderedLevel = 0;
}
