#pragma once
// Tracing an image that Lightroom handed over for external editing (a TIFF or DNG that is to be
// replaced by the converted DNG) back to its master raw file: either from the small XML stub that
// the plug-in writes, which names the master in "masterRawFilePath", or from the image's own name.
#include <wx/string.h>

#include <cstddef>

// Stub files are small; a file larger than this is never read as one.
inline constexpr size_t kMaxStubFileBytes = 64 * 1024;

enum class StubResult {
  kNotStub,     // unreadable, a TIFF, too large, or not well-formed XML
  kNoMaster,    // XML without a usable top-level "masterRawFilePath" element
  kMasterPath,  // the element's text was taken
};

// Reads at most kMaxStubFileBytes of `path` (a file starting with a TIFF header is not read
// further) and takes the text of the first top-level "masterRawFilePath" element, unchanged.
StubResult ReadExternalEditStub(const wxString& path, wxString& masterPath);

// The raw master of a stub's path: a JPEG master is replaced by the raw file of the same name
// beside it ("cr3", "CR3", "cr2", "CR2", the first that exists). Returns an empty text unless the
// result is an existing regular file with a raw extension that is not `handedOverPath` itself.
wxString ResolveStubMaster(const wxString& stubMasterPath, const wxString& handedOverPath);

struct NameSearchResult {
  wxString master;        // empty when no candidate exists
  bool byMarker = false;  // found by the whole name or by cutting at "-SorvanelEdit"
};

// Searches the folder of `handedOverPath` for a raw file named after the image: the base name,
// then the base name cut by the fixed rules (the first cuts at "-SorvanelEdit"). Each candidate is
// tried with "cr2", "CR2", "cr3" and "CR3"; only existing regular files count.
NameSearchResult FindMasterByName(const wxString& handedOverPath);
