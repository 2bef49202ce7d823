#include "GuiDriver.h"

#include <dlfcn.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "TestFiles.h"
#include "WxTestSupport.h"
#include "XWindows.h"
#include "settings/CborMap.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// Toolkit functions looked up in the libraries already loaded.
template <typename F>
F Lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

struct Gtk {
  void* (*widgetGetWindow)(void*) = Lookup<void* (*)(void*)>("gtk_widget_get_window");
  unsigned long (*xidOf)(void*) = Lookup<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
  void* (*defaultDisplay)() = Lookup<void* (*)()>("gdk_display_get_default");
  void* (*lookupWindow)(void*,
                        unsigned long) = Lookup<void* (*)(void*, unsigned long)>("gdk_x11_window_lookup_for_display");
  void (*userData)(void*, void**) = Lookup<void (*)(void*, void**)>("gdk_window_get_user_data");
  unsigned long (*dialogType)() = Lookup<unsigned long (*)()>("gtk_dialog_get_type");
  int (*isA)(void*, unsigned long) = Lookup<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
  void* (*widgetForResponse)(void*, int) = Lookup<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response");
  void (*dialogResponse)(void*, int) = Lookup<void (*)(void*, int)>("gtk_dialog_response");
  void (*buttonClicked)(void*) = Lookup<void (*)(void*)>("gtk_button_clicked");
  void (*setExpanded)(void*, int) = Lookup<void (*)(void*, int)>("gtk_expander_set_expanded");

  bool Complete() const {
    return widgetGetWindow && xidOf && defaultDisplay && lookupWindow && userData && dialogType && isA &&
           widgetForResponse && dialogResponse && buttonClicked && setExpanded;
  }
};

const Gtk& Toolkit() {
  static const Gtk gtk;
  return gtk;
}

struct XConnection {
  XConnection() : display(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display) XCloseDisplay(display);
  }
  Display* display;
};

unsigned long XidOf(wxWindow* window) {
  const Gtk& gtk = Toolkit();
  void* gdkWindow = window && window->GetHandle() ? gtk.widgetGetWindow(window->GetHandle()) : nullptr;
  return gdkWindow ? gtk.xidOf(gdkWindow) : 0;
}

void SendEscape(unsigned long xWindow) { testsupport::PressKey(xWindow, XK_Escape); }

void SendCloseRequest(unsigned long xWindow) { testsupport::RequestClose(xWindow); }

// The toolkit's dialog shown in `xWindow`, when it is one of ours.
wxDialog* OwnDialogIn(unsigned long xWindow) {
  for (wxWindow* top : wxTopLevelWindows) {
    auto* dialog = wxDynamicCast(top, wxDialog);
    if (dialog && dialog->IsShown() && XidOf(dialog) == xWindow) return dialog;
  }
  return nullptr;
}

// The toolkit widget of a native dialog shown in `xWindow`.
void* NativeDialogIn(unsigned long xWindow) {
  const Gtk& gtk = Toolkit();
  void* gdkWindow = gtk.lookupWindow(gtk.defaultDisplay(), xWindow);
  if (!gdkWindow) return nullptr;
  void* widget = nullptr;
  gtk.userData(gdkWindow, &widget);
  return widget && gtk.isA(widget, gtk.dialogType()) ? widget : nullptr;
}

bool ClickButton(unsigned long xWindow, int response, int buttonId) {
  const Gtk& gtk = Toolkit();
  if (wxDialog* own = OwnDialogIn(xWindow)) {
    auto* button = wxDynamicCast(own->FindWindow(buttonId), wxButton);
    if (!button) return false;
    gtk.buttonClicked(button->GetHandle());
    return true;
  }
  void* dialog = NativeDialogIn(xWindow);
  void* button = dialog ? gtk.widgetForResponse(dialog, response) : nullptr;
  if (!button) return false;
  gtk.buttonClicked(button);
  return true;
}

// Forces a dialog that did not end: a native one gets a response, a toolkit one ends its loop.
void ForceEnd(unsigned long xWindow) {
  if (wxDialog* own = OwnDialogIn(xWindow)) {
    if (own->IsModal())
      own->EndModal(wxID_CANCEL);
    else
      own->Hide();
    return;
  }
  if (void* dialog = NativeDialogIn(xWindow)) Toolkit().dialogResponse(dialog, kResponseDeleteEvent);
}

// The time between two looks of the driver at the screen.
constexpr int kTickMs = 40;

class Driver : public wxEvtHandler {
 public:
  Driver(CloseBy how, int response, int buttonId, const std::function<bool()>& ready)
      : how_(how), response_(response), buttonId_(buttonId), ready_(ready), before_(ShownTopLevelWindows()) {
    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, &Driver::OnTimer, this);
    timer_.StartOnce(kTickMs);
  }
  ~Driver() override { timer_.Stop(); }

  std::string Finish() {
    // A modeless dialog (the about box, the log window) is still being driven here.
    wxStopWatch clock;
    while (!done_ && clock.Time() < 3 * kHangMs) PumpEvents(kTickMs);
    timer_.Stop();
    if (!target_) return "no dialog appeared";
    if (notReady_) return "the dialog was shown, but what the test waited for in it did not happen";
    if (!acted_) return "the dialog's control was not found";
    if (stuck_) return std::string("the dialog did not end by ") + Name(how_);
    return done_ ? "" : "the dialog is still shown";
  }

 private:
  // Each tick is timed from the end of the one before. A repeating timer whose ticks take longer
  // than its interval (the X look-ups on a busy machine) is always due, and the toolkit's idle
  // processing, which handles queued events, would never run in the dialog's loop.
  void OnTimer(wxTimerEvent&) {
    OnTick();
    if (!done_) timer_.StartOnce(kTickMs);
  }

  void OnTick() {
    if (done_) return;
    if (!target_) {
      for (unsigned long w : ShownTopLevelWindows())
        if (!before_.count(w)) target_ = w;
      if (!target_) {
        if (clock_.Time() > kHangMs) done_ = true;
        return;
      }
      clock_.Start();
      return;  // let it settle for one tick
    }
    const bool shown = ShownTopLevelWindows().count(target_) != 0;
    if (!acted_ && ready_ && !ready_()) {
      if (clock_.Time() > kHangMs) {
        notReady_ = true;
        ForceEnd(target_);
        done_ = true;
      }
      return;
    }
    if (!acted_) {
      acted_ = true;
      switch (how_) {
        case CloseBy::kButton:
          if (!ClickButton(target_, response_, buttonId_)) {
            acted_ = false;
            stuck_ = true;
            ForceEnd(target_);
            done_ = true;
          }
          break;
        case CloseBy::kEscape: SendEscape(target_); break;
        case CloseBy::kCloseRequest: SendCloseRequest(target_); break;
      }
      clock_.Start();
      return;
    }
    if (!shown) {
      done_ = true;
    } else if (clock_.Time() > kHangMs) {
      stuck_ = true;
      ForceEnd(target_);
      done_ = true;
    }
  }

  CloseBy how_;
  int response_, buttonId_;
  std::function<bool()> ready_;
  std::set<unsigned long> before_;
  wxTimer timer_;
  wxStopWatch clock_;
  unsigned long target_ = 0;
  bool acted_ = false, stuck_ = false, notReady_ = false, done_ = false;
};

}  // namespace

const char* Name(CloseBy how) {
  switch (how) {
    case CloseBy::kButton: return "its button";
    case CloseBy::kEscape: return "Esc";
    case CloseBy::kCloseRequest: return "a close request";
  }
  return "?";
}

std::set<unsigned long> ShownTopLevelWindows() {
  std::set<unsigned long> found;
  for (const testsupport::ShownWindow& window : testsupport::WindowsOfProcess(getpid())) found.insert(window.id);
  return found;
}

wxRect OuterRect(unsigned long xWindow) {
  XConnection x;
  if (!x.display || !xWindow) return wxRect();
  // A window that is not (yet) mapped has no place on the screen, whatever size it was created at.
  XWindowAttributes own;
  if (!XGetWindowAttributes(x.display, xWindow, &own) || own.map_state != IsViewable) return wxRect();
  // Climb to the child of the root: the window manager's frame, or the window itself.
  Window window = xWindow, root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  while (XQueryTree(x.display, window, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root || !parent) break;
    window = parent;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x.display, window, &attributes)) return wxRect();
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(x.display, window, root, 0, 0, &rootX, &rootY, &child);
  return wxRect(rootX - attributes.border_width, rootY - attributes.border_width,
                attributes.width + 2 * attributes.border_width, attributes.height + 2 * attributes.border_width);
}

wxRect OuterRect(wxTopLevelWindow* window) { return OuterRect(XidOf(window)); }

wxSize ScreenSize() {
  XConnection x;
  if (!x.display) return wxSize();
  const int screen = DefaultScreen(x.display);
  return wxSize(DisplayWidth(x.display, screen), DisplayHeight(x.display, screen));
}

std::string OpenAndClose(const std::function<void()>& open, CloseBy how, int response, int buttonId,
                         const std::function<bool()>& ready) {
  if (!Toolkit().Complete()) return "toolkit functions not found";
  Driver driver(how, response, buttonId, ready);
  open();
  return driver.Finish();
}

void ClickExpander(wxWindow* collapsiblePane, bool expand) {
  Toolkit().setExpanded(collapsiblePane->GetHandle(), expand ? 1 : 0);
}

void WriteViewerPreset(const std::string& path, const std::string& application) {
  CborMapWriter writer;
  writer.AddBool("saveToOptions_openWithApp", true);
  writer.AddText("saveToOptions_openWithAppPath", application);
  testsupport::WriteBytes(path, writer.Finish());
}
