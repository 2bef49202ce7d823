#include "gui/LightroomPlugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings/FilePaths.h"

namespace {

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder with the files in it (no recursion into links), or a link or file at `path`.
void RemoveEntry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      RemoveEntry(path + "/" + name);
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

bool CopyRegularFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  return close(out) == 0 && ok;
}

}  // namespace

wxString LightroomPluginSourceFolder() {
  const wxString exeFolder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  const wxString beside = wxFileName(exeFolder, kLightroomPluginFolderName).GetFullPath();
  if (IsRealDirectory(PathBytes(beside))) return beside;
  return wxFileName(wxStandardPaths::Get().GetDataDir(), kLightroomPluginFolderName).GetFullPath();
}

wxString LightroomFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  wxString base = PathFromBytes(xdg ? xdg : "");
  if (base.empty() || !wxIsAbsolutePath(base)) base = wxFileName(wxGetHomeDir(), ".config").GetFullPath();
  wxFileName folder = wxFileName::DirName(base);
  folder.AppendDir("Adobe");
  folder.AppendDir("Lightroom");
  return folder.GetPath();
}

PluginInstallResult InstallLightroomPlugin(const wxString& source, const wxString& lightroomFolder) {
  const std::string src = PathBytes(source);
  const std::string lightroom = PathBytes(lightroomFolder);
  if (!IsRealDirectory(src)) return PluginInstallResult::kSourceMissing;

  std::vector<std::string> names;
  if (DIR* dir = opendir(src.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (lstat((src + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        closedir(dir);
        return PluginInstallResult::kCopyFailed;
      }
      names.push_back(name);
    }
    closedir(dir);
  }
  if (names.empty()) return PluginInstallResult::kSourceMissing;
  if (!IsRealDirectory(lightroom)) return PluginInstallResult::kLightroomMissing;

  const std::string modules = lightroom + "/Modules";
  struct stat st;
  if (lstat(modules.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return PluginInstallResult::kCopyFailed;
  if (mkdir(modules.c_str(), 0755) != 0 && errno != EEXIST) return PluginInstallResult::kCopyFailed;

  std::string staging = modules + "/." + kLightroomPluginFolderName + "-XXXXXX";
  if (!mkdtemp(staging.data())) return PluginInstallResult::kCopyFailed;
  for (const auto& name : names) {
    if (!CopyRegularFile(src + "/" + name, staging + "/" + name)) {
      RemoveEntry(staging);
      return PluginInstallResult::kCopyFailed;
    }
  }
  chmod(staging.c_str(), 0755);

  const std::string target = modules + "/" + kLightroomPluginFolderName;
  const std::string old = target + ".old";
  RemoveEntry(old);
  const bool hadOld = lstat(target.c_str(), &st) == 0;
  if (hadOld && rename(target.c_str(), old.c_str()) != 0) {
    RemoveEntry(staging);
    return PluginInstallResult::kCopyFailed;
  }
  if (rename(staging.c_str(), target.c_str()) != 0) {
    if (hadOld) rename(old.c_str(), target.c_str());
    RemoveEntry(staging);
    return PluginInstallResult::kCopyFailed;
  }
  RemoveEntry(old);
  return PluginInstallResult::kInstalled;
}
