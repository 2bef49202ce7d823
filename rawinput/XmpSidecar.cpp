/*
 * Finds the sidecar ".xmp" that belongs to a raw file and merges it into the working metadata.
 * MergeSidecarXmp finds the file with FindSidecarFile and reads it whole through ReadSidecar. It
 * then vets the bytes with CheckXmpText, parses them and refuses a sidecar whose
 * photoshop:SidecarForExtension names another extension. Last, it drops two bookkeeping properties
 * and merges the rest with MergeXmpTemplate. Each refusal or partial merge ends in a job log line
 * rather than an error, so the caller's read goes on either way.
 */
#include "rawinput/XmpSidecar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/JobLog.h"
#include "rawinput/RawImage.h"
#include "rawinput/XmpFileAccess.h"
#include "rawinput/XmpNesting.h"
#include "rawinput/XmpToolkit.h"

namespace fs = std::filesystem;

namespace {

// Sidecars are small text files: a heavy one (Camera Raw settings with many local corrections and
// a long history) stays well under 1-2 MiB. Anything larger is not one.
constexpr uint64_t kMaxSidecarBytes = 8ull << 20;

// Matching lengths are required first; letters are then folded byte by byte, with each char cast
// to unsigned char before tolower.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Reads the whole sidecar; nothing when it cannot be read completely or is empty or too large.
std::optional<std::string> ReadSidecar(const fs::path& path, std::string& why) {
  // The file is opened before its size is asked, so a missing or unreadable file reports "cannot
  // be opened" rather than a size error.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    why = "cannot be opened";
    return std::nullopt;
  }
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  // The reasons are checked in this order: a size query error, then zero bytes, then anything over
  // kMaxSidecarBytes.
  if (ec || size == 0 || size > kMaxSidecarBytes) {
    why = ec ? "cannot be read" : size == 0 ? "is empty" : "is too large";
    return std::nullopt;
  }
  std::string bytes(size, '\0');
  // A short read, for instance when the file shrank after its size was taken, refuses the sidecar
  // rather than handing on a truncated buffer.
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    why = "cannot be read";
    return std::nullopt;
  }
  return bytes;
}

std::string Extension(const fs::path& path) {
  std::string ext = path.extension().string();
  // extension() gives ".CR2" for "A.CR2", so the dot is cut to give "CR2"; a name without an
  // extension gives "".
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

}  // namespace

std::optional<fs::path> FindSidecarFile(const std::string& rawPath) {
  std::error_code ec;
  // Making the path absolute and normal gives a real parent folder even for a bare "A.CR2", whose
  // own parent_path would be empty.
  fs::path raw = fs::absolute(fs::path(rawPath), ec);
  if (ec) return std::nullopt;
  raw = raw.lexically_normal();
  const fs::path folder = raw.parent_path();
  const std::string stem = raw.stem().string();
  const std::string rawName = raw.filename().string();
  std::vector<std::string> candidates;
  if (raw.has_extension()) candidates.push_back(rawName + ".xmp");
  candidates.push_back(stem + ".xmp");

  // The folder is listed at most once, and only when an exact-case name misses; a listing error
  // ends it with the names read so far.
  std::optional<std::vector<std::string>> entries;  // the folder's names, read when first needed
  for (const std::string& name : candidates) {
    // Per candidate, the exact name is tried before the case-blind scan, so a case variant of
    // "A.CR2.xmp" wins over an exact "A.xmp".
    if (IsRegularFile(folder / name)) return folder / name;
    if (!entries) {
      entries.emplace();
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries->push_back(it->path().filename().string());
      // Sorting makes the choice repeatable when several names differ only in case: the lowest one
      // in byte order wins.
      std::sort(entries->begin(), entries->end());
    }
    for (const std::string& entry : *entries) {
      if (EqualsNoCase(entry, name) && IsRegularFile(folder / entry)) return folder / entry;
    }
  }
  return std::nullopt;
}

void MergeSidecarXmp(const RawImage& image, XmpPtr working) {
  const auto sidecar = FindSidecarFile(image.sourcePath);
  if (!sidecar) return;
  const std::string shown = "\"" + sidecar->string() + "\"";
  std::string why;
  const auto bytes = ReadSidecar(*sidecar, why);
  if (!bytes) {
    JobLogLine("Sidecar " + shown + " ignored: it " + why + ".");
    return;
  }
  const XmpTextVerdict verdict = CheckXmpText(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (verdict != XmpTextVerdict::kAcceptable) {
    JobLogLine("Sidecar " + shown + " ignored: it " + XmpTextRefusal(verdict) + ".");
    return;
  }
  try {
    XmpMeta meta(xmp_new(bytes->data(), bytes->size()));
    if (!meta) {
      JobLogLine("Sidecar " + shown + " ignored: it is not valid XMP.");
      return;
    }
    XmpString owner = NewXmpString();
    // Only a present, non-empty owner is checked, and its comparison ignores case, so "cr2"
    // accepts "A.CR2".
    if (xmp_get_property(meta.get(), xmpns::kPhotoshop, "SidecarForExtension", owner.get(), nullptr)) {
      const std::string ownerExt = xmp_string_cstr(owner.get());
      if (!ownerExt.empty() && !EqualsNoCase(ownerExt, Extension(fs::path(image.sourcePath)))) {
        JobLogLine("Sidecar " + shown + " ignored: it belongs to a ." + ownerExt + " file.");
        return;
      }
    }
    // Both properties are removed whether or not they were set, so they never reach the merged
    // metadata.
    xmp_delete_property(meta.get(), xmpns::kPhotoshop, "SidecarForExtension");
    xmp_delete_property(meta.get(), xmpns::kPhotoshop, "EmbeddedXMPDigest");
    if (!MergeXmpTemplate(working, meta.get())) JobLogLine("Sidecar " + shown + " not fully merged.");
  } catch (const std::exception& e) {
    JobLogLine("Sidecar " + shown + " not fully merged: " + e.what() + ".");
  }
}
