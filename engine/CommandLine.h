#pragma once
// The program's command line: its declaration, the values it carries, the expansion of folder
// arguments into their files, and the text in which a second start hands its image arguments to
// the running copy.
#include <wx/arrstr.h>
#include <wx/cmdline.h>
#include <wx/string.h>

#include <string>
#include <string_view>
#include <vector>

// The program's own arguments are bytes. The toolkit converts them with the locale's encoding
// before the program sees them, drops every argument that encoding cannot take (a Latin-1 name
// under a UTF-8 locale) and takes its own options (such as "--display") out. So the entry point
// records the arguments as bytes before the toolkit starts, and the command line is parsed from
// those bytes, converted with the file-name conversion.
//
// Records `argv` (the program name first) and returns the arguments to hand to the toolkit: the
// program name and every argument the toolkit can convert, then a null pointer.
std::vector<char*> RecordProgramArguments(int argc, char** argv);
// The program's arguments, the program name first, each from its recorded bytes, without those the
// toolkit took as its own options. `toolkitKept` are the arguments the toolkit kept after its
// start-up; without a record they are returned unchanged.
wxArrayString ProgramArguments(const wxArrayString& toolkitKept);

// Declares the help switch ("-h", "--help"), the preset option ("-p", "--preset") and any number
// of image files or folders. "-" is the only switch character.
void DescribeCommandLine(wxCmdLineParser& parser);

// What a successfully parsed command line asks for.
struct CommandLineArguments {
  wxString preset;       // the preset option's value; empty when not given
  wxArrayString images;  // the image file and folder parameters, in order
};
CommandLineArguments GetCommandLineArguments(const wxCmdLineParser& parser);

// The files that image arguments name, in order: a folder contributes the raw files ("*.cr2",
// "*.cr3", any case) that lie directly in it as regular files (not hidden ones, nothing from its
// subfolders), sorted by name; any other argument is taken unchanged, whether or not such a file
// exists, so a file named explicitly keeps its own handling.
wxArrayString ExpandImageArguments(const wxArrayString& arguments);

// How many names that cannot be opened the log names one by one.
inline constexpr size_t kListedUnopenableFiles = 20;

// The files of image arguments, each tried for reading as it is found: those this process can
// open, in order, and of the others only the first few with the reason and how many there are,
// so that a long list of wrong names costs no more than its count.
struct CheckedFiles {
  wxArrayString files;         // can be opened, in order
  wxArrayString unopenable;    // the first kListedUnopenableFiles that cannot be opened
  std::vector<int> reasons;    // why not (an errno value), one for each of `unopenable`
  size_t unopenableCount = 0;  // all that cannot be opened
  bool empty() const { return files.empty() && unopenableCount == 0; }
};
// Adds the files of one image argument (as ExpandImageArguments gives them) to `checked`.
void CheckImageArgument(const wxString& argument, CheckedFiles& checked);
// The log lines about the files that cannot be opened: one for each listed name, then one line
// that counts the rest.
wxArrayString UnopenableFileLines(const CheckedFiles& checked);

// `path` made absolute against the folder `cwd`; nothing else is changed (no "." or ".."
// folding, no symbolic links resolved). An empty path stays empty.
wxString MakeAbsolutePath(const wxString& path, const wxString& cwd);

// The forwarded text: each item in double quotes, with every backslash and double quote inside
// it preceded by a backslash, items separated by one blank.
wxString BuildForwardedText(const wxArrayString& items);
// The items of a forwarded text, given in file-system bytes. Outside double quotes, blanks and
// tabs separate items; a double quote switches quoting on or off; a backslash takes the next byte
// as it is. The text is split as bytes first, so a name the conversion cannot take costs only
// that item.
wxArrayString SplitForwardedText(std::string_view text);
