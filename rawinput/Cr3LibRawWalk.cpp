#include "rawinput/Cr3LibRawWalk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "rawinput/RawFileReads.h"
#include "rawinput/RawImage.h"

namespace {

// LibRaw's limits. It keeps the names of the boxes that lead to the one it reads in a 128-byte
// array, four bytes a level, and writes a NUL after the name of each box header it reads: a header
// read inside 31 other boxes puts that NUL one byte past the array. (It ends its walk at lists
// nested deeper than 31, which only such a header leads to.) It keeps what it reads of a track in
// one of 16 slots.
constexpr int kNameStackBytes = 128;
constexpr int kTrackSlots = 16;
constexpr uint64_t kSpan32 = uint64_t{1} << 32;

// The boxes, timed-metadata records and entries the walk reads. The shared CR3 samples, complete
// or cut short, have 91 to 109 in the lists LibRaw enters; at this many the walk has worked about
// 0.03 s. A file with more is damaged: LibRaw itself reads each box with about six calls, which its
// read budget (rawinput/LibRawStream.h) bounds, but the walk runs before LibRaw and must end soon
// on its own.
constexpr uint64_t kWalkItems = 100000;

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The box names LibRaw knows, and which of them it enters as containers.
constexpr uint32_t kContainers[] = {
    FourCc("dinf"), FourCc("edts"), FourCc("fiin"), FourCc("ipro"), FourCc("iprp"), FourCc("mdia"), FourCc("meco"),
    FourCc("mere"), FourCc("mfra"), FourCc("minf"), FourCc("moof"), FourCc("moov"), FourCc("mvex"), FourCc("paen"),
    FourCc("schi"), FourCc("sinf"), FourCc("skip"), FourCc("stbl"), FourCc("stsd"), FourCc("strk"), FourCc("tapt"),
    FourCc("traf"), FourCc("trak"), FourCc("CCTP"), FourCc("CRAW"),
};
constexpr uint32_t kOtherKnown[] = {
    FourCc("cdsc"), FourCc("colr"), FourCc("dimg"), FourCc("free"), FourCc("frma"), FourCc("ftyp"), FourCc("hdlr"),
    FourCc("hvcC"), FourCc("iinf"), FourCc("iloc"), FourCc("infe"), FourCc("ipco"), FourCc("ipma"), FourCc("iref"),
    FourCc("irot"), FourCc("ispe"), FourCc("meta"), FourCc("mvhd"), FourCc("pitm"), FourCc("pixi"), FourCc("schm"),
    FourCc("thmb"), FourCc("tkhd"), FourCc("url "), FourCc("urn "), FourCc("JPEG"), FourCc("CDI1"), FourCc("CMP1"),
    FourCc("CNCV"), FourCc("CCDT"), FourCc("CTBO"), FourCc("CMT1"), FourCc("CMT2"), FourCc("CMT3"), FourCc("CMT4"),
    FourCc("THMB"), FourCc("co64"), FourCc("mdat"), FourCc("mdhd"), FourCc("nmhd"), FourCc("stsc"), FourCc("stsz"),
    FourCc("stts"), FourCc("vmhd"), FourCc("dref"), FourCc("uuid"),
};

bool IsIn(uint32_t name, const uint32_t* first, const uint32_t* last) {
  for (const uint32_t* n = first; n != last; ++n)
    if (*n == name) return true;
  return false;
}

constexpr uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                    0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr uint32_t kHandlerTypes[] = {FourCc("soun"), FourCc("vide"), FourCc("hint"), FourCc("meta")};
constexpr int kVideoTrack = 2;
constexpr int kMetadataTrack = 4;

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

std::string NameText(uint32_t name) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((name >> shift) & 0xFF);
    s += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return s;
}

enum class Outcome {
  kGoOn,     // the list was walked to its end
  kStops,    // LibRaw ends its whole walk here and goes on opening the file (or refuses it itself)
  kRefused,  // LibRaw would loop, step back or wander into other boxes
  kCut       // a read of LibRaw's in a timed-metadata sample runs past the end of the file (it stops)
};

struct TrackMedia {
  uint32_t size = 0;     // the first sample's size (stsz)
  uint64_t offset = 0;   // the first chunk's offset (co64)
  int64_t offsetAt = 0;  // where that offset is in the file
};

class Walker {
 public:
  Walker(RawImage& image, Cr3LibRawView* view)
      : image_(image),
        fileSize_(view ? std::min(StreamSize(image.rawFile), view->file.end) : StreamSize(image.rawFile)),
        view_(view) {}

  Outcome Run() { return WalkList(0, fileSize_, 0); }
  const std::string& Reason() const { return reason_; }
  const Cr3WalkCounts& Counts() const { return counts_; }

 private:
  // Reads `n` bytes at `pos`; false when some lie past the end of the file (the rest is zeros).
  bool Read(int64_t pos, void* dst, size_t n) {
    counts_.bytesRead += n;
    SeekRaw(image_, pos);
    const size_t inFile = pos >= fileSize_ ? 0 : static_cast<size_t>(std::min<int64_t>(fileSize_ - pos, int64_t(n)));
    const size_t got = ReadRaw(image_, dst, inFile);
    std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    return got == n;
  }

  Outcome Refuse(const std::string& subject, int64_t at, const std::string& detail) {
    reason_ = "the " + subject + " at byte " + std::to_string(at) + " " + detail;
    return Outcome::kRefused;
  }
  Outcome RefuseBox(uint32_t name, int64_t at, const std::string& detail) {
    return Refuse(NameText(name) + " box", at, detail);
  }
  // The names that lead to the box being looked at, as LibRaw compares them: up to the first NUL.
  std::string Stack() const { return path_.substr(0, path_.find('\0')); }
  bool HasMedia() const { return track_ >= 0 && track_ < kTrackSlots; }

  Outcome WalkList(int64_t start, int64_t end, int nesting);
  Outcome CheckBox(int64_t content, uint64_t contentSize, bool longHeader, bool& container, int64_t& skipped);
  // Counts one more box, record or entry read; false, with the reason, past kWalkItems.
  bool CountItem(const std::string& subject, int64_t at);
  Outcome ReadTimedMetadata();
  Outcome WalkSample(const TrackMedia& m);
  Outcome ReadSampleBytes(const TrackMedia& m, const char* subject, uint64_t at, uint8_t* dst, size_t n);

  RawImage& image_;
  const int64_t fileSize_;
  Cr3LibRawView* const view_;
  std::string reason_;
  std::string path_;  // the names of the boxes that lead to the box being looked at
  int track_ = -1;    // index of the last trak box met
  int trackType_ = 0;
  int64_t lastHeader_ = -1;  // offset of the last box header read
  TrackMedia media_[kTrackSlots];
  Cr3WalkCounts counts_;
  // The samples (offset, size) walked to their end: LibRaw reads a sample again at each list that
  // ends with it, but what it meets there is the same.
  std::set<std::pair<uint64_t, uint32_t>> walkedSamples_;
  std::string sampleFault_;  // why LibRaw's walk ends in the last sample walked (see WalkSample)
};

bool Walker::CountItem(const std::string& subject, int64_t at) {
  if (++counts_.items <= kWalkItems) return true;
  Refuse(subject, at,
         "comes after " + std::to_string(kWalkItems) +
             " boxes, timed-metadata records and entries in the lists LibRaw reads, where a camera's file has about a "
             "hundred");
  return false;
}

// One list of boxes [start, end), as LibRaw steps through it: a box is read while its 8-byte
// header fits before `end`, and the next one starts where its size says it ends.
Outcome Walker::WalkList(int64_t start, int64_t end, int nesting) {
  uint32_t formatId = 0;  // the sample entry type of this list's stsd box
  bool lastKnown = true;
  for (int64_t p = start; p <= end - 8;) {
    uint8_t h[16];
    Read(p, h, 8);
    const uint32_t size32 = Be32(h);
    const uint32_t name = Be32(h + 4);
    path_.resize(static_cast<size_t>(nesting) * 4);
    path_.append(reinterpret_cast<const char*>(h + 4), 4);
    if ((nesting + 1) * 4 >= kNameStackBytes)
      return RefuseBox(
          name, p,
          "lies inside " + std::to_string(nesting) + " other boxes, deeper than LibRaw's list of box names can hold");
    // Walked once, the headers come in file order. A container that runs past the box holding it
    // has its list read on into what follows that box, which the outer list then reads again:
    // LibRaw takes those boxes for the container's own, under the wrong names, before it reads them
    // in their place. It ends that walk, but a camera never writes boxes that overlap: damage.
    if (p <= lastHeader_)
      return RefuseBox(name, p, "is read again, after a box before it ran past the box that holds it");
    lastHeader_ = p;
    if (!CountItem(NameText(name) + " box", p)) return Outcome::kRefused;

    uint64_t size = size32;
    int64_t header = 8;
    if (size32 == 0) {
      // "Runs to the end of the file" is taken only from a top-level box; LibRaw gives up on the file.
      if (nesting != 0) return RefuseBox(name, p, "has a size of 0 inside another box");
      size = static_cast<uint64_t>(end - p);
    } else if (size32 == 1) {
      if (end - p < 16) return RefuseBox(name, p, "has no room for the 64-bit size it announces");
      Read(p + 8, h + 8, 8);
      size = uint64_t{Be32(h + 8)} << 32 | Be32(h + 12);
      header = 16;
      // 0 would read this box for ever; less than the header steps into the box's own fields.
      if (size == 0) return RefuseBox(name, p, "has a 64-bit size of 0");
      if (size < 16)
        return RefuseBox(name, p, "has a 64-bit size of " + std::to_string(size) + ", less than its header");
    } else if (size32 < 8) {
      return RefuseBox(name, p, "has a size of " + std::to_string(size32) + ", less than its header");
    }
    // LibRaw adds the size to the offset in 64 bits: past 2^64 it wraps around to an earlier box.
    // Short of that, an end past the list's end only ends the list.
    if (size > UINT64_MAX - 8 - static_cast<uint64_t>(p))
      return RefuseBox(name, p, "has a size of " + std::to_string(size) + " that wraps around to an earlier offset");
    const uint64_t boxEnd = static_cast<uint64_t>(p) + size;

    // A 17th trak box ends the list that holds it, but LibRaw goes on with the boxes around that
    // list with its track index past its slots: a later stsz, co64 or JPEG box in the same track
    // (in a second minf box, say) is written past them. Its index is 16 bits wide: the 32769th trak
    // box wraps it to -32768, which passes LibRaw's check, and that track is entered and written
    // far before the slots. Canon's files have four or five tracks.
    if (name == FourCc("trak")) {
      ++track_;
      trackType_ = 0;
      if (track_ >= kTrackSlots)
        return RefuseBox(name, p,
                         "is track " + std::to_string(track_ + 1) + ", more than the " + std::to_string(kTrackSlots) +
                             " LibRaw can hold");
    }
    lastKnown = IsIn(name, std::begin(kContainers), std::end(kContainers)) ||
                IsIn(name, std::begin(kOtherKnown), std::end(kOtherKnown));
    bool container = IsIn(name, std::begin(kContainers), std::end(kContainers));
    int64_t skipped = 0;  // bytes of the container's content before its list of boxes
    const Outcome checked =
        CheckBox(p + header, size - static_cast<uint64_t>(header), header == 16, container, skipped);
    if (checked != Outcome::kGoOn) return checked;
    if (Stack() == "moovtrakmdiaminfstblstsd") {
      uint8_t id[4];
      Read(p + header + 12, id, 4);
      formatId = Be32(id);
    }

    // The timed-metadata records are read at the last box of a metadata track's stbl list.
    if (boxEnd >= static_cast<uint64_t>(end) && Stack().compare(0, 20, "moovtrakmdiaminfstbl") == 0 && HasMedia() &&
        trackType_ == kMetadataTrack && formatId == FourCc("CTMD") && media_[track_].size != 0 &&
        media_[track_].offset != 0) {
      const Outcome records = ReadTimedMetadata();
      if (records != Outcome::kGoOn) return records;
    }

    if (container) {
      // LibRaw walks a container's list up to the size it gives, whatever holds the container,
      // past the end of the file too, where every size it reads is 2^32 - 1.
      if (boxEnd > static_cast<uint64_t>(fileSize_)) return RefuseBox(name, p, "runs past the end of the file");
      const Outcome inner = WalkList(p + header + skipped, static_cast<int64_t>(boxEnd), nesting + 1);
      if (inner != Outcome::kGoOn) return inner;
      lastKnown = true;  // the result of the inner list stands for this box
    }
    p = boxEnd > static_cast<uint64_t>(end) ? end : static_cast<int64_t>(boxEnd);
  }
  // A list whose last box has a name LibRaw does not know ends its whole walk.
  return lastKnown ? Outcome::kGoOn : Outcome::kStops;
}

// What LibRaw reads in the box whose name ends the path (its content at `content`, after a header of
// 8 bytes, or of 16 with `longHeader`): whether it enters the box and how many bytes of the content
// it skips first, and the checks of the content that end its walk.
Outcome Walker::CheckBox(int64_t content, uint64_t contentSize, bool longHeader, bool& container, int64_t& skipped) {
  const std::string path = Stack();
  uint8_t b[16];
  if (path == "moovuuid") {
    if (Read(content, b, 16) && std::memcmp(b, kCanonUuid, 16) == 0) {
      container = true;
      skipped = 16;
    }
  } else if (path == "moovuuidCCTP") {
    skipped = 12;
  } else if (path == "moovuuidCMT1" || path == "moovuuidCMT2" || path == "moovuuidCMT3" || path == "moovuuidCMT4") {
    // A TIFF header in a box with a short header, or LibRaw gives up on the file.
    Read(content, b, 8);
    const bool order = std::memcmp(b, "II", 2) == 0 || std::memcmp(b, "MM", 2) == 0;
    const bool big = b[0] == 'M';
    const uint16_t mark = big ? static_cast<uint16_t>(b[2] << 8 | b[3]) : Le16(b + 2);
    const uint32_t first = big ? Be32(b + 4) : Le32(b + 4);
    if (longHeader || !order || mark != 42 || first != 8) return Outcome::kStops;
  } else if (path == "moovtrakmdiahdlr") {
    Read(content + 8, b, 4);
    for (int i = 0; i < 4; ++i)
      if (Be32(b) == kHandlerTypes[i]) trackType_ = i + 1;
  } else if (path == "moovtrakmdiaminfstblstsd") {
    if (contentSize < 16) return Outcome::kStops;
    Read(content + 12, b, 4);
    container = false;
    if (trackType_ == kVideoTrack && Be32(b) == FourCc("CRAW")) {
      if (contentSize < 44) return Outcome::kStops;
      container = true;
      skipped = 8;
    }
  } else if (path == "moovtrakmdiaminfstblstsdCRAW") {
    skipped = 82;
  } else if (path == "moovtrakmdiaminfstblstsdCRAWCMP1") {
    if (contentSize < 40) return Outcome::kStops;
  } else if (path == "moovtrakmdiaminfstblstsz") {
    if (contentSize != 12 && contentSize != 16) return Outcome::kStops;
    Read(content + (contentSize == 12 ? 4 : 12), b, 4);
    if (HasMedia()) media_[track_].size = Be32(b);
  } else if (path == "moovtrakmdiaminfstblco64") {
    if (contentSize != 16) return Outcome::kStops;
    Read(content + 8, b, 8);
    if (HasMedia()) {
      media_[track_].offset = uint64_t{Be32(b)} << 32 | Be32(b + 4);
      media_[track_].offsetAt = content + 8;
    }
  }
  return Outcome::kGoOn;
}

// The timed-metadata sample of the current track, read at the end of one more list: walked the
// first time only. One that the file cuts ends LibRaw's walk, or, with a view, is hidden from LibRaw.
// (LibRaw holds a chunk offset as a signed number: one of 2^63 or more, negative, passes its check
// against the file's size, and it reads on from wherever its failed seek left it, which its read
// budget bounds. Such an offset is no cut and is left as it is.) With a view, what in a sample inside
// the file ends LibRaw's walk is said.
Outcome Walker::ReadTimedMetadata() {
  const TrackMedia& m = media_[track_];
  if (walkedSamples_.count({m.offset, m.size}) != 0) return Outcome::kGoOn;
  Outcome outcome = WalkSample(m);
  if (view_ && outcome == Outcome::kStops && view_->metadataFault.empty()) view_->metadataFault = sampleFault_;
  if (outcome == Outcome::kCut) {
    if (!view_) return Outcome::kStops;
    const bool negative = m.offset > kLibRawPositiveOffsets;  // to LibRaw; it ends LibRaw's walk
    if (view_->cutMetadataSize == 0 || negative) {
      view_->cutMetadataOffset = m.offset;
      view_->cutMetadataSize = m.size;
    }
    if (negative) return Outcome::kStops;
    std::vector<FileRange>& zeroed = view_->file.zeroed;
    const FileRange entry{m.offsetAt, m.offsetAt + 8};
    const auto at = std::lower_bound(zeroed.begin(), zeroed.end(), entry,
                                     [](const FileRange& a, const FileRange& b) { return a.begin < b.begin; });
    if (at == zeroed.end() || at->begin != entry.begin) zeroed.insert(at, entry);
    outcome = Outcome::kGoOn;
  }
  if (outcome == Outcome::kGoOn) walkedSamples_.insert({m.offset, m.size});
  return outcome;
}

// One read of LibRaw's in the sample: `n` bytes at `at` in it, of the record or entry `subject`,
// counted. LibRaw ends its walk where they do not all lie in the file.
Outcome Walker::ReadSampleBytes(const TrackMedia& m, const char* subject, uint64_t at, uint8_t* dst, size_t n) {
  if (m.offset + at + n > static_cast<uint64_t>(fileSize_)) return Outcome::kCut;
  if (!CountItem(subject, static_cast<int64_t>(m.offset + at))) return Outcome::kRefused;
  Read(static_cast<int64_t>(m.offset + at), dst, n);
  return Outcome::kGoOn;
}

// The records of a timed-metadata sample and the entries of records 7, 8 and 9, read one by one as
// LibRaw reads them, in its 32-bit arithmetic. A size that carries that sum past 2^32 takes its walk
// back to an earlier offset; a record's size that lands on an earlier record, or an entry's size
// that lands on an earlier entry of the same record (one that is not a maker note), has it read
// them round for ever. A camera never writes such a size, so every one is refused. Where LibRaw's
// walk ends in the sample, sampleFault_ says why: at the first record smaller than a record's header,
// after which LibRaw reads the sample out of step, or else where it ends.
Outcome Walker::WalkSample(const TrackMedia& m) {
  const uint64_t size = m.size;
  if (size <= 6) return Outcome::kGoOn;                                   // no record to read
  if (m.offset > static_cast<uint64_t>(fileSize_)) return Outcome::kCut;  // LibRaw's first read ends its walk
  constexpr uint64_t kRecordHeader = 12;
  std::string outOfStep;  // the first record smaller than its header
  const auto stops = [&](const std::string& fault) {
    sampleFault_ = outOfStep.empty() ? fault : outOfStep;
    return Outcome::kStops;
  };
  for (uint64_t dir = 0; dir + 6 < size;) {
    uint8_t r[6];
    const Outcome readRecord = ReadSampleBytes(m, "timed-metadata record", dir, r, 6);
    if (readRecord != Outcome::kGoOn) return readRecord;
    const uint64_t item = Le32(r);
    const uint16_t type = Le16(r + 4);
    const auto record = [&] {
      return "the timed-metadata record of type " + std::to_string(type) + " at byte " + std::to_string(m.offset + dir);
    };
    if (dir + item >= kSpan32)
      return Refuse("timed-metadata record", static_cast<int64_t>(m.offset + dir),
                    "has a size of " + std::to_string(item) + " that wraps around");
    if (item < kRecordHeader && outOfStep.empty())
      outOfStep = record() + " has a size of " + std::to_string(item) + ", less than its " +
                  std::to_string(kRecordHeader) + "-byte header";
    if (item < 1) return stops(outOfStep);
    if (dir + item > size)
      return stops(record() + " has a size of " + std::to_string(item) + ", which runs " +
                   std::to_string(dir + item - size) + " bytes past the end of its sample");
    if (type == 7 || type == 8 || type == 9) {
      const uint64_t itemEnd = dir + item;
      for (uint64_t in = dir + kRecordHeader; in + 8 < itemEnd;) {
        uint8_t e[8];
        const Outcome readEntry = ReadSampleBytes(m, "timed-metadata entry", in, e, 8);
        if (readEntry != Outcome::kGoOn) return readEntry;
        const uint64_t length = Le32(e);
        const uint32_t tag = Le32(e + 4);
        const auto entry = [&] { return "the entry at byte " + std::to_string(m.offset + in) + " of " + record(); };
        if (length < 8)
          return stops(entry() + " has a size of " + std::to_string(length) + ", less than its 8-byte header");
        if (in + length >= kSpan32)
          return Refuse("timed-metadata entry", static_cast<int64_t>(m.offset + in),
                        "has a size of " + std::to_string(length) + " that wraps around");
        if (in + length > itemEnd)
          return stops(entry() + " has a size of " + std::to_string(length) + ", which runs " +
                       std::to_string(in + length - itemEnd) + " bytes past the end of the record");
        if (tag == 0x927C && (type == 7 || type == 8)) {
          // A header the file ends inside reads as zeros here, and LibRaw reads on past the end.
          if (m.offset + in + 16 > static_cast<uint64_t>(fileSize_)) return Outcome::kCut;
          uint8_t t[8];
          Read(static_cast<int64_t>(m.offset + in + 8), t, 8);
          const bool big = t[0] == 'M' && t[1] == 'M';
          const bool order = big || (t[0] == 'I' && t[1] == 'I');
          const uint16_t mark = big ? static_cast<uint16_t>(t[2] << 8 | t[3]) : Le16(t + 2);
          const uint32_t first = big ? Be32(t + 4) : Le32(t + 4);
          if (!order || mark != 42 || first != 8)
            return stops(entry() + ", a maker note, does not start with a TIFF header whose directory follows it");
        }
        in += length;
      }
    }
    dir += item;
  }
  return Outcome::kGoOn;
}

}  // namespace

bool LibRawCanWalkCr3(RawImage& image, std::string& reason, Cr3WalkCounts* counts, Cr3LibRawView* view) {
  Walker walker(image, view);
  const Outcome outcome = walker.Run();
  if (counts) *counts = walker.Counts();
  if (outcome != Outcome::kRefused) return true;
  reason = walker.Reason();
  return false;
}

Cr3TopLevelBoxes ReadCr3TopLevelBoxes(RawImage& image) {
  Cr3TopLevelBoxes top;
  top.fileSize = StreamSize(image.rawFile);
  top.boxesEnd = top.fileSize;
  uint8_t h[16];
  SeekRaw(image, 0);
  top.crx = ReadRaw(image, h, 12) == 12 && std::memcmp(h + 4, "ftyp", 4) == 0 && std::memcmp(h + 8, "crx ", 4) == 0;
  int64_t knownEnd = 0;  // the end of the last box LibRaw knows
  bool lastKnown = true;
  for (int64_t p = 0; p <= top.fileSize - 8;) {
    // A file of this many boxes is no camera's: its end is left as it is.
    if (top.boxes++ == kWalkItems) return top;
    SeekRaw(image, p);
    ReadRaw(image, h, 8);
    const uint32_t name = Be32(h + 4);
    uint64_t size = Be32(h);
    uint64_t header = 8;
    if (size == 0) {
      size = static_cast<uint64_t>(top.fileSize - p);
    } else if (size == 1) {
      if (top.fileSize - p < 16) {
        lastKnown = false;
        break;
      }
      ReadRaw(image, h + 8, 8);
      size = uint64_t{Be32(h + 8)} << 32 | Be32(h + 12);
      header = 16;
    }
    // A header whose size does not even cover it starts no box: what follows is other bytes.
    if (size < header) {
      lastKnown = false;
      break;
    }
    const bool known = IsIn(name, std::begin(kContainers), std::end(kContainers)) ||
                       IsIn(name, std::begin(kOtherKnown), std::end(kOtherKnown));
    const bool pastEnd = size > static_cast<uint64_t>(top.fileSize - p);
    if (known) {
      if (name == FourCc("moov")) top.moov = true;
      if (name == FourCc("mdat") && Be32(h) != 0 && !pastEnd) top.mdat = true;
      if (pastEnd && top.cutName.empty()) {
        top.cutName = NameText(name);
        top.cutAt = p;
        top.cutSize = size;
      }
      knownEnd = pastEnd ? top.fileSize : p + static_cast<int64_t>(size);
    }
    lastKnown = known;
    if (pastEnd) break;
    p += static_cast<int64_t>(size);
  }
  if (!lastKnown) top.boxesEnd = knownEnd;
  return top;
}
