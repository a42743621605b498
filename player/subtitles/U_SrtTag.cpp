/*
 * Recognises single SRT tags in a subtitle's text and applies their effect to a drawing context.
 * Match decides whether the text at a position is the tag and stores what it reads; Transform
 * later uses that to change the font, the colour or the drawing position. Colours have a step
 * between the two: ParseColors finds them places in the typesetting entry, or swaps them for the
 * nearest colour there.
 */
#include "U_SrtTag.h"

#include <QRegularExpression>

#include <algorithm>

#include "U_SsaTag.h"
#include "U_SubtitleText.h"

namespace {

// Outside the text or from m on, the result is a null character, which equals no letter, '!' or
// '>'. The matchers can therefore look ahead without checking bounds.
QChar At(const QString &Text, int k, int m) {
  return k >= 0 && k < m && k < Text.size() ? Text[k] : QChar();
}

bool SameLetter(QChar a, QChar b) {
  return a.toLower() == b.toLower();
}

template <class T>
std::unique_ptr<TSrtTag> Make() {
  return std::make_unique<T>();
}
// Kind, letter and negation are template parameters, so each style gets a maker that takes no
// arguments and fits the table below.
template <int Kind, char Letter, bool Negation>
std::unique_ptr<TSrtTag> MakeStyle() {
  return std::make_unique<TSrtStyleTag>(Kind, QLatin1Char(Letter), Negation);
}

}  // namespace

const std::vector<TSrtTagMaker> &SrtTagFactory() {
  static const std::vector<TSrtTagMaker> makers = {
      &Make<TSrtBRTag>,
      &MakeStyle<tkI, 'i', false>,
      &MakeStyle<tkB, 'b', false>,
      &MakeStyle<tkU, 'u', false>,
      &MakeStyle<tkS, 's', false>,
      &Make<TSrtFontTag>,
      &MakeStyle<tkNI, 'i', true>,
      &MakeStyle<tkNB, 'b', true>,
      &MakeStyle<tkNU, 'u', true>,
      &MakeStyle<tkNS, 's', true>,
      &Make<TSsaTag>,
  };
  return makers;
}

bool TSrtBRTag::Match(const QString &Text, int i, int m) {
  return SameLetter(At(Text, i, m), QLatin1Char('b')) && SameLetter(At(Text, i + 1, m), QLatin1Char('r')) &&
         At(Text, i + 2, m) == QLatin1Char('>');
}

void TSrtBRTag::TrimAtBreaks(TSrtBloc &root) {
  TrimAroundBreak(this);
  TSrtBloc::TrimAtBreaks(root);
}

// A negative line means that lines aren't being followed. With two lines, the first break moves
// from 0 to 1 and takes that line's X and Y; a further one raises the count to 2 and leaves the
// position alone.
void TSrtBRTag::Transform(TDrawContext &context) const {
  if (context.line < 0) return;
  ++context.line;
  if (context.line < int(context.lines.size())) {
    context.X = context.lines[size_t(context.line)].X;
    context.Y = context.lines[size_t(context.line)].Y;
  }
}

// Here i is past the opening bracket. The '>' must follow the letter at once, which keeps "<b>"
// from matching "<br>".
bool TSrtStyleTag::Match(const QString &Text, int i, int m) {
  if (FNegation) {
    if (At(Text, i, m) != QLatin1Char('!')) return false;
    ++i;
  }
  return SameLetter(At(Text, i, m), FLetter) && At(Text, i + 1, m) == QLatin1Char('>');
}

void TSrtStyleTag::Transform(TDrawContext &context) const {
  const bool on = !FNegation;
  switch (FLetter.toLatin1()) {
    case 'i':
      context.Font.setItalic(on);
      break;
    case 'b':
      context.Font.setBold(on);
      break;
    case 'u':
      context.Font.setUnderline(on);
      break;
    case 's':
      context.Font.setStrikeOut(on);
      break;
    default:
      break;
  }
}

// Unlike the other tags, this one is read from its own '<'. The closing form is tested here
// because the name pattern in Match wants a letter right after the '<' and would refuse it.
bool TSrtFontTag::parse(const QString &Text, int i, int m) {
  if (i + 7 <= m && Text.mid(i, 7).compare(QLatin1String("</font>"), Qt::CaseInsensitive) == 0) {
    FEndTag = true;
    FSize = 7;
    return true;
  }
  return Match(Text, i, m);
}

bool TSrtFontTag::Match(const QString &Text, int i, int m) {
  static const QRegularExpression nameRx(QStringLiteral("<([a-zA-Z][a-zA-Z0-9]*).*?>"));
  static const QRegularExpression attributeRx(
      QStringLiteral("([a-zA-Z][a-zA-Z0-9]*[ ]*=[ ]*[\"][a-zA-Z0-9#]*[\"])"));
  static const QRegularExpression identifierRx(QStringLiteral("([a-zA-Z][a-zA-Z0-9]*)"));
  FFontSize = FFontFace = FFont_Color_Defined = false;
  FEndTag = false;
  m = std::min(m, int(Text.size()));
  int close = int(Text.indexOf(QLatin1Char('>'), i));
  // With no '>' before m, the piece runs to m - 1 and holds none, so the name pattern fails and
  // the tag is refused.
  if (close < 0 || close >= m) close = m - 1;
  const QString tagText = Text.mid(i, close - i + 1);
  FSize = int(tagText.size());
  const QRegularExpressionMatch name = nameRx.match(tagText);
  if (!name.hasMatch() || name.capturedStart() != 0 || name.captured(1).toUpper() != QLatin1String("FONT"))
    return false;
  bool accepted = true;
  QString rest = tagText.mid(5);
  while (!rest.isEmpty()) {
    const QRegularExpressionMatch attribute = attributeRx.match(rest);
    if (!attribute.hasMatch()) break;
    const QString a = attribute.captured(1);
    const int q1 = int(a.indexOf(QLatin1Char('"')));
    const int q2 = int(a.indexOf(QLatin1Char('"'), q1 + 1));
    const QString value = a.mid(q1 + 1, q2 - q1 - 1);
    const QString attributeName = identifierRx.match(a).captured(1).toUpper();
    // The rest starts one character after the first quoted value's end.
    const int r1 = int(rest.indexOf(QLatin1Char('"')));
    const int r2 = int(rest.indexOf(QLatin1Char('"'), r1 + 1));
    // The character after the closing quote is passed too. After size="24"> nothing is left, and
    // the loop ends.
    rest = rest.mid(r2 + 2);
    if (attributeName == QLatin1String("SIZE")) {
      FFontSize = true;
      bool ok = false;
      const qlonglong v = value.toLongLong(&ok);
      // Clamped while still 64 bits wide, so the cast to int can't overflow: 5000 becomes 1000. A
      // value that isn't a number leaves the old size.
      if (ok) FFontSizeValue = int(std::clamp<qlonglong>(v, -kMaxSize, kMaxSize));
    } else if (attributeName == QLatin1String("FACE")) {
      FFontFace = true;
      FFontFaceValue = value;
    } else if (attributeName == QLatin1String("COLOR")) {
      FFont_Color_Defined = true;
      uint32_t n = 0;
      for (int k = 1; k < value.size(); ++k) {
        const char16_t c = value[k].toLower().unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        if (digit < 0) {
          accepted = false;
          break;
        }
        n = (n << 4) | uint32_t(digit);
      }
      // The alpha in the text counts the other way round, as transparency. "#FFFF00" has no alpha
      // digits, so its top byte is 0 and A is 255, opaque; "#80FF0000" gives 255 - 128 = 127.
      FFontColorValue.A = uint8_t(255 - ((n >> 24) & 255));
      FFontColorValue.R = uint8_t(n >> 16);
      FFontColorValue.G = uint8_t(n >> 8);
      FFontColorValue.B = uint8_t(n);
    }
  }
  return accepted;
}

std::unique_ptr<TSrtTag> TSrtFontTag::Clone() const {
  auto t = std::make_unique<TSrtFontTag>();
  t->FSize = FSize;
  t->FFontSize = FFontSize;
  t->FFontSizeValue = FFontSizeValue;
  t->FFontFace = FFontFace;
  t->FFontFaceValue = FFontFaceValue;
  t->FFont_Color_Defined = FFont_Color_Defined;
  t->FFontColorValue = FFontColorValue;
  return t;
}

void TSrtFontTag::Transform(TDrawContext &context) const {
  // A size never read (0) changes nothing.
  if (FFontSize && FFontSizeValue != 0) SetFontPixelHeight(context.Font, std::abs(FFontSizeValue));
  if (FFontFace) {
    context.Font.setFamily(FFontFaceValue);
    context.Bitmap32Mode = true;
  }
  // Without the callback the context keeps its colour.
  if (FFont_Color_Defined && context.OnGetColor) context.FontColor = context.OnGetColor(FFontColorValue.Color32);
}

bool TSrtFontTag::HasColoredText() const {
  return FFont_Color_Defined ? false : TSrtBloc::HasColoredText();
}

// Gives a new colour the next free place: text, then shadow, then outline. Both index and TS are
// shared across the tree, so a colour placed by an earlier tag is known here and takes no second
// place. The result counts the colours placed by this tag and its children.
int TSrtFontTag::ParseColors(TTypeSettingEntry &TS, int &index) {
  int n = 0;
  if (FFont_Color_Defined) {
    const TColor32 c = FFontColorValue.Color32;
    const bool known =
        c == TS.TextColor() || c == TS.ShadowColor() || c == TS.OutlineColor() || c == TS.BackGroundColor();
    if (!known) {
      switch (index) {
        case 0:
          TS.SetTextColor(c);
          n = 1;
          break;
        case 1:
          TS.SetShadowColor(c);
          n = 1;
          break;
        case 2:
          TS.SetOutlineColor(c);
          n = 1;
          break;
        default:
          // All three places are taken, so the tag's own colour is overwritten, and Transform will
          // later ask for one that the entry has.
          FFontColorValue.Color32 = TS.NearestColor(c);
          break;
      }
      ++index;
    }
  }
  return n + TSrtBloc::ParseColors(TS, index);
}
