/*
 * Shows one picture on a plane and moves it between a start and an end pose while its sequence
 * plays. The constructor builds a private scene, a transform over a shape, and keeps plain
 * pointers into it. To prepare the picture, the shape is taken out of the transform, loaded with
 * no lock held and put back once the plane has its size. Drawing interpolates the pose and renders
 * what the transform holds at that moment. The prepared level decides whether a later request has
 * work to do.
 */
#include "U_Vrane_Photo.h"

#include "U_Vrane_Project.h"

// The picture is compared with the viewport by proportion. A 1600 x 900 picture in a 1000 x 500
// viewport has x = 1.78 against 2, so its height fills r = 0.5 and its width becomes 1.78 * 0.5 =
// 0.89. A 2000 x 800 picture has x = 2.5, so its width fills 1 and its height becomes 0.4.
TVranePlaneSize VraneFitPlane(int w, int h, uint32_t W, uint32_t H) {
  // A viewport of no height has no proportions.
  if (w <= 0 || h <= 0 || W == 0 || H == 0) return {};
  const double vw = W, vh = H;
  const double r = vw < vh ? vw / vh : vh / vw;
  const double x = double(w) / double(h);
  const bool wider = x > vw / vh;
  if (w >= h) return wider ? TVranePlaneSize{1.0, double(h) / double(w)} : TVranePlaneSize{x * r, r};
  return wider ? TVranePlaneSize{1.0, double(h) / double(w) * r} : TVranePlaneSize{x * r, r};
}

TVrane_Photo::TVrane_Photo() {
  auto material = New<TVrane_Color>();
  auto texture = New<TVrane_ImageTexture>();
  texture->SetMaxTextureWidth(1024);
  texture->SetMaxTextureHeight(1024);
  auto plane = New<TVrane_Plane>();
  auto shape = New<TVrane_Shape>();
  // The pointers are taken before the moves below empty the owners. They stay valid while the
  // shape lives, in the transform or out of it.
  FMaterial = material.get();
  FTexture = texture.get();
  FPlane = plane.get();
  FShape = shape.get();
  shape->SetTexture(std::move(texture));
  shape->SetGeometry(std::move(plane));
  shape->SetMaterial(std::move(material));
  FTransform = New<TVrane_Transform>();
  std::unique_ptr<TVrane_Node> node = std::move(shape);
  FTransform->Add(node);
}

TVrane_Photo::~TVrane_Photo() = default;

std::unique_ptr<TVrane_NodeInfo> TVrane_Photo::CreateNodeInfo() {
  auto info = TVrane_Sequence::CreateNodeInfo();
  info->objectName = QStringLiteral("Photo");
  return info;
}

void TVrane_Photo::CreateFields() {
  TVrane_Sequence::CreateFields();
  RegisterFields(
      QStringLiteral("FileName"), [this](const QString &v) { SetFileName(v); },
      [this] { return FileName(); });
  // Both callbacks copy the member pointer, since this helper's arguments are gone by the time
  // they run.
  const auto vector = [this](const char *name, TVector3f TVrane_Photo::*member) {
    RegisterFieldv3f(
        QLatin1String(name), [this, member](const TVector3f &v) { this->*member = v; },
        [this, member] { return this->*member; });
  };
  const auto rotation = [this](const char *name, TRotationf TVrane_Photo::*member) {
    RegisterFieldrf(
        QLatin1String(name), [this, member](const TRotationf &v) { this->*member = v; },
        [this, member] { return this->*member; });
  };
  vector("StartCenter", &TVrane_Photo::StartCenter);
  rotation("StartRotation", &TVrane_Photo::StartRotation);
  vector("StartScale", &TVrane_Photo::StartScale);
  rotation("StartScaleOrientation", &TVrane_Photo::StartScaleOrientation);
  vector("StartTranslation", &TVrane_Photo::StartTranslation);
  vector("EndCenter", &TVrane_Photo::EndCenter);
  rotation("EndRotation", &TVrane_Photo::EndRotation);
  vector("EndScale", &TVrane_Photo::EndScale);
  rotation("EndScaleOrientation", &TVrane_Photo::EndScaleOrientation);
  vector("EndTranslation", &TVrane_Photo::EndTranslation);
  RegisterFieldb(
      QStringLiteral("Luminance"), [this](const bool &v) { SetLuminance(v); },
      [this] { return Luminance(); });
  RegisterFieldc4b(
      QStringLiteral("LuminanceColor"), [this](const TColor4b &v) { FColor = v; }, [this] { return FColor; });
}

std::unique_ptr<TVrane_Node> TVrane_Photo::Clone() const {
  auto photo = New<TVrane_Photo>();
  photo->Assign(*this);
  return photo;
}

// Only values are copied; the scene pointers keep naming the nodes this photo's own constructor
// built. A new move value needs a line here to reach a clone.
void TVrane_Photo::Assign(const TVrane_Photo &photo) {
  TVrane_Node::Assign(photo);
  FColor = photo.FColor;
  StartCenter = photo.StartCenter;
  StartRotation = photo.StartRotation;
  StartScale = photo.StartScale;
  StartScaleOrientation = photo.StartScaleOrientation;
  StartTranslation = photo.StartTranslation;
  EndCenter = photo.EndCenter;
  EndRotation = photo.EndRotation;
  EndScale = photo.EndScale;
  EndScaleOrientation = photo.EndScaleOrientation;
  EndTranslation = photo.EndTranslation;
}

QString TVrane_Photo::FileName() const {
  return FTexture->FileName();
}

void TVrane_Photo::SetFileName(const QString &Value) {
  FTexture->SetFileName(Value);
  // Resets the prepared level to 0; otherwise PreRender could find its level already reached and
  // not load the newly named picture.
  PostRender(PRL_LOW);
}

bool TVrane_Photo::Luminance() const {
  return FTexture->Luminance();
}
void TVrane_Photo::SetLuminance(bool Value) {
  FTexture->SetLuminance(Value);
}
float TVrane_Photo::Width() const {
  return float(FPlane->Width());
}
float TVrane_Photo::Height() const {
  return float(FPlane->Height());
}

// The texture's size must be known by now: a width or height of 0 makes the plane 0 x 0.
void TVrane_Photo::FitPlane(const TVrane_StateVar &state) {
  const TVranePlaneSize size =
      VraneFitPlane(FTexture->Width(), FTexture->Height(), state.ViewPort.Width, state.ViewPort.Height);
  FPlane->SetWidth(size.Width);
  FPlane->SetHeight(size.Height);
}

template <class F>
void TVrane_Photo::PrepareShape(F &&preRender) {
  std::unique_ptr<TVrane_Node> shape;
  {
    // Only the unlinking and relinking are locked, so drawing does not wait for a picture to load.
    std::lock_guard lk(Mutex);
    shape = FTransform->Extract(FShape);
  }
  if (!shape) return;  // being prepared elsewhere
  preRender(*FShape);
  std::lock_guard lk(Mutex);
  FTransform->Add(shape);
}

void TVrane_Photo::PreRender(TVrane_StateVar state) {
  if (FPreRenderedLevel >= state.PrerenderLevel) return;
  PrepareShape([&](TVrane_Shape &shape) {
    shape.PreRender(state);
    FitPlane(state);
  });
  FPreRenderedLevel = state.PrerenderLevel;
}

void TVrane_Photo::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  PrepareShape([&](TVrane_Shape &shape) {
    shape.PreRender(state, level);
    FitPlane(state);
  });
  FPreRenderedLevel = state.PrerenderLevel;
}

double TVrane_Photo::MoveFraction(double time) const {
  // Local time 0 is the photo's own start, so the transition before it has negative times. With 2
  // before, 5 of its own and 3 after, the span is 10: time -2 gives 0, time 0 gives 0.2 and time 8
  // gives 1. Times outside the span are not clamped.
  double D = FDuration, t = time;
  if (FBack) {
    D += FBack->Duration();
    t += FBack->Duration();
  }
  if (FNext) D += FNext->Duration();
  return D > 0 ? t / D : 0.0;
}

void TVrane_Photo::Render(TVrane_StateVar state) {
  std::lock_guard lk(Mutex);
  const float f = float(MoveFraction(state.Time));
  FMaterial->SetColor(FTexture->Luminance() ? FColor : TColor4b{255, 255, 255, 255});
  const auto lerp = [f](const TVector3f &a, const TVector3f &b) {
    return Vector3fAdd(a, Vector3fScale(Vector3fSub(b, a), f));
  };
  FTransform->SetCenter(lerp(StartCenter, EndCenter));
  FTransform->SetScale(lerp(StartScale, EndScale));
  FTransform->SetTranslation(lerp(StartTranslation, EndTranslation));
  // Rotations are turned along the arc, as blending axis and angle separately would not give an
  // even turn.
  FTransform->SetRotation(RotationfSlerp(StartRotation, EndRotation, f));
  FTransform->SetScaleOrientation(RotationfSlerp(StartScaleOrientation, EndScaleOrientation, f));
  FTransform->Render(state);
}

void TVrane_Photo::PostRender(VRANE_POSTRENDER_LEVEL level) {
  std::lock_guard lk(Mutex);
  if (FPreRenderedLevel <= 0) return;
  FTransform->PostRender(level);
  FPreRenderedLevel = 0;
}

void SetShowFolder(TVrane_Project &Project, const QString &folder) {
  TVrane_UserData data;
  Project.UserProc(
      [&folder](TVrane_UserData &d) {
        if (auto *texture = dynamic_cast<TVrane_ImageTexture *>(d.node)) texture->SetShowFolder(folder);
        // A photo's own texture is no node of the tree.
        if (auto *photo = dynamic_cast<TVrane_Photo *>(d.node)) photo->TextureNode()->SetShowFolder(folder);
      },
      data);
}

int CountImageNodes(TVrane_Project &Project) {
  TVrane_MediaCountData data;
  Project.UserProc(
      [](TVrane_UserData &d) {
        // The cast holds because UserProc is given the counting record. A photo counts once, for
        // the texture it keeps outside the tree.
        if (dynamic_cast<TVrane_ImageTexture *>(d.node) || dynamic_cast<TVrane_Photo *>(d.node))
          ++static_cast<TVrane_MediaCountData &>(d).Count;
      },
      data);
  return data.Count;
}
