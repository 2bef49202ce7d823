#include "engine/HelpWindow.h"

#include <wx/display.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpfrm.h>

#include <algorithm>

#include "settings/ConfigStore.h"

namespace {

const char* const kKeyX = "hcX";
const char* const kKeyY = "hcY";
const char* const kKeyWidth = "hcW";
const char* const kKeyHeight = "hcH";
const char* const kKeySash = "hcSashPos";

class HelpFrame final : public wxHtmlHelpFrame {
 public:
  explicit HelpFrame(wxHtmlHelpData* data) : wxHtmlHelpFrame(data) {
#ifdef __WXGTK__
    // The toolkit would otherwise delay the first showing until the window manager has told the
    // size of its frame, and meanwhile realise the window at 2 x 1 pixels: its toolbars and
    // scroll bars were then laid out in a negative size (GTK's "Negative content width" and
    // "gtk_box_gadget_distribute" messages). The frame's size is learnt just as well once the
    // window is shown.
    m_deferShow = false;
#endif
  }
};

class HelpController final : public wxHtmlHelpController {
 public:
  using wxHtmlHelpController::wxHtmlHelpController;

 protected:
  // A new frame at each opening: the geometry the last one stored is fitted before it is read.
  wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* data) override {
    if (m_Config) {
      ConfigStore store(m_Config);
      FitStoredHelpGeometry(store);
    }
    auto* frame = new HelpFrame(data);
    frame->SetController(this);
    frame->SetTitleFormat(m_titleFormat);
    frame->Create(nullptr, wxID_ANY, wxEmptyString, m_FrameStyle, m_Config, m_ConfigRoot);
    frame->SetShouldPreventAppExit(m_shouldPreventAppExit);
    m_helpFrame = frame;
    return frame;
  }
};

wxRect WorkAreaHolding(const wxPoint& point) {
  const int index = wxDisplay::GetFromPoint(point);
  if (wxDisplay::GetCount() == 0) return wxRect();
  return wxDisplay(static_cast<unsigned>(index == wxNOT_FOUND ? 0 : index)).GetClientArea();
}

}  // namespace

HelpGeometry FitHelpGeometry(HelpGeometry g, const wxRect& area) {
  if (area.IsEmpty()) return g;
  // The area's own size when it is smaller than the smallest window.
  g.width = std::min(std::max(g.width, kHelpMinWidth), area.width);
  g.height = std::min(std::max(g.height, kHelpMinHeight), area.height);
  if (g.x != -1 || g.y != -1) {
    g.x = std::max(area.x, std::min(g.x, area.x + area.width - g.width));
    g.y = std::max(area.y, std::min(g.y, area.y + area.height - g.height));
  }
  const int maxSash = std::max(kHelpMinPane, g.width - kHelpMinPane);
  g.sash = std::min(std::max(g.sash, kHelpMinPane), maxSash);
  return g;
}

void FitStoredHelpGeometry(ConfigStore& store) {
  if (!store.IsAvailable()) return;
  const HelpGeometry defaults;
  HelpGeometry stored;
  // Values outside int's range count as missing.
  stored.x = store.ReadInt(kKeyX, defaults.x);
  stored.y = store.ReadInt(kKeyY, defaults.y);
  stored.width = store.ReadInt(kKeyWidth, defaults.width);
  stored.height = store.ReadInt(kKeyHeight, defaults.height);
  stored.sash = store.ReadInt(kKeySash, defaults.sash);
  const bool placed = stored.x != -1 || stored.y != -1;
  const wxPoint centre = placed ? wxPoint(stored.x + stored.width / 2, stored.y + stored.height / 2) : wxPoint(0, 0);
  const HelpGeometry fitted = FitHelpGeometry(stored, WorkAreaHolding(centre));
  const struct {
    const char* key;
    int before, after;
  } fields[] = {{kKeyX, stored.x, fitted.x},
                {kKeyY, stored.y, fitted.y},
                {kKeyWidth, stored.width, fitted.width},
                {kKeyHeight, stored.height, fitted.height},
                {kKeySash, stored.sash, fitted.sash}};
  for (const auto& field : fields) {
    if (field.before != field.after) store.WriteInt(field.key, field.after);
  }
}

std::unique_ptr<wxHtmlHelpController> CreateHelpController(ConfigStore& store) {
  auto controller = std::make_unique<HelpController>(
      wxHF_FLAT_TOOLBAR | wxHF_CONTENTS | wxHF_SEARCH | wxHF_PRINT | wxHF_MERGE_BOOKS, nullptr);
  if (store.IsAvailable()) controller->UseConfig(store.Config(), wxEmptyString);
  return controller;
}
