#pragma once
#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

// The work area (the display minus panels and docks) of the display that holds the most of `rect`;
// the nearest display's when `rect` lies on none.
wxRect WorkAreaFor(const wxRect& rect);

// `rect` moved as little as possible to lie wholly inside `area`. A rectangle larger than the
// area keeps its top-left corner in it.
wxRect MoveInside(wxRect rect, const wxRect& area);

// The rectangle of `window`'s frame (the window manager's title bar and borders included) on the
// screen, as the display server has it now; the toolkit's own idea of it (which can be the client
// area's while the frame's size is still being learnt) when the window is not shown or the server
// cannot tell.
wxRect FrameRect(const wxTopLevelWindow* window);
// Its top-left corner.
wxPoint FramePosition(const wxTopLevelWindow* window);

// Moves `window` onto the work area of its display, when any part of it lies outside.
void KeepOnDisplay(wxTopLevelWindow* window);

// Where a window of `size` goes next to `anchor` inside `area`: to the right of the anchor when it
// fits there, else to its left, else on the side with more room, moved inside the area (and so
// partly over the anchor).
wxRect PlaceBeside(const wxSize& size, const wxRect& anchor, const wxRect& area);

// As above for a window that may be made smaller, down to `minSize`, to stay off the anchor. The
// first of these that covers no part of the anchor: right of it, left of it (each at `size`), right
// or left of it narrowed to the room there, below or above it (at `size`), below or above it
// shortened to the room there. When none fits, the one of them that covers the least of the
// anchor. Every choice lies inside `area` as far as its size allows.
wxRect PlaceBeside(const wxSize& size, const wxSize& minSize, const wxRect& anchor, const wxRect& area);
