#pragma once
// The problems `exiftool -validate` reports for a file: its warning and error lines, without the
// note exiftool prints about itself when it skips large arrays (a profile's tables).
#include <string>
#include <vector>

#include "dngoutput/tests/ToolRunner.h"

namespace tooltest {

inline std::vector<std::string> ExiftoolValidationProblems(const std::string& exiftool, const std::string& path) {
  const Result r = Run({exiftool, "-validate", "-warning", "-error", "-a", "-q", path});
  std::vector<std::string> lines;
  if (r.output.find("Validate") == std::string::npos) lines.push_back("no validation: " + r.output);
  size_t pos = 0;
  while (pos < r.output.size()) {
    const size_t end = r.output.find('\n', pos);
    const std::string line = r.output.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? r.output.size() : end + 1;
    if (line.empty() || line.rfind("Validate", 0) == 0) continue;
    if (line.find("Not decoding some large array(s)") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tooltest
