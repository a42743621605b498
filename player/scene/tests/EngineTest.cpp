// The engine: its project list, loading with roll-back, node making and
// the edit events it hands to every project.

#include "U_Vrane.h"
#include "VraneTestNodes.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Every engine registers the player's kinds; each test leaves the global
// registry empty again.
class Engine : public ::testing::Test {
 protected:
  // GoogleTest builds a fresh fixture for each test and calls TearDown before destroying it, so
  // the registry is emptied while the engine still exists.
  void TearDown() override { VraneNodeInfos().Clear(); }
  TVrane engine;
};

TEST_F(Engine, ProjectNamesAndPlaces) {
  TVrane_Project *p0 = engine.AddProject();
  TVrane_Project *p1 = engine.AddProject();
  EXPECT_EQ(p0->Name(), QStringLiteral("New Project #0"));
  EXPECT_EQ(p1->Name(), QStringLiteral("New Project #1"));
  // Adding a project also binds it, which is why p0 has to be bound again before the next addition
  // can show where it lands.
  EXPECT_EQ(engine.BindedProject(), p1);
  ASSERT_TRUE(engine.BindProject(p0));
  TVrane_Project *p2 = engine.AddProject();  // just after the bound one
  EXPECT_EQ(engine.Projects().IndexOf(p2), 1);
  EXPECT_EQ(engine.Projects().IndexOf(p1), 2);
  EXPECT_EQ(p2->Name(), QStringLiteral("New Project #2"));
  EXPECT_TRUE(engine.RemoveProject(p0));
  // The number is the lowest one free, not the count: with p0 gone, #1 and #2 are in use and #0 is
  // given out again.
  EXPECT_EQ(engine.AddProject()->Name(), QStringLiteral("New Project #0"));
  EXPECT_EQ(engine.Count(), 3);
  TVrane_Project *bound = engine.BindedProject();
  // Removing the bound project binds no neighbour in its place, although two others remain.
  EXPECT_TRUE(engine.RemoveProject(bound));
  EXPECT_EQ(engine.BindedProject(), nullptr);
  EXPECT_FALSE(engine.RemoveProject(bound));
  EXPECT_EQ(engine.Node(), nullptr);
  EXPECT_EQ(engine.Projects().GetProject(QStringLiteral("New Project #2")), p2);
  // The lookup by name is case-sensitive.
  EXPECT_EQ(engine.Projects().GetProject(QStringLiteral("new project #2")), nullptr);
}

TEST_F(Engine, BindingAndItsEvent) {
  int binded = 0;
  engine.OnBinded = [&](TVrane *sender) {
    EXPECT_EQ(sender, &engine);
    ++binded;
  };
  TVrane_Project *p = engine.AddProject();
  EXPECT_EQ(binded, 1);
  auto stranger = TVrane_Node::New<TVrane_Project>();
  // A refused project still costs the engine its current binding: p is no longer bound afterwards.
  // OnBinded is not raised for this, so a listener that relies on the event does not hear of it.
  EXPECT_FALSE(engine.BindProject(stranger.get()));  // not ours: not bound
  EXPECT_EQ(engine.BindedProject(), nullptr);
  EXPECT_EQ(binded, 1);
  EXPECT_TRUE(engine.BindProject(p));
  EXPECT_EQ(binded, 2);
  // Here a project is bound and only the folder is missing; the second Save below has a good
  // folder and no project. Each failure thus has a single cause.
  EXPECT_FALSE(engine.Save(QStringLiteral("/nonexistent-folder/x.xml")));
  engine.BindProject(nullptr);
  QTemporaryDir dir;
  EXPECT_FALSE(engine.Save(dir.filePath(QStringLiteral("x.xml"))));  // nothing bound
}

TEST_F(Engine, LoadBindsOrRollsBack) {
  QTemporaryDir dir;
  TVrane_Project *first = engine.AddProject();
  // A failed load must leave the list and the binding as they were, so first is still bound and
  // still alone.
  EXPECT_EQ(engine.Load(dir.filePath(QStringLiteral("missing.xml"))), nullptr);
  EXPECT_EQ(engine.BindedProject(), first);
  EXPECT_EQ(engine.Count(), 1);

  auto clip = TVrane_Node::New<TVrane_Clip>();
  first->AddClip(clip);
  const QString path = dir.filePath(QStringLiteral("show.xml"));
  ASSERT_TRUE(engine.Save(path));
  int inserted = 0;
  // The handler is set before the load, so the loaded project can only have it if Load hands it
  // over.
  engine.SetOnInsertClip([&](TVrane_Project *, TVrane_Clip *, int) { ++inserted; });
  TVrane_Project *loaded = engine.Load(path);
  ASSERT_NE(loaded, nullptr);
  // The project takes its name from the load, not from the file, which was written by a project
  // called New Project #0.
  EXPECT_EQ(loaded->Name(), QStringLiteral("loaded"));
  EXPECT_EQ(loaded->Count(), 1);  // the engine's kinds are registered
  EXPECT_EQ(engine.BindedProject(), loaded);
  EXPECT_EQ(engine.Count(), 2);
  auto another = TVrane_Node::New<TVrane_Clip>();
  loaded->AddClip(another);
  // The count is 1 and not 2: the clip read from the file raised no event, only the one added by
  // hand afterwards.
  EXPECT_EQ(inserted, 1);  // events came along
}

TEST_F(Engine, EventsReachEveryProject) {
  TVrane_Project *a = engine.AddProject();
  QStringList heard;
  // Only a exists at this point. The setters reach the projects already in the list, while b,
  // added later, gets its handlers from AddProject.
  engine.SetOnInsertClip([&](TVrane_Project *p, TVrane_Clip *, int) { heard << "clip " + p->Name(); });
  engine.SetOnRemoveClip([&](TVrane_Project *p, int) { heard << "unclip " + p->Name(); });
  engine.SetOnInsertNode(
      [&](TVrane_Project *p, TVrane_Node *, TVrane_Node *) { heard << "node " + p->Name(); });
  engine.SetOnExtractNode(
      [&](TVrane_Project *p, TVrane_Node *, TVrane_Node *) { heard << "out " + p->Name(); });
  // These two handlers do nothing; they are set so that the checks below can tell an assigned
  // event from an empty one.
  engine.SetOnBindNode([&](TVrane_Project *, TVrane_Node *) {});
  engine.SetOnMoveNode([&](TVrane_Project *, TVrane_Node *, TVrane_Node *, int) {});
  EXPECT_TRUE(a->OnBindNode);
  EXPECT_TRUE(a->OnMoveNode);
  TVrane_Project *b = engine.AddProject();
  EXPECT_TRUE(b->OnInsertClip);
  EXPECT_FALSE(b->OnMoveNode);  // not handed to new projects
  for (TVrane_Project *p : {a, b}) {
    auto clip = TVrane_Node::New<TVrane_Clip>();
    p->AddClip(clip);
    p->RemoveClip();
  }
  // Neither "node" nor "out" may appear: putting a clip into a project and taking it out are clip
  // events and do not raise the node events as well.
  EXPECT_EQ(heard, (QStringList{"clip New Project #0", "unclip New Project #0", "clip New Project #1",
                                "unclip New Project #1"}));
}

TEST_F(Engine, MakingNodes) {
  int initCalls = 0;
  // init passes this callback on to OnVraneInit, whose handler checks that it arrived non-empty.
  engine.OnCheckEntry = [](const QString &) {};
  engine.OnVraneInit = [&](TVrane *sender, const TCheckEntryEvent &checkEntry) {
    EXPECT_EQ(sender, &engine);
    EXPECT_TRUE(checkEntry);
    ++initCalls;
  };
  engine.init();
  EXPECT_EQ(initCalls, 1);

  // A kind is found by its class name as well as by its short node type. The temporary owner lives
  // to the end of the full expression, so the raw pointer is valid while it is cast.
  EXPECT_NE(dynamic_cast<TVrane_Switch *>(TVrane::GenInstance(QStringLiteral("TVrane_Switch")).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TVrane_Switch *>(TVrane::GenInstance(QStringLiteral("Switch")).get()), nullptr);
  EXPECT_EQ(TVrane::GenInstance(QStringLiteral("Nothing")), nullptr);
  EXPECT_EQ(TVrane::GenInstance(static_cast<const TVrane_NodeInfo *>(nullptr)), nullptr);

  const TVrane_NodeInfo *clipKind = FindNodeInfo(QStringLiteral("TVrane_Clip"));
  const TVrane_NodeInfo *groupKind = FindNodeInfo(QStringLiteral("Group"));
  ASSERT_NE(clipKind, nullptr);
  ASSERT_NE(groupKind, nullptr);
  // Without a bound project there is nowhere to put a node, so each of these calls reports failure
  // through null or false.
  EXPECT_EQ(engine.AddClip(clipKind), nullptr);  // no project yet
  EXPECT_EQ(engine.AddNode(groupKind), nullptr);
  EXPECT_FALSE(engine.BindNode(nullptr));
  EXPECT_FALSE(engine.RemoveNode());
  TVrane_Project *p = engine.AddProject();
  EXPECT_EQ(engine.AddClip(groupKind), nullptr);  // not a clip: freed
  TVrane_Clip *clip = engine.AddClip(clipKind);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(p->Count(), 1);
  EXPECT_EQ(engine.AddNode(groupKind), nullptr);  // nothing bound in the project
  // AddClip leaves no node bound in the project, as the refused AddNode above shows, so the clip
  // must be bound before it can take children.
  ASSERT_TRUE(engine.BindNode(clip));
  TVrane_Node *g1 = engine.AddNode(groupKind);
  TVrane_Node *g2 = engine.AddNode(groupKind);
  ASSERT_NE(g1, nullptr);
  // New nodes go under the bound node: g1 and g2 went to the clip's group, and the next one goes
  // into g1.
  ASSERT_TRUE(engine.BindNode(g1));
  TVrane_Node *inGroup = engine.AddNode(clipKind);  // a group takes any node
  EXPECT_EQ(inGroup, g1->GetChild(0));
  // Binding the clip again makes its own group the target; otherwise the insertion would address
  // the children of g1.
  ASSERT_TRUE(engine.BindNode(clip));
  // Index 1 lies between g1 and g2, so g3 takes that place and g2 moves on to 2.
  TVrane_Node *g3 = engine.InsertNode(groupKind, 1);
  EXPECT_EQ(clip->Group()->GetChild(1), g3);
  EXPECT_EQ(clip->Group()->GetChild(2), g2);
  EXPECT_EQ(engine.InsertNode(groupKind, 9), nullptr);  // outside the list
  ASSERT_TRUE(engine.BindNode(g2));
  EXPECT_TRUE(engine.RemoveNode());
  // The group held g1, g3 and g2; removing the bound g2 leaves two.
  EXPECT_EQ(clip->Group()->GetChildCount(), 2);
  EXPECT_TRUE(engine.BindClip(3));
  engine.RemoveClip();
  // Nothing has been copied in this test, so there is nothing to paste.
  EXPECT_FALSE(engine.PasteNodes());
  EXPECT_FALSE(engine.PasteNodes(nullptr, 0, nullptr));
}

TEST_F(Engine, SettingFields) {
  auto g = TVrane_Node::New<TVrane_Switch>();
  // Each setter looks the field up by name and succeeds only if the field is of its own kind; the
  // refused calls further down cover both conditions.
  EXPECT_TRUE(engine.SetFieldd(g.get(), 0.5, QStringLiteral("Alpha")));
  EXPECT_EQ(g->Alpha(), 0.5);
  EXPECT_TRUE(engine.SetFieldb(g.get(), false, QStringLiteral("Enabled")));
  EXPECT_FALSE(g->Enabled());
  EXPECT_TRUE(engine.SetFieldi(g.get(), 3, QStringLiteral("Switch")));
  EXPECT_EQ(g->WhichChoice(), 3);
  EXPECT_TRUE(engine.SetFields(g.get(), QStringLiteral("named"), QStringLiteral("Name")));
  EXPECT_EQ(g->Name(), QStringLiteral("named"));
  // Unknown names and fields of another kind.
  EXPECT_FALSE(engine.SetFieldd(g.get(), 1, QStringLiteral("Missing")));
  EXPECT_FALSE(engine.SetFieldi(g.get(), 1, QStringLiteral("Alpha")));
  EXPECT_FALSE(engine.SetFieldb(g.get(), true, QStringLiteral("Switch")));
  EXPECT_FALSE(engine.SetFields(g.get(), QStringLiteral("x"), QStringLiteral("Enabled")));
  EXPECT_FALSE(engine.SetFieldc4b(g.get(), TColor4b(1, 2, 3, 4), QStringLiteral("Alpha")));
  EXPECT_FALSE(engine.SetFieldv3f(g.get(), TVector3f{}, QStringLiteral("Name")));
  EXPECT_FALSE(engine.SetFieldrf(g.get(), TRotationf{}, QStringLiteral("Name")));
  EXPECT_FALSE(engine.SetFieldsv(g.get(), {QStringLiteral("a")}, QStringLiteral("Name")));
  EXPECT_FALSE(engine.SetFieldd(nullptr, 1, QStringLiteral("Alpha")));
  // The refused calls must not have written anything, so the values set at the start are still
  // there.
  EXPECT_EQ(g->Alpha(), 0.5);
  EXPECT_EQ(g->Name(), QStringLiteral("named"));
}

TEST_F(Engine, CopyNodesTakesClones) {
  auto log = std::make_shared<TRenderLog>();
  auto source = TVrane_Node::New<TVrane_Group>();
  // The group's own name, alpha and enabled state are set here because CopyNodes carries them over
  // along with the children.
  source->SetName(QStringLiteral("picked"));
  source->SetAlpha(0.3);
  source->SetEnabled(false);
  std::unique_ptr<TVrane_Node> child = TVrane_Node::New<TRecorder>(log, QStringLiteral("a"));
  // Kept to show later that the selection holds a clone and not this very node.
  TVrane_Node *original = child.get();
  source->Add(child);
  engine.CopyNodes(*source);
  engine.CopyNodes(*source);  // the earlier copies are freed
  TVrane_Group &selection = engine.Selection();
  EXPECT_EQ(selection.Name(), QStringLiteral("picked"));
  EXPECT_EQ(selection.Alpha(), 0.3);
  EXPECT_FALSE(selection.Enabled());
  // Two copies were made from one child, so a count of 2 would mean that the second call added to
  // the first instead of replacing it.
  ASSERT_EQ(selection.GetChildCount(), 1);
  EXPECT_NE(selection.GetChild(0), original);
  // Source and target are the same group here. Freeing the earlier copies before cloning would
  // leave nothing to clone, so this case has to be left alone.
  engine.CopyNodes(selection);  // onto itself: nothing changes
  EXPECT_EQ(selection.GetChildCount(), 1);
}

}  // namespace
