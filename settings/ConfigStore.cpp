#include "settings/ConfigStore.h"

#include <wx/log.h>

#include <climits>

#include "settings/SharedFileConfig.h"

ConfigStore::ConfigStore(wxConfigBase* config) : config_(config) {
  if (config_) config_->SetExpandEnvVars(false);
}

ConfigStore ConfigStore::Global() { return ConfigStore(wxConfigBase::Get(true)); }

bool ConfigStore::Exists(const wxString& key) const { return config_ && config_->HasEntry(key); }

bool ConfigStore::ReadRawLong(const wxString& key, long& value) const {
  if (!config_ || !config_->HasEntry(key)) return false;
  // A stored text that is not a number is treated as absent, without the toolkit's warning.
  wxString text;
  if (!config_->Read(key, &text)) return false;
  text.Trim(true).Trim(false);
  return text.ToLong(&value);
}

int ConfigStore::ReadInt(const wxString& key, int def) const { return ReadInt(key, def, INT_MIN, INT_MAX); }

int ConfigStore::ReadInt(const wxString& key, int def, int minValue, int maxValue) const {
  long value = 0;
  if (!ReadRawLong(key, value)) return def;
  if (value < minValue || value > maxValue) return def;
  return static_cast<int>(value);
}

int ConfigStore::ReadInt(const wxString& key, int def, bool (*isValid)(int64_t)) const {
  long value = 0;
  if (!ReadRawLong(key, value)) return def;
  if (value < INT_MIN || value > INT_MAX) return def;
  if (isValid && !isValid(value)) return def;
  return static_cast<int>(value);
}

bool ConfigStore::ReadBool(const wxString& key, bool def) const {
  long value = 0;
  if (!ReadRawLong(key, value)) return def;
  return value != 0;
}

wxString ConfigStore::ReadText(const wxString& key, const wxString& def) const {
  if (!config_) return def;
  wxString text;
  if (!config_->Read(key, &text, def)) return def;
  return text;
}

bool ConfigStore::AfterWrite(bool ok) {
  if (ok && autoFlush_) ok = config_->Flush();
  return ok;
}

bool ConfigStore::WriteInt(const wxString& key, int value) {
  if (!config_) return false;
  return AfterWrite(config_->Write(key, static_cast<long>(value)));
}

bool ConfigStore::WriteBool(const wxString& key, bool value) {
  if (!config_) return false;
  return AfterWrite(config_->Write(key, value ? 1L : 0L));
}

bool ConfigStore::WriteText(const wxString& key, const wxString& value) {
  if (!config_) return false;
  if (value.length() > kMaxSettingsTextLength) {
    wxLogError(
        "The text for %s is %zu characters long, longer than the %zu characters a setting holds: it is not "
        "saved.",
        key, value.length(), kMaxSettingsTextLength);
    return false;
  }
  return AfterWrite(config_->Write(key, value));
}

bool ConfigStore::DeleteEntry(const wxString& key) {
  if (!config_) return false;
  return AfterWrite(config_->DeleteEntry(key, true));
}

bool ConfigStore::DeleteGroup(const wxString& group) {
  if (!config_) return false;
  return AfterWrite(config_->DeleteGroup(group));
}

bool ConfigStore::Flush() { return config_ && config_->Flush(); }

bool ConfigStore::Exclusively(const std::function<void()>& change, wxString* notShared) {
  if (auto* shared = dynamic_cast<SharedFileConfig*>(config_)) {
    const SharedFileConfig::Step step = shared->Exclusively(change);
    if (step == SharedFileConfig::Step::kNotWritten && notShared) {
      *notShared =
          shared->Failure().empty() ? wxString("The settings file could not be read or written.") : shared->Failure();
    }
    return step != SharedFileConfig::Step::kLockBusy;
  }
  change();
  return true;
}

bool ConfigStore::AdvanceCounter(const wxString& key, int from, int to, int absent) {
  if (!config_) return false;
  if (auto* shared = dynamic_cast<SharedFileConfig*>(config_))
    return AfterWrite(shared->AdvanceCounter(key, from, to, absent));
  return WriteInt(key, to);
}

void LogSettingsError(const char* file, int line, const char* function, const char* text) {
  wxLogger(wxLOG_Error, file, line, function, wxLOG_COMPONENT).Log("%s", wxString::FromUTF8(text));
}
