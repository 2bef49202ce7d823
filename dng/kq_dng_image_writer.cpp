/*
 * Writes one DNG file in two passes over the stream. ChooseCompression turns the option code and
 * bit depth into a compression and its encoder settings, and ComputeVersions derives the two
 * version tags from that compression, the profiles, the opcode lists and the previews.
 * WriteDNGWithOptions builds every tag into IFD0, the EXIF directory, the raw SubIFD and the
 * preview SubIFDs, then sizes them to fix each directory's offset. The data pass writes zeros over
 * the header area, then extra profiles, preview data, raw image data and big tables, filling the
 * offset arrays the tags point at. The header pass then rewrites the directories at their fixed
 * places from offset 0.
 */
#include "dng/kq_dng_image_writer.h"

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dng/dng_camera_profile.h"
#include "dng/dng_errors.h"
#include "dng/dng_exif_tag_set.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_metadata.h"
#include "dng/dng_negative.h"
#include "dng/dng_preview.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_stream.h"
#include "dng/dng_tag_codes.h"
#include "dng/dng_tiff_directory.h"
#include "dng/kq_tag_sets.h"

// The order of the tests decides overlapping codes. Code 10 is matched before the 11–19 range, and
// the exact lossy codes 20, 25, 30 and 35 are matched before the 21–40 range, so 25 gives lossy
// distance 0.1 rather than lossless. A JPEG XL option wins over the uncompressed flag. The two
// lossy JPEG codes apply only at bit depth 8, so code 3 at depth 16 falls through to
// ccUncompressed or ccJPEG.
kq_compression_choice ChooseCompression(bool uncompressed, uint32_t bitDepth, uint32_t option) {
  kq_compression_choice c;
  // Every JPEG XL choice gets decode speed 4 and may use several threads. The distance is forced
  // to 0 when lossless, whatever is passed.
  auto jxl = [&](bool lossless, float distance, uint32_t effort) {
    c.compression = ccJXL;
    c.jxl.lossless = lossless;
    c.jxl.distance = lossless ? 0.0f : distance;
    c.jxl.effort = effort;
    c.jxl.decodeSpeed = 4;
    c.jxl.singleThread = false;
  };
  // For example, option 25 at bit depth 16 fails the tests for 10, 11–19 and 20, then matches
  // kCompressionLossyJxl010, giving lossy JPEG XL at distance 0.1 and effort 5.
  if (option == kCompressionLosslessJxlFast) {
    jxl(true, 0.0f, 1);
  } else if (option >= 11 && option <= 19) {
    jxl(true, 0.0f, 3);
  } else if (option == kCompressionLossyJxl005) {
    jxl(false, 0.05f, 5);
  } else if (option == kCompressionLossyJxl010) {
    jxl(false, 0.1f, 5);
  } else if (option == kCompressionLossyJxl020) {
    jxl(false, 0.2f, 5);
  } else if (option == kCompressionLossyJxl030) {
    jxl(false, 0.3f, 5);
  } else if (option >= 21 && option <= 40) {
    jxl(true, 0.0f, 3);
  } else if (option == kCompressionLossyJpegHigh && bitDepth == 8) {
    c.compression = ccLossyJPEG;
    c.jpegQuality = 97;
  } else if (option == kCompressionLossyJpeg && bitDepth == 8) {
    c.compression = ccLossyJPEG;
    c.jpegQuality = 92;
  } else if (uncompressed) {
    c.compression = ccUncompressed;
  } else {
    c.compression = ccJPEG;
  }
  return c;
}

namespace {

// Compression of a preview's directory (its tag set built once into a scratch directory).
uint32_t PreviewCompression(const dng_preview& preview) {
  // The returned set is held in a local, so it lives until this function returns, after the
  // scratch directory has been searched and its data read.
  dng_tiff_directory scratch;
  auto set = preview.AddTagSet(scratch);
  const tiff_tag* tag = scratch.Find(tcCompression);
  // With no Compression tag, the preview counts as uncompressed.
  if (!tag) return ccUncompressed;
  const auto* data = dynamic_cast<const tag_data_ptr*>(tag);
  uint16_t value = 0;
  // The value is the tag's first two bytes in host order. When the tag is not a tag_data_ptr, or
  // has no data, the result is 0.
  if (data && data->Data()) std::memcpy(&value, data->Data(), 2);
  return value;
}

// Packs the version most significant byte first. For example, 0x01040000 gives {1, 4, 0, 0}.
void VersionBytes(uint32_t version, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(version >> (24 - 8 * i));
}

// The extra profiles: read from the DNG, named differently from the embedded one.
std::vector<const dng_camera_profile*> ExtraProfiles(const dng_negative& negative, const dng_camera_profile* embedded) {
  std::vector<const dng_camera_profile*> extra;
  // A monochrome negative, or one with no embedded profile, has no extra profiles.
  if (negative.ColorChannels() <= 1 || !embedded) return extra;
  for (uint32_t i = 0; i < negative.ProfileCount(); ++i) {
    const dng_camera_profile& p = negative.ProfileByIndex(i);
    // The name test ignores case, so a profile whose name differs from the embedded one only in
    // case is left out. Repeated names among the other profiles are all kept.
    if (p.WasReadFromDNG() && strcasecmp(p.Name().c_str(), embedded->Name().c_str()) != 0) extra.push_back(&p);
  }
  return extra;
}

}  // namespace

// The embedded profile is added after the extra ones, so the 1.7 and illuminant-data tests cover
// every profile the file will carry.
kq_dng_versions kq_dng_image_writer::ComputeVersions(const dng_negative& negative, const dng_metadata& metadata,
                                                     const dng_preview_list* previews, uint32_t compression) {
  const dng_camera_profile* embedded = negative.ColorChannels() > 1 ? negative.GetProfileToEmbed(metadata) : nullptr;
  std::vector<const dng_camera_profile*> profiles = ExtraProfiles(negative, embedded);
  if (embedded) profiles.push_back(embedded);
  bool needs17 = false, usesIlluminantData = false;
  for (const dng_camera_profile* p : profiles) {
    needs17 = needs17 || p->NeedsDNG17();
    usesIlluminantData = usesIlluminantData || p->UsesIlluminantData();
  }
  bool previewJXL = false;
  // The previews are scanned only when the raw image is not already JPEG XL, since a JPEG XL raw
  // image already forces version 1.7.
  if (compression != ccJXL && previews) {
    for (uint32_t i = 0; i < previews->Count(); ++i)
      previewJXL = previewJXL || PreviewCompression(previews->Preview(i)) == ccJXL;
  }

  kq_dng_versions v;
  // Version 1.7 wins over 1.6, which wins over 1.4. For example, a ccJPEG raw image with no
  // previews, opcode lists needing nothing above 1.5, and no profile that needs illuminant data or
  // 1.7 gives version 1.4 and backward version 1.1.
  if (compression == ccJXL || previewJXL || needs17) {
    v.version = dngVersion_1_7_0_0;
  } else if (negative.OpcodeList1().MinVersion(true) > 0x0105FFFF ||
             negative.OpcodeList2().MinVersion(true) > 0x0105FFFF ||
             negative.OpcodeList3().MinVersion(true) >= dngVersion_1_6_0_0 || usesIlluminantData ||
             (negative.ProfileCount() > 0 && negative.ProfileByIndex(0).HasMaskedRGBTables())) {
    v.version = dngVersion_1_6_0_0;
  } else {
    v.version = dngVersion_1_4_0_0;
  }
  // The backward version is the highest minimum version that any opcode list needs to be read, but
  // never below 1.1.
  v.backwardVersion = std::max({negative.OpcodeList1().MinVersion(false), negative.OpcodeList2().MinVersion(false),
                                negative.OpcodeList3().MinVersion(false), dngVersion_1_1_0_0});
  // Readers older than the format of the tiles cannot read the raw image at all.
  if (compression == ccLossyJPEG) v.backwardVersion = std::max(v.backwardVersion, dngVersion_1_4_0_0);
  if (compression == ccJXL) v.backwardVersion = std::max(v.backwardVersion, dngVersion_1_7_0_0);
  // Raising the version to the backward version keeps version >= backwardVersion in every case.
  if (v.backwardVersion > v.version) v.version = v.backwardVersion;
  return v;
}

kq_dng_image_writer::kq_dng_image_writer() = default;
kq_dng_image_writer::~kq_dng_image_writer() = default;

void kq_dng_image_writer::WriteDNGWithOptions(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                              const dng_metadata& metadataIn, const dng_preview_list* previews,
                                              bool uncompressed, uint8_t bitDepth, uint8_t compressionOption) {
  const dng_image* stage1 = negative.Stage1Image();
  // Only 8-bit and 16-bit stage-1 images can be written; anything else throws before a byte is
  // written.
  if (!stage1) ThrowProgramError("Negative without an image");
  if (stage1->PixelType() != ttByte && stage1->PixelType() != ttShort) {
    ThrowProgramError("Unsupported pixel type for writing");
  }
  // The directories keep only raw pointers to tags, so ownership stays in this vector until both
  // passes have run. The lambda hands the directory the pointer before moving ownership in.
  std::vector<std::unique_ptr<tiff_tag>> tags;  // our own tags, alive until the file is written
  auto add = [&tags](dng_tiff_directory& dir, std::unique_ptr<tiff_tag> tag) {
    dir.Add(tag.get());
    tags.push_back(std::move(tag));
  };

  // 1. Metadata.
  std::unique_ptr<dng_metadata> metadata = metadataIn.Clone(host);
  // The cleanup runs on the clone, so the caller's metadata is left unchanged.
  CleanUpMetadata(host, *metadata, 0xFFFFFFFFu, "image/dng");

  // 2. Original sizes.
  const uint32_t finalW = negative.DefaultFinalWidth();
  const uint32_t finalH = negative.DefaultFinalHeight();
  const dng_point finalSize(ConvertUint32ToInt32(finalH), ConvertUint32ToInt32(finalW));
  // When the original final size differs from the current one, the other two originals are
  // compared against the current final size. Otherwise they are compared against the best-quality
  // size and the current crop.
  bool saveOriginalFinal = negative.OriginalDefaultFinalSize() != finalSize;
  bool saveOriginalBest, saveOriginalCrop;
  if (saveOriginalFinal) {
    saveOriginalBest = negative.OriginalBestQualityFinalSize() != finalSize;
    saveOriginalCrop = !(negative.OriginalDefaultCropSizeH() == dng_urational(finalW, 1) &&
                         negative.OriginalDefaultCropSizeV() == dng_urational(finalH, 1));
  } else {
    // For example, with finalW 6000, finalH 4000 and a best-quality scale of 1.5, best is 6000
    // rows by 9000 columns after rounding.
    const real64 bq = negative.BestQualityScale().As_real64();
    const dng_point best(ConvertUint32ToInt32(Round_uint32(finalH * bq)),
                         ConvertUint32ToInt32(Round_uint32(finalW * bq)));
    saveOriginalBest = negative.OriginalBestQualityFinalSize() != best;
    saveOriginalCrop = !(negative.OriginalDefaultCropSizeH() == negative.DefaultCropSizeH() &&
                         negative.OriginalDefaultCropSizeV() == negative.DefaultCropSizeV());
  }

  dng_tiff_directory ifd0;
  dng_tiff_directory rawSeparate;

  // 3. Profiles.
  const bool color = negative.ColorChannels() > 1;
  // Colour tags are added for any multi-channel negative, even one with no profile to embed.
  const dng_camera_profile* embedded = color ? negative.GetProfileToEmbed(*metadata) : nullptr;
  std::unique_ptr<kq_profile_tag_set> profileTags;
  std::unique_ptr<kq_color_tag_set> colorTags;
  if (color) {
    if (embedded) profileTags = std::make_unique<kq_profile_tag_set>(ifd0, *embedded);
    colorTags = std::make_unique<kq_color_tag_set>(ifd0, negative);
  }
  const std::vector<const dng_camera_profile*> extraProfiles = ExtraProfiles(negative, embedded);

  // 4. Big tables.
  kq_big_table_tag_set bigTableTags(ifd0, host, metadata->BigTables());

  // 5. Versions.
  const kq_compression_choice choice = ChooseCompression(uncompressed, bitDepth, compressionOption);
  // The versions use the compression actually chosen, so a lossy JPEG code at depth 16 is
  // versioned as the fallback it becomes.
  const kq_dng_versions versions = ComputeVersions(negative, *metadata, previews, choice.compression);
  uint8_t versionBytes[4], backwardBytes[4];
  VersionBytes(versions.version, versionBytes);
  VersionBytes(versions.backwardVersion, backwardBytes);

  // 6. Thumbnail: the smallest image preview.
  const dng_preview* thumbnail = nullptr;
  uint64_t thumbnailArea = 0;
  std::vector<const dng_preview*> otherPreviews;
  if (previews) {
    for (uint32_t i = 0; i < previews->Count(); ++i) {
      const auto* p = dynamic_cast<const dng_image_preview*>(&previews->Preview(i));
      if (!p || !p->fImage) continue;
      const uint64_t a = uint64_t{p->fImage->Width()} * p->fImage->Height();
      // The strict less-than keeps the first preview when two have the same area. Previews that
      // are not image previews, or that have no image, are never chosen as the thumbnail.
      if (!thumbnail || a < thumbnailArea) {
        thumbnail = p;
        thumbnailArea = a;
      }
    }
    // Every preview except the thumbnail goes to a SubIFD, including previews skipped above.
    for (uint32_t i = 0; i < previews->Count(); ++i) {
      if (&previews->Preview(i) != thumbnail) otherPreviews.push_back(&previews->Preview(i));
    }
  }
  // With a thumbnail, IFD0 describes the thumbnail and the raw image gets its own SubIFD. Without
  // one, the raw tags go straight into IFD0.
  dng_tiff_directory& rawDir = thumbnail ? rawSeparate : ifd0;

  // 7. IFD0 header tags and the thumbnail's tags.
  add(ifd0, std::make_unique<tag_uint8_ptr>(tcDNGVersion, versionBytes, 4));
  add(ifd0, std::make_unique<tag_uint8_ptr>(tcDNGBackwardVersion, backwardBytes, 4));
  std::unique_ptr<dng_basic_tag_set> thumbnailTags;
  // The thumbnail's tag set is kept, because its WriteData needs it in the data pass.
  if (thumbnail) thumbnailTags = thumbnail->AddTagSet(ifd0);

  // 8. Raw directory record.
  dng_ifd rawIFD;
  rawIFD.fNewSubFileType = sfMainImage;
  rawIFD.fImageWidth = stage1->Width();
  rawIFD.fImageLength = stage1->Height();
  rawIFD.fSamplesPerPixel = stage1->Planes();
  if (rawIFD.fSamplesPerPixel < 1 || rawIFD.fSamplesPerPixel > kMaxSamplesPerPixel)
    ThrowProgramError("Bad plane count");
  const dng_mosaic_info* mosaic = negative.GetMosaicInfo();
  rawIFD.fPhotometricInterpretation = mosaic && mosaic->IsColorFilterArray() ? piCFA : piLinearRaw;
  rawIFD.fCompression = choice.compression;
  // A 16-bit image with a linearization table of 1 to 256 entries is written at 8 bits per sample.
  // For example, a 256-entry table gives 8 bits.
  uint32_t bits = stage1->PixelType() == ttByte ? 8 : 16;
  if (bits == 16) {
    const dng_linearization_info* info = negative.GetLinearizationInfo();
    const uint32_t entries = info ? info->LinearizationTableEntries() : 0;
    if (entries > 0 && entries <= 256) bits = 8;
  }
  for (uint32_t i = 0; i < rawIFD.fSamplesPerPixel; ++i) rawIFD.fBitsPerSample[i] = bits;
  const uint32_t spp = rawIFD.fSamplesPerPixel;
  switch (choice.compression) {
    // The first argument grows with the plane count and with the bitDepth parameter, not with
    // bits. For example, one plane at bitDepth 16 gives 1 × 128 × 1024 = 131072.
    case ccJPEG: rawIFD.FindTileSize(spp * (bitDepth == 8 ? 64u : 128u) * 1024u, 16, 16); break;
    case ccLossyJPEG:
      if (bits != 8) ThrowProgramError("Lossy JPEG needs an 8-bit image");
      // The raw record stores the JPEG quality offset by 100, so quality 97 is stored as 197.
      rawIFD.fCompressionQuality = 100 + choice.jpegQuality;
      rawIFD.FindTileSize(spp * 256u * 1024u, 16, 16);
      break;
    case ccJXL:
      rawIFD.fJXLEncodeSettings = choice.jxl;
      rawIFD.fJXLColorEncoding.grey = spp == 1;
      rawIFD.fJXLColorEncoding.linear = true;
      rawIFD.fJXLColorEncoding.bt2100Primaries = true;
      // The JPEG XL size target does not depend on the plane count.
      rawIFD.FindTileSize(1024u * 1024u, 16, 16);
      break;
    default: rawIFD.SetSingleStrip(); break;
  }
  // The basic tag set is built only after the raw record is complete, since it is made from that
  // record.
  dng_basic_tag_set rawBasic(rawDir, rawIFD);

  // 9. Raw directory tags.
  const dng_urational defaultScale[2] = {negative.DefaultScaleH(), negative.DefaultScaleV()};
  // Each pointer tag reads a local array declared in this function, so the values stay valid
  // through the header pass.
  add(rawDir, std::make_unique<tag_urational_ptr>(tcDefaultScale, defaultScale, 2));
  add(rawDir, std::make_unique<tag_urational>(tcBestQualityScale, negative.BestQualityScale()));
  const dng_urational cropOrigin[2] = {negative.DefaultCropOriginH(), negative.DefaultCropOriginV()};
  add(rawDir, std::make_unique<tag_urational_ptr>(tcDefaultCropOrigin, cropOrigin, 2));
  const dng_urational cropSize[2] = {negative.DefaultCropSizeH(), negative.DefaultCropSizeV()};
  add(rawDir, std::make_unique<tag_urational_ptr>(tcDefaultCropSize, cropSize, 2));
  const dng_urational userCrop[4] = {negative.DefaultUserCropT(), negative.DefaultUserCropL(),
                                     negative.DefaultUserCropB(), negative.DefaultUserCropR()};
  if (negative.HasDefaultUserCrop()) add(rawDir, std::make_unique<tag_urational_ptr>(tcDefaultUserCrop, userCrop, 4));
  kq_level_tag_set levelTags(rawDir, negative);
  kq_cfa_tag_set cfaTags(rawDir, mosaic);
  if (negative.ChromaBlurRadius().IsValid()) {
    add(rawDir, std::make_unique<tag_urational>(tcChromaBlurRadius, negative.ChromaBlurRadius()));
  }
  if (negative.AntiAliasStrength().IsValid()) {
    add(rawDir, std::make_unique<tag_urational>(tcAntiAliasStrength, negative.AntiAliasStrength()));
  }
  if (negative.NoiseReductionApplied().IsValid()) {
    add(rawDir, std::make_unique<tag_urational>(tcNoiseReductionApplied, negative.NoiseReductionApplied()));
    // When the raw image has its own directory, NoiseReductionApplied is also copied into IFD0.
    // The noise profile below is handled the same way.
    if (&rawDir != &ifd0) {
      add(ifd0, std::make_unique<tag_urational>(tcNoiseReductionApplied, negative.NoiseReductionApplied()));
    }
  }
  // The vector holds a scale and offset pair for each noise function, so n is twice the function
  // count.
  std::vector<real64> noise;
  if (negative.NoiseProfile().IsValidForNegative(negative)) {
    for (uint32_t i = 0; i < negative.NoiseProfile().NumFunctions(); ++i) {
      noise.push_back(negative.NoiseProfile().NoiseFunction(i).fScale);
      noise.push_back(negative.NoiseProfile().NoiseFunction(i).fOffset);
    }
    const uint32_t n = static_cast<uint32_t>(noise.size());
    add(rawDir, std::make_unique<tag_data_ptr>(tcNoiseProfile, ttDouble, n, noise.data()));
    if (&rawDir != &ifd0) add(ifd0, std::make_unique<tag_data_ptr>(tcNoiseProfile, ttDouble, n, noise.data()));
  }
  // The spooled blocks stay in this array until the function returns, because the opcode tags
  // point into their buffers. A null block produces no tag.
  const std::unique_ptr<dng_memory_block> opcodeBlocks[3] = {
      negative.OpcodeList1().Spool(host), negative.OpcodeList2().Spool(host), negative.OpcodeList3().Spool(host)};
  const uint16_t opcodeCodes[3] = {tcOpcodeList1, tcOpcodeList2, tcOpcodeList3};
  for (int i = 0; i < 3; ++i) {
    if (opcodeBlocks[i]) {
      add(rawDir, std::make_unique<tag_data_ptr>(opcodeCodes[i], ttUndefined, opcodeBlocks[i]->LogicalSize(),
                                                 opcodeBlocks[i]->Buffer()));
    }
  }

  // 10. IFD0 tags.
  std::vector<uint32_t> extraProfileOffsets(extraProfiles.size(), 0);
  if (!extraProfiles.empty()) {
    add(ifd0, std::make_unique<tag_uint32_ptr>(tcExtraCameraProfiles, extraProfileOffsets.data(),
                                               static_cast<uint32_t>(extraProfileOffsets.size())));
  }
  add(ifd0, std::make_unique<tag_uint16>(tcOrientation,
                                         static_cast<uint16_t>(negative.ComputeOrientation(*metadata).GetTIFF())));
  add(ifd0, std::make_unique<tag_srational>(tcBaselineExposure, negative.BaselineExposureR()));
  add(ifd0, std::make_unique<tag_urational>(tcBaselineNoise, negative.BaselineNoiseR()));
  add(ifd0, std::make_unique<tag_urational>(tcBaselineSharpness, negative.BaselineSharpnessR()));
  add(ifd0, std::make_unique<tag_string>(tcUniqueCameraModel, negative.ModelName(), true));
  if (!negative.LocalName().empty()) {
    add(ifd0, std::make_unique<tag_string>(tcLocalizedCameraModel, negative.LocalName(), false));
  }
  add(ifd0, std::make_unique<tag_urational>(tcShadowScale, negative.ShadowScaleR()));
  if (negative.ColorimetricReference() != 0) {
    add(ifd0,
        std::make_unique<tag_uint16>(tcColorimetricReference, static_cast<uint16_t>(negative.ColorimetricReference())));
  }
  if (!negative.OriginalRawFileName().empty()) {
    add(ifd0, std::make_unique<tag_string>(tcOriginalRawFileName, negative.OriginalRawFileName(), false));
  }
  if (const dng_xmp* xmp = metadata->GetXMP()) {
    std::vector<uint8_t> packet = xmp->Serialize();
    // An empty XMP packet adds no tag.
    if (!packet.empty()) add(ifd0, std::make_unique<tag_byte_vector>(tcXMP, std::move(packet), ttByte));
  }
  const std::vector<uint8_t>& makerNote = metadata->MakerNote();
  exif_tag_set exifTags(ifd0, metadata->GetExif(), metadata->IsMakerNoteSafe(), makerNote.data(),
                        static_cast<uint32_t>(makerNote.size()), true);
  if (negative.PrivateLength() > 0) {
    add(ifd0, std::make_unique<tag_data_ptr>(tcDNGPrivateData, ttByte, negative.PrivateLength(),
                                             negative.PrivateData()->Buffer()));
  }
  // Each original size is stored as h then v.
  const uint32_t originalFinal[2] = {static_cast<uint32_t>(negative.OriginalDefaultFinalSize().h),
                                     static_cast<uint32_t>(negative.OriginalDefaultFinalSize().v)};
  const uint32_t originalBest[2] = {static_cast<uint32_t>(negative.OriginalBestQualityFinalSize().h),
                                    static_cast<uint32_t>(negative.OriginalBestQualityFinalSize().v)};
  const dng_urational originalCrop[2] = {negative.OriginalDefaultCropSizeH(), negative.OriginalDefaultCropSizeV()};
  if (saveOriginalFinal) add(ifd0, std::make_unique<tag_uint32_ptr>(tcOriginalDefaultFinalSize, originalFinal, 2));
  if (saveOriginalBest) add(ifd0, std::make_unique<tag_uint32_ptr>(tcOriginalBestQualityFinalSize, originalBest, 2));
  if (saveOriginalCrop) add(ifd0, std::make_unique<tag_urational_ptr>(tcOriginalDefaultCropSize, originalCrop, 2));

  // 11. SubIFDs: the raw directory (when separate), then the other previews.
  std::vector<std::unique_ptr<dng_tiff_directory>> previewDirs;
  std::vector<std::unique_ptr<dng_basic_tag_set>> previewTags;
  for (const dng_preview* p : otherPreviews) {
    previewDirs.push_back(std::make_unique<dng_tiff_directory>());
    previewTags.push_back(p->AddTagSet(*previewDirs.back()));
  }
  // The SubIFDs list puts the raw directory first, when there is one, then the other previews in
  // list order. This is the order used in both sizing and writing.
  const uint32_t subCount = (thumbnail ? 1u : 0u) + static_cast<uint32_t>(previewDirs.size());
  std::vector<uint32_t> subOffsets(subCount, 0);
  if (subCount > 0) add(ifd0, std::make_unique<tag_uint32_ptr>(tcSubIFDs, subOffsets.data(), subCount));

  // 12. Layout. Sizing: every directory's place.
  uint64_t offset = 8;
  const uint64_t ifd0Offset = offset;
  offset += ifd0.Size();
  exifTags.Locate(ConvertUint64ToUint32(offset));
  offset += exifTags.Size();
  uint32_t sub = 0;
  if (thumbnail) {
    subOffsets[sub++] = ConvertUint64ToUint32(offset);
    offset += rawSeparate.Size();
  }
  for (const auto& dir : previewDirs) {
    subOffsets[sub++] = ConvertUint64ToUint32(offset);
    offset += dir->Size();
  }
  const uint64_t headerSize = offset;
  if (ifd0Offset != 8) ThrowProgramError("Header size logic error");

  // Data pass.
  stream.SetLittleEndian();
  stream.SetWritePosition(0);
  // The header area is filled with zeros, so the data that follows lands after every directory.
  stream.PutZeros(headerSize);
  // Each extra profile is written as its own 2-aligned block, with a small header and a directory
  // whose offsets are relative to blockStart. The previous byte order is restored afterwards.
  for (size_t i = 0; i < extraProfiles.size(); ++i) {
    stream.PadAlign2();
    const uint64_t blockStart = stream.Position();
    // Offsets that do not fit in 32 bits throw.
    if (blockStart > 0xFFFFFFFFu) ThrowImageTooBigDNG();
    extraProfileOffsets[i] = static_cast<uint32_t>(blockStart);
    dng_tiff_directory profileDir;
    kq_profile_tag_set profileTags2(profileDir, *extraProfiles[i]);
    const bool big = stream.BigEndian();
    stream.SetLittleEndian();
    stream.Put_uint16(0x4949);
    stream.Put_uint16(0x4352);
    stream.Put_uint32(8);
    profileDir.Put(stream, blockStart);
    stream.SetBigEndian(big);
  }
  dng_image_writer& self = *this;
  // The thumbnail's data is written first, with no alignment step before it; each other preview is
  // 2-aligned.
  if (thumbnail) thumbnail->WriteData(host, self, *thumbnailTags, stream);
  for (size_t i = 0; i < otherPreviews.size(); ++i) {
    stream.PadAlign2();
    otherPreviews[i]->WriteData(host, self, *previewTags[i], stream);
  }
  stream.PadAlign2();
  WriteImage(host, rawIFD, rawBasic, stream, *stage1);
  stream.PadAlign2();
  // Big tables come last, and their WriteData fills in the offsets that IFD0's big-table tags
  // point at.
  bigTableTags.WriteData(stream);
  const uint64_t length = stream.Position();
  // Classic TIFF offsets are 32-bit, so a file of 4 GiB or more throws.
  if (length >= (uint64_t{1} << 32)) ThrowImageTooBigDNG();
  stream.SetLength(length);

  // Header pass.
  stream.SetWritePosition(0);
  stream.SetLittleEndian();
  // The header is "II" (little-endian), 42, then IFD0 at offset 8, matching the layout sized
  // above.
  stream.Put_uint16(0x4949);
  stream.Put_uint16(42);
  stream.Put_uint32(8);
  ifd0.Put(stream);
  exifTags.Put(stream);
  if (thumbnail) rawSeparate.Put(stream);
  for (const auto& dir : previewDirs) dir->Put(stream);
  // Reaching exactly headerSize confirms that every directory wrote as many bytes as it was sized
  // for.
  if (stream.Position() != headerSize) ThrowProgramError("Header size logic error");
  stream.Flush();
}
