/*
 * Reads a brace-delimited override block into pairs of a flag and a value, and later applies them
 * to a drawing context. Match resets the flags, cuts the block at its backslashes and takes the
 * codes from left to right, so a later code normally replaces an earlier one of the same sort. The
 * block tree keeps a Clone of the matched tag, and Transform writes only the settings whose flag
 * is set. A value whose flag is false carries no meaning.
 */
#include "U_SsaTag.h"

#include <algorithm>
#include <cmath>

#include "U_SubtitleText.h"

double SsaNumber(const QString &Text, double Fallback) {
  QString kept;
  bool separator = false;
  // Going backwards makes the last separator of the text the first one met, and so the one kept. A
  // \"-\" is kept wherever it stands, so \"5-3\" does not convert and gives Fallback.
  for (int k = int(Text.size()) - 1; k >= 0; --k) {
    const QChar c = Text[k];
    if (c.isDigit() && c.unicode() < 128)
      kept.prepend(c);
    else if (c == QLatin1Char('-'))
      kept.prepend(c);
    else if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && !separator) {
      separator = true;
      kept.prepend(QLatin1Char('.'));
    }
  }
  bool ok = false;
  const double v = kept.toDouble(&ok);
  return ok && std::isfinite(v) ? v : Fallback;
}

namespace {

int ClampRound(double v, int lo, int hi) {
  // Clamping comes before the cast because converting an out-of-range double to int is undefined.
  // Halves round to the even number in the default rounding mode: 2.5 gives 2.
  return int(std::nearbyint(std::clamp(v, double(lo), double(hi))));
}

// A decimal number with "." as separator, or nothing.
bool ReadDecimal(const QString &s, double &v) {
  bool ok = false;
  v = s.trimmed().toDouble(&ok);
  return ok && std::isfinite(v);
}

bool ReadInteger(const QString &s, int lo, int hi, int &v) {
  bool ok = false;
  // Whole numbers only: \"12.5\" fails and leaves v untouched. The clamp happens in 64 bits,
  // before narrowing to int.
  const qlonglong n = s.toLongLong(&ok);
  if (!ok) return false;
  v = int(std::clamp<qlonglong>(n, lo, hi));
  return true;
}

// Numpad alignment to the legacy numbers: bottom 1-3, top 5-7, middle 9-11.
constexpr int kNumpadToLegacy[10] = {0, 1, 2, 3, 9, 10, 11, 5, 6, 7};

}  // namespace

bool TSsaTag::Match(const QString &Text, int i, int m) {
  Align = Bold = Italic = PosX = PosY = Rotation = ScaleX = ScaleY = Spacing = Strikeout = Underline = FontName =
      FontSize = false;
  m = std::min(m, int(Text.size()));
  // A block closed by the text's last character counts too.
  int close = -1;
  for (int k = std::max(0, i); k < m; ++k)
    if (Text[k] == QLatin1Char('}')) {
      close = k;
      break;
    }
  if (close < 0) return false;
  QString S = Text.mid(i, close - i);
  // The size covers both braces and, for a closing tag, the slash that the caller has already
  // skipped: \"{\\b1}\" has 3 inner characters and gives 5.
  FSize = int(S.size()) + 2 + (FEndTag ? 1 : 0);
  int lead = 0;
  while (lead < S.size() && S[lead] == QLatin1Char(' ')) ++lead;
  S.remove(0, lead);
  // Whatever stands before the first backslash is dropped. A block without any backslash still
  // matches, with all flags false.
  const int firstCode = int(S.indexOf(QLatin1Char('\\')));
  if (firstCode < 0) return true;  // a comment
  S.remove(0, firstCode);
  QStringList codes;
  for (int k = 0; k < S.size();) {
    // Searching from k + 1 steps over the code's own backslash, so each piece begins with one:
    // \"\\b1\\i0\" gives \"\\b1\" and \"\\i0\".
    int next = int(S.indexOf(QLatin1Char('\\'), k + 1));
    if (next < 0) next = int(S.size());
    codes.append(S.mid(k, next - k));
    k = next;
  }
  for (const QString &code : codes) {
    const QChar second = code.size() > 1 ? code[1] : QChar();
    const QChar third = code.size() > 2 ? code[2] : QChar();
    if (code.startsWith(QLatin1String("\\pos("))) {
      // In \"\\pos(10,20)\" the comma is at 7 and the bracket at 10, so x takes 2 characters from
      // 5 and y takes 2 from 8. Without a closing bracket y runs to the end of the code.
      const int comma = int(code.indexOf(QLatin1Char(',')));
      const QString x = comma < 0 ? code.mid(5) : code.mid(5, comma - 5);
      const int close2 = int(code.indexOf(QLatin1Char(')'), std::max(comma, 0)));
      const QString y = comma < 0 ? QString() : code.mid(comma + 1, close2 < 0 ? -1 : close2 - comma - 1);
      double vx = 0, vy = 0;
      if (!ReadDecimal(x, vx)) continue;
      PosXValue = ClampRound(vx, -kMaxPosition, kMaxPosition);
      PosX = true;
      if (!ReadDecimal(y, vy)) {
        PosX = false;
        continue;
      }
      PosYValue = std::abs(ClampRound(vy, -kMaxPosition, kMaxPosition));
      PosY = true;
    } else if (code.size() == 3 && second != QLatin1Char('a')) {
      // Only \"1\" switches a style on; another character in its place, as in \"\\b0\", records an
      // explicit off, which differs from leaving the flag unset.
      const bool value = third == QLatin1Char('1');
      switch (second.unicode()) {
        case u'b':
          Bold = true;
          BoldValue = value;
          break;
        case u'i':
          Italic = true;
          ItalicValue = value;
          break;
        case u's':
          Strikeout = true;
          StrikeoutValue = value;
          break;
        case u'u':
          Underline = true;
          UnderlineValue = value;
          break;
        // An unknown code of three characters is skipped and reading goes on, whereas a longer one
        // can end it in the last branch.
        default:
          break;
      }
    } else if (second == QLatin1Char('a') && third == QLatin1Char('n')) {
      int n = 0;
      // The clamp to 0..10 is wider than the valid 1..9, so \"\\an12\" becomes 10 and is refused
      // instead of passing as 9. \"\\an8\" maps to 6.
      if (ReadInteger(code.mid(3), 0, 10, n) && n >= 1 && n <= 9) {
        Align = true;
        AlignValue = kNumpadToLegacy[n];
      }
    } else if (second == QLatin1Char('a')) {
      // This branch must follow the one for \"\\an\", which also starts with \"a\". The number is
      // already a legacy one and is kept without mapping.
      int n = 0;
      if (ReadInteger(code.mid(2), -1000, 1000, n)) {
        Align = true;
        AlignValue = n;
      }
    } else if (second == QLatin1Char('f') && code.size() >= 4) {
      if (third == QLatin1Char('n')) {
        FontName = true;
        FontNameValue = code.mid(3);
      } else if (third == QLatin1Char('r')) {
        Rotation = true;
        // The \"z\" is optional, so \"\\frz45\" and \"\\fr45\" read alike. Folding keeps the sign:
        // 450 becomes 90 and -450 becomes -90.
        const bool z = code[3] == QLatin1Char('z') && code.size() >= 5;
        // Turns beyond a whole circle are folded back into one.
        RotationValue = int(std::fmod(double(ClampRound(SsaNumber(code.mid(z ? 4 : 3), 0), -1000000, 1000000)), 360.0));
      } else if (third == QLatin1Char('s')) {
        const QChar fourth = code[3];
        const QChar fifth = code.size() > 4 ? code[4] : QChar();
        if (code.size() >= 6 && fourth == QLatin1Char('c') && fifth == QLatin1Char('x')) {
          ScaleX = true;
          ScaleXValue = ClampRound(SsaNumber(code.mid(5), 100), 1, kMaxScale);
        } else if (code.size() >= 6 && fourth == QLatin1Char('c') && fifth == QLatin1Char('y')) {
          ScaleY = true;
          ScaleYValue = ClampRound(SsaNumber(code.mid(5), 100), 1, kMaxScale);
        } else if (code.size() >= 5 && fourth == QLatin1Char('p')) {
          Spacing = ReadInteger(code.mid(4), 0, kMaxSpacing, SpacingValue);
        } else {
          // The flag takes the result of the read, so an unreadable size clears it even after an
          // earlier valid one in the same block.
          FontSize = ReadInteger(code.mid(3), 1, kMaxFontSize, FontSizeValue);
        }
      }
    } else {
      // Codes read before this point stay recorded, and the block still counts as matched.
      break;  // a code this block does not read ends the reading
    }
  }
  return true;
}

std::unique_ptr<TSrtTag> TSsaTag::Clone() const {
  // The tree stores clones, not the matched object, so a setting added to the class must be copied
  // here too or it is lost after parsing.
  auto t = std::make_unique<TSsaTag>();
  t->FSize = FSize;
  t->Align = Align;
  t->AlignValue = AlignValue;
  t->Bold = Bold;
  t->BoldValue = BoldValue;
  t->Italic = Italic;
  t->ItalicValue = ItalicValue;
  t->PosX = PosX;
  t->PosXValue = PosXValue;
  t->PosY = PosY;
  t->PosYValue = PosYValue;
  t->Rotation = Rotation;
  t->RotationValue = RotationValue;
  t->ScaleX = ScaleX;
  t->ScaleXValue = ScaleXValue;
  t->ScaleY = ScaleY;
  t->ScaleYValue = ScaleYValue;
  t->Spacing = Spacing;
  t->SpacingValue = SpacingValue;
  t->Strikeout = Strikeout;
  t->StrikeoutValue = StrikeoutValue;
  t->Underline = Underline;
  t->UnderlineValue = UnderlineValue;
  t->FontName = FontName;
  t->FontNameValue = FontNameValue;
  t->FontSize = FontSize;
  t->FontSizeValue = FontSizeValue;
  return t;
}

void TSsaTag::Transform(TDrawContext &context) const {
  if (Bold) context.Font.setBold(BoldValue);
  if (Italic) context.Font.setItalic(ItalicValue);
  if (Underline) context.Font.setUnderline(UnderlineValue);
  if (Spacing) context.Spacing = SpacingValue;
  if (Strikeout) context.Font.setStrikeOut(StrikeoutValue);
  if (FontName) context.Font.setFamily(FontNameValue);
  // The size is in points and becomes pixels at 96 dpi: 20 points give 26.67, rounded to 27.
  if (FontSize) SetFontPixelHeight(context.Font, int(std::nearbyint(FontSizeValue * 96.0 / 72.0)));
  if (Rotation) context.Rotation = RotationValue;
  if (ScaleX) context.ScaleX = ScaleXValue;
  if (ScaleY) context.ScaleY = ScaleYValue;
}
