// Writes DNGs from synthetic images (a 16-bit RGB gradient with noise and a monochrome variant)
// for every compression option and bit depth, and reads them back with independent readers:
// LibRaw, libjpeg, libjxl, exiftool, darktable and RawTherapee.
#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <libraw/libraw.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "dng/dng_metadata.h"
#include "dng/dng_tag_codes.h"
#include "dng/kq_dng_host.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/JpegTestDecode.h"
#include "dngoutput/tests/ToolRunner.h"

namespace {

using dngtest::TempDir;

constexpr uint32_t kWidth = 301;  // odd sizes give partial edge tiles
constexpr uint32_t kHeight = 203;

// One output as the DNG builder hands it to the writer: the image (16-bit, or 8-bit after
// packing for compression 0, 3 and 4 at 8 bits) and, for bit depths up to 11, a linearization
// table of 2^bits entries.
struct Output {
  uint32_t planes;
  bool uncompressed;
  uint8_t bits;
  uint8_t option;
  std::string name;

  // Only uncompressed and lossy JPEG (options 3 and 4) at 8 bits get a byte image; for example
  // "rgb-ljpeg-8" and "rgb-jxl10-8" still pass 16-bit samples holding codes up to 255.
  bool EightBitImage() const { return bits == 8 && (uncompressed || option == 3 || option == 4); }
  // Bit depths 8 and 10 get tables of 256 and 1024 entries; 12, 14 and 16 get none.
  uint32_t TableEntries() const { return bits <= 11 ? (1u << bits) : 0; }
  // For example 10 bits give 1023 and 16 bits give 65535; the gradient's codes never exceed this.
  uint32_t MaxCode() const { return (1u << bits) - 1; }
};

struct Written {
  Output out;
  std::filesystem::path path;
  // Kept so the readers' output can be compared with the exact input, or with it mapped through
  // the table.
  std::vector<uint16_t> codes;  // the samples as stored (before linearization)
  std::vector<uint16_t> table;  // linearization table, empty when none
};

// Per plane count: ten uncompressed and lossless JPEG outputs, two lossy JPEG, one 16-bit option
// 3, six 16-bit JPEG XL and one 8-bit JPEG XL, twenty in all, forty for both plane counts; the
// names are what DevelopSet picks by.
std::vector<Output> AllOutputs() {
  std::vector<Output> v;
  for (uint32_t planes : {3u, 1u}) {
    const std::string p = planes == 3 ? "rgb" : "mono";
    for (uint8_t bits : {8, 10, 12, 14, 16}) {
      v.push_back({planes, true, bits, 0, p + "-none-" + std::to_string(bits)});
      v.push_back({planes, false, bits, 1, p + "-ljpeg-" + std::to_string(bits)});
    }
    v.push_back({planes, false, 8, 3, p + "-lossy97-8"});
    v.push_back({planes, false, 8, 4, p + "-lossy92-8"});
    v.push_back({planes, false, 16, 3, p + "-option3-16"});
    // Options 10 and 12 are checked as lossless below, the others as lossy.
    for (uint8_t option : {10, 12, 20, 25, 30, 35}) {
      v.push_back({planes, false, 16, option, p + "-jxl" + std::to_string(option) + "-16"});
    }
    v.push_back({planes, false, 8, 10, p + "-jxl10-8"});
  }
  return v;
}

Written Write(const std::filesystem::path& dir, const Output& out, dng_host& host) {
  Written w{out, dir / (out.name + ".dng"), {}, {}};
  // The seed mixes planes and bits so each output gets its own noise; for example 3 planes at 14
  // bits use seed 17.
  w.codes = dngtest::Gradient(kWidth, kHeight, out.planes, out.MaxCode(), out.planes + out.bits);
  // Narrowing is lossless only where it is used, for 8-bit images whose codes stop at 255; both
  // buffers outlive the write, since the negative refers to the pixels without owning them.
  std::vector<uint8_t> bytes(w.codes.begin(), w.codes.end());
  void* pixels = out.EightBitImage() ? static_cast<void*>(bytes.data()) : static_cast<void*>(w.codes.data());
  auto negative =
      dngtest::MakeNegative(host, pixels, kWidth, kHeight, out.planes, out.EightBitImage() ? ttByte : ttShort, 65535);
  // A linear table, entry i = round(65535 * i / (n - 1)); for n = 1024, entry 512 is 32799.53,
  // stored as 32800.
  if (const uint32_t n = out.TableEntries()) {
    // Two bytes per 16-bit entry.
    auto table = host.Allocate(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
      table->Buffer_uint16()[i] = static_cast<uint16_t>(std::lround(65535.0 * i / (n - 1)));
    }
    w.table.assign(table->Buffer_uint16(), table->Buffer_uint16() + n);
    negative->SetLinearizationTable(std::move(table));
  } else if (out.bits < 16) {
    negative->SetWhiteLevel(out.MaxCode());
  }
  dng_metadata metadata(host);
  metadata.GetExif().SetAscii(tcMake, "Canon", dng_exif::kMain);
  metadata.GetExif().SetAscii(tcModel, "Canon EOS Test", dng_exif::kMain);
  dngtest::WriteDng(w.path, host, *negative, metadata, nullptr, out.uncompressed, out.bits, out.option);
  return w;
}

// Every file of the table, written once for all tests of this file.
class DngWriterFiles : public ::testing::Test {
 protected:
  // All forty files are written once per suite into one folder; static pointers keep them alive
  // across tests until TearDownTestSuite, which frees the list before the folder.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    files_ = new std::vector<Written>;
    // The host is needed only while writing, so it can stay local.
    kq_dng_host host;
    for (const Output& out : AllOutputs()) files_->push_back(Write(dir_->path(), out, host));
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::vector<Written>* files_;
};
TempDir* DngWriterFiles::dir_ = nullptr;
std::vector<Written>* DngWriterFiles::files_ = nullptr;

struct Decoded {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0, planes = 0;
  std::vector<uint16_t> samples;
};

// Open or unpack failure gives ok false with LibRaw's message; otherwise the samples come from
// whichever of LibRaw's three buffers is filled, with four-sample pixels cut to their first three.
Decoded ReadWithLibRaw(const std::filesystem::path& path) {
  Decoded d;
  libraw_data_t* lr = libraw_init(0);
  int rc = libraw_open_file(lr, path.c_str());
  if (rc == LIBRAW_SUCCESS) rc = libraw_unpack(lr);
  if (rc != LIBRAW_SUCCESS) {
    d.error = libraw_strerror(rc);
    libraw_close(lr);
    return d;
  }
  const auto& s = lr->rawdata.sizes;
  d.width = s.raw_width;
  d.height = s.raw_height;
  auto copy = [&](const void* base, int stride, int channels) {
    for (uint32_t y = 0; y < d.height; ++y) {
      // raw_pitch counts bytes, so each row is found on a byte pointer before it is read as 16-bit
      // samples.
      const uint16_t* row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(base) + y * s.raw_pitch);
      for (uint32_t x = 0; x < d.width; ++x)
        for (int c = 0; c < channels; ++c) d.samples.push_back(row[x * stride + c]);
    }
  };
  if (lr->rawdata.color3_image) {
    d.planes = 3;
    copy(lr->rawdata.color3_image, 3, 3);
  } else if (lr->rawdata.color4_image) {
    d.planes = 3;
    copy(lr->rawdata.color4_image, 4, 3);
  } else if (lr->rawdata.raw_image) {
    d.planes = 1;
    copy(lr->rawdata.raw_image, 1, 1);
  }
  // When none of the buffers is set, the result is not ok with an empty error text.
  d.ok = !d.samples.empty();
  libraw_close(lr);
  return d;
}

// Tiles of the raw IFD (IFD0 here) reassembled by a per-tile decoder.
template <typename DecodeTile>
std::vector<uint16_t> Reassemble(const tifftest::File& f, uint32_t planes, DecodeTile decode) {
  // Tiles run row by row; for example 256-wide tiles give (301 + 255) / 256 = 2 tiles across, and
  // edge tiles decode at full size with the part beyond the image dropped.
  const tifftest::Ifd& ifd = f.ifd0;
  const uint32_t tw = f.Value(ifd.Get(tcTileWidth));
  const uint32_t th = f.Value(ifd.Get(tcTileLength));
  const uint32_t across = (kWidth + tw - 1) / tw;
  std::vector<uint16_t> image(size_t{kWidth} * kHeight * planes);
  for (uint32_t k = 0; k < ifd.Get(tcTileOffsets).count; ++k) {
    std::vector<uint16_t> tile = decode(f.Segment(ifd, k), th, tw);
    // A short tile aborts with an empty image, which Compare turns into an error far above any
    // tolerance.
    if (tile.size() != size_t{tw} * th * planes) {
      ADD_FAILURE() << "tile " << k << " did not decode to its full size";
      return {};
    }
    // For example tile 3 with two tiles across sits in tile row 1, column 1.
    const uint32_t top = k / across * th, left = k % across * tw;
    for (uint32_t y = 0; y < th && top + y < kHeight; ++y)
      for (uint32_t x = 0; x < tw && left + x < kWidth; ++x)
        for (uint32_t c = 0; c < planes; ++c)
          image[(size_t{top + y} * kWidth + left + x) * planes + c] = tile[(size_t{y} * tw + x) * planes + c];
  }
  return image;
}

// Decodes one tile as 16-bit native-endian samples with `planes` channels; any status other than
// basic info, buffer request, full image or success ends the loop with an empty result.
std::vector<uint16_t> DecodeJxl(const std::vector<uint8_t>& data, uint32_t planes, uint32_t bits) {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  std::vector<uint16_t> out;
  JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(dec, data.data(), data.size());
  JxlDecoderCloseInput(dec);
  JxlPixelFormat format = {planes, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
    if (s == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      JxlDecoderGetBasicInfo(dec, &info);
      // The stored sample depth must match: 8 for "jxl10-8", 16 otherwise.
      EXPECT_EQ(info.bits_per_sample, bits);
      out.resize(size_t{info.xsize} * info.ysize * planes);
    } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      // The size is in bytes, two per sample.
      JxlDecoderSetImageOutBuffer(dec, &format, out.data(), out.size() * 2);
    } else if (s == JXL_DEC_FULL_IMAGE || s == JXL_DEC_SUCCESS) {
      break;
    } else {
      out.clear();
      break;
    }
  }
  JxlDecoderDestroy(dec);
  if (bits == 8) {  // decoded to 16 bits: back to the stored 8-bit codes
    // Rounds v * 255 / 65535; for example 65535 becomes 255 and 257 becomes 1.
    for (uint16_t& v : out) v = static_cast<uint16_t>((v * 255 + 32767) / 65535);
  }
  return out;
}

struct Error {
  double mean = 0, max = 0;
};

Error Compare(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  Error e;
  // Mismatched or empty inputs give 1e9 for both, so every tolerance check fails.
  if (a.size() != b.size() || a.empty()) return {1e9, 1e9};
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = std::fabs(double(a[i]) - b[i]);
    e.mean += d;
    e.max = std::max(e.max, d);
  }
  e.mean /= a.size();
  return e;
}

// JPEG XL options start at 10: 10, 12, 20, 25, 30 and 35.
bool IsJxl(const Output& o) { return o.option >= 10; }
// Option 3 at 16 bits is not lossy here and counts as lossless JPEG below.
bool IsLossyJpeg(const Output& o) { return o.bits == 8 && (o.option == 3 || o.option == 4); }

TEST_F(DngWriterFiles, StructureIsSound) {
  for (const Written& w : *files_) {
    SCOPED_TRACE(w.out.name);
    const tifftest::File f = tifftest::File::Load(w.path);
    EXPECT_TRUE(f.problems.empty()) << (f.problems.empty() ? "" : f.problems.front());
    const tifftest::Ifd& ifd = f.ifd0;
    const uint32_t expectedCompression = w.out.uncompressed   ? ccUncompressed
                                         : IsJxl(w.out)       ? ccJXL
                                         : IsLossyJpeg(w.out) ? ccLossyJPEG
                                                              : ccJPEG;
    EXPECT_EQ(f.Value(ifd.Get(tcCompression)), expectedCompression);
    EXPECT_EQ(f.Value(ifd.Get(tcPhotometricInterpretation)), piLinearRaw);
    EXPECT_EQ(f.Value(ifd.Get(tcSamplesPerPixel)), w.out.planes);
    // BitsPerSample follows the chosen depth, not the image type: "rgb-ljpeg-8" is handed 16-bit
    // samples yet must say 8.
    EXPECT_EQ(f.Value(ifd.Get(tcBitsPerSample)), w.out.bits == 8 ? 8u : 16u);
    EXPECT_EQ(ifd.Has(tcLinearizationTable), w.out.TableEntries() > 0);
    EXPECT_EQ(ifd.Has(tcColorMatrix1), w.out.planes == 3);
    // Index 1 is the second byte of each version, 7 or 4 here.
    const uint32_t version = f.Value(ifd.Get(tcDNGVersion), 1);
    const uint32_t backward = f.Value(ifd.Get(tcDNGBackwardVersion), 1);
    EXPECT_EQ(version, IsJxl(w.out) ? 7u : 4u);
    // Lossy JPEG needs readers of version 4 at least and JPEG XL version 7, while the other files
    // stay readable from version 1.
    EXPECT_EQ(backward, IsJxl(w.out) ? 7u : IsLossyJpeg(w.out) ? 4u : 1u);
    if (expectedCompression == ccJXL) {
      EXPECT_EQ(f.Value(ifd.Get(tcJXLDecodeSpeed)), 4u);
      // Option 10 gives effort 1; 20, 25, 30 and 35 are multiples of 5 and give 5; 12 gives 3.
      EXPECT_EQ(f.Value(ifd.Get(tcJXLEffort)), w.out.option == 10 ? 1u : (w.out.option % 5 == 0 ? 5u : 3u));
    }
  }
}

TEST_F(DngWriterFiles, LibRawReadsUncompressedAndLosslessBitExact) {
  for (const Written& w : *files_) {
    if (IsJxl(w.out) || IsLossyJpeg(w.out)) continue;
    SCOPED_TRACE(w.out.name);
    Decoded d = ReadWithLibRaw(w.path);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, kWidth);
    ASSERT_EQ(d.height, kHeight);
    ASSERT_EQ(d.planes, w.out.planes);
    std::vector<uint16_t> expected = w.codes;  // LibRaw applies the linearization table
    if (!w.table.empty()) {
      // Codes never exceed the top code, so they index within the table.
      for (uint16_t& v : expected) v = w.table[v];
    }
    EXPECT_TRUE(d.samples == expected);
  }
}

TEST_F(DngWriterFiles, LossyJpegTilesStayWithinTolerance) {
  // Tolerance at qualities 97 and 92 on the stored 8-bit codes: mean below 1.5, maximum 12.
  for (const Written& w : *files_) {
    if (!IsLossyJpeg(w.out)) continue;
    SCOPED_TRACE(w.out.name);
    const tifftest::File f = tifftest::File::Load(w.path);
    const Error e =
        Compare(Reassemble(f, w.out.planes,
                           [](const std::vector<uint8_t>& t, uint32_t, uint32_t) { return jpegtest::DecodeJpeg(t); }),
                w.codes);
    EXPECT_LT(e.mean, 1.5);
    EXPECT_LE(e.max, 12.0);
    if (w.out.planes != 3) continue;  // LibRaw's lossy reader takes three-component tiles only
    // LibRaw decodes 8-bit lossy tiles through an sRGB-style curve to 16 bits; map back to codes.
    Decoded d = ReadWithLibRaw(w.path);
    ASSERT_TRUE(d.ok) << d.error;
    // Codes from 0 to 255 mapped through the sRGB decoding curve onto 16 bits; the curve rises, so
    // lower_bound finds the first code whose value is not below LibRaw's sample.
    std::vector<uint16_t> curve(256);
    for (int i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      curve[i] = static_cast<uint16_t>(65535.0 * (x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4)));
    }
    std::vector<uint16_t> codes;
    for (uint16_t v : d.samples) {
      codes.push_back(static_cast<uint16_t>(std::lower_bound(curve.begin(), curve.end(), v) - curve.begin()));
    }
    const Error l = Compare(codes, w.codes);
    // Looser than the direct decode, as LibRaw's curve and this inversion each add rounding.
    EXPECT_LT(l.mean, 2.0);
    EXPECT_LE(l.max, 14.0);
  }
}

TEST_F(DngWriterFiles, JxlTilesDecodeExactlyOrWithinTolerance) {
  for (const Written& w : *files_) {
    if (!IsJxl(w.out)) continue;
    SCOPED_TRACE(w.out.name);
    const tifftest::File f = tifftest::File::Load(w.path);
    // Only "jxl10-8" stores 8-bit samples.
    const uint32_t bits = w.out.bits == 8 ? 8 : 16;
    const std::vector<uint16_t> decoded =
        Reassemble(f, w.out.planes,
                   [&](const std::vector<uint8_t>& t, uint32_t, uint32_t) { return DecodeJxl(t, w.out.planes, bits); });
    const bool lossless = w.out.option == 10 || w.out.option == 12;
    const Error e = Compare(decoded, w.codes);
    if (lossless) {
      // Lossless tiles must give back every code exactly, with no table applied.
      EXPECT_TRUE(decoded == w.codes);
    } else {
      // Distances 0.05 to 0.3 smooth the synthetic noise (sigma 0.5 % of the range): mean error
      // below 0.5 % of the range and maximum below 3 %.
      EXPECT_LT(e.mean, 0.005 * 65535) << "mean " << e.mean << " max " << e.max;
      EXPECT_LT(e.max, 0.03 * 65535) << "mean " << e.mean << " max " << e.max;
    }
  }
}

TEST_F(DngWriterFiles, ExiftoolValidatesWithoutWarnings) {
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  std::vector<std::string> argv = {exiftool, "-validate", "-warning", "-a", "-q"};
  std::vector<const Written*> checked;
  for (const Written& w : *files_) {
    if (IsJxl(w.out)) continue;  // exiftool 12.57 knows neither compression 52546 nor its tags
    argv.push_back(w.path.string());
    checked.push_back(&w);
  }
  const tooltest::Result r = tooltest::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Each file prints "Validate : OK" and nothing else.
  size_t oks = 0, pos = 0;
  while ((pos = r.output.find("Validate", pos)) != std::string::npos) {
    // For a last line without a newline, end is npos, the substring runs to the end and the next
    // search from npos stops the loop.
    const size_t end = r.output.find('\n', pos);
    const std::string line = r.output.substr(pos, end - pos);
    EXPECT_NE(line.find(": OK"), std::string::npos) << line;
    oks += line.find(": OK") != std::string::npos;
    pos = end;
  }
  EXPECT_EQ(oks, checked.size());
  EXPECT_EQ(r.output.find("Warning"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
}

// The files the raw converters develop: 16-bit RGB uncompressed, 10-bit (linearized) RGB
// lossless JPEG, 16-bit RGB lossless JPEG and the monochrome lossless file.
std::vector<const Written*> DevelopSet(const std::vector<Written>& files, bool withMono) {
  // Always three files: withMono swaps "rgb-ljpeg-16" for "mono-ljpeg-16".
  std::vector<const Written*> set;
  for (const Written& w : files) {
    const bool pick = (w.out.name == "rgb-none-16" || w.out.name == "rgb-ljpeg-10" ||
                       (!withMono && w.out.name == "rgb-ljpeg-16") || (withMono && w.out.name == "mono-ljpeg-16"));
    if (pick) set.push_back(&w);
  }
  return set;
}

TEST_F(DngWriterFiles, DarktableDevelopsUncompressedAndLossless) {
  const std::string darktable = tooltest::FindTool("darktable-cli");
  if (darktable.empty()) GTEST_SKIP() << "darktable-cli is not installed (scripts/install-deps installs it)";
  // Separate folders for input, output and configuration, and an in-memory library, so the run
  // touches no user settings or database.
  TempDir in, out, config;
  const auto set = DevelopSet(*files_, true);
  // The input folder holds only the chosen files, as darktable is given the folder, not a list.
  for (const Written* w : set) std::filesystem::copy_file(w->path, in.path() / w->path.filename());
  const tooltest::Result r = tooltest::Run({darktable, in.path().string(), (out.path() / "$(FILE_NAME).png").string(),
                                            "--core", "--configdir", config.path().string(), "--library", ":memory:"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("rawspeed] ("), std::string::npos) << r.output;  // a rawspeed decoding error
  for (const Written* w : set) {
    const auto png = out.path() / (w->path.stem().string() + ".png");
    // Over 1000 bytes separates a developed picture from an empty or failed output.
    EXPECT_TRUE(std::filesystem::exists(png) && std::filesystem::file_size(png) > 1000) << w->out.name << "\n"
                                                                                        << r.output;
  }
}

TEST_F(DngWriterFiles, RawTherapeeDevelopsUncompressedAndLossless) {
  const std::string rawtherapee = tooltest::FindTool("rawtherapee-cli");
  if (rawtherapee.empty()) GTEST_SKIP() << "rawtherapee-cli is not installed (scripts/install-deps installs it)";
  TempDir out, home;
  // RawTherapee 5.9 loads no single-plane linear DNG, so only the colour files go to it.
  const auto set = DevelopSet(*files_, false);
  // HOME points into a temporary folder so RawTherapee keeps its settings there; the input files
  // follow "-c".
  std::vector<std::string> argv = {
      "/usr/bin/env", "HOME=" + home.path().string(), rawtherapee, "-o", out.path().string(), "-n", "-Y", "-c"};
  for (const Written* w : set) argv.push_back(w->path.string());
  const tooltest::Result r = tooltest::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
  for (const Written* w : set) {
    const auto png = out.path() / (w->path.stem().string() + ".png");
    EXPECT_TRUE(std::filesystem::exists(png) && std::filesystem::file_size(png) > 1000) << w->out.name << "\n"
                                                                                        << r.output;
  }
}

}  // namespace
