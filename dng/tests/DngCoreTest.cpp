// Core pieces of the DNG library: errors, rectangles, rationals, streams, pixel buffers, images,
// TIFF directories, area tasks and the opcode list layout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "dng/dng_area_task.h"
#include "dng/dng_codecs.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_matrix.h"
#include "dng/dng_metadata.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_rect.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"
#include "platform/BandThreads.h"

namespace {

// Runs f and expects a dng_exception with the given code, and with the given what() text when text
// is non-null. A normal return counts as a failure. Any other exception type is not caught and
// leaves the test.
template <typename F>
void ExpectDngError(F&& f, dng_error_code code, const char* text = nullptr) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const dng_exception& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    if (text) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

// dng_rect takes (top, left, bottom, right), so W is right minus left and H is bottom minus top.
// The overflow cases span INT32_MIN to INT32_MAX, whose difference does not fit in int32, and
// 0x80000000 rows exceeds INT32_MAX. The intersection takes the larger near edges and the smaller
// far edges: tops 0 and 5 give 5, lefts 0 and -5 give 0, bottoms 10 and 20 give 10, rights 10 and
// 5 give 5.
TEST(DngCore, RectangleSizesAndOverflow) {
  EXPECT_EQ(dng_rect(0, 0, 10, 20).W(), 20u);
  EXPECT_EQ(dng_rect(0, 0, 10, 20).H(), 10u);
  EXPECT_EQ(dng_rect(5, 5, 2, 2).W(), 0u);  // far edge before the near edge: empty
  EXPECT_TRUE(dng_rect(5, 5, 2, 2).IsEmpty());
  ExpectDngError([] { dng_rect(0, INT32_MIN, 1, INT32_MAX).W(); }, dng_error_unknown,
                 "Overflow computing rectangle width");
  ExpectDngError([] { dng_rect(INT32_MIN, 0, INT32_MAX, 1).H(); }, dng_error_unknown,
                 "Overflow computing rectangle height");
  ExpectDngError([] { dng_rect(0x80000000u, 1u); }, dng_error_unknown, "Overflow in dng_rect constructor");
  EXPECT_EQ(dng_rect(0, 0, 10, 10) & dng_rect(5, -5, 20, 5), dng_rect(5, 0, 10, 5));
  EXPECT_TRUE((dng_rect(0, 0, 10, 10) & dng_rect(20, 20, 30, 30)).IsEmpty());
}

TEST(DngCore, ErrorCodesAndTexts) {
  ExpectDngError([] { ThrowUserCanceled(); }, 100003);
  ExpectDngError([] { ThrowMemoryFull(); }, 100005);
  ExpectDngError([] { ThrowBadFormat(); }, 100006);
  ExpectDngError([] { ThrowOpenFile(); }, 100008);
  ExpectDngError([] { ThrowReadFile(); }, 100009);
  ExpectDngError([] { ThrowWriteFile(); }, 100010);
  ExpectDngError([] { ThrowImageTooBigDNG(); }, 100013);
  ExpectDngError([] { ThrowProgramError("Header size logic error"); }, 100000, "Header size logic error");
  // 4294967296.0 is 2^32, one past the largest uint32. The message names Floor_uint32 because
  // Round_uint32 reports its overflow through that check.
  ExpectDngError([] { Round_uint32(4294967296.0); }, 100000, "Overflow in Floor_uint32");
}

TEST(DngCore, RationalsFromReals) {
  dng_urational u;
  // The numerator is the value times the requested denominator, rounded. For an unsigned rational
  // a negative value gives 0, and 1e12 as a signed rational ends up near INT32_MAX.
  u.Set_real64(0.8503212801, 1u << 30);
  EXPECT_EQ(u.d, 1u << 30);
  EXPECT_EQ(u.n, 913025522u);  // round(0.8503212801 * 2^30)
  u.Set_real64(1.25, 100);
  EXPECT_EQ(u, dng_urational(125, 100));
  u.Set_real64(-3.0);
  EXPECT_EQ(u.n, 0u);
  dng_srational s;
  s.Set_real64(-0.52, 100);
  EXPECT_EQ(s, dng_srational(-52, 100));
  s.Set_real64(1e12);  // the denominator shrinks to keep the numerator in range
  EXPECT_NEAR(s.As_real64(), 2147483647.0, 1.0);
}

// Each value is written and read back in the stream's byte order, so the first byte is 0x12
// big-endian and 0x34 little-endian. The total is 2 + 4 + 8 + 8 + 5000 = 5022 bytes, since a
// urational takes two uint32s. Reading one byte past the end throws end_of_file.
TEST(DngCore, StreamsRoundTripBothByteOrders) {
  for (bool big : {false, true}) {
    dng_memory_stream stream(gDefaultDNGMemoryAllocator, nullptr, 1024);
    stream.SetBigEndian(big);
    stream.Put_uint16(0x1234);
    stream.Put_uint32(0x89ABCDEF);
    stream.Put_real64(-2.5);
    stream.Put_urational(dng_urational(7, 9));
    std::vector<uint8_t> blob(5000);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    stream.Put(blob.data(), blob.size());  // crosses pages and the buffer
    const std::vector<uint8_t> bytes = stream.AsVector();
    ASSERT_EQ(bytes.size(), 2u + 4 + 8 + 8 + 5000);
    EXPECT_EQ(bytes[0], big ? 0x12 : 0x34);
    stream.SetReadPosition(0);
    EXPECT_EQ(stream.Get_uint16(), 0x1234);
    EXPECT_EQ(stream.Get_uint32(), 0x89ABCDEFu);
    EXPECT_EQ(stream.Get_real64(), -2.5);
    EXPECT_EQ(stream.Get_urational(), dng_urational(7, 9));
    std::vector<uint8_t> back(5000);
    stream.Get(back.data(), back.size());
    EXPECT_EQ(back, blob);
    ExpectDngError([&] { stream.Get_uint8(); }, dng_error_end_of_file);
  }
}

TEST(DngCore, StreamRewritesInPlace) {
  // The writer reserves a header with zeros, writes the data, then rewrites the header.
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  stream.PutZeros(100);
  std::vector<uint8_t> data(200000, 0xAB);
  stream.Put(data.data(), data.size());
  // The rewrite overwrites bytes 10 to 13 only, so bytes 9 and 14 keep the reserved zeros and the
  // size stays 100 + 200000.
  stream.SetWritePosition(10);
  stream.Put_uint32(0xFFFFFFFF);
  stream.Flush();
  const std::vector<uint8_t> bytes = stream.AsVector();
  ASSERT_EQ(bytes.size(), 200100u);
  EXPECT_EQ(bytes[9], 0);
  EXPECT_EQ(bytes[10], 0xFF);
  EXPECT_EQ(bytes[14], 0);
  EXPECT_EQ(bytes[100], 0xAB);
  EXPECT_EQ(bytes.back(), 0xAB);
}

// Integer to float divides by the type's maximum, so byte 51 becomes 51/255 = 0.2. Short 300 to
// byte keeps only the low byte.
TEST(DngCore, PixelConversionsTable) {
  struct Row {
    uint32_t srcType;
    uint32_t srcValue;  // integer sample, or float bits
    uint32_t dstType;
    double expected;
  } rows[] = {
      {ttShort, 65535, ttFloat, 1.0},   {ttShort, 0, ttFloat, 0.0},    {ttByte, 255, ttFloat, 1.0},
      {ttByte, 51, ttFloat, 0.2},       {ttByte, 200, ttShort, 200.0}, {ttShort, 300, ttByte, 300 & 0xFF},
      {ttSShort, 0x8000, ttFloat, 0.0},
  };
  for (const Row& r : rows) {
    uint8_t src[4] = {};
    if (TagTypeSize(r.srcType) == 1)
      src[0] = static_cast<uint8_t>(r.srcValue);
    else
      std::memcpy(src, &r.srcValue, 2);
    uint8_t dst[4] = {};
    dng_pixel_buffer s(dng_rect(1u, 1u), 0, 1, r.srcType, pcInterleaved, src);
    dng_pixel_buffer d(dng_rect(1u, 1u), 0, 1, r.dstType, pcInterleaved, dst);
    d.CopyArea(s, dng_rect(1u, 1u), 0, 1);
    double got;
    if (r.dstType == ttFloat)
      got = *reinterpret_cast<float*>(dst);
    else if (r.dstType == ttShort)
      got = *reinterpret_cast<uint16_t*>(dst);
    else
      got = dst[0];
    EXPECT_NEAR(got, r.expected, 1e-6) << r.srcType << "->" << r.dstType;
  }
  // Float back to 16-bit: clamped and rounded.
  float f[3] = {-0.5f, 0.5f, 2.0f};
  uint16_t out[3];
  dng_pixel_buffer s(dng_rect(1u, 3u), 0, 1, ttFloat, pcInterleaved, f);
  dng_pixel_buffer d(dng_rect(1u, 3u), 0, 1, ttShort, pcInterleaved, out);
  d.CopyArea(s, dng_rect(1u, 3u), 0, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32768);
  EXPECT_EQ(out[2], 65535);
}

TEST(DngCore, ImageGetRepeatsEdges) {
  dng_host host;
  auto image = host.Make_dng_image(dng_rect(3u, 4u), 1, ttShort);
  for (int r = 0; r < 3; ++r) {
    uint16_t row[4];
    for (int c = 0; c < 4; ++c) row[c] = static_cast<uint16_t>(10 * r + c);
    dng_pixel_buffer b(dng_rect(r, 0, r + 1, 4), 0, 1, ttShort, pcInterleaved, row);
    image->Put(b);
  }
  uint16_t got[5 * 6];
  // The area is 5 rows by 6 columns and starts one row and one column before the 3 by 4 image. So
  // got[7] (row 1, column 1) is image pixel (0,0). With edge_repeat the outside cells copy the
  // nearest edge pixel; with edge_zero they are 0.
  dng_pixel_buffer area(dng_rect(-1, -1, 4, 5), 0, 1, ttShort, pcInterleaved, got);
  image->Get(area, edge_repeat);
  const uint16_t expected[5 * 6] = {0,  0,  1,  2,  3,  3,  0,  0,  1,  2,  3,  3,  10, 10, 11,
                                    12, 13, 13, 20, 20, 21, 22, 23, 23, 20, 20, 21, 22, 23, 23};
  EXPECT_EQ(std::vector<uint16_t>(got, got + 30), std::vector<uint16_t>(expected, expected + 30));
  image->Get(area, edge_zero);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[7], 0);  // (0, 0) of the image
  EXPECT_EQ(got[29], 0);
  auto clone = image->Clone();
  uint16_t v = 0;
  // The single pixel at row 2, column 3 was written as 10 * 2 + 3 = 23, so this shows the clone
  // kept the data.
  dng_pixel_buffer one(dng_rect(2, 3, 3, 4), 0, 1, ttShort, pcInterleaved, &v);
  clone->Get(one);
  EXPECT_EQ(v, 23);
}

TEST(DngCore, MatrixInverse) {
  const dng_matrix_3by3 m(2, 0, 0, 0, 4, 1, 0, 0, 0.5);
  const dng_matrix i = m * Invert(m);
  EXPECT_NEAR(i[0][0], 1.0, 1e-12);
  EXPECT_NEAR(i[1][2], 0.0, 1e-12);
  EXPECT_NEAR(i[2][2], 1.0, 1e-12);
  // The second row is twice the first, so the matrix is singular and Invert throws
  // dng_error_matrix_math.
  ExpectDngError([] { Invert(dng_matrix_3by3(1, 2, 3, 2, 4, 6, 0, 0, 1)); }, dng_error_matrix_math);
}

TEST(DngCore, Md5KnownDigests) {
  // Formats each digest byte as two lowercase hex digits, which are compared against the
  // well-known MD5 digests of the empty string and the fox sentence.
  auto hex = [](const dng_fingerprint& f) {
    std::string s;
    char b[3];
    for (uint8_t v : f.data) {
      std::snprintf(b, sizeof b, "%02x", v);
      s += b;
    }
    return s;
  };
  EXPECT_EQ(hex(MD5Fingerprint("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(hex(MD5Fingerprint(fox.data(), fox.size())), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(DngCore, DirectoryLayout) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  dng_tiff_directory dir;
  tag_uint16 a(300, 7);
  const uint8_t odd[5] = {1, 2, 3, 4, 5};
  tag_uint8_ptr b(200, odd, 5);  // out of line, padded to 6
  tag_string c(100, "abc");      // four bytes with its NUL: inline
  dir.Add(&a);
  dir.Add(&b);
  dir.Add(&c);
  tag_uint16 dup(300, 1);
  ExpectDngError([&] { dir.Add(&dup); }, dng_error_unknown);
  // The size is a 2-byte count, 3 twelve-byte entries, a 4-byte next-directory offset, and the
  // 5-byte value padded to 6: 48 in all. The string "abc" with its NUL fits the 4-byte entry field
  // and adds nothing.
  EXPECT_EQ(dir.Size(), 2u + 3 * 12 + 4 + 6);
  stream.PutZeros(8);
  dir.Put(stream);
  const auto bytes = stream.AsVector();
  ASSERT_EQ(bytes.size(), 8u + dir.Size());
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(bytes[10] | (bytes[11] << 8), 100);  // sorted by code
  EXPECT_EQ(bytes[22] | (bytes[23] << 8), 200);
  // Tag 200 sorts second, so its entry starts at 8 + 2 + 12 = 22 and its value offset field at 30.
  // The value follows the entries and the next offset, at 8 + 2 + 36 + 4 = 50, so byte 54 holds
  // its fifth element, 5.
  const uint32_t valueOffset = bytes[30] | (bytes[31] << 8);
  EXPECT_EQ(valueOffset, 8u + 2 + 36 + 4);
  EXPECT_EQ(bytes[valueOffset + 4], 5);
  EXPECT_EQ(bytes[8 + 2 + 36], 0);  // no next directory
}

// Records which thread index processed which tile.
class RecordingTask : public dng_area_task {
 public:
  RecordingTask() : dng_area_task("recording") { fMaxTileSize = dng_point(8, 8); }
  void Start(uint32_t threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*,
             dng_abort_sniffer*) override {
    starts = threadCount;
  }
  void Process(uint32_t, const dng_rect& tile, dng_abort_sniffer*) override {
    area += tile.Area();
    ++tiles;
  }
  void Finish(uint32_t threadCount) override { finishes = threadCount; }
  uint32_t starts = 0, finishes = 0;
  // area and tiles are atomic so that Process calls running on different threads can count without
  // a race.
  std::atomic<uint64_t> area{0};
  std::atomic<uint32_t> tiles{0};
};

TEST(DngCore, BaseHostRunsTasksOnTheCaller) {
  dng_host host;
  RecordingTask task;
  // The rect is 20 rows by 17 columns. With 8 by 8 tiles that is ceil(20/8) = 3 by ceil(17/8) = 3,
  // or 9 tiles covering 340 pixels, all run on a single thread.
  host.PerformAreaTask(task, dng_rect(0, 0, 20, 17));
  EXPECT_EQ(task.starts, 1u);
  EXPECT_EQ(task.finishes, 1u);
  EXPECT_EQ(task.area, 20u * 17u);
  EXPECT_EQ(task.tiles, 3u * 3u);
}

TEST(DngCore, JpegXlCodestreamIsTheSameOnAnyThreads) {
  // 300 x 300 pixels are four groups, so the encoder has sections to share out; the threads come
  // from the band threads' work queue, whose refused starts are taken over by the other workers.
  const uint32_t w = 300, h = 300;
  std::vector<uint16_t> pixels(size_t{w} * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
  for (const bool lossless : {true, false}) {
    dng_jxl_encode_settings settings;
    settings.lossless = lossless;
    settings.distance = lossless ? 0.0f : 0.5f;
    settings.effort = 3;
    std::vector<uint8_t> one, four, refused;
    // Encodes the same pixels once on one thread, once on four, and once on four with refused
    // thread starts. All three codestreams must be byte for byte identical.
    EncodeJXL(pixels.data(), h, w, 3, 16, settings, dng_jxl_color_encoding(), one, 1);
    EncodeJXL(pixels.data(), h, w, 3, 16, settings, dng_jxl_color_encoding(), four, 4);
    int starts = 0;
    {
      ScopedThreadStartHook hook([&] { return ++starts % 2 == 0; });  // every other start fails
      EncodeJXL(pixels.data(), h, w, 3, 16, settings, dng_jxl_color_encoding(), refused, 4);
    }
    EXPECT_GT(starts, 0) << lossless;  // the encoder asked for threads
    EXPECT_GT(one.size(), 1000u);
    EXPECT_TRUE(four == one) << lossless;
    EXPECT_TRUE(refused == one) << lossless;
  }
}

class ScaleOpcode : public dng_opcode {
 public:
  ScaleOpcode(uint32_t flags) : dng_opcode(dngOpcode_ScalePerRow, dngVersion_1_3_0_0, flags) {}
  void PutData(dng_stream& s) const override { s.Put_uint32(0xA1B2C3D4); }
};

TEST(DngCore, OpcodeListSpoolsBigEndian) {
  dng_host host;
  dng_opcode_list list(2);
  // An empty list spools to nullptr, which means no block is written at all.
  EXPECT_EQ(list.Spool(host), nullptr);
  list.Append(std::make_unique<ScaleOpcode>(dng_opcode::kFlag_Optional));
  EXPECT_EQ(list.MinVersion(false), 0u);
  EXPECT_EQ(list.MinVersion(true), dngVersion_1_3_0_0);
  list.Append(std::make_unique<ScaleOpcode>(dng_opcode::kFlag_None));
  EXPECT_EQ(list.MinVersion(false), dngVersion_1_3_0_0);
  auto block = list.Spool(host);
  ASSERT_NE(block, nullptr);
  const uint8_t* b = block->Buffer_uint8();
  const std::vector<uint8_t> head(b, b + 24);
  // Everything is big-endian: the opcode count 2, then for each opcode its ID, the version bytes
  // 1,3,0,0, its flags (1 for the optional one), its data size 4 and its data. Each opcode takes
  // 16 + 4 = 20 bytes, so the block is 4 + 2 * 20 = 44 bytes.
  const std::vector<uint8_t> expected = {0, 0, 0, 2, 0, 0, 0, 12, 1,    3,    0,    0,
                                         0, 0, 0, 1, 0, 0, 0, 4,  0xA1, 0xB2, 0xC3, 0xD4};
  EXPECT_EQ(head, expected);
  EXPECT_EQ(block->LogicalSize(), 4u + 2 * 20);
}

}  // namespace
