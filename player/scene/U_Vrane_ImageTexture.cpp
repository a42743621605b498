/*
 * Carries a picture from a file or a given bitmap to a device texture. PreRender loads it, brings
 * it to a texture size, greys it if asked, turns the rows over and uploads them; when the upload
 * yields nothing, the rows wait for Render to try again. Setters that change the pixels or the
 * texture's form call PostRender, which drops everything prepared, so a new PreRender must follow.
 * The lock covers the handover of bitmaps and handles between threads, while loading and
 * converting run outside it.
 */
#include "U_Vrane_ImageTexture.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace {

// Stored once the last level is done, so that PreRender's level test turns back further calls
// until PostRender sets 0.
constexpr int32_t PRERENDERED_ALL = 2147483647;

// Rounds up: 600 gives 1024, 512 stays 512, and zero or less gives 1. The stop at 1 << 30 keeps
// the shift from overflowing.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

// Indexed by filter code. Slot 0 is a filler, as names are logged for codes above 0 only.
const char *const kFilterNames[] = {"",
                                    "VRANE_POINT_MIPMAP",
                                    "VRANE_LINEAR_MIPMAP",
                                    "VRANE_ANISOTROPIC_MIPMAP",
                                    "VRANE_PYRAMIDALQUAD_MIPMAP",
                                    "VRANE_GAUSSIANQUAD_MIPMAP"};

// Code n has the bit firstBit << (n - 1): with firstBit 0x100, code 3 is 0x400. Codes outside 1 to
// 5 have no bit and count as unsupported, which also keeps the shift in range.
bool Has(uint32_t caps, uint32_t firstBit, int code) {
  return code >= 1 && code <= 5 && (caps & (firstBit << (code - 1))) != 0;
}

// Steps down to the nearest supported code, so 3 becomes 2 on a device without anisotropic
// filtering. 0 needs no support and ends the search; negative codes become 0.
int Lower(int code, uint32_t caps, uint32_t firstBit) {
  if (code < 0) return 0;
  while (code != 0 && !Has(caps, firstBit, code)) --code;
  return code;
}

// Rows bottom first: the texture's first row holds the picture's last, as
// the plane's v = 0 is its lower edge.
std::unique_ptr<TVrane_Bitmap> BottomFirst(const TVrane_Bitmap &bitmap) {
  auto rows = std::make_unique<TVrane_Bitmap>(bitmap.Width(), bitmap.Height());
  const size_t bytes = size_t(bitmap.Width()) * 4;
  // With three rows, row 0 takes source row 2 and row 2 takes source row 0.
  for (int y = 0; y < bitmap.Height(); ++y)
    std::copy_n(reinterpret_cast<const uint8_t *>(bitmap.ScanLine(bitmap.Height() - 1 - y)), bytes,
                reinterpret_cast<uint8_t *>(rows->ScanLine(y)));
  return rows;
}

}  // namespace

// The order matters: the viewport limit comes before rounding, the other limits after it. A 1920 x
// 1080 picture in a 1280 x 720 viewport becomes 1280 x 720, then 2048 x 1024; a device limit of
// 1024 makes that 1024 x 1024. Width and height are handled apart, so the proportions may change.
// A limit of 0 or less is not applied.
TVraneTextureSize VraneTextureSize(int w, int h, const TVraneViewport &viewport, bool adaptative,
                                   int deviceMax, int maxWidth, int maxHeight) {
  if (adaptative) {
    // An empty viewport still gives a side of 1.
    w = std::max(1, int(std::min<int64_t>(w, viewport.Width)));
    h = std::max(1, int(std::min<int64_t>(h, viewport.Height)));
  }
  TVraneTextureSize s{NextPowerOfTwo(w), NextPowerOfTwo(h)};
  if (deviceMax > 0) {
    s.Width = std::min(s.Width, deviceMax);
    s.Height = std::min(s.Height, deviceMax);
  }
  if (maxWidth > 0) s.Width = std::min(s.Width, maxWidth);
  if (maxHeight > 0) s.Height = std::min(s.Height, maxHeight);
  return s;
}

// Three runs of bits, one for each firstBit used in VraneCheckFilters: 0x100 for min, 0x1000000
// for mag, 0x10000 for mip. Codes 1 and 2 are set in all three, and code 3 can be added for min
// and mag. Codes 4 and 5 are never set here, so they get lowered.
uint32_t VraneFilterCaps(const TVraneCaps &caps) {
  uint32_t bits = 0x100 | 0x200 | 0x1000000 | 0x2000000 | 0x10000 | 0x20000;
  if (caps.Anisotropic) bits |= 0x400 | 0x4000000;
  return bits;
}

// Without anisotropic filtering the codes 5, 3, 4 come back as 2, 2, 2. The log, which may be
// null, gets the names of the codes after lowering.
TVraneFilterCodes VraneCheckFilters(TVraneFilterCodes codes, uint32_t filterCaps, QStringList *log) {
  codes.Min = Lower(codes.Min, filterCaps, 0x100);
  if (log && codes.Min > 0)
    log->append(QStringLiteral("Texture Min Filter : ") + QLatin1String(kFilterNames[codes.Min]));
  codes.Mag = Lower(codes.Mag, filterCaps, 0x1000000);
  if (log && codes.Mag > 0)
    log->append(QStringLiteral("Texture Mag Filter : ") + QLatin1String(kFilterNames[codes.Mag]));
  // Mip filtering has no code above 2, as VraneMipFilterOf shows, so the cap holds whatever the
  // capability bits say.
  if (codes.Mip > 2) codes.Mip = 2;
  codes.Mip = Lower(codes.Mip, filterCaps, 0x10000);
  if (log && codes.Mip > 0)
    log->append(QStringLiteral("Texture MipMap Filter : ") + QLatin1String(kFilterNames[codes.Mip]));
  return codes;
}

// Codes 2, 4 and 5 end up as linear, and so would a number out of range; Render tests the range
// first.
TVraneFilter VraneFilterOf(int code) {
  switch (code) {
    case 0:
      return TVraneFilter::None;
    case 1:
      return TVraneFilter::Point;
    case 3:
      return TVraneFilter::Anisotropic;
    default:
      return TVraneFilter::Linear;
  }
}

TVraneFilter VraneMipFilterOf(int code) {
  switch (code) {
    case 1:
      return TVraneFilter::Point;
    case 2:
      return TVraneFilter::Linear;
    default:
      return TVraneFilter::None;
  }
}

// A file beside the show wins over the same relative name elsewhere. If it isn't there the name
// comes back unchanged and is then looked up from the current directory. Absolute names are never
// moved.
QString ShowPictureFile(const QString &name, const QString &showFolder) {
  if (name.isEmpty() || showFolder.isEmpty() || !QFileInfo(name).isRelative()) return name;
  const QString beside = QDir(showFolder).filePath(name);
  return QFileInfo::exists(beside) ? beside : name;
}

// ---------------------------------------------------------------------------

TVrane_ImageTexture::~TVrane_ImageTexture() {
  // The texture goes back to the device that made it, which must therefore outlive this object.
  if (FTexture && FDevice) FDevice->ReleaseTexture(FTexture);
}

void TVrane_ImageTexture::CreateFields() {
  TVrane_Texture::CreateFields();
  RegisterFields(
      QStringLiteral("FileName"), [this](const QString &v) { SetFileName(v); }, [this] { return FFilename; });
  RegisterFieldb(
      QStringLiteral("Luminance"), [this](const bool &v) { SetLuminance(v); }, [this] { return FLuminance; });
  RegisterFieldb(
      QStringLiteral("MipMap"), [this](const bool &v) { SetMipMap(v); }, [this] { return FMipMap; });
  RegisterFieldi(
      QStringLiteral("MinFilter"), [this](const int32_t &v) { SetMinFilter(v); },
      [this] { return int32_t(MinFilter()); });
  RegisterFieldi(
      QStringLiteral("MagFilter"), [this](const int32_t &v) { SetMagFilter(v); },
      [this] { return int32_t(MagFilter()); });
  RegisterFieldi(
      QStringLiteral("MipMapFilter"), [this](const int32_t &v) { SetMipMapFilter(v); },
      [this] { return int32_t(MipMapFilter()); });
  RegisterFieldb(
      QStringLiteral("Adaptative"), [this](const bool &v) { SetAdaptative(v); },
      [this] { return FAdaptative; });
  // Stored without dropping the texture: a new mode shows at the next preparation after a release.
  RegisterFieldi(
      QStringLiteral("BitmapRessamplerMode"), [this](const int32_t &v) { FBitmapRessamplerMode = v; },
      [this] { return int32_t(FBitmapRessamplerMode); });
}

std::unique_ptr<TVrane_Node> TVrane_ImageTexture::Clone() const {
  auto texture = New<TVrane_ImageTexture>();
  texture->Assign(*this);
  return texture;
}

// Going through the setters drops a prepared texture where a value differs. A bitmap given by
// SetBitmap is not carried over, only the file name. Each filter is read under the source's lock
// and stored under this one's, so the two are not held together.
void TVrane_ImageTexture::Assign(const TVrane_ImageTexture &texture) {
  TVrane_Node::Assign(texture);
  SetFileName(texture.FFilename);
  SetLuminance(texture.FLuminance);
  SetMipMap(texture.FMipMap);
  SetMinFilter(texture.MinFilter());
  SetMagFilter(texture.MagFilter());
  SetMipMapFilter(texture.MipMapFilter());
  SetAdaptative(texture.FAdaptative);
  FBitmapRessamplerMode = texture.FBitmapRessamplerMode;
}

void TVrane_ImageTexture::SetFileName(const QString &Value) {
  // The same name keeps the texture, so a file changed on disk is read again only after a
  // PostRender.
  if (Value == FFilename) return;
  FFilename = Value;
  // This also discards a bitmap from SetBitmap, so set the name first and the bitmap second.
  PostRender(PRL_HIGH);
}

QString TVrane_ImageTexture::ShowFolder() const {
  std::lock_guard lk(Mutex);
  return FShowFolder;
}

// Leaves a prepared texture alone; the folder is used when a file is next loaded.
void TVrane_ImageTexture::SetShowFolder(const QString &folder) {
  std::lock_guard lk(Mutex);
  FShowFolder = folder;
}

// The grey is written into the pixels before upload, so a change needs a new texture. The mip-map
// and adaptative setters release for a like reason: both are settled when the texture is made.
void TVrane_ImageTexture::SetLuminance(bool Value) {
  if (Value == FLuminance) return;
  FLuminance = Value;
  PostRender(PRL_HIGH);
}

void TVrane_ImageTexture::SetMipMap(bool Value) {
  if (Value == FMipMap) return;
  FMipMap = Value;
  PostRender(PRL_HIGH);
}

void TVrane_ImageTexture::SetAdaptative(bool Value) {
  if (Value == FAdaptative) return;
  FAdaptative = Value;
  PostRender(PRL_HIGH);
}

int TVrane_ImageTexture::MinFilter() const {
  std::lock_guard lk(Mutex);
  return FMinFilter;
}
int TVrane_ImageTexture::MagFilter() const {
  std::lock_guard lk(Mutex);
  return FMagFilter;
}
int TVrane_ImageTexture::MipMapFilter() const {
  std::lock_guard lk(Mutex);
  return FMipMapFilter;
}
// Filters are device settings made at each draw, so no release is needed. PreRender may store a
// lowered code, and the getter then returns that instead of the value set here.
void TVrane_ImageTexture::SetMinFilter(int Value) {
  std::lock_guard lk(Mutex);
  FMinFilter = Value;
}
void TVrane_ImageTexture::SetMagFilter(int Value) {
  std::lock_guard lk(Mutex);
  FMagFilter = Value;
}
void TVrane_ImageTexture::SetMipMapFilter(int Value) {
  std::lock_guard lk(Mutex);
  FMipMapFilter = Value;
}

namespace {
// Rounds down to a power of two, but never below 2: 1000 gives 512, 1024 stays, 1 gives 2. Zero or
// less gives 0, which means no limit. Comparing with Value / 2 avoids doubling past the int range.
int TextureBound(int Value) {
  if (Value <= 0) return 0;
  int p = 2;
  while (p <= Value / 2 && p < (1 << 30)) p <<= 1;
  return p;
}
}  // namespace

void TVrane_ImageTexture::SetMaxTextureWidth(int Value) {
  FMaxTextureWidth = TextureBound(Value);
}
void TVrane_ImageTexture::SetMaxTextureHeight(int Value) {
  FMaxTextureHeight = TextureBound(Value);
}

// A picture waiting for its upload counts as valid, so Texture may still return 0 when this is
// true.
bool TVrane_ImageTexture::isValid() {
  std::lock_guard lk(Mutex);
  return FTexture != 0 || FPending != nullptr;
}

TVraneTextureId TVrane_ImageTexture::Texture() {
  std::lock_guard lk(Mutex);
  return FTexture;
}

void TVrane_ImageTexture::SetBitmap(const TBitmap32 *Value) {
  // Comes first, since it clears FBitmap and sets the level to 0; done last, it would throw away
  // the new bitmap. With null the call ends here and the next PreRender goes back to the file
  // name.
  PostRender(PRL_HIGH);
  if (!Value) return;
  auto copy = std::make_unique<TVrane_Bitmap>(*Value);
  std::lock_guard lk(Mutex);
  FBitmap = std::move(copy);
}

// Leaves the bitmap as it is. PreRender calls it on the resized picture, before the greying and
// the turning of the rows.
void TVrane_ImageTexture::ProcessBitmap(TVrane_Bitmap &) {}

std::unique_ptr<TVrane_Bitmap> TVrane_ImageTexture::LoadBitmap(const QString &FileName) {
  if (FileName.isEmpty()) return nullptr;
  return std::make_unique<TVrane_Bitmap>(FileName);
}

std::unique_ptr<TVrane_Bitmap> TVrane_ImageTexture::MakeTextureBitmap(const TBitmap32 &src,
                                                                      const TVrane_StateVar &state) const {
  // The viewport comes from the state: a pre-render thread has no current
  // context to ask.
  const int deviceMax = state.Device ? state.Device->GetCaps().MaxTextureSize : 0;
  const TVraneTextureSize size = VraneTextureSize(src.Width(), src.Height(), state.ViewPort, FAdaptative,
                                                  deviceMax, FMaxTextureWidth, FMaxTextureHeight);
  if (FBitmapRessamplerMode == VRANE_NONE) {
    auto bitmap = std::make_unique<TVrane_Bitmap>(size.Width, size.Height);
    // The picture is copied unscaled from the first row and column and may not fill the texture,
    // so the rest is cleared first. A 600 x 400 picture covers that much of a 1024 x 512 texture;
    // a picture larger than the texture is cut off.
    bitmap->TBitmap32::Clear(TColor32(0));
    const int w = std::min(size.Width, src.Width()), h = std::min(size.Height, src.Height());
    for (int y = 0; y < h; ++y) std::copy_n(src.ScanLine(y), w, bitmap->ScanLine(y));
    return bitmap;
  }
  // Any other mode stretches.
  return std::make_unique<TVrane_Bitmap>(src, size.Width, size.Height);
}

// A result of 0 means no texture was made, and both callers test for it.
TVraneTextureId TVrane_ImageTexture::Upload(TVraneDevice &device, const TVrane_Bitmap &rows) {
  return device.CreateTexture(rows.Width(), rows.Height(), rows.Bits(), int(rows.Stride()), FMipMap ? 0 : 1);
}

void TVrane_ImageTexture::PreRender(TVrane_StateVar state) {
  if (FPreRenderedLevel >= state.PrerenderLevel) return;
  std::unique_ptr<TVrane_Bitmap> picture;
  QString showFolder;
  {
    std::lock_guard lk(Mutex);
    // The given bitmap is moved out and so serves one preparation. After a later PostRender the
    // picture comes from the file name again.
    picture = std::move(FBitmap);
    showFolder = FShowFolder;
  }
  if (!picture && !FFilename.isEmpty()) picture = LoadBitmap(ShowPictureFile(FFilename, showFolder));
  if (!picture) picture = std::make_unique<TVrane_Bitmap>();

  TVraneTextureId made = 0;
  std::unique_ptr<TVrane_Bitmap> pending;
  if (!picture->Empty()) {
    // These keep the picture's own size, the resampled pair below the texture's.
    FWidth = picture->Width();
    FHeight = picture->Height();
    std::unique_ptr<TVrane_Bitmap> texture = MakeTextureBitmap(*picture, state);
    picture.reset();
    ProcessBitmap(*texture);
    FResampledWidth = texture->Width();
    FResampledHeight = texture->Height();
    if (state.Device && !texture->Empty()) {
      const uint32_t caps = VraneFilterCaps(state.Device->GetCaps());
      {
        // Checked and stored in one hold: a code set meanwhile is not lost.
        std::lock_guard lk(Mutex);
        const TVraneFilterCodes codes = VraneCheckFilters({FMinFilter, FMagFilter, FMipMapFilter}, caps);
        FMinFilter = codes.Min;
        FMagFilter = codes.Mag;
        FMipMapFilter = codes.Mip;
      }
      if (FLuminance)
        for (int y = 0; y < texture->Height(); ++y) {
          TColor32 *row = texture->ScanLine(y);
          for (int x = 0; x < texture->Width(); ++x) {
            const TColor32 c = row[x];
            // A plain average with equal weights: 90, 120 and 30 give 80. Alpha becomes 255, so a
            // greyed picture loses its transparency.
            const uint8_t grey = uint8_t((((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)) / 3);
            row[x] = Color32(grey, grey, grey, 255);
          }
        }
      std::unique_ptr<TVrane_Bitmap> rows = BottomFirst(*texture);
      made = Upload(*state.Device, *rows);
      // No context on this thread: the GUI thread uploads at its next draw.
      if (!made) pending = std::move(rows);
    }
  }

  TVraneTextureId old = 0;
  TVraneDevice *oldDevice = nullptr;
  {
    std::lock_guard lk(Mutex);
    // When no picture came of it, the present texture stays in use unless
    // FRemoveLastTextureOnInvalidFileName asks for its removal.
    if (made || pending || FRemoveLastTextureOnInvalidFileName) {
      old = FTexture;
      oldDevice = FDevice;
      FTexture = made;
      FDevice = made ? state.Device : nullptr;
      FPending = std::move(pending);
      // Keeps the waiting rows tied to the device they were prepared for; Render uploads them to
      // no other.
      FPendingDevice = FPending ? state.Device : nullptr;
    }
    // The level rises even if no picture was found, so a missing file isn't tried again on each
    // pass. With a maximum of 1, the step from 0 to 1 already stores PRERENDERED_ALL.
    const int32_t level = FPreRenderedLevel + 1;
    FPreRenderedLevel = level >= FPreRenderedMaxLevel ? PRERENDERED_ALL : level;
  }
  // Released only after FTexture has stopped naming it, so Render can't bind it any more.
  if (old && oldDevice) oldDevice->ReleaseTexture(old);
}

void TVrane_ImageTexture::Render(TVrane_StateVar state) {
  TVraneDevice *device = state.Device;
  if (!device) return;
  if (FPreRenderedLevel <= 0) {
    // Unbinds whatever was drawn before, which would otherwise show on this geometry.
    device->SetTexture(0);
    return;
  }
  std::lock_guard lk(Mutex);
  if (FPending && FPendingDevice == device) {
    FTexture = Upload(*device, *FPending);
    FDevice = FTexture ? device : nullptr;
    // The rows go whether or not the upload worked. After a failure 0 is bound until the texture
    // is released and prepared anew.
    FPending.reset();
    FPendingDevice = nullptr;
  }
  device->SetStage0(TVraneStageOp::Modulate, TVraneStageOp::Modulate);
  // Every mip code sets the mip filter: a texture without mip-maps has one
  // level, so no unfilled level is ever sampled.
  const auto inRange = [](int code) { return code >= 0 && code <= 5; };
  // The setters take any number, and PreRender lowers codes only when it has a device and a
  // picture. If min or mag is out of range, all three device filters stay as they were.
  if (inRange(FMinFilter) && inRange(FMagFilter))
    device->SetFilters(VraneFilterOf(FMinFilter), VraneFilterOf(FMagFilter), VraneMipFilterOf(FMipMapFilter));
  device->SetTexture(FTexture);
}

// Drops everything whatever the level asked for, but keeps the file name and settings, from which
// PreRender can start over.
void TVrane_ImageTexture::PostRender(VRANE_POSTRENDER_LEVEL) {
  TVraneTextureId texture = 0;
  TVraneDevice *device = nullptr;
  // Declared outside the locked block, so the pixels are freed after the lock is given up.
  std::unique_ptr<TVrane_Bitmap> bitmap, pending;
  {
    std::lock_guard lk(Mutex);
    bitmap = std::move(FBitmap);
    pending = std::move(FPending);
    FPendingDevice = nullptr;
    texture = FTexture;
    device = FDevice;
    FTexture = 0;
    FDevice = nullptr;
    FPreRenderedLevel = 0;
  }
  if (texture && device) device->ReleaseTexture(texture);
}
