#pragma once
// The block tree of a subtitle text: plain text blocks and tag blocks whose
// children are the text they cover. A tag covers the text up to its own
// closing tag, or to the end of the enclosing block when it is not closed;
// a closing tag without its opening tag opens a block of its class. Unknown
// tags and stray brackets stay text.
//
// The parser takes any text. Its limits: a text longer than
// kMaxSubtitleTextLength characters is cut there, and tags nested deeper than
// kMaxTagDepth stay text, so neither the recursion nor the work grows without
// bound.
//
// Thread contract: a tree belongs to one thread. Tag recognition shares no
// state: every match is made on a fresh tag object, so several threads may
// parse at once.

#include <QString>

#include <memory>
#include <vector>

#include "TBitmap32.h"

class TTypeSettingEntry;
struct TDrawContext;

constexpr int kMaxSubtitleTextLength = 2048;
constexpr int kMaxTagDepth = 48;

class TSrtBloc {
 public:
  TSrtBloc() = default;
  explicit TSrtBloc(QString text) : FText(std::move(text)) {}
  virtual ~TSrtBloc();
  TSrtBloc(const TSrtBloc &) = delete;
  TSrtBloc &operator=(const TSrtBloc &) = delete;

  // Measured size of the block's own text.
  int width() const { return FWidth; }
  int height() const { return FHeight; }
  int fullheight() const { return FfullHeight; }
  int FWidth = 0, FHeight = 0, FfullHeight = 0;
  // The colour the block's text is merged with onto a layer.
  TColor32 FCombineColor = 0;

  const QString &Text() const { return FText; }
  void SetText(const QString &t) { FText = t; }
  QString FText;

  // Children, owned; Parent is the block that owns this one.
  int Count() const { return int(FBlocList.size()); }
  TSrtBloc *Child(int i) const { return FBlocList[size_t(i)].get(); }
  TSrtBloc *Parent() const { return FParent; }
  TSrtBloc *Add(std::unique_ptr<TSrtBloc> bloc);
  // All children, handed out (parents cleared).
  std::vector<std::unique_ptr<TSrtBloc>> ExtractAll();
  void Clear() { FBlocList.clear(); }

  virtual bool IsLineBreak() const { return false; }
  // Lines the block's tree adds: one per line-break block.
  virtual int LineCount() const;
  virtual void TrimAtBreaks(TSrtBloc &root);
  virtual bool HasColoredText() const;
  // Counts the colours in use and gives new font colours a palette place.
  virtual int ParseColors(TTypeSettingEntry &TS, int &index);
  // The change this block's tag makes to the drawing state; none here.
  virtual void Transform(TDrawContext &) const {}

  // Builds the tree from Text; answers the text after the block's own
  // closing tag.
  QString parse() { return parse(0); }
  // Removes the trailing blanks of the tree and the blanks around its breaks.
  void CleanBlankCharacters(TSrtBloc &root);
  TSrtBloc *Last();

 protected:
  QString parse(int depth);
  // Tag classes compare themselves with this to find their closing tag.
  virtual int TagKind() const { return 0; }

 private:
  TSrtBloc *FParent = nullptr;
  std::vector<std::unique_ptr<TSrtBloc>> FBlocList;
};

// Neighbours of a block in pre-order (a block before its children).
TSrtBloc *PrevBloc(TSrtBloc *bloc);
TSrtBloc *NextBloc(TSrtBloc *bloc);
// The blank cleaning at a line break: trailing blanks of the text before it
// and leading blanks of the text after it.
void TrimAroundBreak(TSrtBloc *brk);

class TSrtTag : public TSrtBloc {
 public:
  bool EndTag() const { return FEndTag; }
  // Is the tag's name at position i (0-based) of Text, within its first m
  // characters.
  virtual bool Match(const QString &Text, int i, int m) = 0;
  // A new block of the same class with the tag's attributes (not EndTag).
  virtual std::unique_ptr<TSrtTag> Clone() const = 0;
  // Recognises the tag whose bracket is at position i.
  virtual bool parse(const QString &Text, int i, int m);
  // Length of the tag text.
  virtual int Size() const = 0;
  int TagKind() const override = 0;
  using TSrtBloc::parse;

 protected:
  bool FEndTag = false;
};

// The first tag at or after the start of Text: a fresh tag object describing
// it and its 0-based position, or null and -1.
struct TFoundTag {
  int Position = -1;
  std::unique_ptr<TSrtTag> Tag;
};
TFoundTag FindTag(const QString &Text);

// The tag classes in the order they are tried: one factory per class.
using TSrtTagMaker = std::unique_ptr<TSrtTag> (*)();
const std::vector<TSrtTagMaker> &SrtTagFactory();
