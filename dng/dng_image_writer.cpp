/*
 * Writes image data for a TIFF/DNG directory: dng_basic_tag_set builds the basic tags from a
 * dng_ifd and holds the strip or tile offset and byte count arrays. These arrays are filled while
 * the pixels are written. EncodeArea reads one area through dng_image::Get as 16-bit samples and
 * encodes it as uncompressed data, lossless JPEG, baseline JPEG or JPEG XL.
 * dng_image_writer::WriteImage sends uncompressed strips through WriteStrip in bands. Every other
 * layout goes through WriteTiles, where a dng_write_tiles_task encodes tiles on the host's threads
 * and writes them to the stream strictly in index order. JPEG preview encoding and the XMP-to-EXIF
 * metadata update are included here too.
 */
#include "dng/dng_image_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "dng/dng_abort_sniffer.h"
#include "dng/dng_area_task.h"
#include "dng/dng_codecs.h"
#include "dng/dng_errors.h"
#include "dng/dng_exif_from_xmp.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_metadata.h"
#include "dng/dng_preview.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_stream.h"
#include "dng/dng_tag_codes.h"

// ---- dng_basic_tag_set ----

dng_basic_tag_set::dng_basic_tag_set(dng_tiff_directory& directory, const dng_ifd& ifd) : fIFD(ifd) {
  const uint32_t spp = ifd.fSamplesPerPixel;
  if (spp < 1 || spp > kMaxSamplesPerPixel) ThrowProgramError("Bad samples per pixel");
  // fTags keeps each tag alive for as long as the tag set exists, while the directory is given
  // only its raw pointer.
  auto add = [&](std::unique_ptr<tiff_tag> tag) {
    directory.Add(tag.get());
    fTags.push_back(std::move(tag));
  };
  add(std::make_unique<tag_uint32>(tcNewSubFileType, ifd.fNewSubFileType));
  add(std::make_unique<tag_uint32>(tcImageWidth, ifd.fImageWidth));
  add(std::make_unique<tag_uint32>(tcImageLength, ifd.fImageLength));
  fBitsPerSample.assign(spp, 0);
  // A zero entry takes the first sample's bit count, so {12, 0, 0} is written as {12, 12, 12}.
  for (uint32_t i = 0; i < spp; ++i)
    fBitsPerSample[i] = static_cast<uint16_t>(ifd.fBitsPerSample[i] ? ifd.fBitsPerSample[i] : ifd.fBitsPerSample[0]);
  add(std::make_unique<tag_uint16_ptr>(tcBitsPerSample, fBitsPerSample.data(), spp));
  add(std::make_unique<tag_uint16>(tcCompression, static_cast<uint16_t>(ifd.fCompression)));
  add(std::make_unique<tag_uint16>(tcPhotometricInterpretation, static_cast<uint16_t>(ifd.fPhotometricInterpretation)));
  add(std::make_unique<tag_uint16>(tcSamplesPerPixel, static_cast<uint16_t>(spp)));
  // PlanarConfiguration is written only for multi-sample pixels, and always as interleaved.
  if (spp > 1) add(std::make_unique<tag_uint16>(tcPlanarConfiguration, static_cast<uint16_t>(pcInterleaved)));
  if (ifd.fPredictor != cpNullPredictor)
    add(std::make_unique<tag_uint16>(tcPredictor, static_cast<uint16_t>(ifd.fPredictor)));
  // SampleFormat is omitted for unsigned integers; otherwise every sample gets the same format.
  if (ifd.fSampleFormat != sfUnsignedInteger) {
    fSampleFormat.assign(spp, static_cast<uint16_t>(ifd.fSampleFormat));
    add(std::make_unique<tag_uint16_ptr>(tcSampleFormat, fSampleFormat.data(), spp));
  }
  // Strip layouts always use one strip that covers the whole image (RowsPerStrip equals the image
  // length), so both arrays hold one entry.
  const uint32_t count = ifd.fUsesStrips ? 1 : ifd.TilesPerImage();
  if (count == 0) ThrowProgramError("Image without tiles");
  // The tags below are given the data pointers of these vectors, which SetTileOffset and
  // SetTileByteCount later fill; the vectors keep their size from here on.
  fTileOffsetData.assign(count, 0);
  fTileByteCountData.assign(count, 0);
  if (ifd.fUsesStrips) {
    add(std::make_unique<tag_uint32>(tcRowsPerStrip, ifd.fImageLength));
    add(std::make_unique<tag_uint32_ptr>(tcStripOffsets, fTileOffsetData.data(), count));
    add(std::make_unique<tag_uint32_ptr>(tcStripByteCounts, fTileByteCountData.data(), count));
  } else {
    add(std::make_unique<tag_uint32>(tcTileWidth, ifd.fTileWidth));
    add(std::make_unique<tag_uint32>(tcTileLength, ifd.fTileLength));
    add(std::make_unique<tag_uint32_ptr>(tcTileOffsets, fTileOffsetData.data(), count));
    add(std::make_unique<tag_uint32_ptr>(tcTileByteCounts, fTileByteCountData.data(), count));
  }
  // The JPEG XL tags record the encoder settings that are used by EncodeArea.
  if (ifd.fCompression == ccJXL) {
    add(std::make_unique<tag_real32>(tcJXLDistance, ifd.fJXLEncodeSettings.distance));
    add(std::make_unique<tag_uint32>(tcJXLEffort, ifd.fJXLEncodeSettings.effort));
    add(std::make_unique<tag_uint32>(tcJXLDecodeSpeed, ifd.fJXLEncodeSettings.decodeSpeed));
  }
}

dng_basic_tag_set::~dng_basic_tag_set() = default;

void dng_basic_tag_set::SetTileOffset(uint32_t index, uint64_t offset) {
  // Offsets and byte counts are 32-bit fields, so any value above 0xFFFFFFFF throws rather than
  // being truncated; at() also throws on an index past the tile count.
  if (offset > 0xFFFFFFFFu) ThrowImageTooBigDNG();
  fTileOffsetData.at(index) = static_cast<uint32_t>(offset);
}

void dng_basic_tag_set::SetTileByteCount(uint32_t index, uint64_t count) {
  if (count > 0xFFFFFFFFu) ThrowImageTooBigDNG();
  fTileByteCountData.at(index) = static_cast<uint32_t>(count);
}

// ---- tile encoding ----

int JPEGQualityFromPreviewQuality(int32_t quality) {
  static const int kTable[13] = {10, 20, 30, 40, 50, 60, 70, 77, 84, 90, 94, 97, 100};
  // The quality is clamped to 0 .. 12 before indexing, so -5 reads the first entry and 20 reads
  // the last.
  return kTable[std::clamp<int32_t>(quality, 0, 12)];
}

namespace {

void CheckImageForIFD(const dng_ifd& ifd, const dng_image& image) {
  // The image must match the directory exactly in width, length and sample count, since tile areas
  // and tags are derived from the directory.
  if (image.Width() != ifd.fImageWidth || image.Height() != ifd.fImageLength ||
      image.Planes() != ifd.fSamplesPerPixel) {
    ThrowProgramError("Image does not match its directory");
  }
  if (image.PixelType() != ttByte && image.PixelType() != ttShort)
    ThrowProgramError("Unsupported pixel type for writing");
  // Only the first BitsPerSample entry is checked, and it sets the sample width for every plane.
  const uint32_t bits = ifd.fBitsPerSample[0];
  if (bits < 2 || bits > 16) ThrowProgramError("Unsupported bits per sample");
  if (ifd.fCompression == ccUncompressed && bits != 8 && bits != 16) ThrowProgramError("Unsupported bits per sample");
  if ((ifd.fCompression == ccLossyJPEG) && bits != 8) ThrowProgramError("Lossy JPEG needs 8-bit samples");
  if (ifd.fCompression == ccJXL && bits != 8 && bits != 16) ThrowProgramError("Unsupported bits per sample");
}

// Reads `area` of the image (edges repeated) as interleaved 16-bit samples limited to `bits`,
// into a scratch buffer of the calling thread (reused from tile to tile).
const std::vector<uint16_t>& ReadSamples(const dng_image& image, const dng_rect& area, uint32_t bits) {
  const uint32_t planes = image.Planes();
  // The buffer is thread_local, so the returned reference stays valid only until the same thread
  // calls ReadSamples again; EncodeArea finishes with it before that happens.
  thread_local std::vector<uint16_t> data;
  data.resize(static_cast<size_t>(area.H()) * area.W() * planes);
  dng_pixel_buffer buffer(area, 0, planes, ttShort, pcInterleaved, data.data());
  // Edge repeat fills the parts of edge tiles that extend past the image, so every tile is encoded
  // at its full size.
  image.Get(buffer, edge_repeat);
  if (bits < 16) {
    // Samples above the bit depth are clamped rather than masked: with 12 bits, 5000 becomes 4095.
    const uint16_t maxValue = static_cast<uint16_t>((1u << bits) - 1);
    for (uint16_t& v : data) v = std::min(v, maxValue);
  }
  return data;
}

void EncodeArea(const dng_ifd& ifd, const dng_image& image, const dng_rect& area, bool bigEndian,
                std::vector<uint8_t>& out, uint32_t encoderThreads = 1) {
  const uint32_t bits = ifd.fBitsPerSample[0];
  const uint32_t planes = image.Planes();
  const uint32_t rows = area.H();
  const uint32_t cols = area.W();
  const std::vector<uint16_t>& samples = ReadSamples(image, area, bits);
  thread_local std::vector<uint8_t> bytes;
  switch (ifd.fCompression) {
    case ccUncompressed: {
      if (bits == 8) {
        out.resize(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<uint8_t>(samples[i]);
      } else {
        // Sixteen-bit samples are split in the stream's byte order: 0x1234 is written as 0x12 0x34
        // when big-endian and 0x34 0x12 otherwise.
        out.resize(samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
          const uint16_t v = samples[i];
          out[2 * i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
          out[2 * i + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
        }
      }
      break;
    }
    case ccJPEG:
      EncodeLosslessJPEG(samples.data(), rows, cols, planes, bits, static_cast<int64_t>(cols) * planes, planes, out);
      break;
    case ccLossyJPEG: {
      // Narrowing to bytes is lossless here because CheckImageForIFD allows lossy JPEG only at 8
      // bits, and ReadSamples has clamped the samples to 255.
      bytes.assign(samples.begin(), samples.end());
      // Qualities of 100 and above carry the JPEG quality offset by 100, capped at 100, so 150
      // gives 50; anything below 100 uses 90.
      const int quality = ifd.fCompressionQuality >= 100 ? std::min(ifd.fCompressionQuality - 100, 100) : 90;
      EncodeBaselineJPEG(bytes.data(), rows, cols, planes, static_cast<int64_t>(cols) * planes, quality, false, out);
      break;
    }
    case ccJXL:
      if (bits == 8) {
        // Eight-bit JPEG XL input is narrowed into the thread's byte buffer; 16-bit input is
        // passed as is, and only this codec receives encoderThreads.
        bytes.assign(samples.begin(), samples.end());
        EncodeJXL(bytes.data(), rows, cols, planes, 8, ifd.fJXLEncodeSettings, ifd.fJXLColorEncoding, out,
                  encoderThreads);
      } else {
        EncodeJXL(samples.data(), rows, cols, planes, 16, ifd.fJXLEncodeSettings, ifd.fJXLColorEncoding, out,
                  encoderThreads);
      }
      break;
    default: ThrowNotYetImplemented("Unsupported compression");
  }
}

// Takes tiles from its own queue on every thread it runs on; finished tiles are written to the
// stream strictly in tile order by whichever thread completes the next one. A bounded window of
// tiles ahead of the writer keeps memory in check.
class dng_write_tiles_task : public dng_area_task {
 public:
  // `maxThreads`: the threads the task can use. With `threadsInsideTiles`, threads beyond the
  // tile count are handed to the tiles' encoders.
  dng_write_tiles_task(const dng_ifd& ifd, const dng_image& image, dng_basic_tag_set& basic, dng_stream& stream,
                       uint32_t tileCount, uint32_t maxThreads, bool threadsInsideTiles)
      : dng_area_task("dng_write_tiles_task"),
        fThreadsInsideTiles(threadsInsideTiles),
        fIFD(ifd),
        fImage(image),
        fBasic(basic),
        fStream(stream),
        fTileCount(tileCount),
        fPending(tileCount),
        fReady(tileCount, false) {
    // Together with the 16 x 16 cell and tile sizes, these settings make the host give each thread
    // one cell of the area built by WriteTiles; Process ignores that cell and takes tiles from the
    // queue.
    fMaxThreads = std::max<uint32_t>(1, maxThreads);
    fMinTaskArea = 16 * 16;
    fUnitCell = dng_point(16, 16);
    fMaxTileSize = dng_point(16, 16);
  }

  void Start(uint32_t threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*,
             dng_abort_sniffer*) override {
    // The window grows with the threads the host actually started, with a minimum of 4: 4 threads
    // give a window of 8.
    fWindow = std::max<uint32_t>(4, 2 * threadCount);
    fThreadCount = threadCount;
  }

  // Threads for the encoder of tile `index`. Threads that no tile would keep busy work inside the
  // tiles instead: the last tiles, which fewer threads than the host's take, share the threads
  // that have run out of tiles (the surplus threads find the queue empty and end at once).
  uint32_t EncoderThreads(uint32_t index) const {
    const uint32_t tilesLeft = fTileCount - index;
    // Example: with 8 threads and 20 tiles, tiles 0 to 17 get 1 thread, tile 18 (2 left) gets 4,
    // and tile 19 gets 8.
    return fThreadsInsideTiles && tilesLeft < fThreadCount ? fThreadCount / tilesLeft : 1;
  }

  void Process(uint32_t, const dng_rect&, dng_abort_sniffer* sniffer) override {
    std::vector<uint8_t> encoded;
    for (;;) {
      // Abort is checked before each tile, so a cancelled write stops between tiles rather than in
      // the middle of one.
      dng_abort_sniffer::SniffForAbort(sniffer);
      const int64_t index = Take();
      // A negative index means every tile has been taken, or another thread has failed.
      if (index < 0) return;
      try {
        const uint32_t across = fIFD.TilesAcross();
        const uint32_t i = static_cast<uint32_t>(index);
        // A strip layout has a single index whose area is the whole image; otherwise the index
        // runs row by row across the tile grid.
        const dng_rect area = fIFD.fUsesStrips ? fIFD.Bounds() : fIFD.FullTileArea(i / across, i % across);
        EncodeArea(fIFD, fImage, area, fStream.BigEndian(), encoded, EncoderThreads(i));
        Deliver(i, encoded);
      } catch (...) {
        // Marking the task failed wakes the threads waiting in Take so that they return, and the
        // exception is rethrown to the host.
        Fail();
        throw;
      }
    }
  }

  // This is true only once every tile has passed through Deliver and been written.
  bool Complete() const { return fNextWrite == fTileCount; }

 private:
  int64_t Take() {
    std::unique_lock<std::mutex> lock(fMutex);
    // A thread waits while the next tile is a full window ahead of the next one to write: with
    // tile 0 unwritten and a window of 8, tiles 0 to 7 can be taken, but tile 8 waits.
    fWake.wait(lock, [&] { return fFailed || fNextTake >= fTileCount || fNextTake < fNextWrite + fWindow; });
    if (fFailed || fNextTake >= fTileCount) return -1;
    return fNextTake++;
  }

  // Takes the encoded bytes (the caller gets a recycled buffer back) and writes every tile that
  // is next in order.
  void Deliver(uint32_t index, std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(fMutex);
    // The encoded bytes are moved into the tile's slot without copying, and the caller gets back
    // either an emptied buffer or a recycled one from fFree.
    fPending[index].swap(bytes);
    bytes.clear();
    if (!fFree.empty()) {
      bytes.swap(fFree.back());
      fFree.pop_back();
    }
    fReady[index] = true;
    // Only a consecutive run of finished tiles is written, starting at fNextWrite, so the stream
    // holds the tiles in index order; each offset is read from the stream position just before its
    // bytes are written.
    while (fNextWrite < fTileCount && fReady[fNextWrite]) {
      std::vector<uint8_t>& data = fPending[fNextWrite];
      fBasic.SetTileOffset(fNextWrite, fStream.Position());
      fBasic.SetTileByteCount(fNextWrite, data.size());
      fStream.Put(data.data(), data.size());
      data.clear();
      fFree.push_back(std::move(data));
      // Assigning an empty vector resets the moved-from slot to a known empty state.
      data = {};
      ++fNextWrite;
    }
    // fNextWrite may have moved forward, which widens the window, so the threads blocked in Take
    // are woken.
    fWake.notify_all();
  }

  void Fail() {
    std::lock_guard<std::mutex> lock(fMutex);
    fFailed = true;
    fWake.notify_all();
  }

  const bool fThreadsInsideTiles;
  uint32_t fThreadCount = 1;
  const dng_ifd& fIFD;
  const dng_image& fImage;
  dng_basic_tag_set& fBasic;
  dng_stream& fStream;
  const uint32_t fTileCount;
  uint32_t fWindow = 4;
  std::mutex fMutex;
  std::condition_variable fWake;
  uint32_t fNextTake = 0;
  uint32_t fNextWrite = 0;
  bool fFailed = false;
  // One slot per tile holds encoded bytes until every tile before it has been written.
  std::vector<std::vector<uint8_t>> fPending;
  std::vector<std::vector<uint8_t>> fFree;  // written tiles' buffers, for reuse
  // Marks which slots hold finished tiles; Deliver reads and writes it only under fMutex.
  std::vector<bool> fReady;
};

}  // namespace

void EncodeTile(const dng_ifd& ifd, const dng_image& image, uint32_t rowIndex, uint32_t colIndex,
                std::vector<uint8_t>& out) {
  CheckImageForIFD(ifd, image);
  const dng_rect area = ifd.fUsesStrips ? ifd.Bounds() : ifd.FullTileArea(rowIndex, colIndex);
  // Single tiles are always encoded little-endian and with one encoder thread.
  EncodeArea(ifd, image, area, false, out);
}

// ---- dng_image_writer ----

dng_image_writer::dng_image_writer() = default;
dng_image_writer::~dng_image_writer() = default;

void dng_image_writer::CleanUpMetadata(dng_host&, dng_metadata& metadata, uint32_t, const char*, const char*) {
  // EXIF is updated from XMP only when XMP is present; the other arguments are unused.
  if (const dng_xmp* xmp = metadata.GetXMP()) UpdateExifFromXMP(*xmp, metadata.GetExif());
}

void dng_image_writer::WriteImage(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& basic, dng_stream& stream,
                                  const dng_image& image, uint32_t fakeChannels) {
  if (fakeChannels != 1) ThrowNotYetImplemented("Fake channels are not supported");
  CheckImageForIFD(ifd, image);
  // The tag set must have been built from this very directory (compared by address), because the
  // offsets it receives index that directory's tiles.
  if (&basic.IFD() != &ifd) ThrowProgramError("Tag set of another directory");
  // Only uncompressed strips are written in bands; compressed strips go through WriteTiles as a
  // single tile.
  if (ifd.fUsesStrips && ifd.fCompression == ccUncompressed) {
    WriteStrip(host, ifd, basic, stream, image);
  } else {
    WriteTiles(host, ifd, basic, stream, image);
  }
}

void dng_image_writer::WriteStrip(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& basic, dng_stream& stream,
                                  const dng_image& image) {
  const uint32_t bits = ifd.fBitsPerSample[0];
  const uint32_t planes = image.Planes();
  const dng_rect bounds = image.Bounds();
  const uint64_t bytesPerRow = static_cast<uint64_t>(image.Width()) * planes * (bits == 8 ? 1 : 2);
  const uint64_t start = stream.Position();
  // Bands hold about 1 MiB: 4000 pixels with 3 planes of 16 bits give 24000 bytes per row, which
  // makes bands of 43 rows, and a band always has at least 1 row.
  const uint32_t bandRows =
      static_cast<uint32_t>(std::max<uint64_t>(1, (1u << 20) / std::max<uint64_t>(bytesPerRow, 1)));
  std::vector<uint8_t> bytes;
  // The row is 64-bit, so row + bandRows cannot overflow near the top of the int32 range.
  for (int64_t row = bounds.t; row < bounds.b; row += bandRows) {
    host.SniffForAbort();
    const dng_rect band(static_cast<int32_t>(row), bounds.l,
                        static_cast<int32_t>(std::min<int64_t>(row + bandRows, bounds.b)), bounds.r);
    // Uncompressed bands placed end to end match the bytes of the whole strip, so one offset and
    // one byte count describe them all.
    EncodeArea(ifd, image, band, stream.BigEndian(), bytes);
    stream.Put(bytes.data(), bytes.size());
  }
  basic.SetTileOffset(0, start);
  basic.SetTileByteCount(0, stream.Position() - start);
}

void dng_image_writer::WriteTiles(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& basic, dng_stream& stream,
                                  const dng_image& image) {
  const uint32_t count = ifd.fUsesStrips ? 1 : ifd.TilesPerImage();
  // One thread per tile; a JPEG XL encoder can also run on threads of its own inside its tile
  // (its codestream does not depend on that), so with fewer tiles than the host's threads it
  // takes the rest, unless the settings ask for a single thread per encoder.
  const bool threadsInsideTiles = ifd.fCompression == ccJXL && !ifd.fJXLEncodeSettings.singleThread;
  const uint32_t maxThreads =
      threadsInsideTiles ? kMaxMPThreads : std::max<uint32_t>(1, std::min(count, kMaxMPThreads));
  dng_write_tiles_task task(ifd, image, basic, stream, count, maxThreads, threadsInsideTiles);
  // The task takes its tiles from its own queue: the area only tells the host how many threads
  // it may run (one 16 x 16 cell per thread); the host limits that to its own thread count.
  const dng_rect area(16u, SafeUint32Mult(16, maxThreads));
  host.PerformAreaTask(task, area);
  // If the host returns without every tile written, the directory's offsets would be incomplete,
  // so the write throws.
  if (!task.Complete()) ThrowProgramError("Not every tile was written");
}

void dng_image_writer::EncodeJPEGPreview(dng_host&, const dng_image& image, dng_jpeg_preview& preview,
                                         int32_t quality) {
  // Only 8-bit images of one or three planes are accepted.
  if (image.PixelType() != ttByte || (image.Planes() != 1 && image.Planes() != 3)) {
    ThrowProgramError("JPEG previews need 8-bit images of 1 or 3 planes");
  }
  const uint32_t planes = image.Planes();
  std::vector<uint8_t> pixels(static_cast<size_t>(image.Width()) * image.Height() * planes);
  dng_pixel_buffer buffer(image.Bounds(), 0, planes, ttByte, pcInterleaved, pixels.data());
  // The buffer covers exactly the image bounds, so the default edge_none leaves nothing unfilled.
  image.Get(buffer);
  std::vector<uint8_t> jpeg;
  EncodeBaselineJPEG(pixels.data(), image.Height(), image.Width(), planes, static_cast<int64_t>(image.Width()) * planes,
                     JPEGQualityFromPreviewQuality(quality), true, jpeg);
  preview.fPreviewSize = image.Size();
  // Three-plane previews are recorded as YCbCr with 2 x 2 subsampling; one-plane previews as
  // BlackIsZero with no subsampling.
  preview.fPhotometricInterpretation = planes == 3 ? piYCbCr : piBlackIsZero;
  preview.fYCbCrSubSampling = planes == 3 ? dng_point(2, 2) : dng_point(1, 1);
  // The JPEG size must fit in 32 bits for the allocation; the bytes are then copied into the
  // preview's own memory block.
  preview.fCompressedData = gDefaultDNGMemoryAllocator.Allocate(ConvertUint64ToUint32(jpeg.size()));
  std::memcpy(preview.fCompressedData->Buffer(), jpeg.data(), jpeg.size());
}
