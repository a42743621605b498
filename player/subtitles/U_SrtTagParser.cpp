/*
 * Turns subtitle text into a tree of blocks and walks that tree. TSrtBloc::parse asks FindTag for
 * the first tag, stores the text before it as a plain child, then hangs a clone of the tag under
 * itself with the remaining text, or returns that text to its caller when the tag is its own
 * closing tag. A block that gets children ends with an empty FText, so after parsing text sits
 * only in leaves. PrevBloc and NextBloc walk the tree in pre-order, which lets the trimming at
 * line breaks reach text in other branches.
 */
#include "U_SrtTagParser.h"

TSrtBloc::~TSrtBloc() {
  // Deep trees made by wrapping are freed from the bottom, without recursion.
  std::vector<std::unique_ptr<TSrtBloc>> pending = std::move(FBlocList);
  while (!pending.empty()) {
    std::unique_ptr<TSrtBloc> b = std::move(pending.back());
    pending.pop_back();
    // Taking the children away first leaves b's own destructor an empty list, so destructors never
    // nest deeply.
    for (auto &c : b->FBlocList) pending.push_back(std::move(c));
    b->FBlocList.clear();
  }
}

TSrtBloc *TSrtBloc::Add(std::unique_ptr<TSrtBloc> bloc) {
  bloc->FParent = this;
  FBlocList.push_back(std::move(bloc));
  return FBlocList.back().get();
}

std::vector<std::unique_ptr<TSrtBloc>> TSrtBloc::ExtractAll() {
  std::vector<std::unique_ptr<TSrtBloc>> all = std::move(FBlocList);
  FBlocList.clear();
  for (auto &b : all) b->FParent = nullptr;
  return all;
}

int TSrtBloc::LineCount() const {
  int n = 0;
  for (const auto &c : FBlocList) n += c->LineCount();
  return n;
}

void TSrtBloc::TrimAtBreaks(TSrtBloc &root) {
  for (const auto &c : FBlocList) c->TrimAtBreaks(root);
}

bool TSrtBloc::HasColoredText() const {
  if (!FText.isEmpty()) return true;
  for (const auto &c : FBlocList)
    if (c->HasColoredText()) return true;
  return false;
}

int TSrtBloc::ParseColors(TTypeSettingEntry &TS, int &index) {
  int n = 0;
  // index works as a flag for the whole walk: the first block with text finds 0, counts one colour
  // and sets it to 1, and later blocks add nothing.
  if (!FText.isEmpty() && index == 0) {
    index = 1;
    n = 1;
  }
  for (const auto &c : FBlocList) n += c->ParseColors(TS, index);
  return n;
}

TSrtBloc *TSrtBloc::Last() {
  TSrtBloc *b = this;
  while (!b->FBlocList.empty()) b = b->FBlocList.back().get();
  return b;
}

TSrtBloc *PrevBloc(TSrtBloc *bloc) {
  TSrtBloc *parent = bloc ? bloc->Parent() : nullptr;
  if (!parent) return nullptr;
  // For a root holding A with children A1 and A2, then B, the block before B is A2 and the block
  // before A is the root.
  for (int i = 0; i < parent->Count(); ++i)
    if (parent->Child(i) == bloc) return i == 0 ? parent : parent->Child(i - 1)->Last();
  return nullptr;
}

TSrtBloc *NextBloc(TSrtBloc *bloc) {
  if (!bloc) return nullptr;
  if (bloc->Count() > 0) return bloc->Child(0);
  // A leaf's successor is the next sibling of its nearest ancestor-or-self that has one; null
  // marks the end of the tree.
  for (TSrtBloc *b = bloc; b->Parent(); b = b->Parent()) {
    TSrtBloc *parent = b->Parent();
    for (int i = 0; i + 1 < parent->Count(); ++i)
      if (parent->Child(i) == b) return parent->Child(i + 1);
  }
  return nullptr;
}

namespace {
bool IsBlank(QChar c) {
  // Only the plain space counts; tabs and no-break spaces stay in the text.
  return c == QLatin1Char(' ');
}
void TrimTrailingBlanks(QString &s) {
  int n = int(s.size());
  while (n > 0 && IsBlank(s[n - 1])) --n;
  s.truncate(n);
}
void TrimLeadingBlanks(QString &s) {
  int n = 0;
  while (n < s.size() && IsBlank(s[n])) ++n;
  s.remove(0, n);
}
}  // namespace

void TSrtBloc::CleanBlankCharacters(TSrtBloc &root) {
  TrimTrailingBlanks(root.Last()->FText);
  TrimAtBreaks(root);
}

// Line-break blocks trim the text around them; see TSrtBRTag.
void TrimAroundBreak(TSrtBloc *brk) {
  // Blocks that end up empty are passed over, so blanks spread over several blocks all go; the
  // first block with text left stops the walk.
  for (TSrtBloc *b = PrevBloc(brk); b; b = PrevBloc(b)) {
    TrimTrailingBlanks(b->FText);
    if (!b->FText.isEmpty()) break;
  }
  for (TSrtBloc *b = NextBloc(brk); b; b = NextBloc(b)) {
    TrimLeadingBlanks(b->FText);
    if (!b->FText.isEmpty()) break;
  }
}

QString TSrtBloc::parse(int depth) {
  QString S = FText.size() > kMaxSubtitleTextLength ? FText.left(kMaxSubtitleTextLength) : FText;
  if (S.size() != FText.size()) FText = S;
  FBlocList.clear();
  while (!S.isEmpty()) {
    TFoundTag found = FindTag(S);
    if (found.Position < 0) {
      if (!FBlocList.empty()) {
        Add(std::make_unique<TSrtBloc>(S));
        FText.clear();
      }
      return {};
    }
    const int p = found.Position;
    TSrtTag &tag = *found.Tag;
    if (p > 0) {
      Add(std::make_unique<TSrtBloc>(S.left(p)));
      FText.clear();
    }
    const QString after = S.mid(p + tag.Size());
    // A break covers no text, so it stays childless and the loop goes on at this level.
    if (tag.IsLineBreak()) {
      Add(tag.Clone());
      FText.clear();
      S = after;
    } else if (tag.EndTag() && tag.TagKind() == TagKind()) {
      // A block closed at once covers nothing.
      FText.clear();
      return after;
    } else {
      // The child parses all that follows and returns the text behind its closing tag, where this
      // block carries on. An unclosed child returns nothing, which ends this loop too.
      TSrtBloc *child = Add(tag.Clone());
      child->FText = after;
      FText.clear();
      // Deeper tags stay text: the child keeps all that follows.
      S = depth + 1 < kMaxTagDepth ? child->parse(depth + 1) : QString();
    }
  }
  return {};
}

bool TSrtTag::parse(const QString &Text, int i, int m) {
  int start = i + 1;
  // FEndTag has to be settled before Match, because a tag class may count the slash in its size,
  // as TSsaTag does.
  FEndTag = false;
  if (i + 1 < m && Text[i + 1] == QLatin1Char('/')) {
    FEndTag = true;
    start = i + 2;
  }
  return Match(Text, start, m);
}

TFoundTag FindTag(const QString &Text) {
  const int m = int(Text.size());
  // The last character never opens a tag.
  for (int p = 0; p + 1 < m; ++p) {
    const QChar c = Text[p];
    if (c != QLatin1Char('<') && c != QLatin1Char('{')) continue;
    // The first class that matches wins, so the factory order decides between tags that could read
    // the same text.
    for (TSrtTagMaker make : SrtTagFactory()) {
      std::unique_ptr<TSrtTag> tag = make();
      if (tag->parse(Text, p, m)) return {p, std::move(tag)};
    }
  }
  return {};
}
