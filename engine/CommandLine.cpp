#include "engine/CommandLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ForwardMessages.h"
#include "settings/FilePaths.h"

namespace {

// 0 when `path` names something this process can open for reading, else why not (an errno value).
int OpenError(const wxString& path) {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return ENOENT;
  const int fd = ::open(bytes.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool IsFolder(const wxString& path) {
  const std::string p = PathBytes(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a name ending in ".cr2" or ".cr3" in any letter case.
bool HasRawFileExtension(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] == 'c' || ext[1] == 'C') && (ext[2] == 'r' || ext[2] == 'R') &&
         (ext[3] == '2' || ext[3] == '3');
}

// The raw files directly in `folder` (symbolic links to regular files count), no dot-files.
wxArrayString RawFilesInFolder(const wxString& folder) {
  std::string base = PathBytes(folder);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(base.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.' && HasRawFileExtension(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  if (base.empty() || base.back() != '/') base += '/';
  wxArrayString files;
  for (const std::string& name : names) {
    const std::string path = base + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back(PathFromBytes(path));
  }
  return files;
}

// The files one image argument names: the raw files directly in a folder, else the argument.
wxArrayString FilesOfImageArgument(const wxString& argument) {
  return IsFolder(argument) ? RawFilesInFolder(argument) : wxArrayString(1, argument);
}

// One argument of the process as the entry point recorded it.
struct RecordedArgument {
  std::string bytes;
  bool toToolkit = false;
  wxString toolkitText;  // the toolkit's text of it, when handed over
};

std::vector<RecordedArgument>& Recorded() {
  static std::vector<RecordedArgument> arguments;
  return arguments;
}

}  // namespace

std::vector<char*> RecordProgramArguments(int argc, char** argv) {
  std::vector<RecordedArgument>& recorded = Recorded();
  recorded.clear();
  std::vector<char*> forToolkit;
  for (int i = 0; i < argc && argv[i]; ++i) {
    // The toolkit's own conversion of its arguments.
    const wxWCharBuffer text = wxConvLocal.cMB2WC(argv[i]);
    const bool toToolkit = text.data() != nullptr;
    if (toToolkit) {
      forToolkit.push_back(argv[i]);
    } else if (i == 0) {
      // The toolkit takes the first argument as the program's name, and needs one it can convert.
      static char programName[] = "brannock";
      forToolkit.push_back(programName);
    }
    recorded.push_back({argv[i], toToolkit, toToolkit ? wxString(text) : wxString()});
  }
  forToolkit.push_back(nullptr);
  return forToolkit;
}

wxArrayString ProgramArguments(const wxArrayString& toolkitKept) {
  const std::vector<RecordedArgument>& recorded = Recorded();
  if (recorded.empty() || toolkitKept.empty()) return toolkitKept;
  // The toolkit keeps its arguments in order: one it handed on that is not the next one it kept
  // was one of its own options.
  wxArrayString arguments(1, &toolkitKept[0]);
  size_t next = 1;
  for (size_t i = 1; i < recorded.size(); ++i) {
    const RecordedArgument& argument = recorded[i];
    if (argument.toToolkit) {
      if (next >= toolkitKept.size() || toolkitKept[next] != argument.toolkitText) continue;
      ++next;
    }
    arguments.push_back(PathFromBytes(argument.bytes));
  }
  return arguments;
}

void DescribeCommandLine(wxCmdLineParser& parser) {
  static const wxCmdLineEntryDesc kEntries[] = {
      {wxCMD_LINE_SWITCH, "h", "help", "Display usage information", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
      {wxCMD_LINE_OPTION, "p", "preset", "Preset file path to load on launch", wxCMD_LINE_VAL_STRING, 0},
      {wxCMD_LINE_PARAM, nullptr, nullptr, "Image(s) or folder(s) to process", wxCMD_LINE_VAL_STRING,
       wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
      {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
  };
  parser.SetDesc(kEntries);
  parser.SetSwitchChars("-");
}

CommandLineArguments GetCommandLineArguments(const wxCmdLineParser& parser) {
  CommandLineArguments args;
  parser.Found("p", &args.preset);
  for (size_t i = 0; i < parser.GetParamCount(); ++i) args.images.push_back(parser.GetParam(i));
  return args;
}

wxArrayString ExpandImageArguments(const wxArrayString& arguments) {
  wxArrayString files;
  for (const wxString& argument : arguments) {
    for (const wxString& file : FilesOfImageArgument(argument)) files.push_back(file);
  }
  return files;
}

void CheckImageArgument(const wxString& argument, CheckedFiles& checked) {
  auto check = [&](const wxString& file) {
    const int error = OpenError(file);
    if (error == 0) {
      checked.files.push_back(file);
      return;
    }
    if (checked.unopenableCount++ < kListedUnopenableFiles) {
      checked.unopenable.push_back(file);
      checked.reasons.push_back(error);
    }
  };
  for (const wxString& file : FilesOfImageArgument(argument)) check(file);
}

wxArrayString UnopenableFileLines(const CheckedFiles& checked) {
  wxArrayString lines;
  for (size_t i = 0; i < checked.unopenable.size() && i < checked.reasons.size(); ++i) {
    lines.push_back(wxString::Format("%s: ERROR: The file cannot be opened (%s).\n", checked.unopenable[i],
                                     wxString::FromUTF8(std::strerror(checked.reasons[i]))));
  }
  if (checked.unopenableCount > lines.size()) {
    lines.push_back(wxString::Format("and %zu more files cannot be opened\n", checked.unopenableCount - lines.size()));
  }
  return lines;
}

wxString MakeAbsolutePath(const wxString& path, const wxString& cwd) {
  if (path.empty() || path[0] == '/') return path;
  if (cwd.empty() || cwd.Last() == '/') return cwd + path;
  return cwd + "/" + path;
}

wxString BuildForwardedText(const wxArrayString& items) {
  wxString text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ' ';
    text += '"';
    for (const wxUniChar ch : items[i]) {
      if (ch == '"' || ch == '\\') text += '\\';
      text += ch;
    }
    text += '"';
  }
  return text;
}

wxArrayString SplitForwardedText(std::string_view text) {
  wxArrayString items;
  for (const std::string& item : SplitForwardedItems(text)) items.push_back(PathFromBytes(item));
  return items;
}
