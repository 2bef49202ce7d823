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
