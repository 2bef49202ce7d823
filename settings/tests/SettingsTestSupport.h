#pragma once
// Shared pieces of the settings tests (the toolkit's base library and temporary folders come from
// the shared test support): a configuration store in a temporary file, and a capture of the
// toolkit's error log.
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

#include "TestFiles.h"
#include "settings/ConfigStore.h"

namespace settings_test {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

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
  const TempFolder& dir() const { return dir_; }
  // A second configuration object over the same file, to see what was flushed.
  std::unique_ptr<wxFileConfig> Reopen() const {
    return std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, file_, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  }

 private:
  TempFolder dir_{"brannock-settings"};
  std::string file_;
  std::unique_ptr<wxFileConfig> config_;
  ConfigStore store_;
};

// Collects the error lines (and, apart, the warnings) logged while it lives.
class LogCapture : public wxLog {
 public:
  struct Line {
    std::string text;
    std::string function;
  };
  LogCapture() { previous_ = wxLog::SetActiveTarget(this); }
  ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
  const std::vector<Line>& lines() const { return lines_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
    if (level == wxLOG_Error) lines_.push_back({msg.utf8_string(), info.func ? std::string(info.func) : std::string()});
    if (level == wxLOG_Warning) warnings_.push_back(msg.utf8_string());
  }

 private:
  wxLog* previous_ = nullptr;
  std::vector<Line> lines_;
  std::vector<std::string> warnings_;
};

}  // namespace settings_test
