// The text, font style and subtitle nodes: sizes, fonts, typesetting for
// the output's proportions, and project files that hold them.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "U_SubtitleMap32.h"
#include "U_Vrane.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Text.h"
#include "U_Vrane_VideoClip.h"
#include "VraneDevice.h"

namespace {

// Keeps the last texture it is given and counts the uploads.
class TTextureDevice final : public TVraneDevice {
 public:
  void Clear(uint32_t, uint32_t, float, uint32_t) override {}
  // The first number, 4096, is the height at which TypesetForTheOutputsProportions expects a
  // picture to stop growing, though that test uses no device.
  TVraneCaps GetCaps() const override { return TVraneCaps{4096, false, 1, 24, 8}; }
  // Rows are copied one at a time, since stride may differ from w * 4 bytes, while Pixels holds
  // the rows with no gaps, so that pixel x, y is at y * w + x. The offset is signed, which lets a
  // bitmap with a negative stride be read as well. The id is the count after this upload, so the
  // first texture gets 1 and no id comes twice.
  TVraneTextureId CreateTexture(int w, int h, const void *bgra, int stride, int) override {
    std::lock_guard g(Lock);
    LastW = w;
    LastH = h;
    Pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
      std::memcpy(&Pixels[size_t(y) * size_t(w)], static_cast<const uint8_t *>(bgra) + ptrdiff_t(y) * stride,
                  size_t(w) * 4);
    ++Uploads;
    return TVraneTextureId(Uploads);
  }
  void ReleaseTexture(TVraneTextureId) override {}
  TVraneBufferId CreateVertexBuffer(const TVraneVertex (&)[4]) override { return 1; }
  void UpdateVertexBuffer(TVraneBufferId, const TVraneVertex (&)[4]) override {}
  void DrawFan(TVraneBufferId) override { ++Draws; }

  std::mutex Lock;
  int LastW = 0, LastH = 0, Uploads = 0, Draws = 0;
  std::vector<uint32_t> Pixels;
};

// The proportions follow from the size: 1024 x 576 gives 1.7778 and 800 x 600 gives 1.3333.
// PrerenderLevel is the largest 32-bit int, so no level a node can have lies above it.
TVrane_StateVar StateOn(TVraneDevice *device, uint32_t w, uint32_t h) {
  TVrane_StateVar s;
  s.Device = device;
  s.ViewPort.Width = w;
  s.ViewPort.Height = h;
  s.AspectRatio = float(w) / float(h);
  s.PrerenderLevel = 2147483647;
  return s;
}

TEST(TextNode, BoxTable) {
  struct Case {
    double width, height, scale;
    int w, h, W, H;
  };
  // Each side times the scale, rounded to a whole number, gives w or h, and W or H is the smallest
  // power of two that holds it. A height of 0.1 at 256 is 25.6, so h is 26 and H is 32. A side of
  // zero or less gives 0, yet its texture side is still 1.
  const Case cases[] = {
      {0.5, 0.5, 256, 128, 128, 128, 128}, {0.5, 0.1, 256, 128, 26, 128, 32}, {1.0, 0.125, 1024, 1024, 128, 1024, 128},
      {0, 0, 256, 0, 0, 1, 1},             {100, 100, 256, 1024, 1024, 1024, 1024},  // held at the texture's limit
      {-1, 0.5, 256, 0, 128, 1, 128},      {0.00390625, 0.5, 256, 1, 128, 1, 128},
      {2.5 / 256, 0.5, 256, 2, 128, 2, 128},  // 2.5 rounds to even
  };
  for (const Case &c : cases) {
    const TVraneTextBox b = VraneTextBox(c.width, c.height, c.scale);
    EXPECT_EQ(b.w, c.w) << c.width << " x " << c.height;
    EXPECT_EQ(b.h, c.h) << c.width << " x " << c.height;
    EXPECT_EQ(b.W, c.W) << c.width << " x " << c.height;
    EXPECT_EQ(b.H, c.H) << c.width << " x " << c.height;
  }
}

TEST(TextNode, FontDiffer) {
  TVrane_Font a;
  a.Family = QStringLiteral("Arial");
  a.Size = 10;
  TVrane_Font b = a;
  EXPECT_FALSE(FontDiffer(a, b));
  b.Color.Color = 7;  // the spare slot is never compared
  EXPECT_FALSE(FontDiffer(a, b));
  // Family names are compared with their case, so "arial" counts as another font than "Arial".
  b.Family = QStringLiteral("arial");
  EXPECT_TRUE(FontDiffer(a, b));
  // Starting again from a leaves one field different at a time, so a field that FontDiffer passed
  // over could not hide behind an earlier change.
  b = a;
  b.OutlineSize = 1;
  EXPECT_TRUE(FontDiffer(a, b));
  b = a;
  b.OutLineColor.a = 1;
  EXPECT_TRUE(FontDiffer(a, b));
  b = a;
  b.FontStyle = 2;
  EXPECT_TRUE(FontDiffer(a, b));
}

TEST(TextNode, DrawsItsBoxAndRedrawsForANewFont) {
  TTextureDevice device;
  auto style = TVrane_Node::New<TVrane_FontStyle>();
  EXPECT_EQ(style->Family(), QStringLiteral("Arial"));
  EXPECT_EQ(style->Size(), 10);
  auto text = TVrane_Node::New<TVrane_Text>();
  EXPECT_TRUE(text->FullyPrerendered()) << "an empty text";
  text->SetHeight(0.1);
  text->SetText(QStringLiteral("Loading 42%"));
  EXPECT_FALSE(text->FullyPrerendered());
  // Ownership moves into the tree below, so the text is reached through this raw pointer
  // afterwards. It may be used only while style is alive.
  TVrane_Text *t = text.get();
  std::unique_ptr<TVrane_Node> node = std::move(text);
  ASSERT_TRUE(style->Add(node));
  style->SetFamily(QStringLiteral("DejaVu Sans"));
  style->SetSize(14);
  style->PreRender(StateOn(&device, 1024, 576));
  EXPECT_TRUE(t->FullyPrerendered());
  EXPECT_EQ(t->Font().Family, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(device.LastW, 128);
  EXPECT_EQ(device.LastH, 32);
  // A height of 0.1 makes a box 26 pixels high on a texture of 32. The scale is 26 / 32 = 0.8125,
  // and the expected translation equals (32 - 26) / 26 = 0.2308.
  EXPECT_FLOAT_EQ(t->TextureTransform()->Scale().y, 0.8125f);
  EXPECT_NEAR(t->TextureTransform()->Translation().y, 0.23076923f, 1e-6);
  int ink = 0;
  // Alpha is the top byte of each pixel, so this counts every pixel that the text touched, faint
  // edges included.
  for (uint32_t p : device.Pixels) ink += (p >> 24) != 0;
  EXPECT_GT(ink, 20) << "white text on a clear bitmap";
  const int uploads = device.Uploads;
  style->PreRender(StateOn(&device, 1024, 576));
  EXPECT_EQ(device.Uploads, uploads) << "nothing changed";
  // The size is set on the style and not on the text. The text meets the new font only when the
  // style pre-renders it again, which is why the upload is expected after the next PreRender and
  // not here.
  style->SetSize(20);
  style->PreRender(StateOn(&device, 1024, 576));
  EXPECT_GT(device.Uploads, uploads) << "a new font draws again";

  // A clone starts with the default Arial and not with the DejaVu Sans set above, while the child
  // text is cloned together with its string.
  auto clone = style->Clone();
  EXPECT_EQ(static_cast<TVrane_FontStyle *>(clone.get())->Family(), QStringLiteral("Arial"));
  ASSERT_EQ(clone->GetChildCount(), 1);
  EXPECT_EQ(static_cast<TVrane_Text *>(clone->GetChild(0))->Text(), QStringLiteral("Loading 42%"));
}

// The levelled pre-render (a show prepared with its progress shown) passes
// through a font style as the plain one does: the text is typeset in the
// style's font, not in the black one the state brings.
TEST(TextNode, LevelledPreRenderTypesetsInTheStylesFont) {
  TTextureDevice device;
  auto style = TVrane_Node::New<TVrane_FontStyle>();
  style->SetFamily(QStringLiteral("DejaVu Sans"));
  style->SetSize(14);
  auto text = TVrane_Node::New<TVrane_Text>();
  text->SetHeight(0.1);
  text->SetText(QStringLiteral("Loading"));
  TVrane_Text *t = text.get();
  std::unique_ptr<TVrane_Node> node = std::move(text);
  ASSERT_TRUE(style->Add(node));
  TVrane_StateVar state = StateOn(&device, 1024, 576);
  // Family, size and colour all differ from the style's, so whichever of them came from the state
  // instead would fail a check below.
  state.Font.Family = QStringLiteral("Arial");
  state.Font.Size = 20;
  state.Font.Color = TColor4b{0, 0, 0, 255};
  style->PreRender(state, TVrane_LevelVar{});
  ASSERT_TRUE(t->FullyPrerendered());
  EXPECT_EQ(t->Font().Family, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(t->Font().Size, 14);
  // Only fully opaque pixels are counted in either number. Edge pixels are partly transparent, and
  // their colour channels could fall below the limit of 200 even in white text.
  int ink = 0, white = 0;
  for (uint32_t p : device.Pixels) {
    ink += (p >> 24) == 255;
    white += (p >> 24) == 255 && ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200;
  }
  EXPECT_GT(ink, 20);
  EXPECT_EQ(white, ink) << "the style's white, on a clear bitmap";
}

TEST(SubtitleNode, TypesetForTheOutputsProportions) {
  const TTypeSettingEntry style;
  struct Case {
    double ratio;
    int height;  // 0: nothing typeset
  };
  // The width stays at 1024 and the height is 1024 / ratio: 576 for 16:9 and 768 for 4:3. A ratio
  // of zero or below gives an empty bitmap, and a tiny one such as 1e-9 is held at 4096 rather
  // than asking for a huge picture.
  const Case cases[] = {{16.0 / 9.0, 576}, {4.0 / 3.0, 768}, {0.0, 0}, {-1.0, 0}, {1e-9, 4096}};
  for (const Case &c : cases) {
    const TBitmap32 b = TypesetSubtitle(QStringLiteral("Hello"), style, c.ratio);
    EXPECT_EQ(b.Height(), c.height) << c.ratio;
    if (c.height) {
      EXPECT_EQ(b.Width(), 1024);
    }
  }
  // A font file that can't be loaded still yields a picture of the usual size, with no pixel
  // covered, so callers get the same dimensions whether or not the font was found.
  TTypeSettingEntry broken;
  broken.Setfont_file(QStringLiteral("/nonexistent/font.ttf"));
  const TBitmap32 empty = TypesetSubtitle(QStringLiteral("Hello"), broken, 16.0 / 9.0);
  ASSERT_EQ(empty.Height(), 576);
  EXPECT_TRUE(CoveredRect(empty).isEmpty());
}

TEST(SubtitleNode, PlaneTranslationAndClone) {
  TTextureDevice device;
  auto s = TVrane_Node::New<TVrane_Subtitle>();
  s->PreRender(StateOn(&device, 1024, 576));
  EXPECT_EQ(s->PreRenderedLevel(), 0) << "an empty text is never typeset";
  s->SetText(QStringLiteral("Hello <i>world</i>"));
  s->SetTranslation(TVector3f{0.2f, 0.3f, 0});
  s->PreRender(StateOn(&device, 1024, 576));
  EXPECT_EQ(device.LastW, 1024);
  EXPECT_DOUBLE_EQ(s->Plane()->Width(), 1.0);
  EXPECT_DOUBLE_EQ(s->Plane()->Height(), 0.5625);
  // The subtitle is not localizable yet, so pre-rendering puts its translation back to zero.
  EXPECT_EQ(s->Translation(), TVector3f{});
  s->PostRender(PRL_HIGH);
  s->PreRender(StateOn(&device, 800, 600));
  // The plane keeps its width of 1 and takes its height from the output: 576 / 1024 = 0.5625
  // before, 600 / 800 = 0.75 now.
  EXPECT_DOUBLE_EQ(s->Plane()->Height(), 0.75);
  // The translation is set anew because the earlier pre-render cleared it. This time Render has to
  // do the clearing on its own.
  s->SetTranslation(TVector3f{0.2f, 0.3f, 0});
  s->Render(StateOn(&device, 800, 600));
  EXPECT_EQ(s->Translation(), TVector3f{});
  // From here on the node may keep a position of its own, and the same Render call leaves the
  // translation alone.
  s->SetLocalizable(true);
  s->SetTranslation(TVector3f{0.2f, 0.3f, 0});
  s->Render(StateOn(&device, 800, 600));
  EXPECT_EQ(s->Transform()->Translation(), (TVector3f{0.2f, 0.3f, 0}));

  s->SetTextColor(TColor4b{1, 2, 3, 4});
  s->SetFamily(QStringLiteral("DejaVu Sans"));
  s->SetSize(33);
  s->SetFontStyle(2);
  s->FontSetting().SetAngle(150);
  auto c = s->Clone();
  auto *copy = static_cast<TVrane_Subtitle *>(c.get());
  EXPECT_EQ(copy->Text(), s->Text());
  EXPECT_EQ(copy->TextColor(), (TColor4b{1, 2, 3, 4}));
  EXPECT_EQ(copy->Family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(copy->Size(), 33);
  EXPECT_EQ(copy->FontStyle(), 2);
  EXPECT_TRUE(copy->Localizable());
  // The angle of 150 given to the source's FontSetting is not handed on, unlike the text, colour,
  // family, size, style and localizable flag checked above.
  EXPECT_EQ(copy->FontSetting().Angle(), 0);
}

// Hands the node to the parent and returns a typed pointer for further setup. The raw pointer is
// taken first, since node is empty after the move. The check is an EXPECT because an ASSERT can
// only be used in a function that returns void.
template <class T>
T *AddTo(TVrane_Node &parent, std::unique_ptr<T> node) {
  T *raw = node.get();
  std::unique_ptr<TVrane_Node> n = std::move(node);
  EXPECT_TRUE(parent.Add(n));
  return raw;
}

// A show with a caption under a font style and two subtitles in the
// subtitle switch reads back as written.
TEST(SubtitleNode, ProjectFileRoundTrip) {
  TVrane engine;
  engine.init();
  TVrane_Project *project = engine.AddProject();
  std::unique_ptr<TVrane_Clip> video = TVrane_Node::New<TVrane_Video>();
  auto *v = static_cast<TVrane_Video *>(video.get());
  ASSERT_TRUE(project->AddClip(video));
  auto *style = AddTo(*v->Group(), TVrane_Node::New<TVrane_FontStyle>());
  style->SetFamily(QStringLiteral("DejaVu Sans"));
  style->SetSize(18);
  style->SetOutlineSize(1.5);
  style->SetOutLineColor(TColor4b{0, 0, 0, 255});
  auto *caption = AddTo(*style, TVrane_Node::New<TVrane_Text>());
  // Quotes, an ampersand and angle brackets have to come back from the file unchanged, as does the
  // backslash in the first subtitle.
  caption->SetText(QStringLiteral("Caption \"quoted\" & <b>marked</b>"));
  caption->SetWidth(1.0);
  caption->SetHeight(0.125);
  caption->SetScale(1024);
  caption->SetAlignment(1);
  auto *seq = AddTo(*v->SubtitleSwitch(), TVrane_Node::New<TVrane_Sequencer>());
  auto *first = AddTo(*seq, TVrane_Node::New<TVrane_Subtitle>());
  first->SetText(QStringLiteral("{\\an8}First line\\N<i>second</i>"));
  first->SetDuration(2);
  auto *second = AddTo(*seq, TVrane_Node::New<TVrane_Subtitle>());
  second->SetText(QStringLiteral("<font color=\"#FFFF00\">Yellow</font>"));
  second->SetLocalizable(true);
  second->SetTranslation(TVector3f{0.1f, -0.2f, 0});
  second->SetTextColor(TColor4b{255, 255, 0, 255});
  const QByteArray bytes = project->SaveToBytes();
  ASSERT_FALSE(bytes.isEmpty()) << project->LastError().toStdString();

  // Loading goes into a second project of the same engine, so the nodes of the first stay alive
  // and can be compared with what was read.
  TVrane_Project *copy = engine.AddProject();
  ASSERT_TRUE(copy->LoadFromBytes(bytes)) << copy->LastError().toStdString();
  // The kinds now come from the file, so each cast is checked: a node read back as another kind
  // gives null and ends the test before it is used.
  auto *w = dynamic_cast<TVrane_Video *>(copy->GetClip(0));
  ASSERT_NE(w, nullptr);
  auto *s = dynamic_cast<TVrane_FontStyle *>(w->Group()->GetChild(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(s->OutlineSize(), 1.5);
  auto *t = dynamic_cast<TVrane_Text *>(s->GetChild(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Text(), caption->Text());
  EXPECT_EQ(t->Scale(), 1024);
  EXPECT_EQ(t->Height(), 0.125);
  auto *q = dynamic_cast<TVrane_Sequencer *>(w->SubtitleSwitch()->GetChild(0));
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->GetChildCount(), 2);
  auto *a = dynamic_cast<TVrane_Subtitle *>(q->GetChild(0));
  auto *b = dynamic_cast<TVrane_Subtitle *>(q->GetChild(1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Text(), first->Text());
  EXPECT_EQ(a->Duration(), 2);
  EXPECT_TRUE(b->Localizable());
  EXPECT_EQ(b->Translation(), (TVector3f{0.1f, -0.2f, 0}));
  EXPECT_EQ(b->TextColor(), (TColor4b{255, 255, 0, 255}));
  // Saving the copy must give the very same bytes. This also covers values that are written but
  // not compared one by one above, such as the caption's width and alignment or the outline
  // colour.
  EXPECT_EQ(copy->SaveToBytes(), bytes);
}

}  // namespace
