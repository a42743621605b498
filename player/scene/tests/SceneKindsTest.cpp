// The scene kinds that draw a show: textures, shapes, photos, fades, the
// sequencer and its pre-render thread, video clips. Arithmetic as tables;
// drawing through a device that records what it is asked.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "SimpleXml.h"
#include "U_Vrane.h"
#include "U_Vrane_Color4b.h"
#include "U_Vrane_FontStyle.h"
#include "U_Vrane_Geometry.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"

namespace {

// Sets the size alone; the viewport's other members keep whatever TVraneViewport gives them by
// default.
TVraneViewport Viewport(uint32_t w, uint32_t h) {
  TVraneViewport vp;
  vp.Width = w;
  vp.Height = h;
  return vp;
}

// Records textures, clears, transforms and draws; keeps the last upload.
class TSceneDevice final : public TVraneDevice {
 public:
  // The third and fourth arguments are dropped, so tests can check just the flags and the colour
  // of a clear.
  void Clear(uint32_t flags, uint32_t color, float, uint32_t) override {
    std::lock_guard g(Lock);
    Clears.push_back({flags, color});
  }
  TVraneCaps GetCaps() const override { return Caps; }
  void SetTransform(TVraneTransform which, const TMatrixf &m) override {
    // Anything that is neither View nor Texture0 lands in Projection, so a new transform kind
    // would silently share that matrix.
    std::lock_guard g(Lock);
    (which == TVraneTransform::View ? View : which == TVraneTransform::Texture0 ? Texture0 : Projection) = m;
  }
  TMatrixf GetTransform(TVraneTransform which) const override {
    std::lock_guard g(Lock);
    return which == TVraneTransform::View ? View : which == TVraneTransform::Texture0 ? Texture0 : Projection;
  }
  // Takes no lock of its own: GetTransform and SetTransform each take it, and std::mutex may not
  // be locked twice by one thread. The new matrix is the left factor of the product.
  void MultiplyTransform(TVraneTransform which, const TMatrixf &m) override {
    SetTransform(which, MatrixfProduct(m, GetTransform(which)));
  }
  // Stands in for an upload: copies the picture row by row by its stride into a tightly packed
  // LastPixels, so pixel (x, y) is at y * w + x whatever the padding. Refusal returns 0 before
  // anything is recorded, so the Last values still describe the last upload that succeeded.
  TVraneTextureId CreateTexture(int w, int h, const void *bgra, int stride, int levels) override {
    std::lock_guard g(Lock);
    if (RefuseTextures) return 0;
    LastW = w;
    LastH = h;
    LastLevels = levels;
    LastPixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
      std::memcpy(&LastPixels[size_t(y) * size_t(w)],
                  static_cast<const uint8_t *>(bgra) + ptrdiff_t(y) * stride, size_t(w) * 4);
    // Ids are counted up before they are returned and so start at 1, which keeps 0 free to mean
    // that there is no texture.
    ++Live;
    return ++NextId;
  }
  // The id is not looked at. Live is uploads minus releases: above 0 at the end means a texture
  // was leaked, below 0 one released too often.
  void ReleaseTexture(TVraneTextureId) override {
    std::lock_guard g(Lock);
    --Live;
  }
  // There is one vertex store for all buffers, always with id 1. A test that draws several shapes
  // would see just the vertices written last.
  TVraneBufferId CreateVertexBuffer(const TVraneVertex (&v)[4]) override {
    std::lock_guard g(Lock);
    std::memcpy(Vertices, v, sizeof v);
    return 1;
  }
  void UpdateVertexBuffer(TVraneBufferId, const TVraneVertex (&v)[4]) override {
    std::lock_guard g(Lock);
    std::memcpy(Vertices, v, sizeof v);
  }
  void SetTexture(TVraneTextureId t) override { Bound = t; }
  void SetFilters(TVraneFilter min, TVraneFilter mag, TVraneFilter mip) override {
    std::lock_guard g(Lock);
    Filters = {min, mag, mip};
  }
  // Copies the view, the first vertex's colour and the bound texture at the moment of the draw, so
  // later changes to the device do not alter the record. The buffer id is ignored, as all buffers
  // share Vertices.
  void DrawFan(TVraneBufferId) override {
    std::lock_guard g(Lock);
    Draws.push_back({View, Vertices[0].color, Bound});
  }

  struct TDraw {
    TMatrixf view;
    uint32_t color;
    TVraneTextureId texture;
  };
  // Needed because textures may be created on a pre-render thread while the test draws. It is
  // mutable so that the const GetTransform can take it.
  mutable std::mutex Lock;
  std::array<TVraneFilter, 3> Filters{TVraneFilter::None, TVraneFilter::None, TVraneFilter::None};
  // This device has no anisotropic filtering: filter codes of 3 and up come down to 2 on it, which
  // the filter tests count on.
  TVraneCaps Caps{4096, false, 1, 24, 8};
  bool RefuseTextures = false;
  std::vector<std::pair<uint32_t, uint32_t>> Clears;
  std::vector<TDraw> Draws;
  TMatrixf View = MatrixfIdentity(), Texture0 = MatrixfIdentity(), Projection = MatrixfIdentity();
  TVraneVertex Vertices[4] = {};
  TVraneTextureId Bound = 0, NextId = 0;
  // LastLevels starts at -1 because 0 is a real value, the request for a full mipmap chain.
  int LastW = 0, LastH = 0, LastLevels = -1, Live = 0;
  std::vector<uint32_t> LastPixels;
};

// Builds the state most tests pass down. The level is the largest int, and TCountingSequence
// copies it into its FPreRenderedLevel. The state holds a bare pointer, so the device must outlive
// whatever still uses the state, a pre-render thread included.
TVrane_StateVar StateOn(TVraneDevice *device, uint32_t w = 640, uint32_t h = 480) {
  TVrane_StateVar s;
  s.Device = device;
  s.ViewPort = Viewport(w, h);
  s.PrerenderLevel = 2147483647;
  return s;
}

// A sequence that counts its preparations and releases and notes where it
// was drawn.
class TCountingSequence : public TVrane_Sequence {
 public:
  static QString ClassName() { return QStringLiteral("TCountingSequence"); }
  QString GetClassName() const override { return ClassName(); }
  // Keeps the inherited FPreRenderedLevel in step with the counters: the state's level after a
  // preparation, 0 again after a release.
  void PreRender(TVrane_StateVar state) override {
    ++PreRenders;
    FPreRenderedLevel = state.PrerenderLevel;
  }
  // Counts each call, even for a sequence that was never prepared; the seek test below relies on
  // that for the sequences outside its window.
  void PostRender(VRANE_POSTRENDER_LEVEL) override {
    ++PostRenders;
    FPreRenderedLevel = 0;
  }
  void Render(TVrane_StateVar state) override {
    Drawn = true;
    DrawnAt = state.Time;
    DrawnAlpha = state.Alpha;
  }
  // Atomic because the sequencer's own thread prepares while the test thread polls the counts. The
  // plain members below are written by Render, which the tests call on their own thread.
  std::atomic<int> PreRenders{0}, PostRenders{0};
  bool Drawn = false;
  double DrawnAt = 0;
  // Starts at -1, which no alpha in these tests equals, so a sequence that was not drawn cannot
  // pass for one drawn at 0.
  float DrawnAlpha = -1;
};

// Adds a node and returns a plain pointer to it, valid as long as the parent keeps the node. The
// pointer has to be read before the move empties the owner.
template <class T>
T *AddTo(TVrane_Node &parent, std::unique_ptr<T> node) {
  T *raw = node.get();
  // Add takes a reference to an owner of the base type, so the typed owner must first be turned
  // into a named variable of that type.
  std::unique_ptr<TVrane_Node> n = std::move(node);
  EXPECT_TRUE(parent.Add(n));
  return raw;
}

// Appends the nodes to a sequence list, in order.
template <class... T>
void Fill(TVrane_Sequences &list, std::unique_ptr<T>... nodes) {
  (
      [&] {
        // The fold over the comma operator runs these bodies from left to right, so the list order
        // is the argument order. The fade tests depend on this, since neighbours are found by
        // position.
        std::unique_ptr<TVrane_Node> n = std::move(nodes);
        EXPECT_TRUE(list.Add(n));
      }(),
      ...);
}

// Polls every millisecond until the condition holds. It is tested before the time, so a condition
// that already holds succeeds at once, and a failed wait costs the full 5 seconds by default.
template <class Pred>
bool WaitUntil(Pred pred, int ms = 5000) {
  // The steady clock does not jump when the system time is set, so the limit stays a real
  // duration.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Textures

TEST(ImageTexture, TextureSizeTable) {
  // The rows fit sides rounded up to a power of two and then capped, with 0 as no cap: 5000x10
  // gives 8192x16, and a device limit of 2048 brings 3000x2000 to 2048x2048. In the first row the
  // cap of 1024 alone would leave a height of 1024; limiting the picture to the 640x480 viewport
  // first gives 1024x512.
  struct Case {
    int w, h;
    uint32_t vw, vh;
    bool adaptative;
    int device, maxW, maxH, W, H;
  } cases[] = {
      {3000, 2000, 640, 480, true, 4096, 1024, 1024, 1024, 512},
      {3000, 2000, 640, 480, false, 2048, 0, 0, 2048, 2048},
      {300, 200, 640, 480, true, 4096, 256, 256, 256, 256},
      {100, 60, 640, 480, true, 4096, 0, 0, 128, 64},
      {1, 1, 0, 0, true, 4096, 0, 0, 1, 1},
      {5000, 10, 8000, 480, false, 0, 0, 0, 8192, 16},
  };
  for (const Case &c : cases) {
    const TVraneTextureSize s =
        VraneTextureSize(c.w, c.h, Viewport(c.vw, c.vh), c.adaptative, c.device, c.maxW, c.maxH);
    EXPECT_EQ(s.Width, c.W) << c.w << "x" << c.h;
    EXPECT_EQ(s.Height, c.H) << c.w << "x" << c.h;
  }
}

TEST(ImageTexture, MaximumSizeBecomesAPowerOfTwo) {
  // A limit is rounded down to a power of two, 1000 to 512, but a positive one never below 2, so 1
  // becomes 2. Zero and negative values become 0, which the size table above treats as no limit.
  const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {3, 2}, {1000, 512}, {1024, 1024}, {0, 0}, {-5, 0}};
  for (auto [in, out] : cases) {
    auto t = TVrane_Node::New<TVrane_ImageTexture>();
    t->SetMaxTextureWidth(in);
    t->SetMaxTextureHeight(in);
    EXPECT_EQ(t->MaxTextureWidth(), out) << in;
    EXPECT_EQ(t->MaxTextureHeight(), out) << in;
  }
}

TEST(ImageTexture, FilterCheckLowersToWhatTheDeviceHas) {
  // Each code steps down to the best one the device has: 5 becomes 3 with anisotropy, 2 with
  // linear filters, 1 with point filters and 0 with none. The three filters are checked
  // separately, and a negative code gives 0.
  struct Case {
    uint32_t caps;
    TVraneFilterCodes in, out;
  } cases[] = {
      // Everything: min/mag keep 5, mip caps at 2.
      {0x1F00u | 0x1F000000u | 0x30000u, {5, 5, 5}, {5, 5, 2}},
      // A GL device without anisotropy: linear filters.
      {VraneFilterCaps(TVraneCaps{}), {5, 5, 5}, {2, 2, 2}},
      {VraneFilterCaps(TVraneCaps{4096, true, 16, 24, 8}), {5, 3, 1}, {3, 3, 1}},
      // Point only.
      {0x100u | 0x1000000u | 0x10000u, {4, 2, 2}, {1, 1, 1}},
      // Nothing at all.
      {0u, {5, 5, 5}, {0, 0, 0}},
      {0x200u, {-3, 9, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    QStringList log;
    const TVraneFilterCodes got = VraneCheckFilters(c.in, c.caps, &log);
    EXPECT_EQ(got.Min, c.out.Min) << std::hex << c.caps;
    EXPECT_EQ(got.Mag, c.out.Mag) << std::hex << c.caps;
    EXPECT_EQ(got.Mip, c.out.Mip) << std::hex << c.caps;
  }
  // The log gets one line per filter, in the order min, mag, mip, even when nothing had to be
  // lowered, as here with 2, 1, 2.
  QStringList log;
  VraneCheckFilters({2, 1, 2}, VraneFilterCaps(TVraneCaps{}), &log);
  EXPECT_EQ(
      log, (QStringList{"Texture Min Filter : VRANE_LINEAR_MIPMAP", "Texture Mag Filter : VRANE_POINT_MIPMAP",
                        "Texture MipMap Filter : VRANE_LINEAR_MIPMAP"}));
}

TEST(ImageTexture, BitmapIsUploadedBottomRowFirstOnceAndLuminanceIsGrey) {
  TSceneDevice device;
  auto t = TVrane_Node::New<TVrane_ImageTexture>();
  TBitmap32 picture(4, 2);
  for (int x = 0; x < 4; ++x) {
    picture.SetPixel(x, 0, Color32(255, 0, 0));  // top row red
    picture.SetPixel(x, 1, Color32(0, 0, 255));  // bottom row blue
  }
  t->SetBitmap(&picture);
  t->PreRender(StateOn(&device));
  ASSERT_TRUE(t->isValid());
  EXPECT_EQ(device.LastW, 4);
  EXPECT_EQ(device.LastH, 2);
  EXPECT_EQ(device.LastLevels, 1);  // one level without MipMap
  EXPECT_EQ(device.LastPixels[0], Color32(0, 0, 255)) << "first texture row is the picture's last";
  // The picture is 4 wide, so index 4 is the first pixel of the second texture row, which is the
  // picture's red top row.
  EXPECT_EQ(device.LastPixels[4], Color32(255, 0, 0));
  EXPECT_EQ(t->FullyPrerendered(), true);

  // Used once: a later post-render falls back to the (empty) file name.
  t->PostRender(PRL_HIGH);
  EXPECT_EQ(device.Live, 0);
  t->PreRender(StateOn(&device));
  EXPECT_FALSE(t->isValid());

  t->SetLuminance(true);
  t->SetBitmap(&picture);
  t->PreRender(StateOn(&device));
  // Grey is the plain mean of the channels: (255 + 0 + 0) / 3 = 85. A luminance weighted for the
  // eye would make pure red darker than that.
  EXPECT_EQ(device.LastPixels[4], Color32(85, 85, 85, 255));
  t->SetMipMap(true);
  // The bitmap has to be handed over again, because the pre-render above has used it up.
  t->SetBitmap(&picture);
  t->PreRender(StateOn(&device));
  EXPECT_EQ(device.LastLevels, 0) << "a full chain, filled by the device";
  // This last texture replaced one that had no post-render of its own, so a count of 0 shows that
  // replacing releases the old texture and the destructor releases the last. The device is
  // declared first so that it is still there for that call.
  t.reset();
  EXPECT_EQ(device.Live, 0);
}

TEST(ImageTexture, AThreadThatCannotUploadLeavesTheUploadToTheDrawingThread) {
  TSceneDevice device;
  auto t = TVrane_Node::New<TVrane_ImageTexture>();
  TBitmap32 picture(8, 8);
  picture.Clear(Color32(10, 200, 30));
  t->SetBitmap(&picture);
  // CreateTexture now returns 0, as for a thread that cannot upload.
  device.RefuseTextures = true;
  // Joined at once, so the two threads take turns here; this checks the handover of the picture,
  // not simultaneous access.
  std::thread([&] { t->PreRender(StateOn(&device)); }).join();
  // Valid with a texture id of 0 means that the pixels are ready but the upload is still owed.
  EXPECT_TRUE(t->isValid());
  EXPECT_EQ(t->Texture(), 0u);
  device.RefuseTextures = false;
  // The drawing thread finds the prepared pixels without a texture, uploads them and binds the
  // result in the same call.
  t->Render(StateOn(&device));
  EXPECT_NE(t->Texture(), 0u);
  EXPECT_EQ(device.Bound, t->Texture());
  EXPECT_EQ(device.LastPixels[0], Color32(10, 200, 30));
}

// The pre-render thread lowers the filter codes to what the device has while
// the drawing thread reads them and the program may set them (a project
// loading): ThreadSanitizer shows any side that does not hold the node's lock.
TEST(ImageTexture, FilterCodesPassBetweenThePreRenderAndTheDrawingThread) {
  TSceneDevice device;  // no anisotropic filters: 3 and up come down to 2
  auto t = TVrane_Node::New<TVrane_ImageTexture>();
  TBitmap32 picture(4, 4);
  // Atomic, as it is set by one thread and read by the other; it also keeps the setters running
  // for as long as preparations do.
  std::atomic<bool> done{false};
  std::thread preRenderer([&] {
    for (int i = 0; i < 200; ++i) {
      // Each round needs a fresh bitmap, since one is used up by a single pre-render.
      t->SetBitmap(&picture);
      t->PreRender(StateOn(&device));
    }
    done = true;
  });
  // At least one round of setters, however soon the pre-render thread ends.
  do {
    // Of these codes 3 and 5 have to be lowered to 2 on this device, while 1 is kept, so both
    // outcomes occur during the race.
    t->SetMinFilter(3);
    t->SetMagFilter(1);
    t->SetMipMapFilter(5);
    t->Render(StateOn(&device));
  } while (!done);
  preRenderer.join();
  // The last setters may have run after the thread's last pre-render, leaving 3 and 5 in place.
  // One more preparation after the join makes the codes below certain.
  t->SetBitmap(&picture);
  t->PreRender(StateOn(&device));
  EXPECT_EQ(t->MinFilter(), 2);
  EXPECT_EQ(t->MagFilter(), 1);
  EXPECT_EQ(t->MipMapFilter(), 2);
  t->Render(StateOn(&device));
  // In the order min, mag, mip, these are the codes 2, 1 and 2 that the getters have just
  // returned.
  const std::array<TVraneFilter, 3> expected{TVraneFilter::Linear, TVraneFilter::Point, TVraneFilter::Linear};
  EXPECT_EQ(device.Filters, expected);
}

TEST(ImageTexture, SameFileNameTwiceReleasesNothing) {
  TSceneDevice device;
  auto t = TVrane_Node::New<TVrane_ImageTexture>();
  TBitmap32 picture(2, 2);
  t->SetBitmap(&picture);
  t->PreRender(StateOn(&device));
  // The texture came from a bitmap, so the file name is still empty and this sets the same value
  // again. Were it taken as a change, the texture would be released and Live would drop to 0.
  t->SetFileName(QString());
  EXPECT_TRUE(t->isValid());
  EXPECT_EQ(device.Live, 1);
}

// ---------------------------------------------------------------------------
// Geometry, transforms, materials, shapes

TEST(Plane, TheFourVerticesAreTheNinetySixBytes) {
  TSceneDevice device;
  auto plane = TVrane_Node::New<TVrane_Plane>();
  EXPECT_EQ(plane->Slice(), 0);
  plane->SetWidth(2.0);
  plane->SetHeight(1.0);
  plane->SetDiffuse(MakeColor4b(10, 20, 30, 40));
  plane->PreRender(StateOn(&device));
  // Each row is x, y, z, u, v. The plane is centred on the origin, so width 2 gives x from -1 to 1
  // and height 1 gives y from -0.5 to 0.5. The corners run from bottom left, to the right and then
  // up, with v = 0 at the bottom.
  const float expect[4][5] = {
      {-1, -0.5f, 0, 0, 0}, {1, -0.5f, 0, 1, 0}, {1, 0.5f, 0, 1, 1}, {-1, 0.5f, 0, 0, 1}};
  // Four vertices of 24 bytes: three floats of position at 0, the colour at 12 and two texture
  // floats at 16. Reading raw bytes pins the layout itself, which comparing members would not.
  uint8_t bytes[96];
  std::memcpy(bytes, device.Vertices, 96);
  for (int i = 0; i < 4; ++i) {
    float f[3], uv[2];
    uint32_t c;
    std::memcpy(f, bytes + 24 * i, 12);
    std::memcpy(&c, bytes + 24 * i + 12, 4);
    std::memcpy(uv, bytes + 24 * i + 16, 8);
    EXPECT_EQ(f[0], expect[i][0]);
    EXPECT_EQ(f[1], expect[i][1]);
    EXPECT_EQ(f[2], 0.0f);
    // Alpha is the highest byte: 40, 10, 20, 30 are 0x28, 0x0A, 0x14, 0x1E.
    EXPECT_EQ(c, 0x280A141Eu);
    EXPECT_EQ(uv[0], expect[i][3]);
    EXPECT_EQ(uv[1], expect[i][4]);
  }
  // The setter raises 0 to 1, although a new plane reports 0 until a value is set.
  plane->SetSlice(0);
  EXPECT_EQ(plane->Slice(), 1);
  auto clone = plane->Clone();
  auto *c = dynamic_cast<TVrane_Plane *>(clone.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Width(), 2.0);
  EXPECT_EQ(c->Height(), 1.0);
  EXPECT_EQ(c->Stack(), 1);
  EXPECT_FALSE(Color4bDiffer(c->Diffuse(), MakeColor4b(10, 20, 30, 40)));
}

TEST(Transform, DefaultsLeaveTheViewAndValuesAreNotCloned) {
  auto t = TVrane_Node::New<TVrane_Transform>();
  const TMatrixf m = t->Matrix(), id = MatrixfIdentity();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], id.m[i][j]);
  t->SetTranslation({0.25f, 0, 0});
  t->SetScale({2, 2, 2});
  // A child's point (0.5, 0) moves by 0.25 and is then doubled.
  const TMatrixf s = t->Matrix();
  // Points are row vectors, so the shift is in row 3: 0.5 * 2 + 0.5 = 1.5, the 0.25 having been
  // doubled as well. Scaling before moving would give 1.25.
  EXPECT_FLOAT_EQ(0.5f * s.m[0][0] + s.m[3][0], 1.5f);
  auto clone = t->Clone();
  // A clone starts without the translation, unlike a texture transform's clone, which keeps it.
  EXPECT_EQ(static_cast<TVrane_Transform *>(clone.get())->Translation(), (TVector3f{0, 0, 0}));
}

TEST(TextureTransform, ScalesAndShiftsTextureCoordinates) {
  TSceneDevice device;
  auto tt = TVrane_Node::New<TVrane_TextureTransform>();
  tt->SetScale({1, 0.25f, 1});
  tt->SetTranslation({0, 3, 0});
  tt->Render(StateOn(&device));
  const TMatrixf &m = device.Texture0;
  // The shift comes before the scale: v = 0 gives (0 + 3) * 0.25 = 0.75 and v = 1 gives 1, so the
  // top quarter of the texture is used.
  for (auto [v, out] : {std::pair{0.0f, 0.75f}, std::pair{1.0f, 1.0f}}) {
    // (u, v, 1, 0) as a row vector.
    const float got = 0 * m.m[0][1] + v * m.m[1][1] + 1 * m.m[2][1];
    // With 1 as the third coordinate the shift must be in row 2 of the matrix, not in row 3 as for
    // points in space.
    EXPECT_FLOAT_EQ(got, out) << v;
  }
  auto clone = tt->Clone();
  EXPECT_EQ(static_cast<TVrane_TextureTransform *>(clone.get())->Translation(), (TVector3f{0, 3, 0}));
}

TEST(ColorMaterial, FadedAlphaRoundsHalfToEven) {
  // The halves tell the rounding rules apart: 127.5 goes to 128 and 1.5 to 2, but 0.5 goes to 0,
  // where rounding halves up would give 1.
  const struct {
    uint8_t a;
    float alpha;
    uint8_t out;
  } cases[] = {{255, 0.5f, 128}, {255, 1.0f, 255}, {255, 0.0f, 0},
               {1, 0.5f, 0},     {3, 0.5f, 2},     {200, 0.4f, 80}};
  for (const auto &c : cases) EXPECT_EQ(VraneFadedAlpha(c.a, c.alpha), c.out) << int(c.a) << " " << c.alpha;
}

TEST(Shape, PartsByKindInOrderAndAReplacedPartIsFreed) {
  auto shape = TVrane_Node::New<TVrane_Shape>();
  // Added as colour, plane, texture, but read back as texture, geometry, material: a child's index
  // follows its kind, not the order of adding.
  AddTo(*shape, TVrane_Node::New<TVrane_Color>());
  AddTo(*shape, TVrane_Node::New<TVrane_Plane>());
  auto *texture = AddTo(*shape, TVrane_Node::New<TVrane_ImageTexture>());
  ASSERT_EQ(shape->GetChildCount(), 3);
  EXPECT_EQ(shape->GetChild(0), texture);
  EXPECT_NE(dynamic_cast<TVrane_Plane *>(shape->GetChild(1)), nullptr);
  EXPECT_NE(dynamic_cast<TVrane_Color *>(shape->GetChild(2)), nullptr);
  // An index past the last part gives null instead of failing.
  EXPECT_EQ(shape->GetChild(3), nullptr);
  // A second plane replaces (and frees: the leak checker watches) the first.
  auto *second = AddTo(*shape, TVrane_Node::New<TVrane_Plane>());
  EXPECT_EQ(shape->Geometry(), second);
  std::unique_ptr<TVrane_Node> group = TVrane_Node::New<TVrane_Group>();
  // A group is no part of a shape. The refused node stays with the caller, which is why the
  // pointer is still set afterwards.
  EXPECT_FALSE(shape->Add(group));
  EXPECT_NE(group, nullptr);
  // Removing a node that is not a part is refused and changes nothing.
  EXPECT_FALSE(shape->Remove(group.get()));
  EXPECT_TRUE(shape->Remove(second));
  EXPECT_EQ(shape->GetChildCount(), 2);
  EXPECT_FALSE(shape->FullyPrerendered()) << "a material never is";
}

TEST(Shape, UntexturedGeometryDrawsInTheMaterialColour) {
  TSceneDevice device;
  auto shape = TVrane_Node::New<TVrane_Shape>();
  auto *color = AddTo(*shape, TVrane_Node::New<TVrane_Color>());
  auto *plane = AddTo(*shape, TVrane_Node::New<TVrane_Plane>());
  color->SetColor(MakeColor4b(200, 100, 50, 255));
  plane->SetWidth(1);
  plane->SetHeight(1);
  shape->PreRender(StateOn(&device));
  TVrane_StateVar s = StateOn(&device);
  s.Alpha = 0.5f;
  shape->Render(s);
  ASSERT_EQ(device.Draws.size(), 1u);
  // The recorded colour is read from the vertices, so the faded material colour must have reached
  // the buffer before the draw. Alpha is 255 * 0.5 = 127.5, rounded to 128 or 0x80; 200, 100, 50
  // are 0xC8, 0x64, 0x32.
  EXPECT_EQ(device.Draws[0].color, 0x80C86432u);
  EXPECT_EQ(device.Draws[0].texture, 0u);
}

// ---------------------------------------------------------------------------
// Photos and fades

TEST(Photo, FitPlaneTable) {
  // The picture keeps its shape inside a plane 1 wide and 0.75 high, for the upright 480x640
  // viewport as well. A 3x4 picture is held by the height: 0.75 * 3 / 4 = 0.5625. A zero side of
  // the picture or the viewport gives an empty plane, not a division by zero.
  const struct {
    int w, h;
    uint32_t W, H;
    double pw, ph;
  } cases[] = {
      {3000, 2000, 640, 480, 1.0, 2.0 / 3.0},
      {3, 4, 640, 480, 0.5625, 0.75},
      {4, 3, 640, 480, 1.0, 0.75},
      {1920, 1080, 640, 480, 1.0, 0.5625},
      {1000, 1000, 640, 480, 0.75, 0.75},
      {100, 50, 480, 640, 1.0, 0.5},
      {50, 100, 480, 640, 0.375, 0.75},
      {0, 100, 640, 480, 0, 0},
      {100, 100, 640, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const TVranePlaneSize s = VraneFitPlane(c.w, c.h, c.W, c.H);
    EXPECT_NEAR(s.Width, c.pw, 1e-12) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_NEAR(s.Height, c.ph, 1e-12) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
  }
}

TEST(Photo, MoveSpansTheTransitionsAndZeroSpansStayPut) {
  TVrane_Sequences list;
  auto fade1 = TVrane_Node::New<TVrane_FadeTransition>();
  fade1->SetDuration(1.5);
  auto photo = TVrane_Node::New<TVrane_Photo>();
  photo->SetDuration(5);
  auto fade2 = TVrane_Node::New<TVrane_FadeTransition>();
  fade2->SetDuration(1.5);
  TVrane_Photo *p = photo.get();
  Fill(list, std::move(fade1), std::move(photo), std::move(fade2));
  // The move starts with the fade before the photo and ends with the one after: 1.5 + 5 + 1.5 = 8
  // seconds. Local time 0 is thus 1.5 / 8 of the way, and 6.5 is the end.
  EXPECT_DOUBLE_EQ(p->MoveFraction(-1.5), 0.0);
  EXPECT_DOUBLE_EQ(p->MoveFraction(0), 1.5 / 8);
  EXPECT_DOUBLE_EQ(p->MoveFraction(6.5), 1.0);
  p->SetDuration(0);
  // The span is now just the two fades, 3 seconds, and 1.5 / 3 is one half.
  EXPECT_DOUBLE_EQ(p->MoveFraction(0), 0.5) << "a photo of 0 s still moves across its transitions";
  auto alone = TVrane_Node::New<TVrane_Photo>();
  alone->SetDuration(-2);
  // A negative duration is stored as 0. With no neighbours the whole span is then 0, and the
  // fraction is fixed at 0 instead of being divided out.
  EXPECT_EQ(alone->Duration(), 0.0);
  EXPECT_EQ(alone->MoveFraction(3), 0.0);
}

TEST(Photo, CloneKeepsMovesButNotFileOrDuration) {
  auto photo = TVrane_Node::New<TVrane_Photo>();
  photo->SetFileName(QStringLiteral("/tmp/x.jpg"));
  photo->SetDuration(5);
  photo->StartScale = {1.08f, 1.08f, 1.08f};
  auto clone = photo->Clone();
  auto *c = static_cast<TVrane_Photo *>(clone.get());
  // The clone has 4 seconds, not the 5 set on the original, so code that copies photos must set
  // the duration again.
  EXPECT_EQ(c->Duration(), 4.0);
  EXPECT_TRUE(c->FileName().isEmpty());
  EXPECT_EQ(c->StartScale, (TVector3f{1.08f, 1.08f, 1.08f}));
}

TEST(Fade, AlphasAcrossTheTransition) {
  const double D = 1.5;
  const struct {
    double t;
    float back, next;
  } cases[] = {{0, 1, 0}, {D / 4, 1, 0.5f}, {D / 2, 1, 1}, {3 * D / 4, 0.5f, 1}, {D, 0, 1}};
  // Next rises as 2t / D and reaches 1 halfway; back stays at 1 until then and falls as 2(1 - t /
  // D), so at 3D / 4 it is 0.5. One of the two is therefore opaque at any time, and the background
  // does not show through.
  for (const auto &c : cases) {
    EXPECT_NEAR(TVrane_FadeTransition::BackAlpha(float(c.t), D), c.back, 1e-6) << c.t;
    EXPECT_NEAR(TVrane_FadeTransition::NextAlpha(float(c.t), D), c.next, 1e-6) << c.t;
  }
}

TEST(Fade, DrawsBothNeighboursOnTheirOwnTimeLines) {
  TVrane_Sequences list;
  auto a = TVrane_Node::New<TCountingSequence>();
  auto fade = TVrane_Node::New<TVrane_FadeTransition>();
  auto b = TVrane_Node::New<TCountingSequence>();
  a->SetDuration(5);
  fade->SetDuration(1.5);
  b->SetDuration(5);
  TCountingSequence *pa = a.get(), *pb = b.get();
  TVrane_FadeTransition *pf = fade.get();
  Fill(list, std::move(a), std::move(fade), std::move(b));
  TVrane_StateVar s;
  // At 0.3 s into the fade the earlier sequence is at 5 + 0.3 = 5.3 and the later one at 0.3 - 1.5
  // = -1.2, before its own start. The later one's alpha is 2 * 0.3 / 1.5 = 0.4.
  s.Time = 0.3;
  s.Alpha = 0.25f;
  pf->Render(s);
  EXPECT_NEAR(pa->DrawnAt, 5.3, 1e-6);
  // The state's alpha of 0.25 is not used here: a fade with a length sets its own alphas.
  EXPECT_FLOAT_EQ(pa->DrawnAlpha, 1.0f);
  EXPECT_NEAR(pb->DrawnAt, -1.2, 1e-6);
  EXPECT_NEAR(pb->DrawnAlpha, 0.4f, 1e-6);
  pf->SetDuration(0);
  pf->Render(s);
  EXPECT_FLOAT_EQ(pa->DrawnAlpha, 0.25f) << "a fade of no length keeps the incoming alpha";
  EXPECT_FLOAT_EQ(pb->DrawnAlpha, 0.25f);
}

// Two transitions side by side (a show file may hold them): each draws the
// sequence on its other side only, never the other transition, which would
// draw it back without end.
TEST(Fade, ATransitionBesideATransitionDrawsItsOtherNeighbourOnly) {
  TVrane_Sequences list;
  auto a = TVrane_Node::New<TCountingSequence>();
  auto fade1 = TVrane_Node::New<TVrane_FadeTransition>();
  auto fade2 = TVrane_Node::New<TVrane_FadeTransition>();
  auto b = TVrane_Node::New<TCountingSequence>();
  a->SetDuration(5);
  fade1->SetDuration(1.5);
  fade2->SetDuration(1.5);
  b->SetDuration(5);
  TCountingSequence *pa = a.get(), *pb = b.get();
  TVrane_FadeTransition *f1 = fade1.get(), *f2 = fade2.get();
  Fill(list, std::move(a), std::move(fade1), std::move(fade2), std::move(b));
  TVrane_StateVar s;
  s.Time = 0.3;
  f1->Render(s);
  EXPECT_TRUE(pa->Drawn);
  EXPECT_NEAR(pa->DrawnAt, 5.3, 1e-6);
  EXPECT_FALSE(pb->Drawn);
  // Cleared so that a draw by the second transition could be told from the first one's.
  pa->Drawn = false;
  f2->Render(s);
  EXPECT_TRUE(pb->Drawn);
  EXPECT_NEAR(pb->DrawnAt, -1.2, 1e-6);
  EXPECT_FALSE(pa->Drawn);
}

// ---------------------------------------------------------------------------
// Sequencer

namespace {
// Builds a sequencer with one counting sequence per duration. The pointers are added to the end of
// items, which is not cleared, and they are valid only while the sequencer keeps its nodes.
std::unique_ptr<TVrane_Sequencer> SequencerOf(const std::vector<double> &durations,
                                              std::vector<TCountingSequence *> *items = nullptr) {
  auto seq = TVrane_Node::New<TVrane_Sequencer>();
  for (double d : durations) {
    auto s = TVrane_Node::New<TCountingSequence>();
    s->SetDuration(d);
    if (items) items->push_back(s.get());
    std::unique_ptr<TVrane_Node> n = std::move(s);
    EXPECT_TRUE(seq->Add(n));
  }
  return seq;
}
}  // namespace

TEST(Sequencer, LocateTable) {
  auto seq = SequencerOf({5, 1.5, 5});
  // A boundary belongs to the sequence that ends there, so 5.0 is still sequence 0. Past the end
  // without wrapping the index is the count, 3, and the rest is 12 - 11.5 = 0.5. With wrapping 23,
  // twice the length, is the end of the last sequence and not the start of the first. Negative
  // times stay in sequence 0.
  const struct {
    double t;
    bool wrap;
    int i;
    double local;
  } cases[] = {
      {5.0, false, 0, 5.0}, {5.01, false, 1, 0.01}, {0, false, 0, 0}, {11.5, false, 2, 5},
      {12, false, 3, 0.5},  {12.5, true, 0, 1},     {23, true, 2, 5}, {-1, false, 0, -1},
  };
  for (const auto &c : cases) {
    // Locate replaces the time it is given by the time within the sequence, so it gets a copy.
    double t = c.t;
    EXPECT_EQ(seq->Locate(t, c.wrap), c.i) << c.t;
    EXPECT_NEAR(t, c.local, 1e-9) << c.t;
  }
  EXPECT_EQ(seq->Duration(), 11.5);
  auto zero = SequencerOf({0, 0});
  double t = 3;
  EXPECT_EQ(zero->Locate(t, true), -1) << "durations that add up to 0 have no current sequence";
  EXPECT_EQ(zero->Duration(), -1);
  TVrane_StateVar s;
  s.Time = 3;
  // Looping is on by default, so a length of 0 must be caught before time is wrapped by it.
  zero->Render(s);  // ends
  zero->PreRender(s);
  auto empty = TVrane_Node::New<TVrane_Sequencer>();
  EXPECT_EQ(empty->Duration(), -1);
  empty->idle(s);
  EXPECT_EQ(empty->PreRenderer().QueuedPreRenders(), 0);
}

TEST(Sequencer, RenderDrawsOnlyTheCurrentSequenceAndWrapsWithLoop) {
  std::vector<TCountingSequence *> items;
  auto seq = SequencerOf({5, 1.5, 5}, &items);
  TVrane_StateVar s;
  // One second past the end of 11.5, which with looping is one second into the first sequence.
  s.Time = 11.5 + 1;
  seq->Render(s);
  EXPECT_TRUE(items[0]->Drawn);
  EXPECT_NEAR(items[0]->DrawnAt, 1, 1e-9);
  EXPECT_FALSE(items[1]->Drawn);
  items[0]->Drawn = false;
  seq->SetLoop(false);
  // The same time without looping is past the end, so nothing is drawn at all.
  seq->Render(s);
  for (auto *i : items) EXPECT_FALSE(i->Drawn);
}

TEST(Sequencer, IdleKeepsTheWindowPreparedOnItsThread) {
  TSceneDevice device;
  std::vector<TCountingSequence *> items;
  auto seq = SequencerOf(std::vector<double>(12, 1.0), &items);
  TVrane_StateVar s = StateOn(&device);
  s.Time = 5.5;  // sequence 5
  seq->idle(s);
  EXPECT_EQ(s.Time, 5.5) << "the caller's time comes back";
  // The window: the 4 before, the current one and the 5 after (1..10).
  ASSERT_TRUE(WaitUntil([&] { return items[10]->PreRenders > 0; }));
  // Asks for exactly 1, so a sequence prepared twice makes the wait run out and fail too.
  ASSERT_TRUE(WaitUntil([&] {
    for (int k = 1; k <= 10; ++k)
      if (items[size_t(k)]->PreRenders != 1) return false;
    return true;
  }));
  // The two sequences just outside the window, 0 and 11, show that it is neither wider nor
  // shifted.
  EXPECT_EQ(items[0]->PreRenders, 0);
  EXPECT_EQ(items[11]->PreRenders, 0);
  // Again at the same place: nothing more is queued.
  seq->idle(s);
  // Work queued by mistake would be done on the other thread, so it gets time to show up before
  // the counts are read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(items[size_t(k)]->PreRenders, 1) << k;
  // Moving on releases what falls behind.
  s.Time = 9.5;
  seq->idle(s);
  // At sequence 9 the window starts at 9 - 4 = 5, so 1 is released, and it now reaches the last
  // sequence, 11.
  ASSERT_TRUE(WaitUntil([&] { return items[1]->PostRenders == 1 && items[11]->PreRenders == 1; }));

  // BufferSize 0 queues nothing; the synchronous pre-render releases all.
  auto still = SequencerOf({1, 1, 1}, &items);
  still->SetBufferSize(0);
  still->idle(s);
  EXPECT_EQ(still->PreRenderer().QueuedPreRenders(), 0);
}

TEST(Sequencer, PreRenderingAtASeekPreparesFromThere) {
  std::vector<TCountingSequence *> items;
  auto seq = SequencerOf({1, 1, 1, 1, 1, 1, 1, 1}, &items);
  // A buffer of 2 counts the current sequence and the one after it; the four behind are kept in
  // addition to it.
  seq->SetBufferSize(2);
  TSceneDevice device;
  TVrane_StateVar s = StateOn(&device);
  s.Time = 5.5;  // sequence 5: the four behind it stay, the one after comes
  // PreRender does the work on the calling thread, so the counts can be read straight away,
  // without the waiting that idle needs.
  seq->PreRender(s);
  const int pre[] = {0, 1, 1, 1, 1, 1, 1, 0};
  // The sequences outside the window, 0 and 7, are released even though they were never prepared,
  // so a post-render has to cope with that.
  const int post[] = {1, 0, 0, 0, 0, 0, 0, 1};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(items[size_t(k)]->PreRenders, pre[k]) << k;
    EXPECT_EQ(items[size_t(k)]->PostRenders, post[k]) << k;
  }
  seq->SetBufferSize(-1);
  s.Time = 100;  // wraps
  seq->PreRender(s);
  // At least 1, because sequences that the first call prepared may be prepared again.
  for (int k = 0; k < 8; ++k) EXPECT_GE(items[size_t(k)]->PreRenders, 1) << k;
}

// Gives the makers of different node types one signature, so that a table can hold them as plain
// function pointers.
template <class T>
std::unique_ptr<TVrane_Node> MakeNode() {
  return TVrane_Node::New<T>();
}

// A project file's sizes that drive loops and memory are checked when the
// file is read: out of range is an error of the file, the node keeps its
// value. Set by the program itself, a buffer larger than the show only
// prepares the whole show (it overflowed the window's end before).
TEST(Sequencer, SizesFromAFileAreCheckedAndAHugeBufferIsHarmless) {
  // The values sit on the limits: BufferSize takes -1 to 10000 and refuses -2 and 10001, 1024 is
  // taken for Stack while 1025 is refused for Slice, and a Stack of 0 is refused.
  struct Case {
    std::unique_ptr<TVrane_Node> (*Make)();
    const char *Field, *Value;
    bool Accepted;
  } cases[] = {
      {MakeNode<TVrane_Sequencer>, "BufferSize", "2147483647", false},
      {MakeNode<TVrane_Sequencer>, "BufferSize", "10001", false},
      {MakeNode<TVrane_Sequencer>, "BufferSize", "-2", false},
      {MakeNode<TVrane_Sequencer>, "BufferSize", "10000", true},
      {MakeNode<TVrane_Sequencer>, "BufferSize", "-1", true},
      {MakeNode<TVrane_Plane>, "Slice", "1025", false},
      {MakeNode<TVrane_Plane>, "Stack", "0", false},
      {MakeNode<TVrane_Plane>, "Stack", "1024", true},
      {MakeNode<TVrane_FontStyle>, "Size", "2147483647", false},
      {MakeNode<TVrane_FontStyle>, "Size", "1000", true},
      {MakeNode<TVrane_Subtitle>, "Size", "-1", false},
      {MakeNode<TVrane_Subtitle>, "Size", "48", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Field) + "=" + c.Value);
    const std::unique_ptr<TVrane_Node> node = c.Make();
    TField *field = node->GetField(QLatin1String(c.Field));
    ASSERT_NE(field, nullptr);
    TXmlNode el(TXmlNode::EKind::Element, QLatin1String(c.Field));
    el.SetAttribute(QStringLiteral("Value"), QLatin1String(c.Value));
    TXmlNode holder(TXmlNode::EKind::Element, QStringLiteral("h"));
    // Writing the field out is a way to read any field's value as text without knowing its type.
    // The holder just receives the written elements.
    const QString before = field->GenXML(QStringLiteral("x"), &holder)->Attribute(QStringLiteral("Value"));
    if (c.Accepted) {
      EXPECT_NO_THROW(field->Assign(el));
      EXPECT_EQ(field->GenXML(QStringLiteral("y"), &holder)->Attribute(QStringLiteral("Value")),
                QLatin1String(c.Value));
    } else {
      EXPECT_THROW(field->Assign(el), EVraneXmlError);
      // The value must be as before: a refused value may not be stored, nor replaced by the
      // nearest one allowed.
      EXPECT_EQ(field->GenXML(QStringLiteral("y"), &holder)->Attribute(QStringLiteral("Value")), before);
    }
  }

  std::vector<TCountingSequence *> items;
  auto seq = SequencerOf({1, 1, 1, 1}, &items);
  // The setter takes the size that the file reader refused above, so the window's end must be
  // limited to the number of sequences.
  seq->SetBufferSize(2147483647);
  TSceneDevice device;
  TVrane_StateVar s = StateOn(&device);
  s.Time = 1.5;
  seq->PreRender(s);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(items[size_t(k)]->PreRenders, 1) << k;
  seq->idle(s);
}

TEST(Sequencer, RemovingAndExtractingWithdrawQueuedWork) {
  TSceneDevice device;
  std::vector<TCountingSequence *> items;
  auto seq = SequencerOf({1, 1, 1, 1, 1, 1}, &items);
  seq->PreRenderer().SetLoop(false);  // the work stays queued
  TVrane_StateVar s = StateOn(&device);
  s.Time = 0.5;
  seq->idle(s);
  // At sequence 0 the window is the current one and the 5 after it, which is all six.
  EXPECT_EQ(seq->PreRenderer().QueuedPreRenders(), 6);
  // Removing also frees the sequence, so its queued work has to go first, or the thread would
  // later run it on freed memory.
  EXPECT_TRUE(seq->Remove(items[2]));
  EXPECT_EQ(seq->PreRenderer().QueuedPreRenders(), 5);
  // Unlike Remove, Extract hands the sequence back to the caller, but its queued work is withdrawn
  // just the same.
  std::unique_ptr<TVrane_Node> out = seq->Extract(items[3]);
  ASSERT_EQ(out.get(), items[3]);
  EXPECT_EQ(seq->PreRenderer().QueuedPreRenders(), 4);
  // With 2 and 3 gone, 1 and 4 must point at each other, since transitions find what to draw
  // through these links.
  EXPECT_EQ(items[1]->Next(), items[4]);
  EXPECT_EQ(items[4]->Back(), items[1]);
  EXPECT_EQ(seq->Extract(items[3]), nullptr) << "not there any more";
  out.reset();
  std::unique_ptr<TVrane_Node> stranger = TVrane_Node::New<TVrane_Group>();
  EXPECT_FALSE(seq->Add(stranger));
  EXPECT_EQ(seq->GetChildCount(), 4);
  seq->PreRenderer().SetLoop(true);
  // The work that was not withdrawn is still queued and runs once the thread's loop is on again.
  ASSERT_TRUE(WaitUntil([&] { return items[5]->PreRenders == 1; }));
}

TEST(Sequencer, ReleasingWhileThePreRenderThreadWorks) {
  // Sequences whose preparation takes a while; release them all from this
  // thread many times while the thread prepares: no work runs on a released
  // or removed sequence (the address checker watches).
  class TSlow : public TCountingSequence {
   public:
    // The delay makes it likely that a release or a removal arrives in the middle of a
    // preparation, where it must wait or withdraw the work.
    void PreRender(TVrane_StateVar state) override {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      TCountingSequence::PreRender(state);
    }
  };
  // Declared before the sequencer so that it is destroyed after it: the pre-render thread may
  // still be using the device when the test ends.
  TSceneDevice device;
  auto seq = TVrane_Node::New<TVrane_Sequencer>();
  std::vector<TVrane_Node *> nodes;
  for (int k = 0; k < 20; ++k) {
    std::unique_ptr<TVrane_Node> n = TVrane_Node::New<TSlow>();
    nodes.push_back(n.get());
    ASSERT_TRUE(seq->Add(n));
  }
  TVrane_StateVar s = StateOn(&device);
  for (int round = 0; round < 30; ++round) {
    // Steps through times 0 to 14 twice, so the window moves on and then jumps back while older
    // work may still be queued.
    s.Time = round % 15;
    seq->idle(s);
    if (round % 3 == 0) seq->PostRender(PRL_HIGH);
    // Happens in rounds 0, 5, 10, 15, 20 and 25, leaving 14 of the 20 sequences. In rounds 0 and
    // 15 it directly follows a release of everything.
    if (round % 5 == 0 && seq->GetChildCount() > 6) {
      EXPECT_TRUE(seq->Remove(seq->GetChild(3)));
    }
  }
}

// ---------------------------------------------------------------------------
// Video clips

TEST(VideoClip, FourChildrenAndAnOpaqueClear) {
  auto clip = TVrane_Node::New<TVrane_Video>();
  // The four parts exist from construction, in a fixed order, before anything is added to the
  // clip.
  ASSERT_EQ(clip->GetChildCount(), 4);
  EXPECT_EQ(clip->GetChild(0), clip->Group());
  EXPECT_EQ(clip->GetChild(1), clip->AudioSwitch());
  EXPECT_EQ(clip->GetChild(2), clip->Timer());
  EXPECT_EQ(clip->GetChild(3), clip->SubtitleSwitch());
  EXPECT_EQ(clip->GetChild(4), nullptr);
  EXPECT_EQ(clip->AudioSwitch()->Name(), QStringLiteral("Audio Channel"));
  EXPECT_EQ(clip->Name(), QStringLiteral("Video"));

  TSceneDevice device;
  clip->SetColor(MakeColor4b(10, 20, 30, 0));
  clip->Render(StateOn(&device));
  ASSERT_EQ(device.Clears.size(), 1u);
  // The colour was set with alpha 0, but the clear is made with 0xFF; 10, 20, 30 follow as 0x0A,
  // 0x14, 0x1E.
  EXPECT_EQ(device.Clears[0].second, 0xFF0A141Eu);
  clip->Render(TVrane_StateVar{});
  clip->PreRender(TVrane_StateVar{});
  EXPECT_EQ(device.Clears.size(), 1u) << "no device, no clear";

  std::vector<float> levels;
  TVrane_LevelVar level;
  level.Level = 0.2f;
  level.LevelScale = 0.6f;
  level.OnLevel = [&](float l) { levels.push_back(l); };
  clip->PreRender(StateOn(&device), level);
  // Progress comes in three equal steps of 0.6 / 3 = 0.2, starting from the given level of 0.2.
  // The last report is Level + LevelScale = 0.8, so a caller can join several such ranges end to
  // end.
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], 0.4f, 1e-6);
  EXPECT_NEAR(levels[1], 0.6f, 1e-6);
  EXPECT_NEAR(levels[2], 0.8f, 1e-6);
}

TEST(VideoClip, AWrittenShowReadsBackAsWritten) {
  TVrane engine;
  engine.init();
  TVrane_Project *project = engine.AddProject();
  std::unique_ptr<TVrane_Clip> video = TVrane_Node::New<TVrane_Video>();
  auto *v = static_cast<TVrane_Video *>(video.get());
  ASSERT_TRUE(project->AddClip(video));
  auto seq = TVrane_Node::New<TVrane_Sequencer>();
  auto fade = TVrane_Node::New<TVrane_FadeTransition>();
  fade->SetDuration(1.5);
  AddTo(*seq, std::move(fade));
  auto photo = TVrane_Node::New<TVrane_Photo>();
  // The space and the equals sign must come through writing and reading unchanged.
  photo->SetFileName(QStringLiteral("/pictures/a b=c.jpg"));
  photo->SetDuration(5);
  photo->EndTranslation = {0.04f, 0, 0};
  AddTo(*seq, std::move(photo));
  AddTo(*v->Group(), std::move(seq));
  // An empty sequencer, to check that a node without children is written and read back as well.
  AddTo(*v->SubtitleSwitch(), TVrane_Node::New<TVrane_Sequencer>());
  v->SubtitleSwitch()->SetName(QStringLiteral("Subtitles"));
  v->Timer()->SetName(QStringLiteral("The timer"));
  // Differs from the name the switch is created with, so a reader that kept the default would be
  // noticed.
  v->AudioSwitch()->SetName(QStringLiteral("Sound"));
  const QByteArray first = project->SaveToBytes();
  ASSERT_FALSE(first.isEmpty()) << project->LastError().toStdString();

  TVrane_Project *copy = engine.AddProject();
  ASSERT_TRUE(copy->LoadFromBytes(first)) << copy->LastError().toStdString();
  auto *w = dynamic_cast<TVrane_Video *>(copy->GetClip(0));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->AudioSwitch()->Name(), QStringLiteral("Sound"));
  EXPECT_EQ(w->Timer()->Name(), QStringLiteral("The timer"));
  EXPECT_EQ(w->SubtitleSwitch()->Name(), QStringLiteral("Subtitles"));
  // The subtitle switch gets its sequencer back and the audio switch stays empty, so children are
  // not put under the wrong switch.
  EXPECT_EQ(w->SubtitleSwitch()->GetChildCount(), 1);
  EXPECT_EQ(w->AudioSwitch()->GetChildCount(), 0);
  auto *s = dynamic_cast<TVrane_Sequencer *>(w->Group()->GetChild(0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetChildCount(), 2);
  // The order is kept too: the fade is child 0 and the photo child 1.
  auto *p = dynamic_cast<TVrane_Photo *>(s->GetChild(1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->FileName(), QStringLiteral("/pictures/a b=c.jpg"));
  EXPECT_EQ(p->EndTranslation, (TVector3f{0.04f, 0, 0}));
  // Comparing the bytes also covers the written values that are not checked one by one above, such
  // as the durations.
  EXPECT_EQ(copy->SaveToBytes(), first);
  // The photo is the one image node in this show; the empty sequencer and the fade do not count.
  EXPECT_EQ(CountImageNodes(*copy), 1);
}
