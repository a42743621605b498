// Project files: the bytes Save writes, what Load takes and refuses, the
// editing operations and their events.

#include "IJL2.h"
#include "SafeFileWrite.h"
#include "SimpleXml.h"
#include "TestHelpers.h"
#include "U_Vrane.h"
#include "U_Vrane_Bitmap.h"
#include "U_Vrane_NodeKinds.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Timer.h"
#include "VraneTestNodes.h"
#include "ZELImageLoaderFactory.h"
#include "ZELWicLoader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <csignal>

namespace {

QByteArray Golden(const char *name) {
  QFile f(QStringLiteral(ZEL_PLAYER_TESTS_DIR "/golden/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// The expected bytes of a golden file; with ZEL_UPDATE_GOLDEN set, the file
// is written from what the code gives (then read and checked by eye).
void ExpectGolden(const QByteArray &bytes, const char *name) {
  if (qEnvironmentVariableIsSet("ZEL_UPDATE_GOLDEN")) {
    QFile f(QStringLiteral(ZEL_PLAYER_TESTS_DIR "/golden/") + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  EXPECT_EQ(bytes, Golden(name));
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  return path;
}

// xmllint's verdict on a file, when the tool is there.
void ExpectWellFormed(const QString &path) {
  const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
  if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint is not installed";
  QProcess p;
  p.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--nonet"), path});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

template <class T>
T *AddTo(TVrane_Node &parent, std::unique_ptr<T> node) {
  T *raw = node.get();
  std::unique_ptr<TVrane_Node> asNode = std::move(node);
  EXPECT_TRUE(parent.Add(asNode));
  return raw;
}

// Clips, groups, a switch and a timer: every kind the player writes.
std::unique_ptr<TVrane_Project> FullProject() {
  auto project = TVrane_Node::New<TVrane_Project>();
  project->SetName(QStringLiteral("Holiday <2026> & \"friends\""));
  auto clip = TVrane_Node::New<TVrane_Clip>();
  clip->SetName(QStringLiteral("Opening"));
  auto *group = AddTo(*clip, TVrane_Node::New<TVrane_Group>());
  group->SetAlpha(0.08f);
  auto *sw = AddTo(*group, TVrane_Node::New<TVrane_Switch>());
  sw->SetWhichChoice(1);
  sw->SetEnabled(false);
  AddTo(*sw, TVrane_Node::New<TVrane_Group>())->SetName(QStringLiteral("first"));
  AddTo(*sw, TVrane_Node::New<TVrane_Group>())->SetAlpha(1e20);
  auto *timer = AddTo(*clip->Group(), TVrane_Node::New<TVrane_Timer>());
  AddTo(*timer, TVrane_Node::New<TVrane_Timable>());
  clip->Group()->SetAlpha(-0.0);
  std::unique_ptr<TVrane_Clip> c = std::move(clip);
  EXPECT_TRUE(project->AddClip(c));
  auto second = TVrane_Node::New<TVrane_Clip>();
  second->SetName(QStringLiteral("Caf\u00e9 \u2013 Ende"));
  EXPECT_TRUE(project->AddClip(second));
  // A properties node comes only from a file.
  return project;
}

TEST(ProjectFile, NewProjectBytes) {
  auto project = TVrane_Node::New<TVrane_Project>();
  const QByteArray bytes = project->SaveToBytes();
  ExpectGolden(bytes, "new_project.xml");
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("new.xml"));
  ASSERT_TRUE(project->Save(path));
  QByteArray onDisk;
  ASSERT_TRUE(ReadWholeFile(path, onDisk));
  EXPECT_EQ(onDisk, bytes);
  ExpectWellFormed(path);
}

TEST(ProjectFile, FullProjectBytesAndRoundTrip) {
  TRegisteredKinds kinds;
  auto project = FullProject();
  const QByteArray bytes = project->SaveToBytes();
  ExpectGolden(bytes, "full_project.xml");
  QTemporaryDir dir;
  const QString path = WriteFile(dir, QStringLiteral("full.xml"), bytes);
  ExpectWellFormed(path);

  // Save, load into a fresh project, save again: the same bytes.
  auto again = TVrane_Node::New<TVrane_Project>();
  ASSERT_TRUE(again->Load(path)) << again->LastError().toStdString();
  EXPECT_EQ(again->Count(), 2);
  EXPECT_EQ(again->SaveToBytes(), bytes);
  // With a properties node too.
  QByteArray withProperties = bytes;
  withProperties.replace(
      "</TVrane_Project>",
      "  <TVrane_ProjectProperties>\n    <Name Value=\"props\"/>\n  </TVrane_ProjectProperties>\n"
      "</TVrane_Project>");
  const QString path2 = WriteFile(dir, QStringLiteral("props.xml"), withProperties);
  auto third = TVrane_Node::New<TVrane_Project>();
  ASSERT_TRUE(third->Load(path2)) << third->LastError().toStdString();
  ASSERT_NE(third->Properties(), nullptr);
  EXPECT_EQ(third->Properties()->Name(), QStringLiteral("props"));
  EXPECT_EQ(third->SaveToBytes(), withProperties);
}

TEST(ProjectFile, EmptyRegistryKeepsFieldsOnly) {
  ASSERT_TRUE(VraneNodeInfos().IsEmpty());
  QTemporaryDir dir;
  const QString path = WriteFile(dir, QStringLiteral("full.xml"), Golden("full_project.xml"));
  auto project = TVrane_Node::New<TVrane_Project>();
  int progressCalls = 0;
  float lastProgress = -1;
  TXMLParserInfo info;
  info.OnProgress = [&](float p) {
    ++progressCalls;
    lastProgress = p;
  };
  ASSERT_TRUE(project->Load(path, info));
  EXPECT_EQ(project->Name(), QStringLiteral("Holiday <2026> & \"friends\""));
  EXPECT_EQ(project->Count(), 0);
  EXPECT_EQ(progressCalls, 1);
  EXPECT_EQ(lastProgress, 100);
}

// A value of the field's kind unlike the kind's default, inside the range
// the field allows in a file.
template <class T>
bool SetOtherValue(TField *field, int serial) {
  auto *typed = dynamic_cast<TFieldT<T> *>(field);
  if (!typed || !typed->setMethod) return typed != nullptr;
  T value{};
  if constexpr (std::is_same_v<T, QString>)
    value = QStringLiteral("v%1 <&>\t\n\"caf\u00e9\" \U0001F600").arg(serial);
  else if constexpr (std::is_same_v<T, bool>)
    value = !(typed->getMethod && typed->getMethod());
  else if constexpr (std::is_same_v<T, TColor4b>)
    value = TColor4b(uint8_t(serial), 2, 3, 4);
  else if constexpr (std::is_same_v<T, TVector3f>)
    value = {0.08f, -1.5f, float(serial)};
  else if constexpr (std::is_same_v<T, TRotationf>)
    value = {0, 1, 0, 0.75f};
  else
    value = T(serial % 3 + 1) + (std::is_floating_point_v<T> ? T(0.25) : T(0));
  if constexpr (std::is_arithmetic_v<T>) {
    if (typed->Range) value = std::clamp(value, typed->Range->first, typed->Range->second);
  }
  typed->setMethod(value);
  return true;
}

void SetEveryField(TVrane_Node &node, int serial) {
  for (int i = 0; i < node.FieldCount(); ++i) {
    TField *f = node.GetFieldAt(i);
    const bool known = SetOtherValue<QString>(f, serial) || SetOtherValue<bool>(f, serial) ||
                       SetOtherValue<double>(f, serial) || SetOtherValue<int32_t>(f, serial) ||
                       SetOtherValue<TColor4b>(f, serial) || SetOtherValue<TVector3f>(f, serial) ||
                       SetOtherValue<TRotationf>(f, serial);
    EXPECT_TRUE(known) << node.GetNodeType().toStdString() << "." << node.GetFieldName(i).toStdString();
  }
}

// What QXmlStreamWriter, two-space auto-formatted, makes of a node's tree:
// the way project files were always written.
QByteArray StreamWriterBytes(const TVrane_Node &node, bool *failed) {
  TXmlNode holder(TXmlNode::EKind::Element, QString());
  std::function<void(QXmlStreamWriter &, const TXmlNode &)> write = [&](QXmlStreamWriter &w,
                                                                        const TXmlNode &el) {
    w.writeStartElement(el.Name());
    for (const TXmlNode::TAttribute &a : el.Attributes()) w.writeAttribute(a.first, a.second);
    for (const auto &child : el.Children()) write(w, *child);
    w.writeEndElement();
  };
  QByteArray xml;
  QXmlStreamWriter w(&xml);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(2);
  w.writeStartDocument(QStringLiteral("1.0"), false);
  write(w, *node.GenXML(&holder));
  w.writeEndDocument();
  *failed = w.hasError();
  return "\xEF\xBB\xBF" + xml;
}

TEST(ProjectFile, EveryKindWithEveryFieldSetRoundTrips) {
  TRegisteredKinds kinds;
  auto project = TVrane_Node::New<TVrane_Project>();
  auto clip = TVrane_Node::New<TVrane_Clip>();
  std::vector<TVrane_Node *> parents = {clip->Group()};
  std::unique_ptr<TVrane_Clip> c = std::move(clip);
  ASSERT_TRUE(project->AddClip(c));
  // Every registered kind goes where some node already in the tree takes it
  // (a clip kind into the project), in passes until all are placed.
  std::vector<std::unique_ptr<TVrane_Node>> waiting;
  int serial = 0;
  for (TVraneKindFactory make : VraneNodeKinds()) {
    std::unique_ptr<TVrane_Node> node = make();
    if (dynamic_cast<TVrane_ProjectProperties *>(node.get())) continue;  // from a file only: see above
    SetEveryField(*node, ++serial);
    waiting.push_back(std::move(node));
  }
  for (bool placed = true; placed && !waiting.empty();) {
    placed = false;
    for (auto &node : waiting) {
      TVrane_Node *raw = node.get();
      bool taken = false;
      if (dynamic_cast<TVrane_Clip *>(raw)) {
        std::unique_ptr<TVrane_Clip> asClip(static_cast<TVrane_Clip *>(node.release()));
        taken = project->AddClip(asClip);
        if (!taken) node = std::move(asClip);
      } else {
        for (TVrane_Node *parent : parents)
          if ((taken = parent->Add(node))) break;
      }
      if (!taken) continue;
      placed = true;
      parents.push_back(raw);
      for (int i = 0; i < raw->GetChildCount(); ++i) parents.push_back(raw->GetChild(i));
    }
    std::erase_if(waiting, [](const auto &node) { return !node; });
  }
  for (const auto &node : waiting) ADD_FAILURE() << "no place for " << node->GetNodeType().toStdString();

  const QByteArray bytes = project->SaveToBytes();
  ASSERT_FALSE(bytes.isEmpty()) << project->LastError().toStdString();
  bool failed = true;
  EXPECT_EQ(bytes, StreamWriterBytes(*project, &failed));
  EXPECT_FALSE(failed);
  for (TVraneKindFactory make : VraneNodeKinds()) {
    const QString type = make()->GetNodeType();
    if (type != TVrane_ProjectProperties::ClassName()) {
      EXPECT_TRUE(bytes.contains("<" + type.toUtf8() + ">")) << type.toStdString();
    }
  }

  auto again = TVrane_Node::New<TVrane_Project>();
  ASSERT_TRUE(again->LoadFromBytes(bytes)) << again->LastError().toStdString();
  EXPECT_EQ(again->SaveToBytes(), bytes);
}

// The writer against QXmlStreamWriter for every UTF-16 code unit in a value
// and for surrogates in and out of pairs: the same bytes, or both refuse.
TEST(ProjectFile, ValuesAreEscapedAsQXmlStreamWriterEscapesThem) {
  auto project = TVrane_Node::New<TVrane_Project>();
  std::vector<QString> values;
  for (char32_t u = 0; u <= 0xFFFF; ++u) values.push_back(QStringLiteral("a") + QChar(char16_t(u)) + u'b');
  values.push_back(QStringLiteral("\U0001F600\U0010FFFF"));
  values.push_back(QStringLiteral("x") + QChar(0xDE00) + QChar(0xD83D));  // a pair the wrong way round
  values.push_back(QStringLiteral("x") + QChar(0xD83D));                  // the high half, last
  int refused = 0;
  for (const QString &value : values) {
    project->SetName(value);
    bool failed = false;
    const QByteArray expected = StreamWriterBytes(*project, &failed);
    const QByteArray bytes = project->SaveToBytes();
    if (failed) {
      ++refused;
      EXPECT_TRUE(bytes.isEmpty()) << "U+" << std::hex << int(value.at(1).unicode());
      EXPECT_FALSE(project->LastError().isEmpty());
    } else {
      ASSERT_EQ(bytes, expected) << "U+" << std::hex << int(value.at(1).unicode());
    }
  }
  // The C0 controls but tab, line feed and carriage return; U+FFFE and
  // U+FFFF; lone halves of pairs.
  EXPECT_EQ(refused, 29 + 2 + 2048 + 2);
}

struct LoadCase {
  const char *name;
  QByteArray text;
  bool loads;
  int clips;
};

TEST(ProjectFile, LoadCases) {
  TRegisteredKinds kinds;
  const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const LoadCase cases[] = {
      {"other document element",
       head + "<Show><Name Value=\"n\"/><Root><Children><TVrane_Clip/></Children></Root>"
              "</Show>",
       true, 1},
      {"Foo at the top is ignored",
       head + "<TVrane_Project><Foo Value=\"1\"/><Name Value=\"n\"/></TVrane_Project>", true, 0},
      {"a known kind at the top is dropped", head + "<TVrane_Project><Group/></TVrane_Project>", true, 0},
      {"Foo inside Root fails", head + "<TVrane_Project><Root><Foo Value=\"1\"/></Root></TVrane_Project>",
       false, 0},
      {"clips by node type or class name",
       head + "<P><Root><Children><TVrane_Clip/><Group/><Unknown/>"
              "<TVrane_Clip/></Children></Root></P>",
       true, 2},
      {"text, comments, CDATA and instructions between elements are passed over",
       head +
           "<!-- top --><P>text<?pi data?><Name Value=\"n\"/><![CDATA[<Foo/>]]><Root>x<Children>"
           "<!-- <Foo/> --><TVrane_Clip>y<Name Value=\"c\"/></TVrane_Clip></Children></Root></P><!-- end -->",
       true, 1},
      {"empty document element", head + "<P/>", true, 0},
      {"not XML", "just some text", false, 0},
      {"empty file", "", false, 0},
      {"two roots", head + "<P/><Q/>", false, 0},
  };
  QTemporaryDir dir;
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = WriteFile(dir, QStringLiteral("case.xml"), c.text);
    auto project = TVrane_Node::New<TVrane_Project>();
    EXPECT_EQ(project->Load(path), c.loads) << project->LastError().toStdString();
    EXPECT_EQ(project->Count(), c.clips);
    if (c.loads && c.text.contains("Name Value=\"n\"")) {
      EXPECT_EQ(project->Name(), QStringLiteral("n"));
    }
  }
  auto project = TVrane_Node::New<TVrane_Project>();
  EXPECT_FALSE(project->Load(dir.path()));  // a folder
  EXPECT_FALSE(project->Load(dir.filePath(QStringLiteral("missing.xml"))));
  EXPECT_FALSE(project->LastError().isEmpty());
  static const char jpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9";
  const QByteArray jpegStart(jpeg, sizeof jpeg - 1);
  EXPECT_FALSE(project->Load(WriteFile(dir, QStringLiteral("photo.jpg"), jpegStart)));
}

TEST(ProjectFile, LoadAddsToWhatIsThere) {
  TRegisteredKinds kinds;
  QTemporaryDir dir;
  const QString path = WriteFile(dir, QStringLiteral("full.xml"), Golden("full_project.xml"));
  auto project = TVrane_Node::New<TVrane_Project>();
  project->SetDuration(12);
  project->SetMemoryLimit(1000);
  auto clip = TVrane_Node::New<TVrane_Clip>();
  TVrane_Clip *first = clip.get();
  project->AddClip(clip);
  project->BindNode(first);
  ASSERT_TRUE(project->Load(path));
  EXPECT_EQ(project->Count(), 3);
  EXPECT_EQ(project->GetClip(0), first);
  EXPECT_EQ(project->Node(), first);
  EXPECT_EQ(project->Duration(), 12);
  EXPECT_EQ(project->MemoryLimit(), 1000);
}

TEST(ProjectFile, OtherEncodingsLoad) {
  const QString text = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"%1\"?>\n"
      "<TVrane_Project><Name Value=\"Caf\u00e9\"/></TVrane_Project>\n");
  QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
  QStringEncoder latin1(QStringEncoder::Latin1);
  const QByteArray files[] = {utf16.encode(text.arg(QStringLiteral("UTF-16"))),
                              latin1.encode(text.arg(QStringLiteral("ISO-8859-1")))};
  QTemporaryDir dir;
  for (const QByteArray &bytes : files) {
    auto project = TVrane_Node::New<TVrane_Project>();
    ASSERT_TRUE(project->Load(WriteFile(dir, QStringLiteral("enc.xml"), bytes)))
        << project->LastError().toStdString();
    EXPECT_EQ(project->Name(), QStringLiteral("Caf\u00e9"));
  }
}

// Files a stranger may hand the program: each is refused at once, and the
// engine keeps the project it had bound.
TEST(ProjectFile, HostileFilesAreRefused) {
  QTemporaryDir dir;
  const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  auto inGroup = [&](const QByteArray &field) {
    return head + "<TVrane_Project><Root><Children><TVrane_Clip><Children><Group>" + field +
           "</Group></Children></TVrane_Clip></Children></Root></TVrane_Project>";
  };
  std::vector<std::pair<QString, QString>> files;  // name, path
  auto add = [&](const char *name, const QByteArray &bytes) {
    files.emplace_back(QLatin1String(name),
                       WriteFile(dir, QLatin1String(name) + QLatin1String(".xml"), bytes));
  };
  add("external entity", head +
                             "<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                             "<TVrane_Project><Name Value=\"&x;\"/></TVrane_Project>");
  QByteArray bomb = head + "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; ++i)
    bomb += QStringLiteral("<!ENTITY %1 \"%2\">")
                .arg(QChar('a' + i))
                .arg(QString(QStringLiteral("&%1;").arg(QChar('a' + i - 1))).repeated(10))
                .toUtf8();
  bomb += "]><TVrane_Project><Name Value=\"&j;\"/></TVrane_Project>";
  add("entity expansion", bomb);
  add("nested 100000 deep", head + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000));
  add("truncated", Golden("full_project.xml").left(Golden("full_project.xml").size() / 2));
  add("undeclared entity", head + "<TVrane_Project><Name Value=\"&nope;\"/></TVrane_Project>");
  add("number with comma", inGroup("<Alpha Value=\"1,5\"/>"));
  add("nan", inGroup("<Alpha Value=\"nan\"/>"));
  add("inf", inGroup("<Alpha Value=\"inf\"/>"));
  add("1e999", inGroup("<Alpha Value=\"1e999\"/>"));
  add("empty number", inGroup("<Alpha Value=\"\"/>"));
  add("missing attribute", inGroup("<Alpha/>"));
  add("integer past 32 bits",
      head +
          "<TVrane_Project><Root><Children><TVrane_Clip><Children><Switch>"
          "<Switch Value=\"2147483648\"/></Switch></Children></TVrane_Clip></Children>"
          "</Root></TVrane_Project>");
  add("boolean without value", inGroup("<Enabled/>"));
  {
    // Above the size cap: a sparse file, so the test stays quick.
    const QString path = dir.filePath(QStringLiteral("huge.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head + "<TVrane_Project>");
    ASSERT_TRUE(f.resize(TVrane_Project::kMaxFileSize + 1));
    files.emplace_back(QStringLiteral("above the size cap"), path);
  }

  TVrane engine;
  TVrane_Project *kept = engine.AddProject();
  for (const auto &[name, path] : files) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(engine.Load(path), nullptr);
    EXPECT_EQ(engine.BindedProject(), kept);
    EXPECT_EQ(engine.Count(), 1);
    auto project = TVrane_Node::New<TVrane_Project>();
    EXPECT_FALSE(project->Load(path));
    EXPECT_FALSE(project->LastError().isEmpty());
  }
  VraneNodeInfos().Clear();
}

// A project file that is a named pipe, a link to /dev/zero or a folder is
// refused at once, with a reason.
TEST(ProjectFile, FilesThatAreNoFiles) {
  TRegisteredKinds kinds;
  QTemporaryDir dir;
  const std::vector<TSpecialFile> files = MakeSpecialFiles(dir.path(), QStringLiteral("show.xml"));
  for (const TSpecialFile &file : files) {
    SCOPED_TRACE(file.Kind);
    auto project = TVrane_Node::New<TVrane_Project>();
    bool loaded = true;
    EXPECT_TRUE(FinishesWithin([&] { loaded = project->Load(file.Path); }, files));
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(project->LastError().contains(file.Path)) << project->LastError().toStdString();
  }
  VraneNodeInfos().Clear();
}

// A show's photo that is a named pipe, a link to /dev/zero or a folder gives
// its placeholder at once instead of holding the window.
TEST(ProjectFile, PhotosThatAreNoFiles) {
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>(), true);
  RegisterImageLoader(std::make_unique<TZELWicLoader>());
  QTemporaryDir dir;
  const std::vector<TSpecialFile> files = MakeSpecialFiles(dir.path(), QStringLiteral("beach.jpg"));
  for (const TSpecialFile &file : files) {
    SCOPED_TRACE(file.Kind);
    int result = LOAD_SUCCESS;
    EXPECT_TRUE(FinishesWithin([&] { result = TVrane_Bitmap(file.Path).LoadResult; }, files));
    EXPECT_NE(result, LOAD_SUCCESS);
  }
  EndImageLoaderFactory();
}

// The element cap, with a small cap so the test stays quick: exactly the cap
// loads, one more is refused.
TEST(ProjectFile, ElementCap) {
  QTemporaryDir dir;
  auto file = [&](int elements) {
    return WriteFile(dir, QStringLiteral("many.xml"),
                     "<TVrane_Project>" + QByteArray("<b/>").repeated(elements - 1) + "</TVrane_Project>");
  };
  auto project = TVrane_Node::New<TVrane_Project>();
  project->SetMaxElements(1000);
  EXPECT_TRUE(project->Load(file(1000))) << project->LastError().toStdString();
  EXPECT_FALSE(project->Load(file(1001)));
  EXPECT_EQ(project->LastError(), QStringLiteral("too many elements"));
}

// Node levels: the root is 1, a clip 2, its group 3. A tree that loads can
// always be written and read again, and a tree too deep to read back is not
// written.
TEST(ProjectFile, NestingCap) {
  TRegisteredKinds kinds;
  auto projectOfDepth = [](int levels) {
    auto project = TVrane_Node::New<TVrane_Project>();
    auto clip = TVrane_Node::New<TVrane_Clip>();
    TVrane_Node *parent = clip->Group();
    for (int level = 4; level <= levels; ++level) parent = AddTo(*parent, TVrane_Node::New<TVrane_Group>());
    project->AddClip(clip);
    return project;
  };
  QTemporaryDir dir;
  auto deepest = projectOfDepth(TVrane_Node::kMaxNesting);
  const QByteArray bytes = deepest->SaveToBytes();
  ASSERT_FALSE(bytes.isEmpty()) << deepest->LastError().toStdString();
  auto again = TVrane_Node::New<TVrane_Project>();
  ASSERT_TRUE(again->LoadFromBytes(bytes)) << again->LastError().toStdString();
  EXPECT_EQ(again->SaveToBytes(), bytes);

  auto tooDeep = projectOfDepth(TVrane_Node::kMaxNesting + 1);
  const QString path = WriteFile(dir, QStringLiteral("deep.xml"), "<old/>");
  EXPECT_FALSE(tooDeep->Save(path));
  EXPECT_EQ(tooDeep->LastError(), QStringLiteral("nodes nested too deeply for a project file"));
  QByteArray now;
  ASSERT_TRUE(ReadWholeFile(path, now));
  EXPECT_EQ(now, QByteArray("<old/>"));
  // The same tree written by hand is refused on reading.
  QByteArray deeper = bytes;
  deeper.insert(deeper.indexOf("</Group>", deeper.lastIndexOf("<Group>")), "<Children><Group/></Children>");
  auto refused = TVrane_Node::New<TVrane_Project>();
  EXPECT_FALSE(refused->LoadFromBytes(deeper));
  EXPECT_EQ(refused->LastError(), QStringLiteral("nodes nested too deeply"));
}

TEST(ProjectFile, FailedSaveKeepsTheOldFile) {
  QTemporaryDir dir;
  auto project = TVrane_Node::New<TVrane_Project>();
  const QString path = dir.filePath(QStringLiteral("show.xml"));
  const QByteArray old = "<old>the user's project</old>";
  WriteFile(dir, QStringLiteral("show.xml"), old);
  // A write that runs out of room half way (the file-size limit stands for
  // a full disk).
  {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = project->Save(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved_ok);
  }
  QByteArray now;
  ASSERT_TRUE(ReadWholeFile(path, now));
  EXPECT_EQ(now, old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            QStringList{QStringLiteral("show.xml")});  // no leftovers
  // A folder the user may not write into.
  if (geteuid() != 0) {
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(project->Save(path));
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(ReadWholeFile(path, now));
    EXPECT_EQ(now, old);
  }
  EXPECT_FALSE(project->Save(dir.filePath(QStringLiteral("no/such/folder/show.xml"))));
  EXPECT_TRUE(project->Save(path));
  ASSERT_TRUE(ReadWholeFile(path, now));
  EXPECT_EQ(now, project->SaveToBytes());
}

// Permission checks do not hold for root, who runs CI: there the folder
// cases run in a child process as another user. A folder the user may not
// write into refuses the save and keeps the old file byte for byte; the same
// child saving into a folder of its own shows it could save at all.
TEST(ProjectFile, SaveAsAnotherUserKeepsTheFileOfAReadOnlyFolder) {
  if (qEnvironmentVariableIsSet("ZEL_PROJECT_SAVE_CHILD")) GTEST_SKIP();
  if (geteuid() != 0)
    GTEST_SKIP() << "not root: FailedSaveKeepsTheOldFile covers the read-only folder in-process";
  if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) GTEST_SKIP() << "setpriv missing";
  constexpr int kUser = 61002;
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString home = dir.filePath(QStringLiteral("home"));
  ASSERT_TRUE(QDir().mkpath(home));
  ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
  const QByteArray old = "<old>the user's project</old>";
  struct TCase {
    const char *Folder;
    mode_t Mode;
    bool Saves;
  } cases[] = {{"read-only", 0555, false}, {"writable", 0755, true}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Folder);
    const QString folder = dir.filePath(QLatin1String(c.Folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = WriteFile(dir, QLatin1String(c.Folder) + QStringLiteral("/show.xml"), old);
    for (const QString &p : {folder, path})
      ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.Mode), 0);
    QProcessEnvironment env;
    env.insert(QStringLiteral("ZEL_PROJECT_SAVE_CHILD"), path);
    env.insert(QStringLiteral("ZEL_PROJECT_SAVE_EXPECT"),
               c.Saves ? QStringLiteral("1") : QStringLiteral("0"));
    const TRunAsResult child =
        RunAsUser(kUser, QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ProjectFile.SaveAsAnotherUserChild")}, home, env);
    EXPECT_EQ(child.ExitCode, 0) << child.Out.constData() << child.Err.constData();
    EXPECT_TRUE(child.Out.contains("[  PASSED  ] 1 test")) << child.Out.constData();
    EXPECT_FALSE(child.Out.contains("SKIPPED")) << child.Out.constData();
    QByteArray now;
    ASSERT_TRUE(ReadWholeFile(path, now));
    if (c.Saves) {
      EXPECT_EQ(now, TVrane_Node::New<TVrane_Project>()->SaveToBytes());
    } else {
      EXPECT_EQ(now, old);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("show.xml")});
  }
}

// Run only as the child of SaveAsAnotherUserKeepsTheFileOfAReadOnlyFolder.
TEST(ProjectFile, SaveAsAnotherUserChild) {
  const QString path = qEnvironmentVariable("ZEL_PROJECT_SAVE_CHILD");
  if (path.isEmpty())
    GTEST_SKIP() << "runs only as the child of SaveAsAnotherUserKeepsTheFileOfAReadOnlyFolder";
  ASSERT_NE(geteuid(), 0u);
  auto project = TVrane_Node::New<TVrane_Project>();
  const bool expected = qEnvironmentVariable("ZEL_PROJECT_SAVE_EXPECT") == QLatin1String("1");
  EXPECT_EQ(project->Save(path), expected) << project->LastError().toStdString();
  if (!expected) {
    EXPECT_FALSE(project->LastError().isEmpty());
  }
}

TEST(ProjectEdit, ClipsAndTheirEvents) {
  auto project = TVrane_Node::New<TVrane_Project>();
  QStringList events;
  project->OnInsertClip = [&](TVrane_Project *, TVrane_Clip *, int range) {
    events << QStringLiteral("insert %1").arg(range);
  };
  project->OnRemoveClip = [&](TVrane_Project *, int range) {
    events << QStringLiteral("remove %1").arg(range);
  };
  EXPECT_FALSE(project->RemoveClip());  // empty project
  for (int i = 0; i < 2; ++i) {
    auto clip = TVrane_Node::New<TVrane_Clip>();
    EXPECT_TRUE(project->AddClip(clip));
  }
  std::unique_ptr<TVrane_Clip> none;
  EXPECT_FALSE(project->AddClip(none));
  project->SetCallbackEnabled(false);
  EXPECT_TRUE(project->RemoveClip());
  project->SetCallbackEnabled(true);
  EXPECT_TRUE(project->RemoveClip());
  EXPECT_EQ(events, (QStringList{"insert 0", "insert 1", "remove 0"}));
  EXPECT_EQ(project->GetParentNode(project->Root()), nullptr);
}

TEST(ProjectEdit, RemovingTheBoundAndFocusedNode) {
  auto project = TVrane_Node::New<TVrane_Project>();
  EXPECT_FALSE(project->RemoveNode());  // nothing bound, nothing named
  EXPECT_FALSE(project->MoveNode(nullptr, nullptr));
  auto clip = TVrane_Node::New<TVrane_Clip>();
  TVrane_Clip *c = clip.get();
  project->AddClip(clip);
  auto log = std::make_shared<TRenderLog>();
  project->BindNode(c);
  QStringList events;
  project->OnInsertNode = [&](TVrane_Project *, TVrane_Node *parent, TVrane_Node *node) {
    events << "insert " + parent->Name() + " " + node->Name();
  };
  project->OnExtractNode = [&](TVrane_Project *, TVrane_Node *parent, TVrane_Node *node) {
    // The node still lives here.
    events << "extract " + parent->Name() + " " + node->Name() +
                  QStringLiteral(" %1").arg(node->GetChildCount());
  };
  std::unique_ptr<TVrane_Node> group = TVrane_Node::New<TVrane_Group>();
  auto *g = static_cast<TVrane_Group *>(group.get());
  ASSERT_TRUE(project->AddNode(group));
  project->BindNode(g);
  std::unique_ptr<TVrane_Node> rec = TVrane_Node::New<TRecorder>(log, QStringLiteral("r"));
  auto *r = static_cast<TRecorder *>(rec.get());
  ASSERT_TRUE(project->InsertNode(0, rec));
  project->SetFocused(r);
  uint16_t key = 65;
  project->KeyDown(TVrane_StateVar{}, key, 0);

  // The bound group holds the focused node: both are let go.
  ASSERT_TRUE(project->RemoveNode());
  EXPECT_EQ(project->Node(), nullptr);
  EXPECT_EQ(project->Focused(), nullptr);
  std::unique_ptr<TVrane_Node> more = TVrane_Node::New<TVrane_Group>();
  EXPECT_FALSE(project->AddNode(more));  // nothing bound any more
  EXPECT_FALSE(project->InsertNode(0, more));
  project->KeyDown(TVrane_StateVar{}, key, 0);
  char16_t ch = u'x';
  project->KeyPress(TVrane_StateVar{}, ch);
  project->MouseDown(TVrane_StateVar{}, 1, 0, 0, 0);
  EXPECT_EQ(log->Calls, QStringList{"keydown r 65"});

  // A node named directly; the focused one alone is let go.
  project->BindNode(c);
  ASSERT_TRUE(project->AddNode(more));
  std::unique_ptr<TVrane_Node> rec2 = TVrane_Node::New<TRecorder>(log, QStringLiteral("s"));
  auto *r2 = static_cast<TRecorder *>(rec2.get());
  ASSERT_TRUE(project->AddNode(rec2));
  project->SetFocused(r2);
  ASSERT_TRUE(project->RemoveNode(r2));
  EXPECT_EQ(project->Focused(), nullptr);
  EXPECT_EQ(project->Node(), c);
  EXPECT_FALSE(project->RemoveNode(c->Group()));  // a clip keeps its group
  EXPECT_FALSE(project->RemoveNode(c));           // the root gives up no clip
  EXPECT_EQ(events, (QStringList{"insert Group Group", "insert Group Recorder", "extract Group Group 1",
                                 "insert Group Group", "insert Group Recorder", "extract Group Recorder 0"}));
}

TEST(ProjectEdit, LevelledPreRenderCarriesTheBudget) {
  auto project = TVrane_Node::New<TVrane_Project>();
  project->SetMemoryLimit(123456789012);
  auto clip = TVrane_Node::New<TVrane_Clip>();
  auto log = std::make_shared<TRenderLog>();
  auto *r = AddTo(*clip, TVrane_Node::New<TRecorder>(log, QStringLiteral("r")));
  project->AddClip(clip);
  TRecordingDevice device;
  TVrane_StateVar state;
  state.Device = &device;
  project->PreRender(state, TVrane_LevelVar{});
  EXPECT_EQ(r->LastMemoryLimit, 123456789012);
  EXPECT_EQ(project->RenderAudio(state), 0);  // a clip makes no sound of its own
}

// A show whose one sequencer holds `count` elements of a kind.
QByteArray SequencerShow(int count, const QByteArray &item = "<FadeTransition/>") {
  return "<TVrane_Project><Root><Children><TVrane_Clip><Children><Group><Children><Sequencer><Children>" +
         item.repeated(count) +
         "</Children></Sequencer></Children></Group></Children></TVrane_Clip></Children></Root>"
         "</TVrane_Project>";
}

// Shapes a stranger's show may have: each is loaded, or refused with the
// bound it broke before the costly part (the attributes before the reader
// compares them, the nodes before one is made). A loaded sequencer's links
// take a few writes for each sequence, whatever its length: relinking the
// whole list on each insert took the square of it.
TEST(ProjectFile, ShowShapesLoadOrAreRefusedWithWorkInProportionToTheirSize) {
  TRegisteredKinds kinds;
  // An element of many attributes, after a comment whose apostrophe hides
  // the rest of the file from a count over the raw bytes of UTF-16.
  auto manyAttributes = [](QStringConverter::Encoding encoding, bool bom) {
    QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<!-- it's a show -->\n<TVrane_Project")
            .arg(QLatin1String(QStringConverter::nameForEncoding(encoding)));
    for (int i = 0; i < 20000; ++i) text += QStringLiteral(" a%1=\"\"").arg(i);
    text += QStringLiteral("/>\n");
    QStringEncoder encoder(encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return QByteArray(encoder.encode(text));
  };
  const struct {
    const char *shape;
    QByteArray bytes;
    QString refusal;  // empty: it loads
    int sequences;
  } cases[] = {
      {"one sequencer of 60,000 sequences", SequencerShow(60000), {}, 60000},
      {"one sequencer of 3 sequences", SequencerShow(3), {}, 3},
      {"UTF-16LE attributes", manyAttributes(QStringConverter::Utf16LE, true),
       "an element has more than 1024 attributes", 0},
      {"UTF-16BE attributes", manyAttributes(QStringConverter::Utf16BE, true),
       "an element has more than 1024 attributes", 0},
      {"UTF-16LE attributes without a byte-order mark", manyAttributes(QStringConverter::Utf16LE, false),
       "an element has more than 1024 attributes", 0},
      {"UTF-32 attributes", manyAttributes(QStringConverter::Utf32LE, true),
       "an element has more than 1024 attributes", 0},
      {"UTF-8 attributes", manyAttributes(QStringConverter::Utf8, false),
       "an element has more than 1024 attributes", 0},
      {"200,000 nodes", SequencerShow(200000), "the show's nodes would take more than 2048 MB", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shape);
    auto project = TVrane_Node::New<TVrane_Project>();
    const bool loaded = project->LoadFromBytes(c.bytes);
    EXPECT_EQ(loaded, c.refusal.isEmpty()) << project->LastError().toStdString();
    EXPECT_EQ(project->LastError().toStdString(), c.refusal.toStdString());
    if (!loaded) {
      EXPECT_EQ(project->GetChildCount(), 0) << "a refused show makes no node";
      continue;
    }
    // Each sequence is linked to its neighbours all the same.
    auto *sequencer = dynamic_cast<TVrane_Sequencer *>(project->GetChild(0)->GetChild(0)->GetChild(0));
    ASSERT_NE(sequencer, nullptr);
    const TVrane_Sequences &list = sequencer->Children();
    ASSERT_EQ(list.Count(), c.sequences);
    for (int i = 0; i < list.Count(); ++i) {
      ASSERT_EQ(list.Item(i)->Back(), i > 0 ? list.Item(i - 1) : nullptr) << i;
      ASSERT_EQ(list.Item(i)->Next(), list.Item(i + 1)) << i;
    }
    EXPECT_LE(list.LinkWrites(), 3 * int64_t(c.sequences));
  }
}

// The node memory cap, with a small cap so the test stays quick: the clip,
// its group and the sequencer are three nodes, the sequences the others.
TEST(ProjectFile, NodeMemoryCap) {
  TRegisteredKinds kinds;
  const struct {
    int sequences;
    bool loads;
  } cases[] = {{97, true}, {98, false}, {5000, false}};
  for (const auto &c : cases) {
    auto project = TVrane_Node::New<TVrane_Project>();
    project->SetMaxNodeMemory(100 * TVrane_Project::kNodeBytes);
    EXPECT_EQ(project->LoadFromBytes(SequencerShow(c.sequences)), c.loads) << c.sequences;
    EXPECT_EQ(project->GetChildCount(), c.loads ? 1 : 0) << "a refused show adds nothing";
    EXPECT_EQ(project->LastError(),
              c.loads ? QString() : QStringLiteral("the show's nodes would take more than 1 MB"));
  }
}

// A show of more nodes than a load takes is not written either; one of
// exactly as many is, and loads again (a small cap keeps the test quick).
TEST(ProjectFile, NodeMemoryCapHoldsForSaving) {
  TRegisteredKinds kinds;
  auto project = TVrane_Node::New<TVrane_Project>();
  project->SetMaxNodeMemory(100 * TVrane_Project::kNodeBytes);
  auto clip = TVrane_Node::New<TVrane_Clip>();
  auto *sequencer = AddTo(*clip->Group(), TVrane_Node::New<TVrane_Sequencer>());
  for (int i = 0; i < 97; ++i) AddTo(*sequencer, TVrane_Node::New<TVrane_Sequence>());
  project->AddClip(clip);
  const QByteArray bytes = project->SaveToBytes();
  ASSERT_FALSE(bytes.isEmpty()) << project->LastError().toStdString();
  auto again = TVrane_Node::New<TVrane_Project>();
  again->SetMaxNodeMemory(100 * TVrane_Project::kNodeBytes);
  EXPECT_TRUE(again->LoadFromBytes(bytes)) << again->LastError().toStdString();
  AddTo(*sequencer, TVrane_Node::New<TVrane_Sequence>());
  EXPECT_TRUE(project->SaveToBytes().isEmpty());
  EXPECT_EQ(project->LastError(), QStringLiteral("the project is too large for a project file"));
}

}  // namespace
