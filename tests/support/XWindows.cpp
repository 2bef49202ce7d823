/*
 * Each query opens its own short-lived Xlib connection to the named display, or to $DISPLAY when
 * the name is empty, and closes it on return. MapOrder is the exception: it keeps one connection
 * open for its whole life and collects the map, unmap and destroy events of the root window's
 * children. WindowsOfProcess walks the root's children and their children to find client windows
 * whose _NET_WM_PID matches. The XTest key function is found through dlsym at run time, so no link
 * against that library is needed.
 */
#include "XWindows.h"

#include <dlfcn.h>

#include "WxTestSupport.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace {

// A display connection of our own.
struct XConnection {
  // An empty name passes nullptr, which makes Xlib fall back to $DISPLAY. display stays null when
  // no server answers, and every caller checks it before use.
  explicit XConnection(const std::string& name) : display(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {}
  ~XConnection() {
    if (display) XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* display;
};

// The window's _NET_WM_PID, or 0.
pid_t ProcessOf(Display* display, Window window) {
  // With only_if_exists True, an atom that no client ever interned comes back as None, so no
  // window can carry it and 0 is returned without creating the atom.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    // Xlib hands back format-32 property data as an array of long, so the one item is read as
    // unsigned long rather than as a 32-bit value.
    if (items == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

bool IsDialog(Display* display, Window window) {
  const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True);
  const Atom dialogAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", True);
  if (typeAtom == None || dialogAtom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool dialog = false;
  // At most 8 atoms of the type list are read; the dialog type counts wherever it stands among
  // them.
  if (XGetWindowProperty(display, window, typeAtom, 0, 8, False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) dialog = dialog || atoms[i] == dialogAtom;
    XFree(data);
  }
  return dialog;
}

std::string TitleOf(Display* display, Window window) {
  XTextProperty text;
  std::string title;
  // The title is copied using the length in text.nitems, with its bytes as Xlib returned them.
  if (XGetWMName(display, window, &text) && text.value) {
    title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
  }
  return title;
}

}  // namespace

std::vector<ShownWindow> WindowsOfProcess(pid_t pid, const std::string& displayName) {
  std::vector<ShownWindow> shown;
  XConnection x(displayName);
  if (!x.display) return shown;
  Window root = DefaultRootWindow(x.display), parent = 0, *tops = nullptr;
  unsigned int topCount = 0;
  if (!XQueryTree(x.display, root, &root, &parent, &tops, &topCount)) return shown;
  for (unsigned int i = 0; i < topCount; ++i) {
    XWindowAttributes frame;
    // Top-levels that are not viewable are skipped, and so are those whose attributes can no
    // longer be read.
    if (!XGetWindowAttributes(x.display, tops[i], &frame) || frame.map_state != IsViewable) continue;
    // The client is the top-level window itself, or a child of the window manager's frame.
    std::vector<Window> candidates = {tops[i]};
    Window r = 0, p = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x.display, tops[i], &r, &p, &children, &count)) {
      for (unsigned int c = 0; c < count; ++c) candidates.push_back(children[c]);
      if (children) XFree(children);
    }
    for (Window client : candidates) {
      if (ProcessOf(x.display, client) != pid) continue;
      // Only the first matching candidate is kept, so each top-level yields at most one entry. The
      // size includes the border on both sides: 200 x 150 with a border of 1 gives 202 x 152.
      shown.push_back({client, tops[i], TitleOf(x.display, client), IsDialog(x.display, client), frame.x, frame.y,
                       frame.width + 2 * frame.border_width, frame.height + 2 * frame.border_width});
      break;
    }
  }
  if (tops) XFree(tops);
  return shown;
}

MapOrder::MapOrder(const std::string& displayName)
    : display_(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str())) {
  if (!display_) return;
  auto* display = static_cast<Display*>(display_);
  // SubstructureNotifyMask on the root reports only the root's direct children: frames, or clients
  // that have no frame.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // Changes count from here on: the server has the selection once it has answered.
  XSync(display, False);
}

MapOrder::~MapOrder() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

const std::vector<MapOrder::Change>& MapOrder::Changes() {
  if (!display_) return changes_;
  auto* display = static_cast<Display*>(display_);
  // XSync waits for the server, so every event it produced before this call is queued before
  // XPending reads the queue.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify)
      changes_.push_back({event.xmap.window, true});
    else if (event.type == UnmapNotify)
      changes_.push_back({event.xunmap.window, false});
    else if (event.type == DestroyNotify)
      changes_.push_back({event.xdestroywindow.window, false});
  }
  return changes_;
}

// Returns the earliest matching index. For changes (A mapped, B mapped, A unmapped), First(A,
// false) is 2.
long MapOrder::First(unsigned long window, bool mapped) {
  const std::vector<Change>& changes = Changes();
  for (size_t i = 0; i < changes.size(); ++i)
    if (changes[i].window == window && changes[i].mapped == mapped) return static_cast<long>(i);
  return -1;
}

bool PressKey(unsigned long window, unsigned long keysym, const std::string& displayName) {
  // The test extension is looked up at run time: its library comes with the toolkit.
  using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
  // This is looked up once per process and stays null when no loaded library provides the symbol.
  static const auto fakeKey = reinterpret_cast<FakeKey>(dlsym(RTLD_DEFAULT, "XTestFakeKeyEvent"));
  XConnection x(displayName);
  if (!x.display || !fakeKey) return false;
  XSetInputFocus(x.display, window, RevertToParent, CurrentTime);
  XSync(x.display, False);
  // Pumping gives the toolkit time to handle the focus change before the key events arrive.
  PumpEvents(100);
  const KeyCode code = XKeysymToKeycode(x.display, keysym);
  fakeKey(x.display, code, True, 0);
  fakeKey(x.display, code, False, 0);
  XFlush(x.display);
  return true;
}

bool WindowManagerRuns(const std::string& displayName) {
  XConnection x(displayName);
  if (!x.display) return false;
  const Atom check = XInternAtom(x.display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool named = false;
  if (XGetWindowProperty(x.display, DefaultRootWindow(x.display), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                         &after, &data) == Success &&
      data) {
    // A nonzero window id in the root's property means a window manager has named its check
    // window.
    named = items == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) != 0;
    XFree(data);
  }
  return named;
}

unsigned long FocusedWindow(const std::string& displayName) {
  XConnection x(displayName);
  if (!x.display) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x.display, &focus, &revert);
  return focus;
}

void RequestClose(unsigned long window, const std::string& displayName) {
  XConnection x(displayName);
  if (!x.display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW is what a window manager sends for its close
  // button. Passing False creates these atoms when they are missing.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window, whatever
  // events that client selected.
  XSendEvent(x.display, window, False, NoEventMask, &event);
  XFlush(x.display);
}

}  // namespace testsupport
