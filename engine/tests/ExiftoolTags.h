#pragma once
// exiftool's view of the image directories of a written DNG, for tests of whole conversions.
#include <map>
#include <sstream>
#include <string>

#include "dngoutput/tests/ToolRunner.h"

namespace tooltest {

// The tags SubfileType, Compression, BitsPerSample, SamplesPerPixel and ImageWidth of each image
// directory of `dng`, as numbers, by directory name (IFD0, SubIFD, SubIFD1, ...).
inline std::map<std::string, std::map<std::string, std::string>> ImageDirectoryTags(const std::string& exiftool,
                                                                                    const std::string& dng) {
  const Result r = Run({exiftool, "-n", "-G1", "-a", "-s", "-SubfileType", "-Compression", "-BitsPerSample",
                        "-SamplesPerPixel", "-ImageWidth", dng});
  // Lines look like "[SubIFD]        Compression                     : 7".
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t close = line.find(']'), colon = line.find(" : ");
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::istringstream tag(line.substr(close + 1, colon - close - 1));
    std::string name;
    tag >> name;
    groups[line.substr(1, close - 1)][name] = line.substr(colon + 3);
  }
  return groups;
}

// The tags of the full-resolution image (SubfileType 0); empty when there is none.
inline std::map<std::string, std::string> FullResolutionTags(const std::string& exiftool, const std::string& dng) {
  for (auto& [group, tags] : ImageDirectoryTags(exiftool, dng)) {
    if (tags["SubfileType"] == "0") return tags;
  }
  return {};
}

}  // namespace tooltest
