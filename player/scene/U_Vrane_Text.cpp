/*
 * Draws a text into a bitmap and shows it on a textured plane. The plane's size times FScale gives
 * the text box in pixels, which sits in a bitmap with power-of-two sides; the texture transform
 * then maps only the box onto the plane. PreRender does this when no finished picture is there,
 * and Render draws nothing until it has. A new text or a different inherited font discards the old
 * picture first.
 */
#include "U_Vrane_Text.h"

#include <algorithm>
#include <cmath>

#include "U_Vrane_Bitmap.h"

TVraneTextBox VraneTextBox(double Width, double Height, double Scale) {
  // Rounds to whole pixels and clamps before the cast, so a negative size gives 0 and a huge one
  // the largest side. Infinity and NaN, which a cast could not convert, give 0 as well.
  const auto side = [](double v) {
    const double r = std::nearbyint(v);  // halves to even
    return std::isfinite(r) ? int(std::clamp(r, 0.0, double(TVrane_Text::kMaxBitmapSide))) : 0;
  };
  // The smallest power of two not below v. It is 1 for 0, so a bitmap side is never 0 and
  // PreRender can divide by it.
  const auto pow2 = [](int v) {
    int p = 1;
    while (p < v) p *= 2;
    return p;
  };
  // For a width of 0.5, a height of 0.16 and a scale of 600 the box is 300 x 96 pixels in a bitmap
  // of 512 x 128.
  TVraneTextBox b;
  b.w = side(Width * Scale);
  b.h = side(Height * Scale);
  b.W = pow2(b.w);
  b.H = pow2(b.h);
  return b;
}

TVrane_Text::TVrane_Text() {
  auto shape = New<TVrane_Shape>();
  auto plane = New<TVrane_Plane>();
  plane->SetWidth(0.5);
  plane->SetHeight(0.5);
  auto texture = New<TVrane_ImageTexture>();
  texture->SetMaxTextureWidth(kMaxBitmapSide);
  texture->SetMaxTextureHeight(kMaxBitmapSide);
  shape->SetTexture(std::move(texture));
  shape->SetTextureTransform(New<TVrane_TextureTransform>());
  shape->SetGeometry(std::move(plane));
  TakeShape(std::move(shape));
}

TVrane_Text::~TVrane_Text() = default;

// The raw pointers lead into the shape, so every change of shape must come through here to renew
// them. FPlane becomes null when the geometry is no plane, which the size accessors allow for.
void TVrane_Text::TakeShape(std::unique_ptr<TVrane_Shape> shape) {
  FShape = std::move(shape);
  FTexture = FShape->Texture();
  FTextureTransform = FShape->TextureTransform();
  FPlane = dynamic_cast<TVrane_Plane *>(FShape->Geometry());
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Text::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("Text");
  return info;
}

void TVrane_Text::CreateFields() {
  TVrane_Renderable::CreateFields();
  // The text goes through its setter so that loading it also drops the old bitmap; scale, colour
  // and alignments are merely stored and count when the bitmap is next built.
  RegisterFields(
      QStringLiteral("Text"), [this](const QString &v) { SetText(v); }, [this] { return FText; });
  RegisterFieldd(
      QStringLiteral("Scale"), [this](const double &v) { FScale = v; }, [this] { return FScale; });
  RegisterFieldc4b(
      QStringLiteral("Color"), [this](const TColor4b &v) { FColor = v; }, [this] { return FColor; });
  RegisterFieldd(
      QStringLiteral("Width"), [this](const double &v) { SetWidth(v); }, [this] { return Width(); });
  RegisterFieldd(
      QStringLiteral("Height"), [this](const double &v) { SetHeight(v); }, [this] { return Height(); });
  RegisterFieldi(
      QStringLiteral("Alignment"), [this](const int &v) { FAlignment = v; }, [this] { return FAlignment; });
  RegisterFieldi(
      QStringLiteral("VerticalAlignment"), [this](const int &v) { FVerticalAlignment = v; },
      [this] { return FVerticalAlignment; });
}

std::unique_ptr<TVrane_Node> TVrane_Text::Clone() const {
  auto text = New<TVrane_Text>();
  text->Assign(*this);
  return text;
}

void TVrane_Text::Assign(const TVrane_Text &text) {
  FText = text.FText;
  // The copy is complete before TakeShape frees the old shape, so assigning a text to itself
  // works. A shape's Clone makes a TVrane_Shape, which is what the static cast relies on.
  std::unique_ptr<TVrane_Node> clone = text.FShape->Clone();
  TakeShape(std::unique_ptr<TVrane_Shape>(static_cast<TVrane_Shape *>(clone.release())));
  TVrane_Node::Assign(text);
}

void TVrane_Text::SetText(const QString &Value) {
  FText = Value;
  FTexture->SetBitmap(nullptr);
}

double TVrane_Text::Width() const {
  return FPlane ? FPlane->Width() : 0.0;
}
void TVrane_Text::SetWidth(double Value) {
  if (FPlane) FPlane->SetWidth(Value);
  PostRender(PRL_LOW);
}
double TVrane_Text::Height() const {
  return FPlane ? FPlane->Height() : 0.0;
}
void TVrane_Text::SetHeight(double Value) {
  if (FPlane) FPlane->SetHeight(Value);
}

bool TVrane_Text::GetFullyPrerendered() const {
  // An empty text has nothing to prepare and counts as ready; Render therefore tests the text
  // separately.
  return FShape->FullyPrerendered() || FText.isEmpty();
}

void TVrane_Text::PreRender(TVrane_StateVar state) {
  // The font comes down from the parents in the state. This must precede the readiness test below,
  // which would otherwise find the picture in the old font and keep it.
  if (FontDiffer(state.Font, FFont)) {
    PostRender(PRL_HIGH);
    FFont = state.Font;
  }
  if (GetFullyPrerendered() || FText.isEmpty()) return;
  const TVraneTextBox box = VraneTextBox(Width(), Height(), FScale);
  TVrane_Bitmap bitmap(box.W, box.H);
  bitmap.Clear(FColor);
  bitmap.RenderText(0, 0, box.w, box.h, FText, state.Font, FAlignment, FVerticalAlignment, 4);
  FTexture->SetBitmap(&bitmap);
  // The share of the bitmap that the text box fills: 300 of 512 columns gives 0.586, 96 of 128
  // rows gives 0.75.
  const float sx = float(box.w) / float(box.W), sy = float(box.h) / float(box.H);
  FTextureTransform->SetScale(TVector3f{sx, sy, 1.0f});
  // The shift is divided by sy so that, scaled by sy, it comes to the unused share 1 - sy: with
  // 0.75 it is 0.333, and 0.333 x 0.75 = 0.25. A box of height 0 has sy 0 and gets no shift.
  FTextureTransform->SetTranslation(sy != 0 ? TVector3f{0.0f, (1.0f - sy) / sy, 0.0f} : TVector3f{});
  FShape->PreRender(state);
}

void TVrane_Text::Render(TVrane_StateVar state) {
  if (FShape->FullyPrerendered() && !FText.isEmpty()) FShape->Render(state);
}

void TVrane_Text::PostRender(VRANE_POSTRENDER_LEVEL level) {
  FShape->PostRender(level);
}
