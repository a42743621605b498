/*
 * Typesets a text into a picture and shows it on a textured plane inside a transform group. The
 * constructor builds group, shape and parts once, and later calls refill them through raw
 * pointers. PreRender takes the shape out of the group under the lock, works on it unlocked and
 * puts it back, so Render never waits for the typesetting. The level stored on success makes
 * further PreRender calls return at once until PostRender resets it.
 */
#include "U_Vrane_Subtitle.h"

#include <algorithm>
#include <cmath>

#include "CustomLog.h"
#include "U_AllResamplers.h"
#include "U_SubtitleMap32.h"
#include "U_Vrane_Bitmap.h"

TBitmap32 TypesetSubtitle(const QString &Text, const TTypeSettingEntry &Style, double AspectRatio) {
  // An output without height has no proportions to typeset for.
  if (!(AspectRatio > 0) || !std::isfinite(AspectRatio)) return {};
  // The height follows from the fixed width: 16:9 gives 1024 / 1.778 = 576. The lower bound keeps
  // one row where a very wide ratio would round to 0, the upper one limits the memory for a very
  // narrow one. Clamping comes before the cast so that the value fits an int.
  const int h = int(std::clamp(std::nearbyint(1024.0 / AspectRatio), 1.0, double(kMaxSubtitleMapSide)));
  TBitmap32 bitmap(1024, h);
  // Cleared at once, because a font that fails to load and a map that stays empty both hand this
  // bitmap back undrawn.
  bitmap.Clear(0);
  TTypeSettingEntry style;
  // The caller's style is const, so the font is set up on a copy. It is declared before the map
  // that receives its address and therefore outlives it.
  style.Assign(Style);
  if (!style.Init_private_font()) {
    GlobalAddLog(LK_WARNING, QStringLiteral("Subtitles: the font file \"%1\" cannot be loaded; the subtitle is "
                                            "left empty")
                                 .arg(style.font_file()));
    return bitmap;
  }
  TSubtitleMap32 map(&style);
  map.SetText(Text);
  map.SetBitmapActive(true);
  map.TypeSettingEntry().ScaleRenderResolution(1024, h);
  map.Render32(true);
  // The rendered map is resized to fill the whole target, whatever size it came out at.
  if (!map.Bitmap().Empty()) ResizeWholeBitmap32(map.Bitmap(), bitmap, SCALER_ZEL_LINEAR, nullptr, 1);
  return bitmap;
}

TVrane_Subtitle::TVrane_Subtitle() {
  FFontStyle = New<TVrane_FontStyle>();
  FFontStyle->SetOutlineSize(2);
  FFontStyle->SetOutLineColor(TColor4b{0, 0, 0, 255});
  auto shape = New<TVrane_Shape>();
  auto plane = New<TVrane_Plane>();
  plane->SetWidth(1.0);
  plane->SetHeight(1.0);
  auto texture = New<TVrane_ImageTexture>();
  texture->SetMaxTextureWidth(1024);
  texture->SetMaxTextureHeight(1024);
  // These raw pointers are taken before the moves below empty the owning ones. They stay valid as
  // long as the shape lives and keeps these parts, also while PreRender holds it outside the
  // group.
  FPlane = plane.get();
  FTexture = texture.get();
  shape->SetTexture(std::move(texture));
  auto textureTransform = New<TVrane_TextureTransform>();
  FTextureTransform = textureTransform.get();
  shape->SetTextureTransform(std::move(textureTransform));
  shape->SetGeometry(std::move(plane));
  FShape = shape.get();
  FTransform = New<TVrane_Transform>();
  // Add takes a reference to a base class pointer, so the shape has to be converted into a named
  // one first.
  std::unique_ptr<TVrane_Node> node = std::move(shape);
  FTransform->Add(node);
}

TVrane_Subtitle::~TVrane_Subtitle() = default;

std::unique_ptr<TVrane_NodeInfo> TVrane_Subtitle::CreateNodeInfo() {
  auto info = TVrane_Sequence::CreateNodeInfo();
  info->objectName = QStringLiteral("Subtitle");
  return info;
}

void TVrane_Subtitle::CreateFields() {
  TVrane_Sequence::CreateFields();
  RegisterFields(
      QStringLiteral("Text"), [this](const QString &v) { FText = v; }, [this] { return FText; });
  RegisterFieldv3f(
      QStringLiteral("Translation"), [this](const TVector3f &v) { FTranslation = v; },
      [this] { return FTranslation; });
  // Colour, family, size and font style live in FFontStyle, so these fields go through the
  // accessors instead of a member of this class.
  RegisterFieldc4b(
      QStringLiteral("TextColor"), [this](const TColor4b &v) { SetTextColor(v); }, [this] { return TextColor(); });
  RegisterFields(
      QStringLiteral("Family"), [this](const QString &v) { SetFamily(v); }, [this] { return Family(); });
  RegisterFieldi(
      QStringLiteral("Size"), [this](const int &v) { SetSize(v); }, [this] { return Size(); }, 0,
      kLargestFontSize);
  RegisterFieldi(
      QStringLiteral("FontStyle"), [this](const int &v) { SetFontStyle(v); }, [this] { return FontStyle(); });
  RegisterFieldb(
      QStringLiteral("Localizable"), [this](const bool &v) { FLocalizable = v; }, [this] { return FLocalizable; });
}

std::unique_ptr<TVrane_Node> TVrane_Subtitle::Clone() const {
  auto subtitle = New<TVrane_Subtitle>();
  subtitle->Assign(*this);
  return subtitle;
}

// Neither the prepared picture nor the level reached is copied; a clone typesets its own when it
// is pre-rendered.
void TVrane_Subtitle::Assign(const TVrane_Subtitle &subtitle) {
  TVrane_Node::Assign(subtitle);
  SetDuration(subtitle.Duration());
  FText = subtitle.FText;
  FTranslation = subtitle.FTranslation;
  SetTextColor(subtitle.TextColor());
  SetFamily(subtitle.Family());
  SetSize(subtitle.Size());
  SetFontStyle(subtitle.FontStyle());
  FLocalizable = subtitle.FLocalizable;
}

void TVrane_Subtitle::PreRender(TVrane_StateVar state) {
  // Only a higher level than the one reached does any work: after a release has set it to 0, a
  // state at level 0 returns here and one at level 1 typesets.
  if (FText.isEmpty() || FPreRenderedLevel >= state.PrerenderLevel) return;
  std::unique_ptr<TVrane_Node> shape;
  {
    std::lock_guard lk(Mutex);
    // The lock covers just this move. Typesetting may take long, and Render needs the same lock.
    shape = FTransform->Extract(FShape);
  }
  if (!shape) return;  // being rebuilt elsewhere
  const TBitmap32 picture = TypesetSubtitle(FText, FFontSetting, state.AspectRatio);
  if (!picture.Empty()) {
    if (!FLocalizable) FTranslation = TVector3f{};
    FTransform->SetTranslation(FTranslation);
    FPlane->SetWidth(1.0);
    // Keeps the picture's proportions on a plane of width 1: 576 rows give a height of 0.5625.
    FPlane->SetHeight(picture.Height() / 1024.0);
    FTexture->SetBitmap(&picture);
    FTextureTransform->SetScale(TVector3f{1, 1, 1});
    FTextureTransform->SetTranslation(TVector3f{});
    FShape->PreRender(state);
  }
  // The shape goes back even when no picture was made; otherwise it would be freed here and the
  // raw pointers would dangle. The level rises only with a picture, so a failed attempt is
  // repeated at the next call.
  std::lock_guard lk(Mutex);
  FTransform->Add(shape);
  if (!picture.Empty()) FPreRenderedLevel = state.PrerenderLevel;
}

void TVrane_Subtitle::Render(TVrane_StateVar state) {
  std::lock_guard lk(Mutex);
  // This resets the stored translation itself, so Translation() also reads zero afterwards.
  if (!FLocalizable) {
    FTranslation = TVector3f{};
    FTransform->SetScale(TVector3f{1, 1, 1});
  }
  FTransform->SetTranslation(FTranslation);
  FTransform->Render(state);
}

void TVrane_Subtitle::PostRender(VRANE_POSTRENDER_LEVEL level) {
  std::lock_guard lk(Mutex);
  FTransform->PostRender(level);
  // The level falls to 0 for either release level, so the next PreRender at level 1 or above
  // typesets again.
  FPreRenderedLevel = 0;
}
