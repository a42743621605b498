// The language list on a real window (offscreen): rows, clicks, refusals,
// margins and drawing.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "LocaliserFixture.h"
#include "U_locale_choice.h"
#include "ZelRegistry.h"

namespace {
// A localiser with French, German and Spanish files, French selected.
struct TChoiceFixture : TLocaliserFixture {
  // Derived members are destroyed before base members, so this list goes before the localiser it
  // shows.
  TLocaleListBox list;
  int changes = 0;

  // Start comes first, so the window's texts are in the stores when the files are written;
  // HotLanguageSwitch then lists the files. The change handler is set only after French is
  // selected, so the count starts from 0.
  TChoiceFixture() {
    localiser.Start();
    WriteLocaleFile(1036);
    WriteLocaleFile(1031, [](const QString &t) { return "DE " + t; });
    WriteLocaleFile(3082, [](const QString &t) { return "ES " + t; });
    localiser.HotLanguageSwitch();
    localiser.locale_files.Select("TST_France.ini");
    localiser.OnLocaleFileChanged = [this](TLocaliser *, TLocale_file *) { ++changes; };
    list.resize(300, 200);
  }
};
}  // namespace

TEST(LocaleListBox, ShowsEveryFileAndFollowsTheSelection) {
  TChoiceFixture f;
  f.list.set_localiser(&f.localiser);
  ASSERT_EQ(f.list.count(), 3);
  EXPECT_EQ(f.list.FileAt(f.list.currentRow()), f.localiser.selected());
  EXPECT_EQ(f.list.item(f.list.currentRow())->text(), f.localiser.selected()->Display_string());

  f.list.setCurrentRow(f.list.currentRow());  // the selected language again: nothing
  EXPECT_EQ(f.changes, 0);
  // Items 0, 1 and 2 are France, Germany and Spain; RowOf turns a file into its row, so nothing is
  // assumed about the order of the rows.
  const int german = f.list.RowOf(f.localiser.locale_files.Item(1));
  f.list.setCurrentRow(german);  // the user picks German
  EXPECT_EQ(f.changes, 1);
  EXPECT_EQ(f.w.btSave->text(), "DE Save");
  EXPECT_EQ(TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, kRegKey, "locale_file", ""),
            "TST_Germany.ini");

  // Code selecting a language moves the list without a click of its own.
  f.localiser.set_selected(f.localiser.locale_files.Item(2));
  EXPECT_EQ(f.list.currentRow(), f.list.RowOf(f.localiser.locale_files.Item(2)));
  // The counter follows the localiser, not clicks; the row moving in answer adds no third change.
  EXPECT_EQ(f.changes, 2);
  f.localiser.set_selected(nullptr);
  EXPECT_TRUE(f.list.selectedItems().isEmpty());

  // Files leaving the list leave the rows.
  f.localiser.locale_files.Delete(0);
  EXPECT_EQ(f.list.count(), 2);
  f.list.set_localiser(nullptr);
  EXPECT_EQ(f.list.count(), 0);
}

TEST(LocaleListBox, RefusedChangePutsTheSelectionBack) {
  TChoiceFixture f;
  f.list.set_localiser(&f.localiser);
  f.localiser.OnLocaleFileChanging = [](TLocaliser *, TLocale_file *, TLocale_file *, bool &allowed) {
    allowed = false;
  };
  const int french = f.list.currentRow();
  // The row moves before the localiser has agreed, so a refusal has to move it back.
  f.list.setCurrentRow(f.list.RowOf(f.localiser.locale_files.Item(1)));
  EXPECT_EQ(f.list.currentRow(), french);
  EXPECT_EQ(f.w.btSave->text(), French("Save"));
  EXPECT_EQ(f.changes, 0);
}

TEST(LocaleListBox, ForgetsALocaliserThatGoes) {
  // Declared outside the block so that it outlives the localiser, which the fixture's own list
  // cannot do.
  TLocaleListBox list;
  {
    TChoiceFixture f;
    f.list.set_localiser(&f.localiser);
    list.set_localiser(&f.localiser);
    EXPECT_EQ(list.count(), 3);
  }
  EXPECT_EQ(list.localiser(), nullptr);
  EXPECT_EQ(list.count(), 0);
}

TEST(LocaleListBox, MarginsAndRowLayout) {
  TChoiceFixture f;
  // Values are held to 0..10: 20 becomes 10, -5 becomes 0 and 4 stays.
  const struct { int set, stored; } margins[] = {{20, 10}, {-5, 0}, {4, 4}};
  for (const auto &m : margins) {
    f.list.set_flag_margin(m.set);
    EXPECT_EQ(f.list.flag_margin(), m.stored);
  }
  f.list.set_flag_margin(2);
  QRect flag, text;
  const QRect row(0, 0, 200, 32);
  f.list.RowLayout(row, f.localiser.locale_files.Item(0), flag, text);
  EXPECT_TRUE(flag.isEmpty());  // no flag picture
  EXPECT_EQ(text.left(), 2 + f.list.text_margin());

  QImage blue(30, 20, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  // The missing picture was not remembered: the same file finds its flag once one is in the
  // folder.
  ASSERT_TRUE(blue.save(f.dir.filePath("Lang/flag_France.png")));
  f.list.RowLayout(row, f.localiser.locale_files.Item(0), flag, text);
  // The height is 32 less a margin of 2 above and below, 28; the width keeps the picture's 30:20
  // shape, 28 * 30 / 20 = 42.
  EXPECT_EQ(flag, QRect(4, 2, 42, 28));
  EXPECT_EQ(text.left(), 2 + 42 + 2 + 6);  // past the flag and its margin

  f.list.set_localiser(&f.localiser);
  f.list.show();
  const QImage shot = f.list.viewport()->grab().toImage();
  const QRect first = f.list.visualItemRect(f.list.item(f.list.RowOf(f.localiser.locale_files.Item(0))));
  EXPECT_EQ(first.height(), TLocaleListBox::kRowHeight);
  // Laid out as above, the flag covers x 4 to 45 of its row, so a point 20 in lies inside it.
  EXPECT_EQ(QColor(shot.pixel(first.left() + 20, first.center().y())), QColor(Qt::blue));
}
