#include "engine/App.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/html/htmlwin.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dng/dng_xmp.h"
#include "engine/CommandLine.h"
#include "engine/HelpWindow.h"
#include "engine/JobPipeline.h"
#include "engine/JobProcessorThread.h"
#include "engine/ModalDialogs.h"
#include "engine/OpenWithApp.h"
#include "engine/SingleInstance.h"
#include "platform/OutputFiles.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/XmpToolkit.h"
#include "settings/ConfigStore.h"
#include "settings/FilePaths.h"
#include "settings/Presets.h"
#include "settings/SharedFileConfig.h"

namespace {

AppWindowsFactory gWindowsFactory;

constexpr const char* kVendorName = "Sorvanel Digital";
constexpr const char* kXmpInitFailedMessage = "The XMP toolkit could not be initialised.";

// Creates `folder` and its missing parents with permissions 0700.
bool MakePrivateFolders(const wxString& folder) {
  const std::string path = PathBytes(folder);
  if (path.empty()) return false;
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// SIGTERM, delivered on the GUI thread by the event loop (also inside a modal dialog's loop).
void OnTerminateSignal(int) {
  if (auto* app = dynamic_cast<SorvanelQuillmereApp*>(wxTheApp)) app->Terminate();
}

void IgnoreSignal(int) {}

// Pause between the end of the modal dialogs and the close, while their loops unwind.
constexpr int kTerminateRetryMs = 20;

// The longest the window's thread waits for another copy's (or another program's) hold of the
// settings file's lock; a longer hold is waited for by a thread of the settings store, and the
// changes kept meanwhile are written from a timer of this period once it has the lock.
constexpr std::chrono::milliseconds kSettingsLockWait(1000);
constexpr int kSettingsWriteRetryMs = 100;

}  // namespace

void SetAppWindowsFactory(const AppWindowsFactory& factory) { gWindowsFactory = factory; }

uint32_t JobWorkerCount(bool batchImagesOneByOne, uint32_t physicalCores) {
  if (batchImagesOneByOne || physicalCores < 2) return 1;
  return physicalCores;
}

bool IsWebLink(const wxString& href) { return href.StartsWith("http://") || href.StartsWith("https://"); }

wxString ConfigFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  wxString base;
  if (xdg && xdg[0] == '/') {
    base = PathFromBytes(xdg);
  } else {
    const char* home = std::getenv("HOME");
    base = PathFromBytes(home ? home : "") + "/.config";
  }
  return base + "/SorvanelBrannock/settings.conf";
}

wxString HelpBookPath() {
  const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
  return program.GetPath() + "/SorvanelBrannockHelp/SorvanelBrannockHelp.hhp";
}

// ---- the application object ----

SorvanelQuillmereApp::SorvanelQuillmereApp() {
  // No assertion dialogs; debug messages are dropped.
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  // The toolkit's start loads the OpenGL driver to choose its window visual: a fifth of a second
  // and 50 MiB before the first job, for a program that draws nothing with OpenGL. The toolkit
  // reads this once while it starts, after this constructor and before OnInit, which removes it
  // again so that programs started from here get the user's environment. A value the user set
  // is left alone.
  toolkitGlOff_ = std::getenv("GDK_GL") == nullptr && ::setenv("GDK_GL", "disable", 0) == 0;
}

SorvanelQuillmereApp::~SorvanelQuillmereApp() = default;

bool SorvanelQuillmereApp::EndStartup(int code) {
  endStartup_ = true;
  startupExitCode_ = code;
  return false;
}

bool SorvanelQuillmereApp::OnInit() {
  if (toolkitGlOff_) ::unsetenv("GDK_GL");
  // A write past the file-size limit fails with EFBIG and fails its job; it must not kill the
  // program with every other job. A handler (not SIG_IGN) so that programs started from here get
  // the default action again.
  struct sigaction fileSizeLimit {};
  fileSizeLimit.sa_handler = IgnoreSignal;
  sigemptyset(&fileSizeLimit.sa_mask);
  fileSizeLimit.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &fileSizeLimit, nullptr);
  // From the start on, so that a question shown during start-up does not outlive a SIGTERM.
  ModalDialogs::Get();
  terminateTimer_.SetOwner(this);
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { CloseWhenNoDialogIsOpen(); }, terminateTimer_.GetId());
  settingsWriteTimer_.SetOwner(this);
  Bind(wxEVT_TIMER, &SorvanelQuillmereApp::OnSettingsWriteTimer, this, settingsWriteTimer_.GetId());
  SetSignalHandler(SIGTERM, OnTerminateSignal);

  instanceChecker = std::make_unique<wxSingleInstanceChecker>();

  // Parses the command line, taken from the arguments' bytes; ends start-up after the usage text,
  // a bad command line or forwarding to the running copy.
  UseProgramArguments();
  if (!wxApp::OnInit()) return endStartup_;

  // The image-primitive layer (OpenCV) needs no start-up call.
  xmpToolkit_ = std::make_unique<XmpToolkit>();
  if (!xmpToolkit_->ok()) {
    wxMessageBox(kXmpInitFailedMessage, kAppTitle, wxOK | wxICON_ERROR);
    EndStartup(1);
    return true;
  }
  dng_xmp::Initialize();

  SetVendorName(kVendorName);
  SetAppName(kAppTitle);
  SetUpConfigStore();

  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);

  if (!gWindowsFactory.createMainWindow || !gWindowsFactory.createLogWindow) {
    EndStartup(1);
    return true;
  }
  mainFrame = gWindowsFactory.createMainWindow();
  wxFrame* frame = mainFrame->Frame();
  frame->SetWindowStyle(wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN);
  SetTopWindow(frame);
  frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == frame) mainFrame = nullptr;
    event.Skip();
  });

  ConfigStore store = ConfigStore::Global();

  // The help book is read when help is first shown (ShowHelp), not before the first job.
  Bind(wxEVT_HTML_LINK_CLICKED, &SorvanelQuillmereApp::OnHelpLinkClicked, this);
  logDialog = gWindowsFactory.createLogWindow(*mainFrame);
  wxDialog* log = logDialog->Dialog();
  log->Bind(wxEVT_DESTROY, [this, log](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == log) logDialog = nullptr;
    event.Skip();
  });
  log->SetSize(log->FromDIP(wxSize(600, 600)));
  log->SetMinSize(log->FromDIP(wxSize(300, 180)));

  const bool logErrorsOnly = store.ReadBool(kKeyLogErrorsOnly, false);
  const bool beepOnFile = store.ReadBool(kKeyBeepOnFileCompletion, false);
  const bool beepOnQueue = store.ReadBool(kKeyBeepOnQueueCompletion, false);
  const bool reduceProcessorUse = store.ReadBool(kKeyReduceProcessorUse, false);
  const bool batchOneByOne = store.ReadBool(kKeyBatchImagesOneByOne, true);
  mainFrame->TickMenuSwitches({logErrorsOnly, beepOnFile, beepOnQueue, reduceProcessorUse, batchOneByOne});
  SetLogErrorsOnly(logErrorsOnly);
  SetBeepOnFileCompletion(beepOnFile);
  SetBeepOnQueueCompletion(beepOnQueue);
  SetReduceProcessorUse(reduceProcessorUse);

  Bind(wxEVT_THREAD, &SorvanelQuillmereApp::OnAppThreadEvent, this);

  if (!StartWorkerThreads(batchOneByOne)) {
    EndStartup(1);
    return true;
  }

  // The user-settings preset is the record of the last close. While another copy runs, the shared
  // store is the newer record: its values stay, and only the user camera profile, which the store
  // does not hold, comes from the preset.
  const wxString userSettings = UserSettingsPresetPath();
  if (wxFileName::FileExists(userSettings)) mainFrame->LoadPresetFrom(userSettings, anotherCopyRunning_);
  mainFrame->StartSetUpDone();

  if (!instanceNotice_.empty()) AddLogLine(instanceNotice_, kLogStage);
  if (ModalDialogs::Get().Refusing()) {
    CloseWhenNoDialogIsOpen();  // a SIGTERM came during start-up
    return true;
  }
  return frame->Show();
}

void SorvanelQuillmereApp::Terminate() {
  // The quit begins here, though an open dialog puts the close off: the lists a second start
  // handed over before the signal and those still being added take no numbers from now on.
  StopTakingFiles();
  if (mainFrame) mainFrame->BeginQuit();
  ModalDialogs::Get().EndAllAndRefuseNew();
  CloseWhenNoDialogIsOpen();
}

void SorvanelQuillmereApp::CloseWhenNoDialogIsOpen() {
  // The ended dialogs' loops return first; then the program closes as for a normal quit: a
  // running write finishes, queued jobs are dropped.
  if (ModalDialogs::Get().OpenCount() > 0) {
    terminateTimer_.StartOnce(kTerminateRetryMs);
    return;
  }
  if (mainFrame) {
    mainFrame->Frame()->Close(true);
  } else {
    ExitMainLoop();
  }
  // Signals are handled outside any toolkit event: make sure idle processing runs, which
  // destroys the closed window and so ends the event loop.
  wxWakeUpIdle();
}

void SorvanelQuillmereApp::SetUpConfigStore() {
  const wxString path = ConfigFilePath();
  MakePrivateFolders(wxFileName(path).GetPath());
  // Shared with the other copies of the program that run now: each flush merges this copy's
  // changes into the file as they left it. Its files are created 0600. Its writes run on the
  // window's thread, which never waits long for the lock.
  auto* config = new SharedFileConfig(path);
  config->BoundLockWaits(kSettingsLockWait, [this] {
    if (!settingsWriteTimer_.IsRunning()) settingsWriteTimer_.Start(kSettingsWriteRetryMs);
  });
  // Its notes (a file written anew) are lines of the log, as the jobs' are.
  config->SendNotesTo([this](const wxString& line) { AddLogLine(line + "\n", kLogStage); });
  delete wxConfigBase::Set(config);
}

void SorvanelQuillmereApp::OnSettingsWriteTimer(wxTimerEvent&) {
  auto* config = dynamic_cast<SharedFileConfig*>(wxConfigBase::Get(false));
  if (!config || config->WriteWaitingChanges()) settingsWriteTimer_.Stop();
}

bool SorvanelQuillmereApp::StartWorkerThreads(bool batchImagesOneByOne) {
  const uint32_t count = JobWorkerCount(batchImagesOneByOne, GetPhysicalCoreCount());
  bool failed = false;
  for (uint32_t n = 1; n <= count; ++n) {
    auto* worker = new JobProcessorThread(*this, static_cast<int>(n), mainFrame->Frame(), logDialog->Dialog(), this);
    if (worker->Run() != wxTHREAD_NO_ERROR) {
      wxMessageBox(kThreadCreationFailedMessage, kAppTitle, wxOK | wxICON_ERROR);
      delete worker;
      failed = true;
      continue;
    }
    // Workers keep the normal priority: an unprivileged process cannot raise a thread above it.
    AddWorkerThread(worker);
  }
  if (failed) StopWorkerThreads();
  return !failed;
}

void SorvanelQuillmereApp::StopTakingFiles() {
  if (ipcServer) ipcServer->StopTakingFiles();
}

size_t SorvanelQuillmereApp::HoldHandedOverFiles() { return ipcServer ? ipcServer->HoldFiles() : 0; }

void SorvanelQuillmereApp::ResumeTakingHandedOverFiles() {
  if (ipcServer) ipcServer->ResumeTakingFiles();
}

void SorvanelQuillmereApp::StopWorkerThreads() {
  // Stopping the workers is the start of the quit (the close question, if any, is behind):
  // from here on a second start keeps its files.
  StopTakingFiles();
  if (!StopWorkerThreadsWithin(kQuitGrace)) EndWithRunningJobs();
}

void SorvanelQuillmereApp::EndWithRunningJobs() {
  // After this no job publishes a file any more, and each knows whether it has.
  AbandonOutputTemporaries();
  // The job lines so far reach standard error (and the log window).
  if (logDialog) static_cast<wxEvtHandler*>(logDialog->Dialog())->ProcessPendingEvents();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(kQuitGrace).count();
  auto say = [seconds](const std::string& whichFile) {
    std::fprintf(stderr,
                 "A job was still running %lld seconds after the quit: the program ends without it, and its file %s.\n",
                 seconds, whichFile.c_str());
  };
  // One line for the jobs whose file is not there, and one for each that has published its file.
  bool unsaved = false;
  for (const std::string& file : FilesOfRunningJobs()) {
    if (file.empty()) {
      unsaved = true;
    } else {
      say("\"" + file + "\" is saved");
    }
  }
  if (unsaved) say("is not saved");
  // The settings store ends as at a normal end: it writes its last changes, or says on standard
  // error which of them are lost and why.
  delete wxConfigBase::Set(nullptr);
  ipcServer.reset();
  instanceChecker.reset();
  std::fflush(nullptr);
  ::_exit(0);
}

int SorvanelQuillmereApp::OnRun() {
  if (endStartup_) return startupExitCode_;
  return wxApp::OnRun();
}

int SorvanelQuillmereApp::OnExit() {
  if (!workerThreads.empty()) StopWorkerThreads();
  if (helpController) {
    helpController->Quit();
    helpController.reset();
  }
  // The socket goes before the lock: a start that finds the lock free finds no server left.
  ipcServer.reset();
  instanceChecker.reset();
  xmpToolkit_.reset();
  return 0;
}

// ---- command line ----

void SorvanelQuillmereApp::UseProgramArguments() {
  const wxArrayString arguments = ProgramArguments(argv.GetArguments());
  std::vector<wxWCharBuffer> texts;
  std::vector<wchar_t*> pointers;
  for (const wxString& argument : arguments) {
    texts.push_back(argument.wc_str());
    pointers.push_back(texts.back().data());
  }
  argc = static_cast<int>(pointers.size());
  argv.Init(argc, pointers.data());
}

void SorvanelQuillmereApp::OnInitCmdLine(wxCmdLineParser& parser) { DescribeCommandLine(parser); }

bool SorvanelQuillmereApp::OnCmdLineHelp(wxCmdLineParser& parser) {
  parser.Usage();
  return EndStartup(0);
}

bool SorvanelQuillmereApp::OnCmdLineError(wxCmdLineParser& parser) {
  parser.Usage();
  return EndStartup(1);
}

bool SorvanelQuillmereApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  const CommandLineArguments args = GetCommandLineArguments(parser);
  instanceFolder_ = InstanceFolder();

  // Single-instance test: a running copy gets this start's images.
  bool named = false;
  if (instanceChecker && !instanceFolder_.empty()) {
    wxLogNull quiet;  // a refused lock file only means no single-instance test
    named = instanceChecker->Create(InstanceLockName(CurrentUserName()), instanceFolder_);
  }
  if (instanceFolder_.empty()) {
    // Without a private folder (another user may have taken the shared one) this copy runs on
    // its own: no single-instance test, no forwarding.
    instanceNotice_ = wxString::Format(
        "Single instance: no private folder for the lock and the socket (\"%s\" is not usable); "
        "running without forwarding from other starts.\n",
        wxFileName::GetTempDir() + "/" + InstanceLockName(CurrentUserName()));
  }
  bool anotherRunning = named && instanceChecker->IsAnotherRunning();
  if (anotherRunning && !args.images.empty()) {
    switch (HandOverOrTakeOver(instanceChecker, instanceFolder_, args.images, wxGetCwd())) {
      case SecondStart::kHandedOver: return EndStartup(0);
      case SecondStart::kRefused:
        wxMessageBox(kBusyMessage, kAppTitle, wxOK | wxICON_INFORMATION);
        return EndStartup(1);
      case SecondStart::kServe:  // the running copy has quit meanwhile
        anotherRunning = false;
        break;
      case SecondStart::kOnItsOwn:
        instanceNotice_ =
            "Single instance: the running copy did not take this start's images in time; "
            "converting them in this copy.\n";
        break;
    }
  }

  anotherCopyRunning_ = anotherRunning;

  // Serve. A second complete copy leaves the running copy's socket alone.
  if (!ipcServer && !anotherRunning && !instanceFolder_.empty()) {
    // The server calls on the GUI thread; the list is the window's once this returns.
    ipcServer =
        std::make_unique<SorvanelServer>([this](const CheckedFiles& files) { AddFilesOnMainFrame(files, true); });
    if (!ipcServer->Create(IpcSocketPath(instanceFolder_))) {
      wxMessageBox(kIpcServiceFailedMessage, wxEmptyString, wxOK | wxICON_ERROR);
    }
  }

  if (!args.preset.empty()) PostLoadPreset(args.preset);
  CheckedFiles files;
  for (const wxString& image : args.images) CheckImageArgument(image, files);
  if (!files.empty()) CallAfter(&SorvanelQuillmereApp::AddFilesOnMainFrame, files, true);
  return true;
}

// ---- queued calls ----

void SorvanelQuillmereApp::PostLoadPreset(const wxString& path) {
  CallAfter(&SorvanelQuillmereApp::LoadPresetOnMainFrame, path);
}

void SorvanelQuillmereApp::LoadPresetOnMainFrame(const wxString& path) {
  if (mainFrame) mainFrame->LoadPresetFrom(path, false);
}

void SorvanelQuillmereApp::AddFilesOnMainFrame(const CheckedFiles& files, bool typed) {
  if (!mainFrame) return;
  // Names from the command line and from a second start were tried already: those that cannot be
  // opened are reported here, not dropped without a word, the first few by name.
  if (logDialog) {
    for (const wxString& line : UnopenableFileLines(files)) AddLogLine(line, kLogError);
  }
  if (!files.files.empty()) mainFrame->AddFiles(files.files, typed, 0);
}

// ---- window operations of the job manager ----

void SorvanelQuillmereApp::AddLogLine(const wxString& line, int kind) {
  if (logDialog) {
    logDialog->Dialog()->GetEventHandler()->QueueEvent(NewLogLineEvent(line, kind));
  } else {
    std::fputs(line.utf8_str(), stderr);
  }
}

void SorvanelQuillmereApp::SetLogErrorsOnly(bool errorsOnly) {
  if (logDialog) logDialog->SetLogErrorsOnly(errorsOnly);
}

void SorvanelQuillmereApp::ShowLogWindow(bool show) {
  if (!logDialog) return;
  if (show) {
    logDialog->Dialog()->ShowWithoutActivating();
  } else {
    logDialog->Dialog()->Close();
  }
}

void SorvanelQuillmereApp::ClearLog() {
  if (logDialog) logDialog->ClearLog();
}

void SorvanelQuillmereApp::ShowHelp() {
  if (!helpController) {
    ConfigStore store = ConfigStore::Global();
    helpController = CreateHelpController(store);
    helpController->SetTitleFormat("Sorvanel Brannock Help : %s");
    helpController->Initialize(HelpBookPath());  // a missing book is not reported
  }
  helpController->DisplaySection(0);
}

void SorvanelQuillmereApp::ShowCanceling() {
  if (mainFrame) mainFrame->ShowCanceling();
}

// ---- events ----

void SorvanelQuillmereApp::OnHelpLinkClicked(wxHtmlLinkEvent& event) {
  const wxString href = event.GetLinkInfo().GetHref();
  if (IsWebLink(href)) {
    wxLaunchDefaultBrowser(href);
  } else {
    event.Skip();
  }
}

void SorvanelQuillmereApp::OnAppThreadEvent(wxThreadEvent& event) { OnOpenWithApp(event); }
