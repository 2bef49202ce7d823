#pragma once
// The DNG writer's tag groups: levels and colour-filter pattern for the raw directory; colour
// calibration, the embedded camera profile and the big tables for IFD0. Each group adds its
// tags to the directory when constructed and owns them (and their values) until destroyed;
// the directory only points at them.
#include <cstdint>
#include <memory>
#include <vector>

#include "dng/dng_rational.h"
#include "dng/dng_tiff_directory.h"

class dng_big_table_dictionary;
class dng_camera_profile;
class dng_host;
class dng_memory_block;
class dng_mosaic_info;
class dng_negative;
class dng_stream;

// Owns tags and the value storage they point at.
class kq_tag_group {
 public:
  virtual ~kq_tag_group();
  kq_tag_group(const kq_tag_group&) = delete;
  kq_tag_group& operator=(const kq_tag_group&) = delete;

 protected:
  explicit kq_tag_group(dng_tiff_directory& directory) : fDirectory(directory) {}
  void Add(std::unique_ptr<tiff_tag> tag);
  template <typename T>
  const T* Keep(std::vector<T> values) {
    fValues.push_back(std::make_shared<std::vector<T>>(std::move(values)));
    return static_cast<const std::vector<T>*>(fValues.back().get())->data();
  }

  dng_tiff_directory& fDirectory;

 private:
  std::vector<std::unique_ptr<tiff_tag>> fTags;
  std::vector<std::shared_ptr<void>> fValues;
};

// ActiveArea, MaskedAreas, LinearizationTable, BlackLevelRepeatDim, BlackLevel, the black
// deltas (when the negative has a linearization record) and WhiteLevel (always; SHORT when every
// plane's value fits 16 bits, else LONG).
class kq_level_tag_set : public kq_tag_group {
 public:
  kq_level_tag_set(dng_tiff_directory& directory, const dng_negative& negative);
};

// CFARepeatPatternDim, CFAPattern, CFAPlaneColor, CFALayout and BayerGreenSplit, only for a
// mosaic with a pattern.
class kq_cfa_tag_set : public kq_tag_group {
 public:
  kq_cfa_tag_set(dng_tiff_directory& directory, const dng_mosaic_info* info);
};

// Camera calibration, AsShotProfileName, AnalogBalance, AsShotNeutral or AsShotWhiteXY and
// LinearResponseLimit, for a negative with more than one colour channel.
class kq_color_tag_set : public kq_tag_group {
 public:
  kq_color_tag_set(dng_tiff_directory& directory, const dng_negative& negative);
};

// The tags of one camera profile (matrices, illuminants, names, maps, look table, tone curve,
// embed policy and the other profile fields).
class kq_profile_tag_set : public kq_tag_group {
 public:
  kq_profile_tag_set(dng_tiff_directory& directory, const dng_camera_profile& profile);
};

// Tags 52540 (digests), 52541 (offsets) and 52542 (byte counts) for a non-empty dictionary;
// WriteData writes the tables in digest order and fills in offsets and counts.
class kq_big_table_tag_set : public kq_tag_group {
 public:
  kq_big_table_tag_set(dng_tiff_directory& directory, dng_host& host, const dng_big_table_dictionary& dictionary);
  ~kq_big_table_tag_set() override;
  void WriteData(dng_stream& stream);

 private:
  const dng_big_table_dictionary& fDictionary;
  std::unique_ptr<dng_memory_block> fDigests;
  std::unique_ptr<dng_memory_block> fOffsets;
  std::unique_ptr<dng_memory_block> fCounts;
};
