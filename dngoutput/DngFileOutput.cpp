#include "dngoutput/DngFileOutput.h"

#include <unistd.h>

#include <cstdio>

#include "dng/dng_stream.h"
#include "dng/kq_dng_file_stream.h"
#include "platform/OutputFiles.h"
#include "rawinput/StatusCodes.h"

int WriteFileThroughTemporary(const std::filesystem::path& targetPath, bool replace,
                              const std::function<void(dng_stream&)>& write, std::string& writtenPath) {
  OutputTemporary temporary;
  if (!temporary.Create(targetPath.string())) return kErrDngOpenFailed;
  // The stream gets its own descriptor; the temporary's keeps the lock until it is published.
  const int fd = ::dup(temporary.Fd());
  FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) ::close(fd);
    return kErrDngOpenFailed;
  }
  bool complete = false;
  try {
    kq_dng_file_stream stream(file, false, 16384);
    write(stream);
    stream.Flush();
    complete = std::fflush(file) == 0;
  } catch (...) {
    complete = false;
  }
  complete = (std::fclose(file) == 0) && complete && temporary.Sync();
  if (!complete) return kErrDngWriteException;
  if (replace) {
    if (!temporary.PublishReplacing()) return kErrDngWriteException;
    writtenPath = targetPath.string();
    return 0;
  }
  return temporary.PublishUnderFreeName(writtenPath) ? 0 : kErrDngWriteException;
}
