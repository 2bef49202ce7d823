#pragma once
// The job's log on the calling thread: notices of the loading and metadata code (a damaged stream,
// an ignored sidecar) go where the worker running the job points them; without a sink they go to
// standard error.
#include <functional>
#include <string>

using JobLogSink = std::function<void(const std::string&)>;
void SetJobLogSink(JobLogSink sink);
void JobLogLine(const std::string& line);
