// The favourites list without widgets: where new entries go, the settings
// store, collection files and the node stream of dragged entries.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "TestHelpers.h"
#include "U_Favorites.h"
#include "ZelRegistry.h"

namespace {

// "Fa Cx R1": a favourite "a", a collection "x", a recent folder "1", each
// with the path "/p/<name>".
std::vector<TFavoriteNode> Parse(const QString &text) {
  std::vector<TFavoriteNode> nodes;
  for (const QString &w : text.split(u' ', Qt::SkipEmptyParts)) {
    // Letters other than F and R count as a collection.
    const int type = w[0] == u'F' ? ftFavorite : w[0] == u'R' ? ftRecent : ftCollection;
    nodes.push_back({w.mid(1), "/p/" + w.mid(1), type});
  }
  return nodes;
}

// The reverse of Parse: mid(3) strips "/p/", and the type indexes "FRC", so it must lie in 0..2. A
// caption that differs from the name is appended, as in "Fc=Pictures".
QString Show(const TFavoritesList &list) {
  QStringList words;
  for (const TFavoriteNode &n : list.Nodes()) {
    const QString name = n.Path.mid(3);
    words << QLatin1Char("FRC"[n.Type]) + name + (n.Caption == name ? QString() : "=" + n.Caption);
  }
  return words.join(u' ');
}

// SetNodes skips the placement rules, so a test can start from a list in an unusual order.
TFavoritesList ListOf(const QString &text) {
  TFavoritesList list;
  list.SetNodes(Parse(text));
  return list;
}

// Encodes by hand, so the expected bytes do not depend on the functions under test.
QByteArray Utf16(const QString &text, bool bigEndian) {
  QByteArray out;
  for (const QChar c : text) {
    const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
    out.append(bigEndian ? hi : lo);
    out.append(bigEndian ? lo : hi);
  }
  return out;
}

// Copies the integer as memory holds it, which is little-endian on a little-endian host.
QByteArray Le32(qint32 v) {
  return QByteArray(reinterpret_cast<const char *>(&v), 4);
}

}  // namespace

TEST(Favorites, AddFavoriteKeepsFavouritesFirst) {
  // Added is false where AddFavorite answers -1, that is, where an entry was reused.
  struct Case {
    const char *Start;
    const char *Path;
    int Target;
    TAttachMode Mode;
    const char *Caption;
    const char *Expected;
    bool Added;
  };
  // In "Fa Fb Fc", dropping before position 1 and dropping after position 0 both insert at 1,
  // hence the equal results. In "Fa Cx Ry", target 2 is a recent folder, so it is ignored and the
  // entry goes after Fa.
  const Case cases[] = {
      {"", "/p/a", -1, amInsertAfter, "", "Fa", true},
      {"Fa Cx Ry", "/p/b", -1, amInsertAfter, "", "Fa Fb Cx Ry", true},
      {"Cx Ry", "/p/b", -1, amInsertAfter, "", "Fb Cx Ry", true},
      {"Ry Rz", "/p/b", -1, amInsertAfter, "", "Fb Ry Rz", true},
      {"Fa Fb", "/p/c", -1, amInsertAfter, "Pictures", "Fa Fb Fc=Pictures", true},
      // A recent folder chosen as favourite turns into one.
      {"Fa Cx Ry Rz", "/p/z", -1, amInsertAfter, "", "Fa Fz Cx Ry", false},
      {"Ry Rz", "/p/z", -1, amInsertAfter, "", "Fz Ry", false},
      {"Fa Fb", "/p/a", -1, amInsertAfter, "", "Fa Fb", false},
      // A drop among the favourites lands where it was dropped...
      {"Fa Fb Fc", "/p/d", 1, amInsertBefore, "", "Fa Fd Fb Fc", true},
      {"Fa Fb Fc", "/p/d", 0, amInsertAfter, "", "Fa Fd Fb Fc", true},
      {"Fa Fb Fc", "/p/c", 0, amInsertBefore, "", "Fc Fa Fb", false},
      // ... but never among recent folders or collections.
      {"Fa Cx Ry", "/p/d", 2, amInsertBefore, "", "Fa Fd Cx Ry", true},
      {"Cx Ry", "/p/d", 1, amInsertAfter, "", "Fd Cx Ry", true},
  };
  for (const Case &c : cases) {
    TFavoritesList list = ListOf(c.Start);
    const int added = list.AddFavorite(c.Path, c.Target, c.Caption, c.Mode);
    EXPECT_EQ(Show(list), c.Expected) << c.Start << " + " << c.Path;
    EXPECT_EQ(added >= 0, c.Added) << c.Start << " + " << c.Path;
    // The answer must also point at the new entry, not just be non-negative.
    if (added >= 0) {
      EXPECT_EQ(list.At(added).Path, c.Path);
    }
  }
  TFavoritesList root;
  // The root has no last part, so its path serves as the caption. Show cannot display it, as it
  // expects paths below "/p/".
  root.AddFavorite("/", -1, "", amInsertAfter);
  EXPECT_EQ(root.At(0).Caption, "/");
}

TEST(Favorites, RecentFoldersNewestFirstAfterCollections) {
  struct Case {
    const char *Start;
    int Max;
    const char *Added;  // folders worked in, in order
    const char *Expected;
  };
  // With a limit of 5, adding folder 6 first drops the oldest, R1, then puts R6 on top. With a
  // limit of 1, adding 2 to "Fa Cx R1" removes the target itself, and the new entry goes in at
  // position 2, after Cx.
  const Case cases[] = {
      {"Fa Cx", 0, "1 2", "Fa Cx"},
      {"Fa Cx", 5, "1 2 3 4 5 6", "Fa Cx R6 R5 R4 R3 R2"},
      {"", 5, "1 2", "R2 R1"},
      {"Fa R1 R2 R3", 5, "3", "Fa R3 R1 R2"},
      {"Fa R1 R2", 5, "a", "Fa R1 R2"},  // a favourite is not also recent
      {"Fa Cx R1", 5, "1", "Fa Cx R1"},
      // One recent folder allowed: the new one replaces it in its place.
      {"Fa Cx R1", 1, "2", "Fa Cx R2"},
      {"Fa Cx", 1, "1 2 3", "Fa Cx R3"},
      {"", 1, "1 2", "R2"},
      {"Cx", 1, "1 2", "Cx R2"},
      {"Fa", 1, "1 1", "Fa R1"},
  };
  for (const Case &c : cases) {
    TFavoritesList list = ListOf(c.Start);
    // The same list takes the folders one after the other, so each step starts from the result of
    // the one before. The empty caption makes the folder's name the caption, which keeps "=" out
    // of the shown text.
    for (const QString &name : QString(c.Added).split(u' ')) list.AddRecentFolder("/p/" + name, "", c.Max);
    EXPECT_EQ(Show(list), c.Expected) << c.Start << " max " << c.Max << " + " << c.Added;
  }
}

TEST(Favorites, CheckMaxRecentFoldersDropsOnlyRecentOnesFromTheEnd) {
  struct Case {
    const char *Start;
    int Max;
    const char *Expected;
  };
  // In "R1 Fa R2 Cx" with limit 0, two are over: the scan from the end skips Cx, removes R2, skips
  // Fa and removes R1.
  const Case cases[] = {
      {"Fa Cx R1 R2 R3", 2, "Fa Cx R1 R2"},
      {"Fa Cx R1 R2 R3", 0, "Fa Cx"},
      {"Fa R1", 5, "Fa R1"},
      {"R1 Fa R2 Cx", 0, "Fa Cx"},  // a list stored in another order loses nothing else
  };
  for (const Case &c : cases) {
    TFavoritesList list = ListOf(c.Start);
    list.CheckMaxRecentFolders(c.Max);
    EXPECT_EQ(Show(list), c.Expected) << c.Start;
  }
}

TEST(Favorites, FindNamesMovesAndPlaces) {
  TFavoritesList list = ListOf("Fa Cx Cy R1");
  EXPECT_EQ(list.FindFavoriteNode("x", ftCollection), 1);
  EXPECT_EQ(list.FindFavoriteNode("X", ftCollection), -1) << "letter case counts";
  EXPECT_EQ(list.FindFavoriteNode("x", ftFavorite), -1);
  // The last entry that is not a recent folder is Cy at 2, so the next place is 3. With nothing
  // but recent folders, or no entries, it is 0.
  EXPECT_EQ(list.CollectionInsertPlace(), 3);
  EXPECT_EQ(ListOf("R1 R2").CollectionInsertPlace(), 0);
  EXPECT_EQ(ListOf("").CollectionInsertPlace(), 0);

  TFavoritesList names = ListOf("Fa");
  EXPECT_EQ(names.FreeCollectionName("New Collection"), "New Collection");
  names.Insert(1, {"New Collection", "/c0", ftCollection});
  names.Insert(2, {"New Collection (1)", "/c1", ftCollection});
  // The plain name and "(1)" are taken, so the count goes on to 2.
  EXPECT_EQ(names.FreeCollectionName("New Collection"), "New Collection (2)");

  // Dragged entries move to the drop place; the others follow the first.
  TFavoritesList moved = ListOf("Fa Fb Fc Cx");
  EXPECT_EQ(moved.PlaceNodes(Parse("Fc"), 0, amInsertBefore), 0);
  EXPECT_EQ(Show(moved), "Fc Fa Fb Cx");
  // Fc now stands at 0 and the target Fb at 2. Taking Fc out shifts Fb to 1, and after it is 2,
  // where Fc is expected.
  EXPECT_EQ(moved.PlaceNodes(Parse("Fc"), 2, amInsertAfter), 2);
  EXPECT_EQ(Show(moved), "Fa Fb Fc Cx");
  EXPECT_EQ(moved.Move(0, 2, amInsertAfter), 2);
  EXPECT_EQ(Show(moved), "Fb Fc Fa Cx");
}

TEST(Favorites, StoredInTheSettingsInNumericOrder) {
  // Set up before the first Save, as the settings file is looked up under its configuration folder
  // further down.
  TScopedXdgHome home;
  TFavoritesList list;
  // Twelve entries bring in the two-digit keys "10" and "11", which sorting as text would put
  // before "2".
  for (int i = 0; i < 12; ++i) list.Insert(i, {QString("Folder %1").arg(i), QString("/p/%1").arg(i), ftFavorite});
  list.Insert(12, {"Album", "/c/collection.txt", ftCollection});
  list.Insert(13, {"", "/p/recent", ftRecent});  // an empty caption is kept as such
  ASSERT_TRUE(list.Save());

  TFavoritesList read;
  ASSERT_TRUE(read.Load());
  EXPECT_EQ(read.Nodes(), list.Nodes()) << "\"10\" and \"11\" come after \"9\"";

  // The file as another reader of the settings sees it.
  const QString conf = home.ConfigHome() + "/Tenvaro/Lumivue.conf";
  {
    // The inner block matters: QSettings writes its changes out at the latest when it is
    // destroyed, which must happen before the next Load.
    QSettings s(conf, QSettings::IniFormat);
    EXPECT_EQ(s.value("Favorites/10/Default").toString(), "Folder 10");
    EXPECT_EQ(s.value("Favorites/12/Path").toString(), "/c/collection.txt");
    EXPECT_EQ(s.value("Favorites/12/Type").toInt(), 2);
    // Stale, non-numeric and incomplete keys, and one of an unknown type.
    s.setValue("Favorites/20/Default", "stale");
    s.setValue("Favorites/20/Path", "/stale");
    s.setValue("Favorites/20/Type", 0);
    s.setValue("Favorites/x/Path", "/x");
    s.setValue("Favorites/007/Path", "/seven");
    s.setValue("Favorites/007/Type", 0);
    s.setValue("Favorites/15/Path", "/no-type");
    s.setValue("Favorites/16/Path", "/odd");
    s.setValue("Favorites/16/Type", 7);
  }
  TFavoritesList withStale;
  ASSERT_TRUE(withStale.Load());
  // Fourteen saved nodes plus key 20. The names "x" and "007" are not numbers in Save's form, and
  // keys 15 and 16 lack a known type, so those four give no node.
  EXPECT_EQ(withStale.Count(), 15) << "the stale key reads as a node until the list is saved";
  // Key 20 sorts after 13, so it comes last.
  EXPECT_EQ(withStale.At(14).Path, "/stale");

  // This list was never loaded and holds no kept entries, so its Save also removes the unreadable
  // keys 15 and 16.
  TFavoritesList shorter = ListOf("Fa Cx");
  ASSERT_TRUE(shorter.Save());
  QSettings s(conf, QSettings::IniFormat);
  s.beginGroup("Favorites");
  EXPECT_EQ(s.childGroups(), (QStringList{"0", "1"}));
  TFavoritesList back;
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(Show(back), "Fa Cx");

  TScopedXdgHome empty;
  // Starts with an entry to show that Load replaces the list even when the store holds nothing.
  TFavoritesList none = ListOf("Fa");
  EXPECT_TRUE(none.Load());
  EXPECT_EQ(none.Count(), 0);
}

// An entry this program cannot read (a later version's kind, no path, a
// type that is no number) is not shown, and stays as it was across a save:
// its values all kept, between the same neighbours while the list is
// unchanged, and still there after the list changed.
TEST(Favorites, EntriesItCannotReadStayAcrossASave) {
  using TValues = std::vector<std::pair<QString, QVariant>>;
  // The rows differ in what makes the entry unreadable: type 3 and type -1 lie just outside the
  // known range, and "no path" has a valid type, so the missing path alone decides.
  const struct {
    const char *Name;
    TValues Values;
  } cases[] = {
      {"a later kind", {{"Default", "Later"}, {"Path", "/p/later"}, {"Type", 3}, {"Extra", "kept"}}},
      {"no path", {{"Default", "No path"}, {"Type", 0}}},
      {"no type", {{"Default", "No type"}, {"Path", "/p/none"}}},
      {"a type that is no number", {{"Path", "/p/word"}, {"Type", "folder"}}},
      {"a negative type", {{"Path", "/p/neg"}, {"Type", -1}}},
  };
  const QString key = TFavoritesList::RegistryKey;
  const auto stored = [&] {
    std::map<QString, TValues> all;
    // Bound by value, so the sort works on a copy. Sorting by value name makes the comparison
    // independent of the order in which the store lists the values.
    for (auto [name, values] : TZelRegistry::ReadSubKeyValues(TRegRoot::HKEY_CURRENT_USER, key)) {
      std::sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
      all[name] = values;
    }
    return all;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TScopedXdgHome home;
    // The odd entry sits between two favourites, so a changed position would show.
    ASSERT_TRUE(TZelRegistry::ReplaceSubKeys(TRegRoot::HKEY_CURRENT_USER, key,
                                             {{"0", {{"Default", "a"}, {"Path", "/p/a"}, {"Type", 0}}},
                                              {"1", c.Values},
                                              {"2", {{"Default", "b"}, {"Path", "/p/b"}, {"Type", 0}}}}));
    // Read back from the store instead of built from the table, so the comparison does not depend
    // on how the store represents numbers.
    const std::map<QString, TValues> before = stored();
    const TValues odd = before.at("1");
    TFavoritesList list;
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(Show(list), "Fa Fb");
    ASSERT_TRUE(list.Save());
    // The entry was kept with one node before it, so Save numbers a as "0", the entry as "1" and b
    // as "2" again.
    EXPECT_TRUE(stored() == before) << "a start and a close change nothing";
    // Changed, the list still keeps the entry whole.
    list.Remove(0);
    list.Insert(1, {"c", "/p/c", ftRecent});
    ASSERT_TRUE(list.Save());
    const std::map<QString, TValues> after = stored();
    // Two nodes, b and c, plus the kept entry.
    EXPECT_EQ(after.size(), 3u);
    // Looks for the entry by its values, since its key number may change; exactly one match means
    // neither lost nor doubled.
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const auto &e) { return e.second == odd; }), 1);
    TFavoritesList back;
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(Show(back), "Fb Rc");
  }
}

TEST(Favorites, CollectionFilesAreUtf16WithCrLf) {
  QTemporaryDir dir;
  // Neither level of this folder exists yet, so the call has to create both.
  const QString folder = dir.filePath("Tenvaro/Lumivue");
  QString error;
  const QString file = CreateCollectionFile(folder, &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  // The identifier is in upper case and in braces, while the prefix and the extension stay in
  // lower case.
  EXPECT_TRUE(QRegularExpression(R"(^collection_\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\.txt$)")
                  .match(QFileInfo(file).fileName())
                  .hasMatch())
      << file.toStdString();
  // Not even a byte-order mark is written at this point; the first AddToCollectionFile call below
  // supplies it.
  EXPECT_EQ(QFileInfo(file).size(), 0);
  EXPECT_NE(CreateCollectionFile(folder), file);

  // Umlauts, a space, a quote and a dollar sign must reach the file unescaped.
  const QStringList paths{"/home/ann/Bilder/Ä ö.jpg", "/tmp/a\"b$c.png"};
  ASSERT_TRUE(AddToCollectionFile(file, paths, &error)) << error.toStdString();
  // Covers both kinds of duplicate: paths[1] is already in the file, and "/x.jpg" comes twice
  // within the call.
  ASSERT_TRUE(AddToCollectionFile(file, {paths[1], "/x.jpg", "/x.jpg"}));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray expected =
      QByteArray("\xFF\xFE", 2) + Utf16(paths[0] + "\r\n" + paths[1] + "\r\n/x.jpg\r\n", false);
  EXPECT_EQ(f.readAll(), expected) << "the same picture twice keeps one line";
  EXPECT_EQ(ReadCollectionFile(file), (QStringList{paths[0], paths[1], "/x.jpg"}));

  // Files written by other programs: any byte-order mark, UTF-8 without one.
  struct Case {
    const char *Name;
    QByteArray Bytes;
  };
  // Mixes CR LF and a bare LF: both must end a line, and the last one must not produce an empty
  // entry.
  const QString text = "/a/Ä.jpg\r\n/b/€.jpg\n";
  const Case cases[] = {
      {"utf16be", QByteArray("\xFE\xFF", 2) + Utf16(text, true)},
      {"utf8bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
      {"utf8", text.toUtf8()},
  };
  for (const Case &c : cases) {
    const QString path = dir.filePath(c.Name);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.Bytes);
    // Closing flushes the buffered bytes, which the read that follows needs.
    out.close();
    EXPECT_EQ(ReadCollectionFile(path), (QStringList{"/a/Ä.jpg", "/b/€.jpg"})) << c.Name;
  }
  EXPECT_FALSE(ReadCollectionFile(dir.filePath("missing")).has_value());

  // A folder that cannot be made: no file, and the reason.
  QFile blocker(dir.filePath("blocker"));
  // A plain file in the place of a parent folder makes creation fail whatever the user's
  // permissions are.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Emptied first, so that a text found afterwards must come from the next call.
  error.clear();
  EXPECT_TRUE(CreateCollectionFile(dir.filePath("blocker/sub"), &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

// A name with a line break would come back as two entries, the second
// naming any file; a name that is not valid UTF-8 cannot be written as
// itself. Neither goes into a collection, and the collection stays as it was.
TEST(Favorites, ACollectionTakesNoNameItCannotHoldOnALine) {
  QTemporaryDir dir;
  const QString file = dir.filePath("collection.txt");
  ASSERT_TRUE(AddToCollectionFile(file, {"/p/a.jpg"}));
  // The lambda closes the file again before the calls that try to change it.
  const QByteArray before = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  // Covers CR LF, a bare LF, a trailing CR, which reading back would cut off, and an unpaired
  // surrogate, which has no valid UTF-8 form.
  for (const QString &odd : {QStringLiteral("/p/a.jpg\r\n/home/u/secret.doc"), QStringLiteral("/p/b.jpg\n/p/c.jpg"),
                             QStringLiteral("/p/d.jpg\r"), QString(QStringLiteral("/p/x") + QChar(0xDCFF) + ".jpg")}) {
    QString error;
    // The good path beside the odd one must not be written either: the call takes all of its paths
    // or none.
    EXPECT_FALSE(AddToCollectionFile(file, {"/p/ok.jpg", odd}, &error));
    EXPECT_TRUE(error.contains("Rename them first")) << error.toStdString();
    EXPECT_EQ(ReadCollectionFile(file), QStringList{"/p/a.jpg"});
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Compares raw bytes, which also catches changes that reading by lines would hide, such as a
  // different line ending.
  EXPECT_EQ(f.readAll(), before);
}

TEST(Favorites, NodeStreamRoundTripsAndRefusesHostileBytes) {
  // The emoji is a surrogate pair, so the caption has 9 units and 18 bytes; the path has 14 units
  // and 28 bytes. The second node covers an empty text, stored as length 0.
  const std::vector<TFavoriteNode> nodes{{"Ferien 😀", "/home/a/Ferien", ftFavorite},
                                         {"", "/c/x.txt", ftCollection}};
  const QByteArray good = WriteNodeStream(nodes);
  const QByteArray first = Le32(18) + Utf16("Ferien 😀", false) + Le32(28) + Utf16("/home/a/Ferien", false) + Le32(0);
  EXPECT_EQ(good.left(first.size()), first) << "lengths in bytes, little-endian";
  EXPECT_EQ(ReadNodeStream(good), nodes);

  // One well-formed text of a single character, used below as caption and as path.
  const QByteArray caption = Le32(2) + Utf16("a", false);
  struct Case {
    const char *Name;
    QByteArray Bytes;
  };
  // Most rows break one rule and keep the others: -2 is even, so its sign decides; length 3 has
  // four bytes behind it, so its oddness decides; 0x7FFFFFFE is even and positive, so the bytes
  // that remain decide. The last row leaves one byte of the second type, and the intact first node
  // must not be returned.
  const Case hostile[] = {
      {"empty", QByteArray()},
      {"short length", QByteArray("\x02\x00", 2)},
      {"negative length", Le32(-2) + Utf16("a", false) + caption + Le32(0)},
      {"odd length", Le32(3) + Utf16("ab", false) + caption + Le32(0)},
      {"length past the end", Le32(0x7FFFFFFE) + Utf16("a", false)},
      {"no path", caption},
      {"no type", caption + caption},
      {"type 3", caption + caption + Le32(3)},
      {"type -1", caption + caption + Le32(-1)},
      {"trailing bytes", caption + caption + Le32(1) + QByteArray("\x01", 1)},
      {"cut in the second node", good.left(good.size() - 3)},
  };
  for (const Case &c : hostile) EXPECT_FALSE(ReadNodeStream(c.Bytes).has_value()) << c.Name;
}
