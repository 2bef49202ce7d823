// The DNG builder on synthetic developed records: status codes, output names, the stage-1
// image (8-bit packing, monochrome), levels and linearization, white balance, maker note,
// XMP and EXIF, previews; and that a failed write leaves nothing behind.
#include <exempi/xmpconsts.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "develop/LensCorrection.h"
#include "dng/dng_errors.h"
#include "dng/dng_negative.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_stream.h"
#include "dng/dng_xmp.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/DngBuilder.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/ExiftoolValidate.h"
#include "dngoutput/tests/JpegTestDecode.h"
#include "dngoutput/tests/ToolRunner.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

namespace fs = std::filesystem;
using dngtest::TempDir;

// A record as development leaves it: 16-bit RGB samples within [0, 2^bits - 1], levels encoded.
std::unique_ptr<RawImage> MakeRecord(int width, int height, int bits) {
  auto image = std::make_unique<RawImage>();
  image->width = width;
  image->height = height;
  // Rows are stored without padding: three 16-bit samples per pixel make six bytes, so a 40-pixel
  // row takes 240 bytes.
  image->rgbRowBytes = width * 6;
  image->rgbImage = AlignedAllocArray<uint16_t>(int64_t{width} * height * 3);
  // This is the largest code for the requested depth, for example 16383 for 14 bits or 255 for 8
  // bits; every sample written below stays at or under it.
  const uint32_t maxCode = (1u << bits) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t* p = image->rgbImage.get() + (int64_t{y} * width + x) * 3;
      // Red ramps across the row from 0 to maxCode. The divisor is at least 1, so a one-pixel-wide
      // record cannot divide by zero. For width 40 at 14 bits, x = 39 gives 16383 * 39 / 39 =
      // 16383.
      p[0] = static_cast<uint16_t>(maxCode * x / std::max(width - 1, 1));
      // Green ramps down the rows to half the range: for height 30 at 14 bits, y = 29 gives 16383
      // * 29 / 29 / 2 = 8191.
      p[1] = static_cast<uint16_t>(maxCode * y / std::max(height - 1, 1) / 2);
      // Blue sits near a third of the range and varies by 0 to 6 with position. At 14 bits with x
      // + y = 10 it is 5461 + 3 = 5464.
      p[2] = static_cast<uint16_t>(maxCode / 3 + (x + y) % 7);
    }
  }
  // bitsPerSample stays 14 whatever depth the samples use. The depth under test reaches the
  // builder through the bit-depth option and the white levels set below.
  image->bitsPerSample = 14;
  std::strcpy(image->cameraMake, "Canon");
  std::strcpy(image->cameraModel, "Canon EOS R5");
  std::strcpy(image->modelName, "EOS R5");
  image->cameraModelId = 0x80000421;
  image->iso = 100;
  image->orientation = 1;
  image->defaultCrop[0] = 0, image->defaultCrop[1] = 0, image->defaultCrop[2] = width, image->defaultCrop[3] = height;
  image->wbAsShot[0] = 2.0f, image->wbAsShot[1] = 1.0f, image->wbAsShot[2] = 1.5f;
  image->wbSetC[0] = 2.0f, image->wbSetC[1] = 1.0f, image->wbSetC[2] = 1.5f;
  // Every plane's white level is maxCode, so the levels match the sample range unless a test
  // overrides them.
  for (uint16_t& w : image->whiteLevel) w = static_cast<uint16_t>(maxCode);
  // Records of 11 bits or fewer get a count of 4096 here; deeper records get 0.
  image->lutCount = bits <= 11 ? 4096 : 0;
  return image;
}

// These are the builder switches each test starts from; a test changes only the ones it is about.
struct Options {
  int profileType = 1;
  int bitDepth = 14;
  int compressionType = 1;
  bool preserveExif = true;
  bool preserveMakernote = true;
  bool includeXmp = true;
  int previewSize = 0;
  int previewQuality = 0;
  bool overwrite = false;
  bool monochrome = false;
  bool distortionAsOpcode = false;
  bool caAsOpcode = false;
  bool vignetteAsOpcode = false;
};

// The source path is fixed, so the original-file-name tag always ends in IMG_0042.CR3. output
// works both ways: it carries the requested name in and the name actually written out, which
// differs when the requested name is taken.
int Build(RawImage& image, std::string& output, const Options& o = {}) {
  return BuildAndWriteDng("/photos/IMG_0042.CR3", output, image, o.profileType, nullptr, 0, o.bitDepth,
                          o.compressionType, o.distortionAsOpcode, o.caAsOpcode, o.vignetteAsOpcode, 1, 1, 0,
                          o.preserveExif, o.preserveMakernote, o.includeXmp, o.previewSize, o.previewQuality,
                          o.overwrite, o.monochrome);
}

// Every directory entry counts, folders included, so a leftover temporary or partial file shows up
// as an extra entry.
size_t FileCount(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The raw image's directory: IFD0 without previews, else the first SubIFD.
const tifftest::Ifd& RawIfd(const tifftest::File& f) {
  return f.ifd0.subIfds.empty() ? f.ifd0 : f.ifd0.subIfds.front();
}

// Returns the tag's values in order, or an empty vector when the directory lacks the tag, so
// comparing with an expected vector also checks that the tag is present.
std::vector<uint32_t> Values(const tifftest::File& f, const tifftest::Ifd& ifd, uint16_t code) {
  std::vector<uint32_t> v;
  if (!ifd.Has(code)) return v;
  for (uint32_t i = 0; i < ifd.Get(code).count; ++i) v.push_back(f.Value(ifd.Get(code), i));
  return v;
}

// The JPEG preview (the last SubIFD) decoded.
std::vector<uint16_t> DecodePreview(const tifftest::File& f, uint32_t* width, uint32_t* height,
                                    uint32_t* channels = nullptr) {
  // With fewer than two SubIFDs there is no preview beside the raw image. The empty result lets
  // callers detect that case.
  if (f.ifd0.subIfds.size() < 2) return {};
  const tifftest::Ifd& jpegIfd = f.ifd0.subIfds.back();
  // Tags 273 and 279, the TIFF strip offset and byte count, locate the JPEG stream; only their
  // first values are read.
  const uint32_t start = f.Value(jpegIfd.Get(273)), length = f.Value(jpegIfd.Get(279));
  // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap around and pass the bounds
  // check.
  if (uint64_t{start} + length > f.data.size()) return {};
  return jpegtest::DecodeJpeg(std::vector<uint8_t>(f.data.begin() + start, f.data.begin() + start + length), width,
                              height, channels);
}

// Reads the i-th rational of an entry from its raw bytes, eight bytes per value, numerator first.
// A zero denominator yields 0.0 instead of a division.
double Rational(const tifftest::Entry& e, uint32_t i) {
  uint32_t n, d;
  std::memcpy(&n, e.bytes.data() + 8 * i, 4);
  std::memcpy(&d, e.bytes.data() + 8 * i + 4, 4);
  return d ? static_cast<double>(n) / d : 0.0;
}

// An opcode of a chosen version and flags that changes nothing when applied, or that cannot be
// applied at all.
class test_opcode : public dng_opcode {
 public:
  // The opcode type is always FixBadPixelsConstant; only the version, the flags and whether Apply
  // works vary between uses.
  test_opcode(uint32_t version, uint32_t flags, bool applies = true)
      : dng_opcode(dngOpcode_FixBadPixelsConstant, version, flags), fApplies(applies) {}
  void Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image) override {
    // With fApplies false the call goes on to the base class Apply. The stage-building failure
    // case depends on that to make the build fail.
    if (!fApplies) dng_opcode::Apply(host, negative, image);
  }
  // Writes eight zero bytes of parameters, so the opcode lists still serialize.
  void PutData(dng_stream& stream) const override {
    stream.Put_uint32(0);
    stream.Put_uint32(0);
  }

 private:
  bool fApplies;
};

// Installs the builder's negative hook for one scope.
struct NegativeHook {
  // Each instance replaces the hook, even with an empty function. The destructor clears it, so no
  // later case or test sees a leftover hook.
  explicit NegativeHook(std::function<void(dng_negative&)> f) { SetDngBuilderNegativeHookForTesting(std::move(f)); }
  ~NegativeHook() { SetDngBuilderNegativeHookForTesting(nullptr); }
};

TEST(DngBuilder, StatusCodesAndNothingLeftBehind) {
  // Each case is one failing build: the status it must return, a change to the record, options or
  // output path before the build, and an optional hook that edits the negative.
  struct Case {
    const char* name;
    int expected;
    std::function<void(RawImage&, Options&, std::string& output)> setUp;
    std::function<void(dng_negative&)> hook;
  };
  const Case cases[] = {
      {"no image", kErrMissingBuffer, [](RawImage& i, Options&, std::string&) { i.rgbImage.reset(); }, nullptr},
      {"no width", kErrInvalidImageValues, [](RawImage& i, Options&, std::string&) { i.width = 0; }, nullptr},
      {"model without profile", kErrNoCameraProfile,
       [](RawImage& i, Options&, std::string&) { i.cameraModelId = 0x80000213; }, nullptr},
      {"user profile on a model outside the table", kErrNoCameraProfile,
       [](RawImage& i, Options& o, std::string&) {
         // A model outside the table together with profile type 9910 fails in colour;
         // MonochromeNeedsNoProfile builds the same pair successfully.
         i.cameraModelId = 0x12345;
         o.profileType = 9910;
       },
       nullptr},
      {"maker note shorter than its size", kErrInvalidImageValues,
       [](RawImage& i, Options&, std::string&) {
         // The note claims 1 << 20 bytes while only three are present, and the build must reject
         // this with kErrInvalidImageValues.
         i.makerNoteOffset = 100;
         i.makerNote = {1, 2, 3};
         i.makerNoteSize = 1u << 20;
       },
       nullptr},
      {"missing folder", kErrDngOpenFailed,
       [](RawImage&, Options&, std::string& out) { out = (fs::path(out).parent_path() / "no" / "x.dng").string(); },
       nullptr},
      {"required opcode of a later version", kErrDngRawStage,
       [](RawImage&, Options& o, std::string&) { o.previewSize = 1; },
       [](dng_negative& n) { n.OpcodeList2().Append(std::make_unique<test_opcode>(dngVersion_1_5_0_0, 0)); }},
      {"stage building fails", kErrDngBuildException, [](RawImage&, Options& o, std::string&) { o.previewSize = 1; },
       [](dng_negative& n) { n.OpcodeList3().Append(std::make_unique<test_opcode>(dngVersion_1_3_0_0, 0, false)); }},
  };
  // For every case the output path must come back unchanged and the temporary folder must stay
  // empty: no file, partial file or temporary is left after a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case gets a fresh 40 by 30, 14-bit record, so one case's changes never reach another.
    auto image = MakeRecord(40, 30, 14);
    Options o;
    std::string output = (dir.path() / "photo.dng").string();
    c.setUp(*image, o, output);
    // Copied after setUp, so the missing-folder case is compared with its own altered path.
    const std::string requested = output;
    // The hook is installed before the build and removed at the end of the iteration; a null hook
    // installs none.
    NegativeHook hook(c.hook);
    EXPECT_EQ(Build(*image, output, o), c.expected);
    EXPECT_EQ(output, requested);
    EXPECT_EQ(FileCount(dir.path()), 0u);
  }
}

TEST(DngBuilder, WithoutPreviewsStagesAreNotBuilt) {
  // The same opcodes as above fail nothing when no preview needs the stage images.
  TempDir dir;
  auto image = MakeRecord(40, 30, 14);
  std::string output = (dir.path() / "photo.dng").string();
  // These are the two opcodes that make the status test's builds fail when a preview is requested.
  NegativeHook hook([](dng_negative& n) {
    n.OpcodeList2().Append(std::make_unique<test_opcode>(dngVersion_1_5_0_0, 0));
    n.OpcodeList3().Append(std::make_unique<test_opcode>(dngVersion_1_3_0_0, 0, false));
  });
  // The default options request no preview, so no stage image is built and neither opcode is
  // applied.
  EXPECT_EQ(Build(*image, output), 0);
  const auto f = tifftest::File::Load(output);
  // Both opcode lists, tags 51009 and 51022, are still written to the file.
  EXPECT_TRUE(f.ifd0.Has(51009));
  EXPECT_TRUE(f.ifd0.Has(51022));
  // Without a preview there are no SubIFDs, and the raw image lives in IFD0.
  EXPECT_TRUE(f.ifd0.subIfds.empty());
}

TEST(DngBuilder, MonochromeNeedsNoProfile) {
  TempDir dir;
  auto image = MakeRecord(40, 30, 16);
  // This model and profile type 9910 are the pair that fails with kErrNoCameraProfile in colour.
  image->cameraModelId = 0x12345;
  Options o;
  o.profileType = 9910;
  o.monochrome = true;
  o.bitDepth = 16;
  // The sample check below reads the raw strip directly as 16-bit values, which relies on this
  // 16-bit, compression-0 setting.
  o.compressionType = 0;
  o.previewSize = 1;
  std::string output = (dir.path() / "mono.dng").string();
  ASSERT_EQ(Build(*image, output, o), 0);
  const auto f = tifftest::File::Load(output);
  EXPECT_TRUE(f.problems.empty());
  const tifftest::Ifd& raw = RawIfd(f);
  EXPECT_EQ(Values(f, raw, 277), std::vector<uint32_t>{1});  // one sample per pixel
  // The colour tags must be absent: matrix, calibration, analog balance, as-shot neutral and
  // profile name, tags 50721, 50723, 50727, 50728 and 50936.
  for (uint16_t tag : {50721, 50723, 50727, 50728, 50936}) EXPECT_FALSE(f.ifd0.Has(tag)) << tag;
  EXPECT_EQ(Values(f, f.ifd0, 262), std::vector<uint32_t>{1});  // grey thumbnail
  // The stored plane is the green one.
  const uint32_t offset = f.Value(raw.Get(273));
  // Checks the first pixel, an inner one and the last. For 40 by 30 the last is k = 1199, whose
  // green sample in the record sits at index 3 * 1199 + 1 = 3598.
  for (int k : {0, 7, 40 * 30 - 1}) {
    uint16_t stored;
    // Bytes are copied in host order, so the comparison assumes the file and the host use the same
    // byte order.
    std::memcpy(&stored, f.data.data() + offset + 2 * k, 2);
    EXPECT_EQ(stored, image->rgbImage[3 * k + 1]) << k;
  }
}

TEST(DngBuilder, FreeNamesAndOverwrite) {
  TempDir dir;
  const std::string base = (dir.path() / "photo.dng").string();
  // Each call builds a fresh 16 by 16 record into the same requested name and returns the file
  // name actually written.
  auto build = [&](bool overwrite) {
    auto image = MakeRecord(16, 16, 14);
    std::string output = base;
    Options o;
    o.overwrite = overwrite;
    EXPECT_EQ(Build(*image, output, o), 0);
    return fs::path(output).filename().string();
  };
  EXPECT_EQ(build(false), "photo.dng");
  // photo.dng already exists, so the next free name inserts -2 before the extension.
  EXPECT_EQ(build(false), "photo-2.dng");
  fs::create_directory(dir.path() / "photo-3.dng");  // a folder takes a name too
  // photo-3.dng is taken by a folder, so the search moves on to photo-4.dng.
  EXPECT_EQ(build(false), "photo-4.dng");
  // Shrinks the first output to a six-byte text, so a size above 1000 bytes afterwards shows that
  // the overwrite wrote a whole DNG.
  std::ofstream(base, std::ios::trunc) << "edited";
  // With overwrite, the requested name is reused although it exists.
  EXPECT_EQ(build(true), "photo.dng");
  EXPECT_GT(fs::file_size(base), 1000u);
  EXPECT_EQ(FileCount(dir.path()), 4u);  // three files and the folder, no temporary
}

TEST(DngBuilder, FailedWriteLeavesNoFileAndTheEditedFileIntact) {
  // New name, and the replacement of an edited file: a failure leaves no new file, no temporary
  // file and the edited file as it was.
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "replacing" : "new name");
    TempDir dir;
    // 300 by 200 pixels of 16-bit RGB come to 360,000 bytes of samples, far above the 20,000-byte
    // limit set below.
    auto image = MakeRecord(300, 200, 14);
    std::string output = (dir.path() / "photo.dng").string();
    // A file with known text, so the check below can tell whether it survived.
    if (overwrite) std::ofstream(output) << "edited";
    Options o;
    o.overwrite = overwrite;
    // A file-size limit stands in for a full disk: the writes fail part way.
    struct rlimit old;
    // The old limit is saved so it can be restored right after the build.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, and the builder must report that error.
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = Build(*image, output, o);
    // The limit and the signal handler are restored before any check, so later writes by the test
    // program are not limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(status, kErrDngWriteException);
    // After a failure the folder holds only the edited file when replacing, and nothing with a new
    // name.
    EXPECT_EQ(FileCount(dir.path()), overwrite ? 1u : 0u);
    if (overwrite) {
      std::ifstream in(output);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "edited");
    }
  }
}

TEST(DngBuilder, EightBitPackingForLossyJpeg) {
  TempDir dir;
  // An 8-bit record: every sample is at most 255.
  auto image = MakeRecord(64, 48, 8);
  // Keeps a copy of the 16-bit samples, because the build packs the same buffer in place.
  const std::vector<uint16_t> before(image->rgbImage.get(), image->rgbImage.get() + 64 * 48 * 3);
  Options o;
  o.bitDepth = 8;
  o.compressionType = 3;
  std::string output = (dir.path() / "lossy.dng").string();
  ASSERT_EQ(Build(*image, output, o), 0);
  // After the build the buffer holds one byte per sample: byte k equals the low byte of former
  // sample k.
  const uint8_t* packed = reinterpret_cast<const uint8_t*>(image->rgbImage.get());
  // Checks the first sample, an inner one and the last of 64 * 48 * 3 = 9216 samples.
  for (size_t k : {size_t{0}, size_t{5}, before.size() - 1}) EXPECT_EQ(packed[k], before[k] & 0xFF) << k;
  const auto f = tifftest::File::Load(output);
  const tifftest::Ifd& raw = RawIfd(f);
  EXPECT_EQ(Values(f, raw, 258), (std::vector<uint32_t>{8, 8, 8}));
  // 34892 is the lossy JPEG compression of DNG.
  EXPECT_EQ(Values(f, raw, 259), std::vector<uint32_t>{34892});
  EXPECT_EQ(Values(f, f.ifd0, 50707), (std::vector<uint32_t>{1, 4, 0, 0}));  // lossy tiles need 1.4 readers
}

TEST(DngBuilder, LevelsAndLinearization) {
  struct Case {
    int bits;
    uint16_t white[3];
    std::vector<uint32_t> expected;
    uint32_t tableEntries;
  };
  // Each case gives the depth, the per-plane white levels, the expected WhiteLevel values and the
  // expected linearization table size, with 0 meaning no table. At 8 and 10 bits a 2^bits table
  // maps white to 65535. At 12 bits a white level of 65535 is capped at 4095, that is 2^12 - 1. At
  // 14 and 16 bits each plane's own level is kept.
  const Case cases[] = {
      {10, {1023, 1023, 1023}, {65535, 65535, 65535}, 1024}, {8, {255, 255, 255}, {65535, 65535, 65535}, 256},
      {14, {16383, 16383, 16383}, {16383, 16383, 16383}, 0}, {14, {16383, 16000, 16383}, {16383, 16000, 16383}, 0},
      {12, {65535, 65535, 65535}, {4095, 4095, 4095}, 0},    {16, {65535, 65535, 65535}, {65535, 65535, 65535}, 0},
      {16, {60000, 61000, 62000}, {60000, 61000, 62000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " white " << c.white[1]);
    TempDir dir;
    auto image = MakeRecord(32, 24, c.bits);
    // Overrides the levels MakeRecord derived from the depth.
    for (int p = 0; p < 3; ++p) image->whiteLevel[p] = c.white[p];
    Options o;
    o.bitDepth = c.bits;
    std::string output = (dir.path() / "levels.dng").string();
    ASSERT_EQ(Build(*image, output, o), 0);
    const auto f = tifftest::File::Load(output);
    const tifftest::Ifd& raw = RawIfd(f);
    EXPECT_EQ(Values(f, raw, 50717), c.expected);
    // Only the 256-entry case, the 8-bit one, stores 8-bit samples; every other case stores 16
    // bits, the 10-bit one included.
    EXPECT_EQ(Values(f, raw, 258)[0], c.tableEntries == 256 ? 8u : 16u);
    if (c.tableEntries == 0) {
      // Without a table, LinearizationTable (50712) must be absent.
      EXPECT_FALSE(raw.Has(50712));
      continue;
    }
    const std::vector<uint32_t> table = Values(f, raw, 50712);
    ASSERT_EQ(table.size(), c.tableEntries);
    EXPECT_EQ(table.front(), 0u);
    EXPECT_EQ(table.back(), 65535u);
    // The table must never decrease between its 0 at black and its 65535 at white.
    for (size_t i = 1; i < table.size(); ++i) EXPECT_GE(table[i], table[i - 1]) << i;
    if (c.bits == 10) {
      EXPECT_NEAR(table[1], 5, 1);       // the linear segment just above black
      EXPECT_NEAR(table[600], 9897, 1);  // (2^(0.3812 * 12.995535 - 5.33541) * 0.19 - 0.01) / 0.9 * 65535
    }
  }
}

TEST(DngBuilder, PreviewsOfEncodedOutputMatchTheLinearValues) {
  // A grey patch written at 8 bits (packed, lossy JPEG) or 10 bits (linearization table) has the
  // preview of the same patch written at 16 bits with the value the table gives for its code.
  constexpr int W = 64, H = 48;
  // Fills every sample with value and builds with a preview. It optionally returns the
  // linearization table and returns the mean of each channel of the decoded preview.
  auto grey = [&](int bits, uint16_t value, int compression, std::vector<uint32_t>* table) {
    TempDir dir;
    auto image = MakeRecord(W, H, bits);
    for (int64_t k = 0; k < int64_t{W} * H * 3; ++k) image->rgbImage[k] = value;
    Options o;
    o.bitDepth = bits;
    o.compressionType = compression;
    o.previewSize = 1;
    std::string output = (dir.path() / "grey.dng").string();
    EXPECT_EQ(Build(*image, output, o), 0);
    const auto f = tifftest::File::Load(output);
    if (table) *table = Values(f, RawIfd(f), 50712);
    uint32_t w = 0, h = 0, c = 0;
    const std::vector<uint16_t> pixels = DecodePreview(f, &w, &h, &c);
    double sum[3] = {};
    // Samples are interleaved R, G, B, so k % 3 picks the channel.
    for (size_t k = 0; k < pixels.size(); ++k) sum[k % 3] += pixels[k];
    std::vector<double> mean;
    // Each channel holds a third of the samples, hence 3 * sum / size; the max keeps an empty
    // decode from dividing by zero.
    for (double x : sum) mean.push_back(3.0 * x / std::max<size_t>(pixels.size(), 1));
    return mean;
  };
  for (const int bits : {8, 10}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    // The code is sixty percent of the range: 255 * 6 / 10 = 153 at 8 bits and 1023 * 6 / 10 = 613
    // at 10 bits.
    const uint16_t code = static_cast<uint16_t>(((1 << bits) - 1) * 6 / 10);
    std::vector<uint32_t> table;
    // 8 bits use compression 3, the packed lossy JPEG path; 10 bits use the default compression
    // with a table.
    const std::vector<double> encoded = grey(bits, code, bits == 8 ? 3 : 1, &table);
    ASSERT_EQ(table.size(), size_t{1} << bits);
    // Builds the same patch at 16 bits with the table's linear value for the code, table[613] in
    // the 10-bit case.
    const std::vector<double> linear = grey(16, static_cast<uint16_t>(table[code]), 1, nullptr);
    for (int c = 0; c < 3; ++c) {
      // A mean above 20 shows the preview is not near black, so the closeness check cannot pass
      // trivially.
      EXPECT_GT(encoded[c], 20.0);
      EXPECT_NEAR(encoded[c], linear[c], 2.0) << c;
    }
  }
}

TEST(DngBuilder, DefaultCropStaysInsideTheImage) {
  struct Case {
    int32_t crop[4];
    double origin[2], size[2];  // horizontal, vertical
  };
  // In the third case the size is cut to 40 - 4 = 36 by 30 - 2 = 28. In the fourth, x -5 moves to
  // 0 and y 1000 to the last row, 29, which leaves 30 - 29 = 1 row.
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0}, {40, 30}},        // none: the whole image
      {{4, 2, 32, 24}, {4, 2}, {32, 24}},      // inside
      {{4, 2, 1000, 1000}, {4, 2}, {36, 28}},  // too large: up to the edges
      {{-5, 1000, 10, 10}, {0, 29}, {10, 1}},  // origin outside: moved in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.crop[0] << "," << c.crop[1] << " " << c.crop[2] << "x" << c.crop[3]);
    TempDir dir;
    auto image = MakeRecord(40, 30, 14);
    // Copies the four crop values, origin first, then size.
    std::copy(std::begin(c.crop), std::end(c.crop), image->defaultCrop);
    std::string output = (dir.path() / "crop.dng").string();
    ASSERT_EQ(Build(*image, output), 0);
    const auto f = tifftest::File::Load(output);
    const tifftest::Ifd& raw = RawIfd(f);
    for (int i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(Rational(raw.Get(50719), i), c.origin[i]);
      EXPECT_DOUBLE_EQ(Rational(raw.Get(50720), i), c.size[i]);
    }
    EXPECT_FALSE(raw.Has(51125));  // no user crop in the record
  }
}

TEST(DngBuilder, NeutralNamesAndMakerNote) {
  TempDir dir;
  auto image = MakeRecord(20, 10, 14);
  std::strcpy(image->modelName, "EOS R5 C");
  // A zero blue multiplier; the build replaces it with 1 in the record, as checked below.
  image->wbAsShot[0] = 2.0f, image->wbAsShot[1] = 1.0f, image->wbAsShot[2] = 0.0f;
  // This offset appears in the private data as the big-endian bytes 1, 2, 3, 4.
  image->makerNoteOffset = 0x01020304;
  image->makerNoteEndianMark = 0x4949;
  image->makerNote = {'I', 'I', 0x2A, 0, 1, 2, 3, 4, 5, 6};
  image->makerNoteSize = image->makerNote.size();
  // The user crop is given in pixels on a 20 by 10 image.
  image->defaultUserCrop[0] = 1, image->defaultUserCrop[1] = 2, image->defaultUserCrop[2] = 9,
  image->defaultUserCrop[3] = 18;
  std::string output = (dir.path() / "names.dng").string();
  ASSERT_EQ(Build(*image, output), 0);
  EXPECT_EQ(image->wbAsShot[2], 1.0f);
  const auto f = tifftest::File::Load(output);
  const tifftest::Entry& neutral = f.ifd0.Get(50728);
  // The neutral is the reciprocal of each multiplier: 1 / 2 = 0.5, then 1 / 1, and 1 for blue
  // after its zero became 1.
  EXPECT_DOUBLE_EQ(Rational(neutral, 0), 0.5);
  EXPECT_DOUBLE_EQ(Rational(neutral, 1), 1.0);
  EXPECT_DOUBLE_EQ(Rational(neutral, 2), 1.0);
  // Text runs up to the first zero byte, so trailing padding does not matter.
  auto text = [&](uint16_t code) {
    const auto& b = f.ifd0.Get(code).bytes;
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
  };
  EXPECT_EQ(text(50708), "Canon EOS R5 C");  // "Canon" and the model name
  EXPECT_EQ(text(50709), "Canon EOS R5");    // the file's model text, as it differs
  // Only the source path's file name is kept, without its folders.
  EXPECT_EQ(text(50827), "IMG_0042.CR3");
  // The private data layout is a six-byte signature with its zero, a four-byte tag, a big-endian
  // length of 16, then the endian mark, the original offset and the ten note bytes: 2 + 4 + 10 =
  // 16.
  const std::vector<uint8_t> expected = {'A', 'd', 'o', 'b', 'e', 0,   'M', 'a',  'k', 'N', 0, 0, 0, 16, 'I',
                                         'I', 1,   2,   3,   4,   'I', 'I', 0x2A, 0,   1,   2, 3, 4, 5,  6};
  EXPECT_EQ(f.ifd0.Get(50740).bytes, expected);
  const tifftest::Entry& userCrop = RawIfd(f).Get(51125);
  // The crop becomes fractions of the image: the first value is 1 / 10 = 0.1 and the fourth is 18
  // / 20 = 0.9.
  EXPECT_DOUBLE_EQ(Rational(userCrop, 0), 0.1);
  EXPECT_DOUBLE_EQ(Rational(userCrop, 3), 0.9);

  // Without the switch, or with an empty maker note, no private data.
  for (int variant = 0; variant < 2; ++variant) {
    auto again = MakeRecord(20, 10, 14);
    // An offset alone must not produce private data.
    again->makerNoteOffset = 100;
    Options o;
    if (variant == 0) {
      again->makerNote = {1, 2, 3};
      again->makerNoteSize = 3;
      o.preserveMakernote = false;
    }
    // Both passes request the same name. The second finds plain.dng taken and writes plain-2.dng,
    // and Build updates out2, so the right file is loaded.
    std::string out2 = (dir.path() / "plain.dng").string();
    ASSERT_EQ(Build(*again, out2, o), 0);
    EXPECT_FALSE(tifftest::File::Load(out2).ifd0.Has(50740)) << variant;
  }
}

TEST(DngBuilder, XmpEmbeddedWithExifAndPreviews) {
  // The path is empty when the tool is not found, and the external validation below is then
  // skipped.
  const std::string exiftool = tooltest::FindTool("exiftool");
  TempDir dir;
  auto image = MakeRecord(1200, 800, 14);
  // Orientation 6 must reach IFD0 as is, while the thumbnail and preview sizes below stay in the
  // stored landscape shape.
  image->orientation = 6;
  image->outputXmp =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/")"
      R"( xmlns:exif="http://ns.adobe.com/exif/1.0/" tiff:Make="Canon" tiff:Model="Canon EOS R5")"
      R"( exif:ExposureTime="1/60" exif:DateTimeOriginal="2024-05-01T10:20:30")"
      R"( exif:GPSLatitude="48,51.5N" exif:GPSLongitude="2,21.1E" xmp:ModifyDate="2024-05-02T08:00:00")"
      R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
      R"(<dc:creator><rdf:Seq><rdf:li>Ann Author</rdf:li></rdf:Seq></dc:creator>)"
      R"(<dc:rights><rdf:Alt><rdf:li xml:lang="x-default">(c) Ann</rdf:li></rdf:Alt></dc:rights>)"
      R"(<dc:description><rdf:Alt><rdf:li xml:lang="x-default">Bridge</rdf:li></rdf:Alt></dc:description>)"
      R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";
  Options o;
  o.previewSize = 1;
  std::string output = (dir.path() / "meta.dng").string();
  ASSERT_EQ(Build(*image, output, o), 0);
  // The build takes the packet out of the record.
  EXPECT_TRUE(image->outputXmp.empty());
  const auto f = tifftest::File::Load(output);
  EXPECT_TRUE(f.problems.empty());
  EXPECT_TRUE(f.ifd0.Has(700));
  EXPECT_EQ(Values(f, f.ifd0, 274), std::vector<uint32_t>{6});
  // Exactly one EXIF directory, holding the exposure time (33434) and the original date (36867)
  // from the packet.
  ASSERT_EQ(f.ifd0.exif.size(), 1u);
  EXPECT_TRUE(f.ifd0.exif[0].Has(33434));
  EXPECT_TRUE(f.ifd0.exif[0].Has(36867));
  // IFD0's text tags and the GPS directory come from the packet too.
  auto text = [&](uint16_t code) {
    if (!f.ifd0.Has(code)) return std::string("(none)");
    const auto& b = f.ifd0.Get(code).bytes;
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
  };
  EXPECT_EQ(text(271), "Canon");
  EXPECT_EQ(text(272), "Canon EOS R5");
  // The ISO modify date becomes the EXIF form, with colons and a space.
  EXPECT_EQ(text(306), "2024:05:02 08:00:00");
  EXPECT_EQ(text(315), "Ann Author");
  EXPECT_EQ(text(33432), "(c) Ann");
  EXPECT_EQ(text(270), "Bridge");
  ASSERT_EQ(f.ifd0.gps.size(), 1u);
  EXPECT_TRUE(f.ifd0.gps[0].Has(2));  // latitude
  EXPECT_TRUE(f.ifd0.gps[0].Has(4));  // longitude
  // IFD0: the thumbnail; SubIFDs: the raw image, then the 1024-pixel JPEG preview.
  EXPECT_EQ(Values(f, f.ifd0, 256), std::vector<uint32_t>{256});
  // 1200 by 800 scaled to 256 wide gives 800 * 256 / 1200 = 170.7 rows, rounded to 171.
  EXPECT_EQ(Values(f, f.ifd0, 257), std::vector<uint32_t>{171});
  ASSERT_EQ(f.ifd0.subIfds.size(), 2u);
  // NewSubFileType 0 marks the first SubIFD as the main image.
  EXPECT_EQ(Values(f, f.ifd0.subIfds[0], 254), std::vector<uint32_t>{0});
  EXPECT_EQ(Values(f, f.ifd0.subIfds[1], 256), std::vector<uint32_t>{1024});
  uint32_t w = 0, h = 0;
  const auto pixels = DecodePreview(f, &w, &h);
  EXPECT_FALSE(pixels.empty());
  EXPECT_EQ(w, 1024u);
  // 800 * 1024 / 1200 = 682.7, rounded to 683.
  EXPECT_EQ(h, 683u);

  if (!exiftool.empty()) {
    EXPECT_EQ(tooltest::ExiftoolValidationProblems(exiftool, output), std::vector<std::string>{});
  }

  // Without pass-through the packet stays in the record and the file has no XMP.
  auto plain = MakeRecord(40, 30, 14);
  // The first build emptied its record's packet, so this uses a minimal one; the other branch
  // covers a packet that was left in place.
  plain->outputXmp = image->outputXmp.empty() ? "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>" : image->outputXmp;
  Options none;
  none.preserveExif = false;
  none.includeXmp = false;
  std::string out2 = (dir.path() / "noxmp.dng").string();
  ASSERT_EQ(Build(*plain, out2, none), 0);
  // With neither EXIF nor XMP pass-through, the build leaves the packet in the record.
  EXPECT_FALSE(plain->outputXmp.empty());
  EXPECT_FALSE(tifftest::File::Load(out2).ifd0.Has(700));
}

TEST(DngBuilder, PreviewShowsTheWarpOfTheDistortionOpcode) {
  // Barrel correction that moves the corners by about 30 pixels and the centre by nothing; a
  // smooth pattern, so that resampling before or after the output encoding hardly differs.
  constexpr int W = 480, H = 320;
  // A single plane with radial terms 1 and -0.1, centred on the image.
  LensWarpModel model;
  model.planeCount = 1;
  model.projection = 1;
  model.radial[0][0] = 1.0;
  model.radial[0][1] = -0.1;
  model.centerX = model.centerY = 0.5;
  // Half the diagonal is 0.5 * hypot(480, 320), about 288.4 pixels; it scales r so that the
  // corners sit near 1.
  const double halfDiagonal = 0.5 * std::hypot(W, H);

  for (const bool monochrome : {false, true}) {
    SCOPED_TRACE(monochrome ? "monochrome" : "colour");
    TempDir dir;
    // The full-size preview of a DNG: without lens data, with the distortion as opcode, or with
    // the pixels warped before the build.
    enum Variant { kPlain, kOpcode, kWarpedPixels };
    // Every variant attaches the same model. Only kOpcode requests the distortion as an opcode,
    // and kWarpedPixels warps the samples itself before the build. Returns the decoded preview and
    // sets channels to its channel count.
    auto preview = [&](Variant variant, uint32_t& channels) {
      auto image = MakeRecord(W, H, 14);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          uint16_t* p = image->rgbImage.get() + (int64_t{y} * W + x) * 3;
          // Values stay within 0 to 10000 and change slowly, so neighbouring pixels differ little.
          const double v = 5000.0 + 2500.0 * std::sin(x * 0.13) + 2500.0 * std::sin(y * 0.11);
          p[0] = p[1] = p[2] = static_cast<uint16_t>(v);
          // Red is scaled to 80 percent, so the three planes are not identical.
          p[0] = static_cast<uint16_t>(v * 0.8);
        }
      }
      image->lensWarpModel = std::make_unique<LensWarpModel>(model);
      if (variant == kWarpedPixels) {
        // The warp reads from this copy and writes into the record's buffer.
        std::vector<uint16_t> source(image->rgbImage.get(), image->rgbImage.get() + W * H * 3);
        const Rgb16ImageView from{source.data(), W, H, W * 6}, to{image->rgbImage.get(), W, H, W * 6};
        EXPECT_EQ(ApplyLensWarp(from, to, &model, nullptr), 0);
      }
      Options o;
      // Preview size 3 yields a full-size preview, as the width and height checks below confirm.
      o.previewSize = 3;
      o.previewQuality = 2;
      o.monochrome = monochrome;
      o.distortionAsOpcode = variant == kOpcode;
      std::string output = (dir.path() / "warp.dng").string();
      EXPECT_EQ(Build(*image, output, o), 0);
      const auto f = tifftest::File::Load(output);
      // Opcode list 3 (51022) must be present exactly when the distortion went in as an opcode.
      EXPECT_EQ(RawIfd(f).Has(51022), variant == kOpcode);
      uint32_t w = 0, h = 0;
      std::vector<uint16_t> pixels = DecodePreview(f, &w, &h, &channels);
      EXPECT_EQ(w, uint32_t{W});
      EXPECT_EQ(h, uint32_t{H});
      // Removed so the next variant writes under the same name.
      fs::remove(output);
      return pixels;
    };
    uint32_t channels = 0;
    const std::vector<uint16_t> plain = preview(kPlain, channels);
    const std::vector<uint16_t> opcode = preview(kOpcode, channels);
    const std::vector<uint16_t> warped = preview(kWarpedPixels, channels);
    // channels holds the count from the last call; all three calls use the same mode.
    ASSERT_EQ(channels, monochrome ? 1u : 3u);
    ASSERT_EQ(plain.size(), size_t{W} * H * channels);
    ASSERT_EQ(opcode.size(), plain.size());
    ASSERT_EQ(warped.size(), plain.size());

    // Mean difference near the centre (r < 0.15) and in the outer ring (r > 0.7).
    auto difference = [&](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, double lo, double hi) {
      double sum = 0.0, count = 0.0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          // The pixel centre's distance from the image centre divided by the half diagonal: 0 at
          // the centre, about 1 at the corners.
          const double r = std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0) / halfDiagonal;
          // Only pixels with lo <= r < hi count.
          if (r < lo || r >= hi) continue;
          for (uint32_t c = 0; c < channels; ++c) {
            const size_t k = (size_t{static_cast<size_t>(y)} * W + x) * channels + c;
            sum += std::abs(static_cast<int>(a[k]) - static_cast<int>(b[k]));
            count += 1.0;
          }
        }
      }
      return sum / count;
    };
    // Near the centre the opcode preview must match the unwarped one.
    EXPECT_LT(difference(opcode, plain, 0.0, 0.15), 1.5);
    const double moved = difference(opcode, plain, 0.7, 1.0);
    // The outer ring must differ clearly, which shows the opcode was applied to the preview.
    EXPECT_GT(moved, 15.0);
    // The same warp as the lens correction on the pixels.
    EXPECT_LT(difference(opcode, warped, 0.7, 1.0), 3.0);
  }
}

TEST(DngBuilder, LensFlagsClaimOnlyCorrectionsTheFileHas) {
  // The XMP's "already applied" lens flags for every way a conversion takes: a reader that
  // trusts a flag skips its own correction of that kind. The packet comes in claiming both, as
  // a sidecar might; what the DNG says must follow what was done to this file.
  enum Lens { kNoLensData, kDistortionOnly, kFullLensData };
  enum Mode { kOff, kPixels, kOpcodes };
  const char* const kCa = "LateralChromaticAberrationCorrectionAlreadyApplied";
  const char* const kVignette = "VignetteCorrectionAlreadyApplied";
  TempDir dir;
  // A running number gives each of the 3 * 3 * 2 = 18 builds its own file.
  int n = 0;
  for (const Lens lens : {kNoLensData, kDistortionOnly, kFullLensData}) {
    for (const Mode mode : {kOff, kPixels, kOpcodes}) {
      for (const bool monochrome : {false, true}) {
        SCOPED_TRACE(testing::Message() << "lens data " << lens << ", mode " << mode << (monochrome ? ", mono" : ""));
        auto image = MakeRecord(96, 64, 14);
        if (lens != kNoLensData) {
          image->lensWarpModel = std::make_unique<LensWarpModel>();
          LensWarpModel& m = *image->lensWarpModel;
          m.projection = 1;
          m.centerX = m.centerY = 0.5;
          // Three planes with slightly different scales carry chromatic aberration data; a single
          // plane carries distortion alone.
          m.planeCount = lens == kFullLensData ? 3 : 1;
          // Planes 0, 1 and 2 get 0.997, 1.0 and 1.003 as the first term, and each gets -0.05 as
          // the second.
          for (int p = 0; p < m.planeCount; ++p) m.radial[p][0] = 1.0 + 0.003 * (p - 1), m.radial[p][1] = -0.05;
        }
        if (lens == kFullLensData) {
          image->vignetteModel = std::make_unique<VignetteModel>();
          image->vignetteModel->k[0] = 0.4;
          image->vignetteModel->centerX = image->vignetteModel->centerY = 0.5;
        }
        image->outputXmp =
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
            R"(<rdf:Description rdf:about="" xmlns:aux="http://ns.adobe.com/exif/1.0/aux/")"
            R"( aux:LateralChromaticAberrationCorrectionAlreadyApplied="True")"
            R"( aux:VignetteCorrectionAlreadyApplied="True" aux:Lens="EF-M15-45mm"/></rdf:RDF></x:xmpmeta>)";
        // The switches as a job passes them: every correction chosen; chromatic aberration is off
        // for monochrome output.
        Options o;
        o.monochrome = monochrome;
        if (mode == kPixels) {
          // Corrects the pixels before the build, with chromatic aberration only in colour, the
          // same choices the opcode branch makes.
          ASSERT_EQ(CorrectLens(*image, true, !monochrome, true), 0);
        } else if (mode == kOpcodes) {
          o.distortionAsOpcode = o.vignetteAsOpcode = true;
          o.caAsOpcode = !monochrome;
        }
        std::string output = dir / ("flags" + std::to_string(n++) + ".dng");
        ASSERT_EQ(Build(*image, output, o), 0);
        const auto f = tifftest::File::Load(output);
        ASSERT_TRUE(f.ifd0.Has(700));
        const auto& packet = f.ifd0.Get(700).bytes;
        dng_xmp xmp;
        ASSERT_TRUE(xmp.Parse(packet.data(), static_cast<uint32_t>(packet.size())));
        // A correction counts as done whether it went into the pixels or into opcodes.
        const bool done = mode != kOff;
        // The chromatic aberration flag must appear only when a correction was done, three planes
        // were given and the output is colour. In every other case the packet's incoming claim
        // must be gone.
        EXPECT_EQ(xmp.Exists(NS_EXIF_AUX, kCa), done && lens == kFullLensData && !monochrome);
        // The vignette flag must appear only when a correction was done and a vignette model
        // exists.
        EXPECT_EQ(xmp.Exists(NS_EXIF_AUX, kVignette), done && lens == kFullLensData);
        for (const char* name : {kCa, kVignette}) {
          std::string value;
          // A flag that is present must read True.
          if (xmp.GetString(NS_EXIF_AUX, name, value)) {
            EXPECT_EQ(value, "True") << name;
          }
        }
        EXPECT_TRUE(xmp.Exists(NS_EXIF_AUX, "Lens"));  // the rest of the packet is kept
      }
    }
  }
}

TEST(DngBuilder, PreviewsDoNotDependOnTheThreadCount) {
  // Vignetting (opcode list 2) and the warp (list 3) are applied for the previews in tiles and
  // bands: one thread and several give the same bytes.
  auto previewBytes = [](uint32_t threads) {
    // The worker count applies until the lambda returns.
    ScopedWorkerThreadCount scope(threads);
    TempDir dir;
    // Both sides are odd, so an even-sized tile or band division leaves partial pieces at the
    // edges.
    auto image = MakeRecord(517, 311, 14);
    image->lensWarpModel = std::make_unique<LensWarpModel>();
    LensWarpModel& m = *image->lensWarpModel;
    m.planeCount = 3;
    m.projection = 1;
    // The planes differ slightly in scale, so the chromatic aberration part of the warp does real
    // work.
    for (int p = 0; p < 3; ++p) m.radial[p][0] = 1.0 + 0.002 * (p - 1), m.radial[p][1] = -0.08;
    m.centerX = 0.47, m.centerY = 0.52;
    image->vignetteModel = std::make_unique<VignetteModel>();
    image->vignetteModel->k[0] = 0.3;
    image->vignetteModel->centerX = image->vignetteModel->centerY = 0.5;
    std::string output = (dir.path() / "threads.dng").string();
    Options o;
    o.previewSize = 3;
    o.distortionAsOpcode = o.caAsOpcode = o.vignetteAsOpcode = true;
    EXPECT_EQ(Build(*image, output, o), 0);
    const auto f = tifftest::File::Load(output);
    // Both opcode lists are present, so the previews come from applying them.
    EXPECT_TRUE(RawIfd(f).Has(51009));
    EXPECT_TRUE(RawIfd(f).Has(51022));
    // The thumbnail's strip and the JPEG preview's bytes.
    std::vector<uint8_t> bytes;
    // Collects the thumbnail's strip from IFD0 and the JPEG preview from the last SubIFD.
    for (const tifftest::Ifd* ifd : {&f.ifd0, &f.ifd0.subIfds.back()}) {
      const uint32_t start = f.Value(ifd->Get(273)), length = f.Value(ifd->Get(279));
      bytes.insert(bytes.end(), f.data.begin() + start, f.data.begin() + start + length);
    }
    return bytes;
  };
  const std::vector<uint8_t> one = previewBytes(1);
  // Guards against both runs producing empty or trivial data, which would match trivially.
  EXPECT_GT(one.size(), 10000u);
  // Five threads must yield exactly the bytes of one thread.
  EXPECT_TRUE(one == previewBytes(5));
}

}  // namespace
