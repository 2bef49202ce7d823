#pragma once
// Loading a changed copy of a sample file, as the tests of damaged and hostile files do in child
// processes: the copy is written to a temporary folder and loaded with the job's log caught, and
// what the load gave goes to the error output, where a failed child's test shows it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/JobLog.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace fixtures {

struct CopyLoad {
  bool written = false;  // false: the copy could not be written, and nothing was loaded
  int status = 0;
  bool plane = false;              // the record kept a sensor plane
  std::vector<std::string> lines;  // the job's log
};

// `wantMetadata`: as a job loads it, its metadata wanted.
inline CopyLoad LoadCopy(const std::vector<uint8_t>& bytes, const char* extension = ".cr3", bool wantMetadata = false) {
  CopyLoad load;
  const testsupport::TempFolder dir("brannock-copy");
  const std::string copy = dir / (std::string("copy") + extension);
  if (!testsupport::WriteBytes(copy, bytes)) return load;
  load.written = true;
  SetJobLogSink([&](const std::string& line) { load.lines.push_back(line); });
  RawImage image;
  load.status = LoadRawFile(copy, image, wantMetadata, false, {});
  SetJobLogSink(nullptr);
  load.plane = image.cfaPlane != nullptr;
  std::fprintf(stderr, "status %d, plane %s\n", load.status, load.plane ? "kept" : "none");
  for (const std::string& line : load.lines) std::fprintf(stderr, "log: %s\n", line.c_str());
  return load;
}

// A damaged file: refused as damaged, without a plane, its log just `line` (when given).
inline bool EndedAsDamaged(const CopyLoad& load, const std::string* line = nullptr) {
  return load.written && load.status == kErrShortRead && !load.plane &&
         (!line || load.lines == std::vector<std::string>{*line});
}

}  // namespace fixtures
