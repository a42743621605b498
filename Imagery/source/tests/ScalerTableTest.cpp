/*
 * Checks the scaler table and the selection lists built from it. The first test follows the
 * alternative index of each row to a built-in kernel, then pins some fallbacks and library flags.
 * The second unloads the optional libraries first, because the list's content depends on what is
 * loaded, and then maps rows to list positions and back.
 */
#include <gtest/gtest.h>

#include "U_AllResamplers.h"

TEST(ScalerTable, RowsFallBackToOwnKernelsOfTheSameFamily) {
  for (int i = 0; i < SCALER_COUNT; ++i) {
    const TScalerInformation &row = ScalerTable[i];
    // The alternative is an index into this same table. One step must already land on a ZEL row,
    // and a ZEL row must point to itself.
    const TScalerInformation &alt = ScalerTable[row.alternative];
    EXPECT_EQ(alt.provider, SCALER_PROVIDER_ZEL) << row.name;
    if (row.provider == SCALER_PROVIDER_ZEL) {
      EXPECT_EQ(row.enum_, i) << "own rows name their kernel by index";
      EXPECT_EQ(int(row.alternative), i);
    }
  }
  EXPECT_EQ(ScalerTable[SCALER_IPP_LANCZOS].alternative, SCALER_ZEL_LANCZOS);
  EXPECT_EQ(ScalerTable[SCALER_SWS_AREA].alternative, SCALER_ZEL_BOX);
  EXPECT_STREQ(ScalerTable[SCALER_IPP_CUBIC].shortname, ScalerTable[SCALER_IPP_BSPLINE].shortname);
  // Library rows reach the same interpolation through the scale context's flags.
  const std::pair<EScaler, int> flags[] = {{SCALER_IPP_NN, 16},          {SCALER_IPP_LINEAR, 2},
                                           {SCALER_IPP_CUBIC, 64},       {SCALER_IPP_BSPLINE, 1024},
                                           {SCALER_IPP_CATMULLROM, 256}, {SCALER_IPP_B05C03, 4},
                                           {SCALER_IPP_SUPER, 8},        {SCALER_IPP_LANCZOS, 512}};
  for (auto [row, flag] : flags) EXPECT_EQ(LibraryContextFlag(row), flag) << ScalerTable[row].name;
}

TEST(ScalerTable, ListsShowOnlyAvailableRows) {
  FreeResamplerLibraries();
  ASSERT_FALSE(ScalerLibraryLoaded);
  ASSERT_FALSE(SwscaleLibraryLoaded);
  // The leftover entry proves that filling replaces the list: appending would give 16 entries
  // instead of 15.
  TScalerList list{{"stale", SCALER_SWS_SPLINE}};
  EXPECT_EQ(FillScalerList(list, SCALER_IPP_LANCZOS), -1) << "unavailable row: -1, list still filled";
  ASSERT_EQ(list.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(list[i].row, EScaler(i));
  EXPECT_EQ(list[9].text, "Lanczos (Zel)");
  EXPECT_EQ(FillScalerList(list, SCALER_ZEL_HANN), 12);
  EXPECT_EQ(ScalerListIndex(list, SCALER_ZEL_SINSH), 14);
  EXPECT_EQ(ScalerAtListIndex(list, 3), SCALER_ZEL_FASTLINEAR);
  // Valid positions are 0 to 14, so -1 and 15 sit just outside and must give the linear row.
  for (int bad : {-1, 15, 1000}) EXPECT_EQ(ScalerAtListIndex(list, bad), SCALER_ZEL_LINEAR);
  EXPECT_FALSE(IsScalerAvailable(SCALER_SWS_BICUBIC));
  EXPECT_FALSE(IsScalerAvailable(EScaler(-1)));
  EXPECT_FALSE(IsScalerAvailable(SCALER_COUNT));
}
