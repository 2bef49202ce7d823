#pragma once
// Output files are never seen half-written: the data go to a temporary file in the target
// folder, which replaces the target name only once it is complete.
#include <filesystem>
#include <functional>

class dng_stream;

// Creates a temporary file beside `finalPath` (exclusively, permissions 0666 less the umask),
// calls `write` with a stream over it, flushes, syncs and closes it, and renames it to
// `finalPath` (replacing what is there: a name claimed beforehand, or the file an external edit
// replaces). Returns 0; kErrDngOpenFailed (-1095) when the temporary file cannot be created;
// kErrDngWriteException (-1090) when `write` throws or the file cannot be completed or renamed.
// On failure the temporary file is removed and `finalPath` is untouched.
int WriteFileThroughTemporary(const std::filesystem::path& finalPath, const std::function<void(dng_stream&)>& write);
