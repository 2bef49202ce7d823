#pragma once
// Guards in front of the XMP toolkit. The toolkit's parser recurses once per element level, so a
// packet nested tens of thousands of levels deep runs it out of stack. Every XMP text from outside
// (sidecars, packets inside raw files) is measured here first and refused when it nests deeper
// than real metadata ever does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Real packets nest about a dozen levels; this leaves ample room.
inline constexpr int kMaxXmpNesting = 256;

// True when the XML text `data` (UTF-8, UTF-16 or UTF-32, told apart as the toolkit does) nests
// its elements at most `maxDepth` levels deep and declares no document type (whose entities could
// hide further levels).
bool XmpNestingAcceptable(const uint8_t* data, size_t size, int maxDepth = kMaxXmpNesting);

// One XMP entry (tag 700) of a TIFF structure's first IFD: where its directory entry and its
// bytes lie, offsets from the start of the structure.
struct TiffXmpEntry {
  uint64_t entryOffset = 0;  // the 12-byte directory entry
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
};

// Reads `size` bytes at `offset` of the structure into `out`; false when they are not all there.
using TiffByteReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// The XMP entries of the first IFD of the TIFF structure of `totalSize` bytes that `read` reads.
// Entries whose bytes lie outside the structure are left out (the toolkit cannot read them
// either); nothing when it is not a TIFF structure.
std::vector<TiffXmpEntry> FindTiffXmpEntries(const TiffByteReader& read, uint64_t totalSize);

// The XMP entries that `read` finds whose bytes are not acceptable XMP text (or cannot be read).
std::vector<TiffXmpEntry> RefusedTiffXmpEntries(const TiffByteReader& read, uint64_t totalSize);

// Renames the directory entry at `entryOffset` of the TIFF structure in `block` to a private tag
// that no reader takes for XMP, so the rest of the structure stays readable without that packet.
void HideTiffXmpEntry(uint8_t* block, uint64_t entryOffset);
