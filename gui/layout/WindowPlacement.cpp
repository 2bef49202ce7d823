/*
 * Geometry helpers for placing top-level windows: picking a display's work area, clamping a
 * rectangle into an area, reading a shown window's frame rectangle from GTK through symbols looked
 * up at run time, and choosing a spot beside an anchor window. KeepOnDisplay chains GetRect,
 * WorkAreaFor and MoveInside, and both PlaceBeside overloads pass every candidate through
 * MoveInside. The only state kept between calls is the pair of function pointers FrameRect caches.
 */
#include "gui/layout/WindowPlacement.h"

#include <dlfcn.h>
#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <climits>
#include <vector>

wxRect WorkAreaFor(const wxRect& rect) {
  const unsigned count = wxDisplay::GetCount();
  int best = -1;
  // One pass tracks two winners: the display with the largest overlap, and the display nearest the
  // rectangle's centre, which is used only when no display overlaps at all.
  long bestOverlap = 0, bestDistance = LONG_MAX;
  int nearest = 0;
  const wxPoint centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
  for (unsigned i = 0; i < count; ++i) {
    const wxRect geometry = wxDisplay(i).GetGeometry();
    const wxRect overlap = geometry.Intersect(rect);
    const long area = overlap.IsEmpty() ? 0 : static_cast<long>(overlap.width) * overlap.height;
    if (area > bestOverlap) bestOverlap = area, best = static_cast<int>(i);
    // The distance is zero on an axis where the centre lies within the display's span, so a
    // display containing the centre scores zero.
    const long dx = std::max({0, geometry.x - centre.x, centre.x - geometry.GetRight()});
    const long dy = std::max({0, geometry.y - centre.y, centre.y - geometry.GetBottom()});
    if (dx * dx + dy * dy < bestDistance) bestDistance = dx * dx + dy * dy, nearest = static_cast<int>(i);
  }
  // With no displays the result is empty, and MoveInside then leaves rectangles where they are.
  if (count == 0) return wxRect(0, 0, 0, 0);
  return wxDisplay(static_cast<unsigned>(best >= 0 ? best : nearest)).GetClientArea();
}

wxRect MoveInside(wxRect rect, const wxRect& area) {
  if (area.IsEmpty()) return rect;
  // The min is applied before the max, so an oversized rectangle ends up at the area's left edge.
  // Example: area x 0, width 100, rect x 30, width 150 gives min(30, -50) = -50, then max(0, -50)
  // = 0.
  rect.x = std::max(area.x, std::min(rect.x, area.x + area.width - rect.width));
  rect.y = std::max(area.y, std::min(rect.y, area.y + area.height - rect.height));
  return rect;
}

wxRect FrameRect(const wxTopLevelWindow* window) {
  if (!window) return wxRect();
  const wxRect known = window->GetRect();
  // An unshown window or one with no native handle has no frame on the display server yet.
  if (!window->IsShown() || !window->GetHandle()) return known;
  // GTK is already loaded with the toolkit, so its functions are looked up rather than linked. The
  // frame's extents come from the window manager's _NET_FRAME_EXTENTS around the client window's
  // origin, both read from the display server (without a window manager: the window itself).
  struct GdkRectangle {
    int x, y, width, height;
  };
  using WidgetWindow = void* (*)(void* widget);
  using FrameExtents = void (*)(void* gdkWindow, GdkRectangle* rect);
  // These are looked up once per process; if either symbol is absent, every call falls back to the
  // toolkit's rectangle.
  static const auto widgetWindow = reinterpret_cast<WidgetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto frameExtents =
      reinterpret_cast<FrameExtents>(::dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
  if (!widgetWindow || !frameExtents) return known;
  void* gdkWindow = widgetWindow(window->GetHandle());
  if (!gdkWindow) return known;
  GdkRectangle frame{0, 0, 0, 0};
  frameExtents(gdkWindow, &frame);
  // A width or height of at most 1 is taken as a frame not yet sized by the window manager.
  if (frame.width <= 1 || frame.height <= 1) return known;
  return wxRect(frame.x, frame.y, frame.width, frame.height);
}

wxPoint FramePosition(const wxTopLevelWindow* window) {
  return window ? FrameRect(window).GetPosition() : wxDefaultPosition;
}

void KeepOnDisplay(wxTopLevelWindow* window) {
  if (!window) return;
  const wxRect rect = window->GetRect();
  const wxRect inside = MoveInside(rect, WorkAreaFor(rect));
  if (inside.GetPosition() != rect.GetPosition()) window->Move(inside.GetPosition());
}

wxRect PlaceBeside(const wxSize& size, const wxRect& anchor, const wxRect& area) {
  const wxRect right(anchor.GetRight() + 1, anchor.y, size.x, size.y);
  const wxRect left(anchor.x - size.x, anchor.y, size.x, size.y);
  auto fitsAcross = [&](const wxRect& r) { return r.x >= area.x && r.GetRight() <= area.GetRight(); };
  // fitsAcross checks only the horizontal span; MoveInside still pulls the rectangle into the area
  // vertically.
  if (fitsAcross(right)) return MoveInside(right, area);
  if (fitsAcross(left)) return MoveInside(left, area);
  // No room beside it: on the side with more room, over as little of the anchor as possible.
  const int roomRight = area.GetRight() - anchor.GetRight();
  const int roomLeft = anchor.x - area.x;
  // On a tie the right side is chosen.
  return MoveInside(roomRight >= roomLeft ? right : left, area);
}

wxRect PlaceBeside(const wxSize& size, const wxSize& minSize, const wxRect& anchor, const wxRect& area) {
  const int roomRight = area.GetRight() - anchor.GetRight();
  const int roomLeft = anchor.x - area.x;
  const int roomBelow = area.GetBottom() - anchor.GetBottom();
  const int roomAbove = anchor.y - area.y;
  // A length cut to the room on one side, never below the smallest length nor above the wanted one.
  auto cut = [](int wanted, int smallest, int room) {
    // Example: wanted 400, smallest 250: room 300 gives 300, room 100 gives 250; a smallest of 500
    // is capped at the wanted 400.
    return std::max(std::min(wanted, room), std::min(smallest, wanted));
  };
  auto right = [&](int width) { return wxRect(anchor.GetRight() + 1, anchor.y, width, size.y); };
  auto left = [&](int width) { return wxRect(anchor.x - width, anchor.y, width, size.y); };
  auto below = [&](int height) { return wxRect(anchor.x, anchor.GetBottom() + 1, size.x, height); };
  auto above = [&](int height) { return wxRect(anchor.x, anchor.y - height, size.x, height); };
  // The order sets priority: the loop stops at the first choice covering nothing, and the strict
  // comparison keeps the earliest of equally covering choices.
  const std::vector<wxRect> choices = {
      right(size.x), left(size.x),  right(cut(size.x, minSize.x, roomRight)), left(cut(size.x, minSize.x, roomLeft)),
      below(size.y), above(size.y), below(cut(size.y, minSize.y, roomBelow)), above(cut(size.y, minSize.y, roomAbove)),
  };
  auto covered = [&](const wxRect& rect) {
    const wxRect overlap = rect.Intersect(anchor);
    return overlap.IsEmpty() ? 0L : static_cast<long>(overlap.width) * overlap.height;
  };
  wxRect best;
  long bestCovered = LONG_MAX;
  for (const wxRect& choice : choices) {
    const wxRect placed = MoveInside(choice, area);
    const long c = covered(placed);
    if (c < bestCovered) bestCovered = c, best = placed;
    if (c == 0) break;
  }
  return best;
}
