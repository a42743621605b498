/*
 * Turns the lines of a subtitle text into a tree of blocks whose long lines are broken by
 * character count. BuildBlocks joins the lines into one tagged text, parses it, then flattens the
 * tree with CollectLines, cuts the plain lines with WrapLines and puts the cuts back with
 * ApplyLineBreaks. The two tree walks must visit texts in the same pre-order, because they are
 * matched only by line number and by the count of characters each piece took. The setters just
 * store their value and raise FUpdate.
 */
#include "U_SubtitleMap.h"

#include <algorithm>

#include "U_SrtTag.h"
#include "U_SubtitleText.h"

QString DefaultSplitCharset() {
  return QStringLiteral("\t ,-.:;");
}

namespace {

bool IsTrimmed(QChar c) {
  return c.unicode() <= 32;
}

// Blanks and control characters at the start, and their count.
int LeadingTrim(const QString &s) {
  int n = 0;
  while (n < s.size() && IsTrimmed(s[n])) ++n;
  return n;
}

QString TrimBoth(const QString &s) {
  int a = LeadingTrim(s);
  int b = int(s.size());
  while (b > a && IsTrimmed(s[b - 1])) --b;
  return s.mid(a, b - a);
}

// A character above 255 never counts as a delimiter, even when the set contains it.
bool IsDelimiter(QChar c, const QString &Delimiters) {
  return c.unicode() <= 255 && Delimiters.contains(c);
}

// The line of the first p characters of S; S keeps the rest, trimmed.
TWrappedLine Cut(QString &S, int p, bool hyphen) {
  TWrappedLine line;
  line.Text = TrimBoth(S.left(p));
  if (hyphen) line.Text += QLatin1Char('-');
  line.Hyphen = hyphen;
  QString rest = S.mid(p);
  const int lead = LeadingTrim(rest);
  // Blanks after the cut count as taken, so the next piece starts at a visible character. "Hello,
  // world" cut at 6 gives the text "Hello,", Taken 7 and leaves "world".
  line.Taken = p + lead;
  S = TrimBoth(rest);
  return line;
}

TWrappedLine Whole(QString &S) {
  TWrappedLine line;
  line.Text = TrimBoth(S);
  line.Taken = int(S.size());
  S.clear();
  return line;
}

}  // namespace

QStringList SplitEscapes(const QString &Text, E_Wrap_Style WrapStyle) {
  if (Text.isEmpty()) return {QString()};
  QStringList lines;
  QString current;
  const auto endLine = [&] {
    if (!current.isEmpty()) lines.append(current);
    current.clear();
  };
  for (int k = 0; k < Text.size(); ++k) {
    const QChar c = Text[k];
    if (c != QLatin1Char('\\') || k + 1 >= Text.size()) {
      current += c;
      continue;
    }
    const QChar e = Text[k + 1];
    if (e == QLatin1Char('\\')) {
      current += e;
      ++k;
    } else if (e == QLatin1Char('N') || e == QLatin1Char('n')) {
      const bool ends = WrapStyle == WS_NO_WORDWRAP || (WrapStyle == WS_EOL_WORDWRAP && e == QLatin1Char('N'));
      if (ends)
        endLine();
      else
        current += QLatin1Char(' ');
      ++k;
    } else {
      // An unknown escape keeps its backslash, and the character after it goes through the loop as
      // ordinary text.
      current += c;
    }
  }
  endLine();
  return lines;
}

TWrappedLine WrapTextLineAround(QString &S, const QString &Delimiters, int w, int m) {
  const int n = int(S.size());
  w = std::max(w, 1);
  if (n <= w) return Whole(S);
  // 1-based candidates: back from w + 1, forward from w + 2, in turn.
  int back = w + 1, forward = w + 2;
  // With w 5 and a distant end the positions tried are 6, 7, 5, 8, 4 and so on. Starting at w + 1
  // lets a blank right behind w characters end a line of exactly w. S is longer than w here, so
  // the first look is inside the text.
  const int forwardEnd = std::min(n, m + 1);
  while (back >= 1 || forward <= forwardEnd) {
    if (back >= 1) {
      if (IsDelimiter(S[back - 1], Delimiters)) return Cut(S, back, false);
      --back;
    }
    if (forward <= forwardEnd) {
      if (IsDelimiter(S[forward - 1], Delimiters)) return Cut(S, forward, false);
      ++forward;
    }
  }
  return Cut(S, w, true);
}

TWrappedLine WrapTextLineBack(QString &S, const QString &Delimiters, int n, int m) {
  // A maximum of 0 would cut nothing and look before the text's start.
  m = std::max(m, 1);
  n = std::max(n, 1);
  if (int(S.size()) <= m) return Whole(S);
  // The window lies evenly around n: n 30 and m 40 search from 40 down to 20, and without a
  // delimiter the word is cut at 35.
  for (int p = m; p >= std::max(1, 2 * n - m); --p)
    if (IsDelimiter(S[p - 1], Delimiters)) return Cut(S, p, false);
  return Cut(S, std::clamp((n + m) / 2, 1, int(S.size())), true);
}

std::vector<TWrappedLine> WrapLines(const QStringList &Lines, E_Wrap_Style WrapStyle, int L,
                                    const QString &Delimiters) {
  std::vector<TWrappedLine> out;
  // Declared outside the loop, so under WS_TOP_WIDER the width reached by one source line carries
  // over to the next.
  int c = L;
  for (const QString &line : Lines) {
    QString S = line;
    const size_t first = out.size();
    switch (WrapStyle) {
      case WS_SMART_EVEN: {
        const int n = int(S.size());
        if (n <= L) {
          out.push_back(Whole(S));
          break;
        }
        // Aims at pieces of about equal length: 100 characters with L 40 need 100 / 40 + 1 = 3
        // lines, so w is 100 / 3 + 1 = 34. L must be positive because it divides.
        const int w = n / (n / L + 1) + 1;
        while (!S.isEmpty()) out.push_back(WrapTextLineAround(S, Delimiters, w, L));
        break;
      }
      case WS_TOP_WIDER:
        // The test comes last so that an empty line still yields one piece; otherwise the
        // numbering would fall behind the line breaks of the tree.
        do {
          out.push_back(WrapTextLineBack(S, Delimiters, std::max(1, (3 * L) / 4), c));
          c = std::max(int(out.back().Text.size()), L / 3);
        } while (!S.isEmpty());
        break;
      case WS_EOL_WORDWRAP:
        do out.push_back(WrapTextLineBack(S, Delimiters, std::max(1, L / 2), L));
        while (!S.isEmpty());
        break;
      default: {
        TWrappedLine whole;
        whole.Text = S;
        whole.Taken = int(S.size());
        out.push_back(whole);
        break;
      }
    }
    // The last piece takes what the trimming left of its source line.
    int taken = 0;
    // Cut also drops blanks from the end of the rest without counting them. If they stayed
    // uncounted, ApplyInto would find characters left over after the last piece and break the line
    // once more.
    for (size_t i = first; i + 1 < out.size(); ++i) taken += out[i].Taken;
    if (out.size() > first) out.back().Taken = std::max(0, int(line.size()) - taken);
  }
  return out;
}

namespace {

void CollectInto(TSrtBloc &b, QStringList &lines) {
  if (b.IsLineBreak()) lines.append(QString());
  lines.last() += b.FText;
  for (int i = 0; i < b.Count(); ++i) CollectInto(*b.Child(i), lines);
}

// Puts the block's children under a new line break, and the rest of its
// text, when given, in front of them; the break becomes the only child.
TSrtBloc *BreakBlock(TSrtBloc &b, const QString *rest) {
  std::vector<std::unique_ptr<TSrtBloc>> children = b.ExtractAll();
  // Pre-order is preserved: "abcdef" with a child, cut after 3, becomes "abc" holding a break that
  // holds "def" and then the child.
  auto brk = std::make_unique<TSrtBRTag>();
  if (rest) brk->Add(std::make_unique<TSrtBloc>(*rest));
  for (auto &c : children) brk->Add(std::move(c));
  return b.Add(std::move(brk));
}

struct TApplyState {
  const std::vector<TWrappedLine> &Lines;
  size_t k = 0;
  int q = 0;  // characters of line k's source taken so far
};

void ApplyInto(TSrtBloc &b, TApplyState &s) {
  if (b.IsLineBreak()) {
    ++s.k;
    s.q = 0;
  } else if (!b.FText.isEmpty()) {
    // Leading blanks at the start of a line are not shown, but they still count in q because Taken
    // includes them.
    if (s.q == 0) {
      int lead = 0;
      while (lead < b.FText.size() && b.FText[lead] == QLatin1Char(' ')) ++lead;
      b.FText.remove(0, lead);
      s.q += lead;
    }
    if (s.k < s.Lines.size()) {
      const TWrappedLine &line = s.Lines[s.k];
      const int r = std::max(0, line.Taken - s.q);
      // A text that ends exactly at the cut stays whole. The next non-empty block then has r 0,
      // moves all its text behind the break and carries the hyphen if there is one.
      if (b.FText.size() > r) {
        const QString rest = b.FText.mid(r);
        b.FText.truncate(r);
        if (line.Hyphen) {
          while (b.FText.endsWith(QLatin1Char(' '))) b.FText.chop(1);
          b.FText += QLatin1Char('-');
        }
        BreakBlock(b, &rest);
      } else {
        s.q += int(b.FText.size());
      }
    } else {
      s.q += int(b.FText.size());
    }
  }
  // This also visits a break just inserted above: it moves on to the next wrapped line, and the
  // rest of the text is measured against that line, so one long text can be cut many times.
  for (int i = 0; i < b.Count(); ++i) ApplyInto(*b.Child(i), s);
}

}  // namespace

QStringList CollectLines(TSrtBloc &root) {
  QStringList lines{QString()};
  lines.last() += root.FText;
  for (int i = 0; i < root.Count(); ++i) CollectInto(*root.Child(i), lines);
  return lines;
}

void ApplyLineBreaks(const std::vector<TWrappedLine> &Lines, TSrtBloc &root) {
  TApplyState s{Lines};
  ApplyInto(root, s);
}

TSubtitleMap::TSubtitleMap(const TTypeSettingEntry *ATypeSetting)
    : FSplitCharset(DefaultSplitCharset()), FBlock(std::make_unique<TSrtBloc>()) {
  if (ATypeSetting) ATypeSetting->AssignTo(FTypeSettingEntry);
}

TSubtitleMap::~TSubtitleMap() = default;

const TTextEngine &TSubtitleMap::TextEngine() const {
  // The engine set by the caller is not owned and must outlive its use here.
  return FEngine ? *FEngine : QtTextEngine();
}

void TSubtitleMap::ApplyTypeSetting(const TTypeSettingEntry &Value) {
  Value.AssignTo(FTypeSettingEntry);
  FUpdate = true;
}

void TSubtitleMap::SetText(const QString &Value) {
  // The value becomes a single entry; line feeds inside it are not split here.
  FTaggedText = QStringList{Value};
  FUpdate = true;
}

void TSubtitleMap::SetTaggedText(const QStringList &Value) {
  FTaggedText = Value;
  FUpdate = true;
}

void TSubtitleMap::BuildBlocks() {
  const E_Wrap_Style style = FTypeSettingEntry.WrapStyle();
  QString text;
  for (int i = 0; i < FTaggedText.size(); ++i) {
    QString line = FTaggedText[i];
    switch (style) {
      case WS_EOL_WORDWRAP:
        line.replace(QLatin1String("\\N"), QLatin1String("<BR>")).replace(QLatin1String("\\n"), QLatin1String(" "));
        break;
      case WS_NO_WORDWRAP:
        line.replace(QLatin1String("\\N"), QLatin1String("<BR>")).replace(QLatin1String("\\n"), QLatin1String("<BR>"));
        break;
      default:  // the wider-bottom style wraps as the even one does, by nothing
        line.replace(QLatin1String("\\N"), QLatin1String(" ")).replace(QLatin1String("\\n"), QLatin1String(" "));
        break;
    }
    if (i > 0) text += QLatin1String("<BR>");
    text += line;
    // Tested after appending, so the text may exceed the limit by part of its last line, and the
    // remaining lines are dropped.
    if (text.size() > kMaxSubtitleTextLength) break;
  }
  // Replaces the whole tree, so references obtained earlier from Block() are no longer valid.
  FBlock = std::make_unique<TSrtBloc>(text);
  FBlock->parse();
  const int L = FTypeSettingEntry.LineBreak();
  // Without a positive limit, or in the wider-bottom style, only the breaks written in the text
  // remain.
  if (L <= 0 || style == WS_BOTTOM_WIDER) return;
  QStringList lines;
  for (const QString &line : CollectLines(*FBlock)) lines += SplitEscapes(line, style);
  ApplyLineBreaks(WrapLines(lines, style, L, FSplitCharset), *FBlock);
}

void TSubtitleMap::CountColors() {
  int index = 0;
  FNumberOfColors = FBlock->ParseColors(FTypeSettingEntry, index);
}
