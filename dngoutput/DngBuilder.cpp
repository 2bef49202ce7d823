#include "dngoutput/DngBuilder.h"

#include <exempi/xmpconsts.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dng/dng_errors.h"
#include "dng/dng_image.h"
#include "dng/dng_metadata.h"
#include "dng/dng_negative.h"
#include "dng/dng_orientation.h"
#include "dng/dng_preview.h"
#include "dng/dng_render.h"
#include "dng/dng_stream.h"
#include "dng/dng_xmp.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_host.h"
#include "dng/kq_dng_image_writer.h"
#include "dngoutput/BitPacker.h"
#include "dngoutput/CameraProfiles.h"
#include "dngoutput/DngFileOutput.h"
#include "dngoutput/LensOpcodeWarp.h"
#include "dngoutput/LensOpcodes.h"
#include "platform/AlignedAlloc.h"
#include "rawinput/RawImage.h"

namespace {

constexpr const char* kApplicationName = "Sorvanel Brannock";
constexpr const char* kApplicationVersion = "4.0";

std::function<void(dng_negative&)>& NegativeHook() {
  static std::function<void(dng_negative&)> hook;
  return hook;
}

bool IsCanon(const char* make) { return strncasecmp(make, "canon", 5) == 0; }

// Text of a fixed-size, zero-terminated record field.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// Text from the raw file's narrow code page (taken as Latin-1 when it is not UTF-8 already).
std::string NarrowToUtf8(const std::string& s) {
  if (IsValidUtf8(s)) return s;
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Absolute and lexically normal; links are left as they are.
std::filesystem::path NormalisePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path);
  return p.lexically_normal();
}

// Current local date and time in ISO 8601 with the zone ("2024-05-01T13:45:10+02:00").
std::string NowIso8601() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = text;
  if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-')) s.insert(s.size() - 2, ":");
  return s;
}

// Sets an "already applied" lens flag of the aux namespace, or removes it.
void MarkLensCorrection(dng_xmp& xmp, const char* name, bool applied) {
  if (applied)
    xmp.SetBoolean(NS_EXIF_AUX, name, true);
  else if (xmp.Exists(NS_EXIF_AUX, name))
    xmp.Remove(NS_EXIF_AUX, name);
}

// The DNGPrivateData block that keeps the camera maker note: "Adobe", "MakN", the count of what
// follows, the maker note's byte order and original offset, then its bytes.
std::unique_ptr<dng_memory_block> MakerNotePrivateData(dng_host& host, const RawImage& image) {
  const uint64_t n = image.makerNoteSize;
  if (n > image.makerNote.size() || n > 0xFFFFFFFFull - 20) return nullptr;
  std::unique_ptr<dng_memory_block> block;
  try {
    block = host.Allocate(static_cast<uint32_t>(n + 20));
  } catch (...) {
    return nullptr;
  }
  if (!block) return nullptr;
  uint8_t* p = block->Buffer_uint8();
  std::memcpy(p, "Adobe\0MakN", 10);
  const uint32_t count = static_cast<uint32_t>(n + 6);
  const uint32_t offset = image.makerNoteOffset;
  for (int i = 0; i < 4; ++i) {
    p[10 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
    p[16 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
  }
  p[14] = static_cast<uint8_t>(image.makerNoteEndianMark & 0xFF);
  p[15] = static_cast<uint8_t>(image.makerNoteEndianMark >> 8);
  if (n) std::memcpy(p + 20, image.makerNote.data(), static_cast<size_t>(n));
  return block;
}

// The 2^bits-entry table that maps output codes back to linear values: the S-Log3 decoding
// curve over the codes 95/1023 .. the code of reflectance 0.9, scaled so that 0.9 is 65535.
std::unique_ptr<dng_memory_block> LinearizationTable(dng_host& host, uint32_t bits) {
  const uint32_t n = 1u << bits;
  std::unique_ptr<dng_memory_block> block;
  try {
    block = host.Allocate(2 * n);
  } catch (...) {
    return nullptr;
  }
  uint16_t* t = block->Buffer_uint16();
  t[0] = 0;
  t[n - 1] = 65535;
  const float step = 1.0f / static_cast<float>(n - 1);
  for (uint32_t i = 1; i + 1 < n; ++i) {
    const float code = 0.092864126f + static_cast<float>(i) * 0.4916911f * step;
    const float y = code >= 0.16736099f ? std::exp2(code * 12.995535f - 5.33541f) * 0.19f - 0.01f
                                        : code * 0.15101306f - 0.014023696f;
    t[i] = static_cast<uint16_t>(y < 0.9f ? std::max(0.5f + 72816.67f * y, 0.0f) : 65535.5f);
  }
  return block;
}

// The preview list: a thumbnail of at most 256 pixels and a JPEG preview of the chosen size.
void AddPreviews(dng_host& host, const dng_negative& negative, int previewSize, int previewQuality,
                 uint32_t longestSide, dng_preview_list& previews) {
  const std::string dateTime = NowIso8601();
  const int32_t jpegQuality = previewQuality == 1 ? 8 : previewQuality == 2 ? 10 : 6;
  const uint32_t jpegSize = previewSize == 3   ? longestSide
                            : previewSize == 2 ? std::min<uint32_t>(longestSide, 1920)
                                               : std::min<uint32_t>(longestSide, 1024);
  const dng_color_space& space = negative.ColorChannels() == 1 ? dng_space_GrayGamma22::Get() : dng_space_sRGB::Get();
  auto info = [&](const dng_image& image) {
    dng_preview_info i;
    i.fApplicationName = kApplicationName;
    i.fApplicationVersion = kApplicationVersion;
    i.fSettingsName = "Default";
    i.fColorSpace = image.Planes() == 1 ? previewColorSpace_GrayGamma22 : previewColorSpace_sRGB;
    i.fDateTime = dateTime;
    return i;
  };
  for (int pass = 0; pass < 2; ++pass) {
    dng_render render(host, negative);
    render.SetFinalSpace(space);
    render.SetFinalPixelType(ttByte);
    render.SetMaximumSize(pass == 0 ? 256 : jpegSize);
    std::unique_ptr<dng_image> image = render.Render();
    if (pass == 0) {
      auto thumbnail = std::make_unique<dng_image_preview>();
      thumbnail->fInfo = info(*image);
      thumbnail->fImage = std::move(image);
      previews.Append(std::move(thumbnail));
    } else {
      auto jpeg = std::make_unique<dng_jpeg_preview>();
      jpeg->fInfo = info(*image);
      kq_dng_image_writer writer;
      writer.EncodeJPEGPreview(host, *image, *jpeg, jpegQuality);
      previews.Append(std::move(jpeg));
    }
  }
}

}  // namespace

void SetDngBuilderNegativeHookForTesting(std::function<void(dng_negative&)> hook) { NegativeHook() = std::move(hook); }

int BuildAndWriteDng(const std::string& rawPath, std::string& outputPath, RawImage& image, int profileType,
                     const uint8_t* userProfileBytes, size_t userProfileSize, int bitDepth, int compressionType,
                     bool distortionAsOpcode, bool caAsOpcode, bool vignetteAsOpcode, int sharpnessLevel,
                     int noiseLevel, int lightroomNrOff, bool preserveExif, bool preserveMakernote, bool includeXmp,
                     int previewSize, int previewQuality, bool overwriteOutput, bool monochrome) {
  // 1-3. Image, bits, paths, host.
  if (!image.rgbImage) return kErrMissingBuffer;
  const int width = image.width;
  const int height = image.height;
  if (width <= 0 || height <= 0) return kErrInvalidImageValues;
  const uint8_t bits = static_cast<uint8_t>(bitDepth != 0 ? bitDepth : image.bitsPerSample);
  const std::filesystem::path rawFile = NormalisePath(rawPath);
  const std::filesystem::path outputFile = NormalisePath(outputPath);
  kq_dng_host host;
  host.SetSaveDNGVersion(dngVersion_1_4_0_0);
  host.SetForPreview(false);
  host.SetSaveLinearDNG(false);
  const uint32_t longestSide = static_cast<uint32_t>(std::max(width, height));

  // 4. Maker note.
  std::unique_ptr<dng_memory_block> makerNote;
  if (preserveMakernote && static_cast<int32_t>(image.makerNoteOffset) > 0 && image.makerNoteSize != 0) {
    // A size the kept copy does not hold is damaged input, not a lack of memory.
    if (image.makerNoteSize > image.makerNote.size() || image.makerNoteSize > 0xFFFFFFFFull - 20)
      return kErrInvalidImageValues;
    makerNote = MakerNotePrivateData(host, image);
    if (!makerNote) return kErrMissingBuffer;
  }

  // 5. Stage-1 image over the developed pixels.
  const dng_rect bounds(static_cast<uint32_t>(height), static_cast<uint32_t>(width));
  const int64_t packedRowBytes = int64_t{width} * 3;
  const bool packed =
      bits == 8 && (compressionType == kCompressionNone || compressionType == kCompressionLossyJpegHigh ||
                    compressionType == kCompressionLossyJpeg);
  if (packed) {
    AlignedPtr<uint8_t> row = AlignedAllocArray<uint8_t>(packedRowBytes);
    if (!row) return kErrMissingBuffer;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(image.rgbImage.get());
    const int64_t rowSamples = image.rgbRowBytes > 0 ? image.rgbRowBytes / 2 : packedRowBytes;
    for (int y = 0; y < height; ++y) {
      const uint16_t* in = image.rgbImage.get() + y * rowSamples;
      BitPacker packer;
      BitPackerReset(packer, row.get());
      for (int64_t k = 0; k < packedRowBytes; ++k) BitPackerPut(packer, 8, in[k] & 0xFF);
      std::memcpy(bytes + y * packedRowBytes, row.get(), static_cast<size_t>(packedRowBytes));
    }
  }
  const uint32_t pixelType = packed ? ttByte : ttShort;
  const int32_t rowStep = packed
                              ? static_cast<int32_t>(packedRowBytes)
                              : (image.rgbRowBytes > 0 ? image.rgbRowBytes / 2 : static_cast<int32_t>(packedRowBytes));
  AlignedPtr<uint8_t> monoPlane;
  std::unique_ptr<dng_image> stage1;
  if (monochrome) {
    const int64_t sampleBytes = packed ? 1 : 2;
    monoPlane = AlignedAllocArray<uint8_t>(int64_t{width} * height * sampleBytes);
    if (!monoPlane) return kErrMissingBuffer;
    kq_dng_buffer_image rgb(bounds, 3, pixelType, image.rgbImage.get(), rowStep);
    auto plane = std::make_unique<kq_dng_buffer_image>(bounds, 1, pixelType, monoPlane.get(), width, true);
    plane->CopyArea(rgb, bounds, 1, 0, 1);
    stage1 = std::move(plane);
  } else {
    stage1 = std::make_unique<kq_dng_buffer_image>(bounds, 3, pixelType, image.rgbImage.get(), rowStep);
  }

  // 6. Negative.
  std::unique_ptr<dng_negative> negative = host.Make_dng_negative();
  if (monochrome) {
    negative->SetColorChannels(1);
  } else {
    negative->SetColorChannels(3);
    negative->SetColorKeys(colorKeyRed, colorKeyGreen, colorKeyBlue, colorKeyMaxEnum);
  }
  negative->SetStage1Image(std::move(stage1));

  // 7. Camera names.
  const bool canon = IsCanon(image.cameraMake);
  std::string modelText, localText;
  if (canon) {
    const std::string modelOverride = FieldText(image.modelOverride, sizeof image.modelOverride);
    const std::string modelName = FieldText(image.modelName, sizeof image.modelName);
    const std::string cameraModel = FieldText(image.cameraModel, sizeof image.cameraModel);
    if (!modelOverride.empty()) {
      modelText = "Canon " + modelOverride;
    } else if (!modelName.empty()) {
      modelText = "Canon " + modelName;
      localText = cameraModel;
    } else {
      modelText = "Canon " + cameraModel;
    }
  }
  negative->SetModelName(NarrowToUtf8(modelText));
  if (!localText.empty() && localText != modelText) negative->SetLocalName(NarrowToUtf8(localText));

  // 8. Original file name.
  negative->SetOriginalRawFileName(NarrowToUtf8(rawFile.filename().string()));

  // 9. Geometry: the default crop, kept inside the image.
  negative->SetDefaultScale(dng_urational(1, 1), dng_urational(1, 1));
  int64_t cropX = std::clamp<int64_t>(image.defaultCrop[0], 0, width - 1);
  int64_t cropY = std::clamp<int64_t>(image.defaultCrop[1], 0, height - 1);
  int64_t cropW = image.defaultCrop[2], cropH = image.defaultCrop[3];
  if (cropW <= 0 || cropH <= 0) cropX = cropY = 0, cropW = width, cropH = height;
  cropW = std::min<int64_t>(cropW, width - cropX);
  cropH = std::min<int64_t>(cropH, height - cropY);
  negative->SetDefaultCropOrigin(static_cast<uint32_t>(cropX), static_cast<uint32_t>(cropY));
  negative->SetDefaultCropSize(static_cast<uint32_t>(cropW), static_cast<uint32_t>(cropH));
  if (image.defaultUserCrop[2] != 0 && image.defaultUserCrop[3] != 0) {
    const uint32_t h = static_cast<uint32_t>(cropH), w = static_cast<uint32_t>(cropW);
    negative->SetDefaultUserCrop(dng_urational(std::min(image.defaultUserCrop[0], h), h),
                                 dng_urational(std::min(image.defaultUserCrop[1], w), w),
                                 dng_urational(std::min(image.defaultUserCrop[2], h), h),
                                 dng_urational(std::min(image.defaultUserCrop[3], w), w));
  }
  negative->SetDefaultOriginalSizes();

  // 10. Black level.
  if (image.blackLevel[0] != 0 || image.blackLevel[1] != 0 || image.blackLevel[2] != 0) {
    for (int p = 0; p < 3; ++p) negative->SetBlackLevel(image.blackLevel[p], p);
  } else {
    negative->SetBlackLevel(0.0);
  }

  // 11. White level.
  if (image.lutCount > 0 || bits <= 11) {
    for (int p = 0; p < 3; ++p) negative->SetWhiteLevel(65535, p);
  } else if (bits > 15) {
    if (image.whiteLevel[0] != 65535 || image.whiteLevel[1] != 65535 || image.whiteLevel[2] != 65535) {
      for (int p = 0; p < 3; ++p) negative->SetWhiteLevel(image.whiteLevel[p], p);
    }
  } else {
    const uint32_t maxCode = (1u << bits) - 1;
    if (image.whiteLevel[0] < maxCode || image.whiteLevel[1] < maxCode || image.whiteLevel[2] < maxCode) {
      for (int p = 0; p < 3; ++p) negative->SetWhiteLevel(image.whiteLevel[p], p);
    } else {
      for (int p = 0; p < 3; ++p) negative->SetWhiteLevel(maxCode, p);
    }
  }

  // 12. As-shot neutral.
  for (float& wb : image.wbAsShot) {
    if (wb == 0.0f || std::isnan(wb)) wb = 1.0f;
  }
  if (monochrome) {
    negative->ClearCameraNeutral();
  } else {
    negative->SetCameraNeutral(dng_vector_3(1.0 / image.wbAsShot[0], 1.0 / image.wbAsShot[1], 1.0 / image.wbAsShot[2]));
  }

  // 13. Linearization table.
  if (image.lutCount > 0) {
    if (bits < 1 || bits > 16) return kErrInvalidImageValues;
    std::unique_ptr<dng_memory_block> table = LinearizationTable(host, bits);
    if (!table) return kErrMissingBuffer;
    negative->SetLinearizationTable(std::move(table));
  }

  // 14. Camera profile and tuning.
  {
    dng_memory_stream profileStream(host.Allocator(), nullptr, 65536);
    ProfileSource source = ProfileSource::kNone;
    ProfileTuning tuning;
    if (canon) {
      source = SelectProfileBytes(image.cameraModelId, profileType,
                                  std::span<const uint8_t>(userProfileBytes, userProfileBytes ? userProfileSize : 0),
                                  profileStream);
      tuning = LookUpProfileTuning(image.cameraModelId, image.iso);
    }
    profileStream.Flush();
    profileStream.SetReadPosition(0);
    ApplyProfileTuning(*negative, tuning, image.wbSetC, sharpnessLevel, noiseLevel, lightroomNrOff);
    negative->SetAnalogBalance(dng_vector_3(image.analogBalance[0], image.analogBalance[1], image.analogBalance[2]));
    negative->SetBestQualityScale(dng_urational(1, 1));
    negative->SetLinearResponseLimit(1.0);
    if (EmbedCameraProfile(*negative, profileStream, monochrome,
                           source == ProfileSource::kUser ? ProfileSource::kUser : ProfileSource::kBuiltIn) ==
        kErrNoCameraProfile) {
      return kErrNoCameraProfile;
    }
  }

  // 15. Metadata.
  dng_metadata metadata(host);
  if ((preserveExif || includeXmp) && !image.outputXmp.empty() && image.outputXmp[0] != '\0') {
    const size_t length = strnlen(image.outputXmp.data(), image.outputXmp.size());
    metadata.SetXMP(host, image.outputXmp.data(), static_cast<uint32_t>(std::min<size_t>(length, 0xFFFFFFFFu)));
    if (dng_xmp* xmp = metadata.GetXMP()) AdjustXmpCameraProfile(*xmp, *negative, profileType);
    image.outputXmp.clear();
  }
  if (makerNote) negative->SetPrivateData(std::move(makerNote));
  metadata.ApplyOrientation(dng_orientation::TIFFtoDNG(image.orientation));

  // 16. Lens opcodes. The XMP says a lens correction is done only when this file has it, on the
  // pixels or as an opcode; a reader that believed it otherwise would skip its own correction.
  const LensOpcodesAdded opcodes = AddLensOpcodes(*negative, image.lensWarpModel.get(), image.vignetteModel.get(),
                                                  distortionAsOpcode, caAsOpcode, vignetteAsOpcode, monochrome);
  if (dng_xmp* xmp = metadata.GetXMP()) {
    MarkLensCorrection(*xmp, "LateralChromaticAberrationCorrectionAlreadyApplied",
                       (image.chromaticAberrationOnPixels && !monochrome) || opcodes.chromaticAberration);
    MarkLensCorrection(*xmp, "VignetteCorrectionAlreadyApplied", image.vignettingOnPixels || opcodes.vignetting);
  }

  if (NegativeHook()) NegativeHook()(*negative);

  // 17. Previews.
  std::unique_ptr<dng_preview_list> previews;
  if (previewSize != 0) {
    try {
      InstallLensOpcodeWarp();  // the previews show the warp of opcode list 3
      negative->BuildStage2Image(host);
      negative->BuildStage3Image(host);
      if (negative->RawImageStage() != dng_negative::rawImageStagePreOpcode1) return kErrDngRawStage;
      previews = std::make_unique<dng_preview_list>();
      AddPreviews(host, *negative, previewSize, previewQuality, longestSide, *previews);
    } catch (...) {
      return kErrDngBuildException;
    }
    negative->SetStage3Image(nullptr);  // only the previews needed it
  }

  // 18. Output: written through a temporary file beside the target, which takes a free name (or
  // replaces the file an external edit replaces) only once it is complete.
  std::string writtenPath;
  const int status = WriteFileThroughTemporary(
      outputFile, overwriteOutput,
      [&](dng_stream& stream) {
        kq_dng_image_writer writer;
        writer.WriteDNGWithOptions(host, stream, *negative, metadata, previews.get(),
                                   compressionType == kCompressionNone, bits, static_cast<uint8_t>(compressionType));
      },
      writtenPath);
  if (status == 0) outputPath = writtenPath;
  return status;
}
