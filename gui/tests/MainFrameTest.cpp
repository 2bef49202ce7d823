#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GuiDriver.h"
#include "TestFiles.h"
#include "WxTestSupport.h"
#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_memory.h"
#include "dng/dng_stream.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "engine/ConversionJob.h"
#include "engine/JobPipeline.h"
#include "gui/AckDialog.h"
#include "gui/LightroomPlugin.h"
#include "gui/LogDialog.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameHost.h"
#include "settings/CborMap.h"
#include "settings/ConfigStore.h"
#include "settings/Presets.h"
#include "settings/SharedFileConfig.h"
#include "settings/tests/SettingsTestSupport.h"

namespace {

// A job manager that records what the window asks of it.
class RecordingHost : public MainFrameHost {
 public:
  void EnqueueJob(ConversionJob* job) override {
    jobs.emplace_back(job);
    if (onEnqueue) onEnqueue();
  }
  void CancelAllJobs() override {
    ++cancels;
    if (onCancel) onCancel();
  }
  void GetProgress(int& p, int& done, int& count) override {
    p = percent;
    done = jobsDone;
    count = jobCount;
  }
  uint64_t GetQueuedJobCount() override { return static_cast<uint64_t>(jobCount); }
  void StopWorkerThreads() override { ++stops; }
  size_t HoldHandedOverFiles() override {
    ++holds;
    return handedOver;
  }
  void ResumeTakingHandedOverFiles() override { ++resumes; }
  void SetLogErrorsOnly(bool on) override { errorsOnly = on; }
  void SetBeepOnFileCompletion(bool on) override { beepFile = on; }
  void SetBeepOnQueueCompletion(bool on) override { beepQueue = on; }
  void SetReduceProcessorUse(bool on) override { reduce = on; }
  void ShowLogWindow(bool show) override { logShown.push_back(show); }
  void ClearLog() override { ++clears; }
  void ShowHelp() override {}
  void AddLogLine(const wxString& line, int kind) override {
    logLines.push_back(line.utf8_string());
    logKinds.push_back(kind);
  }

  std::vector<std::unique_ptr<ConversionJob>> jobs;
  std::function<void()> onCancel;
  std::function<void()> onEnqueue;
  int percent = 0, jobsDone = 0, jobCount = 0;
  int cancels = 0, stops = 0, clears = 0, holds = 0, resumes = 0;
  size_t handedOver = 0;  // lists other starts handed over that are not queued yet
  bool errorsOnly = false, beepFile = false, beepQueue = false, reduce = false;
  std::vector<bool> logShown;
  std::vector<std::string> logLines;  // the lines the window added to the program's log
  std::vector<int> logKinds;
};

// The window with its modal boxes and dialogs answered by the test.
class TestFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;
  using MainFrameBase::m_CameraProfileChoice;
  using MainFrameBase::m_CancelButton;
  using MainFrameBase::m_ClarityChoice;
  using MainFrameBase::m_CompressionChoice;
  using MainFrameBase::m_FileNamePart1ComboBox;
  using MainFrameBase::m_FileNamePart2ComboBox;
  using MainFrameBase::m_FileNamePart3ComboBox;
  using MainFrameBase::m_FileNamePart4ComboBox;
  using MainFrameBase::m_KeywordsText;
  using MainFrameBase::m_MakeText;
  using MainFrameBase::m_ModelText;
  using MainFrameBase::m_OpenWithAppPathText;
  using MainFrameBase::m_OptionsNotebook;
  using MainFrameBase::m_PreserveSubfoldersCheckBox;
  using MainFrameBase::m_ProgressGauge;
  using MainFrameBase::m_RawProcessChoice;
  using MainFrameBase::m_SaveToFolderPathText;
  using MainFrameBase::m_SaveToFolderRadio;
  using MainFrameBase::m_SaveToSameAsOriginalRadio;
  using MainFrameBase::m_SaveToSubfolderRadio;
  using MainFrameBase::m_SettingsPane;
  using MainFrameBase::m_StatusText;
  using MainFrameBase::m_SubfolderNameText;

  struct Message {
    wxString text, caption;
    long style;
  };
  std::vector<Message> messages;
  std::deque<int> answers;          // for boxes; default wxOK / wxYES by style
  std::deque<wxArrayString> files;  // for file dialogs; empty deque: cancelled
  std::deque<wxString> folders;     // for folder dialogs; empty deque: cancelled

  // One row per choice or check box: the control, the value sent, the key, the value stored and
  // the live field read back as a number.
  struct OptionRow {
    wxWindow* control;
    int sent;
    const char* key;
    long stored;
    std::function<long()> field;
  };
  std::vector<OptionRow> OptionRows() {
    const ConversionSettings& s = liveSettings;
    auto b = [](const bool& v) { return [&v] { return long(v); }; };
    auto i = [](const int& v) { return [&v] { return long(v); }; };
    return {
        {m_RawProcessChoice, 0, "/rawOptions/rawProcessTypeV4", 10, i(s.rawProcessTypeV4)},
        {m_RawProcessChoice, 10, "/rawOptions/rawProcessTypeV4", 29, i(s.rawProcessTypeV4)},
        {m_RawProcessChoice, 11, "/rawOptions/rawProcessTypeV4", 0, i(s.rawProcessTypeV4)},
        {m_RawProcessChoice, 12, "/rawOptions/rawProcessTypeV4", 1, i(s.rawProcessTypeV4)},
        {m_CombinePixelShiftCheckBox, 0, "/rawOptions/combinePixelShift", 0, b(s.combinePixelShift)},
        {m_ClarityChoice, 6, "/rawOptions/clarityLevel", 6, i(s.clarityLevel)},
        {m_SharpeningChoice, 5, "/rawOptions/sharpeningLevelV2", 5, i(s.sharpeningLevelV2)},
        {m_DisableLightroomSharpeningCheckBox, 0, "/rawOptions/disableLightroomSharpening", 0,
         b(s.disableLightroomSharpening)},
        {m_SharpeningMaskingChoice, 4, "/rawOptions/sharpeningMaskingLevel", 4, i(s.sharpeningMaskingLevel)},
        {m_VarySharpeningWithISOCheckBox, 1, "/rawOptions/varySharpeningWithISO", 1, b(s.varySharpeningWithISO)},
        {m_BaselineSharpnessChoice, 6, "/rawOptions/baselineSharpnessFlag", 6, i(s.baselineSharpnessFlag)},
        {m_LuminanceNoiseReductionChoice, 5, "/rawOptions/luminanceNoiseReductionLevelV2", 5,
         i(s.luminanceNoiseReductionLevelV2)},
        {m_DisableLightroomLuminanceNRCheckBox, 0, "/rawOptions/disableLightroomLuminanceNR", 0,
         b(s.disableLightroomLuminanceNR)},
        {m_ColorNoiseReductionChoice, 1, "/rawOptions/colorNoiseReductionLevelV2", 1, i(s.colorNoiseReductionLevelV2)},
        {m_DisableLightroomColorNRCheckBox, 0, "/rawOptions/disableLightroomColorNR", 0, b(s.disableLightroomColorNR)},
        {m_BaselineNoiseChoice, 0, "/rawOptions/baselineNoiseFlag", 0, i(s.baselineNoiseFlag)},
        {m_LensCorrectionsChoice, 2, "/rawOptions/lensCorrectionsType", 2, i(s.lensCorrectionsType)},
        {m_LensDistortionCheckBox, 0, "/rawOptions/useLensDistortionCorrection", 0, b(s.useLensDistortionCorrection)},
        {m_LensChromaticAberrationCheckBox, 0, "/rawOptions/useLensChromaticAberrationCorrection", 0,
         b(s.useLensChromaticAberrationCorrection)},
        {m_LensVignettingCheckBox, 0, "/rawOptions/useLensVignettingCorrection", 0, b(s.useLensVignettingCorrection)},
        {m_CompressionChoice, 10, "/dngOptions/compressionOptionV4", 10,
         [&s] { return long(s.bitDepth * 100 + s.compressionType + 10); }},  // 16 bits, none: 1610
        {m_PreviewSizeChoice, 0, "/dngOptions/previewSize", 0, i(s.previewSize)},
        {m_PreviewQualityChoice, 2, "/dngOptions/previewQuality", 2, i(s.previewQuality)},
        {m_PreserveOriginalFileDateCheckBox, 1, "/dngOptions/preserveOriginalFileDate", 1,
         b(s.preserveOriginalFileDate)},
        {m_LockDngCheckBox, 1, "/dngOptions/lockOutputFile", 1, b(s.lockOutputFile)},
        {m_PreserveExifCheckBox, 0, "/dngOptions/preserveExif", 0, b(s.preserveExif)},
        {m_OverwriteMakeCheckBox, 1, "/dngOptions/overwriteMake", 1, b(s.overwriteMake)},
        {m_PreserveMakernoteCheckBox, 0, "/dngOptions/preserveMakernote", 0, b(s.preserveMakernote)},
        {m_OverwriteModelCheckBox, 1, "/dngOptions/overwriteModel", 1, b(s.overwriteModel)},
        {m_PreserveIptcXmpCheckBox, 0, "/dngOptions/preserveIptcXmp", 0, b(s.preserveIptcXmp)},
        {m_TranslateFilmModeCheckBox, 1, "/dngOptions/translateFilmSimulationToCameraProfile", 1,
         b(s.translateFilmSimulationToCameraProfile)},
        {m_PreserveAcrSettingsCheckBox, 0, "/dngOptions/preserveAdobeCameraRawSettings", 0,
         b(s.preserveAdobeCameraRawSettings)},
        {m_AppendKeywordsCheckBox, 1, "/dngOptions/appendKeywords", 1, b(s.appendKeywords)},
        {m_CameraProfileChoice, 0, "/dngOptions/cameraProfileTypeV3", 0, i(s.cameraProfileTypeV3)},
        {m_PreserveSubfoldersCheckBox, 1, "/saveToOptions/preserveSubfolders", 1,
         [this] { return long(saveTo.preserveSubfolders); }},
    };
  }

 protected:
  int ShowMessage(const wxString& text, const wxString& caption, long style) override {
    messages.push_back({text, caption, style});
    if (!answers.empty()) {
      const int a = answers.front();
      answers.pop_front();
      return a;
    }
    return (style & wxYES_NO) ? wxYES : wxOK;
  }
  bool ChooseFiles(const wxString&, const wxString&, bool, const wxString&, wxArrayString& paths) override {
    if (files.empty()) return false;
    paths = files.front();
    files.pop_front();
    return true;
  }
  bool ChooseFolder(const wxString&, wxString& path) override {
    if (folders.empty()) return false;
    path = folders.front();
    folders.pop_front();
    return true;
  }
};

// The settings file as the program's store, counting how often it is written out.
class CountingConfig : public wxFileConfig {
 public:
  explicit CountingConfig(const wxString& path)
      : wxFileConfig(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE) {}
  bool Flush(bool currentOnly = false) override {
    ++flushes;
    return wxFileConfig::Flush(currentOnly);
  }
  int flushes = 0;
};

// Installs a CountingConfig over `path` as the global store while it lives.
class ScopedCountingStore {
 public:
  explicit ScopedCountingStore(const std::string& path)
      : path_(path), config_(new CountingConfig(path)), previous_(wxConfigBase::Set(config_)) {}
  ~ScopedCountingStore() { delete wxConfigBase::Set(previous_); }
  CountingConfig& operator*() const { return *config_; }
  CountingConfig* operator->() const { return config_; }
  // The value of `key` in the file as it is on disk now.
  long StoredLong(const char* key) const {
    wxFileConfig file(wxEmptyString, wxEmptyString, path_, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    return file.ReadLong(key, -12345);
  }

 private:
  wxString path_;
  CountingConfig* config_;
  wxConfigBase* previous_;
};

// Installs the program's shared store over `path` as the global store while it lives, its waits for
// the lock bounded as the program bounds them.
class ScopedSharedStore {
 public:
  explicit ScopedSharedStore(const std::string& path)
      : config_(new SharedFileConfig(path)), previous_(wxConfigBase::Set(config_)) {
    config_->BoundLockWaits(std::chrono::milliseconds(1), [] {});
  }
  ~ScopedSharedStore() { delete wxConfigBase::Set(previous_); }
  SharedFileConfig* operator->() const { return config_; }

 private:
  SharedFileConfig* config_;
  wxConfigBase* previous_;
};

// Another copy of the program over the same settings file, which waits for the lock as long as it
// is held.
struct OtherCopy {
  explicit OtherCopy(const std::string& path) : config(path) { naming.ReadFromStore(); }
  SharedFileConfig config;
  ConversionSettings live;
  FileNaming naming{ConfigStore(&config), live};
};

long StoredLong(const std::string& path, const char* key) {
  wxFileConfig file(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  return file.ReadLong(key, -12345);
}

wxArrayString One(const std::string& path) {
  wxArrayString list;
  list.Add(wxString(path));
  return list;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { UseFreshUserFolders(dir_); }
  void TearDown() override {
    if (frame_) frame_->Destroy();
    PumpEvents(20);
  }

  TestFrame& Frame() {
    if (!frame_) frame_ = new TestFrame(host_);
    return *frame_;
  }

  std::string Touch(const std::string& relative, const std::string& content = "x") {
    const std::string path = dir_ + "/" + relative;
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }

  static void Send(wxWindow* control, wxEventType type, int value) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    if (auto* choice = dynamic_cast<wxChoice*>(control)) choice->SetSelection(value);
    if (auto* check = dynamic_cast<wxCheckBox*>(control)) check->SetValue(value != 0);
    control->GetEventHandler()->ProcessEvent(event);
  }
  static void SendText(wxTextEntry* entry, wxWindow* control, const wxString& text) {
    entry->ChangeValue(text);
    wxCommandEvent event(wxEVT_TEXT, control->GetId());
    event.SetEventObject(control);
    event.SetString(text);
    control->GetEventHandler()->ProcessEvent(event);
  }

  static wxConfigBase* Config() { return wxConfigBase::Get(); }
  static long ReadLong(const char* key, long def = -12345) { return Config()->ReadLong(key, def); }

  testsupport::TempFolder folder_{"brannock-mainframe"};
  std::string dir_ = folder_.str();
  RecordingHost host_;
  TestFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(MainWindow, EmptyStoreShowsEveryDefault) {
  TestFrame& f = Frame();
  const ConversionSettings& s = f.liveSettings;
  const struct {
    const char* control;  // window name of the control is not set by the layout; use the member
    int value;
    int expected;
  } ints[] = {
      {"rawProcessTypeV4", s.rawProcessTypeV4, 10},
      {"clarityLevel", s.clarityLevel, 0},
      {"sharpeningLevelV2", s.sharpeningLevelV2, 3},
      {"sharpeningMaskingLevel", s.sharpeningMaskingLevel, 0},
      {"baselineSharpnessFlag", s.baselineSharpnessFlag, 1},
      {"luminanceNoiseReductionLevelV2", s.luminanceNoiseReductionLevelV2, 2},
      {"colorNoiseReductionLevelV2", s.colorNoiseReductionLevelV2, 3},
      {"baselineNoiseFlag", s.baselineNoiseFlag, 1},
      {"lensCorrectionsType", s.lensCorrectionsType, 1},
      {"cameraProfileTypeV3", s.cameraProfileTypeV3, 1},
      {"bitDepth", s.bitDepth, 0},
      {"compressionType", s.compressionType, 10},
      {"previewSize", s.previewSize, 1},
      {"previewQuality", s.previewQuality, 0},
      {"caseFormat", f.naming.caseFormat, 0},
      {"sequenceStart", f.naming.SequenceStart(), 1},
      {"sequenceIncrement", f.naming.sequenceIncrement, 1},
      {"sequenceDigits", f.naming.sequenceDigits, 1},
      {"saveToLocation", f.saveTo.saveToLocation, 0},
  };
  for (const auto& c : ints) EXPECT_EQ(c.value, c.expected) << c.control;
  const struct {
    const char* name;
    bool value, expected;
  } bools[] = {
      {"combinePixelShift", s.combinePixelShift, true},
      {"disableLightroomSharpening", s.disableLightroomSharpening, true},
      {"varySharpeningWithISO", s.varySharpeningWithISO, false},
      {"disableLightroomLuminanceNR", s.disableLightroomLuminanceNR, true},
      {"disableLightroomColorNR", s.disableLightroomColorNR, true},
      {"useLensDistortionCorrection", s.useLensDistortionCorrection, true},
      {"preserveOriginalFileDate", s.preserveOriginalFileDate, false},
      {"lockOutputFile", s.lockOutputFile, false},
      {"preserveExif", s.preserveExif, true},
      {"overwriteMake", s.overwriteMake, false},
      {"preserveMakernote", s.preserveMakernote, true},
      {"appendKeywords", s.appendKeywords, false},
      {"openWithApp", s.openWithApp, false},
      {"preserveSubfolders", f.saveTo.preserveSubfolders, false},
  };
  for (const auto& c : bools) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_EQ(s.make, "generic");
  EXPECT_EQ(s.model, "camera");
  EXPECT_EQ(f.naming.part[0], "Original Name");
  EXPECT_EQ(f.saveTo.saveToSubfolderName, "SorvanelExports");

  // The controls show the same.
  EXPECT_EQ(f.m_RawProcessChoice->GetStringSelection(), "v4 HiFi");
  EXPECT_EQ(f.m_CameraProfileChoice->GetStringSelection(), "Sorvanel Standard v2");
  EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), "----");
  EXPECT_EQ(f.m_CompressionChoice->GetSelection(), 2);
  EXPECT_EQ(f.m_MakeText->GetValue(), "generic");
  EXPECT_FALSE(f.m_KeywordsText->IsEnabled());
  EXPECT_EQ(f.m_FileNamePart1ComboBox->GetValue(), "Original Name");
  EXPECT_TRUE(f.m_SaveToSameAsOriginalRadio->GetValue());
  EXPECT_FALSE(f.m_SaveToFolderPathText->IsEnabled());
  EXPECT_TRUE(f.m_SettingsPane->IsExpanded());
  EXPECT_EQ(f.m_StatusText->GetLabel(), "Idle");
  // The set-up itself writes nothing, not even the sequence start it read: another copy may
  // advance the counter meanwhile.
  EXPECT_FALSE(Config()->Exists("/fileNameOptions/sequenceStart"));
  EXPECT_FALSE(Config()->Exists("/rawOptions"));
  EXPECT_FALSE(Config()->Exists("/dngOptions/compressionOptionV4"));
}

TEST_F(MainWindow, StoredValuesAndTheirCorrections) {
  Config()->Write("/rawOptions/rawProcessTypeV4", 29L);
  Config()->Write("/rawOptions/clarityLevel", 99L);           // out of range: the default
  Config()->Write("/dngOptions/cameraProfileTypeV3", 9910L);  // no user profile held
  Config()->Write("/dngOptions/compressionOptionV4", -1L);
  Config()->Write("/dngOptions/bitDepth", 1L);
  Config()->Write("/dngOptions/compressionType", 0L);
  Config()->Write("/dngOptions/appendKeywords", 1L);
  Config()->Write("/saveToOptions/saveToLocation", 2L);
  Config()->Write("/saveToOptions/folderPath", wxString(dir_ + "/gone"));
  Config()->Write("optionsPanelShowing", 0L);
  TestFrame& f = Frame();
  EXPECT_EQ(f.liveSettings.rawProcessTypeV4, 29);
  EXPECT_EQ(f.m_RawProcessChoice->GetSelection(), 10);
  EXPECT_EQ(f.liveSettings.clarityLevel, 0);
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 1);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), 1);
  EXPECT_EQ(f.m_CompressionChoice->GetSelection(), 10);
  EXPECT_EQ(f.liveSettings.bitDepth, 16);
  EXPECT_EQ(f.liveSettings.compressionType, 0);
  EXPECT_TRUE(f.m_KeywordsText->IsEnabled());
  // The missing folder falls back in the window only; the keys keep their values.
  EXPECT_EQ(f.saveTo.saveToLocation, 0);
  EXPECT_TRUE(f.m_SaveToSameAsOriginalRadio->GetValue());
  EXPECT_EQ(ReadLong("/saveToOptions/saveToLocation"), 2);
  EXPECT_FALSE(f.m_SettingsPane->IsExpanded());

  // The older profile key when the new one is absent.
  Config()->DeleteEntry("/dngOptions/cameraProfileTypeV3");
  Config()->Write("/dngOptions/cameraProfileType", 2L);
  f.SetupOptionsPanel();
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 2);
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 2);
  EXPECT_FALSE(Config()->Exists("/dngOptions/cameraProfileTypeV3"));
}

TEST_F(MainWindow, HandlersWriteTheirKeysAndTheLiveRecord) {
  TestFrame& f = Frame();
  for (const auto& row : f.OptionRows()) {
    const bool isChoice = dynamic_cast<wxChoice*>(row.control) != nullptr;
    Send(row.control, isChoice ? wxEVT_CHOICE : wxEVT_CHECKBOX, row.sent);
    EXPECT_EQ(ReadLong(row.key), row.stored) << row.key << " sent " << row.sent;
    if (std::string(row.key) == "/dngOptions/compressionOptionV4")
      EXPECT_EQ(row.field(), 1610) << row.key;
    else
      EXPECT_EQ(row.field(), row.stored) << row.key;
  }
  // The keys went to the file at once.
  auto* file = dynamic_cast<wxFileConfig*>(Config());
  ASSERT_NE(file, nullptr);
  // The keyword box follows its check box.
  EXPECT_TRUE(f.m_KeywordsText->IsEnabled());
  // Picking a built-in profile writes the older key too.
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileType"), 0);
  // A set-up reads back what the handlers stored.
  f.SetupOptionsPanel();
  for (const auto& row : f.OptionRows()) {
    if (std::string(row.key) == "/dngOptions/compressionOptionV4" ||
        std::string(row.key) == "/rawOptions/rawProcessTypeV4")
      continue;
    if (auto* choice = dynamic_cast<wxChoice*>(row.control)) {
      if (std::string(row.key) != "/dngOptions/cameraProfileTypeV3") {
        EXPECT_EQ(choice->GetSelection(), row.stored) << row.key;
      }
    } else if (auto* check = dynamic_cast<wxCheckBox*>(row.control)) {
      EXPECT_EQ(check->GetValue(), row.stored != 0) << row.key;
    }
  }
  EXPECT_EQ(f.m_RawProcessChoice->GetSelection(), 12);
  EXPECT_EQ(f.liveSettings.rawProcessTypeV4, 1);

  // Texts: written while not empty, the key deleted when emptied; the default returns after set-up.
  SendText(f.m_MakeText, f.m_MakeText, "Ca");
  EXPECT_EQ(Config()->Read("/dngOptions/make", ""), "Ca");
  EXPECT_EQ(f.liveSettings.make, "Ca");
  SendText(f.m_MakeText, f.m_MakeText, "");
  EXPECT_FALSE(Config()->Exists("/dngOptions/make"));
  EXPECT_EQ(f.liveSettings.make, "");
  f.SetupOptionsPanel();
  EXPECT_EQ(f.m_MakeText->GetValue(), "generic");

  // The subfolder name the same way; the subfolder chosen as the place again stores the name its
  // field shows where the store holds another, the empty name too (the jobs use it, and so does
  // the next start).
  const char* const subfolder = "/saveToOptions/saveToSubfolderName";
  Send(f.m_SaveToSubfolderRadio, wxEVT_RADIOBUTTON, 1);
  SendText(f.m_SubfolderNameText, f.m_SubfolderNameText, "out");
  EXPECT_EQ(Config()->Read(subfolder, ""), "out");
  SendText(f.m_SubfolderNameText, f.m_SubfolderNameText, "");
  EXPECT_FALSE(Config()->Exists(subfolder));
  Send(f.m_SaveToSameAsOriginalRadio, wxEVT_RADIOBUTTON, 1);
  Send(f.m_SaveToSubfolderRadio, wxEVT_RADIOBUTTON, 1);
  EXPECT_EQ(ReadLong("/saveToOptions/saveToLocation"), 1);
  EXPECT_TRUE(Config()->Exists(subfolder));
  EXPECT_EQ(Config()->Read(subfolder, "?"), "");
  EXPECT_EQ(f.saveTo.saveToSubfolderName, "");
}

// A settings file from before the bound on texts (or written by hand) may hold longer texts. A
// start writes none of them back, cut or whole: the file stays as it was, byte for byte, also when
// the options are set up again. The jobs take each text whole; its field, bounded before it shows
// the text, shows its beginning. Once the start's set-up is done, the program's log (not a dialog)
// says so once for each text, naming the option as the window does and its key. A text at the
// bound is shown whole and not mentioned. Only a change of the field itself replaces the stored
// text: a change of the place the subfolder name belongs to keeps the name.
TEST_F(MainWindow, StoredTextsLongerThanTheirFieldsAreKeptWhole) {
  struct Row {
    const char* key;
    const char* name;  // as the window names the option
    size_t length;
    std::function<wxTextEntry*(TestFrame&)> field;
    std::function<wxString(TestFrame&)> taken;  // what the jobs take
  };
  const size_t bound = kMaxSettingsTextLength;
  const Row rows[] = {
      {"/dngOptions/make", "\"Overwrite make\" on the DNG Options page", 9000,
       [](TestFrame& f) { return f.m_MakeText; }, [](TestFrame& f) { return f.liveSettings.make; }},
      {"/dngOptions/model", "\"Overwrite model\" on the DNG Options page", bound,
       [](TestFrame& f) { return f.m_ModelText; }, [](TestFrame& f) { return f.liveSettings.model; }},
      {"/dngOptions/xmpKeywords", "\"Append XMP Keywords (comma separated)\" on the DNG Options page", 600000,
       [](TestFrame& f) { return f.m_KeywordsText; }, [](TestFrame& f) { return f.liveSettings.xmpKeywords; }},
      {"/fileNameOptions/part1", "part 1 of the file name on the File Naming page", bound + 1,
       [](TestFrame& f) { return f.m_FileNamePart1ComboBox; }, [](TestFrame& f) { return f.naming.part[0]; }},
      {"/fileNameOptions/part2", "part 2 of the file name on the File Naming page", 9000,
       [](TestFrame& f) { return f.m_FileNamePart2ComboBox; }, [](TestFrame& f) { return f.naming.part[1]; }},
      {"/fileNameOptions/part3", "part 3 of the file name on the File Naming page", bound,
       [](TestFrame& f) { return f.m_FileNamePart3ComboBox; }, [](TestFrame& f) { return f.naming.part[2]; }},
      {"/fileNameOptions/part4", "part 4 of the file name on the File Naming page", 9000,
       [](TestFrame& f) { return f.m_FileNamePart4ComboBox; }, [](TestFrame& f) { return f.naming.part[3]; }},
      {"/saveToOptions/saveToSubfolderName", "\"Subfolder with original(s)\" on the Save to Folder page", 9000,
       [](TestFrame& f) { return f.m_SubfolderNameText; }, [](TestFrame& f) { return f.saveTo.saveToSubfolderName; }},
      {"/saveToOptions/folderPath", "\"Use\" on the Save to Folder page", 9000,
       [](TestFrame& f) { return f.m_SaveToFolderPathText; }, [](TestFrame& f) { return f.saveTo.folderPath; }},
      {"/saveToOptions/openWithAppPath", "\"After save open with\" on the Save to Folder page", 9000,
       [](TestFrame& f) { return f.m_OpenWithAppPathText; },
       [](TestFrame& f) { return f.liveSettings.openWithAppPath; }},
  };
  // Each text of its own letters, with a character of four UTF-8 bytes at the field's last place.
  auto textOf = [&](size_t row, size_t length) {
    wxString text(length, wxUniChar('a' + row));
    text[bound - 1] = wxUniChar(0x1F600);
    return text;
  };
  std::string file, group;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string key = rows[i].key;  // "/group/name"
    const size_t slash = key.rfind('/');
    if (key.substr(1, slash - 1) != group) file += "[" + (group = key.substr(1, slash - 1)) + "]\n";
    file += key.substr(slash + 1) + "=" + textOf(i, rows[i].length).utf8_string() + "\n";
  }
  ASSERT_LE(file.size(), kMaxSettingsFileBytes);
  const std::string path = dir_ + "/settings.conf";
  ASSERT_TRUE(testsupport::WriteText(path, file));

  settings_test::LogCapture log;
  ScopedSharedStore store(path);
  TestFrame& f = Frame();
  PumpEvents(50);
  EXPECT_TRUE(testsupport::ReadText(path) == file) << "the file was written";  // up to 640 kB: not printed
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
  // Nothing is said before the start has applied the record of the last close, which may replace
  // a text.
  EXPECT_TRUE(host_.logLines.empty()) << host_.logLines[0];
  f.StartSetUpDone();
  std::vector<std::string> said;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.key);
    const wxString text = textOf(i, r.length);
    EXPECT_TRUE(r.taken(f) == text) << r.taken(f).length() << " characters";
    EXPECT_TRUE(r.field(f)->GetValue() == text.Left(bound)) << r.field(f)->GetValue().length() << " characters";
    if (r.length > bound) {
      said.push_back(wxString::Format("The stored text of %s (%s) is %zu characters long, longer than the 8192 "
                                      "characters its field takes: the settings file keeps the whole text and the "
                                      "jobs use it, presets (the record of the close among them) leave it out, and "
                                      "the field shows its first 8192 characters; a change in the field stores the "
                                      "field's text in its place.\n",
                                      r.name, r.key, r.length)
                         .utf8_string());
    }
  }
  EXPECT_EQ(host_.logLines, said);
  EXPECT_EQ(host_.logKinds, std::vector<int>(said.size(), kLogStage));
  PumpEvents(20);
  EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];  // the toolkit's log shows a dialog
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;

  // Set up again (after a preset, a reset): nothing written, nothing said again.
  f.SetupOptionsPanel();
  PumpEvents(20);
  EXPECT_TRUE(testsupport::ReadText(path) == file) << "the file was written";
  EXPECT_EQ(host_.logLines.size(), said.size());

  // A job takes the whole texts.
  f.AddFiles(One(Touch("in/X.CR3")), false, -1);
  ASSERT_EQ(host_.jobs.size(), 1u);
  EXPECT_TRUE(host_.jobs[0]->settings.make == textOf(0, 9000));
  EXPECT_TRUE(host_.jobs[0]->settings.xmpKeywords == textOf(2, 600000));

  // A preset saved from the menu leaves the long texts of its scope out, and says which, by the
  // window's names and their keys, as it is saved; the RAW options hold no text.
  for (const int scope : {1, 2, 3}) {
    SCOPED_TRACE(scope);
    f.messages.clear();
    f.SavePreset(scope, dir_ + "/Preset.vrzm");
    wxString listed;
    for (const Row& r : rows) {
      if (r.length > bound && (scope == 3 || (scope == 2 && wxString(r.key).StartsWith("/dngOptions/"))))
        listed += wxString::Format("\n%s (%s): %zu characters", r.name, r.key, r.length);
    }
    if (listed.empty()) {
      EXPECT_TRUE(f.messages.empty());
      continue;
    }
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].text,
              "The preset was saved without these options: their stored texts are longer than the "
              "8192 characters a preset holds. Loading the preset leaves them as they are then.\n" +
                  listed);
    EXPECT_EQ(f.messages[0].style, wxOK | wxICON_WARNING);
  }
  f.messages.clear();

  // The subfolder chosen as the place, from another place and again: the choice is stored, and the
  // name, which did not change, is neither written nor said to be unsaved. The keywords changed in
  // their field: the field's text is stored in place of the stored one.
  for (wxWindow* place : {f.m_SaveToSubfolderRadio, f.m_SaveToSameAsOriginalRadio, f.m_SaveToSubfolderRadio}) {
    Send(place, wxEVT_RADIOBUTTON, 1);
    EXPECT_EQ(StoredLong(path, "/saveToOptions/saveToLocation"), place == f.m_SaveToSubfolderRadio ? 1 : 0);
    EXPECT_TRUE(f.saveTo.saveToSubfolderName == textOf(7, 9000));
  }
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
  SendText(f.m_KeywordsText, f.m_KeywordsText, "sky, sea");
  EXPECT_EQ(f.liveSettings.xmpKeywords, "sky, sea");
  wxFileConfig after(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  EXPECT_EQ(after.Read("/dngOptions/xmpKeywords", wxString()), "sky, sea");
  EXPECT_TRUE(after.Read("/saveToOptions/saveToSubfolderName", wxString()) == textOf(7, 9000));
  EXPECT_TRUE(after.Read("/dngOptions/make", wxString()) == textOf(0, 9000));
  EXPECT_EQ(host_.logLines.size(), said.size());
  EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];

  // The record of the close leaves the long texts out too, without a word at the quit.
  EXPECT_TRUE(f.Close(true));  // before its store goes
  EXPECT_TRUE(f.messages.empty()) << f.messages[0].text;
  frame_ = nullptr;  // destroyed by the close
  PumpEvents(20);
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
  EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];
  EXPECT_EQ(host_.logLines.size(), said.size());
  EXPECT_TRUE(wxFileName::FileExists(UserSettingsPresetPath()));
}

// A start applies the record of the last close over the settings file, and only then does the log
// say which stored texts longer than their fields stay. A text that the record's own replaced is
// said to be replaced, not kept. A text of the record longer than a setting holds (an older
// record's) is left out, as from every preset, and said in the log instead of by an error dialog:
// the option keeps its value; when the file holds that very text, it is said only as kept. A copy
// started beside a running one takes no options from the record: the file's text stays.
TEST_F(MainWindow, RecordOfTheCloseOverLongStoredTextsIsSaidTruly) {
  const char* const key = "/dngOptions/xmpKeywords";
  const char* const name =
      "\"Append XMP Keywords (comma separated)\" on the DNG Options page (/dngOptions/xmpKeywords)";
  const std::string fileText(9000, 'f'), recordText(9500, 'r');
  auto kept = [&](size_t length) {
    return wxString::Format(
               "The stored text of %s is %zu characters long, longer than the 8192 characters its "
               "field takes: the settings file keeps the whole text and the jobs use it, presets (the "
               "record of the close among them) leave it out, and the field shows its first 8192 "
               "characters; a change in the field stores the field's text in its place.\n",
               name, length)
        .utf8_string();
  };
  auto replaced = [&](size_t length) {
    return wxString::Format(
               "The stored text of %s was %zu characters long, longer than the 8192 characters its "
               "field takes: the record of the close put its own text in its place, and the jobs use "
               "that.\n",
               name, length)
        .utf8_string();
  };
  auto leftOut = [&](size_t length) {
    return wxString::Format(
               "The record of the close holds a text of %s that is %zu characters long, longer than "
               "the 8192 characters a setting holds: it is left out, and the option keeps its value.\n",
               name, length)
        .utf8_string();
  };
  const struct {
    const char* what;
    std::string inFile;
    std::optional<std::string> inRecord;
    bool anotherCopyRuns;
    std::string after;  // in the file and in what the jobs take
    std::vector<std::string> said;
  } cases[] = {
      {"the record's text replaces the file's", fileText, "zzz", false, "zzz", {replaced(9000)}},
      {"the record holds no text", fileText, std::nullopt, false, fileText, {kept(9000)}},
      {"the record holds the file's text", fileText, fileText, false, fileText, {kept(9000)}},
      {"the record holds another long text", fileText, recordText, false, fileText, {leftOut(9500), kept(9000)}},
      {"the record's long text over a short one", "abc", recordText, false, "abc", {leftOut(9500)}},
      {"another copy runs", fileText, "zzz", true, fileText, {kept(9000)}},
  };
  const std::string path = dir_ + "/settings.conf";
  ASSERT_TRUE(EnsurePresetFolder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testsupport::WriteText(path, "[dngOptions]\nxmpKeywords=" + c.inFile + "\n"));
    CborMapWriter record;
    record.AddInt64("rawOptions_clarityLevel", 3);
    if (c.inRecord) record.AddText("dngOptions_xmpKeywords", *c.inRecord);
    ASSERT_TRUE(testsupport::WriteBytes(UserSettingsPresetPath().utf8_string(), record.Finish()));
    host_.logLines.clear();
    settings_test::LogCapture log;
    {
      ScopedSharedStore store(path);
      frame_ = new TestFrame(host_);
      frame_->LoadPresetFrom(UserSettingsPresetPath(), c.anotherCopyRuns);
      EXPECT_EQ(frame_->liveSettings.clarityLevel, c.anotherCopyRuns ? 0 : 3);
      frame_->StartSetUpDone();
      EXPECT_TRUE(frame_->liveSettings.xmpKeywords == c.after) << frame_->liveSettings.xmpKeywords.length();
      EXPECT_EQ(host_.logLines, c.said);
      frame_->Destroy();  // before its store goes
      frame_ = nullptr;
      PumpEvents(20);
    }
    wxFileConfig file(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_TRUE(file.Read(key, wxString()) == c.after) << file.Read(key, wxString()).length();
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
    EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];
  }
}

TEST_F(MainWindow, ResetsDeleteOnlyTheirGroups) {
  TestFrame& f = Frame();
  Config()->Write("/rawOptions/clarityLevel", 4L);
  Config()->Write("/dngOptions/previewSize", 3L);
  Config()->Write("/fileNameOptions/caseFormat", 2L);
  Config()->Write("/saveToOptions/saveToLocation", 1L);
  Config()->Write("/logErrorsOnly", 1L);
  f.ResetDngOptions();
  EXPECT_EQ(ReadLong("/rawOptions/clarityLevel"), 4);
  EXPECT_FALSE(Config()->Exists("/dngOptions/previewSize"));
  EXPECT_EQ(f.liveSettings.previewSize, 1);
  EXPECT_EQ(f.liveSettings.clarityLevel, 4);
  f.ResetRawOptions();
  EXPECT_FALSE(Config()->Exists("/rawOptions"));
  EXPECT_EQ(f.liveSettings.clarityLevel, 0);
  EXPECT_EQ(f.naming.caseFormat, 2);
  EXPECT_EQ(f.saveTo.saveToLocation, 1);
  f.ResetAllOptions();
  EXPECT_EQ(f.naming.caseFormat, 0);
  EXPECT_EQ(f.saveTo.saveToLocation, 0);
  EXPECT_EQ(ReadLong("/logErrorsOnly"), 1);
}

TEST_F(MainWindow, DroppedFilesAreSortedByKind) {
  const std::string raw = Touch("in/A.CR3");
  const std::string second = Touch("in/b.cr2");
  Touch("in/A.xmp");
  const std::string doc = Touch("in/notes.doc");
  Config()->Write("/fileNameOptions/part2", wxString("Sequence Number"));
  TestFrame& f = Frame();
  wxArrayString files;
  for (const std::string& p : {raw, dir_ + "/in/A.xmp", doc, dir_ + "/in/missing.cr3", second}) files.Add(p);
  ASSERT_NE(f.GetDropTarget(), nullptr);
  static_cast<wxFileDropTarget*>(f.GetDropTarget())->OnDropFiles(0, 0, files);
  ASSERT_EQ(host_.jobs.size(), 2u);
  EXPECT_EQ(host_.jobs[0]->inputFileName.GetFullPath(), raw);
  EXPECT_EQ(host_.jobs[0]->outputFileName.GetFullPath(), dir_ + "/in/A1.dng");
  EXPECT_EQ(host_.jobs[1]->outputFileName.GetFullPath(), dir_ + "/in/b2.dng");
  EXPECT_EQ(host_.jobs[0]->jobKind, kJobKindOrdinary);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.messages[0].text.StartsWith("Unsupported image file type.")) << f.messages[0].text;
  EXPECT_EQ(ReadLong("/fileNameOptions/sequenceStart"), 3);

  // A job keeps the options it was queued with.
  f.liveSettings.clarityLevel = 7;
  EXPECT_EQ(host_.jobs[0]->settings.clarityLevel, 0);
}

TEST_F(MainWindow, FolderCommandKeepsSubfoldersUnderTheChosenFolder) {
  Touch("Photos/a.cr2");
  Touch("Photos/2024/b.CR3");
  Touch("Photos/.trash/c.cr2");
  const std::string out = dir_ + "/out";
  wxFileName::Mkdir(out, 0700);
  Config()->Write("/saveToOptions/saveToLocation", 2L);
  Config()->Write("/saveToOptions/folderPath", wxString(out));
  Config()->Write("/saveToOptions/preserveSubfolders", 1L);
  Config()->Write("/fileNameOptions/part2", wxString("Sequence Number"));
  TestFrame& f = Frame();
  f.folders.push_back(dir_ + "/Photos");
  wxCommandEvent menu(wxEVT_MENU, f.GetMenuBar()->FindMenuItem("File", "Select Folder to Convert..."));
  f.ProcessWindowEvent(menu);
  // The menu's listing takes hidden folders too.
  ASSERT_EQ(host_.jobs.size(), 3u);
  EXPECT_EQ(host_.jobs[0]->outputFileName.GetFullPath(), out + "/.trash/c1.dng");
  EXPECT_EQ(host_.jobs[1]->outputFileName.GetFullPath(), out + "/2024/b2.dng");
  EXPECT_EQ(host_.jobs[2]->outputFileName.GetFullPath(), out + "/a3.dng");
  EXPECT_TRUE(wxFileName::DirExists(out + "/2024"));
  EXPECT_TRUE(wxFileName::DirExists(out + "/.trash"));
}

TEST_F(MainWindow, ExternalEditHandOff) {
  const std::string master = Touch("lr/IMG_1234.CR3");
  const std::string tif = Touch("lr/IMG_1234-SorvanelEdit.tif", "II*");
  const std::string dng = Touch("lr/IMG_1234-SorvanelEdit.dng", "II*");
  const std::string stub = Touch("lr/stub.tif", "<masterRawFilePath>" + master + "</masterRawFilePath>");
  const std::string lost = Touch("lr/Lost-SorvanelEdit.tif", "II*");
  TestFrame& f = Frame();

  // A TIFF found by name: asked (naming both files); No queues nothing, Yes queues kind 1.
  f.answers = {wxNO};
  f.AddFiles(One(tif), true, 0);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.messages[0].text.Contains(master)) << f.messages[0].text;
  EXPECT_TRUE(f.messages[0].text.Contains(tif));
  EXPECT_TRUE(f.messages[0].style & wxNO_DEFAULT);
  EXPECT_TRUE(
      f.messages[0].text.StartsWith("An associated RAW was found for this TIFF image. Do you want to "
                                    "process the CR3 and overwrite this TIFF with the converted DNG?"))
      << f.messages[0].text;
  EXPECT_TRUE(host_.jobs.empty());
  // An earlier DNG named explicitly: the question names a DNG.
  const std::string earlier = Touch("lr/IMG_1234.dng", "II*");
  f.messages.clear();
  f.answers = {wxNO};
  f.AddFiles(One(earlier), true, 0);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(
      f.messages[0].text.StartsWith("An associated RAW was found for this DNG image. Do you want to "
                                    "process the CR3 and overwrite this DNG with the converted DNG?"))
      << f.messages[0].text;
  EXPECT_TRUE(host_.jobs.empty());
  f.messages.clear();
  f.answers = {wxYES};
  f.AddFiles(One(tif), true, 0);
  ASSERT_EQ(host_.jobs.size(), 1u);
  EXPECT_EQ(host_.jobs[0]->jobKind, kJobKindExternalEdit);
  EXPECT_EQ(host_.jobs[0]->inputFileName.GetFullPath(), master);
  EXPECT_EQ(host_.jobs[0]->outputFileName.GetFullPath(), tif);

  // A marked DNG and a stub: no question.
  f.messages.clear();
  f.AddFiles(One(dng), true, 0);
  f.AddFiles(One(stub), true, 0);
  EXPECT_TRUE(f.messages.empty());
  ASSERT_EQ(host_.jobs.size(), 3u);
  EXPECT_EQ(host_.jobs[2]->inputFileName.GetFullPath(), master);
  EXPECT_EQ(host_.jobs[2]->outputFileName.GetFullPath(), stub);

  // Nothing found: the box names the base name; no sequence number was taken by any of these.
  f.AddFiles(One(lost), true, 0);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.messages[0].text.Contains("\"Lost-SorvanelEdit\""));
  EXPECT_EQ(f.naming.SequenceStart(), 1);
}

// A list longer than a slice is queued between the window's events, with the options of the moment
// it was handed over. Its sequence numbers are stored with one write before its first job, and the
// output names and the stored counter are those of files numbered one by one, each with a write.
TEST_F(MainWindow, LongListIsNumberedAsFileByFileWithOneWriteOfTheCounter) {
  constexpr const char* kCounterKey = "/fileNameOptions/sequenceStart";
  ScopedCountingStore store(dir_ + "/counting.conf");
  // The naming the window reads, and the same in a reference that takes a number per file.
  wxFileConfig referenceConfig(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
  for (wxConfigBase* config : {static_cast<wxConfigBase*>(&*store), static_cast<wxConfigBase*>(&referenceConfig)}) {
    config->Write("/fileNameOptions/part1", wxString("Original Name"));
    config->Write("/fileNameOptions/part2", wxString("_"));
    config->Write("/fileNameOptions/part3", wxString("Sequence Number"));
    config->Write(kCounterKey, 7L);
    config->Write("/fileNameOptions/sequenceIncrement", 3L);
    config->Write("/fileNameOptions/sequenceDigits", 4L);
  }
  ConversionSettings referenceLive;
  FileNaming reference(ConfigStore(&referenceConfig), referenceLive);
  reference.ReadFromStore();

  // A typed list (a drop, a second start): raws, with a sidecar, a missing raw and an unsupported
  // file among them, which take no number.
  const size_t raws = 2 * kFilesPerAddSlice + 500;
  wxArrayString typed;
  std::vector<wxString> inputs, expected;
  for (size_t i = 0; i < raws; ++i) {
    const std::string base = "IMG_" + std::to_string(i);
    inputs.push_back(Touch("card/" + base + (i % 2 ? ".CR3" : ".cr2")));
    typed.Add(inputs.back());
    expected.push_back(reference.BuildOutputFileName(base));
    if (i == 10) {
      typed.Add(Touch("card/IMG_10.xmp"));
      typed.Add(dir_ + "/card/gone.CR3");
      typed.Add(Touch("card/notes.jpg"));
    }
  }
  const long counterAfterFirstList = reference.SequenceStart();
  // A second list, handed over while the first is being added, after a change of the options.
  wxArrayString chosen;
  for (const char* base : {"late_1", "late_2"}) {
    inputs.push_back(dir_ + "/chosen/" + base + ".CR3");
    chosen.Add(inputs.back());
    reference.part[1] = "-";
    expected.push_back(reference.BuildOutputFileName(base));
  }

  TestFrame& f = Frame();
  store->flushes = 0;
  long storedAtFirstJob = 0;
  host_.onEnqueue = [&] {
    if (host_.jobs.size() == 1) storedAtFirstJob = store.StoredLong(kCounterKey);
  };
  f.AddFiles(typed, true, -1);
  // The call returns with the list still being added, which the status line shows.
  EXPECT_GT(f.FilesWaitingToBeAdded(), 0u);
  EXPECT_LT(host_.jobs.size(), raws);
  EXPECT_TRUE(f.m_StatusText->GetLabel().StartsWith("Checking files: ")) << f.m_StatusText->GetLabel();
  f.naming.part[1] = "-";
  f.liveSettings.clarityLevel = 7;
  f.AddFiles(chosen, false, -1);
  ASSERT_TRUE(PumpUntil([&] { return f.FilesWaitingToBeAdded() == 0; }, 120000));

  ASSERT_EQ(host_.jobs.size(), inputs.size());
  size_t wrong = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const ConversionJob& job = *host_.jobs[i];
    const wxFileName output(wxFileName(inputs[i]).GetPath(), expected[i]);
    const int clarity = i < raws ? 0 : 7;
    if (job.inputFileName.GetFullPath() != inputs[i] || job.outputFileName != output ||
        job.settings.clarityLevel != clarity) {
      if (wrong++ == 0)
        ADD_FAILURE() << i << ": " << job.inputFileName.GetFullPath() << " -> " << job.outputFileName.GetFullPath()
                      << " (clarity " << job.settings.clarityLevel << "), expected " << output.GetFullPath();
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(store->flushes, 2);  // the counter, once for each list
  EXPECT_EQ(storedAtFirstJob, counterAfterFirstList);
  EXPECT_EQ(store.StoredLong(kCounterKey), reference.SequenceStart());
  EXPECT_EQ(f.naming.SequenceStart(), reference.SequenceStart());
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.messages[0].text.EndsWith("notes.jpg")) << f.messages[0].text;
  EXPECT_EQ(f.m_StatusText->GetLabel(), "Idle");
  frame_->Destroy();  // before its store goes
  frame_ = nullptr;
  PumpEvents(20);
}

// While the settings file cannot be read (here it is past its bound), a list's sequence numbers come
// from the copy's own counter and may be given again. A job whose output name holds its number says
// so in its log; a job whose name holds none (the default names) says nothing: its name is the same
// whatever number it took. A name holds the number through the token, or through an input name
// that holds the token's text.
TEST_F(MainWindow, NumberThatMayBeGivenAgainIsSaidOnlyWhereTheNameHoldsIt) {
  const struct {
    const char* what;
    wxString parts[4];
    const char* inputs[2];
    const char* names[2];
    bool said[2];  // in the job's log: the number may be given again
  } cases[] = {
      {"the default names", {"Original Name", "", "", ""}, {"f1.cr2", "f2.cr2"}, {"f1.dng", "f2.dng"}, {false, false}},
      {"names that end in the number",
       {"Original Name", "_", "Sequence Number", ""},
       {"f1.cr2", "f2.cr2"},
       {"f1_1.dng", "f2_2.dng"},
       {true, true}},
      {"an input name that holds the token's text",
       {"Original Name", "", "", ""},
       {"f1.cr2", "Sequence Number.cr2"},
       {"f1.dng", "2.dng"},
       {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder("brannock-mainframe");
    const std::string file = folder / "settings.conf";
    ASSERT_TRUE(testsupport::WriteText(file, "[dngOptions]\npreviewQuality=1\n"));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxSettingsFileBytes + 1)), 0);
    wxArrayString list;
    for (const char* input : c.inputs) list.Add(Touch(std::string("in/") + input));
    TestFrame* frame = nullptr;
    {
      settings_test::StderrCapture unsaved;  // the counter, at the store's end
      settings_test::LogCapture log;         // the file that is not read
      ScopedSharedStore store(file);
      frame = new TestFrame(host_);
      host_.jobs.clear();
      for (int i = 0; i < 4; ++i) frame->naming.part[i] = c.parts[i];
      frame->AddFiles(list, false, -1);
    }
    ASSERT_EQ(host_.jobs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const ConversionJob& job = *host_.jobs[i];
      EXPECT_EQ(job.outputFileName.GetFullName(), c.names[i]);
      EXPECT_EQ(job.note, c.said[i] ? wxString::Format("WARNING: Sequence number %d may be given again, by "
                                                       "another copy of the program or a later start: the "
                                                       "counter after it is not in the settings file. The "
                                                       "configuration file \"%s\" is larger than 1 MiB, more "
                                                       "than any settings file holds.",
                                                       i + 1, file)
                                    : wxString());
    }
    frame->Destroy();
    PumpEvents(20);
  }
}

// Files not yet added are queued work: a close asks, and after No the adding goes on. A cancel, or
// a close that cannot be refused, drops the rest: nothing more is queued afterwards.
TEST_F(MainWindow, CloseAndCancelWhileAListIsBeingAdded) {
  TestFrame& f = Frame();
  wxArrayString files;  // chosen in a dialog: never opened while they are added
  for (size_t i = 0; i < 3 * kFilesPerAddSlice; ++i) files.Add(wxString::Format("%s/big/IMG_%zu.CR3", dir_, i));
  auto click = [&](wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
  };

  f.AddFiles(files, false, -1);
  ASSERT_GT(f.FilesWaitingToBeAdded(), 0u);
  EXPECT_TRUE(f.m_CancelButton->IsEnabled());
  f.answers = {wxNO};
  EXPECT_FALSE(f.Close(false));  // no job counted by the manager yet
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].text, "Processing jobs remain in queue. Cancel all processing and quit?");
  ASSERT_TRUE(PumpUntil([&] { return f.FilesWaitingToBeAdded() == 0; }, 60000));
  EXPECT_EQ(host_.jobs.size(), files.size());
  EXPECT_FALSE(f.m_CancelButton->IsEnabled());

  f.AddFiles(files, false, -1);
  ASSERT_GT(f.FilesWaitingToBeAdded(), 0u);
  click(f.m_CancelButton);
  EXPECT_EQ(host_.cancels, 1);
  EXPECT_EQ(f.FilesWaitingToBeAdded(), 0u);
  const size_t afterCancel = host_.jobs.size();
  PumpEvents(100);
  EXPECT_EQ(host_.jobs.size(), afterCancel);

  f.AddFiles(files, false, -1);
  ASSERT_GT(f.FilesWaitingToBeAdded(), 0u);
  const size_t atClose = host_.jobs.size();
  f.messages.clear();
  EXPECT_TRUE(f.Close(true));
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(host_.stops, 1);
  frame_ = nullptr;  // destroyed by the close
  PumpEvents(100);
  EXPECT_EQ(host_.jobs.size(), atClose);
}

// A list that reaches the window once the quit has begun takes no sequence numbers and queues
// nothing: the workers are stopped, so its files would never be written, and numbers taken for
// them would leave the stored counter past the last file written. The quit begins at the close, or
// earlier at a signal while a dialog still puts the close off (a second start's files that the copy
// took just before it, handed to the window in between). Standard error says the files were not
// queued, as it says of the files still being added when the quit begins.
TEST_F(MainWindow, ListArrivingAfterTheQuitBeganTakesNoNumbers) {
  Config()->Write("/fileNameOptions/part1", wxString("Sequence Number"));
  const wxArrayString list = One(Touch("in/A.CR3"));
  const struct {
    const char* begun;
    bool byTheClose;
  } cases[] = {{"by the close", true}, {"by a signal, the close still to come", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begun);
    host_.stops = 0;
    TestFrame& f = Frame();
    if (c.byTheClose) {
      EXPECT_TRUE(f.Close(true));
      EXPECT_EQ(host_.stops, 1);
    } else {
      f.BeginQuit();
    }
    {
      settings_test::StderrCapture said;
      f.AddFiles(list, true, 0);
      EXPECT_EQ(said.Text(), "The program was closed while adding files: 1 of them were not queued.\n");
    }
    EXPECT_TRUE(host_.jobs.empty());
    EXPECT_EQ(ReadLong("/fileNameOptions/sequenceStart"), -12345);
    if (!c.byTheClose) {
      settings_test::StderrCapture said;
      EXPECT_TRUE(f.Close(true));
      EXPECT_EQ(said.Text(), "");  // said once
    }
    frame_ = nullptr;  // destroyed by the close
    PumpEvents(100);
    EXPECT_TRUE(host_.jobs.empty());
    EXPECT_EQ(ReadLong("/fileNameOptions/sequenceStart"), -12345);
  }
}

// The lists still being added when a signal begins the quit go no further: the one being queued
// stops, and the one waiting behind it never takes its sequence numbers, also while the close is
// put off by a dialog and the window's events go on.
TEST_F(MainWindow, ListsBeingAddedAtTheSignalTakeNoMoreNumbers) {
  Config()->Write("/fileNameOptions/part1", wxString("Sequence Number"));
  TestFrame& f = Frame();
  wxArrayString first, second;  // chosen in a dialog: never opened while they are added
  for (size_t i = 0; i < 3 * kFilesPerAddSlice; ++i) first.Add(wxString::Format("%s/big/IMG_%zu.CR3", dir_, i));
  for (size_t i = 0; i < 5; ++i) second.Add(wxString::Format("%s/small/IMG_%zu.CR3", dir_, i));
  f.AddFiles(first, false, -1);
  f.AddFiles(second, false, -1);
  const size_t waiting = f.FilesWaitingToBeAdded();
  ASSERT_GT(waiting, second.size());
  const size_t queued = host_.jobs.size();
  const long counter = ReadLong("/fileNameOptions/sequenceStart");
  {
    settings_test::StderrCapture said;
    f.BeginQuit();
    EXPECT_EQ(said.Text(),
              wxString::Format("The program was closed while adding files: %zu of them were not queued.\n", waiting));
  }
  EXPECT_EQ(f.FilesWaitingToBeAdded(), 0u);
  PumpEvents(200);
  EXPECT_EQ(host_.jobs.size(), queued);
  EXPECT_EQ(ReadLong("/fileNameOptions/sequenceStart"), counter);
  EXPECT_TRUE(f.Close(true));
  frame_ = nullptr;  // destroyed by the close
  PumpEvents(100);
  EXPECT_EQ(host_.jobs.size(), queued);
  EXPECT_EQ(ReadLong("/fileNameOptions/sequenceStart"), counter);
}

TEST_F(MainWindow, ProgressDisplayStates) {
  TestFrame& f = Frame();
  auto post = [&] {
    wxQueueEvent(&f, new wxThreadEvent(wxEVT_THREAD));
    PumpEvents(30);
  };
  host_.jobCount = 3;
  host_.jobsDone = 0;
  host_.percent = 0;
  post();
  EXPECT_EQ(f.m_StatusText->GetLabel(), "Processing image 1 of 3...");
  EXPECT_TRUE(f.m_ProgressGauge->IsEnabled());
  EXPECT_TRUE(f.m_CancelButton->IsEnabled());
  host_.jobsDone = 1;
  host_.percent = 40;
  post();
  EXPECT_EQ(f.m_StatusText->GetLabel(), "Processing image 2 of 3...");
  EXPECT_EQ(f.m_ProgressGauge->GetValue(), 40);

  // Cancel: "Canceling..." at once with Cancel disabled; the next event brings Idle.
  host_.onCancel = [&] {
    f.ShowCanceling();
    host_.jobCount = host_.jobsDone = host_.percent = 0;
  };
  wxCommandEvent click(wxEVT_BUTTON, f.m_CancelButton->GetId());
  click.SetEventObject(f.m_CancelButton);
  f.m_CancelButton->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(host_.cancels, 1);
  EXPECT_EQ(f.m_StatusText->GetLabel(), "Canceling...");
  EXPECT_FALSE(f.m_CancelButton->IsEnabled());
  post();
  EXPECT_EQ(f.m_StatusText->GetLabel(), "Idle");
  EXPECT_EQ(f.m_ProgressGauge->GetValue(), 0);
  EXPECT_FALSE(f.m_ProgressGauge->IsEnabled());
  EXPECT_FALSE(f.m_CancelButton->IsEnabled());
}

// The close saves the user-settings record from the store as it is now and stores no option from
// the window's controls: a typed value was stored as it was typed, and a box may show less than
// what another copy stored since.
TEST_F(MainWindow, CloseSavesOptionsAndAsksWhileJobsRemain) {
  TestFrame& f = Frame();
  SendText(f.m_KeywordsText, f.m_KeywordsText, "alpha, beta");
  EXPECT_EQ(Config()->Read("/dngOptions/xmpKeywords", ""), "alpha, beta");
  SendText(f.m_MakeText, f.m_MakeText, "Canon");
  // Another copy stores its own keywords and a model; this window's boxes still show theirs.
  Config()->Write("/dngOptions/xmpKeywords", "fromB");
  Config()->Write("/dngOptions/model", "R5");
  host_.jobCount = 2;
  f.answers = {wxNO};
  EXPECT_FALSE(f.Close(false));
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].text, "Processing jobs remain in queue. Cancel all processing and quit?");
  EXPECT_EQ(host_.stops, 0);
  EXPECT_EQ(f.m_KeywordsText->GetValue(), "alpha, beta");
  EXPECT_EQ(Config()->Read("/dngOptions/xmpKeywords", ""), "fromB");
  EXPECT_EQ(Config()->Read("/dngOptions/model", ""), "R5");
  wxFileConfig recorded(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
  ConfigStore record(&recorded);
  UserCameraProfile profile;
  ASSERT_EQ(LoadPresetFile(record, UserSettingsPresetPath(), profile, nullptr), PresetLoadResult::kApplied);
  EXPECT_EQ(record.ReadText("/dngOptions/xmpKeywords", ""), "fromB");
  EXPECT_EQ(record.ReadText("/dngOptions/make", ""), "Canon");
  EXPECT_EQ(record.ReadText("/dngOptions/model", ""), "R5");
  f.answers = {wxYES};
  EXPECT_TRUE(f.Close(false));
  EXPECT_EQ(host_.stops, 1);
  frame_ = nullptr;  // destroyed by the close
  PumpEvents(30);
}

// Lists that other starts handed over and that are not queued yet count as queued jobs at the
// close question; when the quit does not go ahead, the copy takes such lists again.
TEST_F(MainWindow, CloseAsksWhileHandedOverFilesWaitToBeQueued) {
  const struct {
    int jobs;
    size_t handedOver;
    int answer;
    bool asked, closes;
  } cases[] = {
      {0, 1, wxNO, true, false},
      {2, 3, wxNO, true, false},
      {0, 2, wxYES, true, true},
      {0, 0, wxNO, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.jobs << " jobs, " << c.handedOver << " lists handed over");
    TestFrame& f = Frame();
    host_.jobCount = c.jobs;
    host_.handedOver = c.handedOver;
    host_.holds = host_.resumes = host_.stops = 0;
    f.messages.clear();
    f.answers = {c.answer};
    EXPECT_EQ(f.Close(false), c.closes);
    EXPECT_EQ(f.messages.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(host_.holds, 1);
    EXPECT_EQ(host_.resumes, c.closes ? 0 : 1);
    EXPECT_EQ(host_.stops, c.closes ? 1 : 0);
    if (c.closes) {
      frame_ = nullptr;  // destroyed by the close
      PumpEvents(30);
    }
  }
}

TEST_F(MainWindow, PreviewCommandQueuesPreviewJobsOnly) {
  const std::string a = Touch("pv/A.CR3");
  const std::string b = Touch("pv/b.cr2");
  TestFrame& f = Frame();
  f.answers = {wxCANCEL};
  wxCommandEvent menu(wxEVT_MENU,
                      f.GetMenuBar()->FindMenuItem("File", "Save JPEG preview sidecar for RAW image(s)..."));
  f.ProcessWindowEvent(menu);
  EXPECT_TRUE(host_.jobs.empty());
  wxArrayString chosen;
  for (const std::string& p : {a, dir_ + "/pv/missing.cr2", dir_ + "/pv/x.jpg", b}) chosen.Add(p);
  f.files.push_back(chosen);
  f.ProcessWindowEvent(menu);
  ASSERT_EQ(host_.jobs.size(), 2u);
  for (const auto& job : host_.jobs) {
    EXPECT_EQ(job->settings.rawProcessTypeV4, kRawProcessPreviewOnly);
    EXPECT_FALSE(job->outputFileName.IsOk());
  }
  EXPECT_EQ(f.naming.SequenceStart(), 1);
}

namespace {

// The R5 block of the program's own profiles as a DCP file; `policy`, `name` or `illuminant1`
// rewrite it with that embed policy, profile name or first calibration illuminant, `magic` 42
// turns it into a TIFF whose first directory holds the same tags.
std::string R5ProfileFile(int policy = -1, uint16_t magic = 0x4352, const char* name = nullptr, int illuminant1 = -1) {
  const auto block = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421);
  std::vector<uint8_t> bytes(block.begin(), block.end());
  if (policy >= 0 || name || illuminant1 >= 0) {
    dng_read_only_memory_stream in(block.data(), block.size());
    dng_camera_profile profile;
    EXPECT_TRUE(profile.ParseExtended(in));
    if (policy >= 0) profile.SetEmbedPolicy(static_cast<uint32_t>(policy));
    if (name) profile.SetName(name);
    if (illuminant1 >= 0) profile.SetCalibrationIlluminant1(static_cast<uint32_t>(illuminant1));
    dng_memory_stream out(gDefaultDNGMemoryAllocator);
    tiff_dng_extended_color_profile(profile).Put(out);
    out.Flush();
    bytes = out.AsVector();
  }
  bytes[2] = static_cast<uint8_t>(magic);
  bytes[3] = static_cast<uint8_t>(magic >> 8);
  return std::string(bytes.begin(), bytes.end());
}

const char* const kR5ProfileName = "Sorvanel Standard v3 (Canon EOS R5)";
const char* const kRevertText =
    "ERROR: Unable to load camera profile file. Application will revert to last profile selection.\n";
const char* const kFileErrorText = "ERROR: Camera profile failed to load due to file error.\n";
const char* const kMemoryErrorText = "ERROR: Unable to load camera profile due to memory error.\n";

// Collects the error lines logged while it lives: text and function.
class ErrorLog : public wxLog {
 public:
  ErrorLog() : previous_(wxLog::SetActiveTarget(this)) {}
  ~ErrorLog() override { wxLog::SetActiveTarget(previous_); }
  std::vector<std::pair<std::string, std::string>> lines;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
    if (level == wxLOG_Error) lines.emplace_back(msg.utf8_string(), info.func ? info.func : "");
  }

 private:
  wxLog* previous_;
};

}  // namespace

// A close whose record cannot be written (files cannot grow, as on a full disk) says so on standard
// error with the system's reason, as the settings' unsaved changes are said: at the close the log
// may never be seen. The log has its line as before, and an earlier record stays as it was.
TEST_F(MainWindow, CloseRecordThatCannotBeWrittenIsSaidOnStandardError) {
  TestFrame& f = Frame();
  const std::string record = UserSettingsPresetPath().utf8_string();
  ASSERT_TRUE(wxFileName::Mkdir(wxFileName(UserSettingsPresetPath()).GetPath(), 0700, wxPATH_MKDIR_FULL));
  ASSERT_TRUE(testsupport::WriteText(record, "earlier"));
  ErrorLog log;
  {
    settings_test::StderrCapture said;
    settings_test::NoRoomForFiles full;
    EXPECT_TRUE(f.Close(true));
    EXPECT_EQ(said.Text(), "The record of the options at the close was not saved. Cannot write the file \"" + record +
                               "\": " + std::strerror(EFBIG) + ".\n");
  }
  frame_ = nullptr;  // destroyed by the close
  PumpEvents(30);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, kPresetSaveFailedText);
  EXPECT_EQ(testsupport::ReadText(record), "earlier");
}

TEST_F(MainWindow, UserCameraProfileLoadsFromDcpAndDngFiles) {
  const std::string dcp = Touch("profiles/r5.dcp", R5ProfileFile());
  const std::string dng = Touch("profiles/r5.dng", R5ProfileFile(-1, 42));
  TestFrame& f = Frame();
  const std::string folder = dir_ + "/data/SorvanelBrannock/Camera Profiles";
  EXPECT_FALSE(wxDirExists(folder));

  // Item 3 with nothing held asks for a file like item 4; cancelling keeps the stored code.
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 3);
  EXPECT_TRUE(wxDirExists(folder));
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 1);
  EXPECT_FALSE(Config()->Exists("/dngOptions/cameraProfileTypeV3"));

  // A DNG: the profile is rewritten as a little-endian DCP with the profile's own name.
  f.files.push_back(One(dng));
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 3);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), 9910);
  EXPECT_FALSE(Config()->Exists("/dngOptions/cameraProfileType"));
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 9910);
  EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), kR5ProfileName);
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 3);
  EXPECT_EQ(f.customProfile.name, kR5ProfileName);
  const std::vector<uint8_t> header = {0x49, 0x49, 0x52, 0x43, 0x08, 0x00, 0x00, 0x00};
  ASSERT_GT(f.customProfile.data.size(), header.size());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), f.customProfile.data.begin()));
  dng_read_only_memory_stream stream(f.customProfile.data.data(), f.customProfile.data.size());
  dng_camera_profile parsed;
  EXPECT_TRUE(parsed.ParseExtended(stream));
  EXPECT_EQ(parsed.Name(), kR5ProfileName);

  // A DCP replaces it and is kept byte for byte.
  f.files.push_back(One(dcp));
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 4);
  EXPECT_EQ(std::string(f.customProfile.data.begin(), f.customProfile.data.end()), R5ProfileFile());
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 3);

  // Built-in codes go to both keys; the held profile is picked again without a dialog and
  // leaves the older key alone.
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 2);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), 2);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileType"), 2);
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 3);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), 9910);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileType"), 2);
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 9910);

  // Item 4 with a profile held asks again; cancelling keeps the profile and its selection.
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 4);
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 3);
  EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), kR5ProfileName);
  EXPECT_EQ(f.customProfile.name, kR5ProfileName);
}

TEST_F(MainWindow, UserCameraProfileFailuresKeepTheHeldProfile) {
  const struct {
    const char* what;
    std::string path;
    int result;              // of LoadCameraProfileFrom
    const char* loaderText;  // logged by the loader before the handler's own line, or null
  } cases[] = {
      {"embed policy 2", Touch("p/never.dcp", R5ProfileFile(2)), -99, kFileErrorText},
      {"embed policy 2 in a DNG", Touch("p/never.dng", R5ProfileFile(2, 42)), -99, kFileErrorText},
      {"illuminant 255 without its data", Touch("p/other.dcp", R5ProfileFile(-1, 0x4352, nullptr, 255)), -1,
       kFileErrorText},
      {"illuminant 255 without its data in a DNG", Touch("p/other.dng", R5ProfileFile(-1, 42, nullptr, 255)), -1,
       kFileErrorText},
      {"profile header, no profile", Touch("p/junk.dcp", "IIRC but not a profile"), -1, kFileErrorText},
      {"TIFF with magic 43", Touch("p/43.dng", R5ProfileFile(-1, 43)), -1, kFileErrorText},
      {"TIFF without profile tags", Touch("p/plain.dng", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)), -1,
       kFileErrorText},
      {"no byte-order mark", Touch("p/xx.dcp", "XX*\0\x08\0\0\0"), -1, kMemoryErrorText},
      {"directory beyond the end", Touch("p/far.dng", std::string("II*\0\xff\xff\0\0", 8)), -1, kMemoryErrorText},
      {"cut inside the header", Touch("p/cut.dng", "II*"), -1, kMemoryErrorText},
      {"empty file", Touch("p/empty.dcp", ""), -1, nullptr},
      {"missing file", dir_ + "/p/missing.dcp", -1, nullptr},
  };
  TestFrame& f = Frame();
  f.files.push_back(One(Touch("p/good.dcp", R5ProfileFile())));
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 4);
  ASSERT_EQ(f.customProfile.name, kR5ProfileName);
  const std::vector<uint8_t> held = f.customProfile.data;

  for (const auto& c : cases) {
    for (int stored : {9910, 0}) {
      Send(f.m_CameraProfileChoice, wxEVT_CHOICE, stored == 9910 ? 3 : 0);
      ErrorLog log;
      f.files.push_back(One(c.path));
      Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 4);
      std::vector<std::pair<std::string, std::string>> expected;
      if (c.loaderText) expected.emplace_back(c.loaderText, "LoadCameraProfileFrom");
      expected.emplace_back(kRevertText, "OnDngCameraProfileChange");
      EXPECT_EQ(log.lines, expected) << c.what;
      // Item 3 reads "----" even though the profile stays held and, with 9910 stored, selected.
      EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), "----") << c.what;
      EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), stored == 9910 ? 3 : 0) << c.what;
      EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), stored) << c.what;
      EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, stored) << c.what;
      EXPECT_EQ(f.customProfile.data, held) << c.what;
      EXPECT_EQ(f.customProfile.name, kR5ProfileName) << c.what;
    }
    EXPECT_EQ(f.LoadCameraProfileFrom(c.path), c.result) << c.what;
  }
  // The older key was written only by the pick of item 0.
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileType"), 0);
}

TEST_F(MainWindow, NamelessUserCameraProfileLastsUntilTheNextSetUp) {
  TestFrame& f = Frame();
  f.files.push_back(One(Touch("p/nameless.dcp", R5ProfileFile(-1, 0x4352, ""))));
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 4);
  // Held and selected: jobs queued now carry it.
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 9910);
  EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), "");
  EXPECT_FALSE(f.customProfile.data.empty());
  f.AddFiles(One(Touch("p/IMG_1.CR3")), false, -1);
  ASSERT_EQ(host_.jobs.size(), 1u);
  EXPECT_EQ(host_.jobs[0]->settings.cameraProfileData, f.customProfile.data);
  // The next set-up treats it as absent.
  f.SetupOptionsPanel();
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 1);
  EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), 1);
  EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), "----");
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 1);
}

TEST_F(MainWindow, UserCameraProfileTravelsInPresetsOnlyAsAProfileImage) {
  TestFrame& f = Frame();
  f.files.push_back(One(Touch("p/good.dng", R5ProfileFile(-1, 42))));
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 4);
  ASSERT_EQ(f.liveSettings.cameraProfileTypeV3, 9910);
  const std::vector<uint8_t> held = f.customProfile.data;
  const std::string preset = dir_ + "/p/with-profile.vrzm";
  f.SavePreset(3, preset);

  // Loaded again into a window that holds nothing: the profile and its selection come back.
  f.customProfile = {};
  Send(f.m_CameraProfileChoice, wxEVT_CHOICE, 1);
  f.LoadPresetFrom(preset);
  EXPECT_EQ(f.customProfile.data, held);
  EXPECT_EQ(f.customProfile.name, kR5ProfileName);
  EXPECT_EQ(f.liveSettings.cameraProfileTypeV3, 9910);
  EXPECT_EQ(f.m_CameraProfileChoice->GetString(3), kR5ProfileName);
  EXPECT_EQ(f.m_CameraProfileChoice->GetSelection(), 3);

  // A preset whose bytes are not a profile image (a TIFF carrying a profile, damaged bytes)
  // does not replace the held profile.
  const std::string tiff = R5ProfileFile(-1, 42);
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(tiff.begin(), tiff.end()), std::vector<uint8_t>{0x49, 0x49, 0x52, 0x43, 1, 2, 3}}) {
    f.customProfile = {"Held", held};
    const UserCameraProfile foreign{"Foreign", bytes};
    const std::string path = dir_ + "/p/foreign.vrzm";
    ASSERT_TRUE(SavePresetFile(ConfigStore::Global(), 3, path, foreign));
    f.LoadPresetFrom(path);
    EXPECT_EQ(f.customProfile.data, held);
    EXPECT_EQ(f.customProfile.name, "Held");
  }
}

// A preset loaded for its user camera profile only (by a copy started while another runs, whose
// store is the newer record): the store keeps its values, the window holds the preset's profile,
// and a user-profile selection that the window's set-up had to drop while it held no profile is
// selected again. Another selection in the store stays.
TEST_F(MainWindow, PresetLoadedForItsProfileOnlyKeepsTheStore) {
  const std::string dcp = R5ProfileFile();
  wxFileConfig presetOptions(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
  ConfigStore presetStore(&presetOptions);
  presetStore.WriteInt("/dngOptions/previewQuality", 0);
  presetStore.WriteInt("/dngOptions/cameraProfileTypeV3", 9910);
  const std::string withProfile = dir_ + "/with-profile.vrzm";
  ASSERT_TRUE(SavePresetFile(presetStore, 3, withProfile, {"Studio", std::vector<uint8_t>(dcp.begin(), dcp.end())}));
  const std::string withoutProfile = dir_ + "/without-profile.vrzm";
  ASSERT_TRUE(SavePresetFile(presetStore, 3, withoutProfile, {}));

  const struct {
    const char* what;
    long storedType;  // the store's selection when the window opens
    const std::string& preset;
    long typeAfter;
    const char* heldProfile;
    int choiceItem;
  } cases[] = {
      {"user profile selected", 9910, withProfile, 9910, "Studio", 3},
      {"another profile selected", 1, withProfile, 1, "Studio", 1},
      {"no profile in the preset", 9910, withoutProfile, 1, "", 1},
  };
  for (const auto& c : cases) {
    ClearConfig();
    Config()->Write("/dngOptions/previewQuality", 2L);
    Config()->Write("/dngOptions/cameraProfileTypeV3", c.storedType);
    frame_ = new TestFrame(host_);
    frame_->LoadPresetFrom(c.preset, true);
    EXPECT_EQ(ReadLong("/dngOptions/previewQuality"), 2) << c.what;
    EXPECT_EQ(frame_->liveSettings.previewQuality, 2) << c.what;
    EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), c.typeAfter) << c.what;
    EXPECT_EQ(frame_->customProfile.name, c.heldProfile) << c.what;
    EXPECT_EQ(frame_->m_CameraProfileChoice->GetSelection(), c.choiceItem) << c.what;
    frame_->Destroy();
    frame_ = nullptr;
    PumpEvents(20);
  }
}

// The user camera profile travels from copy to copy only in the user-settings record. A close
// keeps the profile the record holds now, which another copy may have saved since this window
// read it, unless the user loaded a profile in this window.
TEST_F(MainWindow, CloseKeepsTheRecordedProfileUnlessOneWasLoadedHere) {
  const std::string dcp = R5ProfileFile();
  const std::vector<uint8_t> bytes(dcp.begin(), dcp.end());
  const std::string dcpFile = Touch("profiles/r5.dcp", dcp);
  // The record another copy leaves at its close, with its profile selected in the store.
  auto recordOfAnotherCopy = [&](const char* name) {
    wxFileConfig options(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    ConfigStore store(&options);
    store.WriteInt("/dngOptions/cameraProfileTypeV3", 9910);
    ASSERT_TRUE(EnsurePresetFolder());
    ASSERT_TRUE(SavePresetFile(store, 3, UserSettingsPresetPath(), {name, bytes}));
    Config()->Write("/dngOptions/cameraProfileTypeV3", 9910L);
    Config()->Flush();
  };
  enum class Window { kHoldsNone, kTookTheRecordAtStart, kLoadedAFile };
  const struct {
    const char* what;
    Window window;
    const char* recorded;
  } cases[] = {
      {"the window holds no profile", Window::kHoldsNone, "Studio"},
      {"the window took an older record's profile", Window::kTookTheRecordAtStart, "Studio"},
      {"the user loaded a profile in the window", Window::kLoadedAFile, kR5ProfileName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearConfig();
    frame_ = new TestFrame(host_);
    if (c.window == Window::kTookTheRecordAtStart) {
      recordOfAnotherCopy("Older");
      frame_->LoadPresetFrom(UserSettingsPresetPath(), true);
      ASSERT_EQ(frame_->customProfile.name, "Older");
    }
    if (c.window == Window::kLoadedAFile) {
      frame_->files.push_back(One(dcpFile));
      Send(frame_->m_CameraProfileChoice, wxEVT_CHOICE, 4);
      ASSERT_EQ(frame_->customProfile.name, kR5ProfileName);
    }
    recordOfAnotherCopy("Studio");
    EXPECT_TRUE(frame_->Close(false));
    frame_ = nullptr;  // destroyed by the close
    PumpEvents(20);

    wxFileConfig recorded(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    ConfigStore record(&recorded);
    UserCameraProfile profile;
    ASSERT_EQ(LoadPresetFile(record, UserSettingsPresetPath(), profile, nullptr), PresetLoadResult::kApplied);
    EXPECT_EQ(profile.name, c.recorded);
    EXPECT_EQ(profile.data, bytes);
    EXPECT_EQ(record.ReadInt("/dngOptions/cameraProfileTypeV3", -1), 9910);
    EXPECT_EQ(ReadLong("/dngOptions/cameraProfileTypeV3"), 9910);
  }
}

TEST_F(MainWindow, PresetViewerTakesEffectOnlyAfterYes) {
  const std::string viewer = Touch("bin/viewer", "#!/bin/sh\n");
  chmod(viewer.c_str(), 0755);
  const std::string preset = dir_ + "/viewer.vrzm";
  WriteViewerPreset(preset, viewer);

  TestFrame& f = Frame();
  f.answers.push_back(wxNO);
  f.LoadPresetFrom(preset);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.messages[0].text.Contains(viewer)) << f.messages[0].text;  // names the program
  EXPECT_TRUE(f.messages[0].style & wxNO_DEFAULT);
  EXPECT_FALSE(f.liveSettings.openWithApp);
  EXPECT_TRUE(f.liveSettings.openWithAppPath.empty());
  EXPECT_FALSE(ReadLong("/saveToOptions/openWithApp", 0));

  f.answers.push_back(wxYES);
  f.LoadPresetFrom(preset);
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_TRUE(f.liveSettings.openWithApp);
  EXPECT_EQ(f.liveSettings.openWithAppPath, viewer);

  // The program's own record of the last session is not asked about.
  f.messages.clear();
  Config()->Write("/saveToOptions/openWithApp", 0L);
  Config()->DeleteEntry("/saveToOptions/openWithAppPath");
  ASSERT_TRUE(EnsurePresetFolder());
  ASSERT_TRUE(wxCopyFile(preset, UserSettingsPresetPath()));
  f.LoadPresetFrom(UserSettingsPresetPath());
  EXPECT_TRUE(f.messages.empty());
  EXPECT_TRUE(f.liveSettings.openWithApp);
}

TEST_F(MainWindow, SwitchesAndLogMenu) {
  TestFrame& f = Frame();
  auto menu = [&](int id, int value) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetInt(value);
    f.ProcessWindowEvent(event);
  };
  menu(ID_BEEP_ON_FILE_COMPLETION, 1);
  menu(ID_BEEP_ON_QUEUE_COMPLETION, 1);
  menu(ID_REDUCE_PROCESSOR_USE, 0);
  EXPECT_TRUE(f.messages.empty());  // turning it off shows no box
  menu(ID_REDUCE_PROCESSOR_USE, 1);
  EXPECT_EQ(f.messages.size(), 1u);
  menu(ID_BATCH_IMAGES_ONE_BY_ONE, 0);
  menu(ID_LOG_ERRORS_ONLY, 1);
  EXPECT_EQ(ReadLong("/beepOnFileCompletion"), 1);
  EXPECT_EQ(ReadLong("/beepOnQueueCompletion"), 1);
  EXPECT_EQ(ReadLong("/reduceProcessorUse"), 1);
  EXPECT_EQ(ReadLong("/batchImagesOneByOne"), 0);
  EXPECT_EQ(ReadLong("/logErrorsOnly"), 1);
  EXPECT_TRUE(host_.beepFile && host_.beepQueue && host_.reduce && host_.errorsOnly);
  menu(ID_SHOW_LOG, 0);
  menu(ID_SHOW_LOG, 0);
  EXPECT_EQ(host_.logShown, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.GetMenuBar()->FindItem(ID_SHOW_LOG)->GetItemLabel(), "Show\tCtrl+L");
}

TEST_F(MainWindow, LogWindowColoursAndFilters) {
  TestFrame& f = Frame();
  auto* log = new LogDialog(&f);
  auto post = [&](const char* text, int kind) {
    wxQueueEvent(log, NewLogLineEvent(text, kind));
    PumpEvents(20);
  };
  post("[T1] a.cr3: Loading RAW image...\n", 0);
  post("[T1] a.cr3: Success. Saved to \"/x/a.dng\" (1.00s total).\n", 1);
  EXPECT_FALSE(log->IsShown());
  post("[T1] b.cr3: ERROR: Unsupported camera model (err=-1030).\n", 3);
  EXPECT_TRUE(log->IsShown());  // an error brings the window forward
  EXPECT_EQ(f.GetMenuBar()->FindItem(ID_SHOW_LOG)->GetItemLabel(), "Hide\tCtrl+L");
  log->SetLogErrorsOnly(true);
  post("[T1] c.cr3: Canceled.\n", 3);
  post("[T1] d.cr3: Saving...\n", 0);
  const wxString text = log->LogText();
  EXPECT_TRUE(text.Contains("Loading RAW image"));
  EXPECT_TRUE(text.Contains("Success."));
  EXPECT_TRUE(text.Contains("Canceled."));
  EXPECT_FALSE(text.Contains("Saving..."));
  // Colours by kind.
  wxRichTextCtrl* rich = nullptr;
  {
    for (wxWindow* w = log; w;) {
      wxWindowList& children = w->GetChildren();
      w = nullptr;
      for (wxWindow* child : children) {
        if ((rich = dynamic_cast<wxRichTextCtrl*>(child))) break;
        if (!child->GetChildren().empty()) w = child;
      }
      if (rich) break;
    }
  }
  ASSERT_NE(rich, nullptr);
  auto colourAt = [&](const wxString& needle) {
    wxRichTextAttr attr;
    rich->GetStyle(text.Find(needle) + 2, attr);
    return attr.GetTextColour();
  };
  EXPECT_EQ(colourAt("Loading"), wxColour(41, 57, 85));
  EXPECT_EQ(colourAt("Success"), wxColour(64, 160, 28));
  EXPECT_EQ(colourAt("ERROR"), wxColour(230, 0, 18));
  log->ShowLogWindow(false);
  EXPECT_FALSE(log->IsShown());
  EXPECT_EQ(f.GetMenuBar()->FindItem(ID_SHOW_LOG)->GetItemLabel(), "Show\tCtrl+L");
  log->ClearLog();
  EXPECT_TRUE(log->LogText().empty());
  log->Destroy();
}

TEST(LightroomPlugin, InstallsIntoModulesAndKeepsTheOldCopyOnFailure) {
  const testsupport::TempFolder folder("brannock-plugin");
  const std::string root = folder.str();
  const std::string source = root + "/SorvanelBrannock.lrplugin";
  const std::string lightroom = root + "/config/Adobe/Lightroom";
  const std::string target = lightroom + "/Modules/SorvanelBrannock.lrplugin";
  wxFileName::Mkdir(source, 0700, wxPATH_MKDIR_FULL);
  auto write = [](const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "wb");
    fputs(text, f);
    fclose(f);
  };

  // A missing or empty source and a missing Lightroom folder are refused, each with its own result
  // (the missing source first), and nothing is created.
  EXPECT_EQ(InstallLightroomPlugin(root + "/absent.lrplugin", lightroom), PluginInstallResult::kSourceMissing);
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kSourceMissing);
  write(source + "/Info.lua", "return {}\n");
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kLightroomMissing);
  wxFileName::Mkdir(root + "/config/Adobe", 0700, wxPATH_MKDIR_FULL);
  write(lightroom, "a file, not a folder");
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kLightroomMissing);
  EXPECT_FALSE(wxDirExists(lightroom + "/Modules"));
  unlink(lightroom.c_str());
  wxFileName::Mkdir(lightroom, 0700, wxPATH_MKDIR_FULL);

  // Installed (twice), an old extra file gone.
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kInstalled);
  write(target + "/extra.lua", "old");
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kInstalled);
  EXPECT_TRUE(wxFileExists(target + "/Info.lua"));
  EXPECT_FALSE(wxFileExists(target + "/extra.lua"));

  // A source entry that cannot be copied: the installed copy stays as it was.
  ASSERT_EQ(symlink("/etc/passwd", (source + "/link.lua").c_str()), 0);
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kCopyFailed);
  EXPECT_TRUE(wxFileExists(target + "/Info.lua"));
  EXPECT_FALSE(wxFileExists(target + "/link.lua"));
  unlink((source + "/link.lua").c_str());

  // A target that is a link pointing elsewhere is replaced, not written through.
  const std::string elsewhere = root + "/elsewhere";
  wxFileName::Mkdir(elsewhere, 0700);
  wxFileName::Rmdir(target, wxPATH_RMDIR_RECURSIVE);
  ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
  EXPECT_EQ(InstallLightroomPlugin(source, lightroom), PluginInstallResult::kInstalled);
  EXPECT_FALSE(wxFileExists(elsewhere + "/Info.lua"));
  EXPECT_TRUE(wxFileExists(target + "/Info.lua"));
}

TEST_F(MainWindow, ScreenshotsAfterResetAllOptions) {
  TestFrame& f = Frame();
  f.ResetAllOptions();
  f.Show();
  PumpEvents(300);
  for (size_t page = 0; page < f.m_OptionsNotebook->GetPageCount(); ++page) {
    f.m_OptionsNotebook->SetSelection(page);
    PumpEvents(200);
    const wxString path = SaveScreenshot(&f, wxString::Format("main-window-reset-all-%zu.png", page + 1));
    EXPECT_FALSE(path.empty());
  }
  auto* log = new LogDialog(&f);
  log->SetSize(600, 300);
  for (int kind : {0, 1, 3}) {
    wxQueueEvent(log, NewLogLineEvent(wxString::Format("[T1] IMG_%d.CR3: line of kind %d\n", kind, kind), kind));
  }
  PumpEvents(300);
  EXPECT_FALSE(SaveScreenshot(log, "log-window.png").empty());
  log->Destroy();
  f.Hide();
}

// While another process holds the settings file's lock, the window goes on: a list handed over
// waits for its sequence numbers (none is taken without the lock), an option changed is kept, and
// the window's events run. The test holds the lock through all of it, so a window that waited for
// it would never get there; what waits is a thread of the store, in the system's list of lock
// waiters. Once the lock is free the list is numbered, after or before another copy that waited
// too, never with its numbers, and the option is written.
TEST_F(MainWindow, HeldSettingsLockHoldsTheListsNumbersNotTheWindow) {
  const std::string file = dir_ + "/shared.conf";
  ASSERT_TRUE(testsupport::WriteText(
      file, "[fileNameOptions]\npart1=Original Name\npart2=_\npart3=Sequence Number\nsequenceStart=5\n"));
  ScopedSharedStore store(file);
  TestFrame& f = Frame();
  wxArrayString list;
  for (const char* name : {"in/A.CR3", "in/B.CR3", "in/C.CR3"}) list.Add(Touch(name));

  settings_test::LockHolder holder(file);
  ASSERT_TRUE(holder.Held());
  // Another copy waits for the lock too, to take two numbers.
  std::atomic<int> othersFirst{-1};
  std::thread other([&] {
    OtherCopy copy(file);
    othersFirst = copy.naming.ReserveSequenceNumbers(2).value().first;
  });
  f.AddFiles(list, false, -1);
  Send(f.m_ClarityChoice, wxEVT_CHOICE, 4);
  bool called = false;
  f.CallAfter([&] { called = true; });
  EXPECT_TRUE(PumpUntil([&] { return called; }, 60000));
  EXPECT_TRUE(host_.jobs.empty());
  EXPECT_EQ(f.FilesWaitingToBeAdded(), 3u);
  EXPECT_EQ(ReadLong("/rawOptions/clarityLevel"), 4);  // the window's own change, kept
  EXPECT_TRUE(settings_test::WaitForLockWaiters(file, 2));
  EXPECT_EQ(StoredLong(file, "/fileNameOptions/sequenceStart"), 5);

  // The window's events run while both wait: the lock, once its thread has it, is the window's.
  holder.Release();
  const bool bothNumbered = PumpUntil([&] { return host_.jobs.size() == 3 && othersFirst >= 0; }, 60000);
  other.join();
  ASSERT_TRUE(bothNumbered);
  const int first = othersFirst == 5 ? 7 : 5;
  EXPECT_TRUE(othersFirst == 5 || othersFirst == 8) << othersFirst;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host_.jobs[i]->outputFileName.GetFullName(), wxString::Format("%c_%d.dng", "ABC"[i], first + i));
  }
  EXPECT_TRUE(settings_test::LookUntil([&] { return store->WriteWaitingChanges(); }));
  EXPECT_EQ(StoredLong(file, "/fileNameOptions/sequenceStart"), 10);
  EXPECT_EQ(StoredLong(file, "/rawOptions/clarityLevel"), 4);
}

// The window read the counter; another copy numbered files since. Setting the options up again
// (after a reset, or a preset) writes no counter the user did not set: the window numbers on from
// the other copy's counter. The record of the last close only ever raises the counter; a preset
// the user chooses, or a reset of the naming options, sets it.
TEST_F(MainWindow, SetUpAgainKeepsTheCounterAnotherCopyAdvanced) {
  struct Case {
    const char* name;
    std::function<void(TestFrame&, const std::string& folder)> act;
    long counter;  // stored after `act`, and the next list's first number
  };
  auto preset = [](const std::string& path, std::optional<long> counter) {
    CborMapWriter writer;
    writer.AddInt64("rawOptions_clarityLevel", 2);
    if (counter) writer.AddInt64("fileNameOptions_sequenceStart", *counter);
    wxFileName::Mkdir(wxFileName(wxString(path)).GetPath(), 0700, wxPATH_MKDIR_FULL);
    return testsupport::WriteBytes(path, writer.Finish());
  };
  const Case cases[] = {
      {"a reset of the RAW options", [](TestFrame& f, const std::string&) { f.ResetRawOptions(); }, 4},
      {"a preset without a counter",
       [&](TestFrame& f, const std::string& folder) {
         ASSERT_TRUE(preset(folder + "/plain.vrzm", std::nullopt));
         f.LoadPresetFrom(folder + "/plain.vrzm");
       },
       4},
      {"the record of the last close, with a lower counter",
       [&](TestFrame& f, const std::string&) {
         ASSERT_TRUE(preset(UserSettingsPresetPath().utf8_string(), 2));
         f.LoadPresetFrom(UserSettingsPresetPath());
       },
       4},
      {"the record of the last close, with a higher counter",
       [&](TestFrame& f, const std::string&) {
         ASSERT_TRUE(preset(UserSettingsPresetPath().utf8_string(), 30));
         f.LoadPresetFrom(UserSettingsPresetPath());
       },
       30},
      {"a preset the user chooses, with a counter",
       [&](TestFrame& f, const std::string& folder) {
         ASSERT_TRUE(preset(folder + "/numbered.vrzm", 2));
         f.LoadPresetFrom(folder + "/numbered.vrzm");
       },
       2},
      {"a reset of the naming options", [](TestFrame& f, const std::string&) { f.ResetFileNamingOptions(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder folder("brannock-mainframe");
    const std::string file = folder / "shared.conf";
    ASSERT_TRUE(testsupport::WriteText(file, "[fileNameOptions]\npart1=Sequence Number\nsequenceStart=1\n"));
    // The window goes after the store, as the program's does: what it writes as it goes is not
    // this store's.
    TestFrame* frame = nullptr;
    {
      ScopedSharedStore store(file);
      frame = new TestFrame(host_);
      host_.jobs.clear();
      EXPECT_EQ(frame->naming.SequenceStart(), 1);
      OtherCopy other(file);
      EXPECT_EQ(other.naming.ReserveSequenceNumbers(3).value().first, 1);

      c.act(*frame, folder.str());
      EXPECT_EQ(StoredLong(file, "/fileNameOptions/sequenceStart"), c.counter == 1 ? -12345 : c.counter);
      if (c.counter != 1) {
        frame->AddFiles(One(Touch("in/X.CR3")), false, -1);
        EXPECT_EQ(host_.jobs.size(), 1u);
        if (!host_.jobs.empty()) {
          EXPECT_EQ(host_.jobs[0]->outputFileName.GetFullName(), wxString::Format("%ld.dng", c.counter));
        }
      }
    }
    frame->Destroy();
    PumpEvents(20);
  }
}

// The settings file is taken away while the window runs (settings with sharpening 4, the make
// overwritten with "Mk", names of the sequence number alone, the counter at 5): before the first
// numbered file, between two, or after a write refused as too large and an option changed. The
// files take the numbers that come next, and the next write writes the file anew with the options
// the window shows and the jobs use and the counter after the last number taken; the log says so
// once. The record of the close holds the same.
TEST_F(MainWindow, SettingsFileTakenAwayIsWrittenAnewWithTheWindowsOptions) {
  struct Case {
    const char* name;
    bool tooLarge;        // another program's long key leaves the file no room for a key more
    bool numberedBefore;  // a file was numbered before the settings file went
  };
  const Case cases[] = {
      {"deleted before the first numbered file", false, false},
      {"deleted between two numbered files", false, true},
      {"renamed after a write refused as too large and an option changed", true, false},
  };
  auto storedText = [](const std::string& path, const char* key) {
    wxFileConfig config(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    return config.Read(key, wxString("<absent>")).utf8_string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder folder("brannock-mainframe");
    const std::string file = folder / "settings.conf";
    std::string text =
        "[rawOptions]\nsharpeningLevelV2=4\n[dngOptions]\noverwriteMake=1\nmake=Mk\n[fileNameOptions]\npart1=Sequence "
        "Number\nsequenceStart=5\n";
    if (c.tooLarge) text += "[mine]\nfill=" + std::string(kMaxSettingsFileBytes - text.size() - 13, 'x') + "\n";
    ASSERT_TRUE(testsupport::WriteText(file, text));
    std::vector<std::string> notes;
    int next = 5;
    TestFrame* frame = nullptr;
    {
      settings_test::LogCapture log;
      ScopedSharedStore store(file);
      store->SendNotesTo([&notes](const wxString& line) { notes.push_back(line.utf8_string()); });
      frame = new TestFrame(host_);
      host_.jobs.clear();
      if (c.numberedBefore) {
        frame->AddFiles(One(Touch("in/A.CR3")), false, -1);
        ++next;
      }
      if (c.tooLarge) {
        Send(frame->m_ClarityChoice, wxEVT_CHOICE, 2);
        EXPECT_EQ(log.lines().size(), 1u);
        std::filesystem::rename(file, file + ".old");
        SendText(frame->m_ModelText, frame->m_ModelText, "Md");
      } else {
        ASSERT_EQ(::unlink(file.c_str()), 0);
      }
      frame->AddFiles(One(Touch("in/B.CR3")), false, -1);
      ASSERT_EQ(host_.jobs.size(), c.numberedBefore ? 2u : 1u);
      const ConversionJob& job = *host_.jobs.back();
      EXPECT_EQ(job.outputFileName.GetFullName().utf8_string(), std::to_string(next) + ".dng");
      EXPECT_EQ(job.settings.sharpeningLevelV2, 4);
      EXPECT_TRUE(job.settings.overwriteMake);
      EXPECT_EQ(job.settings.make.utf8_string(), "Mk");
      EXPECT_EQ(log.lines().size(), c.tooLarge ? 1u : 0u);
      EXPECT_TRUE(frame->Close(false));
    }
    PumpEvents(30);
    EXPECT_EQ(notes, std::vector<std::string>{"The configuration file \"" + file +
                                              "\" was renamed or deleted while the program ran: it is written anew, "
                                              "with the options this copy runs with."});
    EXPECT_EQ(StoredLong(file, "/rawOptions/sharpeningLevelV2"), 4);
    EXPECT_EQ(StoredLong(file, "/dngOptions/overwriteMake"), 1);
    EXPECT_EQ(storedText(file, "/dngOptions/make"), "Mk");
    EXPECT_EQ(storedText(file, "/fileNameOptions/part1"), "Sequence Number");
    EXPECT_EQ(StoredLong(file, "/fileNameOptions/sequenceStart"), next + 1);
    EXPECT_EQ(StoredLong(file, "/rawOptions/clarityLevel"), c.tooLarge ? 2 : -12345);
    EXPECT_EQ(storedText(file, "/dngOptions/model"), c.tooLarge ? "Md" : "<absent>");
    EXPECT_EQ(storedText(file, "/mine/fill"), "<absent>");

    wxFileConfig recorded(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    ConfigStore record(&recorded);
    UserCameraProfile profile;
    ASSERT_EQ(LoadPresetFile(record, UserSettingsPresetPath(), profile, nullptr), PresetLoadResult::kApplied);
    EXPECT_EQ(record.ReadInt("/rawOptions/sharpeningLevelV2", -1), 4);
    EXPECT_TRUE(record.ReadBool("/dngOptions/overwriteMake", false));
    EXPECT_EQ(record.ReadText("/dngOptions/make", "").utf8_string(), "Mk");
    EXPECT_EQ(record.ReadText("/fileNameOptions/part1", "").utf8_string(), "Sequence Number");
    EXPECT_EQ(record.ReadInt("/fileNameOptions/sequenceStart", -1), next + 1);
  }
}
