// Tree queries, the render protocol of groups, switches, timers, clips and
// the root, and the owning lists' membership rules.

#include "SimpleXml.h"
#include "U_Vrane_Clip.h"
#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_Timer.h"
#include "VraneTestNodes.h"

#include <gtest/gtest.h>

namespace {

// The result is held as a base-class pointer because Add and Insert are handed an lvalue of that
// type, which they empty when they accept the node and leave alone when they refuse it.
template <class T, class... A>
std::unique_ptr<TVrane_Node> Make(A &&...args) {
  return TVrane_Node::New<T>(std::forward<A>(args)...);
}

// Moves a node into parent and hands back a non-owning pointer typed for the caller. T must be the
// type that was made, since static_cast checks nothing at run time.
template <class T>
T *AddTo(TVrane_Node &parent, std::unique_ptr<TVrane_Node> node) {
  // Taken before Add, because an accepted node leaves the unique_ptr null.
  T *raw = static_cast<T *>(node.get());
  EXPECT_TRUE(parent.Add(node));
  return raw;
}

// GenXML returns the element it made for the node, so the text starts at that element and the "h"
// of the holder never shows. The holder has to stay alive until Write has finished.
QString XmlOf(const TVrane_Node &node) {
  TXmlNode holder(TXmlNode::EKind::Element, QStringLiteral("h"));
  QString text;
  node.GenXML(&holder)->Write(text);
  return text;
}

// The tree is numbered depth first from the node that is asked: g is 0, a is 1, s is 2, and the
// children of s, b and c, are 3 and 4.
TEST(SceneTree, Queries) {
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  auto *a = AddTo<TRecorder>(*g, Make<TRecorder>(log, "a"));
  auto *s = AddTo<TVrane_Group>(*g, Make<TVrane_Group>());
  auto *b = AddTo<TRecorder>(*s, Make<TRecorder>(log, "b"));
  auto *c = AddTo<TRecorder>(*s, Make<TRecorder>(log, "c"));
  auto stranger = Make<TRecorder>(log, "x");

  // One node with the index and the direct parent that g should report for it; a null parent
  // stands for the root itself and for nodes outside the tree.
  struct Row {
    const TVrane_Node *node;
    int geti;
    const TVrane_Node *parent;
  };
  // A stranger and a null pointer both give 4, the same number as c, the last node. Geti alone
  // therefore can't prove that a node belongs to the tree.
  for (const Row &r : {Row{g.get(), 0, nullptr}, Row{a, 1, g.get()}, Row{s, 2, g.get()}, Row{b, 3, s},
                       Row{c, 4, s}, Row{stranger.get(), 4, nullptr}, Row{nullptr, 4, nullptr}}) {
    EXPECT_EQ(g->Geti(r.node), r.geti);
    EXPECT_EQ(g->GetParentNode(r.node), r.parent);
    // Getn is the inverse of Geti only for nodes in the tree: Getn(4) is c, so looking up the
    // stranger's 4 would yield the wrong node. The root's 0 is checked after the loop.
    if (r.node && r.geti > 0 && r.node != stranger.get()) {
      EXPECT_EQ(g->Getn(r.geti), r.node);
    }
  }
  EXPECT_EQ(g->Getn(0), g.get());
  EXPECT_EQ(g->Getn(5), nullptr);
  EXPECT_EQ(g->Getn(-1), nullptr);
  // Indices are relative to the node asked: s is 2 seen from g but 0 seen from itself.
  EXPECT_EQ(s->Geti(s), 0);
  // Child indices count direct children from 0, so s is 1 here although its tree index is 2. The
  // grandchild b has no child index in g and gives -1.
  EXPECT_EQ(g->getChildIndex(s), 1);
  EXPECT_EQ(g->getChildIndex(b), -1);
  EXPECT_TRUE(g->isChild(a));
  EXPECT_FALSE(g->isChild(b));
  EXPECT_TRUE(g->isHerited(b));
  EXPECT_FALSE(g->isHerited(g.get()));
  // The argument is the ancestor and the object the descendant: g is above c, so c answers true
  // and g answers false.
  EXPECT_TRUE(c->isAncestor(g.get()));
  EXPECT_FALSE(g->isAncestor(c));

  QStringList visits;
  TVrane_UserData data;
  // The third argument runs before a node and the fourth after it. Five nodes with three callbacks
  // each make the 15 entries. All callbacks share one data object, and a deeper visit overwrites
  // its node, so the closing call for g still sees c.
  g->UserProc([&](TVrane_UserData &d) { visits << "up " + d.node->Name(); }, data,
              [&](TVrane_UserData &d) { visits << "before " + d.node->Name(); },
              [&](TVrane_UserData &d) { visits << "after " + d.node->Name(); });
  EXPECT_EQ(visits.first(), QStringLiteral("before Group"));
  EXPECT_EQ(visits.size(), 15);
  EXPECT_EQ(visits.last(), QStringLiteral("after Recorder"));  // sees the node visited last
  EXPECT_EQ(data.node, c);
  int count = 0;
  g->UserProc({}, data, [&](TVrane_UserData &) { ++count; });
  EXPECT_EQ(count, 0);  // no visitor, no walk
}

TEST(SceneTree, OwningListsAnswerByMembership) {
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  auto *a = AddTo<TRecorder>(*g, Make<TRecorder>(log, "a"));
  auto outside = Make<TRecorder>(log, "outside");
  // Extract and Remove look the pointer up in the list first, so a node owned elsewhere gives null
  // or false and stays with its owner.
  EXPECT_EQ(g->Extract(outside.get()), nullptr);
  EXPECT_FALSE(g->Remove(outside.get()));
  EXPECT_EQ(g->Extract(nullptr), nullptr);
  std::unique_ptr<TVrane_Node> none;
  EXPECT_FALSE(g->Add(none));
  // With a single child, position 5 is out of range. The insert fails and ownership doesn't move.
  EXPECT_FALSE(g->Insert(5, outside));
  EXPECT_TRUE(outside);  // refused: still ours
  // Inserting at 0 pushes a up to index 1.
  EXPECT_TRUE(g->Insert(0, outside));
  EXPECT_FALSE(outside);
  EXPECT_EQ(g->GetChild(1), a);
  // Extract gives ownership back to the caller, so a stays alive in taken while the group drops to
  // one child.
  auto taken = g->Extract(a);
  EXPECT_EQ(taken.get(), a);
  EXPECT_EQ(g->GetChildCount(), 1);
  // The same bad index behaves differently by route: the list's GetItem throws, while GetChild on
  // the node returns null.
  EXPECT_THROW(g->Children().GetItem(3), std::out_of_range);
  EXPECT_EQ(g->GetChild(3), nullptr);

  auto timer = TVrane_Node::New<TVrane_Timer>();
  auto timable = Make<TVrane_Timable>();
  auto *t = timable.get();
  auto group = Make<TVrane_Group>();
  EXPECT_FALSE(timer->Add(group));  // timables only
  EXPECT_TRUE(group);
  EXPECT_TRUE(timer->Add(timable));
  EXPECT_FALSE(timer->Remove(group.get()));  // not in the list: not freed
  // Reading the name after the failed Remove shows that the group is still alive.
  EXPECT_EQ(group->Name(), QStringLiteral("Group"));
  EXPECT_EQ(timer->Extract(group.get()), nullptr);
  EXPECT_TRUE(timer->Remove(t));
  EXPECT_EQ(timer->GetChildCount(), 0);

  // ExtractAll stops where a kind gives nothing up (a clip keeps its group).
  auto clip = TVrane_Node::New<TVrane_Clip>();
  // A clip always counts its own group as a child, so a loop that waited for the count to reach
  // zero would never end here.
  EXPECT_TRUE(clip->ExtractAll().empty());
  auto holder = TVrane_Node::New<TVrane_Group>();
  AddTo<TRecorder>(*holder, Make<TRecorder>(log, "1"));
  AddTo<TRecorder>(*holder, Make<TRecorder>(log, "2"));
  EXPECT_EQ(holder->ExtractAll().size(), 2u);
  EXPECT_EQ(holder->GetChildCount(), 0);
}

TEST(SceneKinds, NewGroupAndItsXml) {
  auto g = TVrane_Node::New<TVrane_Group>();
  EXPECT_EQ(g->Alpha(), 1.0);
  EXPECT_TRUE(g->Enabled());
  // The registered object name of a group differs from its XML element, which is "Group". For the
  // switch and the timer below the two are the same.
  EXPECT_EQ(g->NodeInfo()->objectName, QStringLiteral("AudioGroup"));
  EXPECT_EQ(XmlOf(*g), QStringLiteral("<Group><Name Value=\"Group\"/><Alpha Value=\"1\"/>"
                                      "<Enabled Value=\"TRUE\"/></Group>"));
  auto s = TVrane_Node::New<TVrane_Switch>();
  EXPECT_EQ(s->Name(), QStringLiteral("Switch"));
  EXPECT_EQ(s->WhichChoice(), -1);
  EXPECT_EQ(s->NodeInfo()->objectName, QStringLiteral("Switch"));
  // A switch writes the group's fields first and its own choice last. A timer has no Alpha, and a
  // root writes only its name.
  EXPECT_EQ(XmlOf(*s), QStringLiteral("<Switch><Name Value=\"Switch\"/><Alpha Value=\"1\"/>"
                                      "<Enabled Value=\"TRUE\"/><Switch Value=\"-1\"/></Switch>"));
  auto t = TVrane_Node::New<TVrane_Timer>();
  EXPECT_EQ(t->NodeInfo()->objectName, QStringLiteral("Timer"));
  EXPECT_EQ(XmlOf(*t), QStringLiteral("<Timer><Name Value=\"Timer\"/><Enabled Value=\"TRUE\"/></Timer>"));
  auto r = TVrane_Node::New<TVrane_Root>();
  EXPECT_EQ(XmlOf(*r), QStringLiteral("<Root><Name Value=\"Root\"/></Root>"));
}

// Lights of all drawable children go on in list order before anything is drawn, then go off in
// reverse. A light in a therefore also reaches b and c. The lights of b are switched only around
// the drawing of the inner group that holds it.
TEST(SceneRender, PassOrderLightsAndAlpha) {
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  g->SetAlpha(0.5);
  AddTo<TRecorder>(*g, Make<TRecorder>(log, "a"))->Light = true;
  AddTo<TVrane_Timer>(*g, Make<TVrane_Timer>());  // not drawn, skipped
  auto *inner = AddTo<TVrane_Group>(*g, Make<TVrane_Group>());
  // Alpha multiplies on the way down: 0.5 for g times 0.5 for inner gives the 0.25 logged for b,
  // while c, directly under g, keeps 0.5.
  inner->SetAlpha(0.5);
  AddTo<TRecorder>(*inner, Make<TRecorder>(log, "b"));
  AddTo<TRecorder>(*g, Make<TRecorder>(log, "c"));
  TVrane_StateVar state;
  g->Render(state);
  EXPECT_EQ(log->Calls, (QStringList{"on a", "on c", "render a 0.5 light1", "on b", "render b 0.25 light1",
                                     "off b", "render c 0.5 light1", "off c", "off a"}));
  EXPECT_EQ(state.LightOn, 0);  // the caller's state is untouched
  EXPECT_EQ(state.Alpha, 1.0f);
}

// Enabled gates only Render in a plain group. Preparation, cleanup and audio still reach the
// child, so the log stays empty after Render and fills afterwards.
TEST(SceneRender, DisabledGroupStillPreparesAndSounds) {
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  g->SetEnabled(false);
  AddTo<TRecorder>(*g, Make<TRecorder>(log, "a"));
  TVrane_StateVar state;
  g->Render(state);
  EXPECT_TRUE(log->Calls.isEmpty());
  g->PreRender(state);
  g->PreRender(state, TVrane_LevelVar{});
  g->PostRender(PRL_HIGH);
  g->PreRenderAudio(state);
  EXPECT_EQ(g->RenderAudio(state), 0);
  g->PostRenderAudio(state);
  EXPECT_EQ(log->Calls,
            (QStringList{"pre a 1", "prelevel a 1 0 1", "post a 1", "preaudio a", "audio a", "postaudio a"}));
}

TEST(SceneRender, SwitchRouting) {
  // One switch setting and what it should lead to. The render field holds the whole expected log,
  // in the order of the calls in the loop below, including cleanup and input.
  struct Row {
    int choice;
    bool enabled;
    QStringList render;  // Render, PreRender, then audio
    double duration;
  };
  // Only the chosen child is prepared, drawn, heard and given input, but both children get the
  // post calls whatever the choice. An index past the end, 2 here, acts like -1: nothing is routed
  // and the duration is -1. Disabling the switch drops drawing and, unlike in a plain group, the
  // preparing and playing of audio; PreRender, input and duration still follow the choice.
  const Row rows[] = {
      {-1, true, {"post a 0", "post b 0", "postaudio a", "postaudio b"}, -1},
      {0,
       true,
       {"render a 1 light0", "pre a 1", "preaudio a", "audio a", "post a 0", "post b 0", "postaudio a",
        "postaudio b", "keydown a 13", "mousedown a 1 2 3", "wheel a 1.5", "drag a"},
       3},
      {1,
       true,
       {"render b 1 light0", "pre b 1", "preaudio b", "audio b", "post a 0", "post b 0", "postaudio a",
        "postaudio b", "keydown b 13", "mousedown b 1 2 3", "wheel b 1.5", "drag b"},
       7},
      {1,
       false,
       {"pre b 1", "post a 0", "post b 0", "postaudio a", "postaudio b", "keydown b 13", "mousedown b 1 2 3",
        "wheel b 1.5", "drag b"},
       7},
      {2, true, {"post a 0", "post b 0", "postaudio a", "postaudio b"}, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.choice);
    // A fresh log and switch per row keep calls of one setting out of the next comparison.
    auto log = std::make_shared<TRenderLog>();
    auto s = TVrane_Node::New<TVrane_Switch>();
    AddTo<TRecorder>(*s, Make<TRecorder>(log, "a", 3.0));
    AddTo<TRecorder>(*s, Make<TRecorder>(log, "b", 7.0));
    s->SetWhichChoice(row.choice);
    s->SetEnabled(row.enabled);
    TVrane_StateVar state;
    s->Render(state);
    s->PreRender(state);
    s->PreRenderAudio(state);
    EXPECT_EQ(s->RenderAudio(state), 0);
    s->PostRender(PRL_LOW);
    s->PostRenderAudio(state);
    uint16_t key = 13;
    s->KeyDown(state, key, 0);
    s->MouseDown(state, 1, 0, 2, 3);
    s->MouseWheel(state, 0, 1.5f, 0, 0);
    int index = 0;
    // Starts false, so it can turn true only if the drag was passed on to a child; the last check
    // of the loop ties it to the "drag" entry of the row.
    bool over = false;
    s->DragMouseOver(state, 0, 0, 0, index, over);
    EXPECT_EQ(log->Calls, row.render);
    EXPECT_EQ(s->GetDuration(), row.duration);
    EXPECT_EQ(over, row.render.contains("drag a") || row.render.contains("drag b"));
  }
}

// A timable with a settable length, so the timer's duration rule can be checked with known
// numbers.
class TTimed : public TVrane_Timable {
 public:
  explicit TTimed(double d = 0) : D(d) {}
  double GetDuration() const override { return D; }
  double D;
};

TEST(SceneKinds, TimerAndGroupDurations) {
  auto timer = TVrane_Node::New<TVrane_Timer>();
  EXPECT_EQ(timer->GetDuration(), -1);
  AddTo<TTimed>(*timer, Make<TTimed>(3.0));
  AddTo<TTimed>(*timer, Make<TTimed>(7.0));
  // The longest child decides, not the sum: 3 and 7 give 7. An empty timer gives -1.
  EXPECT_EQ(timer->GetDuration(), 7);
  EXPECT_TRUE(timer->isTimer());
  EXPECT_EQ(timer->getTimer(), timer.get());
  EXPECT_TRUE(timer->Accept(timer->GetChild(0)));
  EXPECT_FALSE(timer->Accept(timer.get()));

  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  EXPECT_FALSE(g->isTimer());
  AddTo<TRecorder>(*g, Make<TRecorder>(log, "shape"));
  auto *t = AddTo<TVrane_Timer>(*g, Make<TVrane_Timer>());
  // A group counts as a timer once it holds one. The search passes over the shape in front, so
  // getTimer finds t at index 1.
  EXPECT_TRUE(g->isTimer());
  EXPECT_EQ(g->getTimer(), t);
  EXPECT_TRUE(g->Accept(t));
  EXPECT_TRUE(g->Accept(g->GetChild(0)));
  // A group takes drawable nodes and timers, but not a bare timable, which belongs inside a timer.
  EXPECT_FALSE(g->Accept(timer->GetChild(0)));

  auto clip = TVrane_Node::New<TVrane_Clip>();
  // A new clip already has its one child, the group it owns. Nodes added to the clip land in that
  // group.
  EXPECT_EQ(clip->GetChildCount(), 1);
  EXPECT_EQ(clip->GetChild(0), clip->Group());
  EXPECT_EQ(clip->GetChild(1), nullptr);
  EXPECT_EQ(clip->GetDuration(), 0);
  AddTo<TRecorder>(*clip, Make<TRecorder>(log, "x", -5.0));
  // The maximum is taken over the children alone and doesn't start from 0: a single -5 gives -5,
  // and only an empty clip gives 0. Adding 4 then raises it to 4.
  EXPECT_EQ(clip->GetDuration(), -5);
  AddTo<TRecorder>(*clip, Make<TRecorder>(log, "y", 4.0));
  EXPECT_EQ(clip->GetDuration(), 4);
  auto notDrawn = Make<TVrane_Timer>();
  // A clip is stricter than a group, which would accept this timer. Both refusals leave the timer
  // with the caller.
  EXPECT_FALSE(clip->Add(notDrawn));
  EXPECT_FALSE(clip->Insert(0, notDrawn));
  EXPECT_TRUE(notDrawn);
}

TEST(SceneKinds, RootTakesClipsOnly) {
  auto root = TVrane_Node::New<TVrane_Root>();
  auto group = Make<TVrane_Group>();
  EXPECT_FALSE(root->Add(group));
  EXPECT_TRUE(group);
  auto clip = Make<TVrane_Clip>();
  auto *c = clip.get();
  // Insert is refused even for a clip at a valid position; Add is the way in. Extract likewise
  // returns null for a clip that is in the list, and RemoveClip takes one out.
  EXPECT_FALSE(root->Insert(0, clip));
  EXPECT_TRUE(root->Add(clip));
  auto other = Make<TVrane_Clip>();
  EXPECT_FALSE(root->Insert(0, other));
  EXPECT_FALSE(root->Insert(1, other));
  EXPECT_EQ(root->Extract(c), nullptr);
  EXPECT_EQ(root->Count(), 1);
  EXPECT_EQ(root->GetClip(0), c);
  EXPECT_EQ(root->GetClip(1), nullptr);
  EXPECT_EQ(root->GetClip(-1), nullptr);
  EXPECT_TRUE(root->RemoveClip());
  EXPECT_FALSE(root->RemoveClip());  // empty: nothing to remove
}

TEST(SceneRender, ClipClearsThroughTheDevice) {
  auto log = std::make_shared<TRenderLog>();
  auto clip = TVrane_Node::New<TVrane_Clip>();
  AddTo<TRecorder>(*clip, Make<TRecorder>(log, "a"));
  TRecordingDevice device;
  TVrane_StateVar noDevice;
  // Without a device a clip stops before it reaches its group, so the recorder logs nothing.
  clip->PreRender(noDevice);
  clip->PreRender(noDevice, TVrane_LevelVar{});
  clip->Render(noDevice);
  EXPECT_TRUE(device.Clears.isEmpty());
  EXPECT_TRUE(log->Calls.isEmpty());

  TVrane_StateVar state;
  state.Device = &device;
  clip->PreRender(state);
  clip->Render(state);
  std::vector<float> levels;
  TVrane_LevelVar level;
  level.Level = 0.5f;
  level.LevelScale = 0.3f;
  level.OnLevel = [&](float l) { levels.push_back(l); };
  clip->PreRender(state, level);
  clip->PostRender(PRL_HIGH);
  // Three passes with a device, two preparing and one drawing, produce only two clears.
  EXPECT_EQ(device.Clears, (QStringList{"clear 1 ff0000ff 0 0", "clear 1 ff0000ff 0 0"}));
  EXPECT_EQ(log->Calls, (QStringList{"pre a 1", "on a", "render a 1 light0", "off a", "prelevel a 1 0.5 0.1",
                                     "post a 1"}));
  // The group reports its one part, then the clip its third.
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_FLOAT_EQ(levels[0], 0.5f);
  // The clip hands its group a third of its scale, 0.3 / 3 = 0.1, which is the last number in the
  // "prelevel" entry. The group reports the starting 0.5, then the clip reports 0.5 + 0.1 = 0.6.
  // The comparison allows for float rounding.
  EXPECT_FLOAT_EQ(levels[1], 0.6f);
  EXPECT_EQ(clip->RenderAudio(state), 0);
}

TEST(SceneRender, LevelledPreRenderReportsEachPart) {
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  for (const char *tag : {"a", "b", "c", "d"}) AddTo<TRecorder>(*g, Make<TRecorder>(log, tag));
  std::vector<float> levels;
  TVrane_LevelVar level;
  level.OnLevel = [&](float l) { levels.push_back(l); };
  g->PreRender(TVrane_StateVar{}, level);
  // Four children split a scale of 1 into quarters, and part i reports i * 0.25. Quarters are
  // exact in float, so plain equality works.
  EXPECT_EQ(levels, (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(log->Calls.first(), QStringLiteral("prelevel a 1 0 0.25"));
  // The level handed to d is 0.5 although the report for d is 0.75: the value passed down trails
  // the report by one part.
  EXPECT_EQ(log->Calls.last(), QStringLiteral("prelevel d 1 0.5 0.25"));

  // The clip list shares the rule; an empty list raises nothing.
  auto root = TVrane_Node::New<TVrane_Root>();
  // The callback still appends to this vector, so it must be emptied before the root is tried.
  levels.clear();
  root->PreRender(TVrane_StateVar{}, level);
  EXPECT_TRUE(levels.empty());
}

TEST(SceneRender, FullyPrerenderedGroup) {
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  // True for an empty group, and true afterwards only while every child says so; one child that
  // doesn't is enough to turn it false.
  EXPECT_TRUE(g->FullyPrerendered());
  AddTo<TRecorder>(*g, Make<TRecorder>(log, "a", 0, true));
  EXPECT_TRUE(g->FullyPrerendered());
  AddTo<TRecorder>(*g, Make<TRecorder>(log, "b", 0, false));
  EXPECT_FALSE(g->FullyPrerendered());
  TVrane_Renderable plain;
  EXPECT_TRUE(plain.GetFullyPrerendered());
}

// Clone copies the fields of the kind, here including the switch's choice, and clones the children
// too, so the copy shares no nodes with the source.
TEST(SceneKinds, ClonesAndAssign) {
  auto log = std::make_shared<TRenderLog>();
  auto s = TVrane_Node::New<TVrane_Switch>();
  s->SetName("chooser");
  s->SetDisplayName("Chooser");
  s->SetAlpha(0.25);
  s->SetEnabled(false);
  s->SetWhichChoice(1);
  AddTo<TRecorder>(*s, Make<TRecorder>(log, "a"));
  AddTo<TVrane_Timer>(*s, Make<TVrane_Timer>())->SetEnabled(false);
  auto copy = s->Clone();
  auto *c = dynamic_cast<TVrane_Switch *>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Name(), QStringLiteral("chooser"));
  EXPECT_EQ(c->DisplayName(), QStringLiteral("Chooser"));
  EXPECT_EQ(c->Alpha(), 0.25);
  EXPECT_FALSE(c->Enabled());
  EXPECT_EQ(c->WhichChoice(), 1);
  ASSERT_EQ(c->GetChildCount(), 2);
  EXPECT_NE(c->GetChild(0), s->GetChild(0));
  EXPECT_FALSE(dynamic_cast<TVrane_Timer *>(c->GetChild(1))->Enabled());

  auto clip = TVrane_Node::New<TVrane_Clip>();
  clip->SetName("first");
  AddTo<TRecorder>(*clip, Make<TRecorder>(log, "in clip"));
  auto root = TVrane_Node::New<TVrane_Root>();
  // Add needs an lvalue of the base pointer type, so the clip is moved into one first; the clip
  // variable is null from here on.
  std::unique_ptr<TVrane_Node> asNode = std::move(clip);
  root->Add(asNode);
  auto rootCopy = root->Clone();
  ASSERT_EQ(rootCopy->GetChildCount(), 1);
  auto *clipCopy = dynamic_cast<TVrane_Clip *>(rootCopy->GetChild(0));
  ASSERT_NE(clipCopy, nullptr);
  EXPECT_EQ(clipCopy->Name(), QStringLiteral("first"));
  // The recorder was copied into the group that the cloned clip owns.
  EXPECT_EQ(clipCopy->Group()->GetChildCount(), 1);
}

TEST(SceneXml, EmptyRegistryRestoresFieldsOnly) {
  // An engine made by an earlier test of this program registers every kind
  // and leaves them registered.
  VraneNodeInfos().Clear();
  // With no kinds registered, the inner group in the XML can't be created. It is passed over
  // without an error, while the outer group's own fields are still restored.
  auto log = std::make_shared<TRenderLog>();
  auto g = TVrane_Node::New<TVrane_Group>();
  g->SetName("outer");
  // A float widened to double needs more than 15 significant digits, so this value can't come back
  // from the text bit for bit; EXPECT_DOUBLE_EQ tolerates up to four units in the last place.
  g->SetAlpha(0.08f);
  g->SetEnabled(false);
  AddTo<TVrane_Group>(*g, Make<TVrane_Group>());
  // Owns the element that xml points to, so it must outlive the AssignXML call that reads it.
  TXmlNode holder(TXmlNode::EKind::Element, QStringLiteral("h"));
  const TXmlNode *xml = g->GenXML(&holder);
  auto fresh = TVrane_Node::New<TVrane_Group>();
  fresh->AssignXML(xml, TXMLParserInfo{});
  EXPECT_EQ(fresh->Name(), QStringLiteral("outer"));
  EXPECT_DOUBLE_EQ(fresh->Alpha(), double(0.08f));  // 15 digits: within a unit of the last place
  EXPECT_FALSE(fresh->Enabled());
  EXPECT_EQ(fresh->GetChildCount(), 0);
  fresh->AssignXML(nullptr, TXMLParserInfo{});  // nothing happens
}

// Elements are applied in document order with no rollback: Name is set before Foo raises the
// error, so a failed load leaves the node partly changed.
TEST(SceneXml, UnknownFieldFailsTheLoad) {
  TXmlNode el(TXmlNode::EKind::Element, QStringLiteral("Group"));
  el.AddElement(QStringLiteral("Name"))->SetAttribute(QStringLiteral("Value"), QStringLiteral("kept"));
  el.AddElement(QStringLiteral("Foo"))->SetAttribute(QStringLiteral("Value"), QStringLiteral("1"));
  auto g = TVrane_Node::New<TVrane_Group>();
  EXPECT_THROW(g->AssignXML(&el, TXMLParserInfo{}), EVraneXmlError);
  EXPECT_EQ(g->Name(), QStringLiteral("kept"));  // what came before stays
}

TEST(SceneXml, ClipReportsProgressPerElement) {
  TXmlNode el(TXmlNode::EKind::Element, QStringLiteral("TVrane_Clip"));
  el.AddElement(QStringLiteral("Name"))->SetAttribute(QStringLiteral("Value"), QStringLiteral("c"));
  TXmlNode *children = el.AddElement(QStringLiteral("Children"));
  TXmlNode *group = children->AddElement(QStringLiteral("Group"));
  group->AddElement(QStringLiteral("Alpha"))->SetAttribute(QStringLiteral("Value"), QStringLiteral("0.5"));
  std::vector<float> progress;
  TXMLParserInfo info;
  // Loading starts at 10 and may advance by 40. The two direct elements, Name and Children, get 20
  // each, which gives 30 and 50. The nested Group and Alpha make no reports of their own.
  info.Progress = 10;
  info.Step = 40;
  info.OnProgress = [&](float p) { progress.push_back(p); };
  auto clip = TVrane_Node::New<TVrane_Clip>();
  clip->AssignXML(&el, info);
  EXPECT_EQ(progress, (std::vector<float>{30, 50}));
  EXPECT_EQ(clip->Group()->Alpha(), 0.5);  // "Group" goes into the clip's own group
  EXPECT_EQ(clip->Name(), QStringLiteral("c"));
}

}  // namespace
