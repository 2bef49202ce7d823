#pragma once
// The camera-profile tags of one TIFF directory (a DNG's IFD0 or a standalone profile file),
// collected tag by tag. Large tables are recorded by position and read when a profile is built
// from the collected tags (dng_camera_profile::Parse).
//
// The input is untrusted: a tag is taken only when its type and count suit it and its value
// lies inside the stream; anything else is ignored.
#include <cstdint>
#include <string>

#include "dng/dng_matrix.h"
#include "dng/dng_rational.h"
#include "dng/dng_tag_codes.h"

class dng_stream;

class dng_camera_profile_info {
 public:
  // A table's dimensions and where its FLOAT values lie (count 0: absent).
  struct TableRef {
    uint32_t hues = 0, sats = 0, vals = 0;
    uint64_t offset = 0;
    uint32_t count = 0;
  };

  bool fBigEndian = false;

  uint32_t fCalibrationIlluminant1 = lsUnknown;
  uint32_t fCalibrationIlluminant2 = lsUnknown;
  uint32_t fCalibrationIlluminant3 = lsUnknown;

  dng_matrix fColorMatrix1, fColorMatrix2, fColorMatrix3;
  dng_matrix fForwardMatrix1, fForwardMatrix2, fForwardMatrix3;
  dng_matrix fReductionMatrix1, fReductionMatrix2, fReductionMatrix3;

  std::string fUniqueCameraModel;
  std::string fProfileName;
  std::string fProfileCalibrationSignature;
  std::string fProfileCopyright;
  std::string fProfileGroupName;
  uint32_t fEmbedPolicy = pepAllowCopying;

  uint32_t fProfileHues = 0, fProfileSats = 0, fProfileVals = 0;  // ProfileHueSatMapDims
  uint64_t fHueSatDeltasOffset[3] = {};
  uint32_t fHueSatDeltasCount[3] = {};  // FLOAT values of ProfileHueSatMapData1..3
  uint32_t fHueSatMapEncoding = 0;

  TableRef fLookTable;
  uint32_t fLookTableEncoding = 0;

  uint64_t fToneCurveOffset = 0;
  uint32_t fToneCurveCount = 0;  // FLOAT values (two per point)

  dng_srational fBaselineExposureOffset{0, 100};
  uint32_t fDefaultBlackRender = 0;

  // Blocks of UNDEFINED bytes (count 0: absent), read when the profile is built.
  struct BlockRef {
    uint64_t offset = 0;
    uint32_t count = 0;
  };
  BlockRef fIlluminantData[3];
  BlockRef fGainTableMap;     // ProfileGainTableMap2
  BlockRef fDynamicRange;     // ProfileDynamicRange
  BlockRef fMaskedRGBTables;  // RGBTables
  uint32_t fToneMethod = 0;   // tag 52549

  // Takes one tag whose value starts at `tagOffset` in `stream` (read in the stream's byte
  // order). `parentCode` is 0 for IFD0 or a profile file. True when the tag was a profile tag
  // that was taken. Reads only inside the stream; throws nothing for a bad tag.
  bool ParseTag(dng_stream& stream, uint32_t parentCode, uint32_t tagCode, uint32_t tagType, uint32_t tagCount,
                uint64_t tagOffset);

  // Reads a standalone profile from the stream's position: byte order mark ("II" or "MM"),
  // the magic 0x4352, the offset of the directory (relative to the start), and the tags of that
  // one directory. False when the header is not a profile's or the directory does not fit.
  bool ParseExtended(dng_stream& stream);

  // Takes the profile tags of the one TIFF directory at `directory` (no sub-directories, no
  // chained directories); value offsets count from `base`. False when the directory does not fit.
  bool ParseDirectory(dng_stream& stream, uint64_t base, uint64_t directory);
};
