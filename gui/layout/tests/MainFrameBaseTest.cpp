/*
 * Checks the main window layout through MainFrameProbe, which makes the frame's members public
 * and, when built with record set, logs the name of each handler reached into its calls list. The
 * tests cover menus and accelerators, the items and starting states of the controls, the frame's
 * starting state, the wiring of every event to exactly one handler, the fit of the layout with
 * screenshots of each page, and the restoring of notebook page and position. Every test starts
 * with ClearConfig, because a frame takes its notebook page and position from the configuration
 * that an earlier frame left behind. Frames are held in FramePtr so that their destruction
 * finishes before the next frame is built.
 */
#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stockitem.h>

#include <map>
#include <memory>
#include <set>

#include "MainFrameProbe.h"
#include "WxTestSupport.h"

namespace {

// Destroys the frame at the end of a test, as the toolkit would.
struct FrameDeleter {
  // Destroy only schedules a top-level window for deletion; pumping events runs the deletion, so a
  // later frame is built after the earlier one is gone, which the persistence test depends on.
  void operator()(wxWindow* window) const {
    window->Destroy();
    PumpEvents(20);
  }
};
using FramePtr = std::unique_ptr<MainFrameProbe, FrameDeleter>;

// With record false the probe leaves the layout's own handler bodies in place, which
// BareFramePassesEventsOn relies on.
FramePtr NewFrame(bool record = false) { return FramePtr(new MainFrameProbe(nullptr, record)); }

// Converts to UTF-8 std::string so that gtest can compare whole vectors and print a mismatch
// readably.
std::vector<std::string> Strings(const wxArrayString& items) {
  std::vector<std::string> out;
  for (const wxString& s : items) out.push_back(s.utf8_string());
  return out;
}

// kLevels is shared by the sharpening, masking and noise reduction choices, kTags by the two
// baseline choices and kTokens by all four name-part boxes.
const std::vector<std::string> kLevels = {"None", "Minimal", "Low", "Medium", "High", "Strong"};
const std::vector<std::string> kTags = {"Do Not Include", "Adobe Default", "Very Low", "Low",
                                        "Medium",         "High",          "Very High"};
const std::vector<std::string> kTokens = {"Original Name",     "Sequence Number",   "Shot Date",     "Shot Time",
                                          "Modification Date", "Modification Time", "Creation Date", "Creation Time"};

}  // namespace

// Walks every menu position by position against a table, so the order of items and of separators
// is checked as well as their text.
TEST(MainFrameMenus, LabelsIdsKindsAndAccelerators) {
  ClearConfig();
  FramePtr frame = NewFrame();
  struct Row {
    const char* label;  // nullptr: separator
    int id;             // wxID_ANY: a fresh id from the toolkit
    wxItemKind kind;
  };
  // The menus are listed in menu bar order and their items in menu order; both are compared by
  // index.
  const std::vector<std::pair<const char*, std::vector<Row>>> menus = {
      {"File",
       {{"Select Image(s) to Convert...\tCtrl+O", wxID_OPEN, wxITEM_NORMAL},
        {"Select Folder to Convert...\tCtrl+Shift+O", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Save JPEG preview sidecar for RAW image(s)...", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Exit\tCtrl+Q", wxID_EXIT, wxITEM_NORMAL}}},
      {"Log",
       {{"Show\tCtrl+L", 3232, wxITEM_NORMAL},
        {"Log Errors Only", 3636, wxITEM_CHECK},
        {"Clear", wxID_ANY, wxITEM_NORMAL}}},
      {"Settings",
       {{"Load Preset...", wxID_ANY, wxITEM_NORMAL},
        {"Save RAW Options to Preset...", wxID_ANY, wxITEM_NORMAL},
        {"Save RAW and DNG Options to Preset...", wxID_ANY, wxITEM_NORMAL},
        {"Save All Options to Preset...", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Reset RAW Options to Defaults", wxID_ANY, wxITEM_NORMAL},
        {"Reset DNG Options to Defaults", wxID_ANY, wxITEM_NORMAL},
        {"Reset File Naming to Defaults", wxID_ANY, wxITEM_NORMAL},
        {"Reset Save to Folder to Defaults", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Reset All Options", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Beep On File Completion", 3642, wxITEM_CHECK},
        {"Beep On Queue Completion", 3644, wxITEM_CHECK},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Reduce Processor Utilization", 3638, wxITEM_CHECK},
        {"Process Batched Images One By One", 3640, wxITEM_CHECK}}},
      {"Help",
       {{"View Help\tF1", wxID_HELP, wxITEM_NORMAL},
        {"Contact Technical Support", wxID_ANY, wxITEM_NORMAL},
        {"Install Lightroom Plug-in", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"Check for Updates...", wxID_ANY, wxITEM_NORMAL},
        {"Sorvanel Digital Web Site...", wxID_ANY, wxITEM_NORMAL},
        {nullptr, 0, wxITEM_SEPARATOR},
        {"About Sorvanel Brannock...", wxID_ABOUT, wxITEM_NORMAL},
        {"Acknowledgments...", wxID_ANY, wxITEM_NORMAL}}},
  };

  wxMenuBar* bar = frame->GetMenuBar();
  // ASSERT stops the test here, since the loop below would index a bar that is not the frame's
  // own.
  ASSERT_EQ(bar, frame->m_MenuBar);
  ASSERT_EQ(bar->GetMenuCount(), menus.size());
  // The member pointers in bar order, so that menu m of the bar must be the same object as
  // members[m].
  const wxMenu* members[] = {frame->m_FileMenu, frame->m_LogMenu, frame->m_SettingsMenu, frame->m_HelpMenu};
  // Collects every non-separator id from all four menus, so a duplicate is caught across menus and
  // not only within one.
  std::set<int> ids;
  for (size_t m = 0; m < menus.size(); ++m) {
    SCOPED_TRACE(menus[m].first);
    EXPECT_EQ(bar->GetMenuLabel(m), menus[m].first);
    wxMenu* menu = bar->GetMenu(m);
    EXPECT_EQ(menu, members[m]);
    const std::vector<Row>& rows = menus[m].second;
    ASSERT_EQ(menu->GetMenuItemCount(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Positions count separators too, so position i lines up with row i.
      const wxMenuItem* item = menu->FindItemByPosition(i);
      EXPECT_EQ(item->GetKind(), rows[i].kind) << i;
      // A separator row has no label and is checked only for its kind.
      if (!rows[i].label) continue;
      EXPECT_EQ(item->GetItemLabel(), rows[i].label);
      // For wxID_ANY rows the id is whatever the toolkit assigned; only its uniqueness is checked
      // below.
      if (rows[i].id != wxID_ANY) {
        EXPECT_EQ(item->GetId(), rows[i].id) << rows[i].label;
      }
      // (the toolkit supplies its own help text for stock ids)
      if (!wxIsStockID(item->GetId())) {
        // Items with ids of the program's own must carry no help text.
        EXPECT_TRUE(item->GetHelp().empty()) << rows[i].label;
      }
      if (item->IsCheckable()) {
        // Every check item starts unchecked on a fresh configuration.
        EXPECT_FALSE(item->IsChecked()) << rows[i].label;
      }
      // insert returns false as its second value when the id is already in the set.
      EXPECT_TRUE(ids.insert(item->GetId()).second) << "duplicate id for " << rows[i].label;
    }
  }

  // Other code finds these items through the menu bar by id.
  for (int id : {3232, 3636, 3638, 3640, 3642, 3644}) EXPECT_NE(bar->FindItem(id), nullptr) << id;

  // An expected accelerator: the menu item that must carry it, its modifier flags and its key
  // code.
  struct Accel {
    const wxMenuItem* item;
    int flags, key;
  };
  for (const Accel& a :
       {Accel{frame->m_SelectImagesMenuItem, wxACCEL_CTRL, 'O'},
        Accel{frame->m_SelectFolderMenuItem, wxACCEL_CTRL | wxACCEL_SHIFT, 'O'},
        Accel{frame->m_ExitMenuItem, wxACCEL_CTRL, 'Q'}, Accel{frame->m_ShowLogMenuItem, wxACCEL_CTRL, 'L'},
        Accel{frame->m_ViewHelpMenuItem, wxACCEL_NORMAL, WXK_F1}}) {
    // GetAccel returns a newly allocated entry that the caller owns, or null when the label has no
    // accelerator; the unique_ptr frees it.
    std::unique_ptr<wxAcceleratorEntry> entry(a.item->GetAccel());
    ASSERT_TRUE(entry) << a.item->GetItemLabel();
    EXPECT_EQ(entry->GetFlags(), a.flags) << a.item->GetItemLabel();
    // A letter key's code is its upper-case character, so Ctrl+O is stored as 'O' with the Ctrl
    // flag.
    EXPECT_EQ(entry->GetKeyCode(), a.key) << a.item->GetItemLabel();
  }
}

TEST(MainFrameControls, ChoicesHoldTheirItemsAndInitialSelection) {
  ClearConfig();
  FramePtr f = NewFrame();
  struct Row {
    const char* name;
    // wxItemContainerImmutable is the common base of wxChoice and wxComboBox, so one table holds
    // both kinds.
    wxItemContainerImmutable* control;
    std::vector<std::string> items;
    // The index that starts selected, or wxNOT_FOUND for a combo box whose text starts empty.
    int selected;
  };
  const std::vector<Row> rows = {
      {"RawProcess",
       f->m_RawProcessChoice,
       {"v4 HiFi", "v4 HiFi B&W Sensor G", "v4 HiFi B&W Flat HDR", "v4 HiFi B&W Neutral", "v4 HiFi B&W Yellow",
        "v4 HiFi B&W Orange", "v4 HiFi B&W Red", "v4 HiFi B&W Red Dark", "v4 HiFi B&W Green", "v4 HiFi B&W Blue",
        "v4 HiFi B&W IR", "v3 More Detailed", "v3 Smoother"},
       0},
      {"Clarity",
       f->m_ClarityChoice,
       {"None", "(+) Minimal", "(+) Low", "(+) Medium", "(+) High", "(+) Strong", "(-) Minimal", "(-) Low",
        "(-) Medium", "(-) High", "(-) Strong"},
       0},
      {"Sharpening", f->m_SharpeningChoice, kLevels, 3},
      {"SharpeningMasking", f->m_SharpeningMaskingChoice, kLevels, 0},
      {"BaselineSharpness", f->m_BaselineSharpnessChoice, kTags, 0},
      {"LuminanceNR", f->m_LuminanceNoiseReductionChoice, kLevels, 2},
      {"ColorNR", f->m_ColorNoiseReductionChoice, kLevels, 3},
      {"BaselineNoise", f->m_BaselineNoiseChoice, kTags, 0},
      {"LensCorrections",
       f->m_LensCorrectionsChoice,
       {"Include as DNG Metadata", "Apply Corrections to Image", "Ignore"},
       0},
      {"CameraProfile",
       f->m_CameraProfileChoice,
       {"Adobe Standard", "Sorvanel Standard v2", "Adobe Color (CC 2018 or later only)", "----",
        "Load Camera Profile from DCP or DNG..."},
       0},
      {"Compression",
       f->m_CompressionChoice,
       {"Lossless JPEG XL (DNGv1.7), 16 bits/ch - faster, bigger file",
        "Lossless JPEG XL (DNGv1.7), 16 bits/ch - slower, smaller file",
        "Lossless JPEG XL (DNGv1.7), sensor bits/ch - faster, bigger file",
        "Lossless JPEG XL (DNGv1.7), sensor bits/ch - slower, smaller file",
        "Lossless JPEG XL (DNGv1.7), 10 bits/ch - faster, bigger file",
        "Lossless JPEG XL (DNGv1.7), 10 bits/ch - slower, smaller file",
        "Lossy JPEG XL (DNGv1.7), 16 bits/ch - near lossless",
        "Lossy JPEG XL (DNGv1.7), 16 bits/ch - extra high quality",
        "Lossy JPEG XL (DNGv1.7), 16 bits/ch - very high quality", "Lossy JPEG XL (DNGv1.7), 16 bits/ch - high quality",
        "None (DNGv1.0), 16 bits/ch - HUGE file size - widest compatibility",
        "Lossless (DNGv1.0), 16 bits/ch - larger file size than v1.7",
        "Lossless (DNGv1.0), sensor bits/ch - larger file size than v1.7",
        "Lossless (DNGv1.0), 10 bits/ch - larger file size than v1.7",
        "Lossless (DNGv1.0), 8 bits/ch - larger file size than v1.7", "Lossy (DNGv1.4), 8 bits/ch - very good quality",
        "Lossy (DNGv1.4), 8 bits/ch - good quality"},
       0},
      {"PreviewSize", f->m_PreviewSizeChoice, {"None", "Medium Size", "Large Size", "Full Size"}, 0},
      {"PreviewQuality", f->m_PreviewQualityChoice, {"Medium", "High", "Maximum"}, 0},
      {"Part1", f->m_FileNamePart1ComboBox, kTokens, 0},
      {"Part2", f->m_FileNamePart2ComboBox, kTokens, wxNOT_FOUND},
      {"Part3", f->m_FileNamePart3ComboBox, kTokens, wxNOT_FOUND},
      {"Part4", f->m_FileNamePart4ComboBox, kTokens, wxNOT_FOUND},
      {"Case", f->m_FileNameCaseChoice, {"Original Case", "UPPERCASE", "lowercase"}, 0},
      {"Ext", f->m_FileNameExtChoice, {".dng", ".DNG"}, 0},
      {"DateFormat",
       f->m_DateFormatChoice,
       {"MMDDYYYY", "MMDDYY", "YYYYMMDD", "YYMMDD", "DDMMYYYY", "DDMMYY", "MMYYYY", "MMYY", "YYYY", "YY", "MM", "DD"},
       0},
      {"Separator", f->m_DateSeparatorChoice, {"None", "Underscore", "Period", "Dash"}, 0},
      {"Digits", f->m_SequenceDigitsChoice, {"1", "2", "3", "4", "5", "6", "7", "8"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Compares the whole list in order, so a missing, extra or moved item fails.
    EXPECT_EQ(Strings(row.control->GetStrings()), row.items);
    // For the four name-part boxes this is the list selection, not the typed text, which is
    // checked below.
    EXPECT_EQ(row.control->GetSelection(), row.selected);
  }

  // The name-part boxes are editable; only the first starts with a token.
  EXPECT_EQ(f->m_FileNamePart1ComboBox->GetValue(), "Original Name");
  // Parts 2 to 4 start empty and are not read-only, so text can be typed into them as well as
  // chosen from the list.
  for (wxComboBox* part : {f->m_FileNamePart2ComboBox, f->m_FileNamePart3ComboBox, f->m_FileNamePart4ComboBox}) {
    EXPECT_TRUE(part->GetValue().empty());
    EXPECT_FALSE(part->HasFlag(wxCB_READONLY));
  }
}

TEST(MainFrameControls, LabelsStatesAndToolTips) {
  ClearConfig();
  FramePtr f = NewFrame();
  struct Box {
    wxCheckBox* box;
    const char* label;
    bool checked, enabled;
  };
  // Each checkbox's label, whether it starts ticked, and whether it starts enabled; only the
  // "Preserve subfolders" box starts disabled.
  for (const Box& b : {
           Box{f->m_CombinePixelShiftCheckBox, "Combine Dual Pixel Frames", true, true},
           Box{f->m_DisableLightroomSharpeningCheckBox, "Turn Off Lightroom/ACR Sharpening", false, true},
           Box{f->m_VarySharpeningWithISOCheckBox, "Reduce Sharpening Strength as ISO Increases", false, true},
           Box{f->m_DisableLightroomLuminanceNRCheckBox, "Turn Off Lightroom/ACR Luminance NR", false, true},
           Box{f->m_DisableLightroomColorNRCheckBox, "Turn Off Lightroom/ACR Color NR", false, true},
           Box{f->m_LensDistortionCheckBox, "Distortion", true, true},
           Box{f->m_LensChromaticAberrationCheckBox, "Chromatic Aberration", true, true},
           Box{f->m_LensVignettingCheckBox, "Vignetting", true, true},
           Box{f->m_PreserveOriginalFileDateCheckBox, "Preserve original file date", false, true},
           Box{f->m_LockDngCheckBox, "Lock DNG (force Lightroom sidecar)", false, true},
           Box{f->m_PreserveExifCheckBox, "Pass through EXIF metadata", true, true},
           Box{f->m_OverwriteMakeCheckBox, "Overwrite make:", false, true},
           Box{f->m_PreserveMakernoteCheckBox, "Pass through manufacturer makernote metadata", true, true},
           Box{f->m_OverwriteModelCheckBox, "Overwrite model:", false, true},
           Box{f->m_PreserveIptcXmpCheckBox, "Pass through IPTC/XMP metadata", true, true},
           Box{f->m_TranslateFilmModeCheckBox, "Translate camera's film mode to Lightroom/ACR", false, true},
           Box{f->m_PreserveAcrSettingsCheckBox, "Preserve Lightroom/ACR Develop Settings", true, true},
           Box{f->m_AppendKeywordsCheckBox, "Append XMP Keywords (comma separated):", false, true},
           Box{f->m_PreserveSubfoldersCheckBox, "Preserve subfolders", true, false},
           Box{f->m_OpenWithAppCheckBox, "After save open with:", false, true},
       }) {
    SCOPED_TRACE(b.label);
    EXPECT_EQ(b.box->GetLabel(), b.label);
    EXPECT_EQ(b.box->GetValue(), b.checked);
    EXPECT_EQ(b.box->IsEnabled(), b.enabled);
    // Every checkbox here has two states only.
    EXPECT_FALSE(b.box->Is3State());
  }

  struct Text {
    wxTextCtrl* text;
    const char* value;
    bool enabled, readOnly;
  };
  // The keywords and subfolder-name fields start disabled but editable, while the two path fields
  // are both disabled and read-only.
  for (const Text& t :
       {Text{f->m_MakeText, "generic", true, false}, Text{f->m_ModelText, "camera", true, false},
        Text{f->m_KeywordsText, "", false, false}, Text{f->m_SequenceStartText, "1", true, false},
        Text{f->m_SequenceIncrementText, "1", true, false},
        Text{f->m_SubfolderNameText, "SorvanelExports", false, false}, Text{f->m_SaveToFolderPathText, "", false, true},
        Text{f->m_OpenWithAppPathText, "", false, true}}) {
    // The trace shows the expected value; several rows expect an empty one.
    SCOPED_TRACE(t.value);
    EXPECT_EQ(t.text->GetValue(), t.value);
    EXPECT_EQ(t.text->IsEnabled(), t.enabled);
    EXPECT_EQ(t.text->HasFlag(wxTE_READONLY), t.readOnly);
    // All of these are single-line fields.
    EXPECT_FALSE(t.text->IsMultiLine());
  }
  // The sequence fields show the same "1" as a hint that they hold as a value.
  EXPECT_EQ(f->m_SequenceStartText->GetHint(), "1");
  EXPECT_EQ(f->m_SequenceIncrementText->GetHint(), "1");

  struct Radio {
    wxRadioButton* radio;
    const char* label;
    bool selected;
  };
  for (const Radio& r : {Radio{f->m_SaveToSameAsOriginalRadio, "Same as original", true},
                         Radio{f->m_SaveToSubfolderRadio, "Subfolder with original(s):", false},
                         Radio{f->m_SaveToFolderRadio, "Use:", false}}) {
    EXPECT_EQ(r.radio->GetLabel(), r.label);
    // Only "Same as original" starts selected.
    EXPECT_EQ(r.radio->GetValue(), r.selected) << r.label;
    EXPECT_TRUE(r.radio->IsEnabled()) << r.label;
  }
  // The three radio buttons are one group: choosing one clears the others.
  f->m_SaveToFolderRadio->SetValue(true);
  // Selecting "Use:" clears "Same as original", which shows the buttons share one group.
  EXPECT_FALSE(f->m_SaveToSameAsOriginalRadio->GetValue());
  f->m_SaveToSubfolderRadio->SetValue(true);
  // Selecting the subfolder option clears both of the others.
  EXPECT_FALSE(f->m_SaveToFolderRadio->GetValue());
  EXPECT_FALSE(f->m_SaveToSameAsOriginalRadio->GetValue());

  for (wxButton* select : {f->m_SelectSaveToFolderButton, f->m_SelectOpenWithAppButton}) {
    EXPECT_EQ(select->GetLabel(), "Select...");
    // Both Select buttons start disabled.
    EXPECT_FALSE(select->IsEnabled());
  }

  // The example matches the starting choices: the "Original Name" token and the ".dng" extension.
  EXPECT_EQ(f->m_FileNameExampleLabel->GetLabel(), "OriginalName.dng");
  EXPECT_EQ(f->m_RawProcessLabel->GetLabel(), "RAW Process:");
  // The lens switches label starts with empty text.
  EXPECT_TRUE(f->m_LensSwitchesLabel->GetLabel().empty());
  // "+" 1 to 3 are bold; the fourth keeps the normal weight and is drawn in the page colour.
  for (wxStaticText* plus : {f->m_FileNamePlus1Label, f->m_FileNamePlus2Label, f->m_FileNamePlus3Label}) {
    // Plus signs 1 to 3 are bold.
    EXPECT_EQ(plus->GetLabel(), "+");
    EXPECT_EQ(plus->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  }
  EXPECT_EQ(f->m_FileNamePlus4Label->GetLabel(), "+");
  EXPECT_NE(f->m_FileNamePlus4Label->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  // The pages are painted in the same window colour (see FrameStateAfterConstruction), so this
  // plus sign is drawn in the colour of its background.
  EXPECT_EQ(f->m_FileNamePlus4Label->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

  // Only the three "Pass through" boxes carry tool tips.
  const std::map<wxWindow*, wxString> tips = {
      {f->m_PreserveExifCheckBox,
       "Basic information such as aperture, shutter speed, ISO and other common camera "
       "settings."},
      {f->m_PreserveMakernoteCheckBox,
       "Non-standard, undocumented manufacturer specific information such as shooting modes or "
       "auto focus points or other settings that may not be part of the EXIF standard."},
      {f->m_PreserveIptcXmpCheckBox,
       "Additional standard metadata fields used for keywords, star ratings and copyright "
       "information and more."}};
  // Only the direct children of each page are visited, and each must have exactly the tip in the
  // map or none.
  for (wxPanel* page : {f->m_RawOptionsPanel, f->m_DngOptionsPanel, f->m_FileNamingPanel, f->m_SaveToFolderPanel})
    for (wxWindow* child : page->GetChildren()) {
      auto tip = tips.find(child);
      // A child missing from the map must have an empty tool tip.
      EXPECT_EQ(child->GetToolTipText(), tip == tips.end() ? wxString() : tip->second) << child->GetLabel();
    }
}

TEST(MainFrameControls, FrameStateAfterConstruction) {
  ClearConfig();
  FramePtr f = NewFrame();
  EXPECT_EQ(f->GetName(), "MainFrameBase");
  EXPECT_EQ(f->GetTitle(), "Sorvanel Brannock");
  // The frame has no maximize box.
  EXPECT_FALSE(f->HasFlag(wxMAXIMIZE_BOX));
  EXPECT_EQ(f->GetIcons().GetIconCount(), 5u);
  // The banner holds the 640 x 128 picture, the small banner's size.
  EXPECT_EQ(f->m_BannerBitmap->GetBitmap().GetSize(), wxSize(640, 128));

  // The two buttons use the fixed ids 5100 and 5101.
  EXPECT_EQ(f->m_SelectImagesButton->GetId(), 5100);
  EXPECT_EQ(f->m_SelectImagesButton->GetLabel(), "Select Image(s) to Convert...");
  // As default item, Enter starts a selection of images.
  EXPECT_EQ(f->GetDefaultItem(), f->m_SelectImagesButton);
  EXPECT_EQ(f->m_StatusText->GetLabel(), "Idle");
  EXPECT_EQ(f->m_ProgressGauge->GetRange(), 100);
  EXPECT_EQ(f->m_ProgressGauge->GetValue(), 0);
  // Gauge and Cancel button start disabled, matching the "Idle" status.
  EXPECT_FALSE(f->m_ProgressGauge->IsEnabled());
  EXPECT_EQ(f->m_CancelButton->GetId(), 5101);
  EXPECT_EQ(f->m_CancelButton->GetLabel(), "Cancel");
  EXPECT_FALSE(f->m_CancelButton->IsEnabled());

  // Collapsed although the label reads "Hide Settings".
  EXPECT_TRUE(f->m_SettingsPane->IsCollapsed());
  // The notebook lives in the pane's inner window, so collapsing the pane hides every page.
  EXPECT_EQ(f->m_OptionsNotebook->GetParent(), f->m_SettingsPane->GetPane());
  EXPECT_EQ(f->m_OptionsNotebook->GetName(), "m_OptionsNotebook");
  ASSERT_EQ(f->m_OptionsNotebook->GetPageCount(), 4u);
  const wxWindow* pages[] = {f->m_RawOptionsPanel, f->m_DngOptionsPanel, f->m_FileNamingPanel, f->m_SaveToFolderPanel};
  const char* tabs[] = {"RAW Options", "DNG Options", "File Naming", "Save to Folder"};
  // Page order, tab text and page object must line up index by index.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f->m_OptionsNotebook->GetPage(i), pages[i]);
    EXPECT_EQ(f->m_OptionsNotebook->GetPageText(i), tabs[i]);
    // Every page is painted in the system window colour rather than the notebook's own.
    EXPECT_EQ(pages[i]->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  }
  EXPECT_EQ(f->m_OptionsNotebook->GetSelection(), 0);  // a first run opens on "RAW Options"

  // Without a parent and without a saved geometry the frame is centred on the screen.
  const wxRect screen = wxDisplay(f.get()).GetClientArea();
  // Centre on the display's client area: with an area 1920 wide starting at 0 and a frame 700
  // wide, x is 0 + (1920 - 700) / 2 = 610; the tolerance of 1 absorbs rounding.
  EXPECT_NEAR(f->GetPosition().x, screen.x + (screen.width - f->GetSize().x) / 2, 1);
  EXPECT_NEAR(f->GetPosition().y, screen.y + (screen.height - f->GetSize().y) / 2, 1);
}

// Each row of the event table: how to raise the event, and the one handler it must reach.
TEST(MainFrameEvents, EveryConnectionReachesItsHandlerOnce) {
  // Each row raises one event and expects one handler name in the probe's log; afterwards the set
  // of reached names must equal the set of declared handlers.
  ClearConfig();
  // record makes the probe log the name of each handler instead of running the layout's body.
  FramePtr f = NewFrame(/*record=*/true);
  MainFrameProbe* frame = f.get();

  // Builds a closure that sends a command event from the control through the control's own
  // handler, so it takes the real route: the control first, then its parents up to the frame.
  auto command = [](wxWindow* source, wxEventType type) {
    return [source, type] {
      wxCommandEvent event(type, source->GetId());
      event.SetEventObject(source);
      source->GetEventHandler()->ProcessEvent(event);
    };
  };
  // Menu items are not windows, so the event is sent to the frame's handler with the item's id, as
  // a chosen menu item would be.
  auto menu = [frame](wxMenuItem* item) {
    return [frame, item] {
      wxCommandEvent event(wxEVT_MENU, item->GetId());
      event.SetEventObject(frame);
      frame->GetEventHandler()->ProcessEvent(event);
    };
  };
  // Focus events do not travel up to parents, so a row here proves a connection on that very
  // window.
  auto focus = [](wxWindow* source, wxEventType type) {
    return [source, type] {
      wxFocusEvent event(type, source->GetId());
      event.SetEventObject(source);
      source->GetEventHandler()->ProcessEvent(event);
    };
  };
  struct Row {
    // raise sends the event, and handler is the one name it must leave in the probe's log.
    std::function<void()> raise;
    const char* handler;
  };
  const std::vector<Row> rows = {
      {[frame] {
         // A close request sent to the frame's own handler.
         wxCloseEvent event(wxEVT_CLOSE_WINDOW, frame->GetId());
         event.SetEventObject(frame);
         frame->GetEventHandler()->ProcessEvent(event);
       },
       "OnClose"},
      {[frame] {
         // A show event with shown set to true.
         wxShowEvent event(frame->GetId(), true);
         event.SetEventObject(frame);
         frame->GetEventHandler()->ProcessEvent(event);
       },
       "OnFrameShow"},
      {focus(frame, wxEVT_SET_FOCUS), "OnFocusKeepDefault"},
      {menu(frame->m_SelectImagesMenuItem), "OnSelectImagesToConvert"},
      {menu(frame->m_SelectFolderMenuItem), "OnSelectFolderToConvert"},
      {menu(frame->m_SaveJpegPreviewMenuItem), "OnSaveJpegPreviewSidecar"},
      {menu(frame->m_ExitMenuItem), "OnExit"},
      {menu(frame->m_ShowLogMenuItem), "OnShowLog"},
      {menu(frame->m_LogErrorsOnlyMenuItem), "OnLogErrorsOnly"},
      {menu(frame->m_ClearLogMenuItem), "OnClearLog"},
      {menu(frame->m_LoadPresetMenuItem), "OnLoadPreset"},
      {menu(frame->m_SaveRawPresetMenuItem), "OnSaveRawOptionsToPreset"},
      {menu(frame->m_SaveRawAndDngPresetMenuItem), "OnSaveRawAndDngOptionsToPreset"},
      {menu(frame->m_SaveAllPresetMenuItem), "OnSaveAllOptionsToPreset"},
      {menu(frame->m_ResetRawMenuItem), "OnResetRawOptions"},
      {menu(frame->m_ResetDngMenuItem), "OnResetDngOptions"},
      {menu(frame->m_ResetFileNamingMenuItem), "OnResetFileNamingOptions"},
      {menu(frame->m_ResetSaveToFolderMenuItem), "OnResetSaveToFolderOptions"},
      {menu(frame->m_ResetAllMenuItem), "OnResetAllOptions"},
      {menu(frame->m_BeepOnFileCompletionMenuItem), "OnBeepOnFileCompletion"},
      {menu(frame->m_BeepOnQueueCompletionMenuItem), "OnBeepOnQueueCompletion"},
      {menu(frame->m_ReduceProcessorUseMenuItem), "OnReduceProcessorUse"},
      {menu(frame->m_BatchImagesOneByOneMenuItem), "OnBatchImagesOneByOne"},
      {menu(frame->m_ViewHelpMenuItem), "OnViewHelp"},
      {menu(frame->m_ContactSupportMenuItem), "OnContactSupport"},
      {menu(frame->m_InstallLightroomPluginMenuItem), "OnInstallLightroomPlugin"},
      {menu(frame->m_CheckForUpdatesMenuItem), "OnCheckForUpdates"},
      {menu(frame->m_WebSiteMenuItem), "OnWebSite"},
      {menu(frame->m_AboutMenuItem), "OnAbout"},
      {menu(frame->m_AcknowledgmentsMenuItem), "OnAcknowledgments"},
      {focus(frame->m_MainPanel, wxEVT_SET_FOCUS), "OnFocusKeepDefault"},
      {command(frame->m_SelectImagesButton, wxEVT_BUTTON), "OnSelectImagesToConvert"},
      {focus(frame->m_SelectImagesButton, wxEVT_KILL_FOCUS), "OnFocusKeepDefault"},
      {focus(frame->m_SelectImagesButton, wxEVT_SET_FOCUS), "OnFocusKeepDefault"},
      {command(frame->m_CancelButton, wxEVT_BUTTON), "OnCancel"},
      {focus(frame->m_CancelButton, wxEVT_SET_FOCUS), "OnCancelButtonFocus"},
      {[frame] {
         // A pane event with collapsed set to false, as sent when the pane opens.
         wxCollapsiblePaneEvent event(frame->m_SettingsPane, frame->m_SettingsPane->GetId(), false);
         frame->m_SettingsPane->GetEventHandler()->ProcessEvent(event);
       },
       "OnShowHideSettings"},
      {command(frame->m_RawProcessChoice, wxEVT_CHOICE), "OnChooseRawProcess"},
      {command(frame->m_CombinePixelShiftCheckBox, wxEVT_CHECKBOX), "OnCombinePixelShift"},
      {command(frame->m_ClarityChoice, wxEVT_CHOICE), "OnChooseClarity"},
      {command(frame->m_SharpeningChoice, wxEVT_CHOICE), "OnChooseSharpening"},
      {command(frame->m_DisableLightroomSharpeningCheckBox, wxEVT_CHECKBOX), "OnDisableLightroomSharpening"},
      {command(frame->m_SharpeningMaskingChoice, wxEVT_CHOICE), "OnChooseSharpeningMasking"},
      {command(frame->m_VarySharpeningWithISOCheckBox, wxEVT_CHECKBOX), "OnVarySharpeningWithISO"},
      {command(frame->m_BaselineSharpnessChoice, wxEVT_CHOICE), "OnChooseBaselineSharpness"},
      {command(frame->m_LuminanceNoiseReductionChoice, wxEVT_CHOICE), "OnChooseLuminanceNoiseReduction"},
      {command(frame->m_DisableLightroomLuminanceNRCheckBox, wxEVT_CHECKBOX), "OnDisableLightroomLuminanceNR"},
      {command(frame->m_ColorNoiseReductionChoice, wxEVT_CHOICE), "OnChooseColorNoiseReduction"},
      {command(frame->m_DisableLightroomColorNRCheckBox, wxEVT_CHECKBOX), "OnDisableLightroomColorNR"},
      {command(frame->m_BaselineNoiseChoice, wxEVT_CHOICE), "OnChooseBaselineNoise"},
      {command(frame->m_LensCorrectionsChoice, wxEVT_CHOICE), "OnChooseLensCorrections"},
      {command(frame->m_LensDistortionCheckBox, wxEVT_CHECKBOX), "OnLensDistortionChange"},
      {command(frame->m_LensChromaticAberrationCheckBox, wxEVT_CHECKBOX), "OnLensChromaticAberrationChange"},
      {command(frame->m_LensVignettingCheckBox, wxEVT_CHECKBOX), "OnLensVignettingChange"},
      {command(frame->m_CameraProfileChoice, wxEVT_CHOICE), "OnDngCameraProfileChange"},
      {command(frame->m_CompressionChoice, wxEVT_CHOICE), "OnDngCompressionOptionChange"},
      {command(frame->m_PreviewSizeChoice, wxEVT_CHOICE), "OnPreviewSizeChange"},
      {command(frame->m_PreviewQualityChoice, wxEVT_CHOICE), "OnPreviewQualityChange"},
      {command(frame->m_PreserveOriginalFileDateCheckBox, wxEVT_CHECKBOX), "OnDngPreserveOriginalFileDate"},
      {command(frame->m_LockDngCheckBox, wxEVT_CHECKBOX), "OnLockDngChange"},
      {command(frame->m_PreserveExifCheckBox, wxEVT_CHECKBOX), "OnDngExifChange"},
      {command(frame->m_OverwriteMakeCheckBox, wxEVT_CHECKBOX), "OnDngOverwriteMakeChange"},
      {command(frame->m_MakeText, wxEVT_TEXT), "OnDngMakeTextChanged"},
      {command(frame->m_PreserveMakernoteCheckBox, wxEVT_CHECKBOX), "OnDngMakernoteChange"},
      {command(frame->m_OverwriteModelCheckBox, wxEVT_CHECKBOX), "OnDngOverwriteModelChange"},
      {command(frame->m_ModelText, wxEVT_TEXT), "OnDngModelTextChanged"},
      {command(frame->m_PreserveIptcXmpCheckBox, wxEVT_CHECKBOX), "OnDngIptcXmpChange"},
      {command(frame->m_TranslateFilmModeCheckBox, wxEVT_CHECKBOX), "OnDngTranslateFilmSimChange"},
      {command(frame->m_PreserveAcrSettingsCheckBox, wxEVT_CHECKBOX), "OnAcrSettingsChange"},
      {command(frame->m_AppendKeywordsCheckBox, wxEVT_CHECKBOX), "OnDngXmpKeywordsChange"},
      {command(frame->m_KeywordsText, wxEVT_TEXT), "OnKeywordsTextChange"},
      {command(frame->m_FileNamePart1ComboBox, wxEVT_COMBOBOX), "OnFileNamePart1Selected"},
      {command(frame->m_FileNamePart1ComboBox, wxEVT_TEXT), "OnFileNamePart1TextChange"},
      {command(frame->m_FileNamePart2ComboBox, wxEVT_COMBOBOX), "OnFileNamePart2Selected"},
      {command(frame->m_FileNamePart2ComboBox, wxEVT_TEXT), "OnFileNamePart2TextChange"},
      {command(frame->m_FileNamePart3ComboBox, wxEVT_COMBOBOX), "OnFileNamePart3Selected"},
      {command(frame->m_FileNamePart3ComboBox, wxEVT_TEXT), "OnFileNamePart3TextChange"},
      {command(frame->m_FileNamePart4ComboBox, wxEVT_COMBOBOX), "OnFileNamePart4Selected"},
      {command(frame->m_FileNamePart4ComboBox, wxEVT_TEXT), "OnFileNamePart4TextChange"},
      {command(frame->m_FileNameCaseChoice, wxEVT_CHOICE), "OnFileNameCaseChange"},
      {command(frame->m_FileNameExtChoice, wxEVT_CHOICE), "OnFileNameExtChange"},
      {command(frame->m_DateFormatChoice, wxEVT_CHOICE), "OnFileNameDateFormatChange"},
      {command(frame->m_DateSeparatorChoice, wxEVT_CHOICE), "OnFileNameDateSeparatorChange"},
      {command(frame->m_SequenceStartText, wxEVT_TEXT), "OnFileNameSequenceStartChange"},
      {command(frame->m_SequenceIncrementText, wxEVT_TEXT), "OnFileNameSequenceIncrementChange"},
      {command(frame->m_SequenceDigitsChoice, wxEVT_CHOICE), "OnFileNameSequenceDigitsChange"},
      {command(frame->m_SaveToSameAsOriginalRadio, wxEVT_RADIOBUTTON), "OnSaveToSameAsOriginal"},
      {command(frame->m_SaveToSubfolderRadio, wxEVT_RADIOBUTTON), "OnSaveToSubfolder"},
      {command(frame->m_SubfolderNameText, wxEVT_TEXT), "OnSubfolderNameTextChange"},
      {command(frame->m_SaveToFolderRadio, wxEVT_RADIOBUTTON), "OnSaveToFolder"},
      {command(frame->m_SelectSaveToFolderButton, wxEVT_BUTTON), "OnSelectSaveToFolder"},
      {command(frame->m_PreserveSubfoldersCheckBox, wxEVT_CHECKBOX), "OnPreserveSubfoldersChange"},
      {command(frame->m_OpenWithAppCheckBox, wxEVT_CHECKBOX), "OnOpenWithAppChange"},
      {command(frame->m_SelectOpenWithAppButton, wxEVT_BUTTON), "OnSelectOpenWithApp"},
  };
  // The count keeps rows from being added or dropped without the table being checked again.
  EXPECT_EQ(rows.size(), 94u);

  std::set<std::string> reached;
  for (const Row& row : rows) {
    // Cleared per row so that each row sees only the calls its own event caused.
    frame->calls.clear();
    row.raise();
    // Exactly one entry equal to the handler: the event is connected once, and no other handler
    // ran on the way up to the frame.
    EXPECT_EQ(frame->calls, std::vector<std::string>{row.handler});
    // Collects the handlers reached, for the comparison with the declared list below.
    reached.insert(row.handler);
  }
  // Every handler slot is the target of some row.
  std::set<std::string> slots;
// MAIN_FRAME_HANDLERS invokes the given macro once per handler with its name and event type;
// COLLECT_SLOT turns the name into a string and adds it to the set.
#define COLLECT_SLOT(name, Event) slots.insert(#name);
  // The sets are compared whole, so a declared handler without a row, or a row naming an
  // undeclared handler, fails.
  MAIN_FRAME_HANDLERS(COLLECT_SLOT)
#undef COLLECT_SLOT
  EXPECT_EQ(reached, slots);

  // Windows without a connection reach no handler.
  for (wxWindow* quiet :
       std::initializer_list<wxWindow*>{frame->m_SaveToFolderPathText, frame->m_OpenWithAppPathText}) {
    // A text event from either path field travels up to the frame yet must reach no handler.
    frame->calls.clear();
    // command builds the closure and the trailing call raises the event at once.
    command(quiet, wxEVT_TEXT)();
    EXPECT_TRUE(frame->calls.empty());
  }
}

// With only the layout's own handler bodies every event passes on unhandled.
TEST(MainFrameEvents, BareFramePassesEventsOn) {
  ClearConfig();
  // Held by a raw pointer, since Close below destroys the frame itself.
  MainFrameProbe* frame = new MainFrameProbe(nullptr);
  for (wxMenuItem* item : {frame->m_SelectImagesMenuItem, frame->m_AboutMenuItem, frame->m_ResetAllMenuItem,
                           frame->m_LogErrorsOnlyMenuItem}) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    // ProcessEvent returns false when no handler took the event or the handler skipped it, as the
    // layout's own bodies do.
    EXPECT_FALSE(frame->GetEventHandler()->ProcessEvent(event)) << item->GetItemLabel();
  }
  wxCommandEvent choice(wxEVT_CHOICE, frame->m_ClarityChoice->GetId());
  choice.SetEventObject(frame->m_ClarityChoice);
  // A choice event from a control also goes unhandled, not only menu events.
  EXPECT_FALSE(frame->m_ClarityChoice->GetEventHandler()->ProcessEvent(choice));

  // Closing closes: the toolkit's default handling destroys the frame.
  EXPECT_TRUE(frame->Close());
  // wxPendingDelete lists top-level windows waiting for deletion; membership shows the toolkit's
  // default close handling called Destroy.
  EXPECT_TRUE(wxPendingDelete.Member(frame));
  // Runs the pending deletion before the test ends.
  PumpEvents(20);
}

// The frame fits its content: shown with the settings pane open, every control of the frame
// and of each page lies inside its parent at no less than its own best size, no two controls
// of a page overlap, and the frame cannot be made smaller than that.
TEST(Screenshots, MainWindowFitsItsContentWithNothingClipped) {
  ClearConfig();
  FramePtr f = NewFrame();
  f->Show();
  f->Move(0, 0);
  PumpEvents();
  // Minimum size equals the shown size: the frame is sized to its content and cannot be made
  // smaller.
  EXPECT_EQ(f->GetMinSize(), f->GetSize());
  EXPECT_FALSE(SaveScreenshot(f.get(), "main-window-collapsed.png").empty());
  // Kept to show that opening the pane below does not widen the frame.
  const int collapsedWidth = f->GetSize().x;

  // The pane is opened and the frame refitted to its new content before anything is measured.
  f->m_SettingsPane->Expand();
  f->FitToContent();
  PumpEvents();
  EXPECT_EQ(f->GetSize().x, collapsedWidth) << "the width stays when the pane opens";
  EXPECT_EQ(f->GetMinSize(), f->GetSize());
  EXPECT_GE(f->GetClientSize().y, f->GetSizer()->GetMinSize().y);
  // The client area must hold the sizer's minimum both ways, or something would be clipped.
  EXPECT_GE(f->GetClientSize().x, f->GetSizer()->GetMinSize().x);

  // Fillers of the "RAW Options" grid are empty texts that the controls may run over; a group
  // box surrounds its controls.
  auto mayOverlap = [](wxWindow* w) {
    // Empty static texts and group boxes are left out of the overlap check, though they are still
    // checked for bounds and size.
    return (dynamic_cast<wxStaticText*>(w) && w->GetLabel().empty()) || dynamic_cast<wxStaticBox*>(w);
  };
  auto checkChildren = [&](wxWindow* parent) {
    // Child rectangles are relative to the parent's client area, so the bounds start at 0,0.
    const wxRect inside(wxPoint(0, 0), parent->GetClientSize());
    std::vector<wxWindow*> shown;
    for (wxWindow* child : parent->GetChildren()) {
      // Hidden children are not laid out, and top-level children are separate windows rather than
      // contents of this parent.
      if (!child->IsShown() || child->IsTopLevel()) continue;
      SCOPED_TRACE(child->GetClassInfo()->GetClassName() + wxString(" ") + child->GetLabel());
      const wxRect r = child->GetRect();
      EXPECT_TRUE(inside.Contains(r)) << "at " << r.x << "," << r.y << " " << r.width << "x" << r.height << " in "
                                      << inside.width << "x" << inside.height;
      const wxSize best = child->GetBestSize();
      // No control may be squeezed below its best size in either direction.
      EXPECT_GE(r.width, best.x);
      EXPECT_GE(r.height, best.y);
      if (!mayOverlap(child)) shown.push_back(child);
    }
    // Every pair of the remaining children is compared once, j running after i.
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(shown[i]->GetRect().Intersects(shown[j]->GetRect()))
            << shown[i]->GetLabel() << " overlaps " << shown[j]->GetLabel();
  };
  // The frame's own panel first, then each notebook page.
  checkChildren(f->m_MainPanel);

  const char* names[] = {"raw-options", "dng-options", "file-naming", "save-to-folder"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    // Selecting the page and pumping events lets it be laid out and shown before it is measured.
    f->m_OptionsNotebook->SetSelection(i);
    PumpEvents();
    wxWindow* page = f->m_OptionsNotebook->GetPage(i);
    const wxSize pageMin = page->GetSizer()->GetMinSize();
    EXPECT_GE(page->GetClientSize().x, pageMin.x);
    EXPECT_GE(page->GetClientSize().y, pageMin.y);
    checkChildren(page);
    // Numbers start at 1, giving for example "main-window-1-raw-options.png".
    EXPECT_FALSE(SaveScreenshot(f.get(), wxString::Format("main-window-%zu-%s.png", i + 1, names[i])).empty());
  }

  // The "RAW Options" grid keeps equal cells: the controls start a third of the way across the
  // page; "Sharpening Masking:" sits at the top of its cell while the other labels are centred.
  const wxRect page = f->m_RawOptionsPanel->GetClientRect();
  for (wxWindow* control :
       std::initializer_list<wxWindow*>{f->m_RawProcessChoice, f->m_ClarityChoice, f->m_BaselineSharpnessChoice,
                                        f->m_LensCorrectionsChoice, f->m_LensDistortionCheckBox}) {
    // The grid has three equal columns with two gaps of 5 DIP: at 100% scale on a page 600 wide, x
    // is (600 - 10) / 3 + 10 = 196 + 10 = 206; FromDIP with no window uses the main display's
    // scale, and the tolerance of 2 absorbs rounding.
    EXPECT_NEAR(control->GetPosition().x,
                (page.width - 2 * wxWindow::FromDIP(5, nullptr)) / 3 + 2 * wxWindow::FromDIP(5, nullptr), 2);
  }
  // Vertical centre of a window's rectangle in its parent.
  auto centreY = [](wxWindow* w) { return w->GetRect().y + w->GetRect().height / 2; };
  // The "RAW Process:" label is centred on its choice, within 1 pixel.
  EXPECT_NEAR(centreY(f->m_RawProcessLabel), centreY(f->m_RawProcessChoice), 1);
  // More than 2 pixels above the choice's centre shows this label sits at the top of its cell
  // instead of being centred.
  EXPECT_LT(centreY(f->m_SharpeningMaskingLabel), centreY(f->m_SharpeningMaskingChoice) - 2);
}

// A frame saves its notebook page and position, and the next frame restores them; after
// ClearConfig a new frame opens on the first page again.
TEST(MainFramePersistence, RestoresNotebookPageAndGeometry) {
  ClearConfig();
  {
    FramePtr first = NewFrame();
    first->Show();
    PumpEvents();
    // Page 2 is "File Naming".
    first->m_OptionsNotebook->SetSelection(2);
    first->Move(40, 50);
    // Pumps so the move takes effect before the end of the block destroys the frame through
    // FramePtr.
    PumpEvents();
  }
  {
    FramePtr second = NewFrame();
    // The second frame finds the page the first one left.
    EXPECT_EQ(second->m_OptionsNotebook->GetSelection(), 2);
    EXPECT_EQ(second->GetPosition(), wxPoint(40, 50));
  }
  // Clearing the configuration shows that the page was restored from there.
  ClearConfig();
  FramePtr fresh = NewFrame();
  // With nothing saved, the first page is selected.
  EXPECT_EQ(fresh->m_OptionsNotebook->GetSelection(), 0);
}
