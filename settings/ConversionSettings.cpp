/*
 * Turns stored options into a ConversionSettings record and derives the per-job copies from it.
 * ReadConversionSettings fills the record key by key. It calls ReadCameraProfileType and
 * ReadCompression for the two options that also have older keys. ReadCompression maps a list item
 * through the 17-row table, or hands over to ReadLegacyCompression when the newer key asks for it
 * or is absent while an older key exists. MakeJobSettings and MakePreviewJobSettings copy the live
 * record, empty the copy's profile fields and set only what each kind of job needs.
 */
#include "settings/ConversionSettings.h"

#include "settings/ConfigStore.h"
#include "settings/OptionKeys.h"

namespace {

// Row i holds item i as its first field, so CompressionForItem can index by item and still return
// the row's own position.
constexpr CompressionChoice kCompressionItems[kCompressionItemCount] = {
    {0, 16, 10}, {1, 16, 12}, {2, 0, 10},  {3, 0, 12}, {4, 10, 10}, {5, 10, 12}, {6, 16, 20}, {7, 16, 25}, {8, 16, 30},
    {9, 16, 35}, {10, 16, 0}, {11, 16, 1}, {12, 0, 1}, {13, 10, 1}, {14, 8, 1},  {15, 8, 3},  {16, 8, 4},
};

// Maps the older bit-depth and type keys onto a list row. With bit depth 1 the stored type becomes
// the output type: type 1 gives row 11, while type 20 gives {10, 16, 20}, which shows item 10 but
// converts with type 20. An unknown bit depth gives item -1, so the caller's list keeps its entry,
// with bit depth 0 and the stored type.
CompressionChoice ReadLegacyCompression(const ConfigStore& store) {
  const int legacyBits = ReadIntOption(store, kKeyLegacyBitDepth);
  const int legacyType = ReadIntOption(store, kKeyLegacyCompressionType);
  switch (legacyBits) {
    case 0: return CompressionForItem(12);
    case 1:
      if (legacyType == 1) return CompressionForItem(11);
      return {10, 16, legacyType};
    case 2: return CompressionForItem(13);
    case 3: return CompressionForItem(14);
    default: return {-1, 0, legacyType};
  }
}

}  // namespace

CompressionChoice CompressionForItem(int item) {
  // Any item outside 0..16 takes row 12, so the index never leaves the table; for example, 17
  // gives {12, 0, 1}.
  if (item < 0 || item >= kCompressionItemCount) item = 12;
  return kCompressionItems[item];
}

CompressionChoice ReadCompression(const ConfigStore& store) {
  // Presence is tested on its own because a missing newer key must let the older keys decide, and
  // ReadInt's default of 2 could not show that.
  if (store.Exists(kKeyCompressionOptionV4)) {
    const int item = store.ReadInt(kKeyCompressionOptionV4, 2);
    if (item == -1) return ReadLegacyCompression(store);
    return CompressionForItem(item);
  }
  if (store.Exists(kKeyLegacyBitDepth) || store.Exists(kKeyLegacyCompressionType)) return ReadLegacyCompression(store);
  return CompressionForItem(2);
}

int ReadCameraProfileType(const ConfigStore& store) {
  // The default of -1 makes a missing key and a stored -1 behave alike: both fall through to the
  // older key.
  int type = store.ReadInt(kKeyCameraProfileTypeV3, -1);
  if (type == -1) type = store.ReadInt(kKeyCameraProfileType, 1);
  // For example, a stored 5 reads as 1.
  return IsValidCameraProfileType(type) ? type : 1;
}

bool ReadConversionSettings(ConfigStore& store, bool userProfileLoaded, ConversionSettings& s, int* compressionItem) {
  if (!store.IsAvailable()) return false;
  s.rawProcessTypeV4 = ReadIntOption(store, "/rawOptions/rawProcessTypeV4");
  s.combinePixelShift = ReadBoolOption(store, "/rawOptions/combinePixelShift");
  s.clarityLevel = ReadIntOption(store, "/rawOptions/clarityLevel");
  s.sharpeningLevelV2 = ReadIntOption(store, "/rawOptions/sharpeningLevelV2");
  s.sharpeningMaskingLevel = ReadIntOption(store, "/rawOptions/sharpeningMaskingLevel");
  s.disableLightroomSharpening = ReadBoolOption(store, "/rawOptions/disableLightroomSharpening");
  s.varySharpeningWithISO = ReadBoolOption(store, "/rawOptions/varySharpeningWithISO");
  s.baselineSharpnessFlag = ReadIntOption(store, "/rawOptions/baselineSharpnessFlag");
  s.luminanceNoiseReductionLevelV2 = ReadIntOption(store, "/rawOptions/luminanceNoiseReductionLevelV2");
  s.disableLightroomLuminanceNR = ReadBoolOption(store, "/rawOptions/disableLightroomLuminanceNR");
  s.colorNoiseReductionLevelV2 = ReadIntOption(store, "/rawOptions/colorNoiseReductionLevelV2");
  s.disableLightroomColorNR = ReadBoolOption(store, "/rawOptions/disableLightroomColorNR");
  s.baselineNoiseFlag = ReadIntOption(store, "/rawOptions/baselineNoiseFlag");
  s.lensCorrectionsType = ReadIntOption(store, "/rawOptions/lensCorrectionsType");
  s.useLensDistortionCorrection = ReadBoolOption(store, "/rawOptions/useLensDistortionCorrection");
  s.useLensChromaticAberrationCorrection = ReadBoolOption(store, "/rawOptions/useLensChromaticAberrationCorrection");
  s.useLensVignettingCorrection = ReadBoolOption(store, "/rawOptions/useLensVignettingCorrection");

  int profileType = ReadCameraProfileType(store);
  // The user type is kept only while the caller has a profile loaded; otherwise the store is
  // corrected as well, so later reads stop selecting a profile that is not there.
  if (profileType == kUserCameraProfileType && !userProfileLoaded) {
    profileType = 1;
    store.WriteInt(kKeyCameraProfileTypeV3, 1);
  }
  s.cameraProfileTypeV3 = profileType;

  const CompressionChoice compression = ReadCompression(store);
  s.bitDepth = compression.bitDepth;
  s.compressionType = compression.compressionType;
  // The pointer may be null; the item is -1 when the legacy path met an unknown bit depth.
  if (compressionItem) *compressionItem = compression.item;

  s.preserveOriginalFileDate = ReadBoolOption(store, "/dngOptions/preserveOriginalFileDate");
  s.lockOutputFile = ReadBoolOption(store, "/dngOptions/lockOutputFile");
  s.preserveExif = ReadBoolOption(store, "/dngOptions/preserveExif");
  s.overwriteMake = ReadBoolOption(store, "/dngOptions/overwriteMake");
  s.make = ReadTextOption(store, "/dngOptions/make");
  s.overwriteModel = ReadBoolOption(store, "/dngOptions/overwriteModel");
  s.model = ReadTextOption(store, "/dngOptions/model");
  s.preserveMakernote = ReadBoolOption(store, "/dngOptions/preserveMakernote");
  s.translateFilmSimulationToCameraProfile =
      ReadBoolOption(store, "/dngOptions/translateFilmSimulationToCameraProfile");
  s.preserveIptcXmp = ReadBoolOption(store, "/dngOptions/preserveIptcXmp");
  s.preserveAdobeCameraRawSettings = ReadBoolOption(store, "/dngOptions/preserveAdobeCameraRawSettings");
  s.appendKeywords = ReadBoolOption(store, "/dngOptions/appendKeywords");
  s.xmpKeywords = ReadTextOption(store, "/dngOptions/xmpKeywords");
  s.previewSize = ReadIntOption(store, "/dngOptions/previewSize");
  s.previewQuality = ReadIntOption(store, "/dngOptions/previewQuality");
  s.openWithApp = ReadBoolOption(store, "/saveToOptions/openWithApp");
  s.openWithAppPath = ReadTextOption(store, kKeyOpenWithAppPath);
  return true;
}

ConversionSettings MakeJobSettings(const ConversionSettings& live, const wxString& loadedProfileName,
                                   const std::vector<uint8_t>& loadedProfileData) {
  // The profile fields are emptied first, so whatever the live record holds there reaches a job
  // only when both conditions below hold; the user type with empty loaded bytes gives a job with
  // no profile.
  ConversionSettings job(live);
  job.cameraProfileName.clear();
  job.cameraProfileData.clear();
  if (job.cameraProfileTypeV3 == kUserCameraProfileType && !loadedProfileData.empty()) {
    job.cameraProfileName = loadedProfileName;
    job.cameraProfileData = loadedProfileData;
  }
  return job;
}

ConversionSettings MakePreviewJobSettings(const ConversionSettings& live) {
  ConversionSettings job(live);
  // As in MakeJobSettings, the profile fields are emptied, but here no loaded profile is ever
  // attached, whatever the profile type.
  job.rawProcessTypeV4 = 100;
  job.cameraProfileName.clear();
  job.cameraProfileData.clear();
  return job;
}
