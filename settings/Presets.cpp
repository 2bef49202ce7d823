#include "settings/Presets.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/OutputFiles.h"
#include "platform/RegularFileReading.h"
#include "settings/CborMap.h"
#include "settings/ConfigStore.h"
#include "settings/ConversionSettings.h"
#include "settings/FilePaths.h"
#include "settings/OptionKeys.h"

namespace {

// UTF-8 form of a text; false when it cannot be converted.
bool ToUtf8(const wxString& text, std::string& out) {
  const wxScopedCharBuffer buffer = text.utf8_str();
  if (buffer.length() == 0 && !text.empty()) return false;
  out.assign(buffer.data(), buffer.length());
  return true;
}

// Text of a preset value; false when it is not valid UTF-8 or holds a NUL.
bool FromUtf8(std::string_view utf8, wxString& out) {
  if (utf8.find('\0') != std::string_view::npos) return false;
  out = wxString::FromUTF8(utf8.data(), utf8.size());
  return !(out.empty() && !utf8.empty());
}

// ---- Saving ----

void AddPair(CborMapWriter& writer, const ConfigStore& store, const OptionKey& k, std::vector<LeftOutText>& leftOut) {
  switch (k.type) {
    case OptionType::Int: writer.AddInt64(k.label, ReadIntOption(store, k.key)); break;
    case OptionType::Bool: writer.AddBool(k.label, ReadBoolOption(store, k.key)); break;
    case OptionType::Text: {
      // A stored text longer than a setting holds (kept whole from a file written before the bound,
      // or by hand), which no load of a preset takes, is left out, and named to the saver: a load
      // leaves the option as it finds it, and the record of the close stays within a preset's size.
      const wxString text = ReadTextOption(store, k.key);
      if (text.length() > kMaxSettingsTextLength) {
        leftOut.push_back({k.key, text.length()});
        break;
      }
      std::string utf8;
      if (ToUtf8(text, utf8)) writer.AddText(k.label, utf8);
      break;
    }
    case OptionType::Bytes: break;
  }
}

void AddProfilePairs(CborMapWriter& writer, const ConfigStore& store, const UserCameraProfile& profile) {
  int type = ReadCameraProfileType(store);
  if (type == kUserCameraProfileType) {
    if (profile.IsLoaded()) {
      writer.AddInt64(kLabelCameraProfileTypeV3, type);
      writer.AddBytes(kLabelCameraProfileData, profile.data);
      std::string name;
      if (ToUtf8(profile.name, name)) writer.AddText(kLabelCameraProfileName, name);
      return;
    }
    type = 1;
  }
  if (type <= 2) writer.AddInt64(kLabelCameraProfileType, type);
  writer.AddInt64(kLabelCameraProfileTypeV3, type);
}

// Writes `bytes` to a new temporary file beside `path`, then renames it over `path`.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAllBytes(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // Not checked: the file is in place, and a folder that cannot be synced leaves only its name
  // exposed to a power loss.
  SyncFolderOf(path);
  return true;
}

// ---- Loading ----

void ApplyPair(ConfigStore& store, const CborLabelReader& reader, const OptionKey& k, PresetOrigin origin,
               std::vector<LeftOutText>* leftOut) {
  switch (k.type) {
    case OptionType::Int: {
      int64_t v = 0;
      if (!reader.GetInt64(k.label, v)) return;
      if (v < INT_MIN || v > INT_MAX || (k.isValid && !k.isValid(v))) v = k.intDefault;
      if (origin == PresetOrigin::kRecord && std::string_view(k.key) == kKeySequenceStart) {
        // The record's counter raises a lower stored counter, applied to the file as it is when
        // written, and never lowers one: numbers past it may have been handed out since.
        const int now = ReadIntOption(store, k.key);
        if (v > now) store.AdvanceCounter(k.key, now, static_cast<int>(v), static_cast<int>(k.intDefault));
        return;
      }
      store.WriteInt(k.key, static_cast<int>(v));
      return;
    }
    case OptionType::Bool: {
      bool v = false;
      if (reader.GetBool(k.label, v)) store.WriteBool(k.key, v);
      return;
    }
    case OptionType::Text: {
      std::string_view utf8;
      wxString text;
      if (!reader.GetText(k.label, utf8) || !FromUtf8(utf8, text)) return;
      if (text.length() > kMaxSettingsTextLength) {
        if (leftOut) {
          leftOut->push_back({k.key, text.length(), store.ReadText(k.key, wxEmptyString) == text});
          return;
        }
        wxLogError(
            "The preset's text %s is %zu characters long, longer than the %zu characters a setting holds: the "
            "option keeps its value.",
            k.label, text.length(), kMaxSettingsTextLength);
        return;
      }
      const std::string_view key(k.key);
      if (text.empty() && (key == "/dngOptions/make" || key == "/dngOptions/model" || key == "/dngOptions/xmpKeywords"))
        return;
      if (!text.empty() && key == kKeyOpenWithAppPath && !IsExecutableRegularFile(text)) return;
      // A relative folder would be taken from whatever folder the program happens to run in.
      if (!text.empty() && key == kKeySaveToFolderPath && !text.StartsWith("/")) {
        BRANNOCK_SETTINGS_ERROR("LoadPresetFrom", kPresetRelativeFolderText);
        return;
      }
      store.WriteText(k.key, text);
      return;
    }
    case OptionType::Bytes: return;
  }
}

void ApplyProfile(const CborLabelReader& reader, UserCameraProfile& profile, const ProfileCheck& check) {
  std::span<const uint8_t> bytes;
  if (!reader.GetBytes(kLabelCameraProfileData, bytes) || bytes.empty()) return;
  if (check && !check(bytes)) return;
  profile.data.assign(bytes.begin(), bytes.end());
  std::string_view utf8;
  wxString name;
  if (!reader.GetText(kLabelCameraProfileName, utf8) || !FromUtf8(utf8, name)) {
    profile.data.clear();
    return;
  }
  profile.name = name;
}

// The profile type: "dngOptions_cameraProfileTypeV3", else the older "dngOptions_cameraProfileType".
// 9910 stands only while a user profile is held (then only the V3 key is written); any other value
// is written to both keys.
void ApplyProfileType(ConfigStore& store, const CborLabelReader& reader, const UserCameraProfile& profile) {
  int64_t v = 0;
  if (!reader.GetInt64(kLabelCameraProfileTypeV3, v) && !reader.GetInt64(kLabelCameraProfileType, v)) return;
  if (v < INT_MIN || v > INT_MAX || !IsValidCameraProfileType(v)) v = 1;
  if (v == kUserCameraProfileType) {
    if (profile.IsLoaded()) {
      store.WriteInt(kKeyCameraProfileTypeV3, kUserCameraProfileType);
      return;
    }
    v = 1;
  }
  store.WriteInt(kKeyCameraProfileType, static_cast<int>(v));
  store.WriteInt(kKeyCameraProfileTypeV3, static_cast<int>(v));
}

}  // namespace

bool EncodePreset(const ConfigStore& store, int scope, const UserCameraProfile& profile, std::vector<uint8_t>& out,
                  std::vector<LeftOutText>* leftOut) {
  if (leftOut) leftOut->clear();
  if (!store.IsAvailable()) return false;
  std::vector<LeftOutText> left;
  CborMapWriter writer;
  bool profileDone = false;
  for (const OptionKey& k : PresetOptionKeys()) {
    if (k.scope > scope) continue;
    if (k.key == nullptr || std::string_view(k.key) == kKeyCameraProfileType ||
        std::string_view(k.key) == kKeyCameraProfileTypeV3) {
      if (!profileDone) AddProfilePairs(writer, store, profile);
      profileDone = true;
      continue;
    }
    AddPair(writer, store, k, left);
  }
  if (leftOut) *leftOut = std::move(left);
  std::vector<uint8_t> bytes = writer.Finish();
  if (bytes.size() > profile.data.size() + kPresetEncodeSlack) return false;
  out = std::move(bytes);
  return true;
}

bool SavePresetFile(const ConfigStore& store, int scope, const wxString& path, const UserCameraProfile& profile,
                    std::vector<LeftOutText>* leftOut) {
  std::vector<uint8_t> bytes;
  bool saved = EncodePreset(store, scope, profile, bytes, leftOut) && !path.empty();
  int error = 0;
  if (saved && !WriteFileAtomically(PathBytes(path), bytes)) {
    saved = false;
    error = errno;
  }
  if (!saved) {
    BRANNOCK_SETTINGS_ERROR("SavePreset", kPresetSaveFailedText);
    errno = error;
  }
  return saved;
}

bool ReadPresetProfile(const wxString& path, UserCameraProfile& profile, const ProfileCheck& profileCheck) {
  std::vector<uint8_t> bytes;
  if (!ReadRegularFile(PathBytes(path).c_str(), kMaxPresetFileBytes, bytes)) return false;
  const std::string_view labels[] = {kLabelCameraProfileData, kLabelCameraProfileName};
  CborLabelReader reader;
  reader.Parse(bytes, labels);
  UserCameraProfile read;
  ApplyProfile(reader, read, profileCheck);
  if (!read.IsLoaded()) return false;
  profile = std::move(read);
  return true;
}

void ApplyPresetBytes(ConfigStore& store, std::span<const uint8_t> bytes, UserCameraProfile& profile,
                      const ProfileCheck& profileCheck, const ViewerConfirm& confirmViewer, PresetOrigin origin,
                      std::vector<LeftOutText>* leftOut) {
  std::vector<std::string_view> labels;
  for (const OptionKey& k : PresetOptionKeys()) labels.push_back(k.label);
  CborLabelReader reader;
  reader.Parse(bytes, labels);

  // The viewer as it is now; the preset's viewer pairs are first written like every other pair and
  // put back when the user does not accept the application they would start.
  const bool hadViewerSwitch = store.Exists(kKeyOpenWithApp);
  const bool viewerWasOn = store.ReadBool(kKeyOpenWithApp, false);
  const bool hadViewerPath = store.Exists(kKeyOpenWithAppPath);
  const wxString viewerWas = store.ReadText(kKeyOpenWithAppPath, wxEmptyString);

  const bool autoFlush = store.AutoFlush();
  store.SetAutoFlush(false);
  bool profileDone = false;
  for (const OptionKey& k : PresetOptionKeys()) {
    if (k.key == nullptr || std::string_view(k.key) == kKeyCameraProfileType ||
        std::string_view(k.key) == kKeyCameraProfileTypeV3) {
      if (!profileDone) {
        ApplyProfile(reader, profile, profileCheck);
        ApplyProfileType(store, reader, profile);
      }
      profileDone = true;
      continue;
    }
    ApplyPair(store, reader, k, origin, leftOut);
  }

  if (confirmViewer) {
    const bool viewerOn = store.ReadBool(kKeyOpenWithApp, false);
    const wxString viewer = store.ReadText(kKeyOpenWithAppPath, wxEmptyString);
    const bool changes = viewerOn && !viewer.empty() && !(viewerWasOn && viewer == viewerWas);
    if (changes && !confirmViewer(viewer)) {
      if (hadViewerSwitch)
        store.WriteBool(kKeyOpenWithApp, viewerWasOn);
      else
        store.DeleteEntry(kKeyOpenWithApp);
      // The path goes back as it was, also one longer than a setting holds (kept whole from an
      // older file), which a write of a new text would refuse and leave the preset's path in its
      // place.
      if (hadViewerPath)
        store.Config()->Write(kKeyOpenWithAppPath, viewerWas);
      else
        store.DeleteEntry(kKeyOpenWithAppPath);
    }
  }
  store.SetAutoFlush(autoFlush);
  store.Flush();
}

PresetLoadResult LoadPresetFile(ConfigStore& store, const wxString& path, UserCameraProfile& profile,
                                const ProfileCheck& profileCheck, const ViewerConfirm& confirmViewer,
                                PresetOrigin origin, std::vector<LeftOutText>* leftOut) {
  if (!store.IsAvailable()) {
    BRANNOCK_SETTINGS_ERROR("LoadPresetFrom", kPresetStoreMissingText);
    return PresetLoadResult::kStoreMissing;
  }
  std::vector<uint8_t> bytes;
  if (!ReadRegularFile(PathBytes(path).c_str(), kMaxPresetFileBytes, bytes)) return PresetLoadResult::kNotRead;
  ApplyPresetBytes(store, bytes, profile, profileCheck, confirmViewer, origin, leftOut);
  return PresetLoadResult::kApplied;
}

wxString UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  wxString base;
  if (xdg && xdg[0] == '/') {
    base = PathFromBytes(xdg);
  } else {
    const char* home = std::getenv("HOME");
    base = PathFromBytes(home ? home : "") + "/.local/share";
  }
  return base + "/SorvanelBrannock";
}

wxString PresetFolder() { return UserDataFolder() + "/Presets"; }

wxString UserSettingsPresetPath() { return PresetFolder() + "/UserSettings.vrzm"; }

bool EnsurePresetFolder() {
  const std::string folder = PathBytes(PresetFolder());
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableRegularFile(const wxString& path) {
  const std::string p = PathBytes(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}
