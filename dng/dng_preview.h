#pragma once
// Previews stored beside the raw image: an uncompressed 8-bit image (used as the thumbnail in
// IFD0) or a baseline JPEG, each with the DNG preview tags (application, settings, colour
// space, date).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/dng_ifd.h"
#include "dng/dng_image.h"
#include "dng/dng_image_writer.h"
#include "dng/dng_memory.h"
#include "dng/dng_metadata.h"
#include "dng/dng_tag_codes.h"

class dng_host;
class dng_stream;
class dng_tiff_directory;

struct dng_preview_info {
  std::string fApplicationName;
  std::string fApplicationVersion;
  std::string fSettingsName;
  dng_fingerprint fSettingsDigest;
  uint32_t fColorSpace = previewColorSpace_sRGB;
  std::string fDateTime;  // ISO 8601
};

class dng_preview {
 public:
  dng_preview_info fInfo;

  virtual ~dng_preview() = default;
  // Adds the preview's tags to a directory; the returned tag set (which owns its tags) must live
  // until the directory has been written.
  virtual std::unique_ptr<dng_basic_tag_set> AddTagSet(dng_tiff_directory& directory) const = 0;
  // Writes the preview's data at the stream's position and records offsets in the tag set.
  virtual void WriteData(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& basic,
                         dng_stream& stream) const = 0;
};

class dng_image_preview : public dng_preview {
 public:
  std::unique_ptr<dng_image> fImage;  // 8-bit, 1 or 3 planes

  std::unique_ptr<dng_basic_tag_set> AddTagSet(dng_tiff_directory& directory) const override;
  void WriteData(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& basic, dng_stream& stream) const override;
};

class dng_jpeg_preview : public dng_preview {
 public:
  dng_point fPreviewSize;  // (rows, columns)
  uint32_t fPhotometricInterpretation = piYCbCr;
  dng_point fYCbCrSubSampling{1, 1};
  std::unique_ptr<dng_memory_block> fCompressedData;

  std::unique_ptr<dng_basic_tag_set> AddTagSet(dng_tiff_directory& directory) const override;
  void WriteData(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& basic, dng_stream& stream) const override;
};

class dng_preview_list {
 public:
  void Append(std::unique_ptr<dng_preview> preview) {
    if (preview) fPreview.push_back(std::move(preview));
  }
  uint32_t Count() const { return static_cast<uint32_t>(fPreview.size()); }
  const dng_preview& Preview(uint32_t index) const { return *fPreview.at(index); }

 private:
  std::vector<std::unique_ptr<dng_preview>> fPreview;
};
