#include "engine/CommandLine.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ForwardMessages.h"

namespace {

// File-system bytes of a name.
std::string FsBytes(const wxString& name) {
  const wxScopedCharBuffer bytes = name.fn_str();
  return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

bool IsFolder(const wxString& path) {
  const std::string p = FsBytes(path);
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
  std::string base = FsBytes(folder);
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
    files.push_back(wxString(path.c_str(), *wxConvFileName));
  }
  return files;
}

}  // namespace

void DescribeCommandLine(wxCmdLineParser& parser) {
  static const wxCmdLineEntryDesc kEntries[] = {
      {wxCMD_LINE_SWITCH, "h", "help", "Display usage information", wxCMD_LINE_VAL_NONE,
       wxCMD_LINE_OPTION_HELP},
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
    if (IsFolder(argument)) {
      for (const wxString& file : RawFilesInFolder(argument)) files.push_back(file);
    } else {
      files.push_back(argument);
    }
  }
  return files;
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
  for (const std::string& item : SplitForwardedItems(text))
    items.push_back(wxString(item.data(), *wxConvFileName, item.size()));
  return items;
}
