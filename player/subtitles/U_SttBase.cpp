/*
 * Keeps the settings of subtitle styles: their defaults, copying, naming, scaling to another
 * resolution and colour lookup. A style may belong to a collection, which it consults to find a
 * free name and to clear the default mark on its siblings. ScaleRenderResolution rewrites sizes in
 * place and leaves the ratios that GetReScaledX and GetReScaledY apply to coordinates afterwards.
 * A fixed table of code pages supplies names and reading order, and a process-wide cache remembers
 * which font files have been loaded.
 */
#include "U_SttBase.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "RegularFile.h"
#include "U_Iso639.h"
#include "CustomLog.h"

int FontPixelHeight(const QFont &font) {
  // Qt reports -1 as pixel size for a font set in points, and such a font is converted at 96 dpi:
  // 20 points give 27 pixels.
  if (font.pixelSize() > 0) return font.pixelSize();
  return int(std::nearbyint(std::max(0.0, font.pointSizeF()) * 96.0 / 72.0));
}

void SetFontPixelHeight(QFont &font, int pixels) {
  // Qt refuses pixel sizes of zero or less, so scaling down stops at 1. From here on the font
  // counts as sized in pixels, and FontPixelHeight returns this value unchanged.
  font.setPixelSize(std::max(1, pixels));
}

namespace {

// Name has to stay plain Latin-1, because CodePageName wraps it in a QLatin1String.
struct TCodePageRow {
  unsigned CodePage;
  bool RightToLeft;
  const char *Name;
};

// The Windows code pages a subtitle file may name; the reading order of the
// right-to-left scripts comes from here.
constexpr TCodePageRow kCodePages[] = {
    {37, false, "IBM EBCDIC - U.S./Canada"},
    {437, false, "OEM - United States"},
    {500, false, "IBM EBCDIC - International"},
    {708, true, "Arabic - ASMO 708"},
    {709, true, "Arabic - ASMO 449+, BCON V4"},
    {710, true, "Arabic - Transparent Arabic"},
    {720, true, "Arabic - Transparent ASMO"},
    {737, false, "OEM - Greek (formerly 437G)"},
    {775, false, "OEM - Baltic"},
    {850, false, "OEM - Multilingual Latin I"},
    {852, false, "OEM - Latin II"},
    {855, false, "OEM - Cyrillic (primarily Russian)"},
    {857, false, "OEM - Turkish"},
    {858, false, "OEM - Multilingual Latin I + Euro symbol"},
    {860, false, "OEM - Portuguese"},
    {861, false, "OEM - Icelandic"},
    {862, true, "OEM - Hebrew"},
    {863, false, "OEM - Canadian-French"},
    {864, true, "OEM - Arabic"},
    {865, false, "OEM - Nordic"},
    {866, false, "OEM - Russian"},
    {869, false, "OEM - Modern Greek"},
    {870, false, "IBM EBCDIC - Multilingual/ROECE (Latin-2)"},
    {874, false, "ANSI/OEM - Thai"},
    {875, false, "IBM EBCDIC - Modern Greek"},
    {932, false, "ANSI/OEM - Japanese, Shift-JIS"},
    {936, false, "ANSI/OEM - Simplified Chinese (PRC, Singapore)"},
    {949, false, "ANSI/OEM - Korean (Unified Hangul Code)"},
    {950, false, "ANSI/OEM - Traditional Chinese (Taiwan; Hong Kong SAR, PRC)"},
    {1026, false, "IBM EBCDIC - Turkish (Latin-5)"},
    {1047, false, "IBM EBCDIC - Latin 1/Open System"},
    {1140, false, "IBM EBCDIC - U.S./Canada (037 + Euro symbol)"},
    {1141, false, "IBM EBCDIC - Germany (20273 + Euro symbol)"},
    {1142, false, "IBM EBCDIC - Denmark/Norway (20277 + Euro symbol)"},
    {1143, false, "IBM EBCDIC - Finland/Sweden (20278 + Euro symbol)"},
    {1144, false, "IBM EBCDIC - Italy (20280 + Euro symbol)"},
    {1145, false, "IBM EBCDIC - Latin America/Spain (20284 + Euro symbol)"},
    {1146, false, "IBM EBCDIC - United Kingdom (20285 + Euro symbol)"},
    {1147, false, "IBM EBCDIC - France (20297 + Euro symbol)"},
    {1148, false, "IBM EBCDIC - International (500 + Euro symbol)"},
    {1149, false, "IBM EBCDIC - Icelandic (20871 + Euro symbol)"},
    {1200, false, "Unicode UCS-2 Little-Endian"},
    {1201, false, "Unicode UCS-2 Big-Endian"},
    {1250, false, "ANSI - Central European"},
    {1251, false, "ANSI - Cyrillic"},
    {1252, false, "ANSI - Latin I"},
    {1253, false, "ANSI - Greek"},
    {1254, false, "ANSI - Turkish"},
    {1255, true, "ANSI - Hebrew"},
    {1256, true, "ANSI - Arabic"},
    {1257, false, "ANSI - Baltic"},
    {1258, false, "ANSI/OEM - Vietnamese"},
    {1361, false, "Korean (Johab)"},
    {10000, false, "MAC - Roman"},
    {10001, false, "MAC - Japanese"},
    {10002, false, "MAC - Traditional Chinese (Big5)"},
    {10003, false, "MAC - Korean"},
    {10004, true, "MAC - Arabic"},
    {10005, true, "MAC - Hebrew"},
    {10006, false, "MAC - Greek I"},
    {10007, false, "MAC - Cyrillic"},
    {10008, false, "MAC - Simplified Chinese (GB 2312)"},
    {10010, false, "MAC - Romania"},
    {10017, false, "MAC - Ukraine"},
    {10021, false, "MAC - Thai"},
    {10029, false, "MAC - Latin II"},
    {10079, false, "MAC - Icelandic"},
    {10081, false, "MAC - Turkish"},
    {10082, false, "MAC - Croatia"},
    {12000, false, "Unicode UCS-4 Little-Endian"},
    {12001, false, "Unicode UCS-4 Big-Endian"},
    {20000, false, "CNS - Taiwan"},
    {20001, false, "TCA - Taiwan"},
    {20002, false, "Eten - Taiwan"},
    {20003, false, "IBM5550 - Taiwan"},
    {20004, false, "TeleText - Taiwan"},
    {20005, false, "Wang - Taiwan"},
    {20105, false, "IA5 IRV International Alphabet No. 5 (7-bit)"},
    {20106, false, "IA5 German (7-bit)"},
    {20107, false, "IA5 Swedish (7-bit)"},
    {20108, false, "IA5 Norwegian (7-bit)"},
    {20127, false, "US-ASCII (7-bit)"},
    {20261, false, "T.61"},
    {20269, false, "ISO 6937 Non-Spacing Accent"},
    {20273, false, "IBM EBCDIC - Germany"},
    {20277, false, "IBM EBCDIC - Denmark/Norway"},
    {20278, false, "IBM EBCDIC - Finland/Sweden"},
    {20280, false, "IBM EBCDIC - Italy"},
    {20284, false, "IBM EBCDIC - Latin America/Spain"},
    {20285, false, "IBM EBCDIC - United Kingdom"},
    {20290, false, "IBM EBCDIC - Japanese Katakana Extended"},
    {20297, false, "IBM EBCDIC - France"},
    {20420, true, "IBM EBCDIC - Arabic"},
    {20423, false, "IBM EBCDIC - Greek"},
    {20424, true, "IBM EBCDIC - Hebrew"},
    {20833, false, "IBM EBCDIC - Korean Extended"},
    {20838, true, "IBM EBCDIC - Thai"},
    {20866, false, "Russian - KOI8-R"},
    {20871, false, "IBM EBCDIC - Icelandic"},
    {20880, false, "IBM EBCDIC - Cyrillic (Russian)"},
    {20905, false, "IBM EBCDIC - Turkish"},
    {20924, false, "IBM EBCDIC - Latin-1/Open System (1047 + Euro symbol)"},
    {20932, false, "JIS X 0208-1990 & 0121-1990"},
    {20936, false, "Simplified Chinese (GB2312)"},
    {20949, false, "Korean Wansung"},
    {21025, false, "IBM EBCDIC - Cyrillic (Serbian, Bulgarian)"},
    {21027, false, "Ext Alpha Lowercase"},
    {21866, false, "Ukrainian (KOI8-U)"},
    {28591, false, "ISO 8859-1 Latin I"},
    {28592, false, "ISO 8859-2 Central Europe"},
    {28593, false, "ISO 8859-3 Latin 3"},
    {28594, false, "ISO 8859-4 Baltic"},
    {28595, false, "ISO 8859-5 Cyrillic"},
    {28596, true, "ISO 8859-6 Arabic"},
    {28597, false, "ISO 8859-7 Greek"},
    {28598, true, "ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, false, "ISO 8859-9 Latin 5"},
    {28603, false, "ISO 8859-13 Estonian"},
    {28605, false, "ISO 8859-15 Latin 9"},
    {29001, false, "Europa 3"},
    {38598, true, "ISO 8859-8 Hebrew: Logical Ordering"},
    {50220, false, "ISO 2022 Japanese with no halfwidth Katakana"},
    {50221, false, "ISO 2022 Japanese with halfwidth Katakana"},
    {50222, false, "ISO 2022 Japanese JIS X 0201-1989"},
    {50225, false, "ISO 2022 Korean"},
    {50227, false, "ISO 2022 Simplified Chinese"},
    {50229, false, "ISO 2022 Traditional Chinese"},
    {50930, false, "Japanese (Katakana) Extended"},
    {50931, false, "US/Canada and Japanese"},
    {50933, false, "Korean Extended and Korean"},
    {50935, false, "Simplified Chinese Extended and Simplified Chinese"},
    {50936, false, "Simplified Chinese"},
    {50937, false, "US/Canada and Traditional Chinese"},
    {50939, false, "Japanese (Latin) Extended and Japanese"},
    {51932, false, "EUC - Japanese"},
    {51936, false, "EUC - Simplified Chinese"},
    {51949, false, "EUC - Korean"},
    {52936, false, "HZ-GB2312 Simplified Chinese"},
    {54936, false, "Windows XP: GB18030 Simplified Chinese (4 Byte)"},
    {57002, false, "ISCII Devanagari"},
    {57003, false, "ISCII Bengali"},
    {57004, false, "ISCII Tamil"},
    {57005, false, "ISCII Telugu"},
    {57006, false, "ISCII Assamese"},
    {57007, false, "ISCII Oriya"},
    {57008, false, "ISCII Kannada"},
    {57009, false, "ISCII Malayalam"},
    {57010, false, "ISCII Gujarati"},
    {57011, false, "ISCII Punjabi"},
    {65000, false, "UTF-7"},
    {65001, false, "UTF-8"},
};

// A linear search, so the rows need no particular order. The pointer leads into the constant table
// and stays valid; null means an unknown page.
const TCodePageRow *FindCodePage(unsigned cp) {
  for (const TCodePageRow &row : kCodePages)
    if (row.CodePage == cp) return &row;
  return nullptr;
}

}  // namespace

bool CodePageIsRightToLeft(unsigned CodePage) {
  const TCodePageRow *row = FindCodePage(CodePage);
  // An unknown code page counts as left-to-right.
  return row && row->RightToLeft;
}

QString CodePageName(unsigned CodePage) {
  const TCodePageRow *row = FindCodePage(CodePage);
  // Page 1252 gives \"1252  (ANSI - Latin I)\". An unknown page gives an empty string, which
  // NameWithCp takes as the sign to show the style name alone.
  return row ? QStringLiteral("%1  (%2)").arg(CodePage).arg(QLatin1String(row->Name)) : QString();
}

// Registers a font file with the application at most once per file name. Failures are remembered
// as well, so a bad file is read and logged once, and replacing it on disk has no effect until the
// process restarts. The key is the name as written, so two spellings of one path count as two
// files.
bool AddPrivateFontFile(const QString &FileName) {
  static std::mutex lock;
  static QHash<QString, bool> added;
  // The lock is held during the load as well, so two threads asking for the same file cannot both
  // register it.
  std::lock_guard lk(lock);
  const auto known = added.constFind(FileName);
  if (known != added.constEnd()) return *known;
  // Qt's font database needs a GUI application. This answer is not cached, so a call made too
  // early does not block a later one.
  if (!QGuiApplication::instance()) return false;
  // The project names the font file: read as any outside file is.
  constexpr qint64 kMaxFontFileSize = qint64(64) << 20;
  QByteArray data;
  QString why;
  // Qt answers -1 when the data holds no usable font, and 0 is already a valid id, hence the
  // comparison with >= 0.
  const bool ok = ReadRegularFile(FileName, data, kMaxFontFileSize, &why) &&
                  QFontDatabase::addApplicationFontFromData(data) >= 0;
  if (!ok) GlobalAddLog(LK_WARNING, QStringLiteral("Subtitles: the font file \"%1\" cannot be loaded").arg(FileName));
  added.insert(FileName, ok);
  return ok;
}

// FCollection must be set before SetDefaults runs, since choosing the default name reads it.
TTypeSettingEntry::TTypeSettingEntry(TTypeSettingCollection *Collection) : FCollection(Collection) {
  SetDefaults();
}

QString TTypeSettingEntry::DefaultName() const {
  const QString plain = QStringLiteral("zel default");
  if (!FCollection || FCollection->Count() <= 1) return plain;
  // Numbering starts at the collection's size: with three styles \"#3\" is tried first, then
  // \"#4\" if that is taken. The names in use are finite, so a free number is always found.
  for (int n = FCollection->Count();; ++n) {
    const QString name = QStringLiteral("zel default style #%1").arg(n);
    if (!StyleExist(name)) return name;
  }
}

// Resets the look of the style and its name. FDefault_style, FAntiAlias and the rescale factors
// are not touched here, so a style keeps its place as the default.
void TTypeSettingEntry::SetDefaults() {
  FName = DefaultName();
  // Margins, outline and shadow offset below are meant for this 720 by 576 frame;
  // ScaleRenderResolution converts them for another one.
  FRenderResX = 720;
  FRenderResY = 576;
  FBitmap32Renderer = false;
  FFont = QFont(QStringLiteral("Arial"));
  FFont.setPointSize(20);
  FFont.setBold(true);
  Ffont_file.clear();
  // Going through the setter also brings the reading order in line with the code page.
  SetCodePage(SystemAnsiCodePage());
  // The top byte of a colour is its alpha: the background is fully transparent, the shadow is
  // half-transparent black, and outline and text are opaque.
  FBackGroundColor = 0x00000000;
  FOutlineColor = 0xFF000000;
  FShadowColor = 0x7F000000;
  FTextColor = 0xFFFFFFFF;
  FLeftMargin = FRightMargin = 75;
  FVertMargin = 62;
  FAlign = STTA_BOTTOM_CENTER;
  FOutlineSize = 1;
  FShadowOffset = 2;
  FShadowAlign = STTA_BOTTOM_RIGHT;
  FOpaqueBox = false;
  FScaleX = FScaleY = 100;
  FAngle = 0;
  FCharSpacing = FLineSpacing = 0;
  FLineBreak = 80;
  FWrapStyle = WS_SMART_EVEN;
  FFullConnexity = true;
  FShadowRadius = 0;
  FShadowSharpness = 1;
}

void TTypeSettingEntry::SetKadrosaDefaults() {
  // This call has to come first, because it switches the bitmap renderer off.
  SetDefaults();
  FBitmap32Renderer = true;
}

// Copies the settings one by one, so a new field has to be added here as well. FCollection is left
// out on purpose of ownership: Dest stays in the collection it belongs to.
void TTypeSettingEntry::AssignTo(TTypeSettingEntry &Dest) const {
  if (&Dest == this) return;
  Dest.Ffont_file = Ffont_file;
  Dest.FAlign = FAlign;
  Dest.FAntiAlias = FAntiAlias;
  Dest.FShadowRadius = FShadowRadius;
  Dest.FShadowSharpness = FShadowSharpness;
  Dest.FBackGroundColor = FBackGroundColor;
  Dest.FOutlineColor = FOutlineColor;
  Dest.FShadowColor = FShadowColor;
  Dest.FTextColor = FTextColor;
  Dest.FName = FName;
  Dest.FCodePage = FCodePage;
  Dest.FRTLReadingOrder = FRTLReadingOrder;
  Dest.FShadowOffset = FShadowOffset;
  Dest.FOpaqueBox = FOpaqueBox;
  Dest.FAngle = FAngle;
  Dest.FScaleX = FScaleX;
  Dest.FOutlineSize = FOutlineSize;
  Dest.FLineBreak = FLineBreak;
  Dest.FScaleY = FScaleY;
  Dest.FFont = FFont;
  Dest.FShadowAlign = FShadowAlign;
  Dest.FWrapStyle = FWrapStyle;
  Dest.FLeftMargin = FLeftMargin;
  Dest.FCharSpacing = FCharSpacing;
  Dest.FLineSpacing = FLineSpacing;
  Dest.FVertMargin = FVertMargin;
  Dest.FRightMargin = FRightMargin;
  Dest.FFullConnexity = FFullConnexity;
  Dest.FRenderResX = FRenderResX;
  Dest.FRenderResY = FRenderResY;
  Dest.FRescaleX = FRescaleX;
  Dest.FRescaleY = FRescaleY;
  Dest.FBitmap32Renderer = FBitmap32Renderer;
  // The setter keeps the default mark unique in Dest's collection. If this style is the default
  // and shares that collection, it loses the mark to Dest.
  Dest.SetDefault_style(FDefault_style);
  Dest.FModified = true;
}

void TTypeSettingEntry::SetDefault_style(bool v) {
  Set(FDefault_style, v);
  if (!v || !FCollection) return;
  // Siblings are cleared through Set directly, not through this method. Clearing the mark on a
  // style chooses no successor, so a collection can be without a default.
  for (const auto &other : FCollection->Entries())
    if (other.get() != this) other->Set(other->FDefault_style, false);
}

void TTypeSettingEntry::SetFont(const QFont &font, TColor32 fontColor) {
  FModified = true;
  FFont = font;
  // Only the colour part is taken over and the style keeps its own alpha: 0x80FFFFFF with a font
  // colour of 0x00FF0000 becomes 0x80FF0000.
  FTextColor = (FTextColor & 0xFF000000u) | (fontColor & 0x00FFFFFFu);
}

void TTypeSettingEntry::SetFont(const QFont &font) {
  FModified = true;
  FFont = font;
}

void TTypeSettingEntry::Setfont_file(const QString &v) {
  Set(Ffont_file, v);
  // The name is stored even when the file is missing or does not load; Init_private_font is the
  // call that reports the outcome.
  if (!v.isEmpty() && QFile::exists(v)) AddPrivateFontFile(v);
}

void TTypeSettingEntry::SetCodePage(unsigned v) {
  Set(FCodePage, v);
  // Each change of code page overwrites the reading order, so a caller wanting a different order
  // must set it afterwards.
  Set(FRTLReadingOrder, CodePageIsRightToLeft(v));
}

void TTypeSettingEntry::SetWrapStyle(int v) {
  // Values outside the range are ignored and the current style stays. The test relies on these two
  // being the lowest and highest enum values.
  if (v < int(WS_SMART_EVEN) || v > int(WS_BOTTOM_WIDER)) return;
  Set(FWrapStyle, E_Wrap_Style(v));
}

void TTypeSettingEntry::SetPercent(TColor32 &c, float p) {
  // NaN is replaced first, because clamp would let it through and its conversion to int is
  // undefined. For 50 percent, 127.5 + 0.5 gives alpha 128; for 100 percent, 255.5 is cut to 255.
  p = std::clamp(std::isnan(p) ? 0.0f : p, 0.0f, 100.0f);
  const int alpha = std::clamp(int(std::trunc(p * 255.0f / 100.0f + 0.5f)), 0, 255);
  Set(c, (c & 0x00FFFFFFu) | (TColor32(alpha) << 24));
}

QString TTypeSettingEntry::NameWithCp() const {
  const QString cp = CodePageName(FCodePage);
  return cp.isEmpty() ? FName : FName + QStringLiteral(", ") + cp;
}

void TTypeSettingEntry::ScaleRenderResolution(int NewX, int NewY) {
  // The factors describe the latest call only, so an axis that does not change ends with 1. A new
  // size of 0 means that the axis is left alone.
  FRescaleX = FRescaleY = 1.0f;
  const auto scaled = [](int v, double f) { return int(std::nearbyint(v * f)); };
  if (NewX != 0 && NewX != FRenderResX) {
    // A stored width of 0 allows no ratio, so the new width is adopted without scaling anything.
    if (FRenderResX != 0) {
      const double fx = double(NewX) / FRenderResX;
      FRescaleX = float(fx);
      for (int *v : {&FLeftMargin, &FRightMargin, &FShadowOffset, &FScaleX, &FOutlineSize, &FCharSpacing,
                     &FLineSpacing})
        *v = scaled(*v, fx);
    }
    // The resolution changes only after the ratio has been taken from the old one. Going from 720
    // to 1440 gives 2, and a left margin of 75 becomes 150. Results are rounded in place: at half
    // width an outline of 1 becomes 0, so scaling back does not restore it.
    FRenderResX = NewX;
  }
  if (NewY != 0 && NewY != FRenderResY) {
    if (FRenderResY != 0) {
      const double fy = double(NewY) / FRenderResY;
      FRescaleY = float(fy);
      // The font's size is first brought to pixels, so a font set in points ends up sized in
      // pixels after a change of height.
      SetFontPixelHeight(FFont, scaled(FontPixelHeight(FFont), fy));
      FVertMargin = scaled(FVertMargin, fy);
      FScaleY = scaled(FScaleY, fy);
    }
    FRenderResY = NewY;
  }
}

int TTypeSettingEntry::GetReScaledX(int X) const {
  // X is a coordinate in the resolution before the last ScaleRenderResolution call; with a factor
  // of 2, 100 becomes 200.
  return int(std::nearbyint(X * double(FRescaleX)));
}
int TTypeSettingEntry::GetReScaledY(int Y) const {
  return int(std::nearbyint(Y * double(FRescaleY)));
}

TTypeSettingEntry::TPoint TTypeSettingEntry::GetRecommendedSize() const {
  QFont font = FFont;
  // Measuring a copy sized in pixels ties the result to 96 dpi and leaves the style's own font as
  // it was.
  SetFontPixelHeight(font, FontPixelHeight(FFont));
  const QFontMetricsF metrics(font);
  const double w = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  TPoint p;
  // The width is the average over the 52 letters, scaled by the percentage. If they measure 1040
  // in all, a scale of 100 gives 20, plus 1 makes 21. The added 1 keeps the result above zero even
  // at scale 0.
  p.X = int(std::trunc(FScaleX * w / (52.0 * 100.0))) + 1;
  // The bitmap renderer counts the bare pixel height and cuts fractions, while the other path
  // takes the font's line height and rounds: 27 pixels give 28, a line height of 30.6 gives 32.
  const double h = FBitmap32Renderer ? FontPixelHeight(FFont) : metrics.height();
  p.Y = (FBitmap32Renderer ? int(std::trunc(h * FScaleY / 100.0)) : int(std::nearbyint(h * FScaleY / 100.0))) + 1;
  return p;
}

bool TTypeSettingEntry::StyleExist(const QString &aName) const {
  if (!FCollection) return false;
  // The entry itself is skipped, so keeping its own name is no clash. Names differing only in case
  // do clash.
  for (const auto &other : FCollection->Entries())
    if (other.get() != this && other->FName.compare(aName, Qt::CaseInsensitive) == 0) return true;
  return false;
}

TColor32 TTypeSettingEntry::NearestColor(TColor32 Source) const {
  const auto distance = [Source](TColor32 c) {
    const auto d = [&](int shift) {
      const int64_t x = int64_t((Source >> shift) & 255) - int64_t((c >> shift) & 255);
      return x * x;
    };
    // Alpha weighs most: a difference of 2 there adds 262144, more than the 195075 that the three
    // colour channels can reach together. The largest alpha term is about 4.26 billion, which is
    // why the sums use 64 bits.
    return 65536 * d(24) + d(16) + d(8) + d(0);
  };
  // Only a strictly smaller distance replaces the choice, so ties go to the text colour first,
  // then outline, shadow and background in that order.
  TColor32 best = FTextColor;
  for (TColor32 c : {FOutlineColor, FShadowColor, FBackGroundColor})
    if (distance(c) < distance(best)) best = c;
  return best;
}

bool TTypeSettingEntry::Init_private_font() const {
  if (Ffont_file.isEmpty()) return true;
  // Testing for the file first keeps a missing one out of the cache of failures, so it can still
  // be loaded once it appears. A style without a font file counts as ready.
  return QFile::exists(Ffont_file) && AddPrivateFontFile(Ffont_file);
}

TTypeSettingEntry &TTypeSettingCollection::Add() {
  // The entry is built without a collection and linked afterwards, so the name given by its
  // constructor is replaced below. By then it is counted itself: a second style starts at \"zel
  // default style #2\".
  FItems.push_back(std::make_unique<TTypeSettingEntry>(nullptr));
  TTypeSettingEntry &e = *FItems.back();
  e.FCollection = this;
  e.FName = e.DefaultName();
  // Filling in defaults is not an edit, so the new style starts as unmodified.
  e.FModified = false;
  // The collection holds pointers, so this reference stays valid when the list grows, until the
  // entry is removed.
  return e;
}
