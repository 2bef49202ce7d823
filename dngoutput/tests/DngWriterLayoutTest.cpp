// The writer's decisions: compression options, versions, directory layout with previews, and the
// tags each group writes under its conditions.
#include <gtest/gtest.h>

#include <cstring>

#include "dng/dng_errors.h"
#include "dng/dng_image_writer.h"
#include "dng/dng_metadata.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_preview.h"
#include "dng/dng_stream.h"
#include "dng/dng_tag_codes.h"
#include "dng/kq_dng_image_writer.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/tests/DngTestImages.h"

namespace {

using dngtest::Gradient;
using dngtest::MakeNegative;
using dngtest::TestHost;

// Writes into memory and parses the result.
tifftest::File WriteToMemory(dng_host& host, const dng_negative& negative, const dng_metadata& metadata,
                             const dng_preview_list* previews, bool uncompressed, uint8_t bits, uint8_t option) {
  // The file is written to a memory stream first so its bytes can go to the parser as one vector;
  // nothing touches the disk.
  dng_memory_stream stream(host.Allocator());
  kq_dng_image_writer writer;
  writer.WriteDNGWithOptions(host, stream, negative, metadata, previews, uncompressed, bits, option);
  tifftest::File f(stream.AsVector());
  // Any structural problem the parser found fails the calling test, printing only the first
  // message; the parsed file is still returned so the caller's own checks run too.
  EXPECT_TRUE(f.problems.empty()) << (f.problems.empty() ? "" : f.problems.front());
  return f;
}

// A small 16-bit RGB negative with its pixels.
struct Fixture {
  // The default is a 64 x 48 three-plane image. Members initialise in declaration order, so host
  // exists before negative and metadata use it, and pixels is filled before MakeNegative reads
  // pixels.data().
  explicit Fixture(uint32_t planes = 3, uint32_t w = 64, uint32_t h = 48)
      : pixels(Gradient(w, h, planes, 65535)),
        negative(MakeNegative(host, pixels.data(), w, h, planes, ttShort, 65535)),
        metadata(host) {}
  // Declared first because negative and metadata are both built from it in the constructor.
  dng_host host;
  // Gradient samples with a maximum of 65535; the negative is made from this buffer's data.
  std::vector<uint16_t> pixels;
  std::unique_ptr<dng_negative> negative;
  dng_metadata metadata;

  // Option 0 alone means uncompressed; every other option is passed on with the uncompressed flag
  // false. The defaults, option 1 at 16 bits, give ccJPEG in the compression table below.
  tifftest::File Write(const dng_preview_list* previews = nullptr, uint8_t option = 1, uint8_t bits = 16) {
    return WriteToMemory(host, *negative, metadata, previews, option == 0, bits, option);
  }
};

// Each row maps the uncompressed flag, bits and option to a compression. Quality is checked only
// on lossy JPEG rows and the JPEG XL fields only on JXL rows, so the -1 and zero fields elsewhere
// are ignored. For example, option 10 gives lossless JPEG XL at effort 1; options 12, 19, 21 and
// 40 give lossless at effort 3; options 20 to 35 give lossy at effort 5, with the distance rising
// from 0.05 to 0.3.
TEST(DngWriterLayout, CompressionOptionsTable) {
  struct Row {
    bool uncompressed;
    uint32_t bits, option, compression;
    int quality;
    float distance;
    uint32_t effort;
    bool lossless;
  } table[] = {
      {false, 16, 10, ccJXL, -1, 0.0f, 1, true},     {false, 16, 12, ccJXL, -1, 0.0f, 3, true},
      {false, 16, 19, ccJXL, -1, 0.0f, 3, true},     {false, 16, 20, ccJXL, -1, 0.05f, 5, false},
      {false, 16, 25, ccJXL, -1, 0.1f, 5, false},    {false, 16, 30, ccJXL, -1, 0.2f, 5, false},
      {false, 16, 35, ccJXL, -1, 0.3f, 5, false},    {false, 16, 21, ccJXL, -1, 0.0f, 3, true},
      {false, 16, 40, ccJXL, -1, 0.0f, 3, true},     {false, 8, 3, ccLossyJPEG, 97, 0, 0, false},
      {false, 8, 4, ccLossyJPEG, 92, 0, 0, false},   {false, 10, 3, ccJPEG, -1, 0, 0, false},
      {false, 16, 4, ccJPEG, -1, 0, 0, false},       {true, 16, 0, ccUncompressed, -1, 0, 0, false},
      {true, 8, 0, ccUncompressed, -1, 0, 0, false}, {false, 16, 1, ccJPEG, -1, 0, 0, false},
      {false, 16, 41, ccJPEG, -1, 0, 0, false},      {true, 8, 3, ccLossyJPEG, 97, 0, 0, false},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(::testing::Message() << "option " << r.option << " bits " << r.bits);
    const kq_compression_choice c = ChooseCompression(r.uncompressed, r.bits, r.option);
    EXPECT_EQ(c.compression, r.compression);
    if (r.compression == ccLossyJPEG) {
      EXPECT_EQ(c.jpegQuality, r.quality);
    }
    if (r.compression == ccJXL) {
      EXPECT_FLOAT_EQ(c.jxl.distance, r.distance);
      EXPECT_EQ(c.jxl.effort, r.effort);
      EXPECT_EQ(c.jxl.lossless, r.lossless);
      // Decode speed is expected to be 4 for every JPEG XL choice, lossless or lossy alike.
      EXPECT_EQ(c.jxl.decodeSpeed, 4u);
    }
  }
}

// A WarpRectilinear opcode whose flags and version each case picks, so the version tests can vary
// only those two; its data is a single zero uint32.
class OptionalOpcode : public dng_opcode {
 public:
  OptionalOpcode(uint32_t flags, uint32_t version = dngVersion_1_3_0_0)
      : dng_opcode(dngOpcode_WarpRectilinear, version, flags) {}
  void PutData(dng_stream& s) const override { s.Put_uint32(0); }
};

// The written version rises with every feature used. The backward version rises only for what an
// older reader cannot skip: an optional 1.3 warp leaves it at 1.1 but a mandatory one lifts it to
// 1.3; an optional 1.6 opcode raises only the version; lossy JPEG lifts both to 1.4 and JPEG XL
// both to 1.7.
TEST(DngWriterLayout, VersionRules) {
  struct Row {
    const char* name;
    uint32_t compression;
    int opcodeFlags;  // -1: no opcode
    uint32_t opcodeVersion;
    uint32_t version, backward;
  } table[] = {
      {"lossless", ccJPEG, -1, 0, dngVersion_1_4_0_0, dngVersion_1_1_0_0},
      {"optional warp", ccJPEG, dng_opcode::kFlag_Optional, dngVersion_1_3_0_0, dngVersion_1_4_0_0, dngVersion_1_1_0_0},
      {"mandatory warp", ccJPEG, dng_opcode::kFlag_None, dngVersion_1_3_0_0, dngVersion_1_4_0_0, dngVersion_1_3_0_0},
      {"lossy", ccLossyJPEG, -1, 0, dngVersion_1_4_0_0, dngVersion_1_4_0_0},
      {"jxl", ccJXL, -1, 0, dngVersion_1_7_0_0, dngVersion_1_7_0_0},
      {"1.6 opcode", ccJPEG, dng_opcode::kFlag_Optional, dngVersion_1_6_0_0, dngVersion_1_6_0_0, dngVersion_1_1_0_0},
      {"mandatory 1.7 opcode", ccJPEG, dng_opcode::kFlag_None, dngVersion_1_7_0_0, dngVersion_1_7_0_0,
       dngVersion_1_7_0_0},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Fixture fx;
    if (r.opcodeFlags >= 0) {
      // The opcode goes into list 3; the file check at the end expects tcOpcodeList3 and no
      // tcOpcodeList2.
      fx.negative->OpcodeList3().Append(std::make_unique<OptionalOpcode>(r.opcodeFlags, r.opcodeVersion));
    }
    // The versions come from the negative, metadata and compression alone, without writing a file.
    const kq_dng_versions v = kq_dng_image_writer::ComputeVersions(*fx.negative, fx.metadata, nullptr, r.compression);
    EXPECT_EQ(v.version, r.version);
    EXPECT_EQ(v.backwardVersion, r.backward);
  }
  // Written into the file, most significant byte first.
  Fixture fx;
  // A mandatory 1.3 opcode with the default lossless JPEG option should give 1.4 and backward 1.3,
  // the same as the table's mandatory warp row, now read back from the written tags.
  fx.negative->OpcodeList3().Append(std::make_unique<OptionalOpcode>(dng_opcode::kFlag_None));
  const tifftest::File f = fx.Write();
  EXPECT_EQ(f.ifd0.Get(tcDNGVersion).bytes, (std::vector<uint8_t>{1, 4, 0, 0}));
  EXPECT_EQ(f.ifd0.Get(tcDNGBackwardVersion).bytes, (std::vector<uint8_t>{1, 3, 0, 0}));
  EXPECT_TRUE(f.ifd0.Has(tcOpcodeList3));
  EXPECT_FALSE(f.ifd0.Has(tcOpcodeList2));
}

// Builds an uncompressed preview of 8-bit samples in three planes, filled with 128. dng_rect(h, w)
// takes rows first, so w is the width that the layout test reads back.
std::unique_ptr<dng_image_preview> Thumbnail(dng_host& host, uint32_t w, uint32_t h) {
  auto p = std::make_unique<dng_image_preview>();
  p->fImage = host.Make_dng_image(dng_rect(h, w), 3, ttByte);
  p->fImage->SetConstant(128, p->fImage->Bounds());
  // This name is read back from IFD0 when this preview is chosen as the thumbnail.
  p->fInfo.fApplicationName = "Sorvanel Brannock";
  p->fInfo.fApplicationVersion = "4.0";
  p->fInfo.fSettingsName = "Default";
  p->fInfo.fDateTime = "2024-05-01T10:00:00+02:00";
  return p;
}

// The constant image is encoded with the base writer's EncodeJPEGPreview, so the preview carries a
// real JPEG stream whose start marker the layout test checks.
std::unique_ptr<dng_jpeg_preview> JpegPreview(dng_host& host, uint32_t w, uint32_t h) {
  auto image = host.Make_dng_image(dng_rect(h, w), 3, ttByte);
  image->SetConstant(200, image->Bounds());
  auto p = std::make_unique<dng_jpeg_preview>();
  dng_image_writer writer;
  writer.EncodeJPEGPreview(host, *image, *p, 8);
  p->fInfo.fApplicationName = "Sorvanel Brannock";
  p->fInfo.fColorSpace = previewColorSpace_sRGB;
  return p;
}

// With no previews, IFD0 is the raw image itself: NewSubFileType 0, tile offsets, and no SubIFDs.
TEST(DngWriterLayout, WithoutPreviewsIfd0HoldsTheRawImage) {
  Fixture fx;
  const tifftest::File f = fx.Write();
  EXPECT_EQ(f.Value(f.ifd0.Get(tcNewSubFileType)), 0u);
  EXPECT_FALSE(f.ifd0.Has(tcSubIFDs));
  EXPECT_TRUE(f.ifd0.Has(tcTileOffsets));
}

// When an image preview is present, the smallest one becomes IFD0 with NewSubFileType 1. The raw
// image moves to the first SubIFD, and the other previews follow it in list order.
TEST(DngWriterLayout, ThumbnailInIfd0RawAndJpegAsSubIfds) {
  Fixture fx;
  dng_preview_list previews;
  previews.Append(JpegPreview(fx.host, 64, 48));
  previews.Append(Thumbnail(fx.host, 32, 24));
  previews.Append(Thumbnail(fx.host, 16, 12));  // the smaller one is the thumbnail
  const tifftest::File f = fx.Write(&previews);
  const tifftest::Ifd& ifd0 = f.ifd0;
  EXPECT_EQ(f.Value(ifd0.Get(tcNewSubFileType)), 1u);
  // A width of 16 shows that the 16 x 12 preview was picked, even though the 32 x 24 one comes
  // before it in the list.
  EXPECT_EQ(f.Value(ifd0.Get(tcImageWidth)), 16u);
  EXPECT_EQ(f.Text(ifd0.Get(tcPreviewApplicationName)), "Sorvanel Brannock");
  // Three SubIFDs: the raw image, then the JPEG preview, then the 32 x 24 image preview.
  ASSERT_EQ(ifd0.subIfds.size(), 3u);
  const tifftest::Ifd& raw = ifd0.subIfds[0];
  EXPECT_EQ(f.Value(raw.Get(tcNewSubFileType)), 0u);
  EXPECT_EQ(f.Value(raw.Get(tcPhotometricInterpretation)), piLinearRaw);
  // The JPEG preview keeps JPEG compression with YCbCr photometric interpretation.
  EXPECT_EQ(f.Value(ifd0.subIfds[1].Get(tcCompression)), ccJPEG);
  EXPECT_EQ(f.Value(ifd0.subIfds[1].Get(tcPhotometricInterpretation)), piYCbCr);
  EXPECT_EQ(f.Value(ifd0.subIfds[2].Get(tcImageWidth)), 32u);
  // Data order: thumbnail, other previews in list order, then the raw tiles.
  const uint32_t thumbData = f.Value(ifd0.Get(tcStripOffsets));
  const uint32_t jpegData = f.Value(ifd0.subIfds[1].Get(tcStripOffsets));
  const uint32_t secondData = f.Value(ifd0.subIfds[2].Get(tcStripOffsets));
  const uint32_t rawData = f.Value(raw.Get(tcTileOffsets));
  // The offsets must rise strictly along the chain thumbnail, JPEG, second preview, raw tiles.
  EXPECT_LT(thumbData, jpegData);
  EXPECT_LT(jpegData, secondData);
  EXPECT_LT(secondData, rawData);
  // Segment 0 of the JPEG directory must begin with FF D8, the JPEG start-of-image marker.
  const std::vector<uint8_t> jpeg = f.Segment(ifd0.subIfds[1], 0);
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Tags that go to IFD0 as well when the raw directory is separate.
  EXPECT_FALSE(raw.Has(tcColorMatrix1));
  // The colour matrix is found only in IFD0, while the default crop size stays with the raw
  // SubIFD.
  EXPECT_TRUE(ifd0.Has(tcColorMatrix1));
  EXPECT_TRUE(raw.Has(tcDefaultCropSize));
}

// JPEG previews alone do not take IFD0: the raw image stays there, and the preview is its single
// SubIFD, marked NewSubFileType 1.
TEST(DngWriterLayout, JpegPreviewsOnlyLeaveTheRawImageInIfd0) {
  Fixture fx;
  dng_preview_list previews;
  previews.Append(JpegPreview(fx.host, 32, 24));
  const tifftest::File f = fx.Write(&previews);
  EXPECT_EQ(f.Value(f.ifd0.Get(tcNewSubFileType)), 0u);
  ASSERT_EQ(f.ifd0.subIfds.size(), 1u);
  EXPECT_EQ(f.Value(f.ifd0.subIfds[0].Get(tcNewSubFileType)), 1u);
}

TEST(DngWriterLayout, ConditionalTags) {
  {  // defaults: no user crop, no local name; names and XMP present or absent
    Fixture fx;
    // An empty original file name must lead to no OriginalRawFileName tag at all.
    fx.negative->SetOriginalRawFileName("");
    const tifftest::File f = fx.Write();
    EXPECT_FALSE(f.ifd0.Has(tcDefaultUserCrop));
    EXPECT_FALSE(f.ifd0.Has(tcLocalizedCameraModel));
    EXPECT_FALSE(f.ifd0.Has(tcOriginalRawFileName));
    EXPECT_FALSE(f.ifd0.Has(tcXMP));
    EXPECT_FALSE(f.ifd0.Has(tcActiveArea));
    EXPECT_FALSE(f.ifd0.Has(tcExifIFD));
    // UniqueCameraModel is written even in the default case, unlike the localized model.
    EXPECT_EQ(f.Text(f.ifd0.Get(tcUniqueCameraModel)), "Canon EOS Test");
    // Orientation is written as 1 when none has been applied to the metadata.
    EXPECT_EQ(f.Value(f.ifd0.Get(tcOrientation)), 1u);
  }
  {
    Fixture fx;
    // The crop is given as fractions: top 1/48, left 0/64, bottom 48/48, right 60/64. Element 3 is
    // the right edge, 60/64, which is checked after writing.
    fx.negative->SetDefaultUserCrop(dng_urational(1, 48), dng_urational(0, 64), dng_urational(48, 48),
                                    dng_urational(60, 64));
    fx.negative->SetLocalName("EOS Kiss Test");
    fx.negative->SetActiveArea(dng_rect(0, 0, 48, 63));  // differs in width only
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/dng'/>"
        "</rdf:RDF></x:xmpmeta>";
    fx.metadata.SetXMP(fx.host, packet.data(), static_cast<uint32_t>(packet.size()));
    // TIFF orientation 6 must show up both as the Orientation tag and inside the XMP packet.
    fx.metadata.ApplyOrientation(dng_orientation::TIFFtoDNG(6));
    // Make from the main EXIF lands in IFD0 itself, the exposure time in a single EXIF sub-IFD,
    // and tag 0 set in the GPS group in a single GPS directory, with its four bytes unchanged.
    fx.metadata.GetExif().SetAscii(tcMake, "Canon", dng_exif::kMain);
    fx.metadata.GetExif().SetRational(tcExposureTime, {dng_urational(1, 250)});
    fx.metadata.GetExif().SetByte(0, {2, 3, 0, 0}, dng_exif::kGps);
    const tifftest::File f = fx.Write();
    ASSERT_TRUE(f.ifd0.Has(tcDefaultUserCrop));
    EXPECT_DOUBLE_EQ(f.Rational(f.ifd0.Get(tcDefaultUserCrop), 3), 60.0 / 64);
    EXPECT_EQ(f.Text(f.ifd0.Get(tcLocalizedCameraModel)), "EOS Kiss Test");
    EXPECT_TRUE(f.ifd0.Has(tcActiveArea));
    EXPECT_EQ(f.Value(f.ifd0.Get(tcOrientation)), 6u);
    ASSERT_TRUE(f.ifd0.Has(tcXMP));
    const std::string xmp = f.Text(f.ifd0.Get(tcXMP));
    EXPECT_NE(xmp.find("image/dng"), std::string::npos);
    // The packet keeps its own image/dng entry, and the writer adds the orientation to it.
    EXPECT_NE(xmp.find("Orientation"), std::string::npos);
    EXPECT_EQ(f.Text(f.ifd0.Get(tcMake)), "Canon");
    ASSERT_EQ(f.ifd0.exif.size(), 1u);
    EXPECT_DOUBLE_EQ(f.Rational(f.ifd0.exif[0].Get(tcExposureTime)), 1.0 / 250);
    ASSERT_EQ(f.ifd0.gps.size(), 1u);
    EXPECT_EQ(f.ifd0.gps[0].Get(0).bytes, (std::vector<uint8_t>{2, 3, 0, 0}));
  }
  {  // active area equal to the image: no tag
    Fixture fx;
    // dng_rect(48u, 64u) covers the whole 48 x 64 image, so the active area is left out.
    fx.negative->SetActiveArea(dng_rect(48u, 64u));
    EXPECT_FALSE(fx.Write().ifd0.Has(tcActiveArea));
  }
}

// A one-plane negative must leave out each listed colour-related tag and write SamplesPerPixel 1.
TEST(DngWriterLayout, MonochromeHasNoColourTags) {
  Fixture fx(1);
  const tifftest::File f = fx.Write();
  for (uint16_t code : {tcColorMatrix1, tcAnalogBalance, tcAsShotNeutral, tcCameraCalibration1, tcProfileName,
                        tcCalibrationIlluminant1, tcLinearResponseLimit}) {
    EXPECT_FALSE(f.ifd0.Has(code)) << code;
  }
  EXPECT_EQ(f.Value(f.ifd0.Get(tcSamplesPerPixel)), 1u);
}

TEST(DngWriterLayout, LevelTags) {
  {  // three planes, 1 x 1 pattern: three black levels in plane order; white levels fit SHORT
    Fixture fx;
    // One black level per plane; with a 1 x 1 repeat pattern that makes exactly three values.
    fx.negative->SetBlackLevel(100, 0);
    fx.negative->SetBlackLevel(200, 1);
    fx.negative->SetBlackLevel(300, 2);
    fx.negative->SetWhiteLevel(16383);
    const tifftest::File f = fx.Write();
    const auto& black = f.ifd0.Get(tcBlackLevel);
    ASSERT_EQ(black.count, 3u);
    EXPECT_DOUBLE_EQ(f.Rational(black, 0), 100.0);
    EXPECT_DOUBLE_EQ(f.Rational(black, 2), 300.0);
    // BlackLevelRepeatDim is two SHORTs of 1, stored low byte first.
    EXPECT_EQ(f.ifd0.Get(tcBlackLevelRepeatDim).bytes, (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(f.ifd0.Get(tcWhiteLevel).type, ttShort);
    // The single SetWhiteLevel call reaches all three planes; plane 2 is read to check it.
    EXPECT_EQ(f.Value(f.ifd0.Get(tcWhiteLevel), 2), 16383u);
  }
  {  // one plane above 65535 makes every value LONG
    Fixture fx;
    // Only plane 1 is set above 65535, and that alone turns every white level into a LONG; plane 0
    // keeps 65535.
    fx.negative->SetWhiteLevel(70000, 1);
    const tifftest::File f = fx.Write();
    EXPECT_EQ(f.ifd0.Get(tcWhiteLevel).type, ttLong);
    EXPECT_EQ(f.Value(f.ifd0.Get(tcWhiteLevel), 0), 65535u);
    EXPECT_EQ(f.Value(f.ifd0.Get(tcWhiteLevel), 1), 70000u);
  }
}

// Only the second hue/sat table is filled, so only HueSatMapData2 is written. Its 6 hue by 3
// saturation by 1 value divisions give 18 entries of three floats, 54 in all.
TEST(DngWriterLayout, ProfileWithOneCountingHueSatTable) {
  Fixture fx;
  auto profile = dngtest::TestProfile();
  profile->SetCalibrationIlluminant2(lsStandardLightA);
  profile->SetColorMatrix2(profile->ColorMatrix1());
  dng_hue_sat_map table;
  table.SetDivisions(6, 3, 1);
  table.Entry(0, 1, 2).fHueShift = 1.5f;
  // Table 1 stays empty, so HueSatMapData1 must be absent while the dimensions tag is still
  // written.
  profile->SetHueSatDeltas2(table);  // table 1 stays empty
  dng_tone_curve curve;
  curve.fCoord = {{0, 0}, {0.6, 0.5}, {1, 1}};  // (output v, input h)
  profile->SetToneCurve(curve);
  fx.negative->ClearProfiles();
  fx.negative->AddProfile(std::move(profile));
  const tifftest::File f = fx.Write();
  const tifftest::Ifd& ifd0 = f.ifd0;
  ASSERT_TRUE(ifd0.Has(tcProfileHueSatMapDims));
  EXPECT_EQ(f.Value(ifd0.Get(tcProfileHueSatMapDims), 0), 6u);
  EXPECT_EQ(f.Value(ifd0.Get(tcProfileHueSatMapDims), 1), 3u);
  EXPECT_FALSE(ifd0.Has(tcProfileHueSatMapData1));
  ASSERT_TRUE(ifd0.Has(tcProfileHueSatMapData2));
  EXPECT_EQ(ifd0.Get(tcProfileHueSatMapData2).count, 6u * 3 * 3);
  // Entry (0, 1, 2) lands at float (1 * 3 + 2) * 3 = 15: entry 5 of the 6 x 3 grid, three floats
  // per entry, with the hue shift first.
  EXPECT_FLOAT_EQ(f.Float(ifd0.Get(tcProfileHueSatMapData2), (1 * 3 + 2) * 3), 1.5f);
  EXPECT_TRUE(ifd0.Has(tcColorMatrix2));
  EXPECT_EQ(f.Value(ifd0.Get(tcCalibrationIlluminant2)), lsStandardLightA);
  // Three points become six floats. Float 3 is the second point's output, 0.6, so each point is
  // written as input then output, the reverse of fCoord's order.
  EXPECT_EQ(ifd0.Get(tcProfileToneCurve).count, 6u);
  EXPECT_FLOAT_EQ(f.Float(ifd0.Get(tcProfileToneCurve), 3), 0.6f);
  EXPECT_EQ(f.Text(ifd0.Get(tcProfileName)), "Brannock Test Profile");
  EXPECT_EQ(f.Value(ifd0.Get(tcProfileEmbedPolicy)), pepNoRestrictions);
}

// Profiles read from a DNG go out as extra profile blocks, except one whose name matches the
// embedded profile's name regardless of case. Here only "Camera Faithful" qualifies, hence one
// offset.
TEST(DngWriterLayout, ExtraProfileBlocks) {
  Fixture fx;
  auto extra = dngtest::TestProfile();
  extra->SetName("Camera Faithful");
  extra->SetWasReadFromDNG();
  fx.negative->AddProfile(std::move(extra));
  auto same = dngtest::TestProfile();
  same->SetName("BRANNOCK TEST PROFILE");  // the embedded one's name, other case: not extra
  same->SetWasReadFromDNG();
  fx.negative->AddProfile(std::move(same));
  const tifftest::File f = fx.Write();
  ASSERT_TRUE(f.ifd0.Has(tcExtraCameraProfiles));
  ASSERT_EQ(f.ifd0.Get(tcExtraCameraProfiles).count, 1u);
  // The tag's value is the file offset where the block starts.
  const uint32_t block = f.Value(f.ifd0.Get(tcExtraCameraProfiles));
  // "II", 0x4352, 8, then a directory whose offsets count from the block.
  const std::vector<uint8_t> bytes(f.data.begin() + block, f.data.end());
  // The block parses as a file of its own because its offsets count from the block's start.
  tifftest::File profile{std::vector<uint8_t>(bytes)};
  // Bytes 2 and 3 hold 0x4352 low byte first.
  EXPECT_EQ(bytes[2], 0x52);
  EXPECT_EQ(bytes[3], 0x43);
  ASSERT_TRUE(profile.ifd0.Has(tcProfileName));
  EXPECT_EQ(profile.Text(profile.ifd0.Get(tcProfileName)), "Camera Faithful");
  EXPECT_TRUE(profile.ifd0.Has(tcColorMatrix1));
}

// With no big tables, none of the tags is written.
TEST(DngWriterLayout, BigTables) {
  {
    Fixture fx;
    const tifftest::File f = fx.Write();
    EXPECT_FALSE(f.ifd0.Has(tcBigTableDigests));
    EXPECT_FALSE(f.ifd0.Has(tcBigTableOffsets));
  }
  Fixture fx;
  const std::vector<uint8_t> a = {1, 2, 3}, b = {9, 8, 7, 6};
  fx.metadata.BigTables().Add(MD5Fingerprint(a.data(), a.size()), a);
  fx.metadata.BigTables().Add(MD5Fingerprint(b.data(), b.size()), b);
  const tifftest::File f = fx.Write();
  // Two tables: 16 digest bytes each make 32, plus one offset and one byte count per table.
  ASSERT_EQ(f.ifd0.Get(tcBigTableDigests).count, 32u);
  ASSERT_EQ(f.ifd0.Get(tcBigTableOffsets).count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t offset = f.Value(f.ifd0.Get(tcBigTableOffsets), i);
    const uint32_t count = f.Value(f.ifd0.Get(tcBigTableByteCounts), i);
    // Each table starts on an even offset, and the whole file length is even as well.
    EXPECT_EQ(offset % 2, 0u);
    const std::vector<uint8_t> table(f.data.begin() + offset, f.data.begin() + offset + count);
    const dng_fingerprint digest = MD5Fingerprint(table.data(), table.size());
    // The MD5 of the bytes stored at each offset must equal that table's 16-byte slot in the
    // digests tag.
    EXPECT_EQ(std::vector<uint8_t>(f.ifd0.Get(tcBigTableDigests).bytes.begin() + 16 * i,
                                   f.ifd0.Get(tcBigTableDigests).bytes.begin() + 16 * (i + 1)),
              std::vector<uint8_t>(digest.data.begin(), digest.data.end()));
  }
  EXPECT_EQ(f.data.size() % 2, 0u);
}

TEST(DngWriterLayout, OutputDoesNotDependOnTheThreadCount) {
  // Several tiles for every compression; one JPEG XL tile, whose encoder then runs on the
  // threads no tile keeps busy, lossless and lossy.
  const struct {
    uint8_t option;
    uint32_t w, h;
  } cases[] = {{1, 700, 500}, {10, 700, 500}, {3, 700, 500}, {10, 300, 300}, {35, 300, 300}};
  for (const auto& c : cases) {
    const uint8_t option = c.option;
    const uint32_t w = c.w, h = c.h;
    SCOPED_TRACE(::testing::Message() << "option " << int(option) << ", " << w << " x " << h);
    // Option 3 is run at 8 bits, where the compression table gives lossy JPEG.
    const uint8_t bits = option == 3 ? 8 : 16;
    std::vector<uint16_t> pixels = Gradient(w, h, 3, bits == 8 ? 255 : 65535);
    // A byte copy of the gradient, used for 8-bit data; with a maximum of 255 each value fits.
    std::vector<uint8_t> bytes(pixels.begin(), pixels.end());
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t threads : {1u, 8u}) {
      // TestHost counts the threads it starts in startCalls; the same input is written with 1 and
      // with 8 threads.
      TestHost host(threads);
      auto negative = MakeNegative(host, bits == 8 ? static_cast<void*>(bytes.data()) : pixels.data(), w, h, 3,
                                   bits == 8 ? ttByte : ttShort, 65535);
      dng_metadata metadata(host);
      dng_memory_stream stream(host.Allocator());
      kq_dng_image_writer writer;
      writer.WriteDNGWithOptions(host, stream, *negative, metadata, nullptr, false, bits, option);
      files.push_back(stream.AsVector());
      // Only the multi-tile size is required to show parallel starts.
      if (threads == 8 && w == 700) {
        EXPECT_GT(host.startCalls, 1);  // tiles really were encoded in parallel
      }
    }
    const tifftest::File one(files[0]);
    // The tile is narrower than the image exactly for the 700-wide cases.
    EXPECT_EQ(one.Value(one.ifd0.Get(tcTileWidth)) < w, w == 700);
    // The files written with one and with eight threads must be identical byte for byte.
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// The pixels are a uniform 2000 x 1500. Expected tile sides: 256 for option 1 at 16 bits with one
// or three planes, 418 for option 10, and 512 for option 3 at 8 bits. Each side must be a multiple
// of 16, the area within 25 % of side squared, and the aspect ratio under 1.3.
TEST(DngWriterLayout, TileSizesFollowTheByteTargets) {
  struct Row {
    uint8_t option, bits;
    uint32_t planes, tile;
  } table[] = {{1, 16, 3, 256}, {1, 16, 1, 256}, {10, 16, 3, 418}, {3, 8, 3, 512}};
  for (const Row& r : table) {
    SCOPED_TRACE(::testing::Message() << "option " << int(r.option));
    const uint32_t w = 2000, h = 1500;
    std::vector<uint16_t> pixels(size_t{w} * h * r.planes, 1000);
    std::vector<uint8_t> bytes(pixels.size(), 100);
    dng_host host;
    auto negative = MakeNegative(host, r.bits == 8 ? static_cast<void*>(bytes.data()) : pixels.data(), w, h, r.planes,
                                 r.bits == 8 ? ttByte : ttShort, 65535);
    dng_metadata metadata(host);
    const tifftest::File f = WriteToMemory(host, *negative, metadata, nullptr, false, r.bits, r.option);
    const uint32_t tw = f.Value(f.ifd0.Get(tcTileWidth));
    const uint32_t th = f.Value(f.ifd0.Get(tcTileLength));
    EXPECT_EQ(tw % 16, 0u);
    EXPECT_EQ(th % 16, 0u);
    // Balanced over the image: within 25 % of the target area, roughly square.
    EXPECT_NEAR(double(tw) * th, double(r.tile) * r.tile, 0.25 * r.tile * r.tile) << tw << " x " << th;
    EXPECT_LT(std::max(tw, th), 1.3 * std::min(tw, th));
  }
}

// A stream whose writes fail after a number of bytes (a full disk).
class FailingStream : public dng_stream {
 public:
  // Nothing is stored: DoWrite only tracks the furthest end written so that DoGetLength can report
  // it.
  explicit FailingStream(uint64_t limit) : dng_stream(nullptr, 4096), fLimit(limit) {}

 protected:
  uint64_t DoGetLength() override { return fLength; }
  void DoWrite(const void*, uint32_t count, uint64_t offset) override {
    // Any write whose end would pass fLimit throws the write-file error, as a full disk would.
    if (offset + count > fLimit) ThrowWriteFile();
    fLength = std::max<uint64_t>(fLength, offset + count);
  }

 private:
  uint64_t fLimit;
  uint64_t fLength = 0;
};

// The error from a stream that fails after 20000 bytes must reach the caller as
// dng_error_write_file, both with option 0 (uncompressed) and with option 1 (JPEG).
TEST(DngWriterLayout, StreamFailuresTravelOut) {
  for (uint8_t option : {0, 1}) {
    Fixture fx(3, 300, 200);
    FailingStream stream(20000);
    kq_dng_image_writer writer;
    try {
      writer.WriteDNGWithOptions(fx.host, stream, *fx.negative, fx.metadata, nullptr, option == 0, 16, option);
      // Getting here means the write failure was swallowed.
      ADD_FAILURE() << "no exception";
    } catch (const dng_exception& e) {
      EXPECT_EQ(e.ErrorCode(), dng_error_write_file);
    }
  }
}

}  // namespace
