/*
 * Turns a size and a colour into four vertices and keeps them in a device buffer from preparing to
 * release. FUpdated marks the vertices as stale and FPreRenderedLevel tells whether the plane may
 * be drawn. PreRender needs both a stale and an unprepared plane, Render needs a prepared one and
 * rebuilds stale vertices itself, and PostRender puts both marks back so that the cycle can start
 * again.
 */
#include "U_Vrane_Geometry.h"

#include <cmath>

namespace {
constexpr int32_t PRERENDERED_ALL = 2147483647;
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Geometry::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("Geometry");
  return info;
}

void TVrane_Geometry::CreateFields() {
  TVrane_Renderable::CreateFields();
  RegisterFieldc4b(
      QStringLiteral("Diffuse"), [this](const TColor4b &v) { SetDiffuse(v); }, [this] { return FDiffuse; });
}

std::unique_ptr<TVrane_Node> TVrane_Geometry::Clone() const {
  auto geometry = New<TVrane_Geometry>();
  geometry->Assign(*this);
  return geometry;
}

void TVrane_Geometry::Assign(const TVrane_Geometry &geometry) {
  TVrane_Node::Assign(geometry);
  // Goes through the setter, so the colour is written under this node's lock and the vertices
  // count as stale.
  SetDiffuse(geometry.FDiffuse);
}

void TVrane_Geometry::SetDiffuse(const TColor4b &value) {
  std::lock_guard lk(Mutex);
  FDiffuse = value;
  FUpdated = true;
}

// ---------------------------------------------------------------------------

TVrane_Plane::~TVrane_Plane() {
  ReleaseBuffer();
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Plane::CreateNodeInfo() {
  auto info = TVrane_Geometry::CreateNodeInfo();
  info->objectName = QStringLiteral("Plane");
  return info;
}

void TVrane_Plane::CreateFields() {
  TVrane_Geometry::CreateFields();
  RegisterFieldd(
      QStringLiteral("Height"), [this](const double &v) { SetHeight(v); }, [this] { return FHeight; });
  RegisterFieldd(
      QStringLiteral("Width"), [this](const double &v) { SetWidth(v); }, [this] { return FWidth; });
  RegisterFieldi(
      QStringLiteral("Slice"), [this](const int32_t &v) { SetSlice(v); }, [this] { return FSlice; }, 1,
      kMostPlaneDivisions);
  RegisterFieldi(
      QStringLiteral("Stack"), [this](const int32_t &v) { SetStack(v); }, [this] { return FStack; }, 1,
      kMostPlaneDivisions);
}

std::unique_ptr<TVrane_Node> TVrane_Plane::Clone() const {
  auto plane = New<TVrane_Plane>();
  plane->Assign(*this);
  return plane;
}

void TVrane_Plane::Assign(const TVrane_Plane &plane) {
  TVrane_Geometry::Assign(plane);
  SetWidth(plane.FWidth);
  SetHeight(plane.FHeight);
  SetSlice(1);
  SetStack(1);
}

void TVrane_Plane::SetWidth(double value) {
  FWidth = value;
  FUpdated = true;
}
void TVrane_Plane::SetHeight(double value) {
  FHeight = value;
  FUpdated = true;
}
void TVrane_Plane::SetSlice(int value) {
  FSlice = value > 0 ? value : 1;
  FUpdated = true;
}
void TVrane_Plane::SetStack(int value) {
  FStack = value > 0 ? value : 1;
  FUpdated = true;
}

// Takes the lock itself, so PreRender and Render call it before they take theirs. A plane 4 wide
// and 2 high gets the corners (-2,-1), (2,-1), (2,1) and (-2,1), in that order round the fan.
void TVrane_Plane::BuildVertices(const TVrane_StateVar &) {
  std::lock_guard lk(Mutex);
  const float w2 = float(FWidth / 2), h2 = float(FHeight / 2);
  const uint32_t c = FDiffuse.ARGB();
  FVertexArray = {
      {{-w2, -h2, 0, c, 0, 0}, {w2, -h2, 0, c, 1, 0}, {w2, h2, 0, c, 1, 1}, {-w2, h2, 0, c, 0, 1}}};
  // PreRender has released the buffer by now, so this write serves Render, when a size or colour
  // changed after preparing.
  if (FVertexBuffer && FDevice) {
    const TVraneVertex(&v)[4] = *reinterpret_cast<const TVraneVertex(*)[4]>(FVertexArray.data());
    FDevice->UpdateVertexBuffer(FVertexBuffer, v);
  }
  FUpdated = false;
}

// The handles are swapped out under the lock and released after it. A second call finds zeros and
// does nothing, so the destructor may follow PostRender.
void TVrane_Plane::ReleaseBuffer() {
  TVraneBufferId buffer = 0;
  TVraneDevice *device = nullptr;
  {
    std::lock_guard lk(Mutex);
    std::swap(buffer, FVertexBuffer);
    std::swap(device, FDevice);
  }
  if (buffer && device) device->ReleaseVertexBuffer(buffer);
}

void TVrane_Plane::PreRender(TVrane_StateVar state) {
  // A prepared plane that has changed also leaves here; Render brings its vertices up to date.
  if (FullyPrerendered() || !FUpdated) return;
  ReleaseBuffer();
  if (state.Device) {
    BuildVertices(state);
    const TVraneVertex(&v)[4] = *reinterpret_cast<const TVraneVertex(*)[4]>(FVertexArray.data());
    std::lock_guard lk(Mutex);
    FVertexBuffer = state.Device->CreateVertexBuffer(v);
    FDevice = FVertexBuffer ? state.Device : nullptr;
  }
  // Set even without a device or a buffer, as Render draws nothing below this level. Without a
  // device FUpdated is still true, so Render first builds the vertices and then the buffer.
  FPreRenderedLevel = PRERENDERED_ALL;
}

void TVrane_Plane::Render(TVrane_StateVar state) {
  TVraneDevice *device = state.Device;
  if (!device || !FullyPrerendered() || FWidth == 0 || FHeight == 0) return;
  if (FUpdated) BuildVertices(state);
  {
    // A buffer the pre-render thread could not make is made here.
    std::lock_guard lk(Mutex);
    if (!FVertexBuffer) {
      const TVraneVertex(&v)[4] = *reinterpret_cast<const TVraneVertex(*)[4]>(FVertexArray.data());
      FVertexBuffer = device->CreateVertexBuffer(v);
      FDevice = FVertexBuffer ? device : nullptr;
    }
  }
  const TMatrixf view = device->GetTransform(TVraneTransform::View);
  if (FVertexBuffer) device->DrawFan(FVertexBuffer);
  device->SetTransform(TVraneTransform::View, view);
}

void TVrane_Plane::PostRender(VRANE_POSTRENDER_LEVEL) {
  ReleaseBuffer();
  FPreRenderedLevel = 0;
  // Without this the next PreRender would return at once and the plane would stay undrawn.
  FUpdated = true;
}
