#include "settings/OptionKeys.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "develop/Demosaic.h"
#include "settings/ConfigStore.h"

bool IsValidRawProcessType(int64_t v) { return IsDemosaicMethod(v); }

bool IsValidCameraProfileType(int64_t v) { return (v >= 0 && v <= 2) || v == kUserCameraProfileType; }

bool IsValidCompressionType(int64_t v) {
  switch (v) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 10:
    case 12:
    case 20:
    case 25:
    case 30:
    case 35: return true;
    default: return false;
  }
}

namespace {

constexpr OptionKey Int(const char* label, const char* key, int scope, int64_t def, bool (*isValid)(int64_t)) {
  return {label, key, OptionType::Int, scope, def, nullptr, isValid};
}
constexpr OptionKey Bool(const char* label, const char* key, int scope, bool def) {
  return {label, key, OptionType::Bool, scope, def ? 1 : 0, nullptr, nullptr};
}
constexpr OptionKey Text(const char* label, const char* key, int scope, const char* def) {
  return {label, key, OptionType::Text, scope, 0, def, nullptr};
}

const OptionKey kKeys[] = {
    Int("rawOptions_rawProcessTypeV4", "/rawOptions/rawProcessTypeV4", 1, 10, IsValidRawProcessType),
    Bool("rawOptions_combinePixelShift", "/rawOptions/combinePixelShift", 1, true),
    Int("rawOptions_clarityLevel", "/rawOptions/clarityLevel", 1, 0, InRange<0, 10>),
    Int("rawOptions_sharpeningLevelV2", "/rawOptions/sharpeningLevelV2", 1, 3, InRange<0, 5>),
    Int("rawOptions_sharpeningMaskingLevel", "/rawOptions/sharpeningMaskingLevel", 1, 0, InRange<0, 5>),
    Bool("rawOptions_disableLightroomSharpening", "/rawOptions/disableLightroomSharpening", 1, true),
    Bool("rawOptions_varySharpeningWithISO", "/rawOptions/varySharpeningWithISO", 1, false),
    Int("rawOptions_baselineSharpnessFlag", "/rawOptions/baselineSharpnessFlag", 1, 1, InRange<0, 6>),
    Int("rawOptions_luminanceNoiseReductionLevelV2", "/rawOptions/luminanceNoiseReductionLevelV2", 1, 2, InRange<0, 5>),
    Bool("rawOptions_disableLightroomLuminanceNR", "/rawOptions/disableLightroomLuminanceNR", 1, true),
    Int("rawOptions_colorNoiseReductionLevelV2", "/rawOptions/colorNoiseReductionLevelV2", 1, 3, InRange<0, 5>),
    Bool("rawOptions_disableLightroomColorNR", "/rawOptions/disableLightroomColorNR", 1, true),
    Int("rawOptions_baselineNoiseFlag", "/rawOptions/baselineNoiseFlag", 1, 1, InRange<0, 6>),
    Int("rawOptions_lensCorrectionsType", "/rawOptions/lensCorrectionsType", 1, 1, InRange<0, 2>),
    Bool("rawOptions_useLensDistortionCorrection", "/rawOptions/useLensDistortionCorrection", 1, true),
    Bool("rawOptions_useLensChromaticAberrationCorrection", "/rawOptions/useLensChromaticAberrationCorrection", 1,
         true),
    Bool("rawOptions_useLensVignettingCorrection", "/rawOptions/useLensVignettingCorrection", 1, true),
    Int(kLabelCameraProfileType, kKeyCameraProfileType, 2, 1, IsValidCameraProfileType),
    Int(kLabelCameraProfileTypeV3, kKeyCameraProfileTypeV3, 2, 1, IsValidCameraProfileType),
    {kLabelCameraProfileData, nullptr, OptionType::Bytes, 2, 0, nullptr, nullptr},
    {kLabelCameraProfileName, nullptr, OptionType::Text, 2, 0, "", nullptr},
    // The compression item and the older bit depth have rules of their own for values outside
    // their lists (see ReadCompression), so any 32-bit value is stored as it is.
    Int("dngOptions_compressionOptionV4", kKeyCompressionOptionV4, 2, 2, nullptr),
    Int("dngOptions_bitDepth", kKeyLegacyBitDepth, 2, 0, nullptr),
    Int("dngOptions_compressionType", kKeyLegacyCompressionType, 2, 1, IsValidCompressionType),
    Bool("dngOptions_preserveOriginalFileDate", "/dngOptions/preserveOriginalFileDate", 2, false),
    Bool("dngOptions_lockOutputFile", "/dngOptions/lockOutputFile", 2, false),
    Bool("dngOptions_preserveExif", "/dngOptions/preserveExif", 2, true),
    Bool("dngOptions_overwriteMake", "/dngOptions/overwriteMake", 2, false),
    Text("dngOptions_make", "/dngOptions/make", 2, "generic"),
    Bool("dngOptions_overwriteModel", "/dngOptions/overwriteModel", 2, false),
    Text("dngOptions_model", "/dngOptions/model", 2, "camera"),
    Bool("dngOptions_preserveMakernote", "/dngOptions/preserveMakernote", 2, true),
    Bool("dngOptions_translateFilmSimulationToCameraProfile", "/dngOptions/translateFilmSimulationToCameraProfile", 2,
         false),
    Bool("dngOptions_preserveIptcXmp", "/dngOptions/preserveIptcXmp", 2, true),
    Bool("dngOptions_preserveAdobeCameraRawSettings", "/dngOptions/preserveAdobeCameraRawSettings", 2, true),
    Bool("dngOptions_appendKeywords", "/dngOptions/appendKeywords", 2, false),
    Text("dngOptions_xmpKeywords", "/dngOptions/xmpKeywords", 2, ""),
    Int("dngOptions_previewSize", "/dngOptions/previewSize", 2, 1, InRange<0, 3>),
    Int("dngOptions_previewQuality", "/dngOptions/previewQuality", 2, 0, InRange<0, 2>),
    Text("fileNameOptions_part1", "/fileNameOptions/part1", 3, "Original Name"),
    Text("fileNameOptions_part2", "/fileNameOptions/part2", 3, ""),
    Text("fileNameOptions_part3", "/fileNameOptions/part3", 3, ""),
    Text("fileNameOptions_part4", "/fileNameOptions/part4", 3, ""),
    Int("fileNameOptions_caseFormat", "/fileNameOptions/caseFormat", 3, 0, InRange<0, 2>),
    Int("fileNameOptions_extFormat", "/fileNameOptions/extFormat", 3, 0, InRange<0, 1>),
    Int("fileNameOptions_dateFormat", "/fileNameOptions/dateFormat", 3, 0, InRange<0, 11>),
    Int("fileNameOptions_separatorFormat", "/fileNameOptions/separatorFormat", 3, 0, InRange<0, 3>),
    Int("fileNameOptions_sequenceStart", "/fileNameOptions/sequenceStart", 3, 1, InRange<0, INT_MAX>),
    Int("fileNameOptions_sequenceIncrement", "/fileNameOptions/sequenceIncrement", 3, 1, InRange<1, INT_MAX>),
    Int("fileNameOptions_sequenceDigits", "/fileNameOptions/sequenceDigits", 3, 1, InRange<1, 8>),
    Int("saveToOptions_saveToLocation", "/saveToOptions/saveToLocation", 3, 0, InRange<0, 2>),
    Text("saveToOptions_saveToSubfolderName", "/saveToOptions/saveToSubfolderName", 3, "SorvanelExports"),
    Text("saveToOptions_folderPath", "/saveToOptions/folderPath", 3, ""),
    Bool("saveToOptions_preserveSubfolders", "/saveToOptions/preserveSubfolders", 3, false),
    Bool("saveToOptions_openWithApp", "/saveToOptions/openWithApp", 3, false),
    Text("saveToOptions_openWithAppPath", kKeyOpenWithAppPath, 3, ""),
};

}  // namespace

std::span<const OptionKey> PresetOptionKeys() { return kKeys; }

const OptionKey* FindOptionByKey(const char* key) {
  for (const OptionKey& k : kKeys)
    if (k.key && std::strcmp(k.key, key) == 0) return &k;
  return nullptr;
}

const OptionKey* FindOptionByLabel(const char* label) {
  for (const OptionKey& k : kKeys)
    if (std::strcmp(k.label, label) == 0) return &k;
  return nullptr;
}

namespace {
const OptionKey& Catalogued(const char* key) {
  const OptionKey* k = FindOptionByKey(key);
  if (!k) throw std::logic_error(std::string("option key not catalogued: ") + key);
  return *k;
}
}  // namespace

int ReadIntOption(const ConfigStore& store, const char* key) {
  const OptionKey& k = Catalogued(key);
  return store.ReadInt(key, static_cast<int>(k.intDefault), k.isValid);
}

bool ReadBoolOption(const ConfigStore& store, const char* key) {
  return store.ReadBool(key, Catalogued(key).intDefault != 0);
}

wxString ReadTextOption(const ConfigStore& store, const char* key) {
  return store.ReadText(key, wxString::FromUTF8(Catalogued(key).textDefault));
}
