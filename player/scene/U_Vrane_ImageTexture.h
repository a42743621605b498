#pragma once
// The node that turns a picture file, or a bitmap handed to it, into a
// texture of the device sized for it: powers of two, limited by the
// viewport, the device and the node's own maximum; optional grey mode and
// mip-maps.
//
// Thread contract: PreRender runs on a sequencer's pre-render thread or on
// the GUI thread, Render on the GUI thread, PostRender on either. The node's
// Mutex guards the handed-over bitmap, the texture, the level and the filter
// codes; loading and resampling run outside it. The picture sizes are
// published as atomics. A pre-render on a thread without a GL
// context of the device's keeps the finished texture bitmap, and the next
// Render (GUI thread) uploads it.

#include <QStringList>

#include <atomic>
#include <memory>

#include "U_Vrane_Bitmap.h"
#include "U_Vrane_Texture.h"

enum TVRANE_RESAMPLERMODE { VRANE_NONE = 0, VRANE_STRECH = 1 };

// The texture size for a w x h picture: each side capped by the viewport
// (with adaptative, at least 1), raised to a power of two, then capped by
// the device's largest texture and the node's maximum (0: none).
struct TVraneTextureSize {
  int Width = 0, Height = 0;
};
TVraneTextureSize VraneTextureSize(int w, int h, const TVraneViewport &viewport, bool adaptative,
                                   int deviceMax, int maxWidth, int maxHeight);

// The filter capability bits of a device's texture filters (the min bits
// 0x100..0x1000, the mag bits 0x1000000..0x10000000, the mip bits 0x10000
// and 0x20000): a GL device has point and linear filters and mip-maps, and
// anisotropic ones when the extension is there.
uint32_t VraneFilterCaps(const TVraneCaps &caps);
// Lowers each filter code to one the device has; `log` hears what is kept.
struct TVraneFilterCodes {
  int Min = 5, Mag = 5, Mip = 5;
};
TVraneFilterCodes VraneCheckFilters(TVraneFilterCodes codes, uint32_t filterCaps, QStringList *log = nullptr);
// The device filter of a min/mag code (0-5) and of a mip code (0-2).
TVraneFilter VraneFilterOf(int code);
TVraneFilter VraneMipFilterOf(int code);

// The file a show names a picture by: a relative name is looked for beside
// the show file (in showFolder) and, when it is not there, in the current
// folder, as a show played from its own folder always found it.
QString ShowPictureFile(const QString &name, const QString &showFolder);

class TVrane_ImageTexture : public TVrane_Texture {
 public:
  ~TVrane_ImageTexture() override;
  static QString ClassName() { return QStringLiteral("TVrane_ImageTexture"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Texture"); }
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_ImageTexture &texture);

  QString FileName() const { return FFilename; }
  void SetFileName(const QString &Value);
  // The folder a relative FileName is looked for in first: the show file's.
  // Not a field: the name stays as the show states it.
  QString ShowFolder() const;
  void SetShowFolder(const QString &folder);
  bool Luminance() const { return FLuminance; }
  void SetLuminance(bool Value);
  bool MipMap() const { return FMipMap; }
  void SetMipMap(bool Value);
  bool Adaptative() const { return FAdaptative; }
  void SetAdaptative(bool Value);
  // The filter codes: a pre-render lowers them to what the device has while
  // the drawing thread reads them, so every access holds the lock.
  int MinFilter() const;
  int MagFilter() const;
  int MipMapFilter() const;
  void SetMinFilter(int Value);
  void SetMagFilter(int Value);
  void SetMipMapFilter(int Value);
  int BitmapRessamplerMode() const { return FBitmapRessamplerMode; }
  void SetBitmapRessamplerMode(int Value) { FBitmapRessamplerMode = Value; }
  int MaxTextureWidth() const { return FMaxTextureWidth; }
  int MaxTextureHeight() const { return FMaxTextureHeight; }
  // Above 0: the largest power of two not above it, at least 2; else no bound.
  void SetMaxTextureWidth(int Value);
  void SetMaxTextureHeight(int Value);
  bool RemoveLastTextureOnInvalidFileName() const { return FRemoveLastTextureOnInvalidFileName; }
  void SetRemoveLastTextureOnInvalidFileName(bool v) { FRemoveLastTextureOnInvalidFileName = v; }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int ResampledWidth() const { return FResampledWidth; }
  int ResampledHeight() const { return FResampledHeight; }
  bool isValid();
  // The device texture (0: none, or not uploaded yet).
  TVraneTextureId Texture();

  // A picture for the next pre-render instead of the file, used once.
  void SetBitmap(const TBitmap32 *Value);

  // Called with the texture bitmap before the upload; nothing here.
  virtual void ProcessBitmap(TVrane_Bitmap &bitmap);
  // Null for an empty name, else the file's picture.
  virtual std::unique_ptr<TVrane_Bitmap> LoadBitmap(const QString &FileName);

  using TVrane_Texture::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

  // The texture bitmap for a picture (the size rule above, then stretched or
  // copied to the top-left corner of a transparent bitmap).
  std::unique_ptr<TVrane_Bitmap> MakeTextureBitmap(const TBitmap32 &src, const TVrane_StateVar &state) const;

 protected:
  void CreateFields() override;

 private:
  // Uploads a bottom-row-first bitmap; 0 when this thread cannot.
  TVraneTextureId Upload(TVraneDevice &device, const TVrane_Bitmap &rows);

  QString FFilename;
  QString FShowFolder;  // under Mutex
  TVraneTextureId FTexture = 0;
  TVraneDevice *FDevice = nullptr;          // holds FTexture
  std::unique_ptr<TVrane_Bitmap> FPending;  // rows waiting for the GUI thread's upload
  TVraneDevice *FPendingDevice = nullptr;
  std::atomic<int> FWidth{0}, FHeight{0};
  std::atomic<int> FResampledWidth{0}, FResampledHeight{0};
  std::unique_ptr<TVrane_Bitmap> FBitmap;
  bool FLuminance = false;
  bool FAdaptative = true;
  bool FMipMap = false;
  int FBitmapRessamplerMode = VRANE_STRECH;
  int FMinFilter = 5, FMagFilter = 5, FMipMapFilter = 5;
  int FMaxTextureWidth = 256, FMaxTextureHeight = 256;
  bool FRemoveLastTextureOnInvalidFileName = true;
};
