#include "platform/JobLog.h"

#include <cstdio>
#include <utility>

namespace {

thread_local JobLogSink tLogSink;

}  // namespace

void SetJobLogSink(JobLogSink sink) { tLogSink = std::move(sink); }

void JobLogLine(const std::string& line) {
  if (tLogSink) {
    tLogSink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}
