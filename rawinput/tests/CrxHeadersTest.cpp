// The CRX header check: headers of both forms that describe their sample pass, every damaged
// header or size that does not add up is refused with the reason; and whole loads of copies of the
// CR3 files with damaged headers or a damaged sample end as damaged files, with the reason in the
// job's log. The loads run in child processes, so
// that a check that lets such a copy through to the decoder fails the test instead of ending the
// whole test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CopyLoads.h"
#include "TestData.h"
#include "TestFiles.h"
#include "rawinput/CrxHeaders.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  PutBe16(b, at, v >> 16);
  PutBe16(b, at + 2, v & 0xFFFF);
}

// Headers of a sample whose every subband holds `kSubband` bytes. The first form: 12-byte tile,
// plane and subband headers. The second: 20-byte tile headers that name quantisation and extra
// data ahead of the planes, 20-byte subband headers.
constexpr uint32_t kSubband = 100;
constexpr uint32_t kQpBytes = 24, kExtraBytes = 8;

struct Sample {
  CrxCodecParams params;
  Bytes headers;
  uint64_t size = 0;
  // Where the fields of the second tile and first plane are, for the cases that change them.
  size_t secondTile = 0, firstPlane = 0, firstSubband = 0, secondPlane = 0;
};

Sample BuildSample(bool secondForm) {
  Sample s;
  CrxCodecParams& p = s.params;
  p.version = secondForm ? 0x200 : 0x100;
  p.width = 2000, p.height = 600, p.tileWidth = 1000, p.tileHeight = 600;  // two tiles side by side
  p.planes = 4;
  p.levels = secondForm ? 3 : 0;
  const uint32_t subbands = 3 * p.levels + 1;
  const uint32_t planeSize = subbands * kSubband;
  const uint32_t tileSize = 4 * planeSize + (secondForm ? kQpBytes + kExtraBytes : 0);
  Bytes& b = s.headers;
  for (uint32_t tile = 0; tile < 2; ++tile) {
    size_t at = b.size();
    if (tile == 1) s.secondTile = at;
    b.resize(at + (secondForm ? 20 : 12), 0);
    PutBe16(b, at, secondForm ? 0xFF11 : 0xFF01);
    PutBe16(b, at + 2, secondForm ? 16 : 8);
    PutBe32(b, at + 4, tileSize);
    PutBe16(b, at + 8, tile);
    if (secondForm) {
      PutBe16(b, at + 10, 0x4000);
      PutBe32(b, at + 12, kQpBytes);
      PutBe16(b, at + 16, kExtraBytes);
    }
    for (uint32_t plane = 0; plane < 4; ++plane) {
      at = b.size();
      if (tile == 0 && plane == 0) s.firstPlane = at;
      if (tile == 0 && plane == 1) s.secondPlane = at;
      b.resize(at + 12, 0);
      PutBe16(b, at, secondForm ? 0xFF12 : 0xFF02);
      PutBe16(b, at + 2, 8);
      PutBe32(b, at + 4, planeSize);
      b[at + 8] = uint8_t(plane << 4 | (secondForm ? 0 : 8));
      for (uint32_t band = 0; band < subbands; ++band) {
        at = b.size();
        if (tile == 0 && plane == 0 && band == 0) s.firstSubband = at;
        b.resize(at + (secondForm ? 20 : 12), 0);
        PutBe16(b, at, secondForm ? 0xFF13 : 0xFF03);
        PutBe16(b, at + 2, secondForm ? 16 : 8);
        PutBe32(b, at + 4, kSubband);
        b[at + 8] = uint8_t(band << 4);
        if (secondForm) {
          PutBe16(b, at + 10, 3);        // quantisation step
          PutBe32(b, at + 12, 0x10000);  // and its base
          PutBe16(b, at + 16, 5);        // padding
        } else {
          b[at + 11] = 5;  // padding
        }
      }
    }
  }
  b.resize(b.size() + 4, 0);  // header areas may end in unused bytes
  p.headerSize = static_cast<uint32_t>(b.size());
  s.size = p.headerSize + 2ull * tileSize;
  return s;
}

// As the loader checks: no more header bytes than the check asks for.
bool Fits(const Sample& s) {
  const size_t bytes = std::min<size_t>(s.headers.size(), CrxHeaderBytesToCheck(s.params));
  return CrxHeadersFitSample(s.params, s.headers.data(), bytes, s.size);
}

// Why the check refuses the sample: "" when it fits. A refusal always says why.
std::string Fault(const Sample& s) {
  CrxSampleLayout layout;
  const size_t bytes = std::min<size_t>(s.headers.size(), CrxHeaderBytesToCheck(s.params));
  if (CrxHeadersFitSample(s.params, s.headers.data(), bytes, s.size, &layout)) return layout.fault;
  return layout.fault.empty() ? "refused without a reason" : layout.fault;
}

TEST(CrxHeaders, BothHeaderFormsThatDescribeTheirSamplePass) {
  for (const bool second : {false, true}) {
    const Sample s = BuildSample(second);
    SCOPED_TRACE(second ? "second form" : "first form");
    EXPECT_TRUE(CrxParamsValid(s.params));
    EXPECT_TRUE(Fits(s));
    // Bytes after the tiles (a sample padded at its end) are no damage.
    Sample padded = s;
    padded.size += 512;
    EXPECT_TRUE(Fits(padded));
  }
}

// Each refusal says which header, which value, and what it fails against. The first form's sample:
// a header area of 220 bytes, tiles of 400 bytes, planes of 100; the second form's: tiles of 4032
// bytes (32 of them quantisation and extra data), planes of 1000.
TEST(CrxHeaders, HeadersOrSizesThatDoNotAddUpAreRefused) {
  const std::string tileForms =
      ", and a tile header has the mark 0xFF01 with the length 8 or 0xFF11 with the length 8 or 16";
  const std::string subbandForms =
      ", and a subband header has the mark 0xFF03 with the length 8 or 0xFF13 with the length 16";
  struct Case {
    const char* what;
    bool secondForm;
    std::function<void(Sample&)> damage;
    std::string fault;
  } cases[] = {
      {"sample one byte short", false, [](Sample& s) { --s.size; },
       "tile 1 is 400 bytes long, and the sample holds 399 bytes after its header area and the tiles before it"},
      {"sample shorter than its header area", false, [](Sample& s) { s.size = s.params.headerSize - 1; },
       "the sample's header area of 220 bytes is longer than the sample's 219"},
      {"header area cut inside the last subband header", false,
       [](Sample& s) { s.headers.resize(s.headers.size() - 8), s.params.headerSize -= 8; },
       "the header of tile 1, plane 3, subband 0 runs past the end of the sample's header area of 212 bytes"},
      // The check reads no more of an area than all headers of the tiling can take: 2 tiles of 20
      // bytes, each with 4 planes of 12 and their subbands of 20.
      {"header area larger than its headers can take, a header too long for it", false,
       [](Sample& s) {
         s.headers.resize(1000), s.size += 1000 - s.params.headerSize, s.params.headerSize = 1000;
         PutBe16(s.headers, 2, 0xFFFF);
       },
       "the header of tile 0 runs past the first 296 bytes of the sample's header area of 1000, room for all the "
       "headers its tiling can have"},
      {"tile mark", false, [](Sample& s) { PutBe16(s.headers, 0, 0xFF02); },
       "the header of tile 0 has the mark 0xFF02 and the length 8" + tileForms},
      {"tile header size", false, [](Sample& s) { PutBe16(s.headers, 2, 16); },
       "the header of tile 0 has the mark 0xFF01 and the length 16" + tileForms},
      {"tile size 0", false, [](Sample& s) { PutBe32(s.headers, 4, 0); },
       "the planes of tile 0 up to plane 0 take 100 bytes, more than the 0 the tile holds for them"},
      {"tile size 0xFFFFFFFF", false, [](Sample& s) { PutBe32(s.headers, 4, 0xFFFFFFFF); },
       "tile 0 is 4294967295 bytes long, and the sample holds 800 bytes after its header area and the tiles before "
       "it"},
      {"second tile numbered 0", false, [](Sample& s) { PutBe16(s.headers, s.secondTile + 8, 0); },
       "the header of tile 1 gives the tile number 0"},
      {"word after the tile number", false, [](Sample& s) { PutBe16(s.headers, 10, 0x4000); },
       "the header of tile 0 holds 0x4000 after its tile number, and a tile header of length 8 holds 0x0000 there"},
      {"plane mark", false, [](Sample& s) { PutBe16(s.headers, s.firstPlane, 0xFF03); },
       "the header of tile 0, plane 0 has the mark 0xFF03 and the length 8, and a plane header has the mark 0xFF02 or "
       "0xFF12 with the length 8"},
      {"plane size 0x7FFFFFFF", false, [](Sample& s) { PutBe32(s.headers, s.firstPlane + 4, 0x7FFFFFFF); },
       "the planes of tile 0 up to plane 0 take 2147483647 bytes, more than the 400 the tile holds for them"},
      {"plane one byte larger than its tile leaves", false,
       [](Sample& s) { PutBe32(s.headers, s.firstPlane + 4, kSubband + 1); },
       "the planes of tile 0 up to plane 3 take 401 bytes, more than the 400 the tile holds for them"},
      {"planes swapped", false, [](Sample& s) { s.headers[s.secondPlane + 8] = 0x08; },
       "the header of tile 0, plane 1 gives the plane number 0"},
      {"plane bytes after its number", false, [](Sample& s) { s.headers[s.firstPlane + 10] = 1; },
       "the header of tile 0, plane 0 holds bytes other than zero after its plane number"},
      {"rounded coding without partial decoding", false, [](Sample& s) { s.headers[s.firstPlane + 8] = 0x02; },
       "the header of tile 0, plane 0 asks for rounded coding (mode 1), which only a plane of a single subband "
       "that supports partial decoding has"},
      {"subband mark", false, [](Sample& s) { PutBe16(s.headers, s.firstSubband, 0xFF01); },
       "the header of tile 0, plane 0, subband 0 has the mark 0xFF01 and the length 8" + subbandForms},
      {"subband larger than its plane", false, [](Sample& s) { PutBe32(s.headers, s.firstSubband + 4, kSubband + 1); },
       "the subbands of tile 0, plane 0 up to subband 0 take 101 bytes, more than the plane's 100"},
      {"subband padding larger than the subband", false,
       [](Sample& s) { PutBe32(s.headers, s.firstSubband + 8, kSubband + 1); },
       "the header of tile 0, plane 0, subband 0 gives 101 bytes of padding, more than the subband's 100 bytes"},
      {"subband numbered 1", false, [](Sample& s) { s.headers[s.firstSubband + 8] = 0x10; },
       "the header of tile 0, plane 0, subband 0 gives the subband number 1"},
      {"one level more than the headers have", false, [](Sample& s) { s.params.levels = 1; },
       "the header of tile 0, plane 0, subband 1 has the mark 0xFF02 and the length 8" + subbandForms},
      {"second form: tile without its tail word", true, [](Sample& s) { PutBe16(s.headers, 10, 0); },
       "the header of tile 0 holds 0x0000 after its tile number, and a tile header of length 16 holds 0x4000 there"},
      {"second form: tile header not ending in zeros", true, [](Sample& s) { PutBe16(s.headers, 18, 1); },
       "the header of tile 0 ends in 0x0001, and a tile header of length 16 ends in zero"},
      {"second form: quantisation data larger than the tile", true,
       [](Sample& s) { PutBe32(s.headers, 12, 0x00FFFFFF); },
       "the quantisation and extra data of tile 0 take 16777223 bytes, more than the tile's 4032"},
      {"second form: planes larger than the tile leaves after its extra data", true,
       [](Sample& s) { PutBe16(s.headers, 16, kExtraBytes + 1); },
       "the planes of tile 0 up to plane 3 take 4000 bytes, more than the 3999 the tile holds for them"},
      {"second form: subband flags", true, [](Sample& s) { s.headers[s.firstSubband + 9] = 1; },
       "the header of tile 0, plane 0, subband 0 sets the flags 0x0001, and none are in use"},
      {"second form: subband header not ending in zeros", true,
       [](Sample& s) { PutBe16(s.headers, s.firstSubband + 18, 1); },
       "the header of tile 0, plane 0, subband 0 ends in 0x0001, and a subband header of length 16 ends in zero"},
      {"second form: subband header of the first form's size", true,
       [](Sample& s) { PutBe16(s.headers, s.firstSubband + 2, 8); },
       "the header of tile 0, plane 0, subband 0 has the mark 0xFF13 and the length 8" + subbandForms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s = BuildSample(c.secondForm);
    ASSERT_TRUE(Fits(s));
    c.damage(s);
    EXPECT_EQ(Fault(s), c.fault);
  }
}

TEST(CrxHeaders, ParametersThatDescribeNoTilingAreRefused) {
  struct Case {
    const char* what;
    std::function<void(CrxCodecParams&)> change;
  } cases[] = {
      {"unknown version", [](CrxCodecParams& p) { p.version = 0x300; }},
      {"two planes", [](CrxCodecParams& p) { p.planes = 2; }},
      {"four levels", [](CrxCodecParams& p) { p.levels = 4; }},
      {"odd width with four planes", [](CrxCodecParams& p) { p.width = 1999; }},
      {"unknown colour layout", [](CrxCodecParams& p) { p.cfaLayout = 4; }},
      {"tile wider than the image", [](CrxCodecParams& p) { p.tileWidth = 2002; }},
      {"tile width 0", [](CrxCodecParams& p) { p.tileWidth = 0; }},
      {"tiles under 22 photosites a plane", [](CrxCodecParams& p) { p.tileHeight = 42; }},
      {"last column under 22 photosites a plane", [](CrxCodecParams& p) { p.tileWidth = 990; }},
      {"more than 255 tiles a row", [](CrxCodecParams& p) { p.width = 60000, p.tileWidth = 44; }},
      {"plane wider than the codec's limit", [](CrxCodecParams& p) { p.width = 65538, p.tileWidth = 65538; }},
      {"no header area", [](CrxCodecParams& p) { p.headerSize = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s = BuildSample(false);
    c.change(s.params);
    EXPECT_FALSE(CrxParamsValid(s.params));
    EXPECT_EQ(CrxHeaderBytesToCheck(s.params), 0u);
    EXPECT_FALSE(Fits(s));
  }
  // The refusal gives the parameters.
  Sample s = BuildSample(false);
  s.params.planes = 2;
  EXPECT_EQ(Fault(s),
            "the codec parameters of the sample's track (version 0x0100, image 2000 x 600, tiles 1000 x 600, 2 planes, "
            "colour layout 0, 0 wavelet levels, a header area of 220 bytes) describe no tiling the codec has");
  // A header area far larger than the tiling's headers is read only as far as they can reach.
  s = BuildSample(false);
  s.params.headerSize = 1u << 30;
  EXPECT_LT(CrxHeaderBytesToCheck(s.params), 1000u);
}

// Where the layout of a fitting sample says its coded data lies, and why its parts do not account
// for it: "" when they do.
std::string Unaccounted(const Sample& s, CrxSampleLayout* layout = nullptr) {
  CrxSampleLayout found;
  const size_t bytes = std::min<size_t>(s.headers.size(), CrxHeaderBytesToCheck(s.params));
  if (!CrxHeadersFitSample(s.params, s.headers.data(), bytes, s.size, &found)) return "does not fit";
  if (layout) *layout = found;
  return found.unaccounted;
}

TEST(CrxHeaders, TheLayoutNamesEveryCodedByteAndNoPaddingOrHeader) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second form" : "first form");
    const Sample s = BuildSample(second);
    CrxSampleLayout layout;
    ASSERT_EQ(Unaccounted(s, &layout), "");
    const uint32_t subbands = 3 * s.params.levels + 1;
    ASSERT_EQ(layout.coded.size(), 2u * 4 * subbands);
    // Read in order, the coded data and the padding after each subband's fill the sample after the
    // header area, except the second form's quantisation and extra data ahead of each tile's planes.
    uint64_t at = s.params.headerSize;
    size_t n = 0;
    for (uint32_t tile = 0; tile < 2; ++tile) {
      if (second) at += kQpBytes + kExtraBytes;
      for (uint32_t plane = 0; plane < 4; ++plane) {
        for (uint32_t band = 0; band < subbands; ++band, ++n) {
          const CrxCodedData& c = layout.coded[n];
          EXPECT_EQ(c.tile, tile);
          EXPECT_EQ(c.plane, plane);
          EXPECT_EQ(c.subband, band);
          EXPECT_EQ(c.offset, at);
          EXPECT_EQ(c.size, kSubband - 5);  // the padding of 5 bytes is not coded data
          at += kSubband;
        }
      }
    }
    EXPECT_EQ(at, s.size);
  }
}

// The small CRX track of a camera's C-RAW file (EOS M50, first header form, three wavelet levels):
// the subband sizes and paddings, plane, tile and sample sizes as the camera wrote them. Its parts
// account for every byte, as in every sample measured.
TEST(CrxHeaders, ACameraWaveletSampleIsAccountedFor) {
  struct Band {
    uint32_t size, padding, quantisation;
  };
  const Band planes[4][10] = {
      {{0x1918, 6, 4},
       {0x1538, 3, 4},
       {0x16b0, 6, 4},
       {0x1610, 7, 4},
       {0x3308, 5, 0x10},
       {0x37f8, 0, 0x10},
       {0x2a10, 4, 0x16},
       {0x6878, 4, 0x1a},
       {0x7688, 6, 0x1a},
       {0x3408, 4, 0x20}},
      {{0x1af0, 6, 4},
       {0x1678, 5, 4},
       {0x1820, 6, 4},
       {0x1740, 3, 4},
       {0x3690, 6, 0x10},
       {0x3ca8, 1, 0x10},
       {0x2d20, 7, 0x16},
       {0x66f0, 7, 0x1a},
       {0x8188, 6, 0x1a},
       {0x2f90, 1, 0x20}},
      {{0x1ae0, 3, 4},
       {0x16a0, 1, 4},
       {0x17f8, 7, 4},
       {0x1758, 7, 4},
       {0x3770, 0, 0x10},
       {0x3ba8, 5, 0x10},
       {0x2cd8, 5, 0x16},
       {0x72b0, 7, 0x1a},
       {0x75f0, 2, 0x1a},
       {0x2f18, 7, 0x20}},
      {{0x1a28, 4, 4},
       {0x1628, 3, 4},
       {0x17b0, 0, 4},
       {0x1710, 4, 4},
       {0x3770, 6, 0x10},
       {0x3c60, 1, 0x10},
       {0x2d60, 1, 0x16},
       {0x6f70, 4, 0x1a},
       {0x7e50, 2, 0x1a},
       {0x2d18, 5, 0x20}},
  };
  const uint32_t planeSizes[4] = {0x20328, 0x21928, 0x21878, 0x21b18};
  CrxCodecParams params;
  params.version = 0x100, params.width = 1624, params.height = 1080, params.tileWidth = 1624;
  params.tileHeight = 1080, params.planes = 4, params.cfaLayout = 1, params.levels = 3, params.headerSize = 544;
  Bytes h(params.headerSize, 0);
  PutBe16(h, 0, 0xFF01), PutBe16(h, 2, 8), PutBe32(h, 4, 0x84fe0);
  size_t at = 12;
  uint64_t codedBytes = 0;
  for (uint32_t c = 0; c < 4; ++c, at += 12) {
    PutBe16(h, at, 0xFF02), PutBe16(h, at + 2, 8), PutBe32(h, at + 4, planeSizes[c]);
    h[at + 8] = uint8_t(c << 4 | 8);  // partial decoding
    for (uint32_t s = 0; s < 10; ++s) {
      at += 12;
      const Band& band = planes[c][s];
      PutBe16(h, at, 0xFF03), PutBe16(h, at + 2, 8), PutBe32(h, at + 4, band.size);
      PutBe32(h, at + 8, s << 28 | band.quantisation << 19 | band.padding);
      codedBytes += band.size - band.padding;
    }
  }
  CrxSampleLayout layout;
  ASSERT_TRUE(CrxParamsValid(params));
  ASSERT_TRUE(CrxHeadersFitSample(params, h.data(), h.size(), 0x85200, &layout));
  EXPECT_EQ(layout.unaccounted, "");
  ASSERT_EQ(layout.coded.size(), 40u);
  uint64_t sum = 0;
  for (const CrxCodedData& c : layout.coded) sum += c.size;
  EXPECT_EQ(sum, codedBytes);
  EXPECT_EQ(layout.coded.back().offset + layout.coded.back().size + 5, 0x85200u);  // its padding of 5 last
}

// The header check passes samples whose parts leave up to kCrxUnaccountedSlack bytes of a sample,
// tile or plane unaccounted for, and says which part leaves more.
TEST(CrxHeaders, PartsThatDoNotAccountForTheirWholeAreNamed) {
  const uint32_t slack = static_cast<uint32_t>(kCrxUnaccountedSlack);
  const uint32_t planeSize = kSubband, tileSize = 4 * planeSize;
  const uint64_t after = 2 * tileSize;  // the bytes that follow the header area
  struct Case {
    const char* what;
    std::function<void(Sample&)> change;
    std::string unaccounted;
  } cases[] = {
      {"as built", [](Sample&) {}, ""},
      {"sample longer than its tiles by the slack", [=](Sample& s) { s.size += slack; }, ""},
      {"sample longer than its tiles by one byte more", [=](Sample& s) { s.size += slack + 1; },
       "the tiles account for " + std::to_string(after) + " of the " + std::to_string(after + slack + 1) +
           " bytes that follow the headers of the sample"},
      // Subbands that claim 16 bytes each, planes and tiles the sums of theirs, in the whole sample.
      {"every size cut to 16 bytes a subband",
       [](Sample& s) {
         for (size_t at = 0; at + 12 <= s.headers.size(); at += 12) {
           const uint32_t mark = uint32_t{s.headers[at]} << 8 | s.headers[at + 1];
           if (mark == 0xFF03) PutBe32(s.headers, at + 4, 16), s.headers[at + 11] = 0;
           if (mark == 0xFF02) PutBe32(s.headers, at + 4, 16);
           if (mark == 0xFF01) PutBe32(s.headers, at + 4, 4 * 16);
         }
       },
       "the tiles account for 128 of the " + std::to_string(after) + " bytes that follow the headers of the sample"},
      {"plane longer than its subbands by the slack",
       [=](Sample& s) {
         PutBe32(s.headers, s.firstPlane + 4, planeSize + slack);
         PutBe32(s.headers, 4, tileSize + slack);
         s.size += slack;
       },
       ""},
      {"plane longer than its subbands by one byte more",
       [=](Sample& s) {
         PutBe32(s.headers, s.firstPlane + 4, planeSize + slack + 1);
         PutBe32(s.headers, 4, tileSize + slack + 1);
         s.size += slack + 1;
       },
       "the subbands of tile 0, plane 0 account for " + std::to_string(planeSize) + " of its " +
           std::to_string(planeSize + slack + 1) + " bytes"},
      {"tile longer than its planes by one byte more than the slack",
       [=](Sample& s) {
         PutBe32(s.headers, s.secondTile + 4, tileSize + slack + 1);
         s.size += slack + 1;
       },
       "the planes of tile 1 account for " + std::to_string(tileSize) + " of its " +
           std::to_string(tileSize + slack + 1) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s = BuildSample(false);
    c.change(s);
    EXPECT_EQ(Unaccounted(s), c.unaccounted);
  }
}

// Coded data fed to the scan in pieces of any size: runs of zero bytes up to the bound pass, the
// first longer one is found with its start and whole length, wherever it lies.
TEST(CrxHeaders, ZeroRunsLongerThanCodedDataHoldsAreFound) {
  const uint64_t bound = kCrxMaxZeroRun;
  // Bytes that are not zero, with runs of zeros as the codec leaves them (5 bytes, its longest in
  // the sample files' coded data).
  auto coded = [](size_t n) {
    Bytes b(n);
    std::mt19937 random(7);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(1 + random() % 255);
    for (size_t i = 100; i + 5 < n; i += 997) std::fill(b.begin() + long(i), b.begin() + long(i + 5), 0);
    return b;
  };
  auto zeros = [](Bytes b, size_t from, size_t n) {
    std::fill(b.begin() + long(from), b.begin() + long(from + n), 0);
    return b;
  };
  const Bytes base = coded(10000);
  struct Case {
    const char* what;
    Bytes data;
    bool found;
    uint64_t start, length;
  } cases[] = {
      {"coded data", base, false, 0, 0},
      {"run at the bound", zeros(base, 4001, bound), false, 0, 0},
      {"run one byte longer", zeros(base, 4001, bound + 1), true, 4001, bound + 1},
      {"run at the bound at the start", zeros(base, 0, bound), false, 0, 0},
      {"run one byte longer at the start", zeros(base, 0, bound + 1), true, 0, bound + 1},
      {"run one byte longer at the end", zeros(base, 10000 - bound - 1, bound + 1), true, 10000 - bound - 1, bound + 1},
      {"all zeros", Bytes(10000, 0), true, 0, 10000},
      {"a run at the bound, then a longer one", zeros(zeros(base, 1003, bound), 7777, 2000), true, 7777, 2000},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{8}, size_t{4096}, c.data.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      CrxZeroRunScan scan;
      for (size_t at = 0; at < c.data.size(); at += piece) {
        if (!scan.Feed(c.data.data() + at, std::min(piece, c.data.size() - at))) break;
      }
      scan.Finish();
      EXPECT_EQ(scan.Found(), c.found);
      if (c.found) {
        EXPECT_EQ(scan.RunStart(), c.start);
        EXPECT_EQ(scan.RunLength(), c.length);
      }
    }
  }
}

// Damage to a copy of a CR3 file's full-size sensor data.
enum class Damage {
  PlaneSizeHuge,           // first plane header's size 0x7FFFFFFF
  TileSizeAllOnes,         // first tile header's size 0xFFFFFFFF
  ChunkOffsetZero,         // the track's chunk offset 0
  SampleStartOverwritten,  // the first 100 bytes of the sample replaced by others
  TileSizeZero,            // first tile header's size 0
  TileHeaderRandomBytes,   // three bytes of the first tile header changed
};

const char* Name(Damage d) {
  switch (d) {
    case Damage::PlaneSizeHuge: return "plane size 0x7FFFFFFF";
    case Damage::TileSizeAllOnes: return "tile size 0xFFFFFFFF";
    case Damage::ChunkOffsetZero: return "chunk offset 0";
    case Damage::SampleStartOverwritten: return "sample start overwritten";
    case Damage::TileSizeZero: return "tile size 0";
    case Damage::TileHeaderRandomBytes: return "random bytes in the tile header";
  }
  return "";
}

// The offset of the full-size sensor data as the loader finds it.
bool SensorDataOffset(const std::string& path, uint64_t& offset) {
  RawImage image;
  image.rawFile = std::fopen(path.c_str(), "rb");
  if (!image.rawFile || ParseOpenRawFile(image) != kOk) return false;
  offset = image.rawDataOffset;
  return offset != 0;
}

// Applies `damage` to the bytes of a CR3 file whose full-size sample starts at `sample`.
bool ApplyDamage(Bytes& b, uint64_t sample, Damage damage, uint32_t seed) {
  std::mt19937 random(seed);
  if (sample + 100 > b.size()) return false;
  switch (damage) {
    case Damage::PlaneSizeHuge: PutBe32(b, sample + 12 + 4, 0x7FFFFFFF); return true;
    case Damage::TileSizeAllOnes: PutBe32(b, sample + 4, 0xFFFFFFFF); return true;
    case Damage::TileSizeZero: PutBe32(b, sample + 4, 0); return true;
    case Damage::SampleStartOverwritten:
      for (uint64_t i = 0; i < 100; ++i) b[sample + i] = uint8_t(random());
      return true;
    case Damage::TileHeaderRandomBytes:
      for (int i = 0; i < 3; ++i) b[sample + random() % 12] ^= uint8_t(1 + random() % 255);
      return true;
    case Damage::ChunkOffsetZero: {
      // The co64 box whose (only) entry is the sample's offset.
      for (size_t at = 4; at + 20 <= b.size(); ++at) {
        if (std::memcmp(&b[at], "co64", 4) != 0) continue;
        uint64_t entry = 0;
        for (int i = 0; i < 8; ++i) entry = entry << 8 | b[at + 12 + i];
        if (entry != sample) continue;
        std::fill(b.begin() + static_cast<long>(at + 12), b.begin() + static_cast<long>(at + 20), 0);
        return true;
      }
      return false;
    }
  }
  return false;
}

// The numbers of each file's full-size sample that the log lines name: the header area, the bytes
// that follow it, the sizes of tile 0 and of its plane 0.
struct SampleNumbers {
  const char* file;
  uint32_t headerArea;
  uint64_t afterHeaders, tile0, plane0;
};
const SampleNumbers kCr3Samples[] = {
    {"cr3/canon-eos-m50.cr3", 216, 20009808, 9758368, 2498288},  // two tiles
    {"cr3/canon-eos-r6.cr3", 112, 16117184, 16117184, 4075648},
    {"cr3/canon-eos-r6-crop.cr3", 108, 6910976, 6910976, 1550128},
};

// The job's log line for a copy of the file with `damage`.
std::string ExpectedLine(Damage damage, const SampleNumbers& n) {
  const std::string tileForms =
      ", and a tile header has the mark 0xFF01 with the length 8 or 0xFF11 with the length 8 or 16";
  auto planeTooLarge = [](uint64_t plane, uint64_t tile) {
    return "the planes of tile 0 up to plane 0 take " + std::to_string(plane) + " bytes, more than the " +
           std::to_string(tile) + " the tile holds for them";
  };
  std::string reason;
  switch (damage) {
    case Damage::PlaneSizeHuge: reason = planeTooLarge(0x7FFFFFFF, n.tile0); break;
    case Damage::TileSizeAllOnes:
      reason = "tile 0 is 4294967295 bytes long, and the sample holds " + std::to_string(n.afterHeaders) +
               " bytes after its header area and the tiles before it";
      break;
    // The sample then starts with the file's ftyp box, whose size of 24 reads as mark and length.
    case Damage::ChunkOffsetZero:
      reason = "the header of tile 0 has the mark 0x0000 and the length 24" + tileForms;
      break;
    // The random length of the first header reaches past the header area.
    case Damage::SampleStartOverwritten:
      reason = "the header of tile 0 runs past the end of the sample's header area of " + std::to_string(n.headerArea) +
               " bytes";
      break;
    case Damage::TileSizeZero: reason = planeTooLarge(n.plane0, 0); break;
    case Damage::TileHeaderRandomBytes:
      reason = "the header of tile 0 has the mark 0xE001 and the length 8" + tileForms;
      break;
  }
  return "Sensor data cannot be decoded: " + reason + ".";
}

// Exit code of a child that loads a damaged copy: 0 when the load ended as a damaged file without
// a plane, with just the expected log line; otherwise what it gave goes to the error output.
int LoadDamagedCopy(const SampleNumbers& n, Damage damage) {
  const auto path = testdata::Find(n.file);
  uint64_t sample = 0;
  if (!path || !SensorDataOffset(path->string(), sample)) return 2;
  Bytes bytes = testsupport::ReadBytes(*path);
  if (!ApplyDamage(bytes, sample, damage, 20261215)) return 3;
  const std::string expected = ExpectedLine(damage, n);
  std::fprintf(stderr, "expected log: %s\n", expected.c_str());
  return fixtures::EndedAsDamaged(fixtures::LoadCopy(bytes), &expected) ? 0 : 1;
}

const Damage kDamages[] = {Damage::PlaneSizeHuge,          Damage::TileSizeAllOnes, Damage::ChunkOffsetZero,
                           Damage::SampleStartOverwritten, Damage::TileSizeZero,    Damage::TileHeaderRandomBytes};

TEST(DamagedCr3DeathTest, EveryDamagedCopyEndsAsADamagedFileAndSaysWhy) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const SampleNumbers& n : kCr3Samples) {
    if (!testdata::Find(n.file)) GTEST_SKIP() << "test data " << n.file << " not found";
    for (const Damage damage : kDamages) {
      SCOPED_TRACE(std::string(n.file) + ": " + Name(damage));
      EXPECT_EXIT(std::exit(LoadDamagedCopy(n, damage)), testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
