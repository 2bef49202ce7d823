/*
 * Builds the main window in code: a menu bar, a banner, a status area with a progress gauge and
 * Cancel button, and a collapsible settings pane whose notebook holds the RAW, DNG, file naming
 * and save-to-folder pages. It then binds each control and menu item to a member handler. The
 * constructor runs the Build steps in a fixed order, because every page is added to the notebook
 * that BuildWindowTree creates and ConnectEvents needs every control pointer to be set. The
 * frame's size always equals its content's size: FitToContent sets equal minimum and maximum
 * hints, and size handlers on the frame and the main panel call it again when the window manager
 * gives less room or the frame spills past a screen's work area. The selected notebook page and
 * the frame geometry are kept by the toolkit's persistence manager. FrameGeometryStore writes the
 * position from PositionToStore, which prefers the corner captured while the frame was closing.
 */
#include "gui/layout/MainFrameBase.h"

#include <wx/persist.h>
#include <wx/persist/bookctrl.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "gui/layout/BitmapResources.h"
#include "gui/layout/WindowPlacement.h"

namespace {

// The frame's stored geometry as the toolkit keeps it, except for the position: the toolkit stores
// its own idea of it, which while the window manager's frame is still being learnt is the client
// area's corner (a title bar lower, a border to the right), so the frame crept down at some
// starts. The frame's real corner is stored instead.
class FrameGeometryStore final : public wxPersistentTLW {
 public:
  // Keeps the frame itself so Save can ask it for the position to store; the toolkit base only
  // sees it as a top-level window.
  explicit FrameGeometryStore(MainFrameBase* frame) : wxPersistentTLW(frame), frame_(frame) {}

  // Order matters: the base stores size, state and its own position first, and the two SaveValue
  // calls then write x and y again under the same names, so the frame's real corner replaces the
  // toolkit's.
  void Save() const override {
    wxPersistentTLW::Save();
    const wxPoint position = frame_->PositionToStore();
    SaveValue("x", position.x);  // the names the toolkit stores the position under
    SaveValue("y", position.y);
  }

 private:
  // Asked for its position at each Save; the store is registered for this frame in the
  // constructor.
  MainFrameBase* frame_;
};

// Scales a device-independent size with no window to take the scale from. BuildWindowTree uses the
// frame's own FromDIP instead, while the option pages use this.
int Dip(int pixels) { return wxWindow::FromDIP(pixels, nullptr); }

// Converts UTF-8 literals into a wxArrayString in the given order, so a choice's indexes match the
// order the items are written in; an empty list gives an empty array.
wxArrayString Items(std::initializer_list<const char*> items) {
  wxArrayString array;
  for (const char* item : items) array.Add(wxString::FromUTF8(item));
  return array;
}

// Creates a choice on `parent` with `items` and item `selected` chosen.
wxChoice* NewChoice(wxWindow* parent, const wxArrayString& items, int selected) {
  // Style 0 gives a plain drop-down choice.
  auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items, 0);
  // `selected` is an index into `items`. For example, 3 in the six-item levels list of the RAW
  // page selects "Medium".
  choice->SetSelection(selected);
  return choice;
}

// Creates a two-state box with `label`, checked or not as asked.
wxCheckBox* NewCheckBox(wxWindow* parent, const wxString& label, bool checked) {
  auto* box = new wxCheckBox(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0);
  box->SetValue(checked);
  return box;
}

// The "RAW Options" grid: equal cells in rows of label, controls and an empty filler. The
// controls may run on into the empty filler column, so a cell needs to be only as wide as the
// widest label and half the widest controls entry; a plain grid of equal cells would make the
// page (and the frame) three times as wide as its widest controls.
class LabelledRowsGridSizer : public wxGridSizer {
 public:
  using wxGridSizer::wxGridSizer;

  // Gives the minimum width from per-column widths instead of one cell width for all columns.
  // Worked example with a gap of 5: a widest label of 150, a widest controls entry of 401 and
  // empty fillers give a cell of max(150, (401 - 5 + 1) / 2 = 198, 0) = 198. The total width is
  // then 3 * 198 + 2 * 5 = 604, and the controls fit in 2 * 198 + 5 = 401. A plain grid would give
  // each of the three cells 401.
  wxSize CalcMin() override {
    const wxSize plain = wxGridSizer::CalcMin();  // also measures every item
    const int cols = GetEffectiveColsCount();
    // Only a three-column grid is reshaped; any other column count keeps the toolkit's own result.
    if (cols != 3) return plain;
    int labelWidth = 0, controlsWidth = 0, fillerWidth = 0;
    int index = 0;
    // Children run row by row, so index % 3 is the column: 0 for a label, 1 for controls, 2 for a
    // filler. A row that adds more or fewer than three items shifts every later item into the
    // wrong column here.
    for (wxSizerItem* item : GetChildren()) {
      const int width = item->GetMinSizeWithBorder().x;
      switch (index++ % cols) {
        case 0: labelWidth = std::max(labelWidth, width); break;
        case 1: controlsWidth = std::max(controlsWidth, width); break;
        default: fillerWidth = std::max(fillerWidth, width); break;
      }
    }
    // Controls span their own cell, the gap and the filler cell, so 2 * cell + gap must reach
    // controlsWidth. Adding 1 before halving rounds the half up.
    const int cell = std::max({labelWidth, (controlsWidth - GetHGap() + 1) / 2, fillerWidth});
    // Only the width changes; the height stays what the plain grid measured.
    return wxSize(cols * cell + (cols - 1) * GetHGap(), plain.y);
  }
};

// Adds a tab page in the window colour without selecting it. The selected tab is restored by the
// persistence manager once all four pages exist.
wxPanel* NewPage(wxNotebook* notebook, const wxString& tabText) {
  auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  page->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  notebook->AddPage(page, tabText, false);
  return page;
}

}  // namespace

MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    // The frame is sized to its content, so it offers no maximise box.
    : wxFrame(parent, id, title, pos, size, style & ~wxMAXIMIZE_BOX) {
#ifdef __WXGTK__
  // Shown at once, not held back until the window manager has told the size of its frame: a
  // frame with a menu bar shown that late is first laid out at a provisional size far narrower
  // than its menus, and GTK complains about the squeezed menu bar. Learnt later, the window
  // manager's frame is added around the content, which keeps its size.
  m_deferShow = false;
#endif
  // Comes before the icon bundle and before BuildWindowTree loads the banner bitmap from the XML
  // resources.
  EnsureBitmapResources();
  SetIcons(LoadLogoIconBundle());
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));

  // BuildWindowTree creates m_OptionsNotebook, which the four page builders fill; the tabs appear
  // in the order these are called.
  BuildMenus();
  BuildWindowTree();
  BuildRawOptionsPage();
  BuildDngOptionsPage();
  BuildFileNamingPage();
  BuildSaveToFolderPage();

  // The notebook's stored page is restored only after all pages exist, so a stored page index can
  // be selected. Find keeps the notebook from being registered twice.
  wxPersistenceManager& persistence = wxPersistenceManager::Get();
  if (persistence.Find(m_OptionsNotebook))
    persistence.Restore(m_OptionsNotebook);
  else
    persistence.RegisterAndRestore(m_OptionsNotebook);

  // The persistence manager keys the frame's stored geometry under this name, so it must be set
  // before the frame is registered below.
  SetName("MainFrameBase");
  // A starting size only; when a sizer exists, FitToContent replaces it with the content's size.
  SetSize(ConvertDialogToPixels(wxSize(640, 680)));
  if (GetSizer()) {
    // Measure the width the content needs with the settings pane open, then size the frame for
    // the pane as it is (closed).
    const bool wasCollapsed = m_SettingsPane->IsCollapsed();
    m_SettingsPane->Expand();
    // Remembered so FitToContent never makes the frame narrower than the open pane needs; opening
    // the pane later then needs no wider frame.
    m_openPaneWidth = GetSizer()->ComputeFittingWindowSize(this).x;
    // Collapse(true) closes the pane again, and Collapse(false) leaves it open as it was.
    m_SettingsPane->Collapse(wasCollapsed);
    FitToContent();
  }
  // Centred before restoring, so a stored geometry, when found, overrides the centred position.
  Centre(wxBOTH);

  // The custom store is registered at most once. Restore reports whether stored geometry existed,
  // and FitToContent reads that flag to decide whether to re-centre.
  if (!persistence.Find(this)) persistence.Register(this, new FrameGeometryStore(this));
  m_geometryRestored = persistence.Restore(this);
  // Checks the restored (or centred) frame against the displays, as FitToContent does after each
  // fit.
  KeepOnDisplay(this);

  // The position is read from the display server while the frame is still shown: by the time the
  // persistence manager stores the geometry (when the frame is destroyed) it may be hidden.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    // Skipped so the close goes on to the other close handlers, OnClose among them, and to the
    // default handling.
    event.Skip();
    // A frame that is already hidden leaves the optional empty, and PositionToStore then falls
    // back to GetPosition.
    if (IsShown()) m_closingFramePosition = FramePosition(this);
  });

  // A window manager may give the window less room than asked (on a small screen, or before its
  // own frame is known). The content panel notices (its size changes) and the frame is fitted
  // again; a frame held smaller by a small screen is tried once per new size only.
  m_MainPanel->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    // Hidden frames and a frame without a sizer are not fitted; FitToContent needs the sizer.
    if (!IsShown() || !GetSizer()) return;
    const int client = GetClientSize().y;
    // Only a client area shorter than the content's minimum height counts, and only a height not
    // already tried. For example, if the screen allows a client height of 600 and the content
    // needs 700, the first event records 600 and queues a fit. A later event at 600 does nothing,
    // so a screen that keeps the frame short does not cause endless refits.
    if (client < GetSizer()->GetMinSize().y && client != m_shortClientHeight) {
      m_shortClientHeight = client;
      // Deferred so the frame is not resized again inside its own size event.
      CallAfter([this] { FitToContent(); });
    }
  });

  // The window manager's frame becomes known once the window is shown and is added around it: a
  // frame that then reaches past the work area of a small screen is held to it again.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    // Returns early when the frame lies wholly within the work area of its display, or when it has
    // the same size that was last found overflowing, so each overflowing size is fitted once.
    if (!IsShown() || !GetSizer() || WorkAreaFor(GetRect()).Contains(GetRect()) || GetSize() == m_overflowSize) return;
    m_overflowSize = GetSize();
    CallAfter([this] { FitToContent(); });
  });
  ConnectEvents();
}

// The corner captured while the frame was still shown at close, or, without one, the toolkit's
// current position.
wxPoint MainFrameBase::PositionToStore() const { return m_closingFramePosition.value_or(GetPosition()); }

MainFrameBase::~MainFrameBase() {
  // Each stored unbinder is called when the frame is destroyed.
  for (auto& unbind : m_unbinders) unbind();
}

// Whatever style is set later keeps wxRESIZE_BORDER. The user still cannot resize the frame,
// because FitToContent gives it equal minimum and maximum sizes.
void MainFrameBase::SetWindowStyleFlag(long style) { wxFrame::SetWindowStyleFlag(style | wxRESIZE_BORDER); }

void MainFrameBase::FitToContent() {
  // The previous fixed hints are cleared first; left in place, they would hold the frame at its
  // old size while it is measured and resized.
  SetSizeHints(wxDefaultSize, wxDefaultSize);
  // The frame size that fits the sizer's minimum, menu bar and borders included.
  wxSize fit = GetSizer()->ComputeFittingWindowSize(this);
  // For example, a closed-pane width of 500 with an open-pane width of 620 gives 620.
  fit.x = std::max(fit.x, m_openPaneWidth);
  // A screen too small for the content holds the frame to its work area.
  fit.DecTo(WorkAreaFor(GetRect()).GetSize());
  // The frame cannot be resized by the user: its smallest and largest size are both the size of
  // its content, so the toolkit shrinks it as well as grows it.
  SetSizeHints(fit, fit);
  SetSize(fit);
  // Lays the sizers out again at the new size, which a size that did not change would not do on
  // its own.
  Layout();
  // A first start centres the frame at the size it is shown with; a moved or grown frame is
  // kept on its display.
  if (!IsShown() && !m_geometryRestored) Centre(wxBOTH);
  // Moves a frame that was grown or restored off its screen back onto a display.
  KeepOnDisplay(this);
}

void MainFrameBase::BuildMenus() {
  // The bar is set on the frame before any menu is appended to it.
  m_MenuBar = new wxMenuBar(0);
  SetMenuBar(m_MenuBar);

  // Creates each item with no help string and appends it. The item is returned so its pointer can
  // be kept, and ConnectEvents binds each handler by that item's id. Items made with wxID_ANY get
  // an id generated by the toolkit, which GetId then returns.
  auto item = [](wxMenu* menu, int id, const wxString& label, wxItemKind kind = wxITEM_NORMAL) {
    auto* menuItem = new wxMenuItem(menu, id, label, wxEmptyString, kind);
    menu->Append(menuItem);
    return menuItem;
  };

  m_FileMenu = new wxMenu();
  m_MenuBar->Append(m_FileMenu, _("File"));
  // The text after the tab is the item's keyboard accelerator.
  m_SelectImagesMenuItem = item(m_FileMenu, wxID_OPEN, _("Select Image(s) to Convert...\tCtrl+O"));
  m_SelectFolderMenuItem = item(m_FileMenu, wxID_ANY, _("Select Folder to Convert...\tCtrl+Shift+O"));
  m_FileMenu->AppendSeparator();
  m_SaveJpegPreviewMenuItem = item(m_FileMenu, wxID_ANY, _("Save JPEG preview sidecar for RAW image(s)..."));
  m_FileMenu->AppendSeparator();
  m_ExitMenuItem = item(m_FileMenu, wxID_EXIT, _("Exit\tCtrl+Q"));

  m_LogMenu = new wxMenu();
  m_MenuBar->Append(m_LogMenu, _("Log"));
  m_ShowLogMenuItem = item(m_LogMenu, ID_SHOW_LOG, _("Show\tCtrl+L"));
  // Check items keep their checked state in the menu; the other items are plain commands.
  m_LogErrorsOnlyMenuItem = item(m_LogMenu, ID_LOG_ERRORS_ONLY, _("Log Errors Only"), wxITEM_CHECK);
  m_ClearLogMenuItem = item(m_LogMenu, wxID_ANY, _("Clear"));

  m_SettingsMenu = new wxMenu();
  m_MenuBar->Append(m_SettingsMenu, _("Settings"));
  m_LoadPresetMenuItem = item(m_SettingsMenu, wxID_ANY, _("Load Preset..."));
  m_SaveRawPresetMenuItem = item(m_SettingsMenu, wxID_ANY, _("Save RAW Options to Preset..."));
  m_SaveRawAndDngPresetMenuItem = item(m_SettingsMenu, wxID_ANY, _("Save RAW and DNG Options to Preset..."));
  m_SaveAllPresetMenuItem = item(m_SettingsMenu, wxID_ANY, _("Save All Options to Preset..."));
  m_SettingsMenu->AppendSeparator();
  m_ResetRawMenuItem = item(m_SettingsMenu, wxID_ANY, _("Reset RAW Options to Defaults"));
  m_ResetDngMenuItem = item(m_SettingsMenu, wxID_ANY, _("Reset DNG Options to Defaults"));
  m_ResetFileNamingMenuItem = item(m_SettingsMenu, wxID_ANY, _("Reset File Naming to Defaults"));
  m_ResetSaveToFolderMenuItem = item(m_SettingsMenu, wxID_ANY, _("Reset Save to Folder to Defaults"));
  m_SettingsMenu->AppendSeparator();
  m_ResetAllMenuItem = item(m_SettingsMenu, wxID_ANY, _("Reset All Options"));
  m_SettingsMenu->AppendSeparator();
  m_BeepOnFileCompletionMenuItem =
      item(m_SettingsMenu, ID_BEEP_ON_FILE_COMPLETION, _("Beep On File Completion"), wxITEM_CHECK);
  m_BeepOnQueueCompletionMenuItem =
      item(m_SettingsMenu, ID_BEEP_ON_QUEUE_COMPLETION, _("Beep On Queue Completion"), wxITEM_CHECK);
  m_SettingsMenu->AppendSeparator();
  m_ReduceProcessorUseMenuItem =
      item(m_SettingsMenu, ID_REDUCE_PROCESSOR_USE, _("Reduce Processor Utilization"), wxITEM_CHECK);
  m_BatchImagesOneByOneMenuItem =
      item(m_SettingsMenu, ID_BATCH_IMAGES_ONE_BY_ONE, _("Process Batched Images One By One"), wxITEM_CHECK);

  m_HelpMenu = new wxMenu();
  m_MenuBar->Append(m_HelpMenu, _("Help"));
  m_ViewHelpMenuItem = item(m_HelpMenu, wxID_HELP, _("View Help\tF1"));
  m_ContactSupportMenuItem = item(m_HelpMenu, wxID_ANY, _("Contact Technical Support"));
  m_InstallLightroomPluginMenuItem = item(m_HelpMenu, wxID_ANY, _("Install Lightroom Plug-in"));
  m_HelpMenu->AppendSeparator();
  m_CheckForUpdatesMenuItem = item(m_HelpMenu, wxID_ANY, _("Check for Updates..."));
  m_WebSiteMenuItem = item(m_HelpMenu, wxID_ANY, _("Sorvanel Digital Web Site..."));
  m_HelpMenu->AppendSeparator();
  m_AboutMenuItem = item(m_HelpMenu, wxID_ABOUT, _("About Sorvanel Brannock..."));
  m_AcknowledgmentsMenuItem = item(m_HelpMenu, wxID_ANY, _("Acknowledgments..."));
}

void MainFrameBase::BuildWindowTree() {
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(frameSizer);

  m_BannerBitmap = new wxStaticBitmap(this, wxID_ANY, wxXmlResource::Get()->LoadBitmap("BrannockBannerSmall"),
                                      wxDefaultPosition, wxDefaultSize, 0);
  // Proportion 0: the banner keeps its bitmap's height, and the main panel below takes the rest.
  frameSizer->Add(m_BannerBitmap, 0, 0, FromDIP(5));

  m_MainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  // The panel takes focus at start; its focus events go to OnFocusKeepDefault.
  m_MainPanel->SetFocus();
  // Proportion 1 with wxEXPAND gives the panel all height under the banner, so its size events in
  // the constructor show how much room the window manager allowed.
  frameSizer->Add(m_MainPanel, 1, wxEXPAND, FromDIP(5));

  auto* panelSizer = new wxBoxSizer(wxVERTICAL);
  m_MainPanel->SetSizer(panelSizer);

  auto* topBox = new wxBoxSizer(wxVERTICAL);
  panelSizer->Add(topBox, 0, wxALL | wxEXPAND, FromDIP(8));

  m_SelectImagesButton = new wxButton(m_MainPanel, ID_SELECT_IMAGES_BUTTON, _("Select Image(s) to Convert..."),
                                      wxDefaultPosition, wxDefaultSize, 0);
  // The default button is the one Enter activates in this window.
  m_SelectImagesButton->SetDefault();
  // The 44-DIP right border counts as part of the centred width, so the button sits left of the
  // column's middle.
  topBox->Add(m_SelectImagesButton, 0, wxRIGHT | wxALIGN_CENTER_HORIZONTAL, FromDIP(44));

  auto* statusBox = new wxStaticBoxSizer(
      new wxStaticBox(m_MainPanel, wxID_ANY, _("Status"), wxDefaultPosition, wxDefaultSize, 0), wxHORIZONTAL);
  panelSizer->Add(statusBox, 0, wxLEFT | wxRIGHT | wxEXPAND, FromDIP(8));

  auto* statusColumn = new wxBoxSizer(wxVERTICAL);
  statusBox->Add(statusColumn, 1, wxALL | wxEXPAND, FromDIP(5));

  // Proportion 1 lets the status text take the column's spare height above the progress row.
  m_StatusText = new wxStaticText(m_MainPanel, wxID_ANY, _("Idle"), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  statusColumn->Add(m_StatusText, 1, wxLEFT | wxBOTTOM | wxEXPAND, FromDIP(6));

  auto* progressRow = new wxBoxSizer(wxHORIZONTAL);
  statusColumn->Add(progressRow, 0, wxEXPAND, FromDIP(5));

  // The range is 0 to 100; the gauge starts disabled at 0, like the Cancel button below it.
  m_ProgressGauge = new wxGauge(m_MainPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
  m_ProgressGauge->Disable();
  m_ProgressGauge->SetValue(0);
  progressRow->Add(m_ProgressGauge, 1, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(4));

  m_CancelButton =
      new wxButton(m_MainPanel, ID_CANCEL_BUTTON, _("Cancel"), wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
  m_CancelButton->Disable();
  progressRow->Add(m_CancelButton, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, FromDIP(4));

  // wxCP_NO_TLW_RESIZE stops the pane from resizing the frame when it opens or closes; the frame's
  // size is set by FitToContent and the size handlers.
  m_SettingsPane = new wxCollapsiblePane(m_MainPanel, wxID_ANY, _("Hide Settings"), wxDefaultPosition, wxDefaultSize,
                                         wxBORDER_NONE | wxCP_NO_TLW_RESIZE);
  panelSizer->Add(m_SettingsPane, 0, wxALL | wxEXPAND, FromDIP(8));

  auto* paneSizer = new wxBoxSizer(wxVERTICAL);
  m_SettingsPane->GetPane()->SetSizer(paneSizer);

  // Parented to the pane's inner window, so the notebook hides and shows with the pane.
  m_OptionsNotebook =
      new wxNotebook(m_SettingsPane->GetPane(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxBK_TOP);
  // The persistence manager stores the selected tab under this name; renaming it loses the stored
  // tab.
  m_OptionsNotebook->SetName("m_OptionsNotebook");
  paneSizer->Add(m_OptionsNotebook, 1, wxALL | wxEXPAND, FromDIP(5));
}

// The pages, in call order, are the notebook's tab order.
void MainFrameBase::BuildRawOptionsPage() {
  m_RawOptionsPanel = NewPage(m_OptionsNotebook, _("RAW Options"));
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  m_RawOptionsPanel->SetSizer(pageSizer);
  // Ten rows of three columns with no gaps, so the gap is 0 in CalcMin. Each of the ten rows below
  // adds exactly a label, one controls entry and a filler, in that order.
  auto* grid = new LabelledRowsGridSizer(10, 3, 0, 0);
  pageSizer->Add(grid, 1, wxALL | wxEXPAND, Dip(5));

  wxWindow* const page = m_RawOptionsPanel;
  const int border = Dip(5);
  const int controlFlags = wxALL | wxALIGN_CENTER_VERTICAL;
  // Labels are right-aligned toward their controls and centred vertically unless other flags are
  // passed.
  auto label = [&](const wxString& text, int flags = wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL) {
    auto* t = new wxStaticText(page, wxID_ANY, text);
    grid->Add(t, 0, flags, border);
    return t;
  };
  // An empty text fills column 3, the room that wide controls run into. Flag 0 gives it no border.
  auto filler = [&] {
    auto* t = new wxStaticText(page, wxID_ANY, wxEmptyString);
    grid->Add(t, 0, 0, border);
    return t;
  };
  // Controls that share column 2 of a row stand side by side in a horizontal box.
  auto inBox = [&](std::initializer_list<wxWindow*> controls, int flags) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The box carries no border; the border is on each control inside it.
    grid->Add(row, 0, wxALIGN_CENTER_VERTICAL, border);
    for (wxWindow* control : controls) row->Add(control, 0, flags, border);
  };
  // A single control is added to the grid directly, with no box.
  auto alone = [&](wxWindow* control) { grid->Add(control, 0, controlFlags, border); };
  // Shared by four choices: index 0 is "None", 2 is "Low" and 3 is "Medium". The tag list is
  // shared by the two baseline tag choices.
  const wxArrayString levels = Items({"None", "Minimal", "Low", "Medium", "High", "Strong"});
  const wxArrayString tags =
      Items({"Do Not Include", "Adobe Default", "Very Low", "Low", "Medium", "High", "Very High"});

  m_RawProcessLabel = label(_("RAW Process:"));
  m_RawProcessChoice =
      NewChoice(page,
                Items({"v4 HiFi", "v4 HiFi B&W Sensor G", "v4 HiFi B&W Flat HDR", "v4 HiFi B&W Neutral",
                       "v4 HiFi B&W Yellow", "v4 HiFi B&W Orange", "v4 HiFi B&W Red", "v4 HiFi B&W Red Dark",
                       "v4 HiFi B&W Green", "v4 HiFi B&W Blue", "v4 HiFi B&W IR", "v3 More Detailed", "v3 Smoother"}),
                0);
  // Checked by default, unlike the other check boxes on this page except the three lens switches.
  m_CombinePixelShiftCheckBox = NewCheckBox(page, _("Combine Dual Pixel Frames"), true);
  inBox({m_RawProcessChoice, m_CombinePixelShiftCheckBox}, controlFlags);
  m_RawProcessFiller = filler();

  m_ClarityLabel = label(_("Clarity:"));
  m_ClarityChoice = NewChoice(page,
                              Items({"None", "(+) Minimal", "(+) Low", "(+) Medium", "(+) High", "(+) Strong",
                                     "(-) Minimal", "(-) Low", "(-) Medium", "(-) High", "(-) Strong"}),
                              0);
  inBox({m_ClarityChoice}, controlFlags);
  m_ClarityFiller = filler();

  m_SharpeningLabel = label(_("Capture Sharpening:"));
  // Index 3: "Medium".
  m_SharpeningChoice = NewChoice(page, levels, 3);
  m_DisableLightroomSharpeningCheckBox = NewCheckBox(page, _("Turn Off Lightroom/ACR Sharpening"), false);
  inBox({m_SharpeningChoice, m_DisableLightroomSharpeningCheckBox}, controlFlags);
  m_SharpeningFiller = filler();

  // This label sits at the top of its cell.
  m_SharpeningMaskingLabel = label(_("Sharpening Masking:"), wxALL | wxALIGN_RIGHT);
  // Index 0: "None".
  m_SharpeningMaskingChoice = NewChoice(page, levels, 0);
  m_VarySharpeningWithISOCheckBox = NewCheckBox(page, _("Reduce Sharpening Strength as ISO Increases"), false);
  inBox({m_SharpeningMaskingChoice, m_VarySharpeningWithISOCheckBox}, controlFlags);
  m_SharpeningMaskingFiller = filler();

  m_BaselineSharpnessLabel = label(_("DNG Baseline Sharpness Tag:"));
  m_BaselineSharpnessChoice = NewChoice(page, tags, 0);
  alone(m_BaselineSharpnessChoice);
  m_BaselineSharpnessFiller = filler();

  m_LuminanceNoiseReductionLabel = label(_("Luminance Noise Reduction:"));
  // Index 2: "Low".
  m_LuminanceNoiseReductionChoice = NewChoice(page, levels, 2);
  m_DisableLightroomLuminanceNRCheckBox = NewCheckBox(page, _("Turn Off Lightroom/ACR Luminance NR"), false);
  inBox({m_LuminanceNoiseReductionChoice, m_DisableLightroomLuminanceNRCheckBox}, controlFlags);
  m_LuminanceNoiseReductionFiller = filler();

  m_ColorNoiseReductionLabel = label(_("Color Noise Reduction:"));
  // Index 3: "Medium".
  m_ColorNoiseReductionChoice = NewChoice(page, levels, 3);
  m_DisableLightroomColorNRCheckBox = NewCheckBox(page, _("Turn Off Lightroom/ACR Color NR"), false);
  inBox({m_ColorNoiseReductionChoice, m_DisableLightroomColorNRCheckBox}, controlFlags);
  m_ColorNoiseReductionFiller = filler();

  m_BaselineNoiseLabel = label(_("DNG Baseline Noise Tag:"));
  m_BaselineNoiseChoice = NewChoice(page, tags, 0);
  alone(m_BaselineNoiseChoice);
  m_BaselineNoiseFiller = filler();

  m_LensCorrectionsLabel = label(_("Lens Corrections:"));
  // Index 0, "Include as DNG Metadata", is the default.
  m_LensCorrectionsChoice =
      NewChoice(page, Items({"Include as DNG Metadata", "Apply Corrections to Image", "Ignore"}), 0);
  alone(m_LensCorrectionsChoice);
  m_LensCorrectionsFiller = filler();

  // The lens switches stand under the lens choice, without a border on their right.
  m_LensSwitchesLabel = label(wxEmptyString);
  // The three lens switches start checked.
  m_LensDistortionCheckBox = NewCheckBox(page, _("Distortion"), true);
  m_LensChromaticAberrationCheckBox = NewCheckBox(page, _("Chromatic Aberration"), true);
  m_LensVignettingCheckBox = NewCheckBox(page, _("Vignetting"), true);
  inBox({m_LensDistortionCheckBox, m_LensChromaticAberrationCheckBox, m_LensVignettingCheckBox},
        wxTOP | wxBOTTOM | wxLEFT | wxALIGN_CENTER_VERTICAL);
  m_LensSwitchesFiller = filler();
}

void MainFrameBase::BuildDngOptionsPage() {
  m_DngOptionsPanel = NewPage(m_OptionsNotebook, _("DNG Options"));
  wxWindow* const page = m_DngOptionsPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);
  // Border sizes in device-independent pixels, scaled once for the page.
  const int b1 = Dip(1), b5 = Dip(5), b6 = Dip(6), b8 = Dip(8), b24 = Dip(24);

  auto* row1 = new wxBoxSizer(wxHORIZONTAL);
  // Each row gets a top border, so the rows are spaced without spacers.
  pageSizer->Add(row1, 0, wxLEFT | wxRIGHT | wxTOP, b5);
  m_CameraProfileCaption = new wxStaticText(page, wxID_ANY, _("Default camera profile:"));
  row1->Add(m_CameraProfileCaption, 0, wxALIGN_CENTER_VERTICAL, b5);
  m_CameraProfileChoice =
      NewChoice(page,
                Items({"Adobe Standard", "Sorvanel Standard v2", "Adobe Color (CC 2018 or later only)", "----",
                       "Load Camera Profile from DCP or DNG..."}),
                0);
  row1->Add(m_CameraProfileChoice, 0, wxLEFT | wxRIGHT, b5);

  auto* row2 = new wxBoxSizer(wxHORIZONTAL);
  pageSizer->Add(row2, 0, wxLEFT | wxRIGHT | wxTOP, b8);
  m_CompressionCaption = new wxStaticText(page, wxID_ANY, _("Compression:"));
  row2->Add(m_CompressionCaption, 0, wxALIGN_CENTER_VERTICAL, b5);
  // The first of the seventeen entries is selected by default.
  m_CompressionChoice =
      NewChoice(page,
                Items({"Lossless JPEG XL (DNGv1.7), 16 bits/ch - faster, bigger file",
                       "Lossless JPEG XL (DNGv1.7), 16 bits/ch - slower, smaller file",
                       "Lossless JPEG XL (DNGv1.7), sensor bits/ch - faster, bigger file",
                       "Lossless JPEG XL (DNGv1.7), sensor bits/ch - slower, smaller file",
                       "Lossless JPEG XL (DNGv1.7), 10 bits/ch - faster, bigger file",
                       "Lossless JPEG XL (DNGv1.7), 10 bits/ch - slower, smaller file",
                       "Lossy JPEG XL (DNGv1.7), 16 bits/ch - near lossless",
                       "Lossy JPEG XL (DNGv1.7), 16 bits/ch - extra high quality",
                       "Lossy JPEG XL (DNGv1.7), 16 bits/ch - very high quality",
                       "Lossy JPEG XL (DNGv1.7), 16 bits/ch - high quality",
                       "None (DNGv1.0), 16 bits/ch - HUGE file size - widest compatibility",
                       "Lossless (DNGv1.0), 16 bits/ch - larger file size than v1.7",
                       "Lossless (DNGv1.0), sensor bits/ch - larger file size than v1.7",
                       "Lossless (DNGv1.0), 10 bits/ch - larger file size than v1.7",
                       "Lossless (DNGv1.0), 8 bits/ch - larger file size than v1.7",
                       "Lossy (DNGv1.4), 8 bits/ch - very good quality", "Lossy (DNGv1.4), 8 bits/ch - good quality"}),
                0);
  row2->Add(m_CompressionChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, b5);

  auto* row3 = new wxBoxSizer(wxHORIZONTAL);
  pageSizer->Add(row3, 0, wxLEFT | wxRIGHT | wxTOP, b8);
  m_PreviewSizeCaption = new wxStaticText(page, wxID_ANY, _("JPEG Preview:"));
  row3->Add(m_PreviewSizeCaption, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, b5);
  m_PreviewSizeChoice = NewChoice(page, Items({"None", "Medium Size", "Large Size", "Full Size"}), 0);
  row3->Add(m_PreviewSizeChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxBOTTOM, b5);
  m_PreviewQualityCaption = new wxStaticText(page, wxID_ANY, _("Quality:"));
  row3->Add(m_PreviewQualityCaption, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, b5);
  m_PreviewQualityChoice = NewChoice(page, Items({"Medium", "High", "Maximum"}), 0);
  row3->Add(m_PreviewQualityChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxBOTTOM, b5);

  // Five rows of two columns with a 2-pixel row gap. Cells fill row by row, left column then
  // right. Nine entries are added, so the last cell stays empty, and inserting one entry moves
  // every later entry to the other column.
  auto* grid = new wxGridSizer(5, 2, 2, 0);
  pageSizer->Add(grid, 0, wxLEFT, b8);
  // A border of 0 means b8, so a zero border cannot be asked for here. The default flags name no
  // side, so the border has an effect only when the flags include a side, as for the Lightroom/ACR
  // settings box.
  auto cell = [&](wxWindow* window, int flags = wxALIGN_CENTER_VERTICAL, int border = 0) {
    grid->Add(window, 0, flags, border ? border : b8);
  };

  m_PreserveOriginalFileDateCheckBox = NewCheckBox(page, _("Preserve original file date"), false);
  cell(m_PreserveOriginalFileDateCheckBox);
  m_LockDngCheckBox = NewCheckBox(page, _("Lock DNG (force Lightroom sidecar)"), false);
  cell(m_LockDngCheckBox);

  m_PreserveExifCheckBox = NewCheckBox(page, _("Pass through EXIF metadata"), true);
  m_PreserveExifCheckBox->SetToolTip(
      _("Basic information such as aperture, shutter speed, ISO and other common camera "
        "settings."));
  cell(m_PreserveExifCheckBox);
  {
    auto* makeRow = new wxBoxSizer(wxHORIZONTAL);
    // wxEXPAND stretches the row to its cell, and the text field's proportion 1 takes the width
    // the check box leaves.
    grid->Add(makeRow, 0, wxEXPAND, b8);
    m_OverwriteMakeCheckBox = NewCheckBox(page, _("Overwrite make:"), false);
    makeRow->Add(m_OverwriteMakeCheckBox, 0, wxALIGN_CENTER_VERTICAL, b8);
    // Starts with the text "generic"; the model field below starts with "camera".
    m_MakeText = new wxTextCtrl(page, wxID_ANY, "generic", wxDefaultPosition, wxDefaultSize, 0);
    m_MakeText->SetHint(wxEmptyString);
    makeRow->Add(m_MakeText, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, b5);
  }

  m_PreserveMakernoteCheckBox = NewCheckBox(page, _("Pass through manufacturer makernote metadata"), true);
  m_PreserveMakernoteCheckBox->SetToolTip(
      _("Non-standard, undocumented manufacturer specific information such as shooting modes or "
        "auto focus points or other settings that may not be part of the EXIF standard."));
  cell(m_PreserveMakernoteCheckBox);
  {
    auto* modelRow = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(modelRow, 0, wxEXPAND, b8);
    m_OverwriteModelCheckBox = NewCheckBox(page, _("Overwrite model:"), false);
    modelRow->Add(m_OverwriteModelCheckBox, 0, wxALIGN_CENTER_VERTICAL, b8);
    m_ModelText = new wxTextCtrl(page, wxID_ANY, "camera", wxDefaultPosition, wxDefaultSize, 0);
    m_ModelText->SetHint(wxEmptyString);
    modelRow->Add(m_ModelText, 1, wxALIGN_CENTER_VERTICAL, b8);
  }

  m_PreserveIptcXmpCheckBox = NewCheckBox(page, _("Pass through IPTC/XMP metadata"), true);
  m_PreserveIptcXmpCheckBox->SetToolTip(
      _("Additional standard metadata fields used for keywords, star ratings and copyright "
        "information and more."));
  cell(m_PreserveIptcXmpCheckBox);
  m_TranslateFilmModeCheckBox = NewCheckBox(page, _("Translate camera's film mode to Lightroom/ACR"), false);
  cell(m_TranslateFilmModeCheckBox);

  m_PreserveAcrSettingsCheckBox = NewCheckBox(page, _("Preserve Lightroom/ACR Develop Settings"), true);
  cell(m_PreserveAcrSettingsCheckBox, wxALIGN_CENTER_VERTICAL | wxBOTTOM, b6);

  m_AppendKeywordsCheckBox = NewCheckBox(page, _("Append XMP Keywords (comma separated):"), false);
  pageSizer->Add(m_AppendKeywordsCheckBox, 0, wxLEFT | wxRIGHT, b8);
  // A spacer 4 DIP tall, with a 1-pixel border on three sides, between the check box and its text
  // field.
  pageSizer->Add(0, Dip(4), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, b1);
  m_KeywordsText = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
  // Starts disabled, matching the unchecked Append box above it.
  m_KeywordsText->Disable();
  m_KeywordsText->SetHint(wxEmptyString);
  // A single line at its own height; the space left at the bottom of the page stays empty.
  pageSizer->Add(m_KeywordsText, 0, wxEXPAND | wxLEFT | wxRIGHT, b24);
  pageSizer->Add(0, Dip(4), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, b1);
  pageSizer->AddStretchSpacer(1);
}

void MainFrameBase::BuildFileNamingPage() {
  m_FileNamingPanel = NewPage(m_OptionsNotebook, _("File Naming"));
  wxWindow* const page = m_FileNamingPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);
  auto* inner = new wxBoxSizer(wxVERTICAL);
  // All rows sit inside an inner column with an 8-DIP border around the page.
  pageSizer->Add(inner, 0, wxEXPAND | wxALL, Dip(8));
  const int b5 = Dip(5);
  const int all = wxALIGN_CENTER_VERTICAL | wxALL;
  const int caption = wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM;

  // The token list offered by each of the four name-part boxes, which also accept typed text.
  const wxArrayString tokens = Items({"Original Name", "Sequence Number", "Shot Date", "Shot Time", "Modification Date",
                                      "Modification Time", "Creation Date", "Creation Time"});
  // Proportion 1 makes the two part boxes in a row share its spare width equally.
  auto part = [&](wxBoxSizer* row) {
    auto* box = new wxComboBox(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, tokens, 0);
    box->SetHint(wxEmptyString);
    row->Add(box, 1, all, b5);
    return box;
  };
  // The visible "+" signs use the default GUI font in bold.
  wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  auto plus = [&](wxBoxSizer* row, bool visible) {
    auto* label = new wxStaticText(page, wxID_ANY, _("+"));
    if (visible)
      label->SetFont(bold);
    else  // keeps its room in the row but is drawn in the page's own colour
      label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    row->Add(label, 0, all, b5);
    return label;
  };
  auto text = [&](wxBoxSizer* row, const wxString& label, int flags) {
    auto* t = new wxStaticText(page, wxID_ANY, label);
    row->Add(t, 0, flags, b5);
    return t;
  };
  auto choice = [&](wxBoxSizer* row, const wxArrayString& items) {
    wxChoice* c = NewChoice(page, items, 0);
    row->Add(c, 0, all, b5);
    return c;
  };
  auto field = [&](wxBoxSizer* row) {
    // Starts at "1", with "1" also as the hint shown when it is emptied.
    auto* t = new wxTextCtrl(page, wxID_ANY, "1", wxDefaultPosition, wxDefaultSize, 0);
    t->SetHint(_("1"));
    row->Add(t, 0, all, b5);
    return t;
  };

  auto* row1 = new wxBoxSizer(wxHORIZONTAL);
  inner->Add(row1, 0, wxEXPAND | wxALL, b5);
  m_FileNamePart1ComboBox = part(row1);
  // Only the first part starts with a token, "Original Name", matching the example name
  // "OriginalName.dng". The other three parts start empty.
  m_FileNamePart1ComboBox->SetSelection(0);
  m_FileNamePlus1Label = plus(row1, true);
  m_FileNamePart2ComboBox = part(row1);
  m_FileNamePlus2Label = plus(row1, true);

  auto* row2 = new wxBoxSizer(wxHORIZONTAL);
  inner->Add(row2, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, b5);
  m_FileNamePart3ComboBox = part(row2);
  m_FileNamePlus3Label = plus(row2, true);
  m_FileNamePart4ComboBox = part(row2);
  // The invisible fourth "+" gives row 2 the same part, plus, part, plus layout as row 1, so the
  // boxes in both rows line up.
  m_FileNamePlus4Label = plus(row2, false);

  auto* row3 = new wxBoxSizer(wxHORIZONTAL);
  // Rows 3 to 5 are not expanded and keep their natural width.
  inner->Add(row3, 0, wxLEFT | wxRIGHT | wxBOTTOM, b5);
  m_FileNameCaseChoice = choice(row3, Items({"Original Case", "UPPERCASE", "lowercase"}));
  m_FileNameExtCaption = text(row3, _("Extension:"), caption);
  m_FileNameExtChoice = choice(row3, Items({".dng", ".DNG"}));

  auto* row4 = new wxBoxSizer(wxHORIZONTAL);
  inner->Add(row4, 0, wxLEFT | wxRIGHT | wxBOTTOM, b5);
  m_DateFormatCaption = text(row4, _("Date format:"), caption);
  m_DateFormatChoice = choice(row4, Items({"MMDDYYYY", "MMDDYY", "YYYYMMDD", "YYMMDD", "DDMMYYYY", "DDMMYY", "MMYYYY",
                                           "MMYY", "YYYY", "YY", "MM", "DD"}));
  m_DateSeparatorCaption = text(row4, _("Separator:"), caption);
  m_DateSeparatorChoice = choice(row4, Items({"None", "Underscore", "Period", "Dash"}));

  auto* row5 = new wxBoxSizer(wxHORIZONTAL);
  inner->Add(row5, 0, wxLEFT | wxRIGHT | wxBOTTOM, b5);
  m_SequenceStartCaption = text(row5, _("Sequence Start #:"), caption);
  m_SequenceStartText = field(row5);
  m_SequenceIncrementCaption = text(row5, _("Increment:"), caption);
  m_SequenceIncrementText = field(row5);
  m_SequenceDigitsCaption = text(row5, _("Digits:"), caption);
  // Index 0 selects one digit.
  m_SequenceDigitsChoice = choice(row5, Items({"1", "2", "3", "4", "5", "6", "7", "8"}));

  auto* row6 = new wxBoxSizer(wxHORIZONTAL);
  inner->Add(row6, 0, wxEXPAND | wxLEFT | wxRIGHT, b5);
  m_FileNameExampleCaption = text(row6, _("Example:"), all);
  m_FileNameExampleLabel = new wxStaticText(page, wxID_ANY, _("OriginalName.dng"));
  // Proportion 1 gives the example name the rest of the row.
  row6->Add(m_FileNameExampleLabel, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxTOP | wxBOTTOM, b5);
}

void MainFrameBase::BuildSaveToFolderPage() {
  m_SaveToFolderPanel = NewPage(m_OptionsNotebook, _("Save to Folder"));
  wxWindow* const page = m_SaveToFolderPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);
  auto* column = new wxBoxSizer(wxVERTICAL);
  pageSizer->Add(column, 0, wxALL | wxEXPAND, Dip(8));
  const int b5 = Dip(5), b8 = Dip(8), b18 = Dip(18);

  // The radio's state is set explicitly after creation.
  auto radio = [&](const wxString& label, bool selected) {
    auto* r = new wxRadioButton(page, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0);
    r->SetValue(selected);
    return r;
  };
  auto text = [&](const wxString& value, long style) {
    auto* t = new wxTextCtrl(page, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, style);
    // Starts disabled; only "Same as original" is selected at start.
    t->Disable();
    return t;
  };
  auto button = [&] {
    auto* b = new wxButton(page, wxID_ANY, _("Select..."), wxDefaultPosition, wxDefaultSize, 0);
    // Starts disabled, like the fields it belongs to.
    b->Disable();
    return b;
  };

  // The default choice. The subfolder name, folder path, Select buttons and Preserve subfolders
  // box start disabled to match it.
  m_SaveToSameAsOriginalRadio = radio(_("Same as original"), true);
  column->Add(m_SaveToSameAsOriginalRadio, 0, wxTOP | wxLEFT | wxRIGHT, b8);

  auto* subfolderRow = new wxBoxSizer(wxHORIZONTAL);
  column->Add(subfolderRow, 0, wxLEFT | wxRIGHT | wxEXPAND, b8);
  m_SaveToSubfolderRadio = radio(_("Subfolder with original(s):"), false);
  subfolderRow->Add(m_SaveToSubfolderRadio, 0, wxTOP | wxALIGN_CENTER_VERTICAL, b5);
  // Starts with the subfolder name "SorvanelExports".
  m_SubfolderNameText = text("SorvanelExports", 0);
  subfolderRow->Add(m_SubfolderNameText, 1, wxTOP | wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, b5);

  auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
  column->Add(folderRow, 0, wxLEFT | wxRIGHT | wxEXPAND, b8);
  m_SaveToFolderRadio = radio(_("Use:"), false);
  folderRow->Add(m_SaveToFolderRadio, 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, b5);
  // Read-only, so the path cannot be typed.
  m_SaveToFolderPathText = text(wxEmptyString, wxTE_READONLY);
  folderRow->Add(m_SaveToFolderPathText, 1, wxALL | wxALIGN_CENTER_VERTICAL, b5);
  m_SelectSaveToFolderButton = button();
  folderRow->Add(m_SelectSaveToFolderButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, b5);

  auto* preserveRow = new wxBoxSizer(wxHORIZONTAL);
  column->Add(preserveRow, 1, wxALL | wxEXPAND, b5);
  m_PreserveSubfoldersCheckBox = NewCheckBox(page, _("Preserve subfolders"), true);
  m_PreserveSubfoldersCheckBox->Disable();
  // The 18-DIP side border indents the box under the folder choices.
  preserveRow->Add(m_PreserveSubfoldersCheckBox, 0, wxLEFT | wxRIGHT, b18);

  auto* openWithRow = new wxBoxSizer(wxHORIZONTAL);
  column->Add(openWithRow, 0, wxALL | wxEXPAND, b8);
  m_OpenWithAppCheckBox = NewCheckBox(page, _("After save open with:"), false);
  openWithRow->Add(m_OpenWithAppCheckBox, 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, b5);
  m_OpenWithAppPathText = text(wxEmptyString, wxTE_READONLY);
  openWithRow->Add(m_OpenWithAppPathText, 1, wxALL | wxALIGN_CENTER_VERTICAL, b5);
  m_SelectOpenWithAppButton = button();
  openWithRow->Add(m_SelectOpenWithAppButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, b5);
}

void MainFrameBase::ConnectEvents() {
  using F = MainFrameBase;
  // OnClose receives the close event as well as the constructor's own close handler, which
  // captures the frame's position.
  Wire(this, wxEVT_CLOSE_WINDOW, &F::OnClose);
  Wire(this, wxEVT_SHOW, &F::OnFrameShow);
  Wire(this, wxEVT_SET_FOCUS, &F::OnFocusKeepDefault);

  // Each menu item paired with its handler; the loop below binds them all by item id.
  const std::pair<wxMenuItem*, void (F::*)(wxCommandEvent&)> menuRows[] = {
      {m_SelectImagesMenuItem, &F::OnSelectImagesToConvert},
      {m_SelectFolderMenuItem, &F::OnSelectFolderToConvert},
      {m_SaveJpegPreviewMenuItem, &F::OnSaveJpegPreviewSidecar},
      {m_ExitMenuItem, &F::OnExit},
      {m_ShowLogMenuItem, &F::OnShowLog},
      {m_LogErrorsOnlyMenuItem, &F::OnLogErrorsOnly},
      {m_ClearLogMenuItem, &F::OnClearLog},
      {m_LoadPresetMenuItem, &F::OnLoadPreset},
      {m_SaveRawPresetMenuItem, &F::OnSaveRawOptionsToPreset},
      {m_SaveRawAndDngPresetMenuItem, &F::OnSaveRawAndDngOptionsToPreset},
      {m_SaveAllPresetMenuItem, &F::OnSaveAllOptionsToPreset},
      {m_ResetRawMenuItem, &F::OnResetRawOptions},
      {m_ResetDngMenuItem, &F::OnResetDngOptions},
      {m_ResetFileNamingMenuItem, &F::OnResetFileNamingOptions},
      {m_ResetSaveToFolderMenuItem, &F::OnResetSaveToFolderOptions},
      {m_ResetAllMenuItem, &F::OnResetAllOptions},
      {m_BeepOnFileCompletionMenuItem, &F::OnBeepOnFileCompletion},
      {m_BeepOnQueueCompletionMenuItem, &F::OnBeepOnQueueCompletion},
      {m_ReduceProcessorUseMenuItem, &F::OnReduceProcessorUse},
      {m_BatchImagesOneByOneMenuItem, &F::OnBatchImagesOneByOne},
      {m_ViewHelpMenuItem, &F::OnViewHelp},
      {m_ContactSupportMenuItem, &F::OnContactSupport},
      {m_InstallLightroomPluginMenuItem, &F::OnInstallLightroomPlugin},
      {m_CheckForUpdatesMenuItem, &F::OnCheckForUpdates},
      {m_WebSiteMenuItem, &F::OnWebSite},
      {m_AboutMenuItem, &F::OnAbout},
      {m_AcknowledgmentsMenuItem, &F::OnAcknowledgments},
  };
  for (const auto& [menuItem, handler] : menuRows) Wire(this, wxEVT_MENU, handler, menuItem->GetId());

  Wire(m_MainPanel, wxEVT_SET_FOCUS, &F::OnFocusKeepDefault);
  // The button and the File menu's first item both call OnSelectImagesToConvert.
  Wire(m_SelectImagesButton, wxEVT_BUTTON, &F::OnSelectImagesToConvert);
  // The default button reports both losing and gaining focus to OnFocusKeepDefault, as the frame
  // and the panel report gaining it.
  Wire(m_SelectImagesButton, wxEVT_KILL_FOCUS, &F::OnFocusKeepDefault);
  Wire(m_SelectImagesButton, wxEVT_SET_FOCUS, &F::OnFocusKeepDefault);
  Wire(m_CancelButton, wxEVT_BUTTON, &F::OnCancel);
  Wire(m_CancelButton, wxEVT_SET_FOCUS, &F::OnCancelButtonFocus);
  // The pane's open and close events go to OnShowHideSettings.
  Wire(m_SettingsPane, wxEVT_COLLAPSIBLEPANE_CHANGED, &F::OnShowHideSettings);

  // "RAW Options"
  Wire(m_RawProcessChoice, wxEVT_CHOICE, &F::OnChooseRawProcess);
  Wire(m_CombinePixelShiftCheckBox, wxEVT_CHECKBOX, &F::OnCombinePixelShift);
  Wire(m_ClarityChoice, wxEVT_CHOICE, &F::OnChooseClarity);
  Wire(m_SharpeningChoice, wxEVT_CHOICE, &F::OnChooseSharpening);
  Wire(m_DisableLightroomSharpeningCheckBox, wxEVT_CHECKBOX, &F::OnDisableLightroomSharpening);
  Wire(m_SharpeningMaskingChoice, wxEVT_CHOICE, &F::OnChooseSharpeningMasking);
  Wire(m_VarySharpeningWithISOCheckBox, wxEVT_CHECKBOX, &F::OnVarySharpeningWithISO);
  Wire(m_BaselineSharpnessChoice, wxEVT_CHOICE, &F::OnChooseBaselineSharpness);
  Wire(m_LuminanceNoiseReductionChoice, wxEVT_CHOICE, &F::OnChooseLuminanceNoiseReduction);
  Wire(m_DisableLightroomLuminanceNRCheckBox, wxEVT_CHECKBOX, &F::OnDisableLightroomLuminanceNR);
  Wire(m_ColorNoiseReductionChoice, wxEVT_CHOICE, &F::OnChooseColorNoiseReduction);
  Wire(m_DisableLightroomColorNRCheckBox, wxEVT_CHECKBOX, &F::OnDisableLightroomColorNR);
  Wire(m_BaselineNoiseChoice, wxEVT_CHOICE, &F::OnChooseBaselineNoise);
  Wire(m_LensCorrectionsChoice, wxEVT_CHOICE, &F::OnChooseLensCorrections);
  Wire(m_LensDistortionCheckBox, wxEVT_CHECKBOX, &F::OnLensDistortionChange);
  Wire(m_LensChromaticAberrationCheckBox, wxEVT_CHECKBOX, &F::OnLensChromaticAberrationChange);
  Wire(m_LensVignettingCheckBox, wxEVT_CHECKBOX, &F::OnLensVignettingChange);

  // "DNG Options"
  Wire(m_CameraProfileChoice, wxEVT_CHOICE, &F::OnDngCameraProfileChange);
  Wire(m_CompressionChoice, wxEVT_CHOICE, &F::OnDngCompressionOptionChange);
  Wire(m_PreviewSizeChoice, wxEVT_CHOICE, &F::OnPreviewSizeChange);
  Wire(m_PreviewQualityChoice, wxEVT_CHOICE, &F::OnPreviewQualityChange);
  Wire(m_PreserveOriginalFileDateCheckBox, wxEVT_CHECKBOX, &F::OnDngPreserveOriginalFileDate);
  Wire(m_LockDngCheckBox, wxEVT_CHECKBOX, &F::OnLockDngChange);
  Wire(m_PreserveExifCheckBox, wxEVT_CHECKBOX, &F::OnDngExifChange);
  Wire(m_OverwriteMakeCheckBox, wxEVT_CHECKBOX, &F::OnDngOverwriteMakeChange);
  // Text events fire on every edit of the make field, not only when it is confirmed.
  Wire(m_MakeText, wxEVT_TEXT, &F::OnDngMakeTextChanged);
  Wire(m_PreserveMakernoteCheckBox, wxEVT_CHECKBOX, &F::OnDngMakernoteChange);
  Wire(m_OverwriteModelCheckBox, wxEVT_CHECKBOX, &F::OnDngOverwriteModelChange);
  Wire(m_ModelText, wxEVT_TEXT, &F::OnDngModelTextChanged);
  Wire(m_PreserveIptcXmpCheckBox, wxEVT_CHECKBOX, &F::OnDngIptcXmpChange);
  Wire(m_TranslateFilmModeCheckBox, wxEVT_CHECKBOX, &F::OnDngTranslateFilmSimChange);
  Wire(m_PreserveAcrSettingsCheckBox, wxEVT_CHECKBOX, &F::OnAcrSettingsChange);
  Wire(m_AppendKeywordsCheckBox, wxEVT_CHECKBOX, &F::OnDngXmpKeywordsChange);
  Wire(m_KeywordsText, wxEVT_TEXT, &F::OnKeywordsTextChange);

  // "File Naming": each name-part box reports its list selection first, its text second.
  Wire(m_FileNamePart1ComboBox, wxEVT_COMBOBOX, &F::OnFileNamePart1Selected);
  Wire(m_FileNamePart1ComboBox, wxEVT_TEXT, &F::OnFileNamePart1TextChange);
  Wire(m_FileNamePart2ComboBox, wxEVT_COMBOBOX, &F::OnFileNamePart2Selected);
  Wire(m_FileNamePart2ComboBox, wxEVT_TEXT, &F::OnFileNamePart2TextChange);
  Wire(m_FileNamePart3ComboBox, wxEVT_COMBOBOX, &F::OnFileNamePart3Selected);
  Wire(m_FileNamePart3ComboBox, wxEVT_TEXT, &F::OnFileNamePart3TextChange);
  Wire(m_FileNamePart4ComboBox, wxEVT_COMBOBOX, &F::OnFileNamePart4Selected);
  Wire(m_FileNamePart4ComboBox, wxEVT_TEXT, &F::OnFileNamePart4TextChange);
  Wire(m_FileNameCaseChoice, wxEVT_CHOICE, &F::OnFileNameCaseChange);
  Wire(m_FileNameExtChoice, wxEVT_CHOICE, &F::OnFileNameExtChange);
  Wire(m_DateFormatChoice, wxEVT_CHOICE, &F::OnFileNameDateFormatChange);
  Wire(m_DateSeparatorChoice, wxEVT_CHOICE, &F::OnFileNameDateSeparatorChange);
  // Text events fire on each edit of the sequence start and increment fields.
  Wire(m_SequenceStartText, wxEVT_TEXT, &F::OnFileNameSequenceStartChange);
  Wire(m_SequenceIncrementText, wxEVT_TEXT, &F::OnFileNameSequenceIncrementChange);
  Wire(m_SequenceDigitsChoice, wxEVT_CHOICE, &F::OnFileNameSequenceDigitsChange);

  // "Save to Folder"
  Wire(m_SaveToSameAsOriginalRadio, wxEVT_RADIOBUTTON, &F::OnSaveToSameAsOriginal);
  Wire(m_SaveToSubfolderRadio, wxEVT_RADIOBUTTON, &F::OnSaveToSubfolder);
  Wire(m_SubfolderNameText, wxEVT_TEXT, &F::OnSubfolderNameTextChange);
  Wire(m_SaveToFolderRadio, wxEVT_RADIOBUTTON, &F::OnSaveToFolder);
  // The two Select buttons, disabled at start, each have their own handler.
  Wire(m_SelectSaveToFolderButton, wxEVT_BUTTON, &F::OnSelectSaveToFolder);
  Wire(m_PreserveSubfoldersCheckBox, wxEVT_CHECKBOX, &F::OnPreserveSubfoldersChange);
  Wire(m_OpenWithAppCheckBox, wxEVT_CHECKBOX, &F::OnOpenWithAppChange);
  Wire(m_SelectOpenWithAppButton, wxEVT_BUTTON, &F::OnSelectOpenWithApp);
}
