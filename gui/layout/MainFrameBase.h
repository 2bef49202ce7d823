#pragma once
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <optional>
#include <vector>

// Ids of the menu items and buttons that other code finds by id.
enum MainFrameIds {
  ID_SHOW_LOG = 3232,
  ID_LOG_ERRORS_ONLY = 3636,
  ID_REDUCE_PROCESSOR_USE = 3638,
  ID_BATCH_IMAGES_ONE_BY_ONE = 3640,
  ID_BEEP_ON_FILE_COMPLETION = 3642,
  ID_BEEP_ON_QUEUE_COMPLETION = 3644,
  ID_SELECT_IMAGES_BUTTON = 5100,
  ID_CANCEL_BUTTON = 5101,
};

// Layout of the main window: the frame with its icons, menus, banner, main button, status area
// and the collapsible settings pane with the four-page options notebook. It has no behaviour:
// every control and menu item is connected to a virtual handler whose body lets the event pass
// on; MainFrame overrides the handlers.
class MainFrameBase : public wxFrame {
 public:
  MainFrameBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = _("Sorvanel Brannock"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(640, 680),
                long style = wxDEFAULT_FRAME_STYLE);
  ~MainFrameBase() override;

  // The frame keeps a resizable border in the toolkit whatever style it is given: a window the
  // toolkit may not resize keeps the size it was first shown with, while this frame follows its
  // content. Its equal smallest and largest sizes (see FitToContent) keep the user from resizing it.
  void SetWindowStyleFlag(long style) override;

  // Where the next start puts the frame: its frame's top-left corner on the screen (the window
  // manager's title bar and borders included) when it was last asked to close, else the
  // toolkit's own idea of its position.
  wxPoint PositionToStore() const;

 protected:
  // Sizes the frame to its content as it is now shown: the minimum size becomes what the
  // sizers need (never narrower than with the settings pane open, so the width stays put when
  // the pane opens or closes) and the frame takes that height. Called at construction; call it
  // again after the settings pane has been opened or closed.
  void FitToContent();

  // Handlers, in the order the event table first names them. Each default body skips the event.
  virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
  virtual void OnFrameShow(wxShowEvent& event) { event.Skip(); }
  virtual void OnFocusKeepDefault(wxFocusEvent& event) { event.Skip(); }
  virtual void OnSelectImagesToConvert(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSelectFolderToConvert(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSaveJpegPreviewSidecar(wxCommandEvent& event) { event.Skip(); }
  virtual void OnExit(wxCommandEvent& event) { event.Skip(); }
  virtual void OnShowLog(wxCommandEvent& event) { event.Skip(); }
  virtual void OnLogErrorsOnly(wxCommandEvent& event) { event.Skip(); }
  virtual void OnClearLog(wxCommandEvent& event) { event.Skip(); }
  virtual void OnLoadPreset(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSaveRawOptionsToPreset(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSaveRawAndDngOptionsToPreset(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSaveAllOptionsToPreset(wxCommandEvent& event) { event.Skip(); }
  virtual void OnResetRawOptions(wxCommandEvent& event) { event.Skip(); }
  virtual void OnResetDngOptions(wxCommandEvent& event) { event.Skip(); }
  virtual void OnResetFileNamingOptions(wxCommandEvent& event) { event.Skip(); }
  virtual void OnResetSaveToFolderOptions(wxCommandEvent& event) { event.Skip(); }
  virtual void OnResetAllOptions(wxCommandEvent& event) { event.Skip(); }
  virtual void OnBeepOnFileCompletion(wxCommandEvent& event) { event.Skip(); }
  virtual void OnBeepOnQueueCompletion(wxCommandEvent& event) { event.Skip(); }
  virtual void OnReduceProcessorUse(wxCommandEvent& event) { event.Skip(); }
  virtual void OnBatchImagesOneByOne(wxCommandEvent& event) { event.Skip(); }
  virtual void OnViewHelp(wxCommandEvent& event) { event.Skip(); }
  virtual void OnContactSupport(wxCommandEvent& event) { event.Skip(); }
  virtual void OnInstallLightroomPlugin(wxCommandEvent& event) { event.Skip(); }
  virtual void OnCheckForUpdates(wxCommandEvent& event) { event.Skip(); }
  virtual void OnWebSite(wxCommandEvent& event) { event.Skip(); }
  virtual void OnAbout(wxCommandEvent& event) { event.Skip(); }
  virtual void OnAcknowledgments(wxCommandEvent& event) { event.Skip(); }
  virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }
  virtual void OnCancelButtonFocus(wxFocusEvent& event) { event.Skip(); }
  virtual void OnShowHideSettings(wxCollapsiblePaneEvent& event) { event.Skip(); }
  // "RAW Options"
  virtual void OnChooseRawProcess(wxCommandEvent& event) { event.Skip(); }
  virtual void OnCombinePixelShift(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseClarity(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseSharpening(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDisableLightroomSharpening(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseSharpeningMasking(wxCommandEvent& event) { event.Skip(); }
  virtual void OnVarySharpeningWithISO(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseBaselineSharpness(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseLuminanceNoiseReduction(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDisableLightroomLuminanceNR(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseColorNoiseReduction(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDisableLightroomColorNR(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseBaselineNoise(wxCommandEvent& event) { event.Skip(); }
  virtual void OnChooseLensCorrections(wxCommandEvent& event) { event.Skip(); }
  virtual void OnLensDistortionChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnLensChromaticAberrationChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnLensVignettingChange(wxCommandEvent& event) { event.Skip(); }
  // "DNG Options"
  virtual void OnDngCameraProfileChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngCompressionOptionChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnPreviewSizeChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnPreviewQualityChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngPreserveOriginalFileDate(wxCommandEvent& event) { event.Skip(); }
  virtual void OnLockDngChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngExifChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngOverwriteMakeChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngMakeTextChanged(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngMakernoteChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngOverwriteModelChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngModelTextChanged(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngIptcXmpChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngTranslateFilmSimChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnAcrSettingsChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnDngXmpKeywordsChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnKeywordsTextChange(wxCommandEvent& event) { event.Skip(); }
  // "File Naming"
  virtual void OnFileNamePart1Selected(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart1TextChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart2Selected(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart2TextChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart3Selected(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart3TextChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart4Selected(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNamePart4TextChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameCaseChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameExtChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameDateFormatChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameDateSeparatorChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameSequenceStartChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameSequenceIncrementChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnFileNameSequenceDigitsChange(wxCommandEvent& event) { event.Skip(); }
  // "Save to Folder"
  virtual void OnSaveToSameAsOriginal(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSaveToSubfolder(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSubfolderNameTextChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSaveToFolder(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSelectSaveToFolder(wxCommandEvent& event) { event.Skip(); }
  virtual void OnPreserveSubfoldersChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnOpenWithAppChange(wxCommandEvent& event) { event.Skip(); }
  virtual void OnSelectOpenWithApp(wxCommandEvent& event) { event.Skip(); }

  // Menus and their items, in menu order.
  wxMenuBar* m_MenuBar;
  wxMenu* m_FileMenu;
  wxMenuItem* m_SelectImagesMenuItem;
  wxMenuItem* m_SelectFolderMenuItem;
  wxMenuItem* m_SaveJpegPreviewMenuItem;
  wxMenuItem* m_ExitMenuItem;
  wxMenu* m_LogMenu;
  wxMenuItem* m_ShowLogMenuItem;
  wxMenuItem* m_LogErrorsOnlyMenuItem;
  wxMenuItem* m_ClearLogMenuItem;
  wxMenu* m_SettingsMenu;
  wxMenuItem* m_LoadPresetMenuItem;
  wxMenuItem* m_SaveRawPresetMenuItem;
  wxMenuItem* m_SaveRawAndDngPresetMenuItem;
  wxMenuItem* m_SaveAllPresetMenuItem;
  wxMenuItem* m_ResetRawMenuItem;
  wxMenuItem* m_ResetDngMenuItem;
  wxMenuItem* m_ResetFileNamingMenuItem;
  wxMenuItem* m_ResetSaveToFolderMenuItem;
  wxMenuItem* m_ResetAllMenuItem;
  wxMenuItem* m_BeepOnFileCompletionMenuItem;
  wxMenuItem* m_BeepOnQueueCompletionMenuItem;
  wxMenuItem* m_ReduceProcessorUseMenuItem;
  wxMenuItem* m_BatchImagesOneByOneMenuItem;
  wxMenu* m_HelpMenu;
  wxMenuItem* m_ViewHelpMenuItem;
  wxMenuItem* m_ContactSupportMenuItem;
  wxMenuItem* m_InstallLightroomPluginMenuItem;
  wxMenuItem* m_CheckForUpdatesMenuItem;
  wxMenuItem* m_WebSiteMenuItem;
  wxMenuItem* m_AboutMenuItem;
  wxMenuItem* m_AcknowledgmentsMenuItem;

  // The window itself.
  wxStaticBitmap* m_BannerBitmap;
  wxPanel* m_MainPanel;
  wxButton* m_SelectImagesButton;
  wxStaticText* m_StatusText;
  wxGauge* m_ProgressGauge;
  wxButton* m_CancelButton;
  wxCollapsiblePane* m_SettingsPane;
  wxNotebook* m_OptionsNotebook;

  // "RAW Options": per grid row the label, the controls and the filler.
  wxPanel* m_RawOptionsPanel;
  wxStaticText* m_RawProcessLabel;
  wxChoice* m_RawProcessChoice;
  wxCheckBox* m_CombinePixelShiftCheckBox;
  wxStaticText* m_RawProcessFiller;
  wxStaticText* m_ClarityLabel;
  wxChoice* m_ClarityChoice;
  wxStaticText* m_ClarityFiller;
  wxStaticText* m_SharpeningLabel;
  wxChoice* m_SharpeningChoice;
  wxCheckBox* m_DisableLightroomSharpeningCheckBox;
  wxStaticText* m_SharpeningFiller;
  wxStaticText* m_SharpeningMaskingLabel;
  wxChoice* m_SharpeningMaskingChoice;
  wxCheckBox* m_VarySharpeningWithISOCheckBox;
  wxStaticText* m_SharpeningMaskingFiller;
  wxStaticText* m_BaselineSharpnessLabel;
  wxChoice* m_BaselineSharpnessChoice;
  wxStaticText* m_BaselineSharpnessFiller;
  wxStaticText* m_LuminanceNoiseReductionLabel;
  wxChoice* m_LuminanceNoiseReductionChoice;
  wxCheckBox* m_DisableLightroomLuminanceNRCheckBox;
  wxStaticText* m_LuminanceNoiseReductionFiller;
  wxStaticText* m_ColorNoiseReductionLabel;
  wxChoice* m_ColorNoiseReductionChoice;
  wxCheckBox* m_DisableLightroomColorNRCheckBox;
  wxStaticText* m_ColorNoiseReductionFiller;
  wxStaticText* m_BaselineNoiseLabel;
  wxChoice* m_BaselineNoiseChoice;
  wxStaticText* m_BaselineNoiseFiller;
  wxStaticText* m_LensCorrectionsLabel;
  wxChoice* m_LensCorrectionsChoice;
  wxStaticText* m_LensCorrectionsFiller;
  wxStaticText* m_LensSwitchesLabel;
  wxCheckBox* m_LensDistortionCheckBox;
  wxCheckBox* m_LensChromaticAberrationCheckBox;
  wxCheckBox* m_LensVignettingCheckBox;
  wxStaticText* m_LensSwitchesFiller;

  // "DNG Options"
  wxPanel* m_DngOptionsPanel;
  wxStaticText* m_CameraProfileCaption;
  wxChoice* m_CameraProfileChoice;
  wxStaticText* m_CompressionCaption;
  wxChoice* m_CompressionChoice;
  wxStaticText* m_PreviewSizeCaption;
  wxChoice* m_PreviewSizeChoice;
  wxStaticText* m_PreviewQualityCaption;
  wxChoice* m_PreviewQualityChoice;
  wxCheckBox* m_PreserveOriginalFileDateCheckBox;
  wxCheckBox* m_LockDngCheckBox;
  wxCheckBox* m_PreserveExifCheckBox;
  wxCheckBox* m_OverwriteMakeCheckBox;
  wxTextCtrl* m_MakeText;
  wxCheckBox* m_PreserveMakernoteCheckBox;
  wxCheckBox* m_OverwriteModelCheckBox;
  wxTextCtrl* m_ModelText;
  wxCheckBox* m_PreserveIptcXmpCheckBox;
  wxCheckBox* m_TranslateFilmModeCheckBox;
  wxCheckBox* m_PreserveAcrSettingsCheckBox;
  wxCheckBox* m_AppendKeywordsCheckBox;
  wxTextCtrl* m_KeywordsText;

  // "File Naming"
  wxPanel* m_FileNamingPanel;
  wxComboBox* m_FileNamePart1ComboBox;
  wxStaticText* m_FileNamePlus1Label;
  wxComboBox* m_FileNamePart2ComboBox;
  wxStaticText* m_FileNamePlus2Label;
  wxComboBox* m_FileNamePart3ComboBox;
  wxStaticText* m_FileNamePlus3Label;
  wxComboBox* m_FileNamePart4ComboBox;
  wxStaticText* m_FileNamePlus4Label;
  wxChoice* m_FileNameCaseChoice;
  wxStaticText* m_FileNameExtCaption;
  wxChoice* m_FileNameExtChoice;
  wxStaticText* m_DateFormatCaption;
  wxChoice* m_DateFormatChoice;
  wxStaticText* m_DateSeparatorCaption;
  wxChoice* m_DateSeparatorChoice;
  wxStaticText* m_SequenceStartCaption;
  wxTextCtrl* m_SequenceStartText;
  wxStaticText* m_SequenceIncrementCaption;
  wxTextCtrl* m_SequenceIncrementText;
  wxStaticText* m_SequenceDigitsCaption;
  wxChoice* m_SequenceDigitsChoice;
  wxStaticText* m_FileNameExampleCaption;
  wxStaticText* m_FileNameExampleLabel;

  // "Save to Folder"
  wxPanel* m_SaveToFolderPanel;
  wxRadioButton* m_SaveToSameAsOriginalRadio;
  wxRadioButton* m_SaveToSubfolderRadio;
  wxTextCtrl* m_SubfolderNameText;
  wxRadioButton* m_SaveToFolderRadio;
  wxTextCtrl* m_SaveToFolderPathText;
  wxButton* m_SelectSaveToFolderButton;
  wxCheckBox* m_PreserveSubfoldersCheckBox;
  wxCheckBox* m_OpenWithAppCheckBox;
  wxTextCtrl* m_OpenWithAppPathText;
  wxButton* m_SelectOpenWithAppButton;

 private:
  void BuildMenus();
  void BuildWindowTree();
  void BuildRawOptionsPage();
  void BuildDngOptionsPage();
  void BuildFileNamingPage();
  void BuildSaveToFolderPage();
  void ConnectEvents();

  // Binds `handler` of this frame to `type` on `source` (for `id`) and remembers how to undo it.
  template <typename Event>
  void Wire(wxEvtHandler* source, const wxEventTypeTag<Event>& type, void (MainFrameBase::*handler)(Event&),
            int id = wxID_ANY) {
    source->Bind(type, handler, this, id);
    m_unbinders.push_back([=, this] { source->Unbind(type, handler, this, id); });
  }

  std::vector<std::function<void()>> m_unbinders;  // in connection order
  int m_openPaneWidth = 0;                         // frame width the content needs with the settings pane open
  bool m_geometryRestored = false;                 // the position came from the persistence manager
  std::optional<wxPoint> m_closingFramePosition;   // the frame's corner on the screen at the last close request
  wxSize m_overflowSize;                           // frame size last found reaching past the work area
  int m_shortClientHeight = -1;                    // client height last found too small for the content
};
