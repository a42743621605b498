#pragma once
// The subtitle style: font, colours of text, outline, shadow and background,
// margins, alignment, wrapping rules and the picture size for which all its
// sizes are given, with its scaling to another picture size. Fonts come from
// fontconfig through Qt; a style may add a font file of its own.
//
// Thread contract: an entry is a value used by one thread at a time (the
// subtitle node copies its style before typesetting on the pre-render
// thread). The private font registry is guarded by its own lock.

#include <QFont>
#include <QString>

#include <memory>
#include <vector>

#include "TBitmap32.h"

enum E_Subtitle_Align {
  STTA_BOTTOM_LEFT,
  STTA_BOTTOM_CENTER,
  STTA_BOTTOM_RIGHT,
  STTA_MIDDLE_LEFT,
  STTA_MIDDLE_CENTER,
  STTA_MIDDLE_RIGHT,
  STTA_TOPLEFT,
  STTA_TOPCENTER,
  STTA_TOPRIGHT
};

enum E_Wrap_Style { WS_SMART_EVEN, WS_TOP_WIDER, WS_EOL_WORDWRAP, WS_NO_WORDWRAP, WS_BOTTOM_WIDER };

// A 32-bit colour seen as its bytes (little-endian BGRA).
union TBGRA {
  struct {
    uint8_t B, G, R, A;
  };
  TColor32 Color32;
};

// Font sizes are pixels of the style's picture; points convert at a fixed
// 96 dpi whatever the screen, since the text becomes a picture.
int FontPixelHeight(const QFont &font);
void SetFontPixelHeight(QFont &font, int pixels);

class TTypeSettingCollection;

class TTypeSettingEntry {
 public:
  explicit TTypeSettingEntry(TTypeSettingCollection *Collection = nullptr);
  TTypeSettingEntry(const TTypeSettingEntry &) = delete;
  TTypeSettingEntry &operator=(const TTypeSettingEntry &) = delete;

  void SetDefaults();
  // As SetDefaults, drawing through the whole-pixel text path.
  void SetKadrosaDefaults();
  // Copies every setting (the font included) and marks Dest modified.
  void AssignTo(TTypeSettingEntry &Dest) const;
  void Assign(const TTypeSettingEntry &Source) { Source.AssignTo(*this); }

  bool Modified() const { return FModified; }
  void ClearChangeFlag() { FModified = false; }
  TTypeSettingCollection *Collection() const { return FCollection; }

  const QString &Name() const { return FName; }
  void SetName(const QString &v) { Set(FName, v); }
  bool Default_style() const { return FDefault_style; }
  void SetDefault_style(bool v);
  int RenderResX() const { return FRenderResX; }
  int RenderResY() const { return FRenderResY; }
  void SetRenderResX(int v) { Set(FRenderResX, v); }
  void SetRenderResY(int v) { Set(FRenderResY, v); }
  bool Bitmap32Renderer() const { return FBitmap32Renderer; }
  void SetBitmap32Renderer(bool v) { Set(FBitmap32Renderer, v); }
  const QFont &Font() const { return FFont; }
  // Copies the font; TextColor takes its colour, keeping its own alpha.
  void SetFont(const QFont &font, TColor32 fontColor);
  void SetFont(const QFont &font);
  const QString &font_file() const { return Ffont_file; }
  // Stores the name and registers the file with the private fonts when it exists.
  void Setfont_file(const QString &v);
  unsigned CodePage() const { return FCodePage; }
  void SetCodePage(unsigned v);
  bool RTLReadingOrder() const { return FRTLReadingOrder; }
  void SetRTLReadingOrder(bool v) { Set(FRTLReadingOrder, v); }
  TColor32 BackGroundColor() const { return FBackGroundColor; }
  TColor32 OutlineColor() const { return FOutlineColor; }
  TColor32 ShadowColor() const { return FShadowColor; }
  TColor32 TextColor() const { return FTextColor; }
  void SetBackGroundColor(TColor32 v) { Set(FBackGroundColor, v); }
  void SetOutlineColor(TColor32 v) { Set(FOutlineColor, v); }
  void SetShadowColor(TColor32 v) { Set(FShadowColor, v); }
  void SetTextColor(TColor32 v) { Set(FTextColor, v); }
  int LeftMargin() const { return FLeftMargin; }
  int RightMargin() const { return FRightMargin; }
  int VertMargin() const { return FVertMargin; }
  void SetLeftMargin(int v) { Set(FLeftMargin, v); }
  void SetRightMargin(int v) { Set(FRightMargin, v); }
  void SetVertMargin(int v) { Set(FVertMargin, v); }
  E_Subtitle_Align Align() const { return FAlign; }
  void SetAlign(E_Subtitle_Align v) { Set(FAlign, v); }
  int OutlineSize() const { return FOutlineSize; }
  void SetOutlineSize(int v) { Set(FOutlineSize, v); }
  int ShadowOffset() const { return FShadowOffset; }
  void SetShadowOffset(int v) { Set(FShadowOffset, v); }
  E_Subtitle_Align ShadowAlign() const { return FShadowAlign; }
  void SetShadowAlign(E_Subtitle_Align v) { Set(FShadowAlign, v); }
  bool OpaqueBox() const { return FOpaqueBox; }
  void SetOpaqueBox(bool v) { Set(FOpaqueBox, v); }
  int ScaleX() const { return FScaleX; }
  int ScaleY() const { return FScaleY; }
  void SetScaleX(int v) { Set(FScaleX, v); }
  void SetScaleY(int v) { Set(FScaleY, v); }
  int Angle() const { return FAngle; }
  void SetAngle(int v) { Set(FAngle, v); }
  int CharSpacing() const { return FCharSpacing; }
  void SetCharSpacing(int v) { Set(FCharSpacing, v); }
  int LineSpacing() const { return FLineSpacing; }
  void SetLineSpacing(int v) { Set(FLineSpacing, v); }
  int LineBreak() const { return FLineBreak; }
  void SetLineBreak(int v) { Set(FLineBreak, v); }
  E_Wrap_Style WrapStyle() const { return FWrapStyle; }
  // Values beyond the last wrap style are ignored.
  void SetWrapStyle(int v);
  bool FullConnexity() const { return FFullConnexity; }
  void SetFullConnexity(bool v) { Set(FFullConnexity, v); }
  int AntiAlias() const { return FAntiAlias; }
  void SetAntiAlias(int v) { Set(FAntiAlias, v); }
  int ShadowRadius() const { return FShadowRadius; }
  void SetShadowRadius(int v) { Set(FShadowRadius, v); }
  int ShadowSharpness() const { return FShadowSharpness; }
  void SetShadowSharpness(int v) { Set(FShadowSharpness, v); }

  // Opacity of a colour in percent (alpha x 100 / 255); writing clamps to
  // 0..100 and replaces the colour's alpha.
  float BackgroundOpacityPercent() const { return Percent(FBackGroundColor); }
  float OutlineOpacityPercent() const { return Percent(FOutlineColor); }
  float ShadowOpacityPercent() const { return Percent(FShadowColor); }
  float TextOpacityPercent() const { return Percent(FTextColor); }
  void SetBackgroundOpacityPercent(float p) { SetPercent(FBackGroundColor, p); }
  void SetOutlineOpacityPercent(float p) { SetPercent(FOutlineColor, p); }
  void SetShadowOpacityPercent(float p) { SetPercent(FShadowColor, p); }
  void SetTextOpacityPercent(float p) { SetPercent(FTextColor, p); }

  // The name, with the code page's name when the code page is known.
  QString NameWithCp() const;
  // Rescales the pixel sizes to another picture size (unmarked).
  void ScaleRenderResolution(int NewRenderResX, int NewRenderResY);
  int GetReScaledX(int X) const;
  int GetReScaledY(int Y) const;
  // A character cell of the style's font: average width and height.
  struct TPoint {
    int X = 0, Y = 0;
  };
  TPoint GetRecommendedSize() const;
  // True when another entry of the collection has that name (any case).
  bool StyleExist(const QString &aName) const;
  // Of text, outline, shadow and background colour, the nearest to Source.
  TColor32 NearestColor(TColor32 Source) const;
  // True when there is no font file or the file was registered.
  bool Init_private_font() const;

 private:
  friend class TTypeSettingCollection;
  template <class T>
  void Set(T &field, const T &v) {
    if (!(field == v)) FModified = true;
    field = v;
  }
  static float Percent(TColor32 c) { return float(c >> 24) * 100.0f / 255.0f; }
  void SetPercent(TColor32 &c, float p);
  QString DefaultName() const;

  TTypeSettingCollection *FCollection = nullptr;
  bool FModified = false;
  QString FName;
  bool FDefault_style = false;
  int FRenderResX = 720, FRenderResY = 576;
  bool FBitmap32Renderer = false;
  QFont FFont;
  QString Ffont_file;
  unsigned FCodePage = 65001;
  bool FRTLReadingOrder = false;
  TColor32 FBackGroundColor = 0, FOutlineColor = 0xFF000000, FShadowColor = 0x7F000000,
           FTextColor = 0xFFFFFFFF;
  int FLeftMargin = 75, FRightMargin = 75, FVertMargin = 62;
  E_Subtitle_Align FAlign = STTA_BOTTOM_CENTER;
  int FOutlineSize = 1, FShadowOffset = 2;
  E_Subtitle_Align FShadowAlign = STTA_BOTTOM_RIGHT;
  bool FOpaqueBox = false;
  int FScaleX = 100, FScaleY = 100, FAngle = 0, FCharSpacing = 0, FLineSpacing = 0, FLineBreak = 80;
  E_Wrap_Style FWrapStyle = WS_SMART_EVEN;
  bool FFullConnexity = true;
  int FAntiAlias = 0, FShadowRadius = 0, FShadowSharpness = 1;
  float FRescaleX = 1.0f, FRescaleY = 1.0f;
};

// The owner of several styles: gives new entries their default names and
// keeps one default style.
class TTypeSettingCollection {
 public:
  TTypeSettingEntry &Add();
  int Count() const { return int(FItems.size()); }
  TTypeSettingEntry &Items(int i) { return *FItems[size_t(i)]; }
  const std::vector<std::unique_ptr<TTypeSettingEntry>> &Entries() const { return FItems; }

 private:
  std::vector<std::unique_ptr<TTypeSettingEntry>> FItems;
};

// Right-to-left reading order of a code page; unknown ones read left to right.
bool CodePageIsRightToLeft(unsigned CodePage);
// The display name of a known code page, empty for others.
QString CodePageName(unsigned CodePage);

// Registers a font file with the process's private fonts (once per file);
// false when it is no loadable font. Needs a QGuiApplication.
bool AddPrivateFontFile(const QString &FileName);
