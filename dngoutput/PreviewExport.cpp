#include "dngoutput/PreviewExport.h"

#include <exempi/xmp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/OutputFiles.h"
#include "rawinput/StatusCodes.h"
#include "rawinput/XmpFileAccess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxBoxDepth = 16;
constexpr size_t kCopyChunk = 1 << 20;

int64_t FileSize(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Reads exactly n bytes at offset; false on a seek failure or short read.
bool ReadAt(FILE* f, int64_t offset, void* buffer, size_t n) {
  if (offset < 0 || fseeko(f, offset, SEEK_SET) != 0) return false;
  return fread(buffer, 1, n, f) == n;
}

uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t Be64(const unsigned char* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

struct Cr3Walk {
  FILE* file;
  PreviewLocation& location;
  CmtBoxTable& cmt;
  uint32_t track = 0;

  void Walk(int64_t start, int64_t end, int depth) {
    if (depth > kMaxBoxDepth) return;
    int64_t pos = start;
    while (pos + 8 <= end) {
      unsigned char h[16];
      if (!ReadAt(file, pos, h, 8)) return;
      uint64_t size = Be32(h);
      int64_t header = 8;
      if (size == 1) {
        if (pos + 16 > end || !ReadAt(file, pos + 8, h + 8, 8)) return;
        size = Be64(h + 8);
        header = 16;
      } else if (size == 0) {
        size = static_cast<uint64_t>(end - pos);
      }
      // A box smaller than its header or reaching past its parent ends this level.
      if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(end - pos)) return;
      const int64_t boxEnd = pos + static_cast<int64_t>(size);
      Visit(h + 4, pos + header, boxEnd, depth);
      pos = boxEnd;
    }
  }

  void Visit(const unsigned char* type, int64_t body, int64_t end, int depth) {
    auto is = [type](const char* t) { return std::memcmp(type, t, 4) == 0; };
    unsigned char b[16];
    if (is("moov") || is("trak") || is("mdia") || is("minf") || is("stbl")) {
      Walk(body, end, depth + 1);
    } else if (is("uuid")) {
      static const unsigned char kCanon[4] = {0x85, 0xc0, 0xb6, 0x87};
      if (body + 16 <= end && ReadAt(file, body, b, 16) && std::memcmp(b, kCanon, 4) == 0)
        Walk(body + 16, end, depth + 1);
    } else if (is("tkhd")) {
      if (body + 16 <= end && ReadAt(file, body + 12, b, 4)) track = Be32(b);
    } else if (is("stsz")) {
      if (body + 12 <= end && ReadAt(file, body + 4, b, 8)) {
        const uint32_t sampleSize = Be32(b), count = Be32(b + 4);
        uint32_t size = sampleSize;
        if (sampleSize == 0 && count == 1) size = (body + 16 <= end && ReadAt(file, body + 12, b, 4)) ? Be32(b) : 0;
        if (track == 1) location.jpegSize = size;
      }
    } else if (is("co64")) {
      if (body + 16 <= end && ReadAt(file, body + 8, b, 8) && track == 1) location.jpegOffset = Be64(b);
    } else {
      static const char* kCmt[4] = {"CMT1", "CMT2", "CMT4", "CMT3"};
      for (int i = 0; i < 4; ++i) {
        if (is(kCmt[i])) {
          cmt.offset[i] = static_cast<uint64_t>(body);
          cmt.size[i] = static_cast<uint64_t>(end - body + 8);
        }
      }
    }
  }
};

// Copies `size` bytes at `offset` of the raw file into the output, in chunks.
int CopyJpeg(FILE* raw, uint64_t offset, uint64_t size, int out) {
  std::vector<unsigned char> chunk;
  try {
    chunk.resize(std::min<uint64_t>(size, kCopyChunk));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (fseeko(raw, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  uint64_t left = size;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (fread(chunk.data(), 1, n, raw) != n) return -1;
    if (!WriteAllBytes(out, chunk.data(), n)) return -101;
    left -= n;
  }
  return 0;
}

bool BlockUsable(const CmtBoxTable& cmt, int i, int64_t fileSize) {
  return cmt.offset[i] != 0 && cmt.size[i] > 8 && cmt.offset[i] + cmt.size[i] <= static_cast<uint64_t>(fileSize);
}

// Builds the working XMP from the usable CMT1, CMT2 and CMT4 blocks.
int ReadCr3Metadata(FILE* raw, const CmtBoxTable& cmt, int64_t fileSize, XmpHandle& working) {
  working = XmpHandle(xmp_new_empty());
  if (!working) return -540;
  uint64_t offset[3] = {}, size[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!BlockUsable(cmt, i, fileSize)) continue;
    offset[i] = cmt.offset[i];
    size[i] = cmt.size[i];
  }
  const int status = ReadCr3MetadataBoxes(raw, offset, size, working.get());
  return status == kErrXmpBuffer ? -1 : status;
}

}  // namespace

void FindCr3PreviewJpeg(FILE* file, int64_t endOffset, PreviewLocation& location, CmtBoxTable& cmt) {
  Cr3Walk walk{file, location, cmt};
  const int64_t start = ftello(file);
  if (start < 0) return;
  walk.Walk(start, endOffset, 0);
}

void FindCr2PreviewJpeg(FILE* file, bool bigEndian, uint32_t ifd0Offset, StripTable& strips, bool& isCanon) {
  auto u16 = [bigEndian](const unsigned char* p) -> uint32_t {
    return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  };
  auto u32 = [bigEndian](const unsigned char* p) -> uint32_t {
    return bigEndian ? Be32(p) : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  };
  unsigned char b[12];
  if (!ReadAt(file, ifd0Offset, b, 2)) return;
  const uint32_t entries = u16(b);
  if (entries > 512) return;
  uint32_t compression = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    if (!ReadAt(file, int64_t{ifd0Offset} + 2 + int64_t{e} * 12, b, 12)) return;
    const uint32_t tag = u16(b), type = u16(b + 2), count = u32(b + 4);
    const uint32_t value = type == 3 ? u16(b + 8) : u32(b + 8);
    switch (tag) {
      case 259:
        if ((type == 3 || type == 4) && count == 1) compression = value;
        break;
      case 271:
        if (count > 4) {
          char make[16] = {};
          const size_t n = std::min<uint32_t>(count, 15);
          if (ReadAt(file, u32(b + 8), make, n) && strncasecmp(make, "canon", 5) == 0) isCanon = true;
        }
        break;
      case 273:
        if (type == 4 && count == 1 && compression == 6) {
          if (strips.count < 8) strips.offsets[strips.count] = value;
          ++strips.count;
        }
        break;
      case 279:
        if (type == 4 && count == 1 && compression == 6 && strips.count >= 1 && strips.count <= 8)
          strips.lengths[strips.count - 1] = value;
        break;
      default: break;
    }
  }
}

std::string PreviewBaseName(const std::string& rawPath) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(rawPath), ec).lexically_normal();
  return (p.parent_path() / (p.stem().string() + "_PREVIEW")).string();
}

int ExportEmbeddedPreviewJpeg(const std::string& rawPath) {
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(rawPath), ec).lexically_normal();
  if (ec || ::access(full.c_str(), R_OK) != 0) return -99;
  std::unique_ptr<FILE, int (*)(FILE*)> raw(std::fopen(full.c_str(), "rb"), &std::fclose);
  if (!raw) return -1010;
  // Written under a temporary name; the JPEG takes <base>.JPG (or <base>-2.JPG, ...) complete.
  OutputTemporary out;
  if (!out.Create(PreviewBaseName(full.string()) + ".JPG")) return -1010;

  const int64_t fileSize = FileSize(raw.get());
  unsigned char head[32] = {};
  const size_t got = fread(head, 1, sizeof head, raw.get());
  int result = 0;
  XmpHandle working;
  bool haveWorkingXmp = false;

  if (got >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0 && std::memcmp(head + 8, "crx ", 4) == 0) {
    uint64_t ftypSize = Be32(head);
    size_t brands = 16;
    if (ftypSize == 1) {
      ftypSize = Be64(head + 8);
      brands = 24;
    } else if (ftypSize == 0) {
      ftypSize = static_cast<uint64_t>(fileSize);
    }
    bool isom = false, crx = false;
    for (size_t at = brands; at + 4 <= std::min<uint64_t>(ftypSize, got); at += 4) {
      isom |= std::memcmp(head + at, "isom", 4) == 0;
      crx |= std::memcmp(head + at, "crx ", 4) == 0;
    }
    if (!isom || !crx || ftypSize > static_cast<uint64_t>(fileSize)) return -1;
    PreviewLocation loc;
    CmtBoxTable cmt;
    if (fseeko(raw.get(), static_cast<off_t>(ftypSize), SEEK_SET) != 0) return -1;
    FindCr3PreviewJpeg(raw.get(), fileSize, loc, cmt);
    // A JPEG may end exactly at the end of the file.
    if (loc.jpegOffset == 0 || loc.jpegSize == 0 || loc.jpegOffset > static_cast<uint64_t>(fileSize) ||
        loc.jpegSize > static_cast<uint64_t>(fileSize) - loc.jpegOffset)
      return -1;
    result = CopyJpeg(raw.get(), loc.jpegOffset, loc.jpegSize, out.Fd());
    if (result == 0 && BlockUsable(cmt, 0, fileSize)) {
      result = ReadCr3Metadata(raw.get(), cmt, fileSize, working);
      haveWorkingXmp = result == 0;
    }
  } else {
    if (got < 8) return 100;
    const bool bigEndian = head[0] == 'M' && head[1] == 'M';
    const uint32_t magic = bigEndian ? (head[2] << 8 | head[3]) : (head[3] << 8 | head[2]);
    if (magic <= 41) return 100;
    const uint32_t ifd0 = bigEndian
                              ? Be32(head + 4)
                              : (uint32_t(head[7]) << 24 | uint32_t(head[6]) << 16 | uint32_t(head[5]) << 8 | head[4]);
    if (ifd0 == 0 || int64_t{ifd0} >= fileSize) return 100;
    StripTable strips;
    bool canon = false;
    FindCr2PreviewJpeg(raw.get(), bigEndian, ifd0, strips, canon);
    if (!canon) return 100;
    if (strips.count == 0) return -1;
    bool failed = true;
    int best = -1;
    for (uint32_t s = 0; s < std::min<uint32_t>(strips.count, 8); ++s) {
      const uint64_t off = strips.offsets[s], len = strips.lengths[s];
      if (len == 0 || off < 9 || off + len > static_cast<uint64_t>(fileSize)) {
        failed = true;
      } else if (best < 0 || len > strips.lengths[best]) {
        best = static_cast<int>(s);
        failed = false;
      }
    }
    if (failed) return -1;
    result = CopyJpeg(raw.get(), strips.offsets[best], strips.lengths[best], out.Fd());
  }
  if (result != 0) return result;

  {
    // The toolkit rewrites the file under the temporary's name; it is locked again afterwards.
    std::lock_guard<std::mutex> noCleanup(OutputTemporary::CleanupLock());
    if (haveWorkingXmp) {
      result = PutXmpIntoJpeg(out.Path(), working.get());
    } else {
      XmpHandle fromRaw;
      result = ReadTiffXmpFromFile(full.string(), fromRaw);
      if (result == 0) result = fromRaw ? PutXmpIntoJpeg(out.Path(), fromRaw.get()) : kErrXmpFileNotTaken;
    }
    if (result == 0 && !out.Reopen()) result = -101;
  }
  if (result != 0) return result;

  // The preview takes the raw file's modification and access times (Linux has no creation time).
  struct stat st;
  if (fstat(fileno(raw.get()), &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out.Fd(), times);
  }
  std::string published;
  if (!out.Sync() || !out.PublishUnderFreeName(published)) return -101;
  return 0;
}
