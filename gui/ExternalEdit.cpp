#include "gui/ExternalEdit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml2.h>
#include <wx/filename.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gui/FileIntake.h"
#include "platform/RegularFileReading.h"
#include "settings/FilePaths.h"

namespace {

bool IsRegularFile(const wxString& path) {
  struct stat st;
  return stat(PathBytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const wxString& a, const wxString& b) {
  struct stat sa, sb;
  if (stat(PathBytes(a).c_str(), &sa) != 0 || stat(PathBytes(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsTiffHeader(const char* bytes) {
  return memcmp(bytes, "II*\0", 4) == 0 || memcmp(bytes, "MM\0*", 4) == 0 || memcmp(bytes, "II+\0", 4) == 0 ||
         memcmp(bytes, "MM\0+", 4) == 0;
}

// Reads up to `limit` + 1 bytes, so the caller can tell a file over the limit. A TIFF or DNG
// image stops the read after its header.
bool ReadPrefix(const wxString& path, size_t limit, std::vector<char>& out) {
  uint64_t size = 0;
  const int fd = OpenRegularFileForReading(PathBytes(path).c_str(), size);
  if (fd < 0) return false;
  out.resize(limit + 1);
  size_t got = ReadUpTo(fd, out.data(), std::min<size_t>(4, out.size()));
  if (got == 4 && !IsTiffHeader(out.data())) got += ReadUpTo(fd, out.data() + got, out.size() - got);
  close(fd);
  out.resize(got);
  return true;
}

}  // namespace

StubResult ReadExternalEditStub(const wxString& path, wxString& masterPath) {
  std::vector<char> bytes;
  if (!ReadPrefix(path, kMaxStubFileBytes, bytes)) return StubResult::kNotStub;
  if (bytes.empty() || bytes.size() > kMaxStubFileBytes) return StubResult::kNotStub;
  if (bytes.size() >= 4 && (bytes[0] == 'I' || bytes[0] == 'M') && bytes[0] == bytes[1]) return StubResult::kNotStub;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) return StubResult::kNotStub;
  const tinyxml2::XMLElement* element = doc.FirstChildElement("masterRawFilePath");
  if (!element) return StubResult::kNoMaster;
  const tinyxml2::XMLNode* first = element->FirstChild();
  if (!first || !first->Value()) return StubResult::kNoMaster;
  masterPath = wxString::FromUTF8(first->Value());
  return masterPath.empty() ? StubResult::kNoMaster : StubResult::kMasterPath;
}

wxString ResolveStubMaster(const wxString& stubMasterPath, const wxString& handedOverPath) {
  wxFileName master(stubMasterPath);
  if (!master.IsAbsolute()) return wxString();
  const wxString ext = master.GetExt().Lower();
  if (ext == "jpg" || ext == "jpeg") {
    for (const char* rawExt : {"cr3", "CR3", "cr2", "CR2"}) {
      master.SetExt(rawExt);
      if (IsRegularFile(master.GetFullPath())) break;
    }
  }
  const wxString path = master.GetFullPath();
  if (!HasRawExtension(path) || !IsRegularFile(path) || SameFile(path, handedOverPath)) return wxString();
  return path;
}

NameSearchResult FindMasterByName(const wxString& handedOverPath) {
  const wxFileName image(handedOverPath);
  const wxString base = image.GetName();

  struct Rule {
    const char* text;
    bool last;
  };
  static const Rule rules[] = {{"-SorvanelEdit", false},
                               {"-", false},
                               {"-", true},
                               {"_", false},
                               {"_", true},
                               {"--", false},
                               {"--", true},
                               {"__", false},
                               {"__", true},
                               {" -", false},
                               {"- ", true},
                               {" (", false}};

  std::vector<std::pair<wxString, bool>> candidates{{base, true}};
  for (size_t r = 0; r < sizeof rules / sizeof rules[0]; ++r) {
    const wxString text = rules[r].text;
    size_t pos;
    if (rules[r].last) {
      pos = base.rfind(text);
    } else {
      pos = base.size() > 1 ? base.find(text, 1) : wxString::npos;
    }
    if (pos == wxString::npos) continue;
    candidates.emplace_back(base.Left(pos), r == 0);
  }

  for (const auto& [name, byMarker] : candidates) {
    for (const char* ext : {"cr2", "CR2", "cr3", "CR3"}) {
      wxFileName candidate(image.GetPath(), name, ext);
      const wxString path = candidate.GetFullPath();
      if (IsRegularFile(path) && !SameFile(path, handedOverPath)) return {path, byMarker};
    }
  }
  return {};
}
