#include "gui/CameraProfileFile.h"

#include <string>

#include "platform/RegularFileReading.h"
#include "settings/FilePaths.h"

int ReadCameraProfileBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& dcp, wxString& name) {
  std::string utf8;
  const int result = ReadUserCameraProfile(bytes, dcp, utf8);
  name = result == 0 ? wxString::FromUTF8(utf8.data(), utf8.size()) : wxString();
  return result;
}

int ReadCameraProfileFile(const wxString& path, std::vector<uint8_t>& dcp, wxString& name) {
  dcp.clear();
  name.clear();
  std::vector<uint8_t> bytes;
  if (!ReadRegularFile(PathBytes(path).c_str(), kMaxCameraProfileFileBytes, bytes)) return kCameraProfileFileUnreadable;
  return ReadCameraProfileBytes(bytes, dcp, name);
}
