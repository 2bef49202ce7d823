#pragma once
// The application object: start-up, shutdown, the command line and the single-instance
// forwarding. It is also the job manager (JobManager) that owns the queue and the worker threads.
#include <wx/timer.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/JobManager.h"

class wxCmdLineParser;
class wxHtmlHelpController;
class wxHtmlLinkEvent;
class wxSingleInstanceChecker;
class SorvanelServer;
struct CheckedFiles;
class XmpToolkit;

// The main window as the application object drives it. The window module implements it on its
// frame; start-up creates the window through the installed AppWindowsFactory.
class AppMainWindow {
 public:
  virtual wxFrame* Frame() = 0;
  // Loads a preset file into the options (and the options panel); with `profileOnly` the
  // configuration store keeps its values and only the user camera profile is taken.
  virtual void LoadPresetFrom(const wxString& path, bool profileOnly) = 0;
  // Queues the given files; `typed` marks names from outside the program's own file dialogs.
  virtual void AddFiles(const wxArrayString& files, bool typed, int baseFolderDepth) = 0;
  // Shows that a cancel is under way (first step of cancelling every job).
  virtual void ShowCanceling() = 0;
  // The quit has begun: the window takes no more files (MainFrame::BeginQuit).
  virtual void BeginQuit() = 0;
  // Ticks the menu items of the switches read at start-up.
  struct MenuSwitches {
    bool logErrorsOnly, beepOnFileCompletion, beepOnQueueCompletion, reduceProcessorUse, batchImagesOneByOne;
  };
  virtual void TickMenuSwitches(const MenuSwitches& switches) = 0;
  // The start has applied the record of the last close, or found none: the window says in the log
  // what its set-ups found that the user should know (MainFrame::StartSetUpDone).
  virtual void StartSetUpDone() = 0;

 protected:
  ~AppMainWindow() = default;  // the toolkit destroys the window
};

// The log window as the application object drives it (its own handler shows the workers' lines).
class AppLogWindow {
 public:
  virtual wxDialog* Dialog() = 0;
  virtual void SetLogErrorsOnly(bool errorsOnly) = 0;
  virtual void ClearLog() = 0;

 protected:
  ~AppLogWindow() = default;
};

// Builds the two windows: the main window without a parent and the log window as its child, both
// hidden. The program installs it before the toolkit starts (SetAppWindowsFactory).
struct AppWindowsFactory {
  AppMainWindow* (*createMainWindow)() = nullptr;
  AppLogWindow* (*createLogWindow)(AppMainWindow& mainWindow) = nullptr;
};
void SetAppWindowsFactory(const AppWindowsFactory& factory);

// Top-level boolean keys read at start-up.
inline constexpr const char* kKeyLogErrorsOnly = "/logErrorsOnly";
inline constexpr const char* kKeyBeepOnFileCompletion = "/beepOnFileCompletion";
inline constexpr const char* kKeyBeepOnQueueCompletion = "/beepOnQueueCompletion";
inline constexpr const char* kKeyReduceProcessorUse = "/reduceProcessorUse";
inline constexpr const char* kKeyBatchImagesOneByOne = "/batchImagesOneByOne";

inline constexpr const char* kAppTitle = "Sorvanel Brannock";
inline constexpr const char* kThreadCreationFailedMessage = "Image processing thread creation failed.";

// How long a quit waits for the running jobs. A normal stage ends well within it on a cancel; a
// session manager waits longer than this before it kills the program.
inline constexpr std::chrono::milliseconds kQuitGrace{5000};

// Number of worker threads: one when images are batched one by one or the machine has fewer
// than two physical cores, otherwise one per physical core.
uint32_t JobWorkerCount(bool batchImagesOneByOne, uint32_t physicalCores);

// True for a help link that the web browser opens ("http://" or "https://", case-sensitive).
bool IsWebLink(const wxString& href);

// The configuration file: $XDG_CONFIG_HOME/SorvanelBrannock/settings.conf (else under
// ~/.config).
wxString ConfigFilePath();

// The help book: "SorvanelBrannockHelp/SorvanelBrannockHelp.hhp" beside the program file.
wxString HelpBookPath();

class SorvanelQuillmereApp : public wxApp, public JobManager {
 public:
  SorvanelQuillmereApp();
  ~SorvanelQuillmereApp() override;

  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnCmdLineHelp(wxCmdLineParser& parser) override;
  bool OnCmdLineError(wxCmdLineParser& parser) override;

  // Job-manager operations that reach the windows.
  void SetLogErrorsOnly(bool errorsOnly) override;
  void ShowLogWindow(bool show) override;
  void ClearLog() override;
  void ShowHelp() override;

  // Queued calls that hand the command line's work to the main window.
  void PostLoadPreset(const wxString& path);
  void LoadPresetOnMainFrame(const wxString& path);
  void AddFilesOnMainFrame(const CheckedFiles& files, bool typed);

  AppMainWindow* MainWindow() const { return mainFrame; }
  // Adds `line` (ending in a line feed) to the log window, whose handler writes it to standard
  // error as well, after the lines queued before it; without a log window, to standard error.
  void AddLogLine(const wxString& line, int kind);

  // SIGTERM: ends every open modal dialog (refusing new ones), then closes the main window as
  // for a normal quit, without the question about remaining jobs.
  void Terminate();
  // The close question: lists that other starts handed over and the window has not queued yet
  // (SorvanelServer::HoldFiles); none are taken until ResumeTakingHandedOverFiles or the quit.
  size_t HoldHandedOverFiles();
  void ResumeTakingHandedOverFiles();
  // Quit: no more files from other starts; the running jobs get kQuitGrace to reach their next
  // stage boundary; a job still inside a stage after that (a library that does not return) is
  // abandoned: EndWithRunningJobs.
  void StopWorkerThreads() override;

 protected:
  void ShowCanceling() override;

 private:
  void OnHelpLinkClicked(wxHtmlLinkEvent& event);
  void OnAppThreadEvent(wxThreadEvent& event);
  bool StartWorkerThreads(bool batchImagesOneByOne);
  void SetUpConfigStore();
  // Writes the settings changes kept while another copy held the settings file's lock, once this
  // copy has it; the timer runs while they wait.
  void OnSettingsWriteTimer(wxTimerEvent& event);
  // Ends start-up without the event loop, with `code` as the process's exit code.
  bool EndStartup(int code);
  // Replaces the toolkit's arguments with those from the recorded bytes (RecordProgramArguments).
  void UseProgramArguments();
  void CloseWhenNoDialogIsOpen();
  // This copy has begun to quit: other starts keep their files.
  void StopTakingFiles();
  // Removes the running jobs' temporaries (nothing partial is ever published), writes the log
  // lines and the configuration out, removes the socket and the lock, and ends the process.
  [[noreturn]] void EndWithRunningJobs();

  std::unique_ptr<wxSingleInstanceChecker> instanceChecker;
  std::unique_ptr<SorvanelServer> ipcServer;
  AppMainWindow* mainFrame = nullptr;
  AppLogWindow* logDialog = nullptr;
  std::unique_ptr<wxHtmlHelpController> helpController;

  std::unique_ptr<XmpToolkit> xmpToolkit_;
  wxString instanceFolder_;
  wxString instanceNotice_;  // why this copy runs without single-instance forwarding
  wxTimer terminateTimer_;
  wxTimer settingsWriteTimer_;
  bool toolkitGlOff_ = false;        // GDK_GL set for the toolkit's start only
  bool anotherCopyRunning_ = false;  // this start found another complete copy running
  bool endStartup_ = false;          // OnRun returns startupExitCode_ without the event loop
  int startupExitCode_ = 0;
};

wxDECLARE_APP(SorvanelQuillmereApp);
