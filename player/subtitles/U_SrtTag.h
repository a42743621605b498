#pragma once
// The SRT style tags: "<i>", "<b>", "<u>", "<s>", their negations "<!i>"...,
// the line break "<br>" and "<font ...>" with size, face and colour. Names
// are matched in either case, and "{" may stand for "<" in all but the font
// tag.
//
// Thread contract: as the block tree.

#include "U_SrtTagParser.h"
#include "U_SttBase.h"

enum TSrtTagKind {
  tkBR = 1,
  tkI,
  tkB,
  tkU,
  tkS,
  tkFont,
  tkNI,
  tkNB,
  tkNU,
  tkNS,
  tkSsa,
};

// "<br>" or "</br>": moves the drawing to the next line.
class TSrtBRTag : public TSrtTag {
 public:
  bool IsLineBreak() const override { return true; }
  int LineCount() const override { return 1 + TSrtBloc::LineCount(); }
  void TrimAtBreaks(TSrtBloc &root) override;
  bool Match(const QString &Text, int i, int m) override;
  std::unique_ptr<TSrtTag> Clone() const override { return std::make_unique<TSrtBRTag>(); }
  int Size() const override { return FEndTag ? 5 : 4; }
  int TagKind() const override { return tkBR; }
  void Transform(TDrawContext &context) const override;
};

// A one-letter style tag ("<i>") or its negation ("<!i>"): turns a font
// style on or off for the text it covers.
class TSrtStyleTag : public TSrtTag {
 public:
  TSrtStyleTag(int kind, QChar letter, bool negation) : FKind(kind), FLetter(letter), FNegation(negation) {}
  bool Match(const QString &Text, int i, int m) override;
  std::unique_ptr<TSrtTag> Clone() const override {
    return std::make_unique<TSrtStyleTag>(FKind, FLetter, FNegation);
  }
  int Size() const override { return (FNegation ? 4 : 3) + (FEndTag ? 1 : 0); }
  int TagKind() const override { return FKind; }
  void Transform(TDrawContext &context) const override;

 private:
  int FKind;
  QChar FLetter;
  bool FNegation;
};

// "<font size="24" face="Name" color="#AARRGGBB">" (any of them).
class TSrtFontTag : public TSrtTag {
 public:
  bool parse(const QString &Text, int i, int m) override;
  bool Match(const QString &Text, int i, int m) override;
  std::unique_ptr<TSrtTag> Clone() const override;
  int Size() const override { return FSize; }
  int TagKind() const override { return tkFont; }
  void Transform(TDrawContext &context) const override;
  bool HasColoredText() const override;
  int ParseColors(TTypeSettingEntry &TS, int &index) override;

  // Font sizes beyond this many pixels are taken at it.
  static constexpr int kMaxSize = 1000;

  int FSize = 4;
  bool FFontSize = false;
  int FFontSizeValue = 0;
  bool FFontFace = false;
  QString FFontFaceValue;
  bool FFont_Color_Defined = false;
  TBGRA FFontColorValue{};
};
