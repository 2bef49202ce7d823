#pragma once
// The CR3 box tree as LibRaw walks it when it opens the file. LibRaw's walk trusts every box size
// it meets: a 64-bit size of 0 makes it read the same box for ever, a size below the box's header
// sends it into the middle of boxes, a container that runs past the box around it has the boxes
// after that box read as its own and then again, and a size near 2^64 sends it back to an earlier
// offset. More trak boxes than it has slots for have it write a track past them, and a box nested
// inside 31 others has it write past its list of box names. It reads the timed metadata again at
// every list that ends a metadata track's stbl box, and a record size that wraps has it read the
// records round for ever. Such a file must never be handed to LibRaw. (How long LibRaw reads a tree
// that it walks to its end is bounded where it reads: rawinput/LibRawStream.h.)
#include <cstdint>
#include <string>

#include "rawinput/LibRawStream.h"

struct RawImage;

// What one walk read: its own bytes (box headers, fields, timed-metadata records and entries), and
// the boxes, records and entries among them.
struct Cr3WalkCounts {
  uint64_t bytesRead = 0;
  uint64_t items = 0;
};

// Walks the CR3 file open in image.rawFile as LibRaw will: the same lists of boxes at the same
// levels (the containers it enters, with the bytes it skips at their start), the sizes 0 and 1 in
// the forms it accepts, and the timed-metadata records it reads from the sensor data. True when
// that walk reaches the end of every list it enters, reading each box header once and in file
// order, meets no more trak boxes than LibRaw has track slots, nests no box deeper than LibRaw's
// list of box names holds, and reads no more boxes, records and entries than a bound far above a
// camera's file; otherwise false, with `reason` naming the first box or record that stops it (a
// part of a sentence: "the mdat box at byte 336368 has a 64-bit size of 0"). Each timed-metadata
// sample is walked once, however many lists read it, so the walk's own work grows with the file's
// size. `counts`, when given, receives what the walk read. The file position is moved.
//
// With a `view`, the walk takes the file as ending at view->file.end, and a timed-metadata sample
// whose records LibRaw would read on past that end (the file is cut before or inside them) does not
// end LibRaw's walk: LibRaw refuses such a file as no raw file at all, and gives no reason. The
// chunk offset of its track is added to view->file.zeroed (LibRaw, which takes an offset of 0 for
// none, then reads none of the sample; nothing it would read there is used), and where the sample
// starts and its size go to view->cutMetadataOffset and view->cutMetadataSize (those of the first
// such sample). A chunk offset above kLibRawPositiveOffsets, which LibRaw takes for a negative number,
// is said there too, in place of any sample before it, but left as it is: it ends LibRaw's walk. A
// timed-metadata sample inside the file whose records or entries end LibRaw's walk (it refuses the
// file then, and gives no reason) is said in view->metadataFault.
struct Cr3LibRawView {
  LibRawFileView file;
  uint64_t cutMetadataOffset = 0;
  uint32_t cutMetadataSize = 0;  // 0: no timed-metadata sample is cut
  // The record or entry of a timed-metadata sample that ends LibRaw's walk, a part of a sentence
  // ("the timed-metadata record of type 8 at byte 18894094 has a size of 0, less than its 12-byte
  // header"); empty for none.
  std::string metadataFault;
};

// The chunk offsets LibRaw holds as positive numbers, a record's place in the sample added. A
// larger one lies past the end of any file.
inline constexpr uint64_t kLibRawPositiveOffsets = uint64_t{INT64_MAX} - UINT32_MAX;
bool LibRawCanWalkCr3(RawImage& image, std::string& reason, Cr3WalkCounts* counts = nullptr,
                      Cr3LibRawView* view = nullptr);

// The top-level boxes of a CR3 file (open in image.rawFile), read as LibRaw walks them.
struct Cr3TopLevelBoxes {
  int64_t fileSize = 0;
  bool crx = false;  // the file starts with an ftyp box of major brand "crx "
  // The first box with a name LibRaw knows that runs past the end of the file, the box the file is
  // cut short in: its name (empty for none), where it starts, and its size.
  std::string cutName;
  int64_t cutAt = 0;
  uint64_t cutSize = 0;
  bool moov = false;  // a moov box starts in the file
  // An mdat box, which holds the tracks' data, with a size of its own (not 0, "up to the end of the
  // file") ends within the file.
  bool mdat = false;
  uint64_t boxes = 0;  // the boxes read, the one cut short included
  // Where the boxes LibRaw knows end, when bytes that are no box it knows follow them to the end of
  // the file (LibRaw would take them for a box it does not know, which ends its walk of the file
  // as a refusal); otherwise the file's size.
  int64_t boxesEnd = 0;
};
Cr3TopLevelBoxes ReadCr3TopLevelBoxes(RawImage& image);
