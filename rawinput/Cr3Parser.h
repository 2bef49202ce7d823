#pragma once
// CR3 files: the box tree of an ISO base media file with Canon's metadata boxes (CMT1-CMT4), the
// main sensor data's offset (track 3) and the maker notes of the timed-metadata track.
#include <cstdint>

struct RawImage;
struct ParseContext;

// Walks the boxes from the current position of rawFile up to file offset `end` (exclusive).
// endianMark is 0x4D4D during the walk and restored afterwards.
void ParseCr3Boxes(RawImage& image, int64_t end);

// The same as a step of a running parse: the walk state is the context's (one per load).
void ParseCr3Boxes(ParseContext& ctx, RawImage& image, int64_t end);

// Deepest nesting of boxes that is walked (real files nest 5 deep).
inline constexpr int kMaxBoxDepth = 16;
