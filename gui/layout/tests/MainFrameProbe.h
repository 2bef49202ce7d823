/*
 * Exposes MainFrameBase to the layout tests through one subclass built from two X-macro lists:
 * MAIN_FRAME_HANDLERS pairs each handler slot with its event type, and MAIN_FRAME_MEMBERS names
 * the protected widget pointers. The member list is expanded into public using-declarations, so
 * tests reach the widgets directly. The handler list is expanded into overrides that either
 * forward to the base body or append the handler's name to `calls`. Which of the two happens is
 * fixed when the probe is constructed, and a base handler with no entry in the list is never
 * recorded.
 */
#pragma once
#include <string>
#include <vector>

#include "gui/layout/MainFrameBase.h"

// Every handler slot of MainFrameBase with its event type.
// clang-format off
#define MAIN_FRAME_HANDLERS(X)                                                                   \
  X(OnClose, wxCloseEvent) X(OnFrameShow, wxShowEvent) X(OnFocusKeepDefault, wxFocusEvent)       \
  X(OnSelectImagesToConvert, wxCommandEvent) X(OnSelectFolderToConvert, wxCommandEvent)          \
  X(OnSaveJpegPreviewSidecar, wxCommandEvent) X(OnExit, wxCommandEvent)                          \
  X(OnShowLog, wxCommandEvent) X(OnLogErrorsOnly, wxCommandEvent) X(OnClearLog, wxCommandEvent)  \
  X(OnLoadPreset, wxCommandEvent) X(OnSaveRawOptionsToPreset, wxCommandEvent)                    \
  X(OnSaveRawAndDngOptionsToPreset, wxCommandEvent) X(OnSaveAllOptionsToPreset, wxCommandEvent)  \
  X(OnResetRawOptions, wxCommandEvent) X(OnResetDngOptions, wxCommandEvent)                      \
  X(OnResetFileNamingOptions, wxCommandEvent) X(OnResetSaveToFolderOptions, wxCommandEvent)      \
  X(OnResetAllOptions, wxCommandEvent) X(OnBeepOnFileCompletion, wxCommandEvent)                 \
  X(OnBeepOnQueueCompletion, wxCommandEvent) X(OnReduceProcessorUse, wxCommandEvent)             \
  X(OnBatchImagesOneByOne, wxCommandEvent) X(OnViewHelp, wxCommandEvent)                         \
  X(OnContactSupport, wxCommandEvent) X(OnInstallLightroomPlugin, wxCommandEvent)                \
  X(OnCheckForUpdates, wxCommandEvent) X(OnWebSite, wxCommandEvent) X(OnAbout, wxCommandEvent)   \
  X(OnAcknowledgments, wxCommandEvent) X(OnCancel, wxCommandEvent)                               \
  X(OnCancelButtonFocus, wxFocusEvent) X(OnShowHideSettings, wxCollapsiblePaneEvent)             \
  X(OnChooseRawProcess, wxCommandEvent) X(OnCombinePixelShift, wxCommandEvent)                   \
  X(OnChooseClarity, wxCommandEvent) X(OnChooseSharpening, wxCommandEvent)                       \
  X(OnDisableLightroomSharpening, wxCommandEvent) X(OnChooseSharpeningMasking, wxCommandEvent)   \
  X(OnVarySharpeningWithISO, wxCommandEvent) X(OnChooseBaselineSharpness, wxCommandEvent)        \
  X(OnChooseLuminanceNoiseReduction, wxCommandEvent)                                             \
  X(OnDisableLightroomLuminanceNR, wxCommandEvent) X(OnChooseColorNoiseReduction, wxCommandEvent) \
  X(OnDisableLightroomColorNR, wxCommandEvent) X(OnChooseBaselineNoise, wxCommandEvent)          \
  X(OnChooseLensCorrections, wxCommandEvent) X(OnLensDistortionChange, wxCommandEvent)           \
  X(OnLensChromaticAberrationChange, wxCommandEvent) X(OnLensVignettingChange, wxCommandEvent)   \
  X(OnDngCameraProfileChange, wxCommandEvent) X(OnDngCompressionOptionChange, wxCommandEvent)    \
  X(OnPreviewSizeChange, wxCommandEvent) X(OnPreviewQualityChange, wxCommandEvent)               \
  X(OnDngPreserveOriginalFileDate, wxCommandEvent) X(OnLockDngChange, wxCommandEvent)            \
  X(OnDngExifChange, wxCommandEvent) X(OnDngOverwriteMakeChange, wxCommandEvent)                 \
  X(OnDngMakeTextChanged, wxCommandEvent) X(OnDngMakernoteChange, wxCommandEvent)                \
  X(OnDngOverwriteModelChange, wxCommandEvent) X(OnDngModelTextChanged, wxCommandEvent)          \
  X(OnDngIptcXmpChange, wxCommandEvent) X(OnDngTranslateFilmSimChange, wxCommandEvent)           \
  X(OnAcrSettingsChange, wxCommandEvent) X(OnDngXmpKeywordsChange, wxCommandEvent)               \
  X(OnKeywordsTextChange, wxCommandEvent) X(OnFileNamePart1Selected, wxCommandEvent)             \
  X(OnFileNamePart1TextChange, wxCommandEvent) X(OnFileNamePart2Selected, wxCommandEvent)        \
  X(OnFileNamePart2TextChange, wxCommandEvent) X(OnFileNamePart3Selected, wxCommandEvent)        \
  X(OnFileNamePart3TextChange, wxCommandEvent) X(OnFileNamePart4Selected, wxCommandEvent)        \
  X(OnFileNamePart4TextChange, wxCommandEvent) X(OnFileNameCaseChange, wxCommandEvent)           \
  X(OnFileNameExtChange, wxCommandEvent) X(OnFileNameDateFormatChange, wxCommandEvent)           \
  X(OnFileNameDateSeparatorChange, wxCommandEvent)                                               \
  X(OnFileNameSequenceStartChange, wxCommandEvent)                                               \
  X(OnFileNameSequenceIncrementChange, wxCommandEvent)                                           \
  X(OnFileNameSequenceDigitsChange, wxCommandEvent) X(OnSaveToSameAsOriginal, wxCommandEvent)    \
  X(OnSaveToSubfolder, wxCommandEvent) X(OnSubfolderNameTextChange, wxCommandEvent)              \
  X(OnSaveToFolder, wxCommandEvent) X(OnSelectSaveToFolder, wxCommandEvent)                      \
  X(OnPreserveSubfoldersChange, wxCommandEvent) X(OnOpenWithAppChange, wxCommandEvent)           \
  X(OnSelectOpenWithApp, wxCommandEvent)
// clang-format on

// The protected members the tests read.
// clang-format off
#define MAIN_FRAME_MEMBERS(X)                                                                    \
  X(m_MenuBar) X(m_FileMenu) X(m_LogMenu) X(m_SettingsMenu) X(m_HelpMenu)                        \
  X(m_SelectImagesMenuItem) X(m_SelectFolderMenuItem) X(m_SaveJpegPreviewMenuItem)               \
  X(m_ExitMenuItem) X(m_ShowLogMenuItem) X(m_LogErrorsOnlyMenuItem) X(m_ClearLogMenuItem)        \
  X(m_LoadPresetMenuItem) X(m_SaveRawPresetMenuItem) X(m_SaveRawAndDngPresetMenuItem)            \
  X(m_SaveAllPresetMenuItem) X(m_ResetRawMenuItem) X(m_ResetDngMenuItem)                         \
  X(m_ResetFileNamingMenuItem) X(m_ResetSaveToFolderMenuItem) X(m_ResetAllMenuItem)              \
  X(m_BeepOnFileCompletionMenuItem) X(m_BeepOnQueueCompletionMenuItem)                           \
  X(m_ReduceProcessorUseMenuItem) X(m_BatchImagesOneByOneMenuItem) X(m_ViewHelpMenuItem)         \
  X(m_ContactSupportMenuItem) X(m_InstallLightroomPluginMenuItem) X(m_CheckForUpdatesMenuItem)   \
  X(m_WebSiteMenuItem) X(m_AboutMenuItem) X(m_AcknowledgmentsMenuItem)                           \
  X(m_BannerBitmap) X(m_MainPanel) X(m_SelectImagesButton) X(m_StatusText) X(m_ProgressGauge)    \
  X(m_CancelButton) X(m_SettingsPane) X(m_OptionsNotebook)                                       \
  X(m_RawOptionsPanel) X(m_RawProcessChoice) X(m_CombinePixelShiftCheckBox) X(m_ClarityChoice)   \
  X(m_SharpeningChoice) X(m_DisableLightroomSharpeningCheckBox) X(m_SharpeningMaskingChoice)     \
  X(m_SharpeningMaskingLabel) X(m_RawProcessLabel) X(m_LensSwitchesLabel)                        \
  X(m_VarySharpeningWithISOCheckBox) X(m_BaselineSharpnessChoice)                                \
  X(m_LuminanceNoiseReductionChoice) X(m_DisableLightroomLuminanceNRCheckBox)                    \
  X(m_ColorNoiseReductionChoice) X(m_DisableLightroomColorNRCheckBox) X(m_BaselineNoiseChoice)   \
  X(m_LensCorrectionsChoice) X(m_LensDistortionCheckBox) X(m_LensChromaticAberrationCheckBox)    \
  X(m_LensVignettingCheckBox)                                                                    \
  X(m_DngOptionsPanel) X(m_CameraProfileChoice) X(m_CompressionChoice) X(m_PreviewSizeChoice)    \
  X(m_PreviewQualityChoice) X(m_PreserveOriginalFileDateCheckBox) X(m_LockDngCheckBox)           \
  X(m_PreserveExifCheckBox) X(m_OverwriteMakeCheckBox) X(m_MakeText)                             \
  X(m_PreserveMakernoteCheckBox) X(m_OverwriteModelCheckBox) X(m_ModelText)                      \
  X(m_PreserveIptcXmpCheckBox) X(m_TranslateFilmModeCheckBox) X(m_PreserveAcrSettingsCheckBox)   \
  X(m_AppendKeywordsCheckBox) X(m_KeywordsText)                                                  \
  X(m_FileNamingPanel) X(m_FileNamePart1ComboBox) X(m_FileNamePart2ComboBox)                     \
  X(m_FileNamePart3ComboBox) X(m_FileNamePart4ComboBox) X(m_FileNamePlus1Label)                  \
  X(m_FileNamePlus2Label) X(m_FileNamePlus3Label) X(m_FileNamePlus4Label)                        \
  X(m_FileNameCaseChoice) X(m_FileNameExtChoice) X(m_DateFormatChoice) X(m_DateSeparatorChoice)  \
  X(m_SequenceStartText) X(m_SequenceIncrementText) X(m_SequenceDigitsChoice)                    \
  X(m_FileNameExampleLabel)                                                                      \
  X(m_SaveToFolderPanel) X(m_SaveToSameAsOriginalRadio) X(m_SaveToSubfolderRadio)                \
  X(m_SubfolderNameText) X(m_SaveToFolderRadio) X(m_SaveToFolderPathText)                        \
  X(m_SelectSaveToFolderButton) X(m_PreserveSubfoldersCheckBox) X(m_OpenWithAppCheckBox)         \
  X(m_OpenWithAppPathText) X(m_SelectOpenWithAppButton)
// clang-format on

// MainFrameBase with its members opened up for the tests. With `record` set, every handler slot
// notes its name in `calls` and consumes the event; otherwise the layout's own bodies run.
class MainFrameProbe : public MainFrameBase {
 public:
  // `parent` defaults to null so a test can build a top-level frame. `record` defaults to false,
  // which leaves the layout's own handler bodies in charge and keeps `calls` empty.
  explicit MainFrameProbe(wxWindow* parent = nullptr, bool record = false) : MainFrameBase(parent), record_(record) {}

  using MainFrameBase::FitToContent;
// Each listed name becomes `using MainFrameBase::name;` in the public section, so a test can write
// probe.m_CancelButton. A name that is not a member of MainFrameBase fails to compile.
#define MAIN_FRAME_PROBE_USING(name) using MainFrameBase::name;
  // Expands to one using-declaration per listed member. The helper macro is undefined straight
  // after, so it does not leak into files that include this header.
  MAIN_FRAME_MEMBERS(MAIN_FRAME_PROBE_USING)
#undef MAIN_FRAME_PROBE_USING

  std::vector<std::string> calls;

 protected:
// One override per handler. With record_ false it calls the base body, so the probe behaves like
// the plain frame. With record_ true it pushes the stringised name, e.g. "OnCancel", and returns
// without calling the base or event.Skip(). The event then stops there and the layout's body never
// runs, so a test can count exactly which slot a widget's event was bound to.
#define MAIN_FRAME_PROBE_RECORD(name, Event)         \
  void name(Event& event) override {                 \
    if (!record_) return MainFrameBase::name(event); \
    calls.push_back(#name);                          \
  }
  // `override` requires each slot to be virtual in MainFrameBase with exactly the listed event
  // type. A wrong type in the list is therefore a compile error, not a silent new overload that
  // would never be called.
  MAIN_FRAME_HANDLERS(MAIN_FRAME_PROBE_RECORD)
#undef MAIN_FRAME_PROBE_RECORD

 private:
  // Read on every handler call and set only in the constructor, so a probe records or forwards for
  // its whole lifetime.
  bool record_;
};
