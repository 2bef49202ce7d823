#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "engine/CommandLine.h"
#include "gui/FileIntake.h"
#include "settings/FilePaths.h"

namespace {

void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fclose(f);
}

bool IsDir(const wxString& path) { return wxFileName::DirExists(path); }

std::vector<std::string> Strings(const wxArrayString& paths) {
  std::vector<std::string> out;
  for (const wxString& p : paths) out.emplace_back(p.fn_str());
  return out;
}

}  // namespace

TEST(FileIntake, KindsByExtensionIgnoreCase) {
  const struct {
    const char* name;
    InputKind kind;
  } cases[] = {
      {"/p/a.cr3", InputKind::kRaw},
      {"/p/A.CR3", InputKind::kRaw},
      {"/p/b.Cr2", InputKind::kRaw},
      {"/p/e.TIF", InputKind::kExternalEdit},
      {"/p/e.tiff", InputKind::kExternalEdit},
      {"/p/e.DNG", InputKind::kExternalEdit},
      {"/p/a.xmp", InputKind::kSidecar},
      {"/p/a.XML", InputKind::kSidecar},
      {"/p/a.exif", InputKind::kSidecar},
      {"/p/a.mie", InputKind::kSidecar},
      {"/p/a.exv", InputKind::kSidecar},
      {"/p/a.txt", InputKind::kSidecar},
      {"/p/notes.doc", InputKind::kUnsupported},
      {"/p/noext", InputKind::kUnsupported},
      {"/p/a.cr3.jpg", InputKind::kUnsupported},
      {"/p/x.jpg.CR2", InputKind::kRaw},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyInputFile(c.name), c.kind) << c.name;
}

// The File menu's folder command lists the folder recursively, hidden files and folders
// included, subfolders first; a link to a file counts as the file, a link to a folder is not
// descended. A folder on the command line gives only the visible raw files directly in it.
TEST(FileIntake, FolderListingOfTheMenuAndOfAFolderArgument) {
  const testsupport::TempFolder temp("brannock-intake");
  const std::string root = temp.str() + "/shoot";
  const struct {
    const char* name;
    const char* linkTo;  // a symbolic link to this target, else a file (its folders created)
    bool menu;           // listed by the folder command
    bool argument;       // listed for the folder given on the command line
  } entries[] = {
      // In the order of the menu's listing.
      {".hidden/e.cr2", nullptr, true, false},
      {"2024/b/d.cr2", nullptr, true, false},
      {"2024/c.Cr3", nullptr, true, false},
      {"dir.cr3/in.cr2", nullptr, true, false},
      {".dot.cr3", nullptr, true, false},
      {"Z.CR3", nullptr, true, true},
      {"a.cr2", nullptr, true, true},
      {"dangling.cr2", "missing.cr2", false, false},
      {"linked.cr2", "a.cr2", true, true},
      {"notes.txt", nullptr, false, false},
      {"outside.CR2", "../elsewhere/o.cr2", true, true},
      {"link", "2024", false, false},  // a folder link: its files are not listed again
      {"loop", ".", false, false},     // a link back to the folder itself
  };
  mkdir((temp.str() + "/elsewhere").c_str(), 0700);
  Touch(temp.str() + "/elsewhere/o.cr2");
  mkdir(root.c_str(), 0700);
  std::vector<std::string> menu, argument;
  for (const auto& e : entries) {
    const std::string path = root + "/" + e.name;
    if (e.linkTo) {
      ASSERT_EQ(symlink(e.linkTo, path.c_str()), 0) << e.name;
    } else {
      ASSERT_TRUE(wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL)) << e.name;
      Touch(path);
    }
    if (e.menu) menu.push_back(path);
    if (e.argument) argument.push_back(path);
  }

  EXPECT_EQ(Strings(ListRawFilesRecursively(root + "/")), menu);
  EXPECT_EQ(Strings(ExpandImageArguments(wxArrayString(1, wxString(root)))), argument);
}

TEST(FileIntake, OutputFolderForEachLocation) {
  const testsupport::TempFolder temp("brannock-intake");
  const std::string root = temp.str();
  const wxString photos = root + "/Photos";
  mkdir(PathBytes(photos).c_str(), 0700);
  mkdir(PathBytes(photos + "/Shoot").c_str(), 0700);
  const wxString input = photos + "/Shoot/a.cr2";
  const wxString out = root + "/out";
  mkdir(PathBytes(out).c_str(), 0700);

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

TEST(FileIntake, NamesThatAreNotUtf8KeepTheirBytesInListingsAndOutputFolders) {
  // Names as a Linux file system may hold them: ASCII, UTF-8, Latin-1 bytes, a control character.
  // Each names a folder with a raw file "b_<name>.cr2" in it.
  const std::string names[] = {"plain", "caf\xC3\xA9", "caf\xE9", "line\nbreak"};
  const testsupport::TempFolder temp("brannock-intake");
  const std::string src = temp.str() + "/src";
  const std::string out = temp.str() + "/out";
  ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    ASSERT_EQ(mkdir((src + "/" + name).c_str(), 0700), 0);
    expected.push_back(src + "/" + name + "/b_" + name + ".cr2");
    Touch(expected.back());
  }
  std::sort(expected.begin(), expected.end());

  const wxArrayString files = ListRawFilesRecursively(PathFromBytes(src));
  std::vector<std::string> listed;
  for (const wxString& file : files) {
    listed.push_back(PathBytes(file));
    EXPECT_TRUE(wxFileName::FileExists(file)) << listed.back();  // the toolkit's own file functions agree
  }
  EXPECT_EQ(listed, expected);

  const int srcDepth = FolderDepth(PathFromBytes(src));
  auto isFolder = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  for (const std::string& name : names) {
    const wxString input = PathFromBytes(src + "/" + name + "/b_" + name + ".cr2");
    EXPECT_EQ(PathBytes(OutputFolderFor(input, SaveToOptions{}, -1)), src + "/" + name);
    const std::string sub = PathBytes(OutputFolderFor(input, SaveToOptions{1, "Exports", "", true}, -1));
    EXPECT_EQ(sub, src + "/" + name + "/Exports");
    EXPECT_TRUE(isFolder(sub)) << sub;
    // A recreated folder keeps the source folder's bytes; one with a control character is left out.
    const std::string kept =
        PathBytes(OutputFolderFor(input, SaveToOptions{2, "", PathFromBytes(out), true}, srcDepth));
    EXPECT_EQ(kept, name == "line\nbreak" ? out : out + "/" + name);
    EXPECT_TRUE(isFolder(kept)) << kept;
  }
}
