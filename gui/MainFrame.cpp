#include "gui/MainFrame.h"

#include <dlfcn.h>
#include <glib.h>
#include <wx/aboutdlg.h>
#include <wx/dirdlg.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/ConversionJob.h"
#include "engine/JobPipeline.h"
#include "engine/ModalDialogs.h"
#include "gui/AckDialog.h"
#include "gui/CameraProfileFile.h"
#include "gui/ExternalEdit.h"
#include "gui/LightroomPlugin.h"
#include "gui/MainFrameHost.h"
#include "gui/layout/BitmapResources.h"
#include "gui/layout/WindowPlacement.h"
#include "rawinput/RawLoader.h"
#include "settings/ConfigStore.h"
#include "settings/FilePaths.h"
#include "settings/OptionKeys.h"

namespace {

constexpr int kRawProcessCodes[13] = {10, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 0, 1};

const char* const kSupportAddress = "https://www.sorvanel.com/support";
const char* const kUpdatesAddress = "https://www.sorvanel.com/brannock/latest";
const char* const kWebSiteAddress = "https://www.sorvanel.com";

// Error lines of the window go to the toolkit's log with this file name as the source.
void LogFrameError(int line, const char* function, const char* text) {
  LogSettingsError("MainFrame", line, function, text);
}
#define FRAME_ERROR(function, text) LogFrameError(__LINE__, function, text)

ConfigStore Store() { return ConfigStore::Global(); }

wxString BaseNameOf(const wxString& path) { return wxFileName(path).GetName(); }

// The options whose texts are stored, named as the window shows them.
struct StoredTextOption {
  const char* key;
  const char* name;
};
constexpr StoredTextOption kStoredTextOptions[] = {
    {"/dngOptions/make", "\"Overwrite make\" on the DNG Options page"},
    {"/dngOptions/model", "\"Overwrite model\" on the DNG Options page"},
    {"/dngOptions/xmpKeywords", "\"Append XMP Keywords (comma separated)\" on the DNG Options page"},
    {kKeyFileNameParts[0], "part 1 of the file name on the File Naming page"},
    {kKeyFileNameParts[1], "part 2 of the file name on the File Naming page"},
    {kKeyFileNameParts[2], "part 3 of the file name on the File Naming page"},
    {kKeyFileNameParts[3], "part 4 of the file name on the File Naming page"},
    {"/saveToOptions/saveToSubfolderName", "\"Subfolder with original(s)\" on the Save to Folder page"},
    {kKeySaveToFolderPath, "\"Use\" on the Save to Folder page"},
    {kKeyOpenWithAppPath, "\"After save open with\" on the Save to Folder page"},
};

// A stored text's option as the log names it: as the window does, and by its key.
wxString StoredTextOptionName(const char* key) {
  for (const StoredTextOption& option : kStoredTextOptions)
    if (std::string_view(option.key) == key) return wxString::Format("%s (%s)", option.name, key);
  return key;
}

// Says on standard error that `count` files were not queued because the program was closed.
void SayNotQueued(size_t count) {
  if (count > 0)
    std::fprintf(stderr, "The program was closed while adding files: %zu of them were not queued.\n", count);
}

}  // namespace

wxString ChosenFolder(const wxDirDialog& dialog) {
  using GetFilename = char* (*)(void* chooser);
  static const auto getFilename = reinterpret_cast<GetFilename>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
  if (getFilename && dialog.GetHandle()) {
    if (char* bytes = getFilename(dialog.GetHandle())) {
      const wxString path = PathFromBytes(bytes);
      g_free(bytes);
      return path;
    }
  }
  return dialog.GetPath();
}

int RawProcessCodeForItem(int item) { return item >= 1 && item <= 12 ? kRawProcessCodes[item] : 10; }

int RawProcessItemForCode(int code) {
  for (int item = 0; item < 13; ++item)
    if (kRawProcessCodes[item] == code) return item;
  return 0;
}

bool MainFrameFileDropHandler::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) {
  if (!names.empty()) frame_->AddFiles(names, true, -1);
  return true;
}

MainFrame::MainFrame(MainFrameHost& host, wxWindow* parent)
    : MainFrameBase(parent), naming(Store(), liveSettings, this), host_(host) {
  ChooseBanner();
  // The fields whose texts are stored take no more than a setting holds. The bound comes before
  // the set-up shows the stored texts: set on a field that shows a longer text, the toolkit would
  // cut that text and raise the field's change event, whose handler stores the cut text.
  for (wxTextEntry* field :
       std::initializer_list<wxTextEntry*>{m_MakeText, m_ModelText, m_KeywordsText, m_FileNamePart1ComboBox,
                                           m_FileNamePart2ComboBox, m_FileNamePart3ComboBox, m_FileNamePart4ComboBox,
                                           m_SubfolderNameText, m_SaveToFolderPathText, m_OpenWithAppPathText})
    field->SetMaxLength(kMaxSettingsTextLength);
  SetupOptionsPanel();
  ModalDialogs::Get();  // the adding of a long list waits while a modal dialog is shown
  Bind(wxEVT_IDLE, &MainFrame::OnIdleAddFiles, this);
  addResumeTimer_.SetOwner(this);
  Bind(
      wxEVT_TIMER, [](wxTimerEvent&) { wxWakeUpIdle(); }, addResumeTimer_.GetId());
}

MainFrame::~MainFrame() = default;

void MainFrame::ChooseBanner() {
  // The banner spans the frame's client width, which the settings pane's content decides.
  const int baseWidth = FromDIP(640);
  const int width = std::max(baseWidth, GetClientSize().x);
  const bool dark = wxSystemSettings::GetAppearance().IsDark();
  auto decode = [](const EmbeddedFile& file) {
    wxMemoryInputStream in(file.data, file.size);
    return wxImage(in, wxBITMAP_TYPE_PNG);
  };
  if (width <= 640) {
    if (dark) m_BannerBitmap->SetBitmap(wxBitmap(decode(BrannockBannerSmallDark)));
    return;
  }
  wxImage large = decode(dark ? BrannockBannerLargeDark : BrannockBannerLarge);
  if (!large.IsOk()) return;
  const double pixelsPerDip = baseWidth / 640.0;
  if (large.GetWidth() != width) {
    const double s = width / 1280.0;
    large.Rescale(static_cast<int>(s * 1280), static_cast<int>(s * 256), wxIMAGE_QUALITY_BICUBIC);
  }
  m_BannerBitmap->SetBitmap(wxBitmap(large, -1, pixelsPerDip));
}

void MainFrame::KeepDefaultButton() {
  SetDefaultItem(m_SelectImagesButton);
  m_SelectImagesButton->Refresh();
  m_SelectImagesButton->Update();
}

// ---------------------------------------------------------------------------------------------
// Options panel set-up

void MainFrame::ShowStoredText(wxTextEntry* field, const char* key, const wxString& text) {
  if (text.length() <= kMaxSettingsTextLength) {
    field->ChangeValue(text);
    return;
  }
  // A longer text (from a version without the bound, or written by hand) is the user's: it stays in
  // the store as it is, and the jobs use it whole; presets, which no longer text enters, leave it
  // out. The field, which takes no more than the bound, shows its beginning (given more, it would
  // show nothing), and only a change in the field replaces the stored text. Said in the log once
  // for each such text, after the set-up.
  field->ChangeValue(text.Left(kMaxSettingsTextLength));
  longTexts_.emplace_back(key, text);
}

void MainFrame::SayLongStoredTexts() {
  // A line of the log, not a dialog: a user who keeps a long text on purpose finds it at every
  // start, and a start goes on with its files without waiting for anyone.
  if (starting_) return;
  for (const auto& [key, text] : longTexts_) {
    wxString& said = longTextsSaid_[key];
    if (said == text) continue;
    said = text;
    Say(wxString::Format(
        "The stored text of %s is %zu characters long, longer than the %zu characters its field takes: the settings "
        "file keeps the whole text and the jobs use it, presets (the record of the close among them) leave it out, "
        "and the field shows its first %zu characters; a change in the field stores the field's text in its place.",
        StoredTextOptionName(key), text.length(), kMaxSettingsTextLength, kMaxSettingsTextLength));
  }
}

void MainFrame::StartSetUpDone() {
  starting_ = false;
  SayLongStoredTexts();
}

void MainFrame::Say(const wxString& line) { host_.AddLogLine(line + "\n", kLogStage); }

void MainFrame::SetupOptionsPanel() {
  longTexts_.clear();
  ConfigStore store = Store();
  if (!store.IsAvailable()) {
    FRAME_ERROR("SetupOptionsPanel", kSetupStoreMissingText);
    return;
  }

  // The record, with the profile type and the compression decided by the store.
  const wxString dateFormat = liveSettings.dateFormatString;
  int compressionItem = -1;
  userProfileSelectionDropped_ = !customProfile.IsLoaded() && ReadCameraProfileType(store) == kUserCameraProfileType;
  ReadConversionSettings(store, customProfile.IsLoaded(), liveSettings, &compressionItem);
  liveSettings.dateFormatString = dateFormat;
  liveSettings.cameraProfileName.clear();
  liveSettings.cameraProfileData.clear();

  const ConversionSettings& s = liveSettings;
  m_RawProcessChoice->SetSelection(RawProcessItemForCode(s.rawProcessTypeV4));
  m_CombinePixelShiftCheckBox->SetValue(s.combinePixelShift);
  m_ClarityChoice->SetSelection(s.clarityLevel);
  m_SharpeningChoice->SetSelection(s.sharpeningLevelV2);
  m_SharpeningMaskingChoice->SetSelection(s.sharpeningMaskingLevel);
  m_DisableLightroomSharpeningCheckBox->SetValue(s.disableLightroomSharpening);
  m_VarySharpeningWithISOCheckBox->SetValue(s.varySharpeningWithISO);
  m_BaselineSharpnessChoice->SetSelection(s.baselineSharpnessFlag);
  m_LuminanceNoiseReductionChoice->SetSelection(s.luminanceNoiseReductionLevelV2);
  m_DisableLightroomLuminanceNRCheckBox->SetValue(s.disableLightroomLuminanceNR);
  m_ColorNoiseReductionChoice->SetSelection(s.colorNoiseReductionLevelV2);
  m_DisableLightroomColorNRCheckBox->SetValue(s.disableLightroomColorNR);
  m_BaselineNoiseChoice->SetSelection(s.baselineNoiseFlag);
  m_LensCorrectionsChoice->SetSelection(s.lensCorrectionsType);
  m_LensDistortionCheckBox->SetValue(s.useLensDistortionCorrection);
  m_LensChromaticAberrationCheckBox->SetValue(s.useLensChromaticAberrationCorrection);
  m_LensVignettingCheckBox->SetValue(s.useLensVignettingCorrection);

  m_CameraProfileChoice->SetString(3, customProfile.IsLoaded() ? customProfile.name : wxString("----"));
  m_CameraProfileChoice->SetSelection(s.cameraProfileTypeV3 == kUserCameraProfileType ? 3 : s.cameraProfileTypeV3);
  if (compressionItem >= 0) m_CompressionChoice->SetSelection(compressionItem);
  m_PreserveOriginalFileDateCheckBox->SetValue(s.preserveOriginalFileDate);
  m_LockDngCheckBox->SetValue(s.lockOutputFile);
  m_PreserveExifCheckBox->SetValue(s.preserveExif);
  m_OverwriteMakeCheckBox->SetValue(s.overwriteMake);
  ShowStoredText(m_MakeText, "/dngOptions/make", s.make);
  m_OverwriteModelCheckBox->SetValue(s.overwriteModel);
  ShowStoredText(m_ModelText, "/dngOptions/model", s.model);
  m_PreserveMakernoteCheckBox->SetValue(s.preserveMakernote);
  m_TranslateFilmModeCheckBox->SetValue(s.translateFilmSimulationToCameraProfile);
  m_PreserveIptcXmpCheckBox->SetValue(s.preserveIptcXmp);
  m_PreserveAcrSettingsCheckBox->SetValue(s.preserveAdobeCameraRawSettings);
  m_AppendKeywordsCheckBox->SetValue(s.appendKeywords);
  ShowStoredText(m_KeywordsText, "/dngOptions/xmpKeywords", s.xmpKeywords);
  m_KeywordsText->Enable(s.appendKeywords);
  m_PreviewSizeChoice->SetSelection(s.previewSize);
  m_PreviewQualityChoice->SetSelection(s.previewQuality);

  // Naming: the fields, then the controls (without change events: the values are stored already).
  naming.ReadFromStore();
  wxComboBox* parts[4] = {m_FileNamePart1ComboBox, m_FileNamePart2ComboBox, m_FileNamePart3ComboBox,
                          m_FileNamePart4ComboBox};
  for (int i = 0; i < 4; ++i) ShowStoredText(parts[i], kKeyFileNameParts[i], naming.part[i]);
  m_FileNameCaseChoice->SetSelection(naming.caseFormat);
  m_FileNameExtChoice->SetSelection(naming.extFormat);
  m_DateFormatChoice->SetSelection(naming.dateFormat);
  m_DateSeparatorChoice->SetSelection(naming.separatorFormat);
  m_SequenceStartText->ChangeValue(wxString::Format("%d", naming.SequenceStart()));
  m_SequenceIncrementText->ChangeValue(wxString::Format("%d", naming.sequenceIncrement));
  m_SequenceDigitsChoice->SetSelection(naming.sequenceDigits - 1);
  naming.UpdateFileNameExample();

  // The settings pane, without a pane event.
  const bool showing = store.ReadBool("optionsPanelShowing", true);
  m_SettingsPane->SetLabel(showing ? _("Hide Settings") : _("Show Settings"));
  m_SettingsPane->Collapse(!showing);
  FitToContent();

  m_ProgressGauge->SetValue(0);
  m_ProgressGauge->SetRange(100);
  // Taskbar progress does not exist on this platform: the indicator stays null.
  if (!progressBound_) {
    Bind(wxEVT_THREAD, &MainFrame::UpdateProgress, this);
    progressBound_ = true;
  }
  dropTarget = new MainFrameFileDropHandler(this);
  dropTarget->SetDefaultAction(wxDragCopy);
  SetDropTarget(dropTarget);
  KeepDefaultButton();

  // Save to folder.
  saveTo.saveToLocation = ReadIntOption(store, "/saveToOptions/saveToLocation");
  saveTo.saveToSubfolderName = ReadTextOption(store, "/saveToOptions/saveToSubfolderName");
  ShowStoredText(m_SubfolderNameText, "/saveToOptions/saveToSubfolderName", saveTo.saveToSubfolderName);
  saveTo.folderPath = ReadTextOption(store, "/saveToOptions/folderPath");
  if (saveTo.saveToLocation == 2 && !wxFileName::DirExists(saveTo.folderPath)) {
    saveTo.folderPath.clear();
    saveTo.saveToLocation = 0;
  }
  saveTo.preserveSubfolders = ReadBoolOption(store, "/saveToOptions/preserveSubfolders");
  ShowSaveToControls(saveTo.saveToLocation);
  ShowStoredText(m_SaveToFolderPathText, kKeySaveToFolderPath, saveTo.folderPath);
  m_PreserveSubfoldersCheckBox->SetValue(saveTo.preserveSubfolders);

  m_OpenWithAppCheckBox->SetValue(liveSettings.openWithApp);
  m_OpenWithAppPathText->Enable(liveSettings.openWithApp);
  m_SelectOpenWithAppButton->Enable(liveSettings.openWithApp);
  ShowStoredText(m_OpenWithAppPathText, kKeyOpenWithAppPath, liveSettings.openWithAppPath);
  SayLongStoredTexts();
}

void MainFrame::ShowSaveToControls(int location) {
  m_SaveToSameAsOriginalRadio->SetValue(location == 0);
  m_SaveToSubfolderRadio->SetValue(location == 1);
  m_SaveToFolderRadio->SetValue(location != 0 && location != 1);
  m_SubfolderNameText->Enable(location == 1);
  const bool folder = location != 0 && location != 1;
  m_SaveToFolderPathText->Enable(folder);
  m_SelectSaveToFolderButton->Enable(folder);
  m_PreserveSubfoldersCheckBox->Enable(folder);
}

// ---------------------------------------------------------------------------------------------
// Window, close, pane, default button

void MainFrame::OnClose(wxCloseEvent& event) {
  // Every option was stored when its control changed; the close writes none from the controls,
  // which may be older than what another copy stored since. The record of the close takes the
  // store's values as they are now.
  // Its failure is said on standard error too: at the close the log may never be seen.
  EnsurePresetFolder();
  const wxString record = UserSettingsPresetPath();
  if (!SavePresetFile(Store(), 3, record, ProfileForTheRecord())) {
    const int error = errno;
    const std::string why = error == 0 ? "." : ": " + std::generic_category().message(error) + ".";
    std::fprintf(stderr, "The record of the options at the close was not saved. Cannot write the file \"%s\"%s\n",
                 static_cast<const char*>(record.utf8_str()), why.c_str());
  }

  if (event.CanVeto() && !QuitConfirmed()) {
    event.Veto();
    return;
  }
  BeginQuit();
  host_.StopWorkerThreads();
  event.Skip();
}

void MainFrame::BeginQuit() {
  closing_ = true;
  SayNotQueued(StopAdding());
}

bool MainFrame::QuitConfirmed() {
  // Files that another start handed over, and those of a long list not yet added, count as queued
  // even before they reach the queue; no more are taken while the question is open, and the quit
  // takes none after a yes.
  const size_t handedOver = host_.HoldHandedOverFiles();
  if (host_.GetQueuedJobCount() + FilesWaitingToBeAdded() == 0 && handedOver == 0) return true;
  const int answer = ShowMessage(_("Processing jobs remain in queue. Cancel all processing and quit?"),
                                 _("Sorvanel Brannock"), wxYES_NO);
  if (answer == wxYES) return true;
  host_.ResumeTakingHandedOverFiles();
  return false;
}

UserCameraProfile MainFrame::ProfileForTheRecord() const {
  // Only the user-settings record carries the user camera profile from copy to copy: unless the
  // user chose one in this copy, the record keeps the one it holds now, which another copy may
  // have saved after this one read it. A record without one takes this copy's.
  UserCameraProfile profile = customProfile;
  if (!profileChosenHere_) ReadPresetProfile(UserSettingsPresetPath(), profile, IsUserCameraProfileImage);
  return profile;
}

void MainFrame::OnExit(wxCommandEvent&) { Close(false); }

void MainFrame::OnShowHideSettings(wxCollapsiblePaneEvent& event) {
  const bool collapsed = event.GetCollapsed();
  m_SettingsPane->SetLabel(collapsed ? _("Show Settings") : _("Hide Settings"));
  FitToContent();
  ConfigStore store = Store();
  if (store.IsAvailable()) store.WriteBool("optionsPanelShowing", !collapsed);
}

void MainFrame::OnFocusKeepDefault(wxFocusEvent& event) {
  KeepDefaultButton();
  event.Skip();
}

void MainFrame::OnCancelButtonFocus(wxFocusEvent&) { KeepDefaultButton(); }

// ---------------------------------------------------------------------------------------------
// Modal interaction

int MainFrame::ShowMessage(const wxString& message, const wxString& caption, long style) {
  return wxMessageBox(message, caption, style, this);
}

bool MainFrame::ChooseFiles(const wxString& message, const wxString& wildcard, bool multiple,
                            const wxString& defaultFolder, wxArrayString& paths) {
  long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0);
  wxFileDialog dialog(this, message, defaultFolder, wxEmptyString, wildcard, style);
  if (dialog.ShowModal() == wxID_CANCEL) return false;
  if (multiple)
    dialog.GetPaths(paths);
  else
    paths.Add(dialog.GetPath());
  return true;
}

bool MainFrame::ChooseFolder(const wxString& message, wxString& path) {
  wxDirDialog dialog(this, message, wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) return false;
  path = ChosenFolder(dialog);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Adding files

namespace {

// What adding does with one file of a list, decided before the list's sequence numbers are taken.
enum class AddAction : uint8_t { kQueue, kExternalEdit, kUnsupported, kPassOver };

AddAction ActionFor(const wxString& path) {
  if (!RawFileExists(PathBytes(path))) return AddAction::kPassOver;
  switch (ClassifyInputFile(path)) {
    case InputKind::kRaw: return AddAction::kQueue;
    case InputKind::kExternalEdit: return AddAction::kExternalEdit;
    case InputKind::kSidecar: return AddAction::kPassOver;
    case InputKind::kUnsupported: return AddAction::kUnsupported;
  }
  return AddAction::kPassOver;
}

// Pause before a look whether the modal dialog that holds up the adding has gone, or whether the
// settings file's lock that a list's numbers wait for is had.
constexpr int kAddResumeMs = 100;

}  // namespace

// A list handed to AddFiles. Its files are first sorted into actions (a typed list's files are
// tried for reading and sorted by extension), then its sequence numbers are taken, then its files
// are queued in their order.
struct MainFrame::PendingList {
  wxArrayString files;
  int baseDepth = -1;
  JobOptions options;
  SaveToOptions saveTo;
  OutputNamePattern names;
  std::vector<AddAction> actions;  // one for each file sorted so far
  size_t raws = 0;                 // files to queue among them
  bool numbered = false;
  int number = 0;  // the next file's sequence number, once numbered
  int increment = 1;
  wxString notShared;  // why the numbers may be given again (SequenceRange::notShared), if they may
  size_t next = 0;     // the next file to queue

  bool Sorted() const { return actions.size() == files.size(); }
};

void MainFrame::QueueJob(const wxString& input, const wxString& output, uint8_t kind, const JobOptions& options,
                         const wxString& note) {
  auto job = std::make_unique<ConversionJob>(wxFileName(input), wxFileName(output), options.settings, kind);
  job->note = note;
  if (job->settings.cameraProfileTypeV3 == kUserCameraProfileType && !options.profile.data.empty()) {
    job->SetCameraProfileName(options.profile.name);
    job->SetCameraProfileData(options.profile.data.size(), options.profile.data.data());
  }
  host_.EnqueueJob(job.release());
}

void MainFrame::AddFiles(const wxArrayString& files, bool typed, int baseDepth) {
  // Once the close has begun the workers are stopped: a list that comes now (a second start's
  // files taken just before the quit and handed to the window after the close) would never be
  // written, so it takes no sequence numbers, which would leave the counter past the files
  // written, and is said not to be queued.
  if (closing_) {
    SayNotQueued(files.size());
    return;
  }
  auto list = std::make_shared<PendingList>();
  list->files = files;
  list->baseDepth = baseDepth;
  list->options = {liveSettings, customProfile};
  list->saveTo = saveTo;
  list->names = naming.Pattern();
  if (!typed) {
    list->actions.assign(files.size(), AddAction::kQueue);
    list->raws = files.size();
  }
  adding_.push_back(list);
  // A list that fits into one slice, after any list before it, is queued before this returns.
  if (!inSlice_ && adding_.size() == 1 && AddSlice()) wxWakeUpIdle();
}

size_t MainFrame::FilesWaitingToBeAdded() const {
  size_t waiting = 0;
  for (const auto& list : adding_) waiting += list->files.size() - list->next;
  return waiting;
}

size_t MainFrame::StopAdding() {
  const size_t waiting = FilesWaitingToBeAdded();
  adding_.clear();
  addResumeTimer_.Stop();
  return waiting;
}

void MainFrame::OnIdleAddFiles(wxIdleEvent& event) {
  event.Skip();
  if (adding_.empty() || inSlice_) return;
  // A question or a file dialog is answered first: the files of a slice may ask questions too.
  if (ModalDialogs::Get().AnyShown()) {
    if (!addResumeTimer_.IsRunning()) addResumeTimer_.StartOnce(kAddResumeMs);
    return;
  }
  if (AddSlice()) event.RequestMore();
}

bool MainFrame::AddSlice() {
  inSlice_ = true;
  size_t budget = kFilesPerAddSlice;
  // A modal question shown for a file runs the event loop: a close or a cancel in it empties the
  // pending lists, and the slice ends there.
  auto current = [this](const std::shared_ptr<PendingList>& list) {
    return !adding_.empty() && adding_.front() == list;
  };
  bool waitingForNumbers = false;
  while (budget > 0 && !adding_.empty()) {
    const std::shared_ptr<PendingList> list = adding_.front();
    for (; budget > 0 && !list->Sorted(); --budget) {
      const AddAction action = ActionFor(list->files[list->actions.size()]);
      list->actions.push_back(action);
      if (action == AddAction::kQueue) ++list->raws;
    }
    if (!list->Sorted()) break;
    if (!list->numbered) {
      const std::optional<SequenceRange> range = naming.ReserveSequenceNumbers(list->raws);
      if (!range) {
        // Another copy holds the settings file's lock past the wait the window allows: the list
        // (and those after it) waits for its numbers while the window goes on, and the adding
        // asks again shortly. No number is taken until the lock is had.
        waitingForNumbers = true;
        break;
      }
      list->number = range->first;
      list->increment = range->increment;
      list->notShared = range->notShared;
      list->numbered = true;
      naming.UpdateFileNameExample();
    }
    for (; budget > 0 && list->next < list->files.size() && current(list); --budget) AddNextFile(*list);
    if (list->next == list->files.size() && current(list)) adding_.pop_front();
  }
  inSlice_ = false;
  ShowProgress();
  if (waitingForNumbers && !addResumeTimer_.IsRunning()) addResumeTimer_.StartOnce(kAddResumeMs);
  return !adding_.empty() && !waitingForNumbers;
}

void MainFrame::AddNextFile(PendingList& list) {
  const wxString& path = list.files[list.next];
  const AddAction action = list.actions[list.next];
  ++list.next;
  switch (action) {
    case AddAction::kQueue: {
      const wxString base = BaseNameOf(path);
      const wxString name = list.names.Name(base, list.number);
      // Said in the job's log when the file's name holds the number: the name may be another
      // file's too. A name without the number is the same whatever number the file took.
      const wxString note =
          list.notShared.empty() || !list.names.UsesSequenceNumber(base)
              ? wxString()
              : wxString::Format(
                    "WARNING: Sequence number %d may be given again, by another copy of the program or "
                    "a later start: the counter after it is not in the settings file. %s",
                    list.number, list.notShared);
      list.number = NextSequenceNumber(list.number, list.increment);
      const wxString folder = OutputFolderFor(path, list.saveTo, list.baseDepth);
      QueueJob(path, wxFileName(folder, name).GetFullPath(), kJobKindOrdinary, list.options, note);
      break;
    }
    case AddAction::kExternalEdit: HandOverExternalEdit(path, list.options); break;
    case AddAction::kUnsupported:
      ShowMessage(
          _("Unsupported image file type.") + " " + _("Images must be Canon RAW files (CR2 or CR3).") + "\n\n" + path,
          wxEmptyString, wxOK);
      break;
    case AddAction::kPassOver: break;
  }
}

void MainFrame::HandOverExternalEdit(const wxString& path, const JobOptions& options) {
  wxString stubMaster;
  const StubResult stub = ReadExternalEditStub(path, stubMaster);
  if (stub == StubResult::kMasterPath) {
    const wxString master = ResolveStubMaster(stubMaster, path);
    if (master.empty()) {
      ShowMessage(_("Unable to find the associated RAW file from Lightroom plug-in information."), wxEmptyString, wxOK);
      return;
    }
    QueueJob(master, path, kJobKindExternalEdit, options);
    return;
  }

  const NameSearchResult found = FindMasterByName(path);
  if (found.master.empty()) {
    ShowMessage(wxString::Format(_("Unable to find an associated RAW file for external edit image named \"%s\"."),
                                 BaseNameOf(path)),
                wxEmptyString, wxOK);
    return;
  }
  const wxFileName image(path);
  if (found.byMarker && image.GetExt().Lower() == "dng" && image.GetName().Contains("SorvanelEdit")) {
    QueueJob(found.master, path, kJobKindExternalEdit, options);
    return;
  }
  // The question names the real kinds: the handed-over DNG or TIFF, the CR2 or CR3 master.
  const wxString imageKind = image.GetExt().Lower() == "dng" ? "DNG" : "TIFF";
  const wxString rawKind = wxFileName(found.master).GetExt().Upper();
  const wxString question =
      wxString::Format(_("An associated RAW was found for this %s image. Do you want to process the %s and "
                         "overwrite this %s with the converted DNG?"),
                       imageKind, rawKind, imageKind) +
      "\n\n" + wxString::Format(_("RAW file: %s\nImage to overwrite: %s"), found.master, path);
  if (ShowMessage(question, _("Sorvanel Brannock"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) == wxYES)
    QueueJob(found.master, path, kJobKindExternalEdit, options);
}

void MainFrame::OnSelectImagesToConvert(wxCommandEvent&) {
  wxArrayString paths;
  if (!ChooseFiles(_("Select Image(s) to Convert"), "Canon RAW images (*.cr3;*.cr2)|*.cr3;*.CR3;*.cr2;*.CR2", true,
                   wxEmptyString, paths))
    return;
  if (!paths.empty()) AddFiles(paths, false, -1);
}

void MainFrame::OnSelectFolderToConvert(wxCommandEvent&) {
  wxString folder;
  if (!ChooseFolder(_("Select Folder With Image(s) to Convert"), folder)) return;
  const int depth = saveTo.preserveSubfolders ? FolderDepth(folder) : 0;
  const wxArrayString files = ListRawFilesRecursively(folder);
  if (files.empty()) return;
  AddFiles(files, false, depth);
  naming.UpdateFileNameExample();
}

// ---------------------------------------------------------------------------------------------
// Progress

void MainFrame::UpdateProgress(wxThreadEvent&) { ShowProgress(); }

void MainFrame::ShowProgress() {
  int percent = 0, jobsDone = 0, jobCount = 0;
  host_.GetProgress(percent, jobsDone, jobCount);
  wxString status;
  if (!adding_.empty()) {
    const PendingList& list = *adding_.front();
    status = list.Sorted()
                 ? wxString::Format(_("Adding files: %zu of %zu..."), list.next, list.files.size())
                 : wxString::Format(_("Checking files: %zu of %zu..."), list.actions.size(), list.files.size());
  }
  if (jobCount <= 0) {
    m_StatusText->SetLabel(status.empty() ? _("Idle") : status);
    if (m_ProgressGauge->IsEnabled()) {
      m_ProgressGauge->SetValue(0);
      m_ProgressGauge->Disable();
    }
    m_CancelButton->Enable(!adding_.empty());  // a cancel stops the adding too
    return;
  }
  m_StatusText->SetLabel(status.empty() ? wxString::Format(_("Processing image %d of %d..."), jobsDone + 1, jobCount)
                                        : status);
  m_ProgressGauge->Enable();
  m_CancelButton->Enable();  // shown enabled whenever processing is shown
  if (percent > 0)
    m_ProgressGauge->SetValue(std::min(percent, 100));
  else
    m_ProgressGauge->Pulse();
}

void MainFrame::ShowCanceling() {
  m_StatusText->SetLabel(_("Canceling..."));
  m_CancelButton->Disable();
  m_ProgressGauge->Pulse();
}

void MainFrame::OnCancel(wxCommandEvent&) {
  StopAdding();
  host_.CancelAllJobs();
}

// ---------------------------------------------------------------------------------------------
// Log menu

void MainFrame::OnShowLog(wxCommandEvent&) {
  wxMenuItem* item = GetMenuBar()->FindItem(ID_SHOW_LOG);
  if (!item) return;
  if (item->GetItemLabel().StartsWith("Show")) {
    item->SetItemLabel(_("Hide\tCtrl+L"));
    host_.ShowLogWindow(true);
  } else {
    item->SetItemLabel(_("Show\tCtrl+L"));
    host_.ShowLogWindow(false);
  }
}

void MainFrame::OnLogErrorsOnly(wxCommandEvent& event) {
  const bool on = event.GetInt() != 0;
  Store().WriteBool("/logErrorsOnly", on);
  host_.SetLogErrorsOnly(on);
}

void MainFrame::OnClearLog(wxCommandEvent&) { host_.ClearLog(); }

// ---------------------------------------------------------------------------------------------
// Presets and resets

void MainFrame::LoadPresetFrom(const wxString& path, bool profileOnly) {
  ConfigStore store = Store();
  // With `profileOnly` the preset's options go to a store without files that is dropped afterwards.
  std::unique_ptr<wxFileConfig> scratch;
  if (profileOnly) {
    scratch = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    store = ConfigStore(scratch.get());
  }
  // A preset from elsewhere may name any program as the viewer started after each job: the user
  // decides whether it is used. The user-settings preset is the program's own record.
  ViewerConfirm confirmViewer;
  const bool userChosen = wxFileName(path).GetFullPath() != wxFileName(UserSettingsPresetPath()).GetFullPath();
  if (userChosen) {
    confirmViewer = [this](const wxString& application) {
      const wxString question =
          wxString::Format(_("This preset opens every converted image with the application\n\n%s\n\nDo you "
                             "want to use this application? If you answer No, the current setting is kept."),
                           application);
      return ShowMessage(question, _("Sorvanel Brannock"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) == wxYES;
    };
  }
  // The record's texts take the place of the store's. Those of the store longer than their fields
  // take, which the set-up would say are kept, are looked at again after the load.
  const bool recordOptions = !userChosen && !profileOnly;
  std::vector<std::pair<const char*, wxString>> longBefore;
  if (recordOptions) {
    for (const StoredTextOption& option : kStoredTextOptions) {
      wxString text = ReadTextOption(store, option.key);
      if (text.length() > kMaxSettingsTextLength) longBefore.emplace_back(option.key, std::move(text));
    }
  }
  // A text of the record longer than a setting holds is left out as from any preset; it is the
  // program's own record (an older version's), so it is said in the log, not as an error.
  std::vector<LeftOutText> leftOut;
  const UserCameraProfile held = customProfile;
  const PresetLoadResult result =
      LoadPresetFile(store, path, customProfile, IsUserCameraProfileImage, confirmViewer,
                     userChosen ? PresetOrigin::kChosen : PresetOrigin::kRecord, userChosen ? nullptr : &leftOut);
  if (result != PresetLoadResult::kApplied) return;
  if (userChosen && (customProfile.name != held.name || customProfile.data != held.data)) profileChosenHere_ = true;
  // The set-up before may have replaced the store's user-profile selection for want of a profile:
  // with the profile back, so is the selection.
  if (profileOnly && userProfileSelectionDropped_ && customProfile.IsLoaded() && ReadCameraProfileType(Store()) == 1)
    Store().WriteInt(kKeyCameraProfileTypeV3, kUserCameraProfileType);
  if (recordOptions) {
    for (const auto& [key, text] : longBefore) {
      if (ReadTextOption(store, key) == text) continue;
      Say(
          wxString::Format("The stored text of %s was %zu characters long, longer than the %zu characters its field "
                           "takes: the record of the close put its own text in its place, and the jobs use that.",
                           StoredTextOptionName(key), text.length(), kMaxSettingsTextLength));
    }
    for (const LeftOutText& text : leftOut) {
      if (text.held) continue;  // the store's own text, said by the set-up as kept
      Say(
          wxString::Format("The record of the close holds a text of %s that is %zu characters long, longer than the "
                           "%zu characters a setting holds: it is left out, and the option keeps its value.",
                           StoredTextOptionName(text.key), text.length, kMaxSettingsTextLength));
    }
  }
  SetupOptionsPanel();
}

void MainFrame::SavePreset(int scope, const wxString& path) {
  wxString target = path;
  if (target.empty()) {
    EnsurePresetFolder();
    wxFileDialog dialog(this, _("Save preset file:"), PresetFolder(), wxEmptyString,
                        "Sorvanel Brannock Preset (*.vrzm)|*.vrzm;*.VRZM", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() == wxID_CANCEL) return;
    target = dialog.GetPath();
    if (wxFileName(target).GetExt().empty()) target += ".vrzm";
  }
  std::vector<LeftOutText> leftOut;
  if (!SavePresetFile(Store(), scope, target, customProfile, &leftOut) || leftOut.empty()) return;
  // Said as the preset is saved, where the user sees it: a load of this preset will not bring back
  // the texts it leaves out.
  wxString message = wxString::Format(_("The preset was saved without these options: their stored texts are longer "
                                        "than the %zu characters a preset holds. Loading the preset leaves them as "
                                        "they are then."),
                                      kMaxSettingsTextLength) +
                     "\n";
  for (const LeftOutText& t : leftOut)
    message += "\n" + wxString::Format(_("%s: %zu characters"), StoredTextOptionName(t.key), t.length);
  ShowMessage(message, _("Sorvanel Brannock"), wxOK | wxICON_WARNING);
}

void MainFrame::OnLoadPreset(wxCommandEvent&) {
  EnsurePresetFolder();
  wxArrayString paths;
  if (!ChooseFiles(_("Select your preset file:"), "Sorvanel Brannock Preset (*.vrzm)|*.vrzm;*.VRZM", false,
                   PresetFolder(), paths))
    return;
  if (!paths.empty()) LoadPresetFrom(paths[0]);
}

void MainFrame::OnSaveRawOptionsToPreset(wxCommandEvent&) { SavePreset(1); }
void MainFrame::OnSaveRawAndDngOptionsToPreset(wxCommandEvent&) { SavePreset(2); }
void MainFrame::OnSaveAllOptionsToPreset(wxCommandEvent&) { SavePreset(3); }

void MainFrame::ResetGroups(const char* function, std::initializer_list<const char*> groups) {
  ConfigStore store = Store();
  if (!store.IsAvailable()) {
    FRAME_ERROR(function, kSetupStoreMissingText);
    return;
  }
  for (const char* group : groups) store.DeleteGroup(group);
  SetupOptionsPanel();
}

void MainFrame::ResetRawOptions() { ResetGroups("ResetRawOptions", {"/rawOptions"}); }
void MainFrame::ResetDngOptions() { ResetGroups("ResetDngOptions", {"/dngOptions"}); }
void MainFrame::ResetFileNamingOptions() { ResetGroups("ResetFileNamingOptions", {"/fileNameOptions"}); }
void MainFrame::ResetSaveToFolderOptions() { ResetGroups("ResetSaveToFolderOptions", {"/saveToOptions"}); }
void MainFrame::ResetAllOptions() {
  ResetGroups("ResetAllOptions", {"/rawOptions", "/dngOptions", "/fileNameOptions", "/saveToOptions"});
}

// ---------------------------------------------------------------------------------------------
// Option handlers

bool MainFrame::WriteIntOption(const char* function, const char* key, int value) {
  ConfigStore store = Store();
  if (!store.IsAvailable()) {
    FRAME_ERROR(function, kConfigMissingText);
    return false;
  }
  store.WriteInt(key, value);
  return true;
}

bool MainFrame::WriteTextOption(const char* function, const char* key, const wxString& text) {
  ConfigStore store = Store();
  if (!store.IsAvailable()) {
    FRAME_ERROR(function, kConfigMissingText);
    return false;
  }
  if (!text.empty())
    store.WriteText(key, text);
  else
    store.DeleteEntry(key);
  return true;
}

#define INT_HANDLER(Handler, key, field)                                                    \
  void MainFrame::Handler(wxCommandEvent& event) {                                          \
    if (WriteIntOption(#Handler, key, event.GetInt())) liveSettings.field = event.GetInt(); \
  }
#define BOOL_HANDLER(Handler, key, field)                                \
  void MainFrame::Handler(wxCommandEvent& event) {                       \
    const int on = event.GetInt() != 0 ? 1 : 0;                          \
    if (WriteIntOption(#Handler, key, on)) liveSettings.field = on != 0; \
  }
#define TEXT_HANDLER(Handler, key, field, control)                       \
  void MainFrame::Handler(wxCommandEvent&) {                             \
    const wxString text = control->GetValue();                           \
    if (WriteTextOption(#Handler, key, text)) liveSettings.field = text; \
  }

void MainFrame::OnChooseRawProcess(wxCommandEvent& event) {
  const int code = RawProcessCodeForItem(event.GetInt());
  if (WriteIntOption("OnChooseRawProcess", "/rawOptions/rawProcessTypeV4", code)) liveSettings.rawProcessTypeV4 = code;
}
BOOL_HANDLER(OnCombinePixelShift, "/rawOptions/combinePixelShift", combinePixelShift)
INT_HANDLER(OnChooseClarity, "/rawOptions/clarityLevel", clarityLevel)
INT_HANDLER(OnChooseSharpening, "/rawOptions/sharpeningLevelV2", sharpeningLevelV2)
BOOL_HANDLER(OnDisableLightroomSharpening, "/rawOptions/disableLightroomSharpening", disableLightroomSharpening)
INT_HANDLER(OnChooseSharpeningMasking, "/rawOptions/sharpeningMaskingLevel", sharpeningMaskingLevel)
BOOL_HANDLER(OnVarySharpeningWithISO, "/rawOptions/varySharpeningWithISO", varySharpeningWithISO)
INT_HANDLER(OnChooseBaselineSharpness, "/rawOptions/baselineSharpnessFlag", baselineSharpnessFlag)
INT_HANDLER(OnChooseLuminanceNoiseReduction, "/rawOptions/luminanceNoiseReductionLevelV2",
            luminanceNoiseReductionLevelV2)
BOOL_HANDLER(OnDisableLightroomLuminanceNR, "/rawOptions/disableLightroomLuminanceNR", disableLightroomLuminanceNR)
INT_HANDLER(OnChooseColorNoiseReduction, "/rawOptions/colorNoiseReductionLevelV2", colorNoiseReductionLevelV2)
BOOL_HANDLER(OnDisableLightroomColorNR, "/rawOptions/disableLightroomColorNR", disableLightroomColorNR)
INT_HANDLER(OnChooseBaselineNoise, "/rawOptions/baselineNoiseFlag", baselineNoiseFlag)
INT_HANDLER(OnChooseLensCorrections, "/rawOptions/lensCorrectionsType", lensCorrectionsType)
BOOL_HANDLER(OnLensDistortionChange, "/rawOptions/useLensDistortionCorrection", useLensDistortionCorrection)
BOOL_HANDLER(OnLensChromaticAberrationChange, "/rawOptions/useLensChromaticAberrationCorrection",
             useLensChromaticAberrationCorrection)
BOOL_HANDLER(OnLensVignettingChange, "/rawOptions/useLensVignettingCorrection", useLensVignettingCorrection)

void MainFrame::OnDngCompressionOptionChange(wxCommandEvent& event) {
  if (!WriteIntOption("OnDngCompressionOptionChange", kKeyCompressionOptionV4, event.GetInt())) return;
  const CompressionChoice choice = CompressionForItem(event.GetInt());
  liveSettings.bitDepth = choice.bitDepth;
  liveSettings.compressionType = choice.compressionType;
}
INT_HANDLER(OnPreviewSizeChange, "/dngOptions/previewSize", previewSize)
INT_HANDLER(OnPreviewQualityChange, "/dngOptions/previewQuality", previewQuality)
BOOL_HANDLER(OnDngPreserveOriginalFileDate, "/dngOptions/preserveOriginalFileDate", preserveOriginalFileDate)
BOOL_HANDLER(OnLockDngChange, "/dngOptions/lockOutputFile", lockOutputFile)
BOOL_HANDLER(OnDngExifChange, "/dngOptions/preserveExif", preserveExif)
BOOL_HANDLER(OnDngOverwriteMakeChange, "/dngOptions/overwriteMake", overwriteMake)
TEXT_HANDLER(OnDngMakeTextChanged, "/dngOptions/make", make, m_MakeText)
BOOL_HANDLER(OnDngMakernoteChange, "/dngOptions/preserveMakernote", preserveMakernote)
BOOL_HANDLER(OnDngOverwriteModelChange, "/dngOptions/overwriteModel", overwriteModel)
TEXT_HANDLER(OnDngModelTextChanged, "/dngOptions/model", model, m_ModelText)
BOOL_HANDLER(OnDngIptcXmpChange, "/dngOptions/preserveIptcXmp", preserveIptcXmp)
BOOL_HANDLER(OnDngTranslateFilmSimChange, "/dngOptions/translateFilmSimulationToCameraProfile",
             translateFilmSimulationToCameraProfile)
BOOL_HANDLER(OnAcrSettingsChange, "/dngOptions/preserveAdobeCameraRawSettings", preserveAdobeCameraRawSettings)
TEXT_HANDLER(OnKeywordsTextChange, "/dngOptions/xmpKeywords", xmpKeywords, m_KeywordsText)

void MainFrame::OnDngXmpKeywordsChange(wxCommandEvent& event) {
  const bool on = event.GetInt() != 0;
  if (!WriteIntOption("OnDngXmpKeywordsChange", "/dngOptions/appendKeywords", on ? 1 : 0)) return;
  liveSettings.appendKeywords = on;
  m_KeywordsText->Enable(on);
}

// Camera profile choice

void MainFrame::RevertCameraProfileChoice() {
  const int code = ReadCameraProfileType(Store());
  m_CameraProfileChoice->SetSelection(code == kUserCameraProfileType ? 3 : code);
}

void MainFrame::OnDngCameraProfileChange(wxCommandEvent& event) {
  ConfigStore store = Store();
  if (!store.IsAvailable()) {
    FRAME_ERROR("OnDngCameraProfileChange", kConfigMissingText);
    return;
  }
  const int item = event.GetInt();
  if (item >= 0 && item <= 2) {
    store.WriteInt(kKeyCameraProfileType, item);
    store.WriteInt(kKeyCameraProfileTypeV3, item);
    liveSettings.cameraProfileTypeV3 = item;
    return;
  }
  if (item == 3 && !customProfile.data.empty()) {
    store.WriteInt(kKeyCameraProfileTypeV3, kUserCameraProfileType);
    liveSettings.cameraProfileTypeV3 = kUserCameraProfileType;
    return;
  }
  const wxString folder = wxFileName(UserDataFolder(), "Camera Profiles").GetFullPath();
  if (!wxFileName::DirExists(folder)) wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  wxArrayString paths;
  if (!ChooseFiles("Select your camera profile file:", "DNG Camera Profile (*.dcp;*.dng)|*.dcp;*.DCP;*.dng;*.DNG",
                   false, folder, paths) ||
      paths.empty()) {
    RevertCameraProfileChoice();
    return;
  }
  if (LoadCameraProfileFrom(paths[0]) == 0) {
    store.WriteInt(kKeyCameraProfileTypeV3, kUserCameraProfileType);
    liveSettings.cameraProfileTypeV3 = kUserCameraProfileType;
    m_CameraProfileChoice->SetString(3, customProfile.name);
    m_CameraProfileChoice->SetSelection(3);
    return;
  }
  FRAME_ERROR("OnDngCameraProfileChange",
              "ERROR: Unable to load camera profile file. Application will revert to last profile selection.\n");
  m_CameraProfileChoice->SetString(3, "----");
  RevertCameraProfileChoice();
}

int MainFrame::LoadCameraProfileFrom(const wxString& path) {
  std::vector<uint8_t> dcp;
  wxString name;
  const int result = ReadCameraProfileFile(path, dcp, name);
  if (result == kUserProfileLoaded && !dcp.empty()) {
    customProfile.data = std::move(dcp);
    customProfile.name = name;
    profileChosenHere_ = true;
    return 0;
  }
  if (result == kUserProfileDamaged)
    FRAME_ERROR("LoadCameraProfileFrom", "ERROR: Unable to load camera profile due to memory error.\n");
  else if (result != kCameraProfileFileUnreadable)
    FRAME_ERROR("LoadCameraProfileFrom", "ERROR: Camera profile failed to load due to file error.\n");
  return result == kUserProfileEmbedNever ? -99 : -1;
}

// File naming: the page's handlers live in FileNaming.

void MainFrame::OnFileNamePart1TextChange(wxCommandEvent&) {
  naming.OnPartTextChange(0, m_FileNamePart1ComboBox->GetValue());
}
void MainFrame::OnFileNamePart2TextChange(wxCommandEvent&) {
  naming.OnPartTextChange(1, m_FileNamePart2ComboBox->GetValue());
}
void MainFrame::OnFileNamePart3TextChange(wxCommandEvent&) {
  naming.OnPartTextChange(2, m_FileNamePart3ComboBox->GetValue());
}
void MainFrame::OnFileNamePart4TextChange(wxCommandEvent&) {
  naming.OnPartTextChange(3, m_FileNamePart4ComboBox->GetValue());
}
void MainFrame::OnFileNameCaseChange(wxCommandEvent& event) { naming.OnCaseChange(event.GetInt()); }
void MainFrame::OnFileNameExtChange(wxCommandEvent& event) { naming.OnExtChange(event.GetInt()); }
void MainFrame::OnFileNameDateFormatChange(wxCommandEvent& event) { naming.OnDateFormatChange(event.GetInt()); }
void MainFrame::OnFileNameDateSeparatorChange(wxCommandEvent& event) { naming.OnDateSeparatorChange(event.GetInt()); }
void MainFrame::OnFileNameSequenceStartChange(wxCommandEvent&) {
  naming.OnSequenceStartChange(m_SequenceStartText->GetValue());
}
void MainFrame::OnFileNameSequenceIncrementChange(wxCommandEvent&) {
  naming.OnSequenceIncrementChange(m_SequenceIncrementText->GetValue());
}
void MainFrame::OnFileNameSequenceDigitsChange(wxCommandEvent& event) { naming.OnSequenceDigitsChange(event.GetInt()); }

void MainFrame::ShowExampleName(const wxString& name) { m_FileNameExampleLabel->SetLabel(name); }
void MainFrame::ShowSequenceStart(const wxString& text) {
  m_SequenceStartText->ChangeValue(text);
  m_SequenceStartText->SetInsertionPointEnd();
}
void MainFrame::ResetSequenceStartText() {
  m_SequenceStartText->ChangeValue("1");
  m_SequenceStartText->SelectAll();
}
void MainFrame::ResetSequenceIncrementText() {
  m_SequenceIncrementText->ChangeValue("1");
  m_SequenceIncrementText->SelectAll();
}

// Save to folder

void MainFrame::OnSaveToSameAsOriginal(wxCommandEvent&) {
  ShowSaveToControls(0);
  if (!Store().IsAvailable()) return;
  saveTo.saveToLocation = 0;
  Store().WriteInt("/saveToOptions/saveToLocation", 0);
}

void MainFrame::OnSaveToSubfolder(wxCommandEvent&) {
  ShowSaveToControls(1);
  // The name the field stands for: a stored name longer than the field takes, of which the field
  // shows the beginning untouched, is not cut by a change of the place alone.
  const wxString shown = m_SubfolderNameText->GetValue();
  const wxString& held = saveTo.saveToSubfolderName;
  const wxString text =
      held.length() > kMaxSettingsTextLength && shown == held.Left(kMaxSettingsTextLength) ? held : shown;
  ConfigStore store = Store();
  if (!store.IsAvailable()) return;
  saveTo.saveToLocation = 1;
  saveTo.saveToSubfolderName = text;
  store.WriteInt("/saveToOptions/saveToLocation", 1);
  // The choice of the place writes the place; the name only when the store holds another.
  const char* const key = "/saveToOptions/saveToSubfolderName";
  if (!store.Exists(key) || store.ReadText(key, wxEmptyString) != text) store.WriteText(key, text);
}

void MainFrame::OnSubfolderNameTextChange(wxCommandEvent&) {
  const wxString text = m_SubfolderNameText->GetValue();
  if (WriteTextOption("OnSubfolderNameTextChange", "/saveToOptions/saveToSubfolderName", text))
    saveTo.saveToSubfolderName = text;
}

void MainFrame::OnSaveToFolder(wxCommandEvent&) {
  ShowSaveToControls(2);
  const wxString text = m_SaveToFolderPathText->GetValue();
  if (!text.empty() && wxFileName::DirExists(text)) {
    ConfigStore store = Store();
    if (!store.IsAvailable()) return;
    saveTo.saveToLocation = 2;
    saveTo.folderPath = text;
    store.WriteInt("/saveToOptions/saveToLocation", 2);
    store.WriteText("/saveToOptions/folderPath", text);
    return;
  }
  m_SaveToFolderPathText->ChangeValue(wxEmptyString);
  wxCommandEvent none;
  OnSelectSaveToFolder(none);
}

void MainFrame::OnSelectSaveToFolder(wxCommandEvent&) {
  wxString chosen;
  if (ChooseFolder(_("Select Save To Folder"), chosen)) {
    m_SaveToFolderPathText->ChangeValue(chosen);
  } else if (m_SaveToFolderPathText->GetValue().empty()) {
    ShowSaveToControls(0);
    ConfigStore store = Store();
    if (!store.IsAvailable()) return;
    saveTo.saveToLocation = 0;
    saveTo.folderPath.clear();
    store.WriteInt("/saveToOptions/saveToLocation", 0);
    store.DeleteEntry("/saveToOptions/folderPath");
    return;
  }
  m_PreserveSubfoldersCheckBox->Enable();
  ConfigStore store = Store();
  if (!store.IsAvailable()) return;
  saveTo.saveToLocation = 2;
  saveTo.folderPath = m_SaveToFolderPathText->GetValue();
  store.WriteInt("/saveToOptions/saveToLocation", 2);
  store.WriteText("/saveToOptions/folderPath", saveTo.folderPath);
}

void MainFrame::OnPreserveSubfoldersChange(wxCommandEvent& event) {
  const bool on = event.GetInt() == 1;
  if (WriteIntOption("OnPreserveSubfoldersChange", "/saveToOptions/preserveSubfolders", on ? 1 : 0))
    saveTo.preserveSubfolders = on;
}

void MainFrame::OnOpenWithAppChange(wxCommandEvent& event) {
  if (event.GetInt() == 0) {
    m_OpenWithAppPathText->Disable();
    m_SelectOpenWithAppButton->Disable();
    ConfigStore store = Store();
    if (!store.IsAvailable()) return;
    store.WriteBool("/saveToOptions/openWithApp", false);
    liveSettings.openWithApp = false;
    return;
  }
  bool chosenNow = false;
  if (!IsExecutableRegularFile(m_OpenWithAppPathText->GetValue())) {
    m_OpenWithAppPathText->ChangeValue(wxEmptyString);
    wxCommandEvent none;
    OnSelectOpenWithApp(none);
    chosenNow = true;
  }
  const wxString path = m_OpenWithAppPathText->GetValue();
  ConfigStore store = Store();
  if (IsExecutableRegularFile(path)) {
    m_OpenWithAppPathText->Enable();
    m_SelectOpenWithAppButton->Enable();
    m_OpenWithAppCheckBox->SetValue(true);
    if (!store.IsAvailable()) return;
    store.WriteBool("/saveToOptions/openWithApp", true);
    if (chosenNow) store.WriteText(kKeyOpenWithAppPath, path);
    liveSettings.openWithApp = true;
    liveSettings.openWithAppPath = path;
    return;
  }
  m_OpenWithAppCheckBox->SetValue(false);
  m_OpenWithAppPathText->Disable();
  m_SelectOpenWithAppButton->Disable();
  if (!store.IsAvailable()) return;
  store.WriteBool("/saveToOptions/openWithApp", false);
  store.DeleteEntry(kKeyOpenWithAppPath);
  liveSettings.openWithApp = false;
  liveSettings.openWithAppPath.clear();
}

void MainFrame::OnSelectOpenWithApp(wxCommandEvent&) {
  wxArrayString paths;
  if (!ChooseFiles(_("Select Open With Application"), _("Application|*"), false, wxEmptyString, paths) || paths.empty())
    return;
  // Only an executable regular file can be started as the viewer.
  if (!IsExecutableRegularFile(paths[0])) {
    ShowMessage(_("The chosen file is not an application that can be started."), wxEmptyString, wxOK | wxICON_ERROR);
    return;
  }
  m_OpenWithAppPathText->ChangeValue(paths[0]);
  ConfigStore store = Store();
  if (!store.IsAvailable()) return;
  store.WriteText(kKeyOpenWithAppPath, paths[0]);
  liveSettings.openWithAppPath = paths[0];
}

// ---------------------------------------------------------------------------------------------
// Preview export

void MainFrame::OnSaveJpegPreviewSidecar(wxCommandEvent&) {
  const int answer = ShowMessage(
      _("This option will only save the RAW preview to a separate sidecar JPEG file. The original RAW data will "
        "not be modified and the image will not be processed to DNG."),
      _("Save Preview JPEG Sidecar"), wxOK | wxCANCEL);
  if (answer == wxOK) SaveJpegPreviews(kRawProcessPreviewOnly);
}

void MainFrame::SaveJpegPreviews(int rawProcessType) {
  wxArrayString paths;
  if (!ChooseFiles(_("Select RAW(s) for saving JPEG preview"), "Canon RAW images (*.cr3;*.cr2)|*.cr3;*.CR3;*.cr2;*.CR2",
                   true, wxEmptyString, paths))
    return;
  QueuePreviewJobs(paths, rawProcessType);
}

void MainFrame::QueuePreviewJobs(const wxArrayString& paths, int rawProcessType) {
  for (const wxString& path : paths) {
    const wxFileName name(path);
    if (!RawFileExists(PathBytes(path)) || !HasRawExtension(path)) continue;
    auto job = std::make_unique<ConversionJob>(name, wxFileName(), liveSettings, kJobKindOrdinary);
    job->settings.rawProcessTypeV4 = rawProcessType;
    host_.EnqueueJob(job.release());
  }
}

// ---------------------------------------------------------------------------------------------
// Processing switches, help, about

void MainFrame::OnBeepOnFileCompletion(wxCommandEvent& event) {
  const bool on = event.GetInt() != 0;
  Store().WriteBool("/beepOnFileCompletion", on);
  host_.SetBeepOnFileCompletion(on);
}

void MainFrame::OnBeepOnQueueCompletion(wxCommandEvent& event) {
  const bool on = event.GetInt() != 0;
  Store().WriteBool("/beepOnQueueCompletion", on);
  host_.SetBeepOnQueueCompletion(on);
}

void MainFrame::OnReduceProcessorUse(wxCommandEvent& event) {
  const bool on = event.GetInt() != 0;
  if (on)
    ShowMessage(_("This option will slow processing times significantly, but will allow your system to remain "
                  "more responsive while running large batch jobs which may take a long time to complete. After "
                  "completing work in other software you can switch this option off to return to full speed "
                  "operation."),
                wxEmptyString, wxOK);
  Store().WriteBool("/reduceProcessorUse", on);
  host_.SetReduceProcessorUse(on);
}

void MainFrame::OnBatchImagesOneByOne(wxCommandEvent& event) {
  const bool on = event.GetInt() != 0;
  ShowMessage(on ? _("Changing this option requires a quit and relaunch of the application to take effect.\n\n"
                     "This option may slow processing times, but should allow your system to remain more "
                     "responsive while processing multiple images, especially for disk access. With this option "
                     "enabled images will be processed singly, one after another, rather than having multiple "
                     "images process simultaneously across available processor cores. Each image will still take "
                     "full advantage of multiple cores for processing, but multiple images will no longer be "
                     "loaded or saved asynchronously.")
                 : _("Changing this option requires a quit and relaunch of the application to take effect."),
              wxEmptyString, wxOK);
  Store().WriteBool("/batchImagesOneByOne", on);
}

void MainFrame::OnViewHelp(wxCommandEvent&) {
  host_.ShowHelp();
  KeepDefaultButton();
}

void MainFrame::OnContactSupport(wxCommandEvent&) { wxLaunchDefaultBrowser(kSupportAddress); }
void MainFrame::OnCheckForUpdates(wxCommandEvent&) { wxLaunchDefaultBrowser(kUpdatesAddress); }
void MainFrame::OnWebSite(wxCommandEvent&) { wxLaunchDefaultBrowser(kWebSiteAddress); }

void MainFrame::OnAbout(wxCommandEvent&) {
  wxAboutDialogInfo info;
  info.SetName("Sorvanel Brannock");
  info.SetVersion("4.0", wxEmptyString);
  info.SetCopyright("(C) Sorvanel Digital");
  info.SetDescription(_("Canon RAW to DNG conversion utility"));
  info.SetWebSite(kWebSiteAddress);
  wxAboutBox(info);
}

void MainFrame::OnAcknowledgments(wxCommandEvent&) {
  AckDialog dialog(this);
  const wxSize size = dialog.FromDIP(dialog.GetMinSize());
  dialog.SetMinSize(size);
  dialog.SetInitialSize(size);
  KeepOnDisplay(&dialog);
  dialog.ShowModal();
}

void MainFrame::OnInstallLightroomPlugin(wxCommandEvent&) {
  const wxString lightroomFolder = LightroomFolder();
  const PluginInstallResult result = InstallLightroomPlugin(LightroomPluginSourceFolder(), lightroomFolder);
  switch (result) {
    case PluginInstallResult::kInstalled:
      ShowMessage(_("Sorvanel Brannock commands will now be available from the \"Plug-In Extras\" item found in "
                    "both Lightroom's File and Library menus. You may need to quit and restart Lightroom if it "
                    "was already running for the items to appear."),
                  _("Lightroom Plug-in Installed"), wxOK);
      break;
    case PluginInstallResult::kSourceMissing:
      ShowMessage(_("Unable to load the Lightroom plug-in data from resources."), _("Install Lightroom Plug-in Error"),
                  wxOK | wxICON_ERROR);
      break;
    case PluginInstallResult::kLightroomMissing:
      ShowMessage(_("No Lightroom settings folder was found, so the plug-in was not installed. Sorvanel Brannock "
                    "looked for this folder:") +
                      "\n\n" + lightroomFolder,
                  _("Install Lightroom Plug-in Error"), wxOK | wxICON_ERROR);
      break;
    case PluginInstallResult::kCopyFailed:
      ShowMessage(_("Unable to copy the Lightroom plug-in data to Lightroom's plug-in folder. Make sure Lightroom "
                    "is installed on your system prior to installing the plug-in."),
                  _("Install Lightroom Plug-in Error"), wxOK | wxICON_ERROR);
      break;
  }
}
