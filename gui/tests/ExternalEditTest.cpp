/*
 * Checks how an externally edited image is traced back to its raw master, either by name rules or
 * by reading a small XML stub that holds a masterRawFilePath, which ResolveStubMaster then accepts
 * or refuses. The fixture gives each test its own temporary folder, and Write creates the files
 * there, so the name search and the stub check work on real files. The last test makes sure that
 * oversized files and named pipes are rejected without being read whole and without blocking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include <cstdio>
#include <string>

#include "TestFiles.h"
#include "gui/ExternalEdit.h"

namespace {

class ExternalEdit : public ::testing::Test {
 protected:
  // Creates or overwrites `name` in the test folder with `content` in binary mode and returns the
  // full path, which the tests pass straight to the functions under test.
  std::string Write(const std::string& name, const std::string& content = "") {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }

  testsupport::TempFolder folder_{"brannock-edit"};
  // Declared after folder_, so the folder is already constructed when its path is copied; swapping
  // the two members would read a folder that does not exist yet.
  std::string dir_ = folder_.str();
};

}  // namespace

TEST_F(ExternalEdit, NameRulesFindTheMaster) {
  // Two candidate masters: one that matches the whole stem, and "IMG", which only the looser rules
  // in the cases below reach.
  Write("IMG_1234.CR3");
  Write("IMG.cr2");
  const struct {
    const char* image;
    const char* master;  // empty: none found
    bool byMarker;
  } cases[] = {
      {"IMG_1234-SorvanelEdit.tif", "IMG_1234.CR3", true},
      {"IMG_1234-SorvanelEdit.dng", "IMG_1234.CR3", true},
      {"IMG_1234-SorvanelEdit-2.tif", "IMG_1234.CR3", true},
      {"IMG_1234.tif", "IMG_1234.CR3", true},
      {"IMG_1234 (2).tif", "IMG.cr2", false},        // rule 4 ("_") comes before rule 12
      {"IMG-7-SorvanelEdit.dng", "IMG.cr2", false},  // only a loose rule finds a master
      {"Other.tif", "", false},
  };
  for (const auto& c : cases) {
    const NameSearchResult found = FindMasterByName(dir_ + "/" + c.image);
    // A case with an empty master expects an empty result; otherwise it expects the master's full
    // path in the test folder.
    EXPECT_EQ(found.master, c.master[0] ? wxString(dir_ + "/" + c.master) : wxString()) << c.image;
    if (c.master[0]) {
      // byMarker is compared only when a master is expected.
      EXPECT_EQ(found.byMarker, c.byMarker) << c.image;
    }
  }
}

TEST_F(ExternalEdit, HyphenAtTheStartIsIgnoredByTheFirstRule) {
  Write("IMG.cr2");
  // Rule 2 ignores the hyphen at position 0; rule 3 cuts before it and gives an empty name.
  EXPECT_TRUE(FindMasterByName(dir_ + "/-IMG.tif").master.empty());
}

TEST_F(ExternalEdit, StubContents) {
  const std::string cr3 = Write("a.CR3", "raw");
  Write("b.cr2", "raw");
  Write("c.jpg", "jpeg");
  const struct {
    const char* content;
    StubResult result;
    std::string master;  // after ResolveStubMaster; empty: refused
  } cases[] = {
      {"<masterRawFilePath>DIR/a.CR3</masterRawFilePath>", StubResult::kMasterPath, "DIR/a.CR3"},
      {"<?xml version=\"1.0\"?>\n<masterRawFilePath>DIR/b.cr2</masterRawFilePath>", StubResult::kMasterPath,
       "DIR/b.cr2"},
      {"<masterRawFilePath>DIR/a.jpg</masterRawFilePath>", StubResult::kMasterPath, "DIR/a.CR3"},
      {"<masterRawFilePath>DIR/c.jpg</masterRawFilePath>", StubResult::kMasterPath, ""},
      {"<masterRawFilePath>DIR/a.CR3\n</masterRawFilePath>", StubResult::kMasterPath, ""},
      {"<masterRawFilePath>DIR/missing.cr2</masterRawFilePath>", StubResult::kMasterPath, ""},
      {"<masterRawFilePath>DIR/c.jpg.txt</masterRawFilePath>", StubResult::kMasterPath, ""},
      {"<masterRawFilePath>relative.cr2</masterRawFilePath>", StubResult::kMasterPath, ""},
      {"<masterRawFilePath></masterRawFilePath>", StubResult::kNoMaster, ""},
      {"<other><masterRawFilePath>DIR/a.CR3</masterRawFilePath></other>", StubResult::kNoMaster, ""},
      {"<masterRawFilePath>DIR/a.CR3", StubResult::kNotStub, ""},
      {"plain text", StubResult::kNotStub, ""},
      {"", StubResult::kNotStub, ""},
  };
  for (const auto& c : cases) {
    std::string content = c.content;
    // Puts the test folder in place of each DIR so the stub paths are absolute; the relative-path
    // case has no DIR and stays relative.
    for (size_t at; (at = content.find("DIR")) != std::string::npos;) content.replace(at, 3, dir_);
    // Every case overwrites the same stub.tif.
    const std::string stub = Write("stub.tif", content);
    wxString master;
    ASSERT_EQ(ReadExternalEditStub(stub, master), c.result) << c.content;
    if (c.result != StubResult::kMasterPath) continue;
    std::string expected = c.master;
    // Every expected master begins with DIR, so its first three characters are swapped for the
    // folder.
    if (!expected.empty()) expected.replace(0, 3, dir_);
    EXPECT_EQ(ResolveStubMaster(master, stub), wxString(expected)) << c.content;
  }
  // A stub naming itself is refused.
  const std::string self = dir_ + "/self.cr2";
  Write("self.cr2", "<masterRawFilePath>" + self + "</masterRawFilePath>");
  wxString master;
  ASSERT_EQ(ReadExternalEditStub(self, master), StubResult::kMasterPath);
  EXPECT_TRUE(ResolveStubMaster(master, self).empty());
}

TEST_F(ExternalEdit, LargeTiffIsNotReadWhole) {
  // A 4 GiB sparse TIFF: the stub test stops at the header (reading it whole would take seconds
  // and gigabytes).
  const std::string tiff = Write("IMG_9-SorvanelEdit.tif", std::string("II*\0\x08\0\0\0", 8));
  // Grows the eight-byte TIFF header to 4 GiB (4 << 30 = 4294967296 bytes) without writing any
  // data, so the file is sparse.
  ASSERT_EQ(truncate(tiff.c_str(), 4ll << 30), 0);
  wxString master;
  EXPECT_EQ(ReadExternalEditStub(tiff, master), StubResult::kNotStub);
  // An XML text over the stub size limit is not a stub either.
  const std::string big =
      Write("big.tif", "<masterRawFilePath>" + std::string(kMaxStubFileBytes, 'a') + "</masterRawFilePath>");
  EXPECT_EQ(ReadExternalEditStub(big, master), StubResult::kNotStub);
  // A named pipe handed over under a DNG name is refused instead of waiting for a writer.
  const std::string pipe = Write("IMG_10-SorvanelEdit.dng", "");
  ASSERT_EQ(unlink(pipe.c_str()), 0);
  // The regular file was removed first, because mkfifo fails on a path that already exists.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ReadExternalEditStub(pipe, master), StubResult::kNotStub);
}
