#pragma once
// Claiming the name of a new output file. Two workers may aim at the same name: each name is
// created exclusively, so exactly one of them gets it and the other moves on to the next suffix.
#include <string>

// Creates `path` exclusively (O_CREAT | O_EXCL, permissions 0666 less the umask); when the name is
// taken by any file-system object, tries "<name>-2<.ext>", "<name>-3<.ext>" and so on in the same
// folder. Returns the open descriptor (write-only) and sets `claimedPath`, or returns -1 (errno
// set) on any other failure or when `maxSuffix` is passed.
int ClaimOutputFile(const std::string& path, std::string& claimedPath, int maxSuffix = 100000);

// `path` with "-<n>" added to its file name before the extension (the last "." of the name part).
std::string PathWithSuffix(const std::string& path, int n);
