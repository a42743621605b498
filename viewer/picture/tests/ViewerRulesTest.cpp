// The viewer's arithmetic: fitting, the walk through the list, the hover
// and button rules, overlay placement, crop geometry, exposure fractions.
#include <gtest/gtest.h>

#include "U_CropLayer.h"
#include "U_ImageLayer.h"
#include "U_ViewerRules.h"

// The smaller of the two ratios decides: 4000 x 3000 in 1000 x 700 has 0.25 and 0.2333, so the
// height fills the control and the width is 933.3, drawn as 933. One pixel too many is enough to
// scale under reduceOnly: 1001 x 700 becomes 1000 x 699, while 1000 x 700 is left as it is.
TEST(ViewerFit, FitTable) {
  struct {
    QSize picture, control;
    bool fit, reduceOnly;
    bool scaled;
    QSize drawn;  // when scaled
  } cases[] = {
      {{4000, 3000}, {1000, 700}, true, false, true, {933, 700}},
      {{800, 600}, {1000, 700}, true, true, false, {}},       // ReduceOnly: 1:1
      {{800, 600}, {1000, 700}, true, false, true, {933, 700}},  // may enlarge
      {{3000, 4000}, {1000, 700}, true, true, true, {525, 700}},
      {{4000, 1000}, {1000, 700}, true, false, true, {1000, 250}},
      {{1000, 700}, {1000, 700}, true, true, false, {}},
      {{1001, 700}, {1000, 700}, true, true, true, {1000, 699}},
      {{4000, 3000}, {1000, 700}, false, false, false, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ShouldFit(c.fit, c.reduceOnly, c.picture, c.control), c.scaled) << c.picture.width();
    // The drawn size is compared only where scaling is expected; the other rows leave it unset.
    if (c.scaled) {
      EXPECT_EQ(FitSize(c.picture, c.control), c.drawn) << c.picture.width();
    }
  }
  // Halves go to the even neighbour: 3 x 2 into 5 x 5 is 5 x 3.333 -> 3; 2 x 1 into 5 x 5 is 5 x 2.5 -> 2.
  EXPECT_EQ(FitSize({2, 1}, {5, 5}), QSize(5, 2));
  EXPECT_EQ(FitSize({2, 1}, {7, 5}), QSize(7, 4));  // 3.5 -> 4
  // Nothing to fit into, nothing to fit.
  EXPECT_EQ(FitSize({4000, 3000}, {0, 0}), QSize(0, 0));
  // An empty picture has no ratio to the control, so the zero size must be answered without
  // dividing by it.
  EXPECT_EQ(FitSize({0, 0}, {100, 100}), QSize(0, 0));
}

// Each row walks from current in one direction. In "FFfFf" a step forward from 2 passes the folder
// at 3 and lands on 4, and from 4 it wraps past two folders to 2. A current index outside the
// list, or a list without files, answers -1. In the last pair direction 0 goes back from 0 to 1 by
// wrapping, and 7 goes back from 1 to 0.
TEST(ViewerWalk, NextAndPreviousSkipFoldersAndWrap) {
  // F = folder, f = file.
  struct {
    const char *list;
    int current, direction, expected;
  } cases[] = {
      {"ffff", 0, 1, 1},   {"ffff", 3, 1, 0},    {"ffff", 0, -1, 3},  {"ffff", 2, -1, 1},
      {"FFfFf", 2, 1, 4},  {"FFfFf", 4, 1, 2},   {"FFfFf", 2, -1, 4}, {"fFFf", 3, 1, 0},
      {"f", 0, 1, 0},      {"f", 0, -1, 0},      {"FFf", 2, 1, 2},    // one file: comes back to it
      {"ff", 5, 1, -1},    {"ff", -1, 1, -1},    // the item is gone
      {"FFF", 0, 1, -1},   {"FFF", 1, -1, -1},   // folders only: no spinning
      {"ff", 0, 0, 1},     {"fff", 1, 7, 0},     // any other direction is previous
  };
  for (const auto &c : cases) {
    const std::string list = c.list;
    // Counts the questions about folders. At most one per item proves that the walk stops after
    // one round, also when it finds no file; list.at throws if the walk asks for an index outside
    // the list.
    int looked = 0;
    const int got = NextImageIndex(int(list.size()), c.current, c.direction, [&](int i) {
      ++looked;
      return list.at(size_t(i)) == 'F';
    });
    EXPECT_EQ(got, c.expected) << c.list << " from " << c.current << " dir " << c.direction;
    EXPECT_LE(looked, int(list.size()));
  }
}

// Numbers start at 1 and folders take none: the files at 2, 4 and 5 are 1, 2 and 3.
TEST(ViewerWalk, ImageNumberCountsFilesOnly) {
  const std::string list = "FFfFff";
  auto isFolder = [&](int i) { return list.at(size_t(i)) == 'F'; };
  EXPECT_EQ(ImageNumber(2, isFolder), 1);
  EXPECT_EQ(ImageNumber(4, isFolder), 2);
  EXPECT_EQ(ImageNumber(5, isFolder), 3);
}

TEST(ViewerHover, ToolbarArrowsAndCloseButton) {
  // A fresh input for each case, so that one case cannot leak into the next. The picture is number
  // 2 of 3, which gives it a neighbour on both sides; the cases for the first and last picture
  // take one away.
  auto base = [] {
    THoverInput in;
    in.Window = {800, 600};
    in.CloseButton = QRect(768, 0, 32, 32);
    in.MouseOverImage = true;
    in.NavigationTop = 520;
    in.PictureLeft = 100;
    in.PictureRight = 700;
    in.ControlWidth = 800;
    in.ImgNum = 2;
    in.ImgCount = 3;
    return in;
  };
  // Each row changes only what it is about. The window is 600 high, so its bottom quarter starts
  // at 450 and the cursor at 451 shows the toolbar; "at the cross" shows it higher up by moving
  // NavigationTop to the cursor's own y. At x 768, the left border of the close button, the cursor
  // does not count as inside, and the right arrow shows instead.
  struct {
    const char *what;
    std::function<void(THoverInput &)> set;
    bool onlyClose, closeVisible, toolbar, left, right;
  } cases[] = {
      {"middle", [](THoverInput &i) { i.Cursor = {400, 300}; }, false, false, false, false, false},
      {"bottom quarter", [](THoverInput &i) { i.Cursor = {400, 451}; }, false, false, true, false, false},
      {"at the cross", [](THoverInput &i) { i.Cursor = {400, 300}; i.NavigationTop = 300; }, false, false, true, false, false},
      {"key window", [](THoverInput &i) { i.Cursor = {400, 10}; i.KeyTimerActive = true; }, false, false, true, false, false},
      {"locked", [](THoverInput &i) { i.Cursor = {400, 500}; i.Locked = true; }, false, false, false, false, false},
      {"cropping", [](THoverInput &i) { i.Cursor = {150, 500}; i.CropChecked = true; }, false, false, false, false, false},
      {"outside", [](THoverInput &i) { i.Cursor = {400, 500}; i.MouseOverImage = false; }, false, false, false, false, false},
      {"left edge", [](THoverInput &i) { i.Cursor = {200, 300}; }, false, false, false, true, false},
      {"left edge, first", [](THoverInput &i) { i.Cursor = {200, 300}; i.ImgNum = 1; }, false, false, false, false, false},
      {"right edge", [](THoverInput &i) { i.Cursor = {600, 300}; }, false, false, false, false, true},
      {"right edge, last", [](THoverInput &i) { i.Cursor = {600, 300}; i.ImgNum = 3; }, false, false, false, false, false},
      {"past the control", [](THoverInput &i) { i.Cursor = {801, 300}; }, false, false, false, false, false},
      {"close, windowed", [](THoverInput &i) { i.Cursor = {780, 10}; }, false, false, false, false, false},
      {"close, full screen, arrives", [](THoverInput &i) { i.Cursor = {780, 10}; i.FullScreen = true; }, true, true, false, false, false},
      {"close, full screen, shown", [](THoverInput &i) { i.Cursor = {780, 10}; i.FullScreen = true; i.CloseVisible = true; }, false, true, false, false, false},
      {"close edge is not inside", [](THoverInput &i) { i.Cursor = {768, 10}; i.FullScreen = true; }, false, false, false, false, true},
      {"one file", [](THoverInput &i) { i.Cursor = {200, 300}; i.ImgNum = 1; i.ImgCount = 1; }, false, false, false, false, false},
  };
  for (const auto &c : cases) {
    THoverInput in = base();
    c.set(in);
    const THoverResult r = HoverRules(in);
    EXPECT_EQ(r.OnlyClose, c.onlyClose) << c.what;
    EXPECT_EQ(r.CloseVisible, c.closeVisible) << c.what;
    // With OnlyClose set PollMouse applies the close button and leaves the rest alone, so the
    // other answers are not compared.
    if (r.OnlyClose) continue;
    EXPECT_EQ(r.ToolbarShown, c.toolbar) << c.what;
    EXPECT_EQ(r.ArrowLeft, c.left) << c.what;
    EXPECT_EQ(r.ArrowRight, c.right) << c.what;
  }
}

// The two buttons meet at the middle of the crop, x = 100 + 300 / 2 = 250: Apply ends there and
// Cancel begins there. Both stand 8 pixels above the bottom, at 250 - 32 - 8 = 210.
TEST(ViewerCropButtons, SitCentredAtTheBottomAndShowInside) {
  const QRect C(QPoint(100, 50), QSize(300, 200));  // right 400, bottom 250 (exclusive)
  const TCropButtons b = CropButtonRules(C, {32, 32}, {32, 32}, {250, 150}, false);
  EXPECT_EQ(b.Apply, QPoint(100 + 150 - 32, 250 - 32 - 8));
  EXPECT_EQ(b.Cancel, QPoint(100 + 150, 210));
  EXPECT_TRUE(b.Visible);
  EXPECT_FALSE(CropButtonRules(C, {32, 32}, {32, 32}, {250, 150}, true).Visible);  // dragging
  EXPECT_FALSE(CropButtonRules(C, {32, 32}, {32, 32}, {100, 150}, false).Visible);  // on the edge
  EXPECT_FALSE(CropButtonRules(C, {32, 32}, {32, 32}, {250, 242}, false).Visible);  // y + 8 at the bottom
  // The cursor itself is above the crop, whose top is 50, but 43 + 8 = 51 is what counts.
  EXPECT_TRUE(CropButtonRules(C, {32, 32}, {32, 32}, {250, 43}, false).Visible);    // y + 8 past the top
}

// With the spacing of 8 the far sides are 743 - 200 - 8 = 535 and 461 - 30 - 8 = 423, and the
// middle is 371 - 100 = 271 by 230 - 15 = 215. The custom point comes back unchanged, negative y
// included.
TEST(ViewerOverlay, AlignmentTable) {
  const QSize W(743, 461), box(200, 30);
  struct {
    TLayerAlignment a;
    QPoint expected;
  } cases[] = {
      {laTopLeft, {8, 8}},        {laTopCenter, {271, 8}},    {laTopRight, {535, 8}},
      {laCenterLeft, {8, 215}},   {laCenter, {271, 215}},     {laCenterRight, {535, 215}},
      {laBottomLeft, {8, 423}},   {laBottomCenter, {271, 423}}, {laBottomRight, {535, 423}},
      {laCustom, {17, -3}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AlignPosition(c.a, W, box, 8, {17, -3}), c.expected) << int(c.a);
  }
  // Odd sizes divide toward zero.
  EXPECT_EQ(AlignPosition(laCenter, {5, 5}, {3, 3}, 0, {}), QPoint(1, 1));
}

// In these rows the minimum is a quarter of the side of the first rectangle, rounded down: 451 -
// 150 = 301 gives 75, 752 gives 188 and 5 gives 1. A portrait picture mirrors the landscape one,
// and an empty picture gives zeros throughout.
TEST(ViewerCrop, InitialRectangleAndMinimum) {
  struct {
    int w, h;
    TCropRect rect;
    int minimum;
  } cases[] = {
      {600, 400, {150, 50, 451, 351}, 75},
      {400, 600, {50, 150, 351, 451}, 75},
      {1000, 1000, {124, 124, 876, 876}, 188},
      {7, 7, {1, 1, 6, 6}, 1},
      {0, 0, {0, 0, 0, 0}, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TCropGeometry::InitialRect(c.w, c.h), c.rect) << c.w << "x" << c.h;
    EXPECT_EQ(TCropGeometry::MinimumSide(c.w, c.h), c.minimum) << c.w << "x" << c.h;
  }
}

// Both edges move by the same amount: 350 to 650 in a picture 600 wide is 50 too far and becomes
// 300 to 600. Only a rectangle larger than the picture loses its size and becomes the whole
// picture.
TEST(ViewerCrop, DraggedPastAnEdgeItSlidesKeepingItsSize) {
  struct {
    TCropRectF proposed, expected;
  } cases[] = {
      {{350, 50, 650, 350}, {300, 50, 600, 350}},      // past the right edge
      {{-20, 50, 280, 350}, {0, 50, 300, 350}},        // past the left
      {{100, -5, 400, 295}, {100, 0, 400, 300}},       // past the top
      {{100, 150, 400, 450}, {100, 100, 400, 400}},    // past the bottom
      {{-50, -50, 650, 450}, {0, 0, 600, 400}},        // larger than the picture
      {{10, 10, 110, 110}, {10, 10, 110, 110}},        // inside: unchanged
  };
  for (const auto &c : cases) {
    const TCropRectF got = TCropGeometry::SlideInside(c.proposed, 600, 400);
    EXPECT_DOUBLE_EQ(got.Left, c.expected.Left);
    EXPECT_DOUBLE_EQ(got.Top, c.expected.Top);
    EXPECT_DOUBLE_EQ(got.Right, c.expected.Right);
    EXPECT_DOUBLE_EQ(got.Bottom, c.expected.Bottom);
  }
}

// Inwards means that the left and top go up and the right and bottom go down: 10.2 becomes 11 and
// 110.9 becomes 110, while whole numbers stay. Doubling and halving are exact in floating point,
// so the way there and back can be compared for equality.
TEST(ViewerCrop, RoundingInwardsClampingAndScaling) {
  EXPECT_EQ(TCropGeometry::RoundInwards({10.2, 20.7, 110.9, 120.1}), (TCropRect{11, 21, 110, 120}));
  EXPECT_EQ(TCropGeometry::RoundInwards({10, 20, 110, 120}), (TCropRect{10, 20, 110, 120}));
  EXPECT_EQ(TCropGeometry::Clamp(TCropRect{-3, -4, 700, 500}, 600, 400), (TCropRect{0, 0, 600, 400}));
  const TCropRectF doubled = TCropGeometry::Scale({150, 50, 451, 351}, {600, 400}, {1200, 800});
  EXPECT_EQ(doubled, (TCropRectF{300, 100, 902, 702}));
  const TCropRectF back = TCropGeometry::Scale(doubled, {1200, 800}, {600, 400});
  EXPECT_EQ(back, (TCropRectF{150, 50, 451, 351}));
}

TEST(ViewerRules, CropsScaleInwardsAndSavesAreNamedFreely) {
  // A view drawn at half the picture's size.
  EXPECT_EQ(ScaleCrop({10, 10, 110, 60}, 2, 2), (TCropBox{22, 22, 218, 118}));
  // Each side gives way by the rounded scale: at 2, the edges 20 and 220 become 22 and 218, which
  // leaves 196 instead of 200.
  EXPECT_EQ(ScaleCrop({10, 10, 110, 60}, 2, 2).Width(), 196);
  EXPECT_EQ(ScaleCrop({10, 10, 110, 60}, 1, 1), (TCropBox{11, 11, 109, 59}));
  // The left edge 7.5 goes up to 8 and in by 2, giving 10; the right edge 22.5 goes down to 22 and
  // in by 2, giving 20.
  EXPECT_EQ(ScaleCrop({3, 3, 9, 9}, 2.5, 1.5), (TCropBox{10, 7, 20, 11}));  // Round(2.5) = 2
  EXPECT_EQ(ClampCrop({-5, 2, 50, 60}, 40, 30), (TCropBox{0, 2, 40, 30}));
  // The box starts at 50, beyond a picture 40 wide, so nothing of it is left and the empty box
  // comes back.
  EXPECT_EQ(ClampCrop({50, 2, 60, 20}, 40, 30), TCropBox{});

  // The names a save tries in turn (the first free one is taken by making it).
  EXPECT_EQ(SaveTargetCandidate("/p/", "a", ".jpg", 0), QStringLiteral("/p/a.jpg"));
  EXPECT_EQ(SaveTargetCandidate("/p/", "a", ".jpg", 1), QStringLiteral("/p/a_copy.jpg"));
  // The number in brackets is one less than the attempt, since attempt 1 has no number.
  EXPECT_EQ(SaveTargetCandidate("/p/", "a", ".jpg", 3), QStringLiteral("/p/a_copy(2).jpg"));
  EXPECT_EQ(SaveTargetCandidate("/q/", "a", ".png", 0), QStringLiteral("/q/a.png"));
  EXPECT_EQ(SaveFolderFor("/p/a.jpg", true, "/elsewhere"), QStringLiteral("/p/"));
  EXPECT_EQ(SaveFolderFor("/p/a.jpg", false, ""), QStringLiteral("/p/"));
  // A chosen folder gets its closing slash, because the name is simply joined to it.
  EXPECT_EQ(SaveFolderFor("/p/a.jpg", false, "/out"), QStringLiteral("/out/"));
  EXPECT_EQ(SaveExtension(1), QStringLiteral(".jpg"));
  EXPECT_EQ(SaveExtension(3), QStringLiteral(".png"));
  // A number outside the known formats gives an empty extension, not a default one.
  EXPECT_TRUE(SaveExtension(4).isEmpty());
  EXPECT_TRUE(SaveExtension(-1).isEmpty());
}
