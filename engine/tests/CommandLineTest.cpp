/*
 * Tests engine/CommandLine.h: parsing the program's switches, expanding folders into their raw
 * files, trying files for opening and reporting those that cannot be opened, making paths
 * absolute, and building and splitting the quoted text forwarded to a running copy. Paths are
 * compared as bytes through PathBytes and PathFromBytes, so names that are not UTF-8 are checked
 * byte for byte. ToolkitFileNames puts the toolkit's own file-name conversion in place for the
 * tests that need it.
 */
#include "engine/CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tests/EngineTestSupport.h"
#include "settings/FilePaths.h"

namespace fs = std::filesystem;

namespace {

// Byte strings make a failing comparison show the exact bytes of each path.
std::vector<std::string> Strings(const wxArrayString& a) {
  std::vector<std::string> out;
  for (const wxString& s : a) out.push_back(PathBytes(s));
  return out;
}

wxArrayString Array(const std::vector<std::string>& v) {
  wxArrayString out;
  for (const std::string& s : v) out.push_back(PathFromBytes(s));
  return out;
}

// Parses `args` (after the program name) with the program's declaration.
struct Parsed {
  int result;
  CommandLineArguments args;
};
// The program name goes first because the parser counts it in argc; argv points into `args`, so
// parsing and reading the result must happen before `args` goes out of scope.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "brannock");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  wxCmdLineParser parser(static_cast<int>(args.size()), argv.data());
  DescribeCommandLine(parser);
  // Parse(false) shows no usage text; it returns -1 for help, a positive number for a syntax error
  // and 0 on success.
  const int result = parser.Parse(false);
  return {result, result == 0 ? GetCommandLineArguments(parser) : CommandLineArguments{}};
}

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The file-name conversion the GUI toolkit installs at its start (UTF-8; bytes that are not UTF-8
// become private-use characters and come back unchanged), for the time of a test.
class ToolkitFileNames {
 public:
  // The conversion in use is saved before it is replaced and restored by the destructor; copying
  // is deleted so it cannot be restored twice.
  ToolkitFileNames() : saved_(wxConvFileName) { wxConvFileName = &conversion_; }
  ~ToolkitFileNames() { wxConvFileName = saved_; }
  ToolkitFileNames(const ToolkitFileNames&) = delete;
  ToolkitFileNames& operator=(const ToolkitFileNames&) = delete;

 private:
  wxConvBrokenFileNames conversion_{"UTF-8"};
  wxMBConv* saved_;
};

// Names as a Linux file system may hold them.
const std::vector<std::string> kNames = {"plain", "caf\xC3\xA9", "caf\xE9", "line\nbreak"};

TEST(CommandLine, ParsesHelpPresetAndImages) {
  EXPECT_EQ(Parse({"-h"}).result, -1);
  EXPECT_EQ(Parse({"--help"}).result, -1);

  // A preset and several images together, one image with a blank in its name.
  const Parsed both = Parse({"-p", "looks.vrzm", "a.CR2", "/photos/b c.cr3", "folder"});
  ASSERT_EQ(both.result, 0);
  EXPECT_EQ(PathBytes(both.args.preset), "looks.vrzm");
  EXPECT_EQ(Strings(both.args.images), (std::vector<std::string>{"a.CR2", "/photos/b c.cr3", "folder"}));

  const Parsed longForm = Parse({"--preset=x.vrzm"});
  ASSERT_EQ(longForm.result, 0);
  EXPECT_EQ(PathBytes(longForm.args.preset), "x.vrzm");
  EXPECT_TRUE(longForm.args.images.empty());

  // "/" is no switch character: a path that starts with it is an image.
  const Parsed slash = Parse({"/p", "/h"});
  ASSERT_EQ(slash.result, 0);
  EXPECT_TRUE(slash.args.preset.empty());
  EXPECT_EQ(Strings(slash.args.images), (std::vector<std::string>{"/p", "/h"}));

  EXPECT_EQ(Parse({}).result, 0);
}

TEST(CommandLine, RejectsUnknownOptionsAndAPresetWithoutValue) {
  // An unknown short or long switch, and -p with no value after it, each give a positive result.
  EXPECT_GT(Parse({"-x", "a.cr2"}).result, 0);
  EXPECT_GT(Parse({"--verbose"}).result, 0);
  EXPECT_GT(Parse({"a.cr2", "-p"}).result, 0);
}

TEST(CommandLine, FolderGivesItsVisibleRawFilesOnly) {
  TempFolder dir{"brannock-cmdline"};
  const fs::path folder = dir.path() / "shoot";
  fs::create_directories(folder / "sub");
  Touch(folder / "b.CR3");
  Touch(folder / "a.cr2");
  Touch(folder / ".hidden.cr2");
  Touch(folder / "notes.txt");
  // Earlier conversions and other images beside the raws are not named by the folder.
  for (const char* other : {"a.dng", "b.DNG", "c.tif", "d.TIFF", "e.jpg", "cr2", "f.cr2.xmp", "g.cr"})
    Touch(folder / other);
  // A folder whose name ends in .cr2 is not a file and is not listed.
  fs::create_directories(folder / "dir.cr2");
  // Files in a subfolder are not listed: only the named folder's own entries count.
  Touch(folder / "sub" / "deep.cr2");
  // A symbolic link to a raw file is listed like the file itself.
  fs::create_symlink(folder / "a.cr2", folder / "link.cr2");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", folder / "linkdir");
  fs::create_directories(dir.path() / "empty");

  const std::string f = folder.string();
  // Traced: "missing.cr2" stays as named; the folder gives a.cr2, b.CR3 and link.cr2 in byte
  // order, with the extension matched in any case; the empty folder gives nothing; the folder with
  // a trailing "/" gives the same three again, with no doubled slash and the duplicates kept; the
  // two files named one by one stay.
  const wxArrayString files = ExpandImageArguments(
      Array({"missing.cr2", f, (dir.path() / "empty").string(), f + "/", "plain.cr3", f + "/a.dng", "named.tif"}));
  // Files named one by one stay, whatever their kind.
  EXPECT_EQ(Strings(files),
            (std::vector<std::string>{"missing.cr2", f + "/a.cr2", f + "/b.CR3", f + "/link.cr2", f + "/a.cr2",
                                      f + "/b.CR3", f + "/link.cr2", "plain.cr3", f + "/a.dng", "named.tif"}));
}

// Each file is tried as it is found: the openable ones keep their order, and of the others the
// log names the first 20 and counts the rest in one line, however long the list.
TEST(CommandLine, FilesThatCannotBeOpenedAreCountedAndTheFirstFewNamed) {
  TempFolder dir{"brannock-cmdline"};
  const fs::path folder = dir.path() / "shoot";
  fs::create_directories(folder);
  Touch(folder / "a.cr2");
  Touch(dir.path() / "named.cr3");
  const std::string missing = (dir.path() / "missing").string();
  const std::string gone = (dir.path() / "gone.cr2").string();
  // The exact line logged for each file that cannot be opened.
  const std::string cannot = ": ERROR: The file cannot be opened (No such file or directory).\n";

  const struct {
    size_t missingNames;
    size_t namedLines;
    std::string lastLine;
  } cases[] = {
      {0, 1, gone + cannot},
      {19, 20, missing + "18" + cannot},
      {20, 20, "and 1 more files cannot be opened\n"},
      {21, 20, "and 2 more files cannot be opened\n"},
      {20000, 20, "and 19981 more files cannot be opened\n"},
  };
  // Traced for 20 missing names: 21 files fail (gone.cr2 first), the first 20 are named and one
  // last line counts the 1 left over; with 19 missing, exactly 20 fail, so all are named and no
  // count line follows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missingNames);
    CheckedFiles checked;
    // The folder expands to its one raw file, which opens; gone.cr2 was never created, so it is
    // the first that fails.
    CheckImageArgument(folder.string(), checked);
    CheckImageArgument(gone, checked);
    for (size_t i = 0; i < c.missingNames; ++i) CheckImageArgument(missing + std::to_string(i), checked);
    CheckImageArgument((dir.path() / "named.cr3").string(), checked);

    EXPECT_EQ(Strings(checked.files),
              (std::vector<std::string>{folder.string() + "/a.cr2", (dir.path() / "named.cr3").string()}));
    EXPECT_EQ(checked.unopenableCount, c.missingNames + 1);
    const wxArrayString lines = UnopenableFileLines(checked);
    // The extra count line appears only once more than 20 files fail.
    ASSERT_EQ(lines.size(), c.namedLines + (c.missingNames + 1 > c.namedLines ? 1 : 0));
    EXPECT_EQ(PathBytes(lines[0]), gone + cannot);
    if (c.missingNames > 0) {
      EXPECT_EQ(PathBytes(lines[1]), missing + "0" + cannot);
    }
    EXPECT_EQ(PathBytes(lines.back()), c.lastLine);
  }
  // No file that failed means no lines at all.
  EXPECT_TRUE(UnopenableFileLines(CheckedFiles{}).empty());
}

TEST(CommandLine, MakesPathsAbsoluteWithoutOtherChanges) {
  const struct {
    const char* path;
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"a.cr2", "/home/u", "/home/u/a.cr2"},
      {"../x/./a.cr2", "/home/u", "/home/u/../x/./a.cr2"},
      {"~/a.cr2", "/w", "/w/~/a.cr2"},
      {"a.cr2", "/", "/a.cr2"},
      {"a.cr2", "/home/u/", "/home/u/a.cr2"},
      {"/abs/a.cr2", "/home/u", "/abs/a.cr2"},
      {"", "/home/u", ""},
  };
  // The path is joined to cwd with exactly one slash, even when cwd ends in "/" or is "/"; "..",
  // "." and "~" are kept as they are, an absolute path is unchanged and an empty one stays empty.
  for (const auto& c : cases) {
    EXPECT_EQ(PathBytes(MakeAbsolutePath(c.path, c.cwd)), c.expected) << c.path;
  }
}

TEST(CommandLine, ForwardedTextQuotesEachItem) {
  // Each item is put in double quotes and items are joined by one blank.
  EXPECT_EQ(PathBytes(BuildForwardedText(Array({"/p/a b.cr2", "/p/folder"}))), "\"/p/a b.cr2\" \"/p/folder\"");
  // Inside an item, a quote and a backslash are each escaped with a backslash: say "hi"\x becomes
  // say \"hi\"\\x.
  EXPECT_EQ(PathBytes(BuildForwardedText(Array({R"(/p/say "hi"\x.cr2)"}))), R"("/p/say \"hi\"\\x.cr2")");
  EXPECT_EQ(BuildForwardedText(wxArrayString()), "");
}

TEST(CommandLine, ForwardedTextCarriesEveryPathIntact) {
  const std::vector<std::string> items = {
      "/plain.cr2",
      "/with blank/a b.CR3",
      "/quote\"inside\".cr2",
      "/back\\slash\\",
      "/tab\there",
      "/new\nline",
      "",
      "/ünïcødé/日本.cr3",
      "/'single'",
      "\\\"",
  };
  // Building and then splitting gives back every item, the empty one and those with tabs, line
  // breaks and a trailing backslash included.
  EXPECT_EQ(Strings(SplitForwardedText(PathBytes(BuildForwardedText(Array(items))))), items);
}

TEST(CommandLine, ArgumentsAreTakenFromTheirBytes) {
  ToolkitFileNames conversion;
  std::vector<std::string> given = {"/opt/caf\xE9/brannock", "--display", ":9", "-p", "look\xE9.vrzm"};
  for (const std::string& name : kNames) given.push_back("/photos/" + name + ".cr2");
  given.push_back("--display");  // the toolkit takes only the first
  std::vector<char*> argv;
  for (std::string& a : given) argv.push_back(a.data());
  const std::vector<char*> forToolkit = RecordProgramArguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(forToolkit.back(), nullptr);

  // What the toolkit keeps of what it was handed: its own conversion, without its display option.
  wxArrayString kept;
  for (size_t i = 0; i + 1 < forToolkit.size(); ++i) {
    const std::string_view a = forToolkit[i];
    // Only a display option right after the program name is dropped (kept then holds just that
    // name), as the toolkit takes only the first.
    if (kept.size() == 1 && (a == "--display" || a == ":9")) continue;
    const wxWCharBuffer text = wxConvLocal.cMB2WC(forToolkit[i]);
    // Every argument handed to the toolkit must convert with the local conversion; a null buffer
    // means it could not.
    ASSERT_TRUE(text.data()) << "handed an argument the toolkit cannot convert: " << a;
    kept.push_back(wxString(text));
  }
  const wxArrayString arguments = ProgramArguments(kept);
  std::vector<std::string> expected = {"-p", "look\xE9.vrzm"};
  for (const std::string& name : kNames) expected.push_back("/photos/" + name + ".cr2");
  expected.push_back("--display");
  ASSERT_EQ(arguments.size(), expected.size() + 1);
  EXPECT_EQ(arguments[0], kept[0]);
  // Past the program name, the arguments come back with their original bytes, the names that are
  // not UTF-8 included.
  EXPECT_EQ(Strings(wxArrayString(arguments.begin() + 1, arguments.end())), expected);

  // Parsed as the program parses its command line.
  std::vector<wxWCharBuffer> texts;
  std::vector<wchar_t*> line;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    // `texts` keeps the wide buffers alive while `line` points into them; the last argument, the
    // second "--display", is left off the line, and the expected images exclude it too.
    texts.push_back(arguments[i].wc_str());
    line.push_back(texts.back().data());
  }
  line.push_back(nullptr);
  wxCmdLineParser parser(static_cast<int>(line.size()) - 1, line.data());
  DescribeCommandLine(parser);
  ASSERT_EQ(parser.Parse(false), 0);
  const CommandLineArguments args = GetCommandLineArguments(parser);
  EXPECT_EQ(PathBytes(args.preset), "look\xE9.vrzm");
  EXPECT_EQ(Strings(args.images), std::vector<std::string>(expected.begin() + 2, expected.end() - 1));
}

TEST(CommandLine, FolderAndForwardedTextKeepNamesThatAreNotUtf8) {
  ToolkitFileNames conversion;
  TempFolder dir{"brannock-cmdline"};
  for (const std::string& folderName : kNames) {
    const fs::path folder = dir.path() / folderName;
    fs::create_directories(folder);
    std::vector<std::string> expected;
    for (const std::string& name : kNames) {
      Touch(folder / ("b_" + name + ".cr2"));
      expected.push_back((folder / ("b_" + name + ".cr2")).string());
    }
    // The expansion is expected in byte order, whatever the names' encoding.
    std::sort(expected.begin(), expected.end());
    const wxArrayString files = ExpandImageArguments(wxArrayString(1, PathFromBytes(folder.string())));
    EXPECT_EQ(Strings(files), expected) << folderName;
    // Forwarding the expanded list keeps every name byte for byte.
    EXPECT_EQ(Strings(SplitForwardedText(PathBytes(BuildForwardedText(files)))), expected) << folderName;
  }
}

TEST(CommandLine, SplitsTextsItDidNotBuild) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  \"a b\"   c  ", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\" a", {"", "a"}},
      {"\"open ended", {"open ended"}},
      {"trailing\\", {"trailing"}},
  };
  // Blanks and tabs separate items; quotes group a blank into an item even in mid-word ("x\"y
  // z\"w" gives "xy zw"); a pair of quotes gives an empty item; an unclosed quote runs to the end;
  // a trailing backslash is dropped.
  for (const auto& c : cases) EXPECT_EQ(Strings(SplitForwardedText(c.text)), c.items) << c.text;
}

}  // namespace
