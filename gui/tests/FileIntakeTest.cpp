#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include <cstdio>
#include <string>

#include "TestFiles.h"
#include "gui/FileIntake.h"

namespace {

void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fclose(f);
}

bool IsDir(const wxString& path) { return wxFileName::DirExists(path); }

}  // namespace

TEST(FileIntake, KindsByExtensionIgnoreCase) {
  const struct {
    const char* name;
    InputKind kind;
  } cases[] = {
      {"/p/a.cr3", InputKind::kRaw},          {"/p/A.CR3", InputKind::kRaw},
      {"/p/b.Cr2", InputKind::kRaw},          {"/p/e.TIF", InputKind::kExternalEdit},
      {"/p/e.tiff", InputKind::kExternalEdit}, {"/p/e.DNG", InputKind::kExternalEdit},
      {"/p/a.xmp", InputKind::kSidecar},      {"/p/a.XML", InputKind::kSidecar},
      {"/p/a.exif", InputKind::kSidecar},     {"/p/a.mie", InputKind::kSidecar},
      {"/p/a.exv", InputKind::kSidecar},      {"/p/a.txt", InputKind::kSidecar},
      {"/p/notes.doc", InputKind::kUnsupported}, {"/p/noext", InputKind::kUnsupported},
      {"/p/a.cr3.jpg", InputKind::kUnsupported}, {"/p/x.jpg.CR2", InputKind::kRaw},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyInputFile(c.name), c.kind) << c.name;
}

TEST(FileIntake, FolderListingPutsSubfoldersFirstAndSkipsDotFilesAndLinks) {
  const testsupport::TempFolder temp("brannock-intake");
  const std::string root = temp.str();
  mkdir((root + "/2024").c_str(), 0700);
  mkdir((root + "/2024/b").c_str(), 0700);
  mkdir((root + "/.hidden").c_str(), 0700);
  Touch(root + "/a.cr2");
  Touch(root + "/Z.CR3");
  Touch(root + "/.dot.cr3");
  Touch(root + "/notes.txt");
  Touch(root + "/2024/c.Cr3");
  Touch(root + "/2024/b/d.cr2");
  Touch(root + "/.hidden/e.cr2");
  ASSERT_EQ(symlink((root + "/2024").c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink((root + "/a.cr2").c_str(), (root + "/linked.cr2").c_str()), 0);

  const wxArrayString files = ListRawFilesRecursively(root + "/");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], root + "/2024/b/d.cr2");
  EXPECT_EQ(files[1], root + "/2024/c.Cr3");
  EXPECT_EQ(files[2], root + "/Z.CR3");
  EXPECT_EQ(files[3], root + "/a.cr2");
}

TEST(FileIntake, OutputFolderForEachLocation) {
  const testsupport::TempFolder temp("brannock-intake");
  const std::string root = temp.str();
  const wxString photos = root + "/Photos";
  mkdir(photos.utf8_str(), 0700);
  mkdir((photos + "/Shoot").utf8_str(), 0700);
  const wxString input = photos + "/Shoot/a.cr2";
  const wxString out = root + "/out";
  mkdir(out.utf8_str(), 0700);

  SaveToOptions beside;
  EXPECT_EQ(OutputFolderFor(input, beside, -1), photos + "/Shoot");

  SaveToOptions sub{1, "SorvanelExports", "", true};
  EXPECT_EQ(OutputFolderFor(input, sub, -1), photos + "/Shoot/SorvanelExports");
  EXPECT_TRUE(IsDir(photos + "/Shoot/SorvanelExports"));
  for (const char* bad : {"", "a/b", "..", "."}) {
    SaveToOptions badSub{1, bad, "", true};
    EXPECT_EQ(OutputFolderFor(input, badSub, -1), photos + "/Shoot") << bad;
  }

  // Location 2: the chosen folder, plus the source's folders from baseDepth on when preserving.
  const int photosDepth = wxFileName::DirName(photos).GetDirCount();
  SaveToOptions folder{2, "", out, true};
  EXPECT_EQ(OutputFolderFor(input, folder, -1), out);
  EXPECT_EQ(OutputFolderFor(input, folder, photosDepth), out + "/Shoot");
  EXPECT_TRUE(IsDir(out + "/Shoot"));
  EXPECT_EQ(OutputFolderFor(photos + "/a.cr2", folder, photosDepth), out);
  // The command line (depth 0) keeps the whole folder path.
  EXPECT_EQ(OutputFolderFor(input, folder, 0), out + photos + "/Shoot");
  SaveToOptions flat{2, "", out, false};
  EXPECT_EQ(OutputFolderFor(input, flat, photosDepth), out);
  // Any other location counts as the chosen folder.
  SaveToOptions seven{7, "", out, false};
  EXPECT_EQ(OutputFolderFor(input, seven, -1), out);
  EXPECT_EQ(FolderDepth(photos), photosDepth);
  EXPECT_EQ(FolderDepth("/"), 0);
}
