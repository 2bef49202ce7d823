#include "rawinput/SensorReaders.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/JobLog.h"
#include "rawinput/CrxHeaders.h"
#include "rawinput/CrxReadReach.h"
#include "rawinput/LibRawStream.h"
#include "rawinput/LosslessJpeg.h"
#include "rawinput/RawImage.h"

namespace {

// Logs that `what` (`bytes` bytes at byte `at` of the file) cannot be read; kErrShortRead.
int LogUnreadable(const std::string& what, int64_t at, uint64_t bytes) {
  LogSensorDecodeFailure(what + " (" + std::to_string(bytes) + " bytes at byte " + std::to_string(at) +
                         " of the file) cannot be read");
  return kErrShortRead;
}

// Reads the coded data of the sample at file offset `sample` subband by subband and looks for a
// run of zero bytes longer than coded data can hold. kOk, kErrShortRead with the reason logged, or
// kErrMissingBuffer. One pass over the sample, tens of MB: a few milliseconds on top of the decode.
int CheckCrxCodedData(LibRaw_abstract_datastream& input, int64_t sample, const std::vector<CrxCodedData>& coded) {
  constexpr uint64_t kChunk = uint64_t{1} << 20;
  uint64_t largest = 0;
  for (const CrxCodedData& band : coded) largest = std::max(largest, band.size);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(std::min(largest, kChunk));
  } catch (const std::bad_alloc&) {
    return kErrMissingBuffer;
  }
  for (const CrxCodedData& band : coded) {
    CrxZeroRunScan scan;
    for (uint64_t done = 0; done < band.size;) {
      const uint64_t bytes = std::min<uint64_t>(band.size - done, buffer.size());
      // Inside the sample, which lies in the file.
      const int64_t at = sample + static_cast<int64_t>(band.offset + done);
      if (input.seek(at, SEEK_SET) != 0 || input.read(buffer.data(), 1, bytes) != static_cast<int>(bytes)) {
        return LogUnreadable("the coded data of tile " + std::to_string(band.tile) + ", plane " +
                                 std::to_string(band.plane) + ", subband " + std::to_string(band.subband),
                             at, bytes);
      }
      done += bytes;
      if (!scan.Feed(buffer.data(), bytes)) break;
    }
    scan.Finish();
    if (scan.Found()) {
      LogSensorDecodeFailure("the coded data of tile " + std::to_string(band.tile) + ", plane " +
                             std::to_string(band.plane) + ", subband " + std::to_string(band.subband) + " holds " +
                             std::to_string(scan.RunLength()) + " zero bytes in a row from byte " +
                             std::to_string(sample + static_cast<int64_t>(band.offset + scan.RunStart())) +
                             " of the file, and coded data never holds more than " + std::to_string(kCrxMaxZeroRun));
      return kErrShortRead;
    }
  }
  return kOk;
}

// The headers of the CRX sample that LibRaw selected (its own reading of the track's CMP1 box,
// chunk offset and sample size) checked against that sample, before anything decodes it: LibRaw
// decodes the planes on worker threads, where a size that sends a read past the end of the file
// ends the whole process. Then what LibRaw's decoder does not check: its bit reader runs on past the
// end of a subband's data and reads zeros as values, so a sample whose headers do not account for
// all its data, or whose coded data was zero-filled, would decode as a picture without an error.
// kOk, or kErrShortRead for a sample that cannot be what it claims, with the reason logged. With kOk, `sample` and
// `coded` receive the sample's file offset and where its coded data lies in it.
int CheckSelectedCrxSample(LibRaw& raw, int64_t& sample, std::vector<CrxCodedData>& coded) {
  libraw_internal_data_t* internal = raw.get_internal_data_pointer();
  const unpacker_data_t& unpacker = internal->unpacker_data;
  const int track = unpacker.crx_track_selected;
  LibRaw_abstract_datastream* input = internal->internal_data.input;
  if (track < 0 || track >= LIBRAW_CRXTRACKS_MAXCOUNT) {
    LogSensorDecodeFailure("LibRaw picked the CRX track " + std::to_string(track) + ", and it keeps tracks 0 to " +
                           std::to_string(LIBRAW_CRXTRACKS_MAXCOUNT - 1) + " only");
    return kErrShortRead;
  }
  if (!input) {
    LogSensorDecodeFailure("LibRaw holds no stream of the file to read it from");
    return kErrShortRead;
  }
  const crx_data_header_t& h = unpacker.crx_header[track];
  CrxCodecParams params;
  params.version = static_cast<uint32_t>(h.version);
  params.width = static_cast<uint32_t>(h.f_width);
  params.height = static_cast<uint32_t>(h.f_height);
  params.tileWidth = static_cast<uint32_t>(h.tileWidth);
  params.tileHeight = static_cast<uint32_t>(h.tileHeight);
  params.planes = static_cast<uint32_t>(h.nPlanes);
  params.cfaLayout = static_cast<uint32_t>(h.cfaLayout);
  params.levels = static_cast<uint32_t>(h.imageLevels);
  params.headerSize = static_cast<uint32_t>(h.mdatHdrSize);

  // The sample must lie in the file.
  const int64_t fileSize = input->size();
  const int64_t offset = unpacker.data_offset;
  const uint64_t sampleSize = unpacker.data_size;
  if (fileSize < 0) {
    LogSensorDecodeFailure("the size of the file cannot be read");
    return kErrShortRead;
  }
  if (offset < 0) {
    LogSensorDecodeFailure("LibRaw puts the sensor data at byte " + std::to_string(offset) +
                           ", before the start of the file");
    return kErrShortRead;
  }
  if (offset > fileSize || sampleSize > static_cast<uint64_t>(fileSize - offset)) {
    LogFileCutShort(fileSize, offset, std::to_string(sampleSize) + " bytes");
    return kErrShortRead;
  }
  // Bounded by the sample, and so by the file; none for parameters that describe no tiling, which
  // the header check refuses with the parameters.
  const uint64_t bytes = std::min(CrxHeaderBytesToCheck(params), sampleSize);
  std::vector<uint8_t> headers;
  try {
    headers.resize(bytes);
  } catch (const std::bad_alloc&) {
    return kErrMissingBuffer;
  }
  if (input->seek(offset, SEEK_SET) != 0 ||
      (bytes != 0 && input->read(headers.data(), 1, bytes) != static_cast<int>(bytes)))
    return LogUnreadable("the headers of the sample", offset, bytes);
  CrxSampleLayout layout;
  const bool fits = CrxHeadersFitSample(params, headers.data(), headers.size(), sampleSize, &layout);
  if (!fits || !layout.unaccounted.empty()) {
    LogSensorDecodeFailure(fits ? layout.unaccounted : layout.fault);
    return kErrShortRead;
  }
  const int checked = CheckCrxCodedData(*input, offset, layout.coded);
  if (checked != kOk) return checked;
  sample = offset;
  coded = std::move(layout.coded);
  return kOk;
}

// The CRX version LibRaw's decoder takes: LibRaw 0.20.2 decodes version 0x100 only, and refuses
// any other before it reads a byte of the sensor data. The lossy (C-RAW) files of the EOS R5, R6
// and later bodies declare version 0x200.
constexpr int kCrxVersionDecoded = 0x100;

// Logs that LibRaw's decoder does not take the CRX version `version`.
void LogCrxVersionNotDecoded(unsigned version) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", version & 0xFFFF);
  JobLogLine(std::string("The file's sensor data is coded in CRX version ") + hex + ", and LibRaw " +
             std::to_string(LIBRAW_MAJOR_VERSION) + "." + std::to_string(LIBRAW_MINOR_VERSION) + "." +
             std::to_string(LIBRAW_PATCH_VERSION) +
             ", which this program is built with, decodes only version 0x100: the file cannot be converted.");
}

// Whether LibRaw's decoder takes the CRX version of the file: that of the track it picked, and the
// one its decoder checks (that of the last CRX track it read). Logs why not.
bool CrxVersionDecoded(LibRaw& raw) {
  const unpacker_data_t& unpacker = raw.get_internal_data_pointer()->unpacker_data;
  const int track = unpacker.crx_track_selected;
  int version = unpacker.CR3_Version;
  if (track >= 0 && track < LIBRAW_CRXTRACKS_MAXCOUNT && unpacker.crx_header[track].version != kCrxVersionDecoded)
    version = unpacker.crx_header[track].version;
  if (version == kCrxVersionDecoded) return true;
  LogCrxVersionNotDecoded(static_cast<unsigned>(version));
  return false;
}

bool DecodesCrx(LibRaw& raw) {
  libraw_decoder_info_t info{};
  return raw.get_decoder_info(&info) == LIBRAW_SUCCESS && info.decoder_name &&
         std::strcmp(info.decoder_name, "crxLoadRaw()") == 0;
}

// LibRaw's status of unpacking as ours: damaged or truncated data is kErrShortRead.
int FromLibRaw(int status) {
  if (status == LIBRAW_SUCCESS) return kOk;
  return status == LIBRAW_DATA_ERROR || status == LIBRAW_IO_ERROR ? kErrShortRead : kErrLibRawFailed;
}

// What LibRaw reports of the first damaged data it meets: the file position its stream was at then,
// or -1 for the end of the file. LibRaw reports once, on the thread that unpacks; the lock keeps
// a report from another thread whole all the same.
struct LibRawDataError {
  std::mutex lock;
  bool reported = false;
  int64_t position = 0;
};

void OnLibRawDataError(void* data, const char* /*file*/, const int position) {
  auto& error = *static_cast<LibRawDataError*>(data);
  const std::lock_guard<std::mutex> hold(error.lock);
  if (error.reported) return;
  error.reported = true;
  error.position = position;
}

// Logs why LibRaw's unpacking failed (`status`, LibRaw's) or counted data errors. Where the decoder
// of a CRX sample stopped short (`stopped`, see StoppedShort) places the damage. LibRaw reports the
// position its stream was at when it noticed: with the planes decoded on threads of their own, the
// end of the last read of whichever plane finished last, which says where the damage is only when
// the decoder stopped short of nothing.
void LogLibRawUnpackFailure(LibRawDataError& error, int status, const std::string& stopped) {
  const std::lock_guard<std::mutex> hold(error.lock);
  std::string reason;
  if (error.reported && error.position < 0) {
    reason = "LibRaw's decoder met the end of the file";
  } else if (error.reported && stopped.empty()) {
    reason = "LibRaw's decoder reports the data corrupted; its reads had reached byte " +
             std::to_string(error.position) + " of the file";
  } else if (error.reported) {
    reason = "LibRaw's decoder reports the data corrupted";
  } else {
    reason = std::string("LibRaw's decoder failed: ") + libraw_strerror(status);
  }
  LogSensorDecodeFailure(stopped.empty() ? reason : reason + ", and " + stopped);
}

int ReadThroughLibRaw(LibRaw& raw, BoundedLibRawStream& stream, const RawImage& image, uint16_t* plane,
                      LibRawDataError& dataError) {
  raw.set_exifparser_handler(nullptr, nullptr);
  raw.set_dataerror_handler(OnLibRawDataError, &dataError);
  raw.set_progress_handler(nullptr, nullptr);
  const int opened = raw.open_datastream(&stream);
  // LibRaw may get past the bound's error inside its parsers and go on; the file is damaged all
  // the same.
  if (stream.Exceeded()) {
    JobLogLine("The file cannot be opened: " + stream.Reason() + ".");
    return kErrShortRead;
  }
  stream.Disarm();
  // LibRaw keeps what it allocates in a pool of 512 pointers and fails when a file has it hold
  // more blocks at once: the sample files leave it holding one at most once it has opened them,
  // where a directory of 512 metadata texts, each read into a block of its own, fills it.
  if (opened == LIBRAW_MEMPOOL_OVERFLOW) {
    JobLogLine("The file cannot be opened: LibRaw held more blocks of memory while it opened the file than the " +
               std::to_string(LIBRAW_MSIZE) + " its pool has room for.");
    return kErrShortRead;
  }
  // A file LibRaw cannot open or identify is not its to judge as damaged.
  if (opened != LIBRAW_SUCCESS) {
    JobLogLine(std::string("The file cannot be opened: LibRaw's open failed: ") + libraw_strerror(opened) + ".");
    return kErrLibRawFailed;
  }
  // The plane holds exactly the parsers' raw size; the data LibRaw picked must have that size.
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  if (sizes.raw_width != image.rawWidth || sizes.raw_height != image.rawHeight) {
    // LibRaw passes over a track whose codec parameters give a CRX version it does not know, and
    // picks another (the small picture's): the version is the reason.
    if (image.isCr3 && image.sensorCrxVersion != kCrxVersionDecoded) {
      LogCrxVersionNotDecoded(image.sensorCrxVersion);
      return kErrUnsupportedFormat;
    }
    LogSensorDecodeFailure("LibRaw picked sensor data of " + std::to_string(sizes.raw_width) + " x " +
                           std::to_string(sizes.raw_height) + " photosites, and the file gives its sensor as " +
                           std::to_string(image.rawWidth) + " x " + std::to_string(image.rawHeight));
    return kErrLibRawFailed;
  }
  const bool crx = DecodesCrx(raw);
  int64_t sample = 0;
  std::vector<CrxCodedData> coded;
  if (crx) {
    if (!CrxVersionDecoded(raw)) return kErrUnsupportedFormat;
    const int checked = CheckSelectedCrxSample(raw, sample, coded);
    if (checked != kOk) return checked;
    stream.ServeInPieces(CrxCodedRanges(sample, coded), kCrxReadPiece, kCrxReadSlack);
  }
  const int status = raw.unpack();
  const std::vector<int64_t> reached = stream.StopPieces();
  // Data errors that LibRaw meets while decoding are counted, not returned.
  if (status != LIBRAW_SUCCESS || raw.error_count() != 0) {
    LogLibRawUnpackFailure(dataError, status != LIBRAW_SUCCESS ? status : LIBRAW_DATA_ERROR,
                           CrxStoppedShort(stream, sample, coded, reached));
    return status != LIBRAW_SUCCESS ? FromLibRaw(status) : kErrShortRead;
  }
  if (crx) {
    // LibRaw unpacked the sample without an error: the decoder must have read every subband to its
    // end, but for the lines it never decodes.
    if (const std::string stopped = CrxStoppedShort(stream, sample, coded, reached); !stopped.empty()) {
      LogSensorDecodeFailure("the decoder " + stopped);
      return kErrShortRead;
    }
  }
  // LibRaw's buffer must have the plane's layout. Formats that LibRaw unpacks into a colour
  // buffer leave raw_image null.
  const libraw_image_sizes_t& unpackedSizes = raw.imgdata.rawdata.sizes;
  if (unpackedSizes.raw_width != image.rawWidth || unpackedSizes.raw_height != image.rawHeight ||
      unpackedSizes.raw_pitch != 2u * unpackedSizes.raw_width || !raw.imgdata.rawdata.raw_image) {
    LogSensorDecodeFailure("LibRaw unpacked the sensor data into no plane of one sample per photosite of " +
                           std::to_string(image.rawWidth) + " x " + std::to_string(image.rawHeight));
    return kErrLibRawFailed;
  }
  std::memcpy(plane, raw.imgdata.rawdata.raw_image, size_t{unpackedSizes.raw_pitch} * unpackedSizes.raw_height);
  return kOk;
}

}  // namespace

void LogCutShort(int64_t fileSize, const std::string& what) {
  JobLogLine("The file is cut short: it is " + std::to_string(fileSize) + " bytes long, and " + what + ".");
}

void LogFileCutShort(int64_t fileSize, uint64_t start, const std::string& size) {
  LogCutShort(fileSize, "its sensor data starts at byte " + std::to_string(start) + " and takes " + size);
}

void ReadRawPixelsLibRaw(RawImage& image, uint16_t* plane, const LibRawFileView& view) {
  if (!plane) {
    image.decodeStatus = kErrDecoderNoBuffer;
    return;
  }
  // The stream and the report of damaged data outlive the LibRaw object, which reads through the
  // one and reports to the other until it goes. The LibRaw object is large; it lives on the heap.
  BoundedLibRawStream stream(image.sourcePath.c_str(), LibRawOpenBudget());
  stream.SetView(view);
  LibRawDataError dataError;
  std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  image.decodeStatus = raw ? ReadThroughLibRaw(*raw, stream, image, plane, dataError) : kErrLibRawFailed;
}

namespace {

// Reads exactly `bytes` bytes at `offset`; false when the file ends first.
bool ReadExactly(FILE* file, uint64_t offset, void* data, size_t bytes) {
  if (!file || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(data, 1, bytes, file) == bytes;
}

void LittleEndianToHost(uint16_t* samples, size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint16_t>((samples[i] >> 8) | (samples[i] << 8));
  }
}

// Bit-packed samples, least significant bits first: with 12 bits, the bytes b0 b1 b2 hold the
// samples b0 + 256 * (b1 & 0x0F) and (b1 >> 4) + 16 * b2. A last sample whose bits run past
// the data is completed with 0-bits.
void UnpackSamples(const uint8_t* data, size_t bytes, int bits, uint16_t* plane, size_t count) {
  const uint32_t mask = (1u << bits) - 1;
  uint64_t acc = 0;
  int held = 0;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    while (held < bits) {
      acc |= static_cast<uint64_t>(pos < bytes ? data[pos] : 0) << held;
      ++pos;
      held += 8;
    }
    plane[i] = static_cast<uint16_t>(acc & mask);
    acc >>= bits;
    held -= bits;
  }
}

}  // namespace

int ReadUncompressedStrip(RawImage& image, uint16_t* plane) {
  if (!plane) return kErrDecoderNoBuffer;
  const uint64_t samples = uint64_t{image.rawWidth} * image.rawHeight;
  if (samples > (uint64_t{1} << 40)) return kErrShortRead;  // no plane is this large
  const uint64_t planeBytes = 2 * samples;
  const uint64_t stripBytes = image.rawDataSize;
  if (stripBytes == planeBytes) {
    image.packedBits = false;
    if (!ReadExactly(image.rawFile, image.rawDataOffset, plane, planeBytes)) return kErrShortRead;
    LittleEndianToHost(plane, samples);
    return kOk;
  }
  if (stripBytes == samples * image.bitsPerSample / 8) {
    image.packedBits = true;
    const int bits = image.bitsPerSample;
    if (bits != 8 && bits != 12 && bits != 14) return kErrPackedBitDepth;
    // The strip is smaller than the plane, so this buffer is bounded by the plane's size.
    std::vector<uint8_t> packed;
    try {
      packed.resize(stripBytes);
    } catch (const std::bad_alloc&) {
      return kErrMissingBuffer;
    }
    if (!ReadExactly(image.rawFile, image.rawDataOffset, packed.data(), packed.size())) return kErrShortRead;
    UnpackSamples(packed.data(), packed.size(), bits, plane, samples);
    return kOk;
  }
  if (stripBytes > planeBytes) return kErrShortRead;
  // A strip of another size fills the start of the plane; the rest is cleared.
  auto* bytes = reinterpret_cast<uint8_t*>(plane);
  std::memset(bytes + stripBytes, 0, planeBytes - stripBytes);
  if (!ReadExactly(image.rawFile, image.rawDataOffset, bytes, stripBytes)) return kErrShortRead;
  LittleEndianToHost(plane, stripBytes / 2);
  return kOk;
}
