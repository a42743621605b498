#pragma once
// A subtitle map turns the lines of a subtitle text and a style into a
// picture of the style's render resolution. This part: joining the lines,
// parsing the tags into the block tree, and breaking long lines, first by
// characters according to the wrap style and then by pixel width.
//
// Character wrapping cuts a line at a delimiter near the wanted width, or
// cuts a word and shows a hyphen; every wrapped line records how many
// characters of its source it took, so the breaks land in the tree exactly
// where the wrapping put them.
//
// Thread contract: a map is used by one thread at a time.

#include <QString>
#include <QStringList>

#include <memory>

#include "U_SrtTagParser.h"
#include "U_SttBase.h"

struct TDrawContext;
class TTextEngine;

// One line of character wrapping: its text (a cut word ends in "-"), and
// the characters of the source line it took, blanks around the cut included.
struct TWrappedLine {
  QString Text;
  int Taken = 0;
  bool Hyphen = false;
};

// Delimiters at which the character wrapping may cut.
QString DefaultSplitCharset();

// The lines of a text with its escapes resolved: "\\" is "\", "\N" and "\n"
// a blank, except that "\N" ends the line under WS_EOL_WORDWRAP and both do
// under WS_NO_WORDWRAP. An empty text gives one empty line; otherwise empty
// lines are dropped.
QStringList SplitEscapes(const QString &Text, E_Wrap_Style WrapStyle);

// Cuts the first line off S: at the delimiter nearest to position w (looking
// back and forth in turn, forward no further than m + 1), else after w
// characters with a hyphen. S loses what the line took.
TWrappedLine WrapTextLineAround(QString &S, const QString &Delimiters, int w, int m);
// Cuts the first line off S at the last delimiter between 2n - m and m,
// else in the middle of n and m with a hyphen.
TWrappedLine WrapTextLineBack(QString &S, const QString &Delimiters, int n, int m);
// The character wrapping of the lines of a text with LineBreak L (> 0).
std::vector<TWrappedLine> WrapLines(const QStringList &Lines, E_Wrap_Style WrapStyle, int L,
                                    const QString &Delimiters);

// The plain lines of a tree: own texts in pre-order, a new line at every
// line-break block.
QStringList CollectLines(TSrtBloc &root);
// Inserts the breaks of the wrapped lines into the tree.
void ApplyLineBreaks(const std::vector<TWrappedLine> &Lines, TSrtBloc &root);

class TSubtitleMap {
 public:
  explicit TSubtitleMap(const TTypeSettingEntry *ATypeSetting = nullptr);
  virtual ~TSubtitleMap();
  TSubtitleMap(const TSubtitleMap &) = delete;
  TSubtitleMap &operator=(const TSubtitleMap &) = delete;

  const TTypeSettingEntry &TypeSettingEntry() const { return FTypeSettingEntry; }
  TTypeSettingEntry &TypeSettingEntry() { return FTypeSettingEntry; }
  void SetTypeSettingEntry(const TTypeSettingEntry &Value) { ApplyTypeSetting(Value); }
  QString Text() const { return FTaggedText.join(QLatin1Char('\n')); }
  void SetText(const QString &Value);
  const QStringList &TaggedText() const { return FTaggedText; }
  void SetTaggedText(const QStringList &Value);
  const QString &SplitCharset() const { return FSplitCharset; }
  void SetSplitCharset(const QString &Value) { FSplitCharset = Value; }
  TSrtBloc &Block() { return *FBlock; }
  int NumberOfColors() const { return FNumberOfColors; }

  // The text engine for measuring and drawing; Qt's when none is set.
  void SetTextEngine(const TTextEngine *Engine) { FEngine = Engine; }
  const TTextEngine &TextEngine() const;

  // Joins the lines, parses them and wraps them by characters.
  virtual void BuildBlocks();
  virtual void CountColors();

  // The pixel wrap of a block and its children, with W the room of a line
  // and remaining what is left of the current one.
  void FitBlocks(TSrtBloc &block, int W, int &remaining, bool narrowing, TDrawContext &context);

 protected:
  virtual void ApplyTypeSetting(const TTypeSettingEntry &Value);
  // Measures the tree; no size here.
  virtual void MeasureAll() {}

  QString FSplitCharset;
  TTypeSettingEntry FTypeSettingEntry;
  std::unique_ptr<TSrtBloc> FBlock;
  int FNumberOfColors = 1;
  QStringList FTaggedText;
  bool FUpdate = true;
  int FWidth = 0, FHeight = 0;
  const TTextEngine *FEngine = nullptr;
};
