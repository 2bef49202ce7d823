#pragma once
// The file-level rules of adding files to the queue: the kind of a file by its extension, the
// output folder by the save-to options, and the listing of a folder chosen for conversion.
#include <wx/arrstr.h>
#include <wx/string.h>

enum class InputKind {
  kRaw,           // "cr2", "cr3"
  kExternalEdit,  // "dng", "tif", "tiff": handed over by Lightroom for external editing
  kSidecar,       // "xmp", "xml", "exif", "mie", "exv", "txt": skipped without a message
  kUnsupported,   // anything else, or no extension
};

// The kind of `path` by the text after the last dot of its file name, compared without regard to
// case.
InputKind ClassifyInputFile(const wxString& path);

// True for "cr2" and "cr3" in any case.
bool HasRawExtension(const wxString& path);

// The save-to options that decide the output folder.
struct SaveToOptions {
  int saveToLocation = 0;  // 0 beside the source, 1 a subfolder beside it, 2 (and others) folderPath
  wxString saveToSubfolderName;
  wxString folderPath;
  bool preserveSubfolders = true;
};

// The folder the DNG of `inputPath` goes to. Location 1 creates its subfolder when it does not
// exist (a name that is empty or not a plain folder name is not used: the source's folder is).
// Location 2 with preserved subfolders and `baseDepth` >= 0 appends the source's folder names from
// position `baseDepth` on (position 0 is the first folder below the root) and creates them under
// `folderPath` when `folderPath` exists.
wxString OutputFolderFor(const wxString& inputPath, const SaveToOptions& options, int baseDepth);

// Number of folder names in an absolute folder path ("/" gives 0, "/a/b" gives 2).
int FolderDepth(const wxString& folder);

// The raw files ("*.cr2", "*.cr3", any case) in `folder` and below, each subfolder's files
// (recursively, subfolders by name) before the folder's own files (by name). Hidden files and
// folders are included. A symbolic link to a regular file is listed under its own name; a link to
// a folder is not descended. Only regular files are listed.
wxArrayString ListRawFilesRecursively(const wxString& folder);
