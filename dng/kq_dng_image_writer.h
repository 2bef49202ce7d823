#pragma once
// Writes one finished DNG: classic little-endian TIFF, IFD0 (the thumbnail when previews are
// given, else the raw image), the EXIF and GPS directories, the raw and preview directories as
// SubIFDs, then extra profiles, preview data, raw image data and big tables. The compression
// option code and output bit depth choose the raw image's compression and encoder settings.
#include <cstdint>

#include "dng/dng_ifd.h"
#include "dng/dng_image_writer.h"

class dng_host;
class dng_metadata;
class dng_negative;
class dng_preview_list;
class dng_stream;

// The compression option codes of the program's DNG output.
enum kq_compression_option : int {
  kCompressionNone = 0,
  kCompressionLosslessJpeg = 1,
  kCompressionLossyJpegHigh = 3,     // 8-bit lossy JPEG, quality 97
  kCompressionLossyJpeg = 4,         // 8-bit lossy JPEG, quality 92
  kCompressionLosslessJxlFast = 10,  // lossless JPEG XL, effort 1
  kCompressionLosslessJxl = 12,      // lossless JPEG XL, effort 3 (so are the other codes from 11 to 40)
  kCompressionLossyJxl005 = 20,      // lossy JPEG XL at distance 0.05
  kCompressionLossyJxl010 = 25,      // 0.1
  kCompressionLossyJxl020 = 30,      // 0.2
  kCompressionLossyJxl030 = 35,      // 0.3
};

// What a compression option code and bit depth mean for the raw image.
struct kq_compression_choice {
  uint32_t compression = ccJPEG;  // 1, 7, 34892 or 52546
  int32_t jpegQuality = -1;       // lossy JPEG: the JPEG library's quality (97 or 92)
  dng_jxl_encode_settings jxl;    // JPEG XL: distance, effort, decode speed, lossless
};

kq_compression_choice ChooseCompression(bool uncompressed, uint32_t bitDepth, uint32_t optionCode);

// DNGVersion and DNGBackwardVersion of a file.
struct kq_dng_versions {
  uint32_t version = dngVersion_1_4_0_0;
  uint32_t backwardVersion = dngVersion_1_1_0_0;
};

class kq_dng_image_writer : public dng_image_writer {
 public:
  kq_dng_image_writer();
  ~kq_dng_image_writer() override;

  // Writes the DNG into an empty stream and flushes it. The negative and the metadata are only
  // read (the metadata is cloned); `previews` may be null. Throws the library's error on failure.
  virtual void WriteDNGWithOptions(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                   const dng_metadata& metadata, const dng_preview_list* previews, bool uncompressed,
                                   uint8_t bitDepth, uint8_t compressionOption);

  // The versions the file will claim for this negative, compression and preview list.
  static kq_dng_versions ComputeVersions(const dng_negative& negative, const dng_metadata& metadata,
                                         const dng_preview_list* previews, uint32_t compression);
};
