#pragma once
// The catalogue of option keys that presets carry: preset label, configuration key, value type,
// the default a read uses when the key is absent, the values that count as valid, and the
// smallest preset scope that writes the pair. The order is the order of a preset file.
#include <cstdint>
#include <span>

enum class OptionType { Int, Bool, Text, Bytes };

struct OptionKey {
  const char* label;  // preset key: the configuration key without its leading "/", "/" -> "_"
  const char* key;    // configuration key; nullptr for the user camera profile's two pairs
  OptionType type;
  int scope;                       // 1 RAW, 2 RAW and DNG, 3 all options
  int64_t intDefault;              // Int and Bool
  const char* textDefault;         // Text
  bool (*isValid)(int64_t value);  // Int: nullptr accepts every 32-bit value
};

// The 56 pairs, in file order.
std::span<const OptionKey> PresetOptionKeys();
// The entry of a configuration key or preset label (nullptr when the catalogue has none).
const OptionKey* FindOptionByKey(const char* key);
const OptionKey* FindOptionByLabel(const char* label);

// Validity tests shared with the settings record.
bool IsValidRawProcessType(int64_t v);     // 0, 1, 10, 20 to 29
bool IsValidCameraProfileType(int64_t v);  // 0, 1, 2, 9910
bool IsValidCompressionType(int64_t v);    // 0, 1, 3, 4, 10, 12, 20, 25, 30, 35
template <int64_t Lo, int64_t Hi>
bool InRange(int64_t v) {
  return v >= Lo && v <= Hi;
}

inline constexpr int kUserCameraProfileType = 9910;

// Labels and keys used by name outside the table walk.
inline constexpr const char* kKeyCameraProfileType = "/dngOptions/cameraProfileType";
inline constexpr const char* kKeyCameraProfileTypeV3 = "/dngOptions/cameraProfileTypeV3";
inline constexpr const char* kKeyCompressionOptionV4 = "/dngOptions/compressionOptionV4";
inline constexpr const char* kKeyLegacyBitDepth = "/dngOptions/bitDepth";
inline constexpr const char* kKeyLegacyCompressionType = "/dngOptions/compressionType";
inline constexpr const char* kKeyOpenWithApp = "/saveToOptions/openWithApp";
inline constexpr const char* kKeyOpenWithAppPath = "/saveToOptions/openWithAppPath";
inline constexpr const char* kKeySaveToFolderPath = "/saveToOptions/folderPath";
inline constexpr const char* kKeySequenceStart = "/fileNameOptions/sequenceStart";
inline constexpr const char* kKeyFileNameParts[4] = {"/fileNameOptions/part1", "/fileNameOptions/part2",
                                                     "/fileNameOptions/part3", "/fileNameOptions/part4"};
inline constexpr const char* kLabelCameraProfileType = "dngOptions_cameraProfileType";
inline constexpr const char* kLabelCameraProfileTypeV3 = "dngOptions_cameraProfileTypeV3";
inline constexpr const char* kLabelCameraProfileData = "dngOptions_cameraProfileData";
inline constexpr const char* kLabelCameraProfileName = "dngOptions_cameraProfileName";

// Reads of a catalogued key with the catalogue's default and validity test (a value outside the
// valid set reads as the default). `key` must be in the catalogue.
class ConfigStore;
class wxString;
int ReadIntOption(const ConfigStore& store, const char* key);
bool ReadBoolOption(const ConfigStore& store, const char* key);
wxString ReadTextOption(const ConfigStore& store, const char* key);
