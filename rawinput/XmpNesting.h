#pragma once
// Guards in front of the XMP toolkit. The toolkit's parser recurses once per element level, so a
// packet nested tens of thousands of levels deep runs it out of stack; it looks up every new
// property among its siblings, so tens of thousands of properties in one element take minutes; and
// the merge keeps a list entry per node, so millions of array items take gigabytes. Every XMP text
// from outside (sidecars, packets inside raw files) is measured here first and refused when it
// nests deeper or holds more than real metadata ever does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Real packets nest about a dozen levels; this leaves ample room.
inline constexpr int kMaxXmpNesting = 256;
// Attributes and child elements of one element. The properties of all descriptions of one RDF
// element count together, as the toolkit files them under one schema node per namespace. A heavy
// real packet has a few hundred top-level properties and arrays of a few hundred items; finding
// each new property among its siblings (in the toolkit and in the merge) costs the square of this
// per element.
inline constexpr uint32_t kMaxXmpPerElement = 5000;
// Elements and attributes in all (array items included): a heavy real packet (Camera Raw settings
// with many local corrections) has several thousand, a 1-2 MiB one a few ten thousand.
inline constexpr uint64_t kMaxXmpNodes = 50000;

struct XmpTextLimits {
  int maxDepth = kMaxXmpNesting;
  uint32_t maxPerElement = kMaxXmpPerElement;
  uint64_t maxNodes = kMaxXmpNodes;
};

enum class XmpTextVerdict { kAcceptable, kTooDeep, kTooManyInOneElement, kTooManyInAll, kDocumentType };

// Measures the XML text `data` (UTF-8, UTF-16 or UTF-32, told apart as the toolkit does): its
// elements nest at most `maxDepth` levels deep, no element holds more than `maxPerElement`
// attributes and child elements, the text holds at most `maxNodes` elements and attributes, and
// it declares no document type (whose entities could hide further levels and nodes).
XmpTextVerdict CheckXmpText(const uint8_t* data, size_t size, const XmpTextLimits& limits = {});

// Why text of that verdict is refused, for a log line ("is nested too deeply"); empty when it is not.
const char* XmpTextRefusal(XmpTextVerdict verdict);

// One XMP entry (tag 700) of a TIFF structure's first IFD: where its directory entry and its
// bytes lie, offsets from the start of the structure.
struct TiffXmpEntry {
  uint64_t entryOffset = 0;  // the 12-byte directory entry
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
  const char* refusal = "";  // why its text is refused (RefusedTiffXmpEntries)
};

// Reads `size` bytes at `offset` of the structure into `out`; false when they are not all there.
using TiffByteReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// The XMP entries of the first IFD of the TIFF structure of `totalSize` bytes that `read` reads.
// Entries whose bytes lie outside the structure are left out (the toolkit cannot read them
// either); nothing when it is not a TIFF structure.
std::vector<TiffXmpEntry> FindTiffXmpEntries(const TiffByteReader& read, uint64_t totalSize);

// The XMP entries that `read` finds whose bytes are not acceptable XMP text (or cannot be read),
// each with the reason.
std::vector<TiffXmpEntry> RefusedTiffXmpEntries(const TiffByteReader& read, uint64_t totalSize);

// Renames the directory entry at `entryOffset` of the TIFF structure in `block` to a private tag
// that no reader takes for XMP, so the rest of the structure stays readable without that packet.
void HideTiffXmpEntry(uint8_t* block, uint64_t entryOffset);
