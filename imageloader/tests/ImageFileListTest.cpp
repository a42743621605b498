// Image lists: events, focus, selection, sorting and custom order files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <climits>
#include <stdexcept>

#include "FileNameText.h"
#include "U_ImageFileList.h"
#include "U_SystemUtils.h"

namespace {

// A list that writes down every event it raises.
struct RecordedList {
  // Entry pointers taken from this list belong to it. Names are compared to check order and
  // pointers to check identity.
  TImageFileList list;
  QStringList events;

  // The handlers capture this, so a RecordedList has to stay where it was built: a copy would go
  // on writing into the events of the first one.
  RecordedList() {
    list.OnInsert = [this](TImageFileList *, int i, TImageFile *e) { events << QStringLiteral("insert %1 %2").arg(i).arg(e->Name()); };
    list.OnRemove = [this](TImageFileList *, int i, TImageFile *e) { events << QStringLiteral("remove %1 %2").arg(i).arg(e->Name()); };
    list.OnMove = [this](TImageFileList *, int a, int b) { events << QStringLiteral("move %1 %2").arg(a).arg(b); };
    list.OnFocus = [this](TImageFileList *, int i) { events << QStringLiteral("focus %1").arg(i); };
    list.OnSelect = [this](TImageFileList *, int i, bool s) { events << QStringLiteral("select %1 %2").arg(i).arg(s); };
  }
  // Swap recording is separate from the constructor because Sort has to give the same order with
  // and without a swap handler, and only some tests want the swaps written down.
  void SetSwapEvent() {
    list.OnSwap = [this](TImageFileList *, int a, int b) { events << QStringLiteral("swap %1 %2").arg(a).arg(b); };
  }
};

QStringList Names(const TImageFileList &list) {
  QStringList names;
  for (int i = 0; i < list.Count(); ++i) names << list.GetItem(i)->Name();
  return names;
}

// Each Add on a recorded list raises an insert event, which is why tests clear events after
// filling and before the step they measure.
void Fill(TImageFileList &list, const QStringList &names) {
  for (const QString &name : names) list.Add(name);
}

// QString::compare is case sensitive by default and goes by code units, so the order does not
// depend on the locale of the machine.
int ByName(TImageFile *a, TImageFile *b) {
  return QString::compare(a->Name(), b->Name());
}

}  // namespace

TEST(ImageFileList, AddInsertRemoveAndTheirEvents) {
  RecordedList r;
  Fill(r.list, {"C"});
  TImageFileList ab;
  Fill(ab, {"A", "B"});
  r.events.clear();
  // The source is walked from its end and each copy goes in at the same index: B enters at 0, then
  // A at 0 pushes B to 1. Walking forwards would need a growing index and would give other events.
  r.list.Insert(ab, 0);
  EXPECT_EQ(Names(r.list), QStringList({"A", "B", "C"}));
  EXPECT_EQ(r.events, QStringList({"insert 0 B", "insert 0 A"}));
  EXPECT_NE(r.list.GetItem(0), ab.GetItem(0)) << "entries are copies";

  r.events.clear();
  // Removing by an unknown name does nothing and raises no event, while removing by the pointer of
  // a foreign entry throws.
  r.list.Remove(QStringLiteral("nobody"));
  EXPECT_TRUE(r.events.isEmpty());
  EXPECT_EQ(r.list.Count(), 3);
  r.list.Remove(QStringLiteral("B"));
  EXPECT_EQ(r.events, QStringList({"remove 1 B"}));
  EXPECT_THROW(r.list.Remove(ab.GetItem(0)), std::out_of_range) << "an entry of another list";
  EXPECT_THROW(r.list.GetItem(2), std::out_of_range);
  EXPECT_THROW(r.list.GetItem(-1), std::out_of_range);
  // Two entries are left, so index 3 is out of range, but index 2, equal to the count, is a valid
  // place and appends.
  EXPECT_THROW(r.list.Insert(QStringLiteral("X"), 3), std::out_of_range);

  r.list.Insert(QStringLiteral("Z"), 2);
  r.list.Add(ab);
  EXPECT_EQ(Names(r.list), QStringList({"A", "C", "Z", "A", "B"}));
  EXPECT_EQ(r.list.IndexOf(QStringLiteral("A")), 0) << "the first of that name";
  EXPECT_EQ(r.list.IndexOf(QStringLiteral("a")), -1) << "case counts";
  // Lookup by pointer tells apart entries of one name: the second A is found at 3, although a
  // lookup by its name stops at 0.
  EXPECT_EQ(r.list.IndexOf(r.list.GetItem(3)), 3);
  EXPECT_EQ(r.list.IndexOf(static_cast<TImageFile *>(nullptr)), -1);

  r.events.clear();
  r.list.clear();
  // Clearing goes from the last entry to the first, so each reported index is the place the entry
  // really had at that moment. A view that mirrors the list can apply the events one by one.
  EXPECT_EQ(r.events, QStringList({"remove 4 B", "remove 3 A", "remove 2 Z", "remove 1 C", "remove 0 A"}));
  EXPECT_EQ(r.list.Count(), 0);
}

TEST(ImageFileList, MoveAndSwap) {
  struct Case {
    // The destination is a gap counted before the entry is taken out. Moving A from 0 to 3 in A B
    // C D puts it in front of D, giving B C A D; 4, the count, means the end. Destinations 1 and 2
    // for source 1 both leave B where it is.
    int dst, src;
    QStringList expected;
  };
  const Case cases[] = {{3, 0, {"B", "C", "A", "D"}},
                        {0, 3, {"D", "A", "B", "C"}},
                        {4, 0, {"B", "C", "D", "A"}},
                        {1, 1, {"A", "B", "C", "D"}},
                        {2, 1, {"A", "B", "C", "D"}}};
  for (const Case &c : cases) {
    RecordedList r;
    Fill(r.list, {"A", "B", "C", "D"});
    r.events.clear();
    r.list.Move(c.dst, c.src);
    EXPECT_EQ(Names(r.list), c.expected) << c.dst << " " << c.src;
    // Even a move that changes nothing raises its event, with the arguments as they were passed.
    EXPECT_EQ(r.events, QStringList({QStringLiteral("move %1 %2").arg(c.dst).arg(c.src)}));
  }
  RecordedList r;
  r.SetSwapEvent();
  Fill(r.list, {"A", "B", "C"});
  r.events.clear();
  r.list.Swap(0, 2);
  EXPECT_EQ(Names(r.list), QStringList({"C", "B", "A"}));
  EXPECT_EQ(r.events, QStringList({"swap 0 2"}));
  // With three entries, a source or swap index of 3 is already too large, although a destination
  // of 3 would be accepted. The names are compared once more at the end to show that a refused
  // call changed nothing.
  EXPECT_THROW(r.list.Swap(0, 3), std::out_of_range);
  EXPECT_THROW(r.list.Move(5, 0), std::out_of_range);
  EXPECT_THROW(r.list.Move(0, 3), std::out_of_range);
  EXPECT_EQ(Names(r.list), QStringList({"C", "B", "A"}));
}

// The focused entry is never left pointing at a freed one: every way of
// removing it clears the focus.
TEST(ImageFileList, RemovingTheFocusedEntryClearsTheFocus) {
  // Each way has to get rid of B, the entry at index 1 that holds the focus; the others may go or
  // stay.
  const std::function<void(TImageFileList &)> removals[] = {
      [](TImageFileList &l) { l.Remove(l.GetItem(1)); },
      [](TImageFileList &l) { l.Remove(QStringLiteral("B")); },
      [](TImageFileList &l) { l.clear(); },
      [](TImageFileList &l) {
        TImageFileList other;
        Fill(other, {"A", "C", "D"});
        // Update drops B because the other list has no entry of that name.
        l.Update(other);
      },
      [](TImageFileList &l) { l.Assign(nullptr); },
  };
  for (const auto &remove : removals) {
    RecordedList r;
    Fill(r.list, {"A", "B", "C"});
    r.list.SetFocusedImage(r.list.GetItem(1));
    // This makes sure the focus was set at all; otherwise the null check after the removal would
    // prove nothing.
    ASSERT_EQ(r.events.last(), "focus 1");
    remove(r.list);
    EXPECT_EQ(r.list.FocusedImage(), nullptr);
    EXPECT_EQ(r.list.IndexOf(QStringLiteral("B")), -1);
  }
  // Removing another entry keeps the focus.
  RecordedList r;
  Fill(r.list, {"A", "B", "C"});
  // The focus follows the entry and not its index: once A is gone, B sits at 0 instead of 1 and is
  // still focused.
  TImageFile *b = r.list.GetItem(1);
  r.list.SetFocusedImage(b);
  r.list.Remove(QStringLiteral("A"));
  EXPECT_EQ(r.list.FocusedImage(), b);
}

TEST(ImageFileList, FocusAndSelectionEvents) {
  RecordedList r;
  Fill(r.list, {"A", "B", "C"});
  TImageFileList other;
  Fill(other, {"X"});
  r.events.clear();
  // A foreign entry, the entry already focused and null are all ignored without an event. Of the
  // four calls here only the first one with entry 2 is recorded, and null does not clear the
  // focus.
  r.list.SetFocusedImage(other.GetItem(0));
  EXPECT_EQ(r.list.FocusedImage(), nullptr) << "an entry of another list";
  r.list.SetFocusedImage(r.list.GetItem(2));
  r.list.SetFocusedImage(r.list.GetItem(2));
  r.list.SetFocusedImage(nullptr);
  EXPECT_EQ(r.list.FocusedImage(), r.list.GetItem(2));
  // The selection is set on the entry itself, yet the event comes from the list and carries the
  // entry's current index. The flag is printed as 1 or 0.
  r.list.GetItem(1)->SetSelected(true);
  r.list.GetItem(0)->SetSelected(true);
  r.list.GetItem(1)->SetSelected(false);
  EXPECT_EQ(r.events, QStringList({"focus 2", "select 1 1", "select 0 1", "select 1 0"}));
  EXPECT_EQ(r.list.SelectedCount(), 1);
}

TEST(ImageFileList, GetSelectionByKind) {
  TImageFileList list;
  Fill(list, {"dir1", "a.jpg", "dir2", "b.jpg", "c.jpg"});
  // Entries count as folders until they are marked as files, so dir1 and dir2 need no call. b.jpg
  // is a file that stays unselected and must be missing from every result.
  for (int i : {1, 3, 4}) list.GetItem(i)->SetIsFile(true);
  for (int i : {0, 1, 2, 4}) list.GetItem(i)->SetSelected(true);
  struct Case {
    bool folders, files;
    QStringList expected;
  };
  const Case cases[] = {{true, false, {"dir1", "dir2"}},
                        {false, true, {"a.jpg", "c.jpg"}},
                        {true, true, {"dir1", "a.jpg", "dir2", "c.jpg"}},
                        {false, false, {}}};
  for (const Case &c : cases) {
    RecordedList selection;
    Fill(selection.list, {"old"});
    // Here source and receiver are the same list. Its entry is not selected, so a call that
    // emptied the receiver before looking at the source would lose it.
    selection.list.GetSelection(selection.list, true, true);
    EXPECT_EQ(Names(selection.list), QStringList({"old"})) << "a list is not its own selection";
    // The receiver is emptied first: "old" is gone in each case, even where neither kind is asked
    // for and nothing is copied.
    list.GetSelection(selection.list, c.folders, c.files);
    EXPECT_EQ(Names(selection.list), c.expected);
    EXPECT_EQ(selection.list.SelectedCount(), 0) << "copies are not selected";
  }
}

// Assign and Update copy entries but never the receiver's selection and
// selection event.
TEST(ImageFileList, AssignAndUpdate) {
  RecordedList r;
  Fill(r.list, {"A", "B", "C"});
  TImageFileList source;
  Fill(source, {"B", "D"});
  source.GetItem(1)->SetDisplayName(QStringLiteral("dee"));
  r.events.clear();
  // Update works by name. Entries the source lacks go first, from the end: C at 2, then A at 0.
  // Then D is inserted at its place in the source. B is in both lists, so it stays and raises no
  // event.
  r.list.Update(source);
  EXPECT_EQ(Names(r.list), QStringList({"B", "D"}));
  EXPECT_EQ(r.events, QStringList({"remove 2 C", "remove 0 A", "insert 1 D"}));
  EXPECT_EQ(r.list.GetItem(1)->DisplayName(), "dee");

  r.events.clear();
  // Assign, unlike Update, removes and inserts everything again even though the names already
  // agree.
  r.list.Assign(&source);
  EXPECT_EQ(r.events, QStringList({"remove 1 D", "remove 0 B", "insert 0 B", "insert 1 D"}));
  r.list.Assign(&r.list);
  EXPECT_EQ(Names(r.list), QStringList({"B", "D"})) << "assigning a list to itself keeps it";

  // The selection handler of copied entries is the receiving list's.
  source.GetItem(0)->SetSelected(true);
  // The source entry is selected, but its copy arrives unselected. The event raised further down
  // has index 2, the copy's place in the receiving list, not 0, its place in the source.
  r.list.Add(*source.GetItem(0));
  EXPECT_FALSE(r.list.GetItem(2)->Selected());
  r.events.clear();
  r.list.GetItem(2)->SetSelected(true);
  EXPECT_EQ(r.events, QStringList({"select 2 1"}));
}

namespace {

// The plain insertion sort, as a reference: one swap record per exchange.
QStringList ReferenceSort(std::vector<TImageFile *> &v, const TImageSortProc &proc, int inDec) {
  QStringList swaps;
  const auto pass = [&](const std::function<int(TImageFile *, TImageFile *)> &cmp) {
    for (size_t i = 1; i < v.size(); ++i) {
      // The strict comparison stops at an equal neighbour, which keeps equal entries in their
      // former order. The second pass relies on that to preserve the order made by the first.
      for (size_t c = i; c > 0 && cmp(v[c], v[c - 1]) < 0; --c) {
        swaps << QStringLiteral("swap %1 %2").arg(c - 1).arg(c);
        std::swap(v[c - 1], v[c]);
      }
    }
  };
  if (proc) {
    pass([&](TImageFile *a, TImageFile *b) {
      const int r = proc(a, b);
      // The answer is cut down to -1, 0 or 1 before the direction is applied, because INT_MIN
      // times -1 does not fit an int.
      return inDec * ((r > 0) - (r < 0));
    });
  }
  // Folders give 0 and files 1, so folders come first whatever the direction, and this pass runs
  // even when there is no comparison.
  pass([](TImageFile *a, TImageFile *b) { return int(a->IsFile()) - int(b->IsFile()); });
  return swaps;
}

std::vector<TImageFile *> Entries(const TImageFileList &list) {
  std::vector<TImageFile *> v;
  for (int i = 0; i < list.Count(); ++i) v.push_back(list.GetItem(i));
  return v;
}

}  // namespace

TEST(ImageFileList, SortByNameDescendingWithSwapEvents) {
  RecordedList r;
  r.SetSwapEvent();
  Fill(r.list, {"C", "A", "B"});
  // With every entry a file, the folder pass finds nothing to exchange, and the recorded swaps
  // come from the name order alone.
  for (int i = 0; i < 3; ++i) r.list.GetItem(i)->SetIsFile(true);
  r.events.clear();
  // Descending from C A B: A stays behind C, then B passes A with one exchange of 1 and 2 and
  // stops at C.
  r.list.Sort(ByName, -1);
  EXPECT_EQ(Names(r.list), QStringList({"C", "B", "A"}));
  EXPECT_EQ(r.events, QStringList({"swap 1 2"}));
  // An answer of INT_MIN is "before", also descending.
  r.list.Sort([](TImageFile *a, TImageFile *b) { return a->Name() < b->Name() ? INT_MIN : 1; }, -1);
  EXPECT_EQ(Names(r.list), QStringList({"C", "B", "A"}));
  r.list.Sort([](TImageFile *a, TImageFile *b) { return a->Name() < b->Name() ? INT_MIN : 1; }, 1);
  EXPECT_EQ(Names(r.list), QStringList({"A", "B", "C"}));
}

// With a swap handler, the same order and the same events as the plain
// insertion sort; without one, the same order. Random lists full of equal
// keys, folders mixed in, both directions, with and without a comparison.
TEST(ImageFileList, SortMatchesTheInsertionSort) {
  // The fixed seed builds the same lists on each run, so a round number in a failure message can
  // be reproduced.
  QRandomGenerator random(17);
  // Compares the first letter only, so many entries are equal.
  const TImageSortProc byLetter = [](TImageFile *a, TImageFile *b) {
    return int(a->Name()[0].unicode()) - int(b->Name()[0].unicode());
  };
  for (int round = 0; round < 40; ++round) {
    const int n = int(random.bounded(1, 60));
    const int inDec = round % 2 ? -1 : 1;
    // Rounds 3, 10, 17, 24, 31 and 38 sort without a comparison, by folder and file only. They are
    // both odd and even, so both directions are covered.
    const TImageSortProc proc = round % 7 == 3 ? TImageSortProc() : byLetter;
    RecordedList withEvents;
    TImageFileList without;
    for (int i = 0; i < n; ++i) {
      // The letter, one of four, is the sort key, and the number makes each name unique. Entries
      // with equal keys can therefore be told apart, and a sort that changed their order would be
      // noticed.
      const QString name = QString(QChar('a' + int(random.bounded(4)))) + QString::number(i);
      const bool file = random.bounded(3) != 0;
      for (TImageFileList *l : {&withEvents.list, &without}) l->Add(name)->SetIsFile(file);
    }
    // The reference is worked out before the list is sorted, from the same starting order. Its
    // pointers are read again afterwards, so Sort must rearrange the entries and not replace them.
    std::vector<TImageFile *> reference = Entries(withEvents.list);
    const QStringList swaps = ReferenceSort(reference, proc, inDec);
    withEvents.SetSwapEvent();
    withEvents.events.clear();
    withEvents.list.Sort(proc, inDec);
    without.Sort(proc, inDec);
    QStringList expected;
    for (TImageFile *e : reference) expected << e->Name();
    EXPECT_EQ(Names(withEvents.list), expected) << "round " << round;
    EXPECT_EQ(withEvents.events, swaps) << "round " << round;
    EXPECT_EQ(Names(without), expected) << "round " << round;
  }
}

namespace {

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
// of stopping the test.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, which must therefore return void. The bytes
// reach the file at the latest when the QFile is destroyed, before the caller reads it.
void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// QStringEncoder writes no byte order mark by default, so the two bytes are put in front by hand.
QByteArray Utf16Le(const QString &text, bool mark = true) {
  QByteArray bytes = mark ? QByteArray("\xFF\xFE", 2) : QByteArray();
  return bytes + QStringEncoder(QStringConverter::Utf16LE)(text);
}

}  // namespace

TEST(ImageFileList, SaveListToWritesTheExactForm) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("photos"), cache = tmp.filePath("cache/a/b");
  ASSERT_TRUE(QDir().mkpath(folder));
  TImageFileList list;
  Fill(list, {folder + "/Été.jpg", folder + "/写真.png", folder + "/b"});
  // The cache folder does not exist yet and is made by the call. The file holds the sort mode, the
  // direction as 1 or 0, then the names without their folder, with no line end after the last.
  // Slashes at the end of either folder make no difference.
  list.SaveListTo(cache + "/", folder + "/", "order.lst", 3, true);
  EXPECT_EQ(ReadAll(cache + "/order.lst"), Utf16Le(QStringLiteral("3\r\n1\r\nÉté.jpg\r\n写真.png\r\nb")));

  TImageFileList back;
  back.LoadListFrom(cache, folder, "order.lst");
  EXPECT_EQ(Names(back), Names(list));

  // Names may end in a carriage return; they come back whole, the last one too.
  TImageFileList returns;
  Fill(returns, {folder + "/a\r", folder + "/b\r"});
  // The names part becomes "a\r\r\nb\r". Reading may take just one carriage return together with a
  // line feed, and none from the last line, which has no line feed.
  returns.SaveListTo(cache, folder, "returns.lst", 1, false);
  TImageFileList returned;
  returned.LoadListFrom(cache, folder, "returns.lst");
  EXPECT_EQ(Names(returned), Names(returns));

  // An empty list: two lines, read back as no entries.
  TImageFileList empty;
  empty.SaveListTo(cache, folder, "empty.lst", 0, false);
  EXPECT_EQ(ReadAll(cache + "/empty.lst"), Utf16Le(QStringLiteral("0\r\n0")));
  RecordedList loaded;
  Fill(loaded.list, {"old"});
  // The old entry is removed with its event even though the file names nothing to take its place.
  loaded.list.LoadListFrom(cache, folder, "empty.lst");
  EXPECT_EQ(loaded.list.Count(), 0);
  EXPECT_EQ(loaded.events, QStringList({"insert 0 old", "remove 0 old"}));

  // No folder, nothing written.
  list.SaveListTo(cache, tmp.filePath("missing"), "none.lst", 0, false);
  EXPECT_FALSE(QFile::exists(cache + "/none.lst"));
}

TEST(ImageFileList, OrderListFromBothForms) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("photos"), cache = tmp.filePath("cache");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QDir().mkpath(cache));
  struct Case {
    const char *what;
    QByteArray bytes;
    // The modes expected after reading; files of full paths carry none and give the defaults 0 and
    // 1.
    int sort, crease;
    QStringList order;  // of the list A, B, C, D, or of list
    QStringList list = {};
  };
  const QString f = folder + "/";
  // A name that is not UTF-8, and the name Qt's text of it would spell.
  const QByteArray stray = QByteArray("a\xFF") + "b", utf8Mark("\xEF\xBB\xBF");
  const QString strayName = FileNameFromBytes(stray), lookalike = QStringLiteral("a\uFFFDb");
  // Both names are in the list, so decoding the stray byte to the replacement character would move
  // the lookalike forward instead of the right entry.
  const QStringList strayList{"A", strayName, lookalike}, strayFirst{strayName, "A", lookalike};
  // Entries the file names come first in its order and the rest follow in their old order: C and A
  // out of A B C D give C A B D. Names that are not in the list are passed over. A file holding
  // only "3" leaves both modes at their defaults.
  const Case cases[] = {
      {"own form", Utf16Le("2\r\n0\r\nC\r\nA"), 2, 0, {"C", "A", "B", "D"}},
      {"own form, lines leaving the folder skipped",
       Utf16Le("5\r\n1\r\n../photos/D\r\nsub/C\r\n.\r\n..\r\n\r\nB\r\nnone\r\nB\r\nA"), 5, 1, {"B", "A", "C", "D"}},
      {"full paths in UTF-8", (f + "D\n" + tmp.filePath("other/A") + "\n" + f + "B\n").toUtf8(), 0, 1,
       {"D", "B", "A", "C"}},
      {"full paths in UTF-8 with a mark, CR LF", "\xEF\xBB\xBF" + (f + "C\r\n" + f + "A\r\n").toUtf8(), 0, 1,
       {"C", "A", "B", "D"}},
      {"full paths in UTF-16", Utf16Le(f + "B\r\n" + f + "sub/A\r\n" + f + "A"), 0, 1, {"B", "A", "C", "D"}},
      {"full paths beginning with numbers", (f + "7\n" + f + "D\n").toUtf8(), 0, 1, {"D", "A", "B", "C"}},
      // The modes are read while the lines are numbers; the names start at
      // the third line whatever the first two hold.
      {"own form, a second line that is no number", Utf16Le("5\r\nx\r\nC\r\nA"), 5, 1, {"C", "A", "B", "D"}},
      {"own form, a first line that is no number", Utf16Le("x\r\n0\r\nC\r\nA"), 0, 1, {"C", "A", "B", "D"}},
      {"own form, one line", Utf16Le("3"), 0, 1, {"A", "B", "C", "D"}},
      // UTF-8 names are taken by their bytes, with or without the mark.
      {"full path not in UTF-8", f.toUtf8() + stray + "\n", 0, 1, strayFirst, strayList},
      {"full path not in UTF-8, with a mark", utf8Mark + f.toUtf8() + stray, 0, 1, strayFirst, strayList},
      {"own form, a name not in UTF-8", "4\n1\n" + stray + "\nA", 4, 1, strayFirst, strayList},
      {"own form, a name not in UTF-8, with a mark", utf8Mark + "4\r\n0\r\n" + stray, 4, 0, strayFirst, strayList},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(cache + "/order", c.bytes);
    RecordedList r;
    QStringList entries;
    for (const QString &name : c.list.isEmpty() ? QStringList{"A", "B", "C", "D"} : c.list) entries << f + name;
    Fill(r.list, entries);
    r.events.clear();
    // No case expects -7, so a mode that was left unwritten would show.
    int sort = -7, crease = -7;
    r.list.OrderListFrom(sort, crease, cache, folder, "order");
    QStringList names;
    for (const QString &n : Names(r.list)) names << n.mid(f.size());
    EXPECT_EQ(names, c.order);
    EXPECT_EQ(sort, c.sort);
    EXPECT_EQ(crease, c.crease);
    // Reordering raises no insert, remove, move, focus or select event, so whoever shows the list
    // has to refresh it after the call. Swaps would not be seen here, as no swap handler is set.
    EXPECT_TRUE(r.events.isEmpty());

    // Loading takes the same names, as entries of this folder.
    TImageFileList loaded;
    loaded.LoadListFrom(cache, folder, "order");
    for (int i = 0; i < loaded.Count(); ++i) EXPECT_TRUE(loaded.GetItem(i)->Name().startsWith(f));
  }
  // A name given again keeps its first place only, in either form, and is
  // loaded once.
  for (const QByteArray &bytes :
       {Utf16Le("1\r\n0\r\nB\r\nA\r\nB\r\nA"), (f + "B\n" + f + "A\n" + f + "B\n").toUtf8()}) {
    WriteAll(cache + "/order", bytes);
    // The names come back relative to the folder in both forms, even where the file holds full
    // paths.
    EXPECT_EQ(ReadCustomOrderFile(cache + "/order", folder).Names, QStringList({"B", "A"}));
    TImageFileList loaded;
    loaded.LoadListFrom(cache, folder, "order");
    EXPECT_EQ(loaded.Count(), 2);
  }
  // No file, or no folder: the modes' defaults and the order kept.
  TImageFileList list;
  Fill(list, {f + "A", f + "B"});
  // Both start away from the defaults 0 and 1, so the checks show that a missing file resets them.
  int sort = 4, crease = 4;
  list.OrderListFrom(sort, crease, cache, folder, "missing");
  EXPECT_EQ(sort, 0);
  EXPECT_EQ(crease, 1);
  WriteAll(cache + "/order", Utf16Le("2\r\n0\r\nB"));
  // The order file is valid here, with mode 2 and B first. Since the folder is gone, neither is
  // used.
  list.OrderListFrom(sort, crease, cache, tmp.filePath("gone"), "order");
  EXPECT_EQ(sort, 0);
  EXPECT_EQ(Names(list), QStringList({f + "A", f + "B"}));
}

TEST(ImageFileList, DiskNotificationIsRegistered) {
  // Qt keeps the numbers below QEvent::User for its own events, so a custom event has to lie at or
  // above it.
  EXPECT_GE(int(WM_DISK_SHELL_NOTIFICATION()), int(QEvent::User));
  // Registering the same name again gives the same number, which lets separate callers agree on
  // the event by its name alone.
  EXPECT_EQ(WM_DISK_SHELL_NOTIFICATION(), RegisterNamedEvent(QStringLiteral("WM_DISK_SHELL_NOTIFICATION")));
}
