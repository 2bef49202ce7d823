#pragma once
// Preset files (".vrzm"): one definite-length CBOR map whose labels are the names of the option
// keys, saved from the configuration store in three scopes (1 RAW options, 2 RAW and DNG options,
// 3 all options) and loaded back into it. The user camera profile, which the store does not hold,
// travels as a name and a byte string.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class ConfigStore;

// The user camera profile held by the main window.
struct UserCameraProfile {
  wxString name;
  std::vector<uint8_t> data;  // DCP bytes
  bool IsLoaded() const { return !name.empty() && !data.empty(); }
};

// Preset files above this size are not read.
inline constexpr uint64_t kMaxPresetFileBytes = 64ull << 20;
// Room the encoder allows beside the profile bytes.
inline constexpr size_t kPresetEncodeSlack = 524288;

inline constexpr const char* kPresetSaveFailedText = "ERROR: Unable to save Sorvanel Brannock preset file.\n";
inline constexpr const char* kPresetStoreMissingText = "ERROR: Unable to load Sorvanel Brannock config file.\n";
inline constexpr const char* kPresetRelativeFolderText =
    "ERROR: The preset's save-to folder is not a full path; the current folder is kept.\n";

// A text that a preset leaves out, being longer than a setting holds (kMaxSettingsTextLength): a
// stored text of the scope a save encodes, or a preset's text that a load does not apply (the
// option keeps its value).
struct LeftOutText {
  const char* key;    // its configuration key
  size_t length;      // in characters
  bool held = false;  // a load's: the store holds this very text already (kept whole from before the bound)
};

// Encodes the options of `scope` from the store. A stored text longer than a setting holds
// (kMaxSettingsTextLength), which a load would refuse, is left out; `leftOut`, when given, is set
// to those texts in file order. Fails (false) when the store is missing or the map would not fit in
// the profile's size plus kPresetEncodeSlack bytes.
bool EncodePreset(const ConfigStore& store, int scope, const UserCameraProfile& profile, std::vector<uint8_t>& out,
                  std::vector<LeftOutText>* leftOut = nullptr);

// Encodes and writes a preset to `path` through a temporary file in the same folder that is renamed
// into place when complete. Every failure is logged with kPresetSaveFailedText and leaves any
// earlier file at `path` as it was; errno is then the system's reason, 0 when there is none (the
// options could not be encoded). `leftOut` is set as EncodePreset sets it.
bool SavePresetFile(const ConfigStore& store, int scope, const wxString& path, const UserCameraProfile& profile,
                    std::vector<LeftOutText>* leftOut = nullptr);

// Tells whether profile bytes taken from a preset are a usable camera profile (the same test as a
// profile file loaded by the user).
using ProfileCheck = std::function<bool(std::span<const uint8_t> bytes)>;

enum class PresetLoadResult {
  kApplied,       // the file was read and its values written; rerun the options set-up
  kNotRead,       // cannot be opened, not a regular file, empty, too large, or nothing read
  kStoreMissing,  // no configuration store (logged)
};

// Asked before a preset changes the viewer application started after each job, given the
// application the preset names; true lets the preset's viewer settings take effect.
using ViewerConfirm = std::function<bool(const wxString& application)>;

// Where a preset comes from: a file the user chose, whose values are set as they are, or the
// program's record of the last close (the user-settings preset), whose file-name sequence counter
// only ever moves the stored counter on: another copy may have numbered files since that close.
enum class PresetOrigin { kChosen, kRecord };

// Reads a preset file and writes every option found in it to the store (see ApplyPresetBytes).
PresetLoadResult LoadPresetFile(ConfigStore& store, const wxString& path, UserCameraProfile& profile,
                                const ProfileCheck& profileCheck, const ViewerConfirm& confirmViewer = {},
                                PresetOrigin origin = PresetOrigin::kChosen,
                                std::vector<LeftOutText>* leftOut = nullptr);

// The user camera profile a preset file carries, checked as ApplyPresetBytes checks it; false (and
// `profile` left alone) when the file cannot be read or carries no usable profile.
bool ReadPresetProfile(const wxString& path, UserCameraProfile& profile, const ProfileCheck& profileCheck);

// Writes the options found in preset bytes to the store. Lookups are strict: a pair that is
// missing, of another type, duplicated, or in a damaged map is skipped and its key keeps its value.
// Values outside their valid sets take the key's default. A text longer than a setting holds is
// left out with an error that names it; with `leftOut` given, it is listed there instead, for the
// caller to say. Profile bytes replace the held profile only when `profileCheck` accepts them; a
// viewer application path is taken only when it names an executable regular file. When
// `confirmViewer` is given and the preset would leave a viewer application switched on that is not
// the one switched on now, the viewer settings (switch and path) are written only when it answers
// true; otherwise both keep their values.
void ApplyPresetBytes(ConfigStore& store, std::span<const uint8_t> bytes, UserCameraProfile& profile,
                      const ProfileCheck& profileCheck, const ViewerConfirm& confirmViewer = {},
                      PresetOrigin origin = PresetOrigin::kChosen, std::vector<LeftOutText>* leftOut = nullptr);

// The per-user data folder ($XDG_DATA_HOME/SorvanelBrannock, else ~/.local/share/SorvanelBrannock),
// its "Presets" folder and the user-settings preset in it.
wxString UserDataFolder();
wxString PresetFolder();
wxString UserSettingsPresetPath();
// Creates the preset folder (and missing parents) with permissions 0700 when it does not exist.
bool EnsurePresetFolder();

// True when `path` names an existing regular file that the user may execute.
bool IsExecutableRegularFile(const wxString& path);
