#include "gui/CameraProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int ReadCameraProfileBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& dcp, wxString& name) {
  std::string utf8;
  const int result = ReadUserCameraProfile(bytes, dcp, utf8);
  name = result == 0 ? wxString::FromUTF8(utf8.data(), utf8.size()) : wxString();
  return result;
}

int ReadCameraProfileFile(const wxString& path, std::vector<uint8_t>& dcp, wxString& name) {
  dcp.clear();
  name.clear();
  // Non-blocking open: a named pipe picked in the dialog must not stall the window; it is refused
  // below like every file that is not a regular one.
  const int fd = open(path.utf8_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kCameraProfileFileUnreadable;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxCameraProfileFileBytes) {
    close(fd);
    return kCameraProfileFileUnreadable;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == 0) return kCameraProfileFileUnreadable;
  bytes.resize(got);
  return ReadCameraProfileBytes(bytes, dcp, name);
}
