#pragma once
// What happens to a finished output file when the options ask for it: the raw file's times
// copied to it, and write protection.
#include <string>

// Gives `to` the modification and access times of `from` (Linux keeps no settable creation
// time). False when either file cannot be reached or the times cannot be set.
bool CopyFileTimes(const std::string& from, const std::string& to);

// Clears the three write permission bits of `path`, leaving every other bit. False on failure.
bool ClearWriteBits(const std::string& path);

// True when `path` names an existing file-system object (a dangling link does not count).
bool PathExists(const std::string& path);
