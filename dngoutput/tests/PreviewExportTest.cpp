#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TestData.h"
#include "TestFiles.h"
#include "dngoutput/PreviewExport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;

bool HaveExiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The JPEG from its first quantisation table on: the image data, whatever metadata segments
// precede it.
std::vector<unsigned char> ImageData(const std::vector<unsigned char>& jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return {jpeg.begin() + i, jpeg.end()};
  return {};
}

// A little-endian TIFF with IFD0 entries (tag, type, count, value) and bytes at given offsets.
struct TinyTiff {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(200, 0);
  int entries = 0;
  TinyTiff() {
    const unsigned char head[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::memcpy(bytes.data(), head, sizeof head);
  }
  TinyTiff& Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    unsigned char* e = bytes.data() + 10 + 12 * entries++;
    e[0] = tag & 0xFF;
    e[1] = tag >> 8;
    e[2] = type & 0xFF;
    e[3] = type >> 8;
    std::memcpy(e + 4, &count, 4);
    std::memcpy(e + 8, &value, 4);
    bytes[8] = static_cast<unsigned char>(entries);
    return *this;
  }
  TinyTiff& Text(size_t at, const char* s) {
    std::memcpy(bytes.data() + at, s, std::strlen(s) + 1);
    return *this;
  }
};

}  // namespace

TEST(PreviewExport, CopiesTheEmbeddedJpegWithMetadataAndTimes) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed";
  const std::pair<const char*, const char*> files[] = {
      {"cr2/canon-eos-700d.cr2", "PreviewImage"},  {"cr2/canon-powershot-s90.cr2", "PreviewImage"},
      {"cr3/canon-eos-m50.cr3", "JpgFromRaw"},     {"cr3/canon-eos-r6.cr3", "JpgFromRaw"},
      {"cr3/canon-eos-r6-crop.cr3", "JpgFromRaw"},
  };
  for (const auto& [rel, tag] : files) {
    SCOPED_TRACE(rel);
    REQUIRE_TESTDATA(raw, rel);
    TempFolder dir{"brannock-preview"};
    const fs::path link = dir / ("IMG_0001" + fs::path(rel).extension().string());
    fs::create_symlink(raw, link);
    ASSERT_EQ(ExportEmbeddedPreviewJpeg(link.string()), 0);
    const fs::path out = dir / "IMG_0001_PREVIEW.JPG";
    ASSERT_TRUE(fs::exists(out));

    const fs::path expected = dir / "expected.jpg";
    Shell("exiftool -q -b -" + std::string(tag) + " '" + raw + "' > '" + expected.string() + "'");
    const auto want = ImageData(testsupport::ReadBytes(expected));
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(ImageData(testsupport::ReadBytes(out)) == want) << "image data differs from the embedded JPEG";

    // The toolkit keeps what the JPEG's own Exif holds out of the XMP; the capture date is in both.
    const std::string xmp = Shell("exiftool -s3 -XMP-xmp:CreateDate '" + out.string() + "'");
    const std::string exif = Shell("exiftool -s3 -EXIF:DateTimeOriginal '" + raw + "'");
    EXPECT_FALSE(xmp.empty()) << "no XMP in the preview";
    EXPECT_EQ(xmp.substr(0, 10), exif.substr(0, 10));

    struct stat a, b;
    ASSERT_EQ(stat(raw.c_str(), &a), 0);
    ASSERT_EQ(stat(out.c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  }
}

TEST(PreviewExport, NameCollisionsTakeTheNextNumber) {
  REQUIRE_TESTDATA(raw, "cr2/canon-powershot-s90.cr2");
  TempFolder dir{"brannock-preview"};
  const fs::path link = dir / "IMG_0001.CR2";
  fs::create_symlink(raw, link);
  fs::create_directory(dir / "IMG_0001_PREVIEW-2.JPG");  // anything under the name counts
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ExportEmbeddedPreviewJpeg(link.string()), 0);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IMG_0001.CR2", "IMG_0001_PREVIEW-2.JPG", "IMG_0001_PREVIEW-3.JPG",
                                                   "IMG_0001_PREVIEW-4.JPG", "IMG_0001_PREVIEW.JPG"}));
}

TEST(PreviewExport, ConcurrentExportsOfOneNameBothSucceed) {
  REQUIRE_TESTDATA(cr2, "cr2/canon-powershot-s90.cr2");
  REQUIRE_TESTDATA(cr3, "cr3/canon-eos-r6-crop.cr3");
  for (int round = 0; round < 3; ++round) {
    TempFolder dir{"brannock-preview"};
    fs::create_symlink(cr2, dir / "IMG_0001.CR2");
    fs::create_symlink(cr3, dir / "IMG_0001.CR3");
    int r1 = -7, r2 = -7;
    std::thread t1([&] { r1 = ExportEmbeddedPreviewJpeg((dir / "IMG_0001.CR2")); });
    std::thread t2([&] { r2 = ExportEmbeddedPreviewJpeg((dir / "IMG_0001.CR3")); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_TRUE(fs::exists(dir / "IMG_0001_PREVIEW.JPG"));
    EXPECT_TRUE(fs::exists(dir / "IMG_0001_PREVIEW-2.JPG"));
  }
}

TEST(PreviewExport, BadInputGivesItsCodeAndLeavesNothing) {
  REQUIRE_TESTDATA(cr3, "cr3/canon-eos-r6-crop.cr3");
  REQUIRE_TESTDATA(cr2, "cr2/canon-powershot-s90.cr2");
  const auto cr3Bytes = testsupport::ReadBytes(cr3);
  auto cr2Bytes = testsupport::ReadBytes(cr2);

  struct Case {
    std::string name;
    std::vector<unsigned char> bytes;
    int expected;  // 1: any failure
  };
  std::vector<Case> cases;
  auto noIsom = cr3Bytes;
  for (size_t at = 16; at + 4 <= 32; at += 4)
    if (std::memcmp(noIsom.data() + at, "isom", 4) == 0) std::memcpy(noIsom.data() + at, "mp42", 4);
  cases.push_back({"no-isom.CR3", noIsom, -1});
  cases.push_back({"cut.CR3", std::vector<unsigned char>(cr3Bytes.begin(), cr3Bytes.begin() + 200000), -1});
  auto badMagic = cr2Bytes;
  badMagic[2] = 41;
  badMagic[3] = 0;
  cases.push_back({"magic.CR2", badMagic, 100});
  cases.push_back({"ifd.CR2", {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F}, 100});

  TinyTiff nikon;
  nikon.Entry(259, 3, 1, 6).Entry(271, 2, 11, 100).Entry(273, 4, 1, 120).Entry(279, 4, 1, 40).Text(100, "Nikon Corp");
  cases.push_back({"nikon.CR2", nikon.bytes, 100});
  // A valid strip followed by one whose offset is 4: the later invalid strip fails the export.
  TinyTiff badStrip;
  badStrip.Entry(259, 3, 1, 6)
      .Entry(271, 2, 11, 100)
      .Entry(273, 4, 1, 120)
      .Entry(279, 4, 1, 40)
      .Entry(273, 4, 1, 4)
      .Entry(279, 4, 1, 40)
      .Text(100, "Canon Inc.");
  cases.push_back({"badstrip.CR2", badStrip.bytes, -1});
  // A Make text stored inside its entry (count 4 or less) is never Canon.
  TinyTiff shortMake;
  shortMake.Entry(259, 3, 1, 6).Entry(271, 2, 4, 0x6F6E6143).Entry(273, 4, 1, 120).Entry(279, 4, 1, 40);
  cases.push_back({"shortmake.CR2", shortMake.bytes, 100});
  TinyTiff noStrip;
  noStrip.Entry(271, 2, 11, 100).Text(100, "Canon Inc.");
  cases.push_back({"nostrip.CR2", noStrip.bytes, -1});

  for (const char* rel :
       {"truncated/bep_sample.cr2", "truncated/exiftool_CanonRaw.cr2", "truncated/exiftool_CanonRaw.cr3",
        "truncated/filetype_fixture.cr3", "truncated/nomexif_canon-r6.cr3", "truncated/hachoir_canon.raw.cr2"}) {
    if (auto p = testdata::Find(rel))
      cases.push_back({fs::path(rel).filename().string(), testsupport::ReadBytes(*p), 1});
  }

  for (const auto& c : cases) {
    TempFolder dir{"brannock-preview"};
    testsupport::WriteBytes(dir / c.name, c.bytes);
    const int status = ExportEmbeddedPreviewJpeg((dir / c.name));
    if (c.expected == 1) {
      EXPECT_NE(status, 0) << c.name;  // the embedded JPEG is gone or cut short
    } else {
      EXPECT_EQ(status, c.expected) << c.name;
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{c.name}) << c.name << ": output left behind";
  }

  TempFolder dir{"brannock-preview"};
  EXPECT_EQ(ExportEmbeddedPreviewJpeg((dir / "missing.CR3")), -99);
}

TEST(PreviewExport, JpegMayEndAtTheEndOfTheFile) {
  TinyTiff tiff;
  tiff.Entry(259, 3, 1, 6).Entry(271, 2, 11, 100).Entry(273, 4, 1, 200).Entry(279, 4, 1, 4).Text(100, "Canon Inc.");
  for (unsigned char b : {0xFF, 0xD8, 0xFF, 0xD9}) tiff.bytes.push_back(b);  // the JPEG ends the file
  TempFolder dir{"brannock-preview"};
  testsupport::WriteBytes(dir / "tail.CR2", tiff.bytes);
  // The copy succeeds; the metadata step then fails on this tiny TIFF (it has no XMP to offer),
  // but never because of where the JPEG lies.
  EXPECT_NE(ExportEmbeddedPreviewJpeg((dir / "tail.CR2")), -1);
}
