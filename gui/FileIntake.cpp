#include "gui/FileIntake.h"

#include <dirent.h>
#include <sys/stat.h>

#include <wx/filename.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings/FileNaming.h"
#include "settings/FilePaths.h"

namespace {

wxString ExtensionOf(const wxString& path) {
  const wxString name = wxFileName(path).GetFullName();
  const int dot = name.Find('.', true);
  if (dot == wxNOT_FOUND) return wxString();
  return name.Mid(dot + 1).Lower();
}

bool IsDirectory(const wxString& path) {
  struct stat st;
  return stat(PathBytes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one folder level; an existing folder counts as created.
void MakeFolder(const wxString& path) {
  if (mkdir(PathBytes(path).c_str(), 0777) != 0 && errno != EEXIST) return;
}

void ListInto(const std::string& folder, wxArrayString& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> subfolders, files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;  // hidden files and folders are listed
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // A link to a file counts as that file; a link to a folder is not descended (no loops).
    const bool link = S_ISLNK(st.st_mode);
    if (link && stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && !link)
      subfolders.push_back(path);
    else if (S_ISREG(st.st_mode) && HasRawExtension(PathFromBytes(name)))
      files.push_back(path);
  }
  closedir(dir);
  std::sort(subfolders.begin(), subfolders.end());
  std::sort(files.begin(), files.end());
  for (const auto& sub : subfolders) ListInto(sub, out);
  for (const auto& file : files) out.Add(PathFromBytes(file));
}

}  // namespace

InputKind ClassifyInputFile(const wxString& path) {
  const wxString ext = ExtensionOf(path);
  if (ext == "cr2" || ext == "cr3") return InputKind::kRaw;
  if (ext == "dng" || ext == "tif" || ext == "tiff") return InputKind::kExternalEdit;
  for (const char* sidecar : {"xmp", "xml", "exif", "mie", "exv", "txt"})
    if (ext == sidecar) return InputKind::kSidecar;
  return InputKind::kUnsupported;
}

bool HasRawExtension(const wxString& path) { return ClassifyInputFile(path) == InputKind::kRaw; }

wxString OutputFolderFor(const wxString& inputPath, const SaveToOptions& options, int baseDepth) {
  wxFileName input(inputPath);
  input.MakeAbsolute();
  const wxString inputFolder = input.GetPath();
  switch (options.saveToLocation) {
    case 0: return inputFolder;
    case 1: {
      const wxString& name = options.saveToSubfolderName;
      if (name.empty() || SanitizeNameComponent(name) != name) return inputFolder;
      wxFileName folder = wxFileName::DirName(inputFolder);
      folder.AppendDir(name);
      const wxString path = folder.GetPath();
      if (!IsDirectory(path)) MakeFolder(path);
      return path;
    }
    default: {
      wxFileName folder = wxFileName::DirName(options.folderPath);
      if (!options.preserveSubfolders || baseDepth < 0) return folder.GetPath();
      const bool create = IsDirectory(options.folderPath);
      const wxArrayString dirs = input.GetDirs();
      for (size_t i = static_cast<size_t>(baseDepth); i < dirs.size(); ++i) {
        const wxString& component = dirs[i];
        if (component.empty() || SanitizeNameComponent(component) != component) continue;
        folder.AppendDir(component);
        if (create && !IsDirectory(folder.GetPath())) MakeFolder(folder.GetPath());
      }
      return folder.GetPath();
    }
  }
}

int FolderDepth(const wxString& folder) {
  wxFileName name = wxFileName::DirName(folder);
  name.MakeAbsolute();
  return static_cast<int>(name.GetDirCount());
}

wxArrayString ListRawFilesRecursively(const wxString& folder) {
  wxArrayString out;
  std::string root = PathBytes(folder);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  ListInto(root, out);
  return out;
}
