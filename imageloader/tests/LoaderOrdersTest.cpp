// Each program's loaders: the classes registered, in order, with the default
// loader, from the one table of loader classes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "RegisteredLoaders.h"
#include "ZELLoaderOrders.h"

namespace {

// Tests here edit the global table of makers as well as the loader list, so both are brought back
// afterwards. The order in TearDown doesn't matter, since neither step uses the other.
class LoaderOrders : public ::testing::Test {
 protected:
  void SetUp() override { ClearImageLoaders(); }
  void TearDown() override {
    ImageLoaderClasses() = FSaved;
    ClearImageLoaders();
  }
  // A copy taken when the fixture is built, before a test body can change the table.
  std::map<QString, TLoaderMaker> FSaved = ImageLoaderClasses();
};

}  // namespace

// Runs each order through the registration and compares both the resulting list and the returned
// names. Slidora's safe mode starts above 0: -1 and 0 give the normal order, 1 and 7 the one with
// TZELGDIPLoader first.
TEST_F(LoaderOrders, EachProgramRegistersItsOwnOrder) {
  const QStringList lumivue = {"TZELIJL2Loader", "TZELWicLoader", "TZELCanonLoader", "TZELiemLoader",
                               "TZELStdLoader"};
  const QStringList slidora = {"TZELIJL2Loader", "TZELGDIPLoader", "TZELCanonLoader", "TZELiemLoader"};
  const QStringList slidoraSafe = {"TZELGDIPLoader", "TZELIJL2Loader", "TZELCanonLoader", "TZELiemLoader"};
  const struct {
    const char *program;
    TLoaderOrder order;
    // A closing "*" marks the default loader. Classes set to "=0" in the setting must not appear.
    QStringList registered;
  } cases[] = {
      {"Lumivue's default setting", LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders)), lumivue},
      {"Lumivue with the common-format loader first",
       LumivueLoaderOrder(QStringLiteral("TZELGDIPLoader=1,TZELIJL2Loader=1,TZELStdLoader=0")),
       {"TZELGDIPLoader", "TZELIJL2Loader"}},
      {"Slidora, safemode 0", SlidoraLoaderOrder(0), slidora},
      {"Slidora, safemode -1", SlidoraLoaderOrder(-1), slidora},
      {"Slidora, safemode 1", SlidoraLoaderOrder(1), slidoraSafe},
      {"Slidora, safemode 7", SlidoraLoaderOrder(7), slidoraSafe},
      {"Tallyscan",
       TallyscanLoaderOrder(),
       {"TZELIJL2Loader", "TZELGDIPLoader*", "TZELCanonLoader", "TZELiemLoader", "TZELStdLoader"}},
      {"zeltool", ZeltoolLoaderOrder(), lumivue},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    ClearImageLoaders();
    QStringList answered = RegisterLoaderOrder(c.order);
    EXPECT_EQ(RegisteredLoaderClasses(), c.registered);
    // The returned names carry no mark, so it is removed from a copy; replaceInStrings changes the
    // list it is called on.
    EXPECT_EQ(answered, QStringList(c.registered).replaceInStrings(QStringLiteral("*"), QString()));
  }
}

// A class the table lacks, or whose maker gives nothing, is passed over and
// the rest still come; a maker's exception ends the registration there.
TEST_F(LoaderOrders, MissingAndFailingClasses) {
  ImageLoaderClasses().erase(QStringLiteral("TZELCanonLoader"));
  ImageLoaderClasses()[QStringLiteral("TZELNothing")] = [] { return std::unique_ptr<TZELImageLoader>(); };
  // Four classes are asked for. One is gone from the table and one maker returns null, which
  // leaves two, and the default mark still lands on the right one.
  EXPECT_EQ(RegisterLoaderOrder(
                {{"TZELIJL2Loader"}, {"TZELCanonLoader"}, {"TZELNothing"}, {"TZELiemLoader", true}}),
            (QStringList{"TZELIJL2Loader", "TZELiemLoader"}));
  EXPECT_EQ(RegisteredLoaderClasses(), (QStringList{"TZELIJL2Loader", "TZELiemLoader*"}));

  ClearImageLoaders();
  ImageLoaderClasses()[QStringLiteral("TZELBoom")] = []() -> std::unique_ptr<TZELImageLoader> {
    throw std::runtime_error("boom");
  };
  // The exception reaches the caller. The loader registered before it stays in the list, and the
  // one after it is never made.
  EXPECT_THROW(RegisterLoaderOrder({{"TZELStdLoader"}, {"TZELBoom"}, {"TZELIJL2Loader"}}),
               std::runtime_error);
  EXPECT_EQ(RegisteredLoaderClasses(), QStringList{"TZELStdLoader"});
}
