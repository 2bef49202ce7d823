#pragma once
// Writing images into TIFF/DNG files: the basic tag set of an image directory (size, samples,
// compression, strips or tiles and their offsets) and the image writer, which encodes an image
// as the directory record says. Tiles are encoded in parallel on the host's threads (through an
// area task named "dng_write_tiles_task" that takes tiles from its own queue) and written in
// tile order, so the file does not depend on the thread count.
#include <cstdint>
#include <memory>
#include <vector>

#include "dng/dng_ifd.h"
#include "dng/dng_tiff_directory.h"

class dng_host;
class dng_image;
class dng_jpeg_preview;
class dng_metadata;
class dng_stream;

class dng_basic_tag_set {
 public:
  dng_basic_tag_set(dng_tiff_directory& directory, const dng_ifd& ifd);
  virtual ~dng_basic_tag_set();
  dng_basic_tag_set(const dng_basic_tag_set&) = delete;
  dng_basic_tag_set& operator=(const dng_basic_tag_set&) = delete;

  const dng_ifd& IFD() const { return fIFD; }
  uint32_t TileCount() const { return static_cast<uint32_t>(fTileOffsetData.size()); }
  // Offsets and byte counts of strips or tiles; values beyond 32 bits throw 100013.
  void SetTileOffset(uint32_t index, uint64_t offset);
  void SetTileByteCount(uint32_t index, uint64_t count);
  uint32_t TileOffset(uint32_t index) const { return fTileOffsetData.at(index); }
  uint32_t TileByteCount(uint32_t index) const { return fTileByteCountData.at(index); }

 private:
  const dng_ifd& fIFD;
  std::vector<std::unique_ptr<tiff_tag>> fTags;
  std::vector<uint16_t> fBitsPerSample;
  std::vector<uint16_t> fSampleFormat;
  std::vector<uint32_t> fTileOffsetData;
  std::vector<uint32_t> fTileByteCountData;
};

// JPEG quality on the 0..12 scale of preview settings, as the JPEG library's 0..100.
int JPEGQualityFromPreviewQuality(int32_t quality);

class dng_image_writer {
 public:
  dng_image_writer();
  virtual ~dng_image_writer();
  dng_image_writer(const dng_image_writer&) = delete;
  dng_image_writer& operator=(const dng_image_writer&) = delete;

  // Prepares metadata for writing into a file of the given MIME type: the EXIF record takes what
  // the XMP packet says about the shot (UpdateExifFromXMP).
  virtual void CleanUpMetadata(dng_host& host, dng_metadata& metadata, uint32_t metadataSubset, const char* dstMIME,
                               const char* software = nullptr);

  // Writes the image data at the stream's position as the directory record says (compression,
  // strips or tiles, bits per sample) and records the offsets and byte counts in `basic`.
  // `fakeChannels` other than 1 is not supported.
  virtual void WriteImage(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& basic, dng_stream& stream,
                          const dng_image& image, uint32_t fakeChannels = 1);

  // Encodes an 8-bit image (1 or 3 planes) as the baseline JPEG of a preview; `quality` is on
  // the 0..12 scale.
  virtual void EncodeJPEGPreview(dng_host& host, const dng_image& image, dng_jpeg_preview& preview, int32_t quality);

 private:
  void WriteStrip(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& basic, dng_stream& stream,
                  const dng_image& image);
  void WriteTiles(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& basic, dng_stream& stream,
                  const dng_image& image);
};

// Encodes one tile of `image` (the directory's tile at row/column index) as the directory's
// compression says; edge tiles are padded to the full tile size by repeating edge pixels.
void EncodeTile(const dng_ifd& ifd, const dng_image& image, uint32_t rowIndex, uint32_t colIndex,
                std::vector<uint8_t>& out);
