#include "rawinput/RawLoader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/BandThreads.h"
#include "platform/JobLog.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/Cr3LibRawWalk.h"
#include "rawinput/Cr3Parser.h"
#include "rawinput/LensData.h"
#include "rawinput/LosslessJpeg.h"
#include "rawinput/RawFileReads.h"
#include "rawinput/RawImage.h"
#include "rawinput/SensorReaders.h"
#include "rawinput/SupportedModels.h"
#include "rawinput/TiffParser.h"
#include "rawinput/XmpReaders.h"

namespace {

constexpr uint16_t kCompressionUncompressed = 1;
constexpr uint16_t kCompressionCanonLosslessJpeg = 34714;
constexpr uint16_t kCompressionLibRaw = 39321;
constexpr int kMaxFollowingIfds = 10;

// Stored sensor data can hold at most this many samples per byte: lossless JPEG and packed or
// plain strips take at least one bit per sample; the CR3 codec's run mode is allowed more. A
// sensor size beyond that is refused before its plane is allocated.
constexpr int64_t kMaxSamplesPerByteJpeg = 8;
constexpr int64_t kMaxSamplesPerByteCr3 = 64;

constexpr int kNormalizeChunk = 4096;

// No supported camera's sensor comes near these (the largest has under 9,000 x 6,000 photosites);
// a plane beyond them is damage, refused before anything is allocated.
constexpr uint32_t kMaxSensorSide = 12000;
constexpr int64_t kMaxSensorSamples = int64_t{64} << 20;

bool SensorSizeSane(const RawImage& image) {
  return image.rawWidth <= kMaxSensorSide && image.rawHeight <= kMaxSensorSide &&
         int64_t{image.rawWidth} * image.rawHeight <= kMaxSensorSamples;
}

// The lossless-JPEG frame must fill the plane exactly: as many samples as the plane has, and
// slices that together are as wide as the plane.
bool JpegFrameFitsPlane(const RawImage& image, const LosslessJpegHeaders& h) {
  const int64_t frameSamples = int64_t{h.frameWidth} * h.frameHeight * h.components;
  if (frameSamples != int64_t{image.rawWidth} * image.rawHeight) return false;
  if (image.sliceCount == 0) return true;
  const int64_t span = int64_t{image.sliceCount} * image.sliceWidth + image.lastSliceWidth;
  return span == image.rawWidth;
}

// Canon codes the sensor data of every CR2 with predictor 1 (each sample predicted from the one
// to its left) and no point transform. The Huffman codes of a scan whose header says otherwise
// still read to the scan's end, but the samples they give are none the sensor recorded: the
// header is damaged. Returns why, or nothing for a scan coded as Canon codes it.
std::string Cr2ScanCodingFault(const LosslessJpegHeaders& h) {
  if (h.predictor != 1)
    return "the scan's predictor is " + std::to_string(h.predictor) + ", and CR2 sensor data has predictor 1";
  if (h.pointTransform != 0)
    return "the scan's point transform is " + std::to_string(h.pointTransform) + ", and CR2 sensor data has none";
  return {};
}

// The CR2's lossless-JPEG headers, checked before the plane is allocated: a frame that does not
// fill the plane is kErrUnsupportedFormat, a scan not coded as Canon codes it kErrShortRead (the
// reason logged). kOk as well when the headers cannot be read: the decoder then reports the damage.
int CheckCr2JpegHeaders(RawImage& image) {
  SeekRaw(image, image.rawDataOffset);
  LosslessJpegHeaders headers;
  if (!ReadLosslessJpegHeaders(image.rawFile, headers)) return kOk;
  if (!JpegFrameFitsPlane(image, headers)) return kErrUnsupportedFormat;
  const std::string fault = Cr2ScanCodingFault(headers);
  if (fault.empty()) return kOk;
  LogSensorDecodeFailure(fault);
  return kErrShortRead;
}

// The CR3 sensor data's own image size must be the plane's, in tiles that fit it.
bool Cr3TilesFitPlane(const RawImage& image) {
  const uint32_t* t = image.sensorTiles;
  return t[0] == image.rawWidth && t[1] == image.rawHeight && t[2] != 0 && t[3] != 0 && t[2] <= t[0] && t[3] <= t[1];
}

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void CloseRawFile(RawImage& image) {
  if (image.rawFile) std::fclose(image.rawFile);
  image.rawFile = nullptr;
}

// Container sniffing and the structure walk (steps 4 and 5 of loading).
int ParseContainer(ParseContext& ctx, RawImage& image) {
  uint8_t h[32];
  SeekRaw(image, 0);
  ReadRaw(image, h, sizeof h);
  if (std::memcmp(h + 4, "ftyp", 4) == 0) {
    if (std::memcmp(h + 8, "crx ", 4) != 0) return kErrUnsupportedFormat;
    image.endianMark = kBigEndianMark;
    const uint32_t size32 = Be32(h);
    int64_t boxSize = size32;
    int64_t firstBrand = 16;
    if (size32 == 1) {
      const uint64_t size64 = uint64_t{Be32(h + 8)} << 32 | Be32(h + 12);
      boxSize = size64 > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size64);
      firstBrand = 24;
    } else if (size32 == 0) {
      boxSize = ctx.fileSize;
    }
    const int64_t brands = boxSize > firstBrand ? (boxSize - firstBrand) / 4 : 0;
    if (brands == 0) return kErrUnsupportedFormat;
    bool isom = false, crx = false;
    for (int64_t i = 0; i < brands && firstBrand + 4 * i + 4 <= 32; ++i) {
      const uint8_t* b = h + firstBrand + 4 * i;
      isom = isom || std::memcmp(b, "isom", 4) == 0;
      crx = crx || std::memcmp(b, "crx ", 4) == 0;
    }
    if (!isom || !crx) return kErrUnsupportedFormat;
    image.isCr3 = true;
    SeekRaw(image, boxSize);
    ParseCr3Boxes(ctx, image, ctx.fileSize);
    return kOk;
  }

  image.endianMark = static_cast<uint16_t>(h[0] | h[1] << 8);
  SeekRaw(image, 2);
  if (ReadU16(image) < 42) return kErrUnsupportedFormat;
  uint32_t next = ReadU32(image);
  next = ParseTiffIfd(ctx, 0, next, image);
  for (int i = 0; i < kMaxFollowingIfds && next != 0; ++i) next = ParseTiffIfd(ctx, 0, next, image);
  return kOk;
}

void ApplyDefaultCrop(RawImage& image) {
  if (image.defaultCrop[2] == 0 || image.defaultCrop[3] == 0) {
    image.defaultCrop[0] = 0;
    image.defaultCrop[1] = 0;
    image.defaultCrop[2] = image.width;
    image.defaultCrop[3] = image.height;
  }
}

// Step 8: the active area keeps 2 photosites from every edge of the sensor. A top or left
// border that the maker note's arithmetic put before the sensor's edge (negative) is moved to 2
// and the crop moves with it, so that it stays on the same photosites.
bool ClampActiveArea(RawImage& image) {
  uint32_t* area = image.activeArea;
  for (int i = 0; i < 2; ++i) {
    const int32_t start = static_cast<int32_t>(area[i]);
    if (start < 0) {
      int32_t& cropStart = image.defaultCrop[1 - i];
      cropStart = static_cast<int32_t>(std::max<int64_t>(0, int64_t{cropStart} + start - 2));
      area[i] = 2;
    } else if (start < 2) {
      area[i] = 2;
    }
  }
  if (area[3] > image.rawWidth - 2) area[3] = image.rawWidth - 2;
  if (area[2] > image.rawHeight - 2) area[2] = image.rawHeight - 2;

  // A geometry that does not describe an area inside the sensor cannot be developed.
  const int64_t w = int64_t{area[3]} - area[1];
  const int64_t h = int64_t{area[2]} - area[0];
  if (image.rawWidth < 4 || image.rawHeight < 4 || w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  image.width = static_cast<int32_t>(w);
  image.height = static_cast<int32_t>(h);
  return true;
}

// The default crop must lie inside the active area; what reaches past it is cut off.
void FitDefaultCrop(RawImage& image) {
  int32_t* c = image.defaultCrop;
  c[0] = std::clamp(c[0], 0, image.width);
  c[1] = std::clamp(c[1], 0, image.height);
  c[2] = std::min(c[2], image.width - c[0]);
  c[3] = std::min(c[3], image.height - c[1]);
  if (c[2] <= 0 || c[3] <= 0) {
    c[0] = c[1] = 0;
    c[2] = image.width;
    c[3] = image.height;
  }
}

int AllocatePlane(RawImage& image, int64_t maxSamplesPerByte) {
  image.cfaPlane.reset();
  const int64_t samples = int64_t{image.rawWidth} * image.rawHeight;
  const int64_t fileSize = StreamSize(image.rawFile);
  const int64_t available =
      image.rawDataOffset < static_cast<uint64_t>(fileSize) ? fileSize - static_cast<int64_t>(image.rawDataOffset) : 0;
  if (samples > 0 && samples / maxSamplesPerByte > available) {
    LogFileCutShort(fileSize, image.rawDataOffset,
                    "at least " + std::to_string((samples + maxSamplesPerByte - 1) / maxSamplesPerByte) +
                        " bytes for " + std::to_string(image.rawWidth) + " x " + std::to_string(image.rawHeight) +
                        " photosites");
    return kErrShortRead;
  }
  image.cfaPlane = AlignedAllocArray<uint16_t>(samples);
  if (!image.cfaPlane) return kErrMissingBuffer;
  image.rawRowBytes = static_cast<int32_t>(2 * image.rawWidth);
  return kOk;
}

// The CR3 sensor data's sample, where the file's tables put it, must lie in the file: LibRaw
// refuses a file that ends inside it while it opens the file, and gives no reason. A sample of
// unknown size is left to LibRaw and the checks after its open.
bool Cr3SampleInFile(RawImage& image) {
  const int64_t fileSize = StreamSize(image.rawFile);
  const uint64_t size = image.rawDataSize;
  if (size == 0 || fileSize < 0) return true;
  if (image.rawDataOffset <= static_cast<uint64_t>(fileSize) &&
      size <= static_cast<uint64_t>(fileSize) - image.rawDataOffset)
    return true;
  LogFileCutShort(fileSize, image.rawDataOffset, std::to_string(size) + " bytes");
  return false;
}

// A CR3 file whose loading failed before its sensor data was read, for want of what its ftyp and
// moov boxes hold (the make and model, the metadata, the tables that locate the sensor data): when
// the file ends inside one of them, or before its moov box, it is cut short, and that is the
// reason, in the job's log. Returns kErrShortRead then, `status` otherwise (a file cut short only
// after its moov box has all of that).
int CutShortBeforeTheSensorData(RawImage& image, int status) {
  if (!image.rawFile) return status;
  const Cr3TopLevelBoxes top = ReadCr3TopLevelBoxes(image);
  if (!top.crx) return status;
  if (!top.cutName.empty() && (!top.moov || top.cutName == "moov")) {
    LogCutShort(top.fileSize, "its " + top.cutName + " box starts at byte " + std::to_string(top.cutAt) +
                                  " and takes " + std::to_string(top.cutSize) + " bytes");
    return kErrShortRead;
  }
  // Nothing but the ftyp box.
  if (top.boxes == 1 && top.cutName.empty() && top.boxesEnd == top.fileSize) {
    LogCutShort(top.fileSize, "it ends before its moov box");
    return kErrShortRead;
  }
  return status;
}

bool UsableBalance(const float set[3]) {
  return std::all_of(set, set + 3, [](float m) { return std::isfinite(m) && m > 0.0f; });
}

// LibRaw's view of the CR3 file (its top-level boxes `top`). Bytes after the file's last box that are
// no box LibRaw knows (as recovery tools and broken copies leave them) end LibRaw's walk of the file on
// a box it does not know, and it refuses the file: when the sensor data lies before them, LibRaw is
// given the file up to the end of the last box it knows, and the log says that the rest was ignored.
Cr3LibRawView LibRawViewOfCr3(const RawImage& image, const Cr3TopLevelBoxes& top) {
  Cr3LibRawView view;
  const uint64_t end = static_cast<uint64_t>(top.boxesEnd);
  if (top.boxesEnd < top.fileSize && image.rawDataOffset <= end && image.rawDataSize <= end - image.rawDataOffset) {
    view.file.end = top.boxesEnd;
    JobLogLine("The file goes on for " + std::to_string(top.fileSize - top.boxesEnd) +
               " bytes after the end of its last box at byte " + std::to_string(top.boxesEnd) +
               "; they belong to no box and were ignored.");
  }
  return view;
}

// Whether the CR3 file (its top-level boxes `top`) holds all its boxes: none of them runs past its
// end, and its mdat box, which holds the tracks' data, ends within it. Such a file is not cut short.
bool HoldsAllItsBoxes(const Cr3TopLevelBoxes& top) { return top.cutName.empty() && top.mdat; }

// Logs that the chunk offset table of the file's `track` is damaged: it puts the track's data at byte
// `offset`, past the end of the file.
void LogChunkOffsetPastTheEnd(int64_t fileSize, const std::string& track, uint64_t offset) {
  JobLogLine("The chunk offset table of the file's " + track + " is damaged: it puts the track's data at byte " +
             std::to_string(offset) + ", and the file is " + std::to_string(fileSize) + " bytes long.");
}

inline uint16_t NormalizeSample(uint16_t v, uint16_t black, float scale) {
  const uint32_t t = v < black ? 0u : uint32_t{v} - black;
  const float u = std::min(static_cast<float>(t) * scale, 65535.0f);
  // Round half away from zero (u is never negative).
  const uint32_t whole = static_cast<uint32_t>(u);
  return static_cast<uint16_t>(whole + (u - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

}  // namespace

bool RawFileExists(const std::string& fileName) {
  if (fileName.empty()) return false;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(fileName, ec);
  if (ec) return false;
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int ParseOpenRawFile(RawImage& image) {
  ParseContext ctx(image);
  const int status = ParseContainer(ctx, image);
  if (status != kOk) return status;

  if (!IsCanonMake(image.cameraMake)) {
    ApplyDefaultCrop(image);
    return kErrUnsupportedFormat;
  }
  const size_t modelLength = std::strlen(image.cameraModel);
  if (modelLength >= 7 && modelLength <= 31) {
    std::memset(image.modelName, 0, sizeof image.modelName);
    std::memcpy(image.modelName, image.cameraModel + 6, modelLength - 6);
  }
  if (!ApplySupportedModel(image)) {
    ApplyDefaultCrop(image);
    return kErrUnsupportedFormat;
  }
  if (!ClampActiveArea(image)) return kErrUnsupportedFormat;
  ApplyDefaultCrop(image);
  FitDefaultCrop(image);
  return kOk;
}

int ReadSensorData(RawImage& image) {
  int status = kOk;
  if (!SensorSizeSane(image)) return kErrUnsupportedFormat;
  if (image.rawCompression == kCompressionUncompressed && image.samplesPerPixel == 1) {
    status = AllocatePlane(image, kMaxSamplesPerByteJpeg);
    if (status == kOk) status = ReadUncompressedStrip(image, image.cfaPlane.get());
  } else if (image.rawCompression == kCompressionLibRaw) {
    // A RAW burst roll keeps its frames as the samples of one track. It is no damage, but LibRaw
    // reads no track of more than one sample and would report the file as damaged.
    if (image.sensorFrames > 1) {
      JobLogLine("The file is a RAW burst roll of " + std::to_string(image.sensorFrames) +
                 " frames, which cannot be converted: only a frame saved from the roll as a picture of its own can.");
      return kErrUnsupportedFormat;
    }
    if (!Cr3TilesFitPlane(image)) return kErrUnsupportedFormat;
    // LibRaw walks the box tree again on its own terms, and some trees keep it walking for ever.
    const Cr3TopLevelBoxes top = ReadCr3TopLevelBoxes(image);
    Cr3LibRawView view = LibRawViewOfCr3(image, top);
    std::string reason;
    if (!LibRawCanWalkCr3(image, reason, nullptr, &view)) {
      JobLogLine("The file's box structure cannot be read: " + reason + ".");
      return kErrShortRead;
    }
    // Sensor data past the end of a file that holds all its boxes: the file is whole, its table wrong.
    if (HoldsAllItsBoxes(top) && image.rawDataOffset >= static_cast<uint64_t>(top.fileSize)) {
      LogChunkOffsetPastTheEnd(top.fileSize, "sensor data track", image.rawDataOffset);
      return kErrShortRead;
    }
    status = AllocatePlane(image, kMaxSamplesPerByteCr3);
    if (status != kOk) return status;
    if (!Cr3SampleInFile(image)) {
      image.cfaPlane.reset();
      return kErrShortRead;
    }
    // Timed metadata past the end of a file that holds all its boxes, or past the end of any file (at an
    // offset LibRaw takes for a negative one): its track's table is damaged, and the file is not cut
    // short. Records or entries that end LibRaw's walk are damage too (LibRaw refused the file as no raw
    // file, and gave no reason).
    if (view.cutMetadataSize != 0 && view.cutMetadataOffset >= static_cast<uint64_t>(top.fileSize) &&
        (HoldsAllItsBoxes(top) || view.cutMetadataOffset > kLibRawPositiveOffsets)) {
      LogChunkOffsetPastTheEnd(top.fileSize, "metadata track", view.cutMetadataOffset);
      image.cfaPlane.reset();
      return kErrShortRead;
    }
    if (!view.metadataFault.empty()) {
      JobLogLine("The file's metadata track is damaged: " + view.metadataFault + ".");
      image.cfaPlane.reset();
      return kErrShortRead;
    }
    // The timed metadata holds a CR3's colour data: a file cut before the record that carries it has
    // no white balance, nor black and white levels, to develop its sensor data with.
    if (view.cutMetadataSize != 0 && !UsableBalance(image.wbAsShot) && !UsableBalance(image.wbDaylight)) {
      LogCutShort(StreamSize(image.rawFile),
                  "its metadata track, which holds the colour data (white balance, black and white levels), starts "
                  "at byte " +
                      std::to_string(view.cutMetadataOffset) + " and takes " + std::to_string(view.cutMetadataSize) +
                      " bytes");
      image.cfaPlane.reset();
      return kErrShortRead;
    }
    CloseRawFile(image);
    ReadRawPixelsLibRaw(image, image.cfaPlane.get(), view.file);
    status = image.decodeStatus;
  } else if (image.rawCompression == kCompressionCanonLosslessJpeg) {
    status = CheckCr2JpegHeaders(image);
    if (status != kOk) return status;
    status = AllocatePlane(image, kMaxSamplesPerByteJpeg);
    if (status != kOk) return status;
    SeekRaw(image, image.rawDataOffset);
    image.DecodeLosslessJpegRaw(image.cfaPlane.get());
    status = image.decodeStatus;
  } else {
    status = kErrUnsupportedCompression;
  }
  // Nothing of a plane that could not be filled is passed on.
  if (status != kOk) image.cfaPlane.reset();
  return status;
}

bool SettleWhiteBalance(RawImage& image) {
  if (UsableBalance(image.wbAsShot)) return true;
  // The colour data's daylight levels (ParseColorData). Set C is not always daylight: in the
  // PowerShot layout it is another slot, so it serves only the calibration.
  if (!UsableBalance(image.wbDaylight)) return false;
  std::copy(image.wbDaylight, image.wbDaylight + 3, image.wbAsShot);
  return true;
}

int NormalizeRawLevels(RawImage& image) {
  const uint16_t black = image.blackLevel[0];
  const uint16_t white = image.whiteLevel[0];
  if (black == 0 && white == 65535) return kOk;
  if (!image.cfaPlane) return kErrMissingBuffer;
  // A white level at or below the black level leaves no range to scale to.
  if (white <= black) return kErrUnsupportedFormat;
  const float scale = static_cast<float>(65535.0 / static_cast<double>(white - black));

  uint16_t* plane = image.cfaPlane.get();
  const int64_t samples = int64_t{image.rawWidth} * image.rawHeight;
  const int64_t chunks = (samples + kNormalizeChunk - 1) / kNormalizeChunk;
  const std::vector<RowBand> bands = SplitRows(chunks, GetWorkerThreadCount());
  RunBandThreads(bands.size(), [&](size_t b) {
    const int64_t first = bands[b].first * kNormalizeChunk;
    const int64_t last = std::min(samples, (bands[b].first + bands[b].count) * kNormalizeChunk);
    for (int64_t i = first; i < last; ++i) plane[i] = NormalizeSample(plane[i], black, scale);
  });
  std::fill(std::begin(image.blackLevel), std::end(image.blackLevel), uint16_t{0});
  std::fill(std::begin(image.whiteLevel), std::end(image.whiteLevel), uint16_t{65535});
  return kOk;
}

int LoadRawFile(const std::string& path, RawImage& image, bool wantMetadata, bool keepMakerNote,
                const XmpOptions& xmpOptions) {
  // 1. Path.
  std::error_code ec;
  const std::filesystem::path full = path.empty() ? std::filesystem::path() : std::filesystem::absolute(path, ec);
  if (path.empty() || ec || !RawFileExists(full.string())) return kErrDecoderNoBuffer;
  image.sourcePath = full.string();
  image.keepMakerNote = keepMakerNote;

  // 2. Open (without blocking on a pipe, which then reads as empty).
  CloseRawFile(image);
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) image.rawFile = ::fdopen(fd, "rb");
  if (!image.rawFile) {
    if (fd >= 0) ::close(fd);
    return kErrOpenFile;
  }

  // 3. Reset.
  std::memset(image.cameraMake, 0, sizeof image.cameraMake);
  std::memset(image.cameraModel, 0, sizeof image.cameraModel);
  image.rawDataOffset = 0;
  image.rawDataSize = 0;
  image.orientation = 0;
  image.rawWidth = 0;
  image.rawHeight = 0;
  image.exposureBias = 0.0f;
  image.iso = 100;
  image.metadataTrackCut = false;
  image.sensorFrames = 0;

  // 4.-9. Header, structure, make, model, active area, default crop.
  int status = ParseOpenRawFile(image);
  if (status != kOk) {
    status = CutShortBeforeTheSensorData(image, status);
    CloseRawFile(image);
    return status;
  }

  // 10. XMP.
  if (wantMetadata) {
    const int xmp = image.cmtBoxes[3] != 0 ? ReadRawXmpAndCompose(image, image.outputXmp, xmpOptions)
                                           : ReadTiffRawXmpAndCompose(image, image.outputXmp, xmpOptions);
    if (xmp != 0) {
      status = CutShortBeforeTheSensorData(image, xmp < 0 ? xmp : kErrUnsupportedFormat);
      CloseRawFile(image);
      return status;
    }
  }

  // 11. Sensor data; 12. close.
  status = ReadSensorData(image);
  // The tables that locate the sensor data may be what the file lacks.
  if (status == kErrUnsupportedCompression) status = CutShortBeforeTheSensorData(image, status);
  CloseRawFile(image);

  // 13. Normalise.
  if (status == kOk) status = NormalizeRawLevels(image);
  if (status != kOk) return status;

  // 14. Lens data: models no real lens gives are dropped. A file cut inside its timed-metadata
  // track converts, and the log says so: it may have lost the lens data its last records carry, or
  // that data may lie whole before the cut, with later entries of the same record after it.
  DropImplausibleLensModels(image);
  if (image.metadataTrackCut && !image.lensWarpModel && !image.vignetteModel)
    JobLogLine(
        "The file is cut short inside its metadata track; lens correction data it may hold is missing, so no lens "
        "correction was applied.");
  else if (image.metadataTrackCut)
    JobLogLine(
        "The file is cut short inside its metadata track; its lens correction data lies before the cut and was read "
        "whole, and the rest of the track is missing.");
  return status;
}
