#pragma once
// Shared pieces of the settings tests: wxWidgets' base library initialised once (no display
// needed), a private temporary folder, a configuration store in a temporary file, and a capture of
// the toolkit's error log.
#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/ConfigStore.h"

namespace settings_test {

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
  void TearDown() override { init_.reset(); }

 private:
  std::unique_ptr<wxInitializer> init_;
};

inline ::testing::Environment* const kWxEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brannock-settings-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A configuration store kept in a file of its own temporary folder.
class TempStore {
 public:
  TempStore()
      : file_(dir_ / "settings.conf"),
        config_(std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, file_, wxEmptyString,
                                               wxCONFIG_USE_LOCAL_FILE)),
        store_(config_.get()) {}
  ConfigStore& store() { return store_; }
  wxFileConfig& config() { return *config_; }
  const TempDir& dir() const { return dir_; }
  // A second configuration object over the same file, to see what was flushed.
  std::unique_ptr<wxFileConfig> Reopen() const {
    return std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, file_, wxEmptyString,
                                          wxCONFIG_USE_LOCAL_FILE);
  }

 private:
  TempDir dir_;
  std::string file_;
  std::unique_ptr<wxFileConfig> config_;
  ConfigStore store_;
};

// Collects the error lines logged while it lives.
class LogCapture : public wxLog {
 public:
  struct Line {
    std::string text;
    std::string function;
  };
  LogCapture() { previous_ = wxLog::SetActiveTarget(this); }
  ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
  const std::vector<Line>& lines() const { return lines_; }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
    if (level == wxLOG_Error)
      lines_.push_back({msg.utf8_string(), info.func ? std::string(info.func) : std::string()});
  }

 private:
  wxLog* previous_ = nullptr;
  std::vector<Line> lines_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace settings_test
