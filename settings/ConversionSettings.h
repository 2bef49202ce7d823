#pragma once
// The record of every option that one conversion needs. The main window keeps one live copy that
// mirrors the configuration store; every queued job takes its own deep copy and its worker reads
// only that copy.
#include <wx/string.h>

#include <cstdint>
#include <vector>

class ConfigStore;

struct ConversionSettings {
  int rawProcessTypeV4 = 0;  // 0, 1, 10, 20..29; 100 on a job's copy: export the embedded preview
  bool combinePixelShift = true;
  int clarityLevel = 0;
  int sharpeningLevelV2 = 3;
  int sharpeningMaskingLevel = 0;
  bool disableLightroomSharpening = true;
  bool varySharpeningWithISO = true;
  int baselineSharpnessFlag = 1;
  int luminanceNoiseReductionLevelV2 = 2;
  bool disableLightroomLuminanceNR = true;
  int colorNoiseReductionLevelV2 = 3;
  bool disableLightroomColorNR = true;
  int baselineNoiseFlag = 1;
  int lensCorrectionsType = 0;  // 0 DNG metadata, 1 applied to the image, 2 ignored
  bool useLensDistortionCorrection = true;
  bool useLensChromaticAberrationCorrection = true;
  bool useLensVignettingCorrection = true;
  int cameraProfileTypeV3 = 0;             // 0, 1, 2, or 9910 for the user camera profile
  wxString cameraProfileName;              // set only in a job's copy
  std::vector<uint8_t> cameraProfileData;  // DCP bytes; set only in a job's copy
  int bitDepth = 0;                        // 0 the sensor's own, 8, 10 or 16
  int compressionType = 1;                 // 0, 1, 3, 4, 10, 12, 20, 25, 30, 35
  bool preserveOriginalFileDate = false;
  bool lockOutputFile = false;
  bool preserveExif = true;
  bool overwriteMake = false;
  wxString make;
  bool overwriteModel = false;
  wxString model;
  bool preserveMakernote = true;
  bool translateFilmSimulationToCameraProfile = false;
  bool preserveIptcXmp = true;
  bool preserveAdobeCameraRawSettings = true;
  bool appendKeywords = true;
  wxString xmpKeywords;
  int previewSize = 0;     // 0 none, 1 medium, 2 large, 3 full size
  int previewQuality = 0;  // 0 medium, 1 high, 2 maximum
  bool openWithApp = false;
  wxString openWithAppPath;
  wxString dateFormatString = "%Y%m%d";
};

// One row of the compression list: the list item and the output it selects.
struct CompressionChoice {
  int item;  // list position 0..16; -1 when the list keeps its previous entry
  int bitDepth;
  int compressionType;
};

inline constexpr int kCompressionItemCount = 17;

// The output of compression list item 0..16; any other item gives item 12 (sensor bits, lossless
// JPEG).
CompressionChoice CompressionForItem(int item);

// The compression that the store selects: "/dngOptions/compressionOptionV4" by the list table;
// the older keys "/dngOptions/bitDepth" and "/dngOptions/compressionType" decide when the new key
// holds -1, or is absent while an older key exists; with neither, item 2.
CompressionChoice ReadCompression(const ConfigStore& store);

// The camera profile type that the store selects: "/dngOptions/cameraProfileTypeV3", else (absent
// or -1) the older "/dngOptions/cameraProfileType" (default 1). A value outside 0, 1, 2 and 9910
// reads as 1. The 9910 check against a loaded user profile is left to the caller.
int ReadCameraProfileType(const ConfigStore& store);

// Fills `settings` from the store, field by field with the defaults of a new installation; values
// outside their valid sets read as those defaults. A profile type of 9910 stays only while a user
// camera profile is loaded; otherwise it becomes 1 and 1 is written back to
// "/dngOptions/cameraProfileTypeV3". `dateFormatString` is left to the file-name options. Returns
// false, leaving `settings` unchanged, when the store is missing. `compressionItem`, when given,
// receives the compression list item to show (-1: keep the previous entry).
bool ReadConversionSettings(ConfigStore& store, bool userProfileLoaded, ConversionSettings& settings,
                            int* compressionItem = nullptr);

// A conversion job's copy of the live record: with the type 9910 and a non-empty loaded profile it
// carries that profile's name and bytes.
ConversionSettings MakeJobSettings(const ConversionSettings& live, const wxString& loadedProfileName,
                                   const std::vector<uint8_t>& loadedProfileData);
// A preview-export job's copy: raw process type 100, no profile.
ConversionSettings MakePreviewJobSettings(const ConversionSettings& live);
