#include <gtest/gtest.h>

#include "gui/layout/WindowPlacement.h"

TEST(WindowPlacement, MoveInsideMovesAsLittleAsNeeded) {
  const wxRect area(0, 0, 1024, 768);
  const struct {
    wxRect rect, expected;
  } rows[] = {
      {{100, 100, 200, 200}, {100, 100, 200, 200}},   // inside: unchanged
      {{900, 700, 200, 200}, {824, 568, 200, 200}},   // off the bottom right
      {{-50, -20, 200, 200}, {0, 0, 200, 200}},       // off the top left
      {{150, 81, 724, 835}, {150, 0, 724, 835}},      // taller than the area: top edge kept inside
      {{2000, 900, 300, 100}, {724, 668, 300, 100}},  // wholly outside
  };
  for (const auto& r : rows) EXPECT_EQ(MoveInside(r.rect, area), r.expected) << r.rect.x << "," << r.rect.y;
}

TEST(WindowPlacement, BesideTheAnchorWhereThereIsRoom) {
  const wxRect area(0, 0, 1600, 1000);
  const wxSize log(600, 600);
  const struct {
    wxRect anchor, expected;
  } rows[] = {
      {{100, 80, 724, 835}, {824, 80, 600, 600}},   // right of it
      {{870, 80, 724, 835}, {270, 80, 600, 600}},   // left of it
      {{438, 82, 724, 835}, {1000, 82, 600, 600}},  // centred: partly over it, on the roomier side
      {{400, 82, 724, 835}, {1000, 82, 600, 600}},  {{476, 82, 724, 835}, {0, 82, 600, 600}},
      {{100, 700, 724, 300}, {824, 400, 600, 600}},  // low anchor: moved up onto the screen
  };
  for (const auto& r : rows) EXPECT_EQ(PlaceBeside(log, r.anchor, area), r.expected) << r.anchor.x << "," << r.anchor.y;
}

// A window that may be narrowed or shortened down to its smallest size keeps off the anchor where
// that is enough, and else covers as little of it as it can.
TEST(WindowPlacement, BesideTheAnchorNarrowedToTheRoomThere) {
  const wxRect area(0, 0, 1280, 1024);
  const wxSize log(600, 600), smallest(300, 180);
  const struct {
    const char* what;
    wxRect anchor, expected;
  } rows[] = {
      {"room for the whole window on the right", {40, 30, 600, 856}, {640, 30, 600, 600}},
      {"narrowed to the room on the right", {40, 30, 726, 856}, {766, 30, 514, 600}},
      {"narrowed to the room on the left", {500, 30, 726, 856}, {0, 30, 500, 600}},
      {"below a wide anchor", {0, 0, 1280, 300}, {0, 300, 600, 600}},
      {"above a wide anchor low on the screen", {0, 824, 1280, 200}, {0, 224, 600, 600}},
      {"shortened below a wide anchor", {0, 0, 1280, 600}, {0, 600, 600, 424}},
      // No side has room for the smallest window: the least covered choice, at its smallest.
      {"centred on the screen", {278, 94, 726, 856}, {0, 94, 300, 600}},
      {"centred, a little to the left", {276, 94, 726, 856}, {980, 94, 300, 600}},
  };
  for (const auto& r : rows) {
    const wxRect placed = PlaceBeside(log, smallest, r.anchor, area);
    EXPECT_EQ(placed, r.expected) << r.what << ": " << placed.x << "," << placed.y << " " << placed.width << "x"
                                  << placed.height;
    EXPECT_TRUE(area.Contains(placed)) << r.what;
  }
}
