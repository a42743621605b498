// Stored strings, their status and validation keys, the hash table and the
// stores with their locale-file and original-file sections.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>

#include "U_In_Code_Strings.h"
#include "U_String_Parser.h"
#include "UnicodeIniFile.h"

namespace {
// Stands in for the localiser that owns the stores.
class TFakeOwner : public TStoredStringsOwner {
 public:
  int Revision = 3;
  int ModifiedCount = 0, AppliedCount = 0;
  QList<TCollectionNotification> Notes;
  // The stores come after the counters and Notes, so they are destroyed first and a late
  // notification would still find those fields alive.
  Tin_code_strings InCode{this};
  Tin_comps_strings InComps{this};

  int current_revision() const override { return Revision; }
  void SetModified() override { ++ModifiedCount; }
  void DoStoredStringNotify(TStored_string *, TCollectionNotification action) override { Notes << action; }
  Tin_code_strings *in_code_store() override { return &InCode; }
  void in_code_applied() override { ++AppliedCount; }
};

// The cast relies on InCode creating Tin_code_string objects, as direct_add returns the base type.
// The original text is the key, and passing 0 as localeRev gives a string that counts as not yet
// translated.
Tin_code_string *AddCode(TFakeOwner &o, const QString &original, const QString &locale, int localeRev) {
  auto *s = static_cast<Tin_code_string *>(o.InCode.direct_add(original));
  s->set_locale(locale);
  s->set_locale_rev(localeRev);
  return s;
}
}  // namespace

// Obsolete comes before all other states, even with a locale revision of 0. Then 0 means new, a
// number below the string's revision needs an update and one above it needs a check. At equal
// revisions the translation must still hold the placeholders, so "fichiers" without %d is invalid,
// and a string under validation needs a matching key. Only the up-to-date state is applied without
// force.
TEST(StoredString, StatusTable) {
  const struct {
    QString original, locale;
    int revision, localeRev;
    bool obsolete, validation, goodKey;
    TStored_string_status status;
  } cases[] = {
      {"%d files", "%d fichiers", 3, 0, false, false, false, STS_NEW_STRING},
      {"%d files", "%d fichiers", 3, 2, false, false, false, STS_NEED_UPDATE},
      {"%d files", "%d fichiers", 3, 4, false, false, false, STS_CHECK_UPDATE},
      {"%d files", "%d fichiers", 3, 3, false, false, false, STS_UP_TO_DATE},
      {"%d files", "fichiers", 3, 3, false, false, false, STS_INVALID},
      {"%d files", "%d fichiers", 3, 3, false, true, false, STS_NEED_KEY},
      {"%d files", "%d fichiers", 3, 3, false, true, true, STS_UP_TO_DATE},
      {"%d files", "%d fichiers", 3, 3, true, false, false, STS_OBSOLETE},
      {"%d files", "%d fichiers", 3, 0, true, false, false, STS_OBSOLETE},
  };
  for (const auto &c : cases) {
    TFakeOwner o;
    o.Revision = c.revision;
    Tin_code_string *s = AddCode(o, c.original, c.locale, c.localeRev);
    s->set_obsolete(c.obsolete);
    s->set_ValidationRequired(c.validation);
    if (c.goodKey) s->set_key(s->BuildKey());
    EXPECT_EQ(s->status(), c.status) << StoredStringStatusText(c.status).toStdString();
    EXPECT_EQ(s->update_locale(false), c.status == STS_UP_TO_DATE);
    EXPECT_EQ(s->OkToApply(), c.status == STS_UP_TO_DATE);
  }
  EXPECT_EQ(StoredStringStatusText(STS_NEED_KEY), "unverified");
}

// The key binds a translation to its revision: it is eight hexadecimal digits that depend on both,
// and a later change of either makes it fail until a new one is built.
TEST(StoredString, ValidationKeyFollowsTranslationAndRevision) {
  TFakeOwner o;
  Tin_code_string *s = AddCode(o, "Open", "Ouvrir", 3);
  s->set_ValidationRequired(true);
  EXPECT_FALSE(s->KeyValid());  // no key
  const QString key = s->BuildKey();
  EXPECT_EQ(key.size(), 8);
  EXPECT_EQ(key, key.toUpper());
  s->set_key(key.toLower());  // read as a number, case does not matter
  EXPECT_TRUE(s->KeyValid());
  s->set_locale("Ouvrir!");  // changed without a new key: refused
  EXPECT_EQ(s->status(), STS_NEED_KEY);
  s->set_locale("Ouvrir");
  // The text is again the one the key was made for, so the move from revision 3 to 4 alone must
  // refuse it.
  s->set_locale_rev(4);
  o.Revision = 4;
  EXPECT_FALSE(s->KeyValid());
  s->set_key("not hex");
  EXPECT_FALSE(s->KeyValid());
  EXPECT_GT(o.ModifiedCount, 0);
}

TEST(StoredStringHash, ShadowingAndChains) {
  // The hash holds pointers to strings that o.InCode owns. It is declared before o and so outlives
  // them, which means its destructor must not touch the strings.
  TStored_StringHash hash(512);
  // 97 rotated left by 2 is 388, and 388 xor 98 is 486. That is below the 512 buckets, so it is
  // the result as it stands.
  EXPECT_EQ(hash.HashOf("ab"), 486u);  // ((97 rol 2) xor 98)
  TFakeOwner o;
  TStored_string *first = o.InCode.direct_add("x");
  TStored_string *second = o.InCode.direct_add("y");
  hash.Add("k", first);
  // A second entry under the same key hides the first one, and Remove takes away just the newest.
  hash.Add("k", second);
  EXPECT_EQ(hash.ValueOf("k"), second);
  EXPECT_EQ(hash.ValueOf("K"), nullptr);
  hash.Remove("k");
  EXPECT_EQ(hash.ValueOf("k"), first);
  // Many keys in few buckets.
  TStored_StringHash small(3);
  // With 3 buckets for 100 keys at least one chain holds 34 or more, so lookups have to compare
  // keys along it.
  for (int i = 0; i < 100; ++i) small.Add(QString::number(i), i % 2 ? first : second);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(small.ValueOf(QString::number(i)), i % 2 ? first : second);
  small.Clear();
  EXPECT_EQ(small.ValueOf("5"), nullptr);
}

// A number after the last dot is the index, the part before it the property and the rest the
// component: "frmImage.cbMode.@.0" gives frmImage.cbMode, @ and 0. Without a number the index is
// -1, and a key without dots is all name.
TEST(CompString, KeySplitsIntoNamePropertyAndIndex) {
  const struct {
    QString key, name, prop;
    int index;
  } cases[] = {
      {"FrmOptions.cb_defaultsortmode.Items.2", "FrmOptions.cb_defaultsortmode", "Items", 2},
      {"frmImage.btSave.Hint", "frmImage.btSave", "Hint", -1},
      {"frmImage.cbMode.@.0", "frmImage.cbMode", "@", 0},
      {"solo", "solo", "", -1},
  };
  for (const auto &c : cases) {
    TFakeOwner o;
    auto *s = static_cast<Tin_comp_string *>(o.InComps.direct_add(c.key));
    EXPECT_EQ(s->name(), c.name);
    EXPECT_EQ(s->prop_name(), c.prop);
    EXPECT_EQ(s->prop_index(), c.index);
    EXPECT_EQ(o.InComps.Find(s->StringForSorting()), s);
  }
  TFakeOwner o;
  auto *s = static_cast<Tin_comp_string *>(o.InComps.direct_add("frm.bt.text"));
  s->set_prop_name("toolTip");
  EXPECT_EQ(o.InComps.Find("frm.bt.text"), nullptr);
  EXPECT_EQ(o.InComps.Find("frm.bt.toolTip"), s);
  s->set_original("changes nothing in the key");
  EXPECT_EQ(o.InComps.Find("frm.bt.toolTip"), s);
}

TEST(Stores, FindAddRemoveAndNotify) {
  TFakeOwner o;
  bool found = true;
  TStored_string *a = o.InCode.Find_or_add("A", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(a->revision(), 3);  // new strings take the owner's revision
  EXPECT_EQ(o.InCode.Find_or_add("A", &found), a);
  EXPECT_TRUE(found);
  o.InCode.direct_add("B");
  o.InCode.direct_add("C");
  EXPECT_EQ(o.InCode.Find_original("C"), o.InCode.Item(2));
  int index = -1;
  EXPECT_TRUE(o.InCode.Find("B", index));
  EXPECT_EQ(index, 1);
  // The original text is the key of this store, so the change must also move the string in the
  // lookup.
  a->set_original("A2");
  EXPECT_EQ(o.InCode.Find("A"), nullptr);
  EXPECT_EQ(o.InCode.Find("A2"), a);

  o.InCode.Item(0)->set_obsolete(true);
  o.InCode.Item(2)->set_obsolete(true);
  // Removes the entries at 0 and 2, so B moves from 1 to 0 and the lookup has to follow.
  EXPECT_EQ(o.InCode.remove_obsolete(), 2);
  ASSERT_EQ(o.InCode.Count(), 1);
  EXPECT_EQ(o.InCode.Item(0)->original(), "B");
  EXPECT_EQ(o.InCode.Find("C"), nullptr);
  EXPECT_EQ(o.Notes.count(TCollectionNotification::cnAdded), 3);
  EXPECT_EQ(o.Notes.count(TCollectionNotification::cnDeleting), 2);
  // Extracting takes B out of the lookup too, but is announced as cnExtracting and not as a
  // deletion.
  auto extracted = o.InCode.Extract(0);
  EXPECT_EQ(o.InCode.Find("B"), nullptr);
  EXPECT_EQ(o.Notes.last(), TCollectionNotification::cnExtracting);
}

TEST(Stores, UpdateRestoreAndClear) {
  TFakeOwner o;
  AddCode(o, "Open", "Ouvrir", 3);
  AddCode(o, "Close", "Fermer", 2);  // needs update
  Tin_code_string *keyed = AddCode(o, "Save", "Enregistrer", 3);
  keyed->set_ValidationRequired(true);
  keyed->set_key(keyed->BuildKey());
  // Without force, Close is left out because its locale revision 2 is below 3; with force all
  // three are applied.
  EXPECT_EQ(o.InCode.update_locale(false), 2);
  EXPECT_EQ(o.InCode.nb_valid_locales(), 2);
  EXPECT_EQ(o.InCode.update_locale(true), 3);
  const int modified = o.ModifiedCount;
  // Restoring drops the translations in memory but keeps the validation key, while
  // clear_localisation removes the key as well.
  o.InCode.restore_original();
  EXPECT_EQ(o.ModifiedCount, modified);  // restoring marks nothing modified
  EXPECT_FALSE(o.InCode.Item(0)->OkToApply());
  EXPECT_EQ(o.InCode.Item(0)->locale(), "");
  EXPECT_FALSE(keyed->key().isEmpty());
  o.InCode.clear_localisation();
  EXPECT_TRUE(keyed->key().isEmpty());
  EXPECT_GE(o.AppliedCount, 4);
}

TEST(Stores, TranslationFileRoundTripInBothModes) {
  TFakeOwner source;
  // Line breaks, quotes and a letter outside ASCII check that the file's quoting brings every
  // character back.
  Tin_code_string *open = AddCode(source, "Open\r\n'it'", "Ouvrir\r\n'ça'", 3);
  open->set_tag("menu");
  open->set_comment("File menu");
  Tin_code_string *keyed = AddCode(source, "Gone", "Parti", 3);
  keyed->set_ValidationRequired(true);
  keyed->set_key(keyed->BuildKey());
  auto *comp = static_cast<Tin_comp_string *>(source.InComps.direct_add("frm.bt.text"));
  comp->set_original("Save");
  comp->set_locale("Enregistrer");
  comp->set_locale_rev(3);
  auto *moved = static_cast<Tin_comp_string *>(source.InComps.direct_add("frm.old.text"));
  moved->set_original("Open\r\n'it'");
  moved->set_locale("Ouvrir (ancien)");
  moved->set_locale_rev(2);  // below its revision 3
  TUnicodeIniFile ini;
  source.InCode.Save(ini, true);
  source.InComps.Save(ini, true);
  EXPECT_EQ(ini.ReadString("0000_INCODE", "tag"), "'menu'");
  EXPECT_EQ(ini.ReadString("0001_INCODE", "key"), keyed->BuildKey());
  EXPECT_EQ(ini.ReadString("0000_INCOMP", "control"), "frm.bt.text");
  EXPECT_EQ(ini.Keys("0000_INCODE"),
            QStringList({"original", "revision", "tag", "comment", "locale", "locale_rev"}));

  // Outside edit mode: only texts the program has take translations.
  TFakeOwner program;
  // Known to the program, so its old translation is replaced; "Gone" is unknown and is skipped.
  AddCode(program, "Open\r\n'it'", "stale", 1);
  auto *bt = static_cast<Tin_comp_string *>(program.InComps.direct_add("frm.bt.text"));
  bt->set_original("Save");
  program.InCode.Load(ini, false);
  program.InComps.Load(ini, false);
  EXPECT_EQ(program.InCode.Count(), 1);
  EXPECT_EQ(program.InComps.Count(), 1);
  EXPECT_EQ(program.InCode.Item(0)->locale(), "Ouvrir\r\n'ça'");
  EXPECT_EQ(program.InCode.Item(0)->locale_rev(), 3);
  EXPECT_EQ(bt->locale(), "Enregistrer");

  // In edit mode, unknown texts become obsolete entries, and a component
  // text that moved into the code hands its translation over.
  TFakeOwner editor;
  editor.Revision = 7;
  Tin_code_string *now = AddCode(editor, "Open\r\n'it'", "", 0);
  editor.InCode.Load(ini, true);
  ASSERT_EQ(editor.InCode.Count(), 2);
  auto *gone = editor.InCode.Item(1);
  EXPECT_TRUE(gone->obsolete());
  EXPECT_TRUE(gone->ValidationRequired() == false);  // "protected" was never written here
  EXPECT_EQ(gone->locale(), "Parti");
  // The load above filled in a translation. With it emptied, the text found below can only come
  // from frm.old.text.
  editor.InCode.Item(0)->set_locale("");
  editor.InComps.Load(ini, true);
  EXPECT_EQ(now->locale(), "Ouvrir (ancien)");
  // One below the string's own revision, so the borrowed translation counts as needing an update.
  EXPECT_EQ(now->locale_rev(), now->revision() - 1);
  ASSERT_EQ(editor.InComps.Count(), 1);
  EXPECT_TRUE(editor.InComps.Item(0)->obsolete());
  EXPECT_EQ(editor.InComps.Item(0)->original(), "Save");

  // Without locale nothing of the translation is written.
  TUnicodeIniFile bare;
  source.InCode.Save(bare, false);
  EXPECT_FALSE(bare.ValueExists("0000_INCODE", "locale"));
  EXPECT_FALSE(bare.ValueExists("0001_INCODE", "key"));
}

TEST(Stores, LoadClampsCountsAndClearsWithoutGlobal) {
  TFakeOwner o;
  AddCode(o, "Open", "Ouvrir", 3);
  TUnicodeIniFile ini;
  // The count is far larger than the file, so it is limited to the 3 sections present: Global,
  // 0000_INCODE and Global2. The numbers without a section add no entry.
  ini.LoadFromText(
      "[Global]\nTin_code_string_count=2000000000\n[0000_INCODE]\noriginal='Open'\nlocale='Auf'\n"
      "locale_rev=3\n[Global2]\n");
  o.InCode.Load(ini, true);
  EXPECT_EQ(o.InCode.SectionCount(ini), 3);
  EXPECT_EQ(o.InCode.Item(0)->locale(), "Auf");
  EXPECT_EQ(o.InCode.Count(), 1);
  ini.LoadFromText("[Global]\nTin_code_string_count=-5\n");
  EXPECT_EQ(o.InCode.SectionCount(ini), 0);
  // A file without a Global section is not taken as a translation, and loading it clears what was
  // loaded before.
  ini.LoadFromText("[Other]\nx=1\n");
  o.InCode.Load(ini, false);
  EXPECT_EQ(o.InCode.Item(0)->locale(), "");
  EXPECT_EQ(o.InCode.Item(0)->locale_rev(), 0);
}

// The original file holds the source texts with their attributes and no translation. Loading it
// replaces the content of the store and keeps the order, so entries are compared by position.
TEST(Stores, OriginalSectionsRoundTrip) {
  TFakeOwner o;
  Tin_code_string *a = AddCode(o, "Delete %d files?", "", 0);
  a->set_tag("dialog");
  a->set_comment("asks\tfirst");
  a->set_revision(4);
  a->set_ValidationRequired(true);
  AddCode(o, "Unused", "", 0)->set_obsolete(true);
  auto *c = static_cast<Tin_comp_string *>(o.InComps.direct_add("frm.cb.@.1"));
  c->set_original("Fine");
  c->set_comment("quality");
  TUnicodeIniFile ini;
  o.InCode.Save_original(ini);
  o.InComps.Save_original(ini);
  EXPECT_EQ(ini.ReadString("0001_INCODE", "tag"), "''");  // every key written
  EXPECT_FALSE(ini.ValueExists("0000_INCODE", "locale"));

  TFakeOwner back;
  AddCode(back, "replaced", "", 0);
  back.InCode.Load_original(ini);
  back.InComps.Load_original(ini);
  ASSERT_EQ(back.InCode.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const Tin_code_string *x = o.InCode.Item(i), *y = back.InCode.Item(i);
    EXPECT_EQ(y->original(), x->original());
    EXPECT_EQ(y->tag(), x->tag());
    EXPECT_EQ(y->comment(), x->comment());
    EXPECT_EQ(y->revision(), x->revision());
    EXPECT_EQ(y->obsolete(), x->obsolete());
    EXPECT_EQ(y->ValidationRequired(), x->ValidationRequired());
  }
  ASSERT_EQ(back.InComps.Count(), 1);
  EXPECT_EQ(back.InComps.Item(0)->StringForSorting(), "frm.cb.@.1");
  EXPECT_EQ(back.InComps.Item(0)->comment(), "quality");
  EXPECT_EQ(back.InCode.Find("replaced"), nullptr);
  EXPECT_TRUE(back.InComps.find_component("FRM.CB"));
}

TEST(CompString, AppliesTranslationsToBoundWidgets) {
  TFakeOwner o;
  // Declared after o, so the window and its widgets are destroyed while the strings bound to them
  // still exist and can be unbound.
  QWidget window;
  auto *button = new QPushButton("Save", &window);
  auto *combo = new QComboBox(&window);
  combo->addItems({"Fast", "Fine"});
  combo->setCurrentIndex(1);
  auto *memo = new QPlainTextEdit("one\ntwo", &window);
  // Makes a string that is ready to apply: revision 3 matches the owner's, and the source is the
  // widget it writes to. The key chooses the place in it, @ with a number being an item of the
  // combo box and plainText with a number a line of the memo, both counted from 0.
  const auto bind = [&](QObject *source, const QString &key, const QString &original, const QString &locale) {
    auto *s = static_cast<Tin_comp_string *>(o.InComps.direct_add(key));
    s->set_original(original);
    s->set_locale(locale);
    s->set_locale_rev(3);
    s->set_source(source);
    return s;
  };
  bind(button, "w.bt.text", "Save", "Sichern");
  bind(combo, "w.cb.@.1", "Fine", "Fein");
  Tin_comp_string *line = bind(memo, "w.me.plainText.1", "two", "zwei");
  Tin_comp_string *beyond = bind(memo, "w.me.plainText.5", "six", "sechs");
  Tin_comp_string *tooFar = bind(combo, "w.cb.@.9", "x", "y");
  EXPECT_EQ(o.InComps.update_locale(false), 3);
  EXPECT_EQ(button->text(), "Sichern");
  EXPECT_EQ(combo->currentText(), "Fein");
  EXPECT_EQ(memo->toPlainText(), "one\nzwei");
  EXPECT_FALSE(beyond->update_locale(true));  // line 5 of two: nothing changes
  EXPECT_FALSE(tooFar->update_locale(true));
  EXPECT_EQ(memo->toPlainText(), "one\nzwei");

  o.InComps.restore_original();
  EXPECT_EQ(button->text(), "Save");
  EXPECT_EQ(combo->itemText(1), "Fine");
  EXPECT_EQ(memo->toPlainText(), "one\ntwo");

  // A translation out of date puts the original back.
  line->set_locale_rev(1);
  // The memo gets a third text, so the original can only come back if the refused update writes
  // it.
  memo->setPlainText("one\nchanged");
  EXPECT_FALSE(line->update_locale(false));
  EXPECT_EQ(memo->toPlainText(), "one\ntwo");

  EXPECT_EQ(o.InComps.Remove_component_ref(button), 1);
  delete memo;  // a destroyed component unbinds itself
  EXPECT_EQ(line->source(), nullptr);
  EXPECT_FALSE(line->update_locale(true));
}

// A font translation is read piece by piece, and a piece is used only if the original names it, so
// Style is dropped here.
TEST(CompString, FontTranslationsWriteOnlyWhatTheOriginalHolds) {
  TFakeOwner o;
  QPushButton button("Save");
  button.setFont(QFont("DejaVu Sans", 9));
  auto *s = static_cast<Tin_comp_string *>(o.InComps.direct_add("w.bt.font"));
  s->set_original("Name=DejaVu Sans|Size=9");
  s->set_source(&button);
  s->set_locale("Name=DejaVu Serif|Size=12|Style=fsBold");
  s->set_locale_rev(3);
  EXPECT_TRUE(s->update_locale(false));
  EXPECT_EQ(button.font().family(), "DejaVu Serif");
  EXPECT_EQ(button.font().pointSize(), 12);
  EXPECT_FALSE(button.font().bold());  // "Style" was not in the original

  // Index 1 is one piece of the font, Size, and may change nothing else. A translation naming
  // another piece is refused even with force, and a bare value such as 14 goes to the piece the
  // original names.
  auto *piece = static_cast<Tin_comp_string *>(o.InComps.direct_add("w.bt.font.1"));
  piece->set_original("Size=9");
  piece->set_source(&button);
  piece->set_locale("Style=fsItalic");
  piece->set_locale_rev(3);
  EXPECT_FALSE(piece->update_locale(true));
  EXPECT_FALSE(button.font().italic());
  piece->set_locale("14");
  EXPECT_TRUE(piece->update_locale(true));
  EXPECT_EQ(button.font().pointSize(), 14);
}
