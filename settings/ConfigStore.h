#pragma once
// A small adapter over the toolkit's configuration object. Every option of the program lives as a
// named key in it; this adapter gives typed reads with defaults and range checks, writes that are
// flushed at once (so a crash loses nothing), and a "missing store" state that reads nothing and
// writes nothing.
#include <wx/config.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// The longest text a setting holds, in characters. Paths are at most 4095 bytes; a keyword list
// of this length holds hundreds of keywords. With each of the program's texts at this length, every
// character taking the most room in the file (4 bytes), the file stays well within the size it is
// read back at (kMaxSettingsFileBytes).
inline constexpr size_t kMaxSettingsTextLength = 8192;

class ConfigStore {
 public:
  ConfigStore() = default;  // a missing store
  // Texts are read as stored: the toolkit's expansion of environment variables is turned off.
  explicit ConfigStore(wxConfigBase* config);

  // The toolkit's global configuration object, created on first use (missing when none exists).
  static ConfigStore Global();

  bool IsAvailable() const { return config_ != nullptr; }
  wxConfigBase* Config() const { return config_; }

  bool Exists(const wxString& key) const;

  // Integers are stored as long and range-checked into int: a value that is absent, not a number,
  // outside the 32-bit range or outside [minValue, maxValue] reads as `def`.
  int ReadInt(const wxString& key, int def) const;
  int ReadInt(const wxString& key, int def, int minValue, int maxValue) const;
  // Same, with a caller's validity test.
  int ReadInt(const wxString& key, int def, bool (*isValid)(int64_t)) const;
  // Booleans are stored as 1 and 0; any number but 0 reads as true.
  bool ReadBool(const wxString& key, bool def) const;
  wxString ReadText(const wxString& key, const wxString& def) const;

  // Writes return false when the store is missing or refuses the value.
  bool WriteInt(const wxString& key, int value);
  bool WriteBool(const wxString& key, bool value);
  // A text longer than kMaxSettingsTextLength is not written: the error names the key, the
  // text's length and the bound.
  bool WriteText(const wxString& key, const wxString& value);
  // Deletes one key, and its group when the group is left empty.
  bool DeleteEntry(const wxString& key);
  bool DeleteGroup(const wxString& group);

  // With auto-flush on (the default) every write is flushed to its file at once; a caller that
  // writes many keys in a row may turn it off and call Flush itself.
  void SetAutoFlush(bool on) { autoFlush_ = on; }
  bool AutoFlush() const { return autoFlush_; }
  bool Flush();

  // Runs `change`, which reads and writes through this store, as one step for every copy of the
  // program sharing the store's file: what it reads is the file as it is now, and what it writes is
  // in the file before another copy reads or writes it (SharedFileConfig::Exclusively). Over
  // another configuration, or a missing store, it just runs `change`. False when `change` did not
  // run because another copy holds the file's lock past the store's bound: the caller tries again.
  // When `change` ran but what it read was not the file as it stands, or what it wrote is not in
  // the file, `notShared` (when given) is set to why (a sentence); else it is left alone.
  bool Exclusively(const std::function<void()>& change, wxString* notShared = nullptr);

  // Writes the counter `to` under `key` in place of `from`, the value a step of Exclusively read (a
  // key that is not there counts as `absent`). In a shared file a write that fails is applied later
  // only to a counter still at `from` or on its way to `to`, never over one advanced since
  // (SharedFileConfig::AdvanceCounter); over another configuration it is a plain write.
  bool AdvanceCounter(const wxString& key, int from, int to, int absent);

 private:
  bool AfterWrite(bool ok);
  bool ReadRawLong(const wxString& key, long& value) const;

  wxConfigBase* config_ = nullptr;
  bool autoFlush_ = true;
};

// Logs one error line (text such as "ERROR: Unable to load config file.\n") through the toolkit's
// error log, with the source file, line and the name of the operation that failed.
void LogSettingsError(const char* file, int line, const char* function, const char* text);
#define BRANNOCK_SETTINGS_ERROR(function, text) LogSettingsError(__FILE__, __LINE__, function, text)

inline constexpr const char* kConfigMissingText = "ERROR: Unable to load config file.\n";
