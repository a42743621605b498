/*
 * Holds up to four optional parts, a texture, its transform, a geometry and a material, and hands
 * each render operation on to those that are set. Nodes come in and go out through small templates
 * that sort them by dynamic type and move their ownership. Drawing goes one of two ways: a
 * material is lent the other parts and draws with them, or without one the parts draw in turn.
 * Either way the device's texture matrix is put back at the end.
 */
#include "U_Vrane_Shape.h"

namespace {
// Clone returns the base type, so the copy's type is tested before it is released; a copy that is
// no T is freed by its own pointer and the result is null.
template <class T>
std::unique_ptr<T> CloneOf(const std::unique_ptr<T> &part) {
  if (!part) return nullptr;
  std::unique_ptr<TVrane_Node> copy = part->Clone();
  if (!dynamic_cast<T *>(copy.get())) return nullptr;
  return std::unique_ptr<T>(static_cast<T *>(copy.release()));
}

// Moves the node only when its type fits. On false the caller's pointer is untouched, which lets
// Add try the next place with the same node; a null node fits nowhere.
template <class T>
bool TakeAs(std::unique_ptr<TVrane_Node> &node, std::unique_ptr<T> &place) {
  if (!dynamic_cast<T *>(node.get())) return false;
  place.reset(static_cast<T *>(node.release()));
  return true;
}

template <class T>
std::unique_ptr<TVrane_Node> Release(std::unique_ptr<T> &place) {
  return std::unique_ptr<TVrane_Node>(place.release());
}
}  // namespace

std::unique_ptr<TVrane_NodeInfo> TVrane_Shape::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("Shape");
  return info;
}

int TVrane_Shape::GetChildCount() const {
  return int(bool(FTexture)) + int(bool(FTextureTransform)) + int(bool(FGeometry)) + int(bool(FMaterial));
}

// The index counts only the parts that are set. With just a geometry and a material, index 0 is
// the geometry and index 1 the material; a negative or too large index gives null.
TVrane_Node *TVrane_Shape::GetChild(int index) const {
  TVrane_Node *const parts[] = {FTexture.get(), FTextureTransform.get(), FGeometry.get(), FMaterial.get()};
  for (TVrane_Node *part : parts) {
    if (!part) continue;
    if (index == 0) return part;
    --index;
  }
  return nullptr;
}

std::unique_ptr<TVrane_Node> TVrane_Shape::Clone() const {
  auto shape = New<TVrane_Shape>();
  shape->Assign(*this);
  return shape;
}

bool TVrane_Shape::Accept(const TVrane_Node *node) const {
  return dynamic_cast<const TVrane_Material *>(node) || dynamic_cast<const TVrane_TextureTransform *>(node) ||
         dynamic_cast<const TVrane_ImageTexture *>(node) || dynamic_cast<const TVrane_Geometry *>(node);
}

bool TVrane_Shape::Add(std::unique_ptr<TVrane_Node> &node) {
  // The chain stops at the first place that takes the node, so at most one part is replaced. A
  // node of no fitting kind stays with the caller.
  return TakeAs(node, FTexture) || TakeAs(node, FTextureTransform) || TakeAs(node, FGeometry) ||
         TakeAs(node, FMaterial);
}

bool TVrane_Shape::Insert(int, std::unique_ptr<TVrane_Node> &node) {
  return Add(node);
}

bool TVrane_Shape::Remove(TVrane_Node *node) {
  // The extracted pointer is a temporary, so the node is freed when this statement ends.
  return Extract(node) != nullptr;
}

std::unique_ptr<TVrane_Node> TVrane_Shape::Extract(TVrane_Node *node) {
  if (!node) return nullptr;
  if (node == FTexture.get()) return Release(FTexture);
  if (node == FTextureTransform.get()) return Release(FTextureTransform);
  if (node == FGeometry.get()) return Release(FGeometry);
  if (node == FMaterial.get()) return Release(FMaterial);
  return nullptr;
}

void TVrane_Shape::Assign(const TVrane_Shape &shape) {
  // Without this test each part would be swapped for its copy, and pointers handed out earlier by
  // Texture() and its siblings would dangle.
  if (&shape == this) return;
  TVrane_Node::Assign(shape);
  FTexture = CloneOf(shape.FTexture);
  FGeometry = CloneOf(shape.FGeometry);
  FTextureTransform = CloneOf(shape.FTextureTransform);
  FMaterial = CloneOf(shape.FMaterial);
}

// A null value empties the place and frees the part held there; the other three setters work the
// same way.
void TVrane_Shape::SetTexture(std::unique_ptr<TVrane_ImageTexture> value) {
  if (value.get() != FTexture.get()) FTexture = std::move(value);
}
void TVrane_Shape::SetTextureTransform(std::unique_ptr<TVrane_TextureTransform> value) {
  if (value.get() != FTextureTransform.get()) FTextureTransform = std::move(value);
}
void TVrane_Shape::SetGeometry(std::unique_ptr<TVrane_Geometry> value) {
  if (value.get() != FGeometry.get()) FGeometry = std::move(value);
}
void TVrane_Shape::SetMaterial(std::unique_ptr<TVrane_Material> value) {
  if (value.get() != FMaterial.get()) FMaterial = std::move(value);
}

bool TVrane_Shape::GetFullyPrerendered() const {
  // A missing part counts as ready, so a shape without parts is fully prepared.
  return (!FTextureTransform || FTextureTransform->FullyPrerendered()) &&
         (!FTexture || FTexture->FullyPrerendered()) && (!FGeometry || FGeometry->FullyPrerendered()) &&
         (!FMaterial || FMaterial->FullyPrerendered());
}

void TVrane_Shape::PreRender(TVrane_StateVar state) {
  if (FMaterial) FMaterial->PreRender(state);
  if (FTexture) FTexture->PreRender(state);
  if (FTextureTransform) FTextureTransform->PreRender(state);
  if (FGeometry) FGeometry->PreRender(state);
}

void TVrane_Shape::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  if (FTexture) FTexture->PreRender(state, level);
  if (FTextureTransform) FTextureTransform->PreRender(state, level);
  if (FGeometry) FGeometry->PreRender(state, level);
}

void TVrane_Shape::Render(TVrane_StateVar state) {
  TVraneDevice *device = state.Device;
  if (!device) return;
  // The texture matrix is device state shared with other nodes. It starts from identity so that
  // nothing set earlier shifts this texture, and both branches below must reach the restore at the
  // end.
  const TMatrixf texture0 = device->GetTransform(TVraneTransform::Texture0);
  device->SetTransform(TVraneTransform::Texture0, MatrixfIdentity());
  if (FMaterial) {
    // The material is given the parts again at each draw, since a setter may have replaced them in
    // between. Ownership stays with the shape, and a missing part is passed as null.
    FMaterial->SetGeometryAt(0, FGeometry.get());
    FMaterial->SetTextureAt(0, FTexture.get());
    FMaterial->SetTextureTransformAt(0, FTextureTransform.get());
    FMaterial->RenderMaterial(state);
  } else {
    if (FTexture) {
      FTexture->Render(state);
      // The transform is applied only along with a texture, and before the geometry, which is
      // drawn with the state set up to then.
      if (FTextureTransform) FTextureTransform->Render(state);
    } else {
      // Unbinds whatever texture an earlier node left, so the geometry shows its diffuse colour
      // instead of a foreign picture.
      device->SetTexture(0);
      device->SetStage0(TVraneStageOp::Diffuse, TVraneStageOp::Disable);
    }
    if (FGeometry) FGeometry->Render(state);
  }
  device->SetTransform(TVraneTransform::Texture0, texture0);
}

void TVrane_Shape::PostRender(VRANE_POSTRENDER_LEVEL level) {
  if (FTexture) FTexture->PostRender(level);
  if (FTextureTransform) FTextureTransform->PostRender(level);
  if (FGeometry) FGeometry->PostRender(level);
  if (FMaterial) FMaterial->PostRender(level);
}
