#include "settings/FilePaths.h"

std::string PathBytes(const wxString& path) {
  const wxScopedCharBuffer bytes = path.fn_str();
  return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

wxString PathFromBytes(std::string_view bytes) {
  return bytes.empty() ? wxString() : wxString(bytes.data(), wxConvFile, bytes.size());
}
