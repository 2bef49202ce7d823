#pragma once
// The main window: the layout's controls with their behaviour. Every option handler writes its
// configuration key at once and keeps the live settings record in step; SetupOptionsPanel reads
// every key back into the controls; files dropped, chosen or forwarded become conversion jobs.
#include <wx/dnd.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/FileIntake.h"
#include "gui/layout/MainFrameBase.h"
#include "settings/ConversionSettings.h"
#include "settings/FileNaming.h"
#include "settings/Presets.h"

class MainFrameHost;
class wxDirDialog;
class MainFrame;

// The drop target of the main window: every drop is accepted and queued as typed files.
class MainFrameFileDropHandler : public wxFileDropTarget {
 public:
  explicit MainFrameFileDropHandler(MainFrame* frame) : frame_(frame) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

 private:
  MainFrame* frame_;
};

// Process codes of the "RAW Process:" items.
int RawProcessCodeForItem(int item);
int RawProcessItemForCode(int code);

// The folder an accepted folder dialog holds. The toolkit reads the chooser's answer as UTF-8 and
// gives an empty path for a name that is not, so the chooser's bytes are read instead (through the
// toolkit library already loaded).
wxString ChosenFolder(const wxDirDialog& dialog);

class MainFrame : public MainFrameBase, public FileNamingView {
 public:
  MainFrame(MainFrameHost& host, wxWindow* parent = nullptr);
  ~MainFrame() override;

  // Reads every configuration key into the controls, the live settings and the window's fields.
  void SetupOptionsPanel();
  // The start has applied the record of the last close, or found none. Until then the set-ups say
  // nothing about the stored texts longer than their fields take, as the record may replace them;
  // now the log says which of them stay, and so does every later set-up that finds another.
  void StartSetUpDone();

  // Queues `files` (full paths). `typed`: the list comes from outside the program's own dialogs
  // (drop, command line, second instance), so each path is tested and sorted by its extension.
  // `baseDepth`: the leading folder names not recreated under the save-to folder (-1: none are).
  // A list longer than one slice (kFilesPerAddSlice) is added a slice at a time between the
  // window's events, lists in the order they came, each with the options of the moment it was
  // handed over; its sequence numbers are taken (and stored) together before its first file is
  // queued. Once the close has begun, a list is not taken: its files are said on standard error
  // not to be queued.
  virtual void AddFiles(const wxArrayString& files, bool typed, int baseDepth);
  // The quit has begun, at the close or earlier (a signal, while a dialog still holds the close
  // off): no list is taken from now on, and the files still being added are said on standard
  // error not to be queued.
  void BeginQuit();
  // Files handed to AddFiles that are neither queued nor passed over yet: queued work for the
  // close question.
  size_t FilesWaitingToBeAdded() const;
  virtual void UpdateProgress(wxThreadEvent& event);
  virtual void ShowCanceling();
  // Asks for raw files and queues preview-export jobs with `rawProcessType` (100).
  virtual void SaveJpegPreviews(int rawProcessType);
  // Queues the jobs of preview export for `paths` (the part of SaveJpegPreviews after the dialog).
  void QueuePreviewJobs(const wxArrayString& paths, int rawProcessType);

  // Loads a user camera profile from a DCP or DNG file: 0 loaded, -99 embedding forbidden, -1 any
  // other failure.
  int LoadCameraProfileFrom(const wxString& path);
  // Runs the preset load and the set-up that follows it. With `profileOnly` the store keeps its
  // values: only the user camera profile, which the window holds, is taken from the preset, and
  // with it the user-profile selection that the set-up before had to drop for want of it. Applied
  // from the record of the last close, the load says in the log which stored texts longer than
  // their fields the record's own texts replaced, and which of the record's texts it left out for
  // their length (a chosen preset's are errors).
  void LoadPresetFrom(const wxString& path, bool profileOnly = false);
  void SavePreset(int scope, const wxString& path = wxString());

  // The option resets: delete their groups and run the set-up again.
  void ResetRawOptions();
  void ResetDngOptions();
  void ResetFileNamingOptions();
  void ResetSaveToFolderOptions();
  void ResetAllOptions();

  // State shared by the handlers.
  ConversionSettings liveSettings;
  UserCameraProfile customProfile;  // the user camera profile: name and DCP bytes
  FileNaming naming;                // the output-naming fields and the sequence counter
  SaveToOptions saveTo;
  MainFrameFileDropHandler* dropTarget = nullptr;  // owned by the window once installed

 protected:
  // Modal interaction, overridable so tests can answer in place of the user.
  virtual int ShowMessage(const wxString& message, const wxString& caption, long style);
  // Returns false when cancelled.
  virtual bool ChooseFiles(const wxString& message, const wxString& wildcard, bool multiple,
                           const wxString& defaultFolder, wxArrayString& paths);
  virtual bool ChooseFolder(const wxString& message, wxString& path);

  // The options a queued job takes: those of the moment its list was handed over.
  struct JobOptions {
    ConversionSettings settings;
    UserCameraProfile profile;
  };
  // The external-edit hand-off of one existing TIFF or DNG.
  void HandOverExternalEdit(const wxString& path, const JobOptions& options);
  // `note`, when given, is said in the job's log before its first stage.
  void QueueJob(const wxString& input, const wxString& output, uint8_t kind, const JobOptions& options,
                const wxString& note = wxString());

  // FileNamingView
  void ShowExampleName(const wxString& name) override;
  void ShowSequenceStart(const wxString& text) override;
  void ResetSequenceStartText() override;
  void ResetSequenceIncrementText() override;

  // Handlers of the layout.
  void OnClose(wxCloseEvent& event) override;
  void OnFocusKeepDefault(wxFocusEvent& event) override;
  void OnCancelButtonFocus(wxFocusEvent& event) override;
  void OnShowHideSettings(wxCollapsiblePaneEvent& event) override;
  void OnExit(wxCommandEvent& event) override;
  void OnSelectImagesToConvert(wxCommandEvent& event) override;
  void OnSelectFolderToConvert(wxCommandEvent& event) override;
  void OnSaveJpegPreviewSidecar(wxCommandEvent& event) override;
  void OnCancel(wxCommandEvent& event) override;
  void OnShowLog(wxCommandEvent& event) override;
  void OnLogErrorsOnly(wxCommandEvent& event) override;
  void OnClearLog(wxCommandEvent& event) override;
  void OnLoadPreset(wxCommandEvent& event) override;
  void OnSaveRawOptionsToPreset(wxCommandEvent& event) override;
  void OnSaveRawAndDngOptionsToPreset(wxCommandEvent& event) override;
  void OnSaveAllOptionsToPreset(wxCommandEvent& event) override;
  void OnResetRawOptions(wxCommandEvent&) override { ResetRawOptions(); }
  void OnResetDngOptions(wxCommandEvent&) override { ResetDngOptions(); }
  void OnResetFileNamingOptions(wxCommandEvent&) override { ResetFileNamingOptions(); }
  void OnResetSaveToFolderOptions(wxCommandEvent&) override { ResetSaveToFolderOptions(); }
  void OnResetAllOptions(wxCommandEvent&) override { ResetAllOptions(); }
  void OnBeepOnFileCompletion(wxCommandEvent& event) override;
  void OnBeepOnQueueCompletion(wxCommandEvent& event) override;
  void OnReduceProcessorUse(wxCommandEvent& event) override;
  void OnBatchImagesOneByOne(wxCommandEvent& event) override;
  void OnViewHelp(wxCommandEvent& event) override;
  void OnContactSupport(wxCommandEvent& event) override;
  void OnInstallLightroomPlugin(wxCommandEvent& event) override;
  void OnCheckForUpdates(wxCommandEvent& event) override;
  void OnWebSite(wxCommandEvent& event) override;
  void OnAbout(wxCommandEvent& event) override;
  void OnAcknowledgments(wxCommandEvent& event) override;

  // "RAW Options"
  void OnChooseRawProcess(wxCommandEvent& event) override;
  void OnCombinePixelShift(wxCommandEvent& event) override;
  void OnChooseClarity(wxCommandEvent& event) override;
  void OnChooseSharpening(wxCommandEvent& event) override;
  void OnDisableLightroomSharpening(wxCommandEvent& event) override;
  void OnChooseSharpeningMasking(wxCommandEvent& event) override;
  void OnVarySharpeningWithISO(wxCommandEvent& event) override;
  void OnChooseBaselineSharpness(wxCommandEvent& event) override;
  void OnChooseLuminanceNoiseReduction(wxCommandEvent& event) override;
  void OnDisableLightroomLuminanceNR(wxCommandEvent& event) override;
  void OnChooseColorNoiseReduction(wxCommandEvent& event) override;
  void OnDisableLightroomColorNR(wxCommandEvent& event) override;
  void OnChooseBaselineNoise(wxCommandEvent& event) override;
  void OnChooseLensCorrections(wxCommandEvent& event) override;
  void OnLensDistortionChange(wxCommandEvent& event) override;
  void OnLensChromaticAberrationChange(wxCommandEvent& event) override;
  void OnLensVignettingChange(wxCommandEvent& event) override;
  // "DNG Options"
  void OnDngCameraProfileChange(wxCommandEvent& event) override;
  void OnDngCompressionOptionChange(wxCommandEvent& event) override;
  void OnPreviewSizeChange(wxCommandEvent& event) override;
  void OnPreviewQualityChange(wxCommandEvent& event) override;
  void OnDngPreserveOriginalFileDate(wxCommandEvent& event) override;
  void OnLockDngChange(wxCommandEvent& event) override;
  void OnDngExifChange(wxCommandEvent& event) override;
  void OnDngOverwriteMakeChange(wxCommandEvent& event) override;
  void OnDngMakeTextChanged(wxCommandEvent& event) override;
  void OnDngMakernoteChange(wxCommandEvent& event) override;
  void OnDngOverwriteModelChange(wxCommandEvent& event) override;
  void OnDngModelTextChanged(wxCommandEvent& event) override;
  void OnDngIptcXmpChange(wxCommandEvent& event) override;
  void OnDngTranslateFilmSimChange(wxCommandEvent& event) override;
  void OnAcrSettingsChange(wxCommandEvent& event) override;
  void OnDngXmpKeywordsChange(wxCommandEvent& event) override;
  void OnKeywordsTextChange(wxCommandEvent& event) override;
  // "File Naming"
  void OnFileNamePart1Selected(wxCommandEvent&) override {}
  void OnFileNamePart2Selected(wxCommandEvent&) override {}
  void OnFileNamePart3Selected(wxCommandEvent&) override {}
  void OnFileNamePart4Selected(wxCommandEvent&) override {}
  void OnFileNamePart1TextChange(wxCommandEvent& event) override;
  void OnFileNamePart2TextChange(wxCommandEvent& event) override;
  void OnFileNamePart3TextChange(wxCommandEvent& event) override;
  void OnFileNamePart4TextChange(wxCommandEvent& event) override;
  void OnFileNameCaseChange(wxCommandEvent& event) override;
  void OnFileNameExtChange(wxCommandEvent& event) override;
  void OnFileNameDateFormatChange(wxCommandEvent& event) override;
  void OnFileNameDateSeparatorChange(wxCommandEvent& event) override;
  void OnFileNameSequenceStartChange(wxCommandEvent& event) override;
  void OnFileNameSequenceIncrementChange(wxCommandEvent& event) override;
  void OnFileNameSequenceDigitsChange(wxCommandEvent& event) override;
  // "Save to Folder"
  void OnSaveToSameAsOriginal(wxCommandEvent& event) override;
  void OnSaveToSubfolder(wxCommandEvent& event) override;
  void OnSubfolderNameTextChange(wxCommandEvent& event) override;
  void OnSaveToFolder(wxCommandEvent& event) override;
  void OnSelectSaveToFolder(wxCommandEvent& event) override;
  void OnPreserveSubfoldersChange(wxCommandEvent& event) override;
  void OnOpenWithAppChange(wxCommandEvent& event) override;
  void OnSelectOpenWithApp(wxCommandEvent& event) override;

  MainFrameHost& host_;

 private:
  // The close question, asked while jobs are queued or other starts' files wait to be queued:
  // true when the quit goes ahead.
  bool QuitConfirmed();
  void ChooseBanner();
  void KeepDefaultButton();
  void ShowSaveToControls(int location);
  // Shows the stored text of `key` in its field, without a change event. A text longer than the
  // field takes stays whole in the store and the live record, which the jobs take; the field shows
  // its beginning, and the set-up lists the text for SayLongStoredTexts.
  void ShowStoredText(wxTextEntry* field, const char* key, const wxString& text);
  // Says in the program's log, once for each, the texts longer than their fields that the last
  // set-up listed (not before the start's set-up is done).
  void SayLongStoredTexts();
  // Adds one line (without its line feed) to the program's log.
  void Say(const wxString& line);
  void ResetGroups(const char* function, std::initializer_list<const char*> groups);
  // Writes an integer option from a handler; false (and logged) when the store is missing.
  bool WriteIntOption(const char* function, const char* key, int value);
  bool WriteTextOption(const char* function, const char* key, const wxString& text);
  void RevertCameraProfileChoice();
  // The user camera profile the close's user-settings record carries.
  UserCameraProfile ProfileForTheRecord() const;

  // Adding files: the lists not yet queued, first the one being added.
  struct PendingList;
  void OnIdleAddFiles(wxIdleEvent& event);
  // Adds up to one slice of files from the pending lists; true while files remain that can be
  // added now (not when a list waits for its sequence numbers: a timer comes back for it).
  bool AddSlice();
  void AddNextFile(PendingList& list);
  // Drops the files not yet added; returns how many there were.
  size_t StopAdding();
  // The status line and the progress controls for the jobs and the files being added.
  void ShowProgress();

  std::deque<std::shared_ptr<PendingList>> adding_;
  bool inSlice_ = false;
  bool closing_ = false;    // the close has begun: no list is taken any more
  wxTimer addResumeTimer_;  // wakes the adding again after a modal dialog, or to take a list's numbers

  bool progressBound_ = false;
  // The last set-up found the user camera profile selected without a held profile and selected
  // the first profile in the store instead.
  bool userProfileSelectionDropped_ = false;
  // The user loaded a user camera profile in this copy (from a profile file, or from a preset other
  // than the user-settings record).
  bool profileChosenHere_ = false;
  // The stored texts longer than their fields take that the last set-up found, by key, in the
  // window's order, and those that the log has named.
  std::vector<std::pair<const char*, wxString>> longTexts_;
  std::map<std::string, wxString> longTextsSaid_;
  bool starting_ = true;  // the start's set-up is not done (StartSetUpDone)
};

// Files added at once; a longer list goes on between the window's events (about 10 ms a slice).
inline constexpr size_t kFilesPerAddSlice = 1000;

// The store's missing-store message of the set-up and the resets.
inline constexpr const char* kSetupStoreMissingText = "ERROR: Unable to load Sorvanel Brannock config file.\n";
