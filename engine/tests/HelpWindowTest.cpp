// The help window's stored geometry is fitted to the screen before the help controller reads it.
#include <gtest/gtest.h>

#include "engine/HelpWindow.h"

namespace {

// Joins every field into one string, so a failed row prints the whole geometry at once, e.g. "0,0
// 700x480 sash 240".
std::string Show(const HelpGeometry& g) {
  return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
         std::to_string(g.height) + " sash " + std::to_string(g.sash);
}

}  // namespace

// In the "off the bottom right" row, x 3000 with width 700 moves to 1280 - 700 = 580, and y 900
// with height 480 moves to 1024 - 480 = 544. The size is kept in both cases.
TEST(HelpGeometry, FittedToTheWorkArea) {
  const wxRect area(0, 0, 1280, 1024);
  const struct {
    const char* what;
    HelpGeometry stored, expected;
  } rows[] = {
      {"a fresh configuration", {-1, -1, 700, 480, 240}, {-1, -1, 700, 480, 240}},
      {"a previous session's window", {0, 0, 700, 488, 240}, {0, 0, 700, 488, 240}},
      {"too small for its toolbars", {10, 10, 50, 40, 240}, {10, 10, kHelpMinWidth, kHelpMinHeight, 240}},
      {"no size at all", {10, 10, 0, -6, 240}, {10, 10, kHelpMinWidth, kHelpMinHeight, 240}},
      {"larger than the screen", {0, 0, 3000, 2000, 240}, {0, 0, 1280, 1024, 240}},
      {"off the bottom right", {3000, 900, 700, 480, 240}, {580, 544, 700, 480, 240}},
      {"off the top left", {-400, -50, 700, 480, 240}, {0, 0, 700, 480, 240}},
      {"contents panel wider than the window", {0, 0, 700, 480, 900}, {0, 0, 700, 480, 700 - kHelpMinPane}},
      {"contents panel closed to nothing", {0, 0, 700, 480, -20}, {0, 0, 700, 480, kHelpMinPane}},
  };
  for (const auto& r : rows) {
    // Each row is fitted independently against the same area; the row's label is streamed into any
    // failure.
    const HelpGeometry fitted = FitHelpGeometry(r.stored, area);
    EXPECT_EQ(Show(fitted), Show(r.expected)) << r.what;
  }
}

TEST(HelpGeometry, AScreenSmallerThanTheSmallestWindowHoldsItToTheScreen) {
  // Here the expected result takes the screen's 400x300 over the minimum size, and the position
  // moves to the area's origin.
  const HelpGeometry fitted = FitHelpGeometry({50, 50, 700, 480, 240}, wxRect(0, 0, 400, 300));
  EXPECT_EQ(Show(fitted), Show({0, 0, 400, 300, 240}));
}
