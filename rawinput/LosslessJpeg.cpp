#include "rawinput/LosslessJpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/AlignedAlloc.h"
#include "platform/JobLog.h"
#include "platform/Precondition.h"
#include "rawinput/RawImage.h"

namespace {

// Notices about the stream go to the job's log (standard error without one).
void LogStreamNotice(const char* text, int marker) {
  char line[80];
  std::snprintf(line, sizeof line, text, marker);
  JobLogLine(line);
}

// Marks the decoding failed with the first reason found; the raw decoder logs it with the status.
void Fail(LosslessJpegDecoder& d, const char* reason) {
  if (!d.failed) d.failReason = reason;
  d.failed = -1;
}

// Bits read in place of missing input that a stream may use up and still count as complete.
constexpr int64_t kTolerableFillBits = 0;

// Bytes of padding (IsPaddingByte) that may stand between the byte that holds the last sample's
// last bit and the marker that ends the scan; Canon's scans have none. A changed bit that puts
// the decoder out of step with the codes (the rows after it then noise) leaves it one or more
// bytes of data short of the marker, or runs it into the marker.
constexpr int kScanEndPaddingBytes = 4;

// A byte after the last sample that carries no data: all 0-bits or all 1-bits.
inline bool IsPaddingByte(int byte) { return byte == 0x00 || byte == 0xFF; }

// The fewest bits a sample may keep after the point transform: no sensor records fewer.
constexpr int kLeastSampleBits = 8;

// Bits that decoding one sample can take at most: a 16-bit code and 15 difference bits, or an
// invalid code of 17 bits.
constexpr int kBitsPerSample = 32;

// ---- Input bytes -------------------------------------------------------------------------------

// Refills the input buffer when it is used up. Returns the next byte, or -1 at the end of the input.
int NextByteSlow(LosslessJpegDecoder& d) {
  d.inputPos = 2;
  d.inputFill = 2;
  if (d.inputExhausted) return -1;
  const int count = ReadFileChunk(d);
  if (count <= 0) {
    d.inputExhausted = true;
    return -1;
  }
  d.inputFill = 2 + count;
  return d.inputBuffer[d.inputPos++];
}

inline int NextByte(LosslessJpegDecoder& d) {
  if (d.inputPos < d.inputFill) return d.inputBuffer[d.inputPos++];
  return NextByteSlow(d);
}

// Puts a byte back in front of the input. At most two bytes are pushed back after two reads, and
// every chunk lands at offset 2, so there is always room.
inline void PushBack(LosslessJpegDecoder& d, int byte) {
  if (d.inputPos > 0) d.inputBuffer[--d.inputPos] = static_cast<uint8_t>(byte);
}

// Big-endian 16-bit value, or -1 at the end of the input.
int Read16(LosslessJpegDecoder& d) {
  const int hi = NextByte(d);
  const int lo = NextByte(d);
  if (hi < 0 || lo < 0) return -1;
  return (hi << 8) | lo;
}

void SkipBytes(LosslessJpegDecoder& d, int count) {
  for (int i = 0; i < count; ++i) {
    if (NextByte(d) < 0) return;
  }
}

// ---- Marker segments ---------------------------------------------------------------------------

// True when the counts, with codes assigned in canonical order, form a prefix code.
bool IsPrefixCode(const uint8_t* counts) {
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code += counts[len];
    if (code > (1u << len)) return false;
    code <<= 1;
  }
  return true;
}

void ReadHuffmanTables(LosslessJpegDecoder& d) {
  const int length = Read16(d);
  if (length < 2) {
    Fail(d, "the Huffman table segment's length is invalid");
    return;
  }
  int remaining = length - 2;
  while (remaining > 0) {
    // Every table needs its index byte and 16 counts, then its symbols, inside the segment.
    if (remaining < 17) {
      Fail(d, "a Huffman table does not fit its segment");
      return;
    }
    const int index = NextByte(d);
    uint8_t counts[17] = {};
    int total = 0;
    for (int len = 1; len <= 16; ++len) {
      const int c = NextByte(d);
      if (c < 0) {
        Fail(d, "a Huffman table's code counts are cut short");
        return;
      }
      counts[len] = static_cast<uint8_t>(c);
      total += c;
    }
    if (index < 0 || total > 256 || !IsPrefixCode(counts)) {
      Fail(d, "a Huffman table's index or code counts are invalid");
      return;
    }
    if ((index >> 4) == 1) {
      Fail(d, "Huffman table for lossless JPEG is not defined");
      return;
    }
    if (index > 3 || remaining < 17 + total) {
      Fail(d, "a Huffman table's index is above 3 or its symbols do not fit the segment");
      return;
    }
    uint8_t symbols[256] = {};
    for (int i = 0; i < total; ++i) {
      const int s = NextByte(d);
      if (s < 0) {
        Fail(d, "a Huffman table's symbols are cut short");
        return;
      }
      // A value is a difference category, 0 to 16: any other would decode as no difference.
      if (s > 16) {
        Fail(d, "a Huffman table holds a value above 16, which is no difference category");
        return;
      }
      symbols[i] = static_cast<uint8_t>(s);
    }
    auto& slot = d.huffmanTables[index];
    if (!slot) {
      slot.reset(new (std::nothrow) HuffmanDecodeTable());
      if (!slot) {
        Fail(d, "no memory for a Huffman table");
        return;
      }
    }
    std::memcpy(slot->codeCounts, counts, sizeof(counts));
    std::memcpy(slot->symbols, symbols, sizeof(symbols));
    remaining -= 17 + total;
  }
}

void ReadRestartInterval(LosslessJpegDecoder& d) {
  if (Read16(d) != 4) {
    Fail(d, "the restart interval segment has the wrong length");
    return;
  }
  const int interval = Read16(d);
  if (interval < 0) {
    Fail(d, "the restart interval is cut short");
    return;
  }
  d.restartInterval = interval;
}

void SkipSegment(LosslessJpegDecoder& d) {
  const int length = Read16(d);
  if (length > 2) SkipBytes(d, length - 2);
}

// ---- Entropy-coded data ------------------------------------------------------------------------

// Tops the bit buffer up to more than 48 bits. A marker stays in the input and 0-bits are read
// in its place; past the end of the input 1-bits are read.
inline void Refill(LosslessJpegDecoder& d, uint64_t& buffer, int32_t& count, int bits) {
  if (count > 56) return;
  while (count <= 48) {
    int c = d.inputPos < d.inputFill ? d.inputBuffer[d.inputPos++] : NextByteSlow(d);
    if (c == 0xFF) {
      const int next = NextByte(d);
      if (next > 0) {
        PushBack(d, next);
        PushBack(d, 0xFF);
        while (count < bits) {
          buffer <<= 8;
          count += 8;
          d.fillBits += 8;
        }
        return;
      }
      // next 0 is a stuffed byte; next -1 means the input ends after this 0xFF.
    } else if (c < 0) {
      c = 0xFF;
      d.fillBits += 8;
    }
    buffer = (buffer << 8) | static_cast<uint64_t>(c);
    count += 8;
  }
}

// Decodes one difference; the buffer holds at least kBitsPerSample bits.
inline int DecodeDifference(const HuffmanDecodeTable& t, uint64_t buffer, int32_t& count) {
  const uint32_t peek = static_cast<uint32_t>(buffer >> (count - 8)) & 0xFF;
  int len = t.lookaheadLength[peek];
  int s;
  if (len > 0) {
    count -= len;
    s = t.lookaheadValue[peek];
  } else {
    int32_t code = static_cast<int32_t>(peek);
    len = 8;
    count -= 8;
    while (code > t.maxCode[len]) {
      --count;
      code = (code << 1) | static_cast<int32_t>((buffer >> count) & 1);
      ++len;
    }
    s = 0;
    if (len <= 16) {
      const int index = t.valueIndex[len] + code - t.minCode[len];
      if (index >= 0 && index < 256) s = t.symbols[index];
    }
  }
  if (s == 0) return 0;
  // Category 16 carries no further bits. Symbols above 16 are no category (a table read from a
  // stream holds none) and decode as 0.
  if (s >= 16) return s == 16 ? -32768 : 0;
  count -= s;
  int v = static_cast<int>(buffer >> count) & ((1 << s) - 1);
  if (v < (1 << (s - 1))) v -= (1 << s) - 1;
  return v;
}

inline int NextDifference(LosslessJpegDecoder& d, const HuffmanDecodeTable& t, uint64_t& buffer, int32_t& count) {
  if (count < kBitsPerSample) Refill(d, buffer, count, kBitsPerSample);
  return DecodeDifference(t, buffer, count);
}

// Rows whose columns after the first are predicted from the sample to the left: every first row
// (column 0 from `start`), and every row of predictor 1 (column 0 from the row above). kComps is
// the scan's component count, or 0 when it is only known at run time.
template <int kComps>
void DecodeLeftPredictedRow(LosslessJpegDecoder& d, const HuffmanDecodeTable* const* tables, uint16_t* row,
                            const uint16_t* start, uint64_t& buffer, int32_t& count) {
  const int ns = kComps ? kComps : d.scanComponentCount;
  const int width = d.frameWidth;
  for (int c = 0; c < ns; ++c) {
    row[c] = static_cast<uint16_t>(start[c] + NextDifference(d, *tables[c], buffer, count));
  }
  const int end = width * ns;
  for (int i = ns; i < end; i += ns) {
    for (int c = 0; c < ns; ++c) {
      row[i + c] = static_cast<uint16_t>(row[i + c - ns] + NextDifference(d, *tables[c], buffer, count));
    }
  }
}

void DecodeLeftRow(LosslessJpegDecoder& d, const HuffmanDecodeTable* const* tables, uint16_t* row,
                   const uint16_t* start, uint64_t& buffer, int32_t& count) {
  switch (d.scanComponentCount) {
    case 1: return DecodeLeftPredictedRow<1>(d, tables, row, start, buffer, count);
    case 2: return DecodeLeftPredictedRow<2>(d, tables, row, start, buffer, count);
    case 3: return DecodeLeftPredictedRow<3>(d, tables, row, start, buffer, count);
    case 4: return DecodeLeftPredictedRow<4>(d, tables, row, start, buffer, count);
    default: return DecodeLeftPredictedRow<0>(d, tables, row, start, buffer, count);
  }
}

template <int kPredictor>
inline int32_t Predict(int32_t ra, int32_t rb, int32_t rc) {
  switch (kPredictor) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    case 7: return (ra + rb) >> 1;
    default: return 0;
  }
}

// A row after the first with predictors 2 to 7 (or an undefined predictor, which predicts 0).
template <int kPredictor>
void DecodePredictedRow(LosslessJpegDecoder& d, const HuffmanDecodeTable* const* tables, uint16_t* row,
                        const uint16_t* above, uint64_t& buffer, int32_t& count) {
  const int ns = d.scanComponentCount;
  for (int c = 0; c < ns; ++c) {
    row[c] = static_cast<uint16_t>(above[c] + NextDifference(d, *tables[c], buffer, count));
  }
  const int end = d.frameWidth * ns;
  for (int i = ns; i < end; i += ns) {
    for (int c = 0; c < ns; ++c) {
      const int32_t prediction = Predict<kPredictor>(row[i + c - ns], above[i + c], above[i + c - ns]);
      row[i + c] = static_cast<uint16_t>(prediction + NextDifference(d, *tables[c], buffer, count));
    }
  }
}

void DecodeOrdinaryRow(LosslessJpegDecoder& d, const HuffmanDecodeTable* const* tables, uint16_t* row,
                       const uint16_t* above, uint64_t& buffer, int32_t& count) {
  switch (d.predictor) {
    case 1: return DecodeLeftRow(d, tables, row, above, buffer, count);
    case 2: return DecodePredictedRow<2>(d, tables, row, above, buffer, count);
    case 3: return DecodePredictedRow<3>(d, tables, row, above, buffer, count);
    case 4: return DecodePredictedRow<4>(d, tables, row, above, buffer, count);
    case 5: return DecodePredictedRow<5>(d, tables, row, above, buffer, count);
    case 6: return DecodePredictedRow<6>(d, tables, row, above, buffer, count);
    case 7: return DecodePredictedRow<7>(d, tables, row, above, buffer, count);
    default: return DecodePredictedRow<0>(d, tables, row, above, buffer, count);
  }
}

// The tables of the scan's sample positions, found once per scan.
void ScanTables(const LosslessJpegDecoder& d, const HuffmanDecodeTable* tables[4]) {
  for (int c = 0; c < d.scanComponentCount; ++c) tables[c] = d.huffmanTables[d.scanComponents[c]->tableSlot].get();
}

void DecodeFirstRow(LosslessJpegDecoder& d, const HuffmanDecodeTable* const* tables, uint16_t* row, uint64_t& buffer,
                    int32_t& count) {
  const int shift = d.precision - d.pointTransform - 1;
  const uint16_t first = shift >= 0 ? static_cast<uint16_t>(1u << shift) : 0;
  const uint16_t start[4] = {first, first, first, first};
  DecodeLeftRow(d, tables, row, start, buffer, count);
  if (d.restartRows != 0) --d.restartRowsLeft;
}

// Moves the fill bits that decoding used up (all but the `count` still buffered, which are the
// newest) to consumedFillBits.
void CountConsumedFill(LosslessJpegDecoder& d, int32_t count) {
  d.consumedFillBits += std::max<int64_t>(0, d.fillBits - count);
  d.fillBits = 0;
}

// Drops the buffered bits and takes the next marker, which must be the expected RSTn. The end of
// the input counts as a wrong marker.
void ProcessRestartMarker(LosslessJpegDecoder& d) {
  d.bitBuffer = 0;
  d.bitCount = 0;
  int c;
  do {
    do c = NextByte(d);
    while (c >= 0 && c != 0xFF);
    while (c == 0xFF) c = NextByte(d);
  } while (c == 0);
  if (c == 0xD0 + d.nextRestartNumber) {
    d.restartRowsLeft = d.restartRows;
    d.nextRestartNumber = static_cast<int16_t>((d.nextRestartNumber + 1) % 8);
  } else {
    Fail(d, "a restart marker is missing or out of order");
  }
}

}  // namespace

// ---- Steps -------------------------------------------------------------------------------------

int ReadFileChunk(LosslessJpegDecoder& d) {
  if (!d.sourceFile || !d.inputBuffer) return 0;
  return static_cast<int>(std::fread(d.inputBuffer.get() + 2, 1, kJpegChunkBytes, d.sourceFile));
}

int ReadJpegTables(LosslessJpegDecoder& d) {
  for (;;) {
    int c;
    do c = NextByte(d);
    while (c >= 0 && c != 0xFF);
    while (c == 0xFF) c = NextByte(d);
    if (c < 0) {
      Fail(d, "the stream ends before its image data");
      return -1;
    }
    if (c == 0x00) continue;  // a stuffed byte, no marker
    if ((c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xCC) || c == 0xD8 || c == 0xD9 || c == 0xDA) return c;
    if (c == 0xC4) {
      ReadHuffmanTables(d);
    } else if (c == 0xDD) {
      ReadRestartInterval(d);
    } else if (c == 0x01 || (c >= 0xD0 && c <= 0xD7) || c == 0xDB) {
      // No segment to pass over.
    } else {
      SkipSegment(d);
    }
  }
}

void ReadJpegFrameHeader(LosslessJpegDecoder& d) {
  const int b0 = NextByte(d);
  const int b1 = NextByte(d);
  if (b0 != 0xFF || b1 != 0xD8) {
    Fail(d, "the stream does not begin with a start-of-image marker");
    return;
  }
  d.restartInterval = 0;
  const int marker = ReadJpegTables(d);
  if (marker < 0) return;
  if (marker != 0xC0 && marker != 0xC1 && marker != 0xC3) {
    LogStreamNotice("Unsupported SOF marker type 0x%02x.", marker);
    return;
  }
  const int length = Read16(d);
  const int precision = NextByte(d);
  const int height = Read16(d);
  const int width = Read16(d);
  const int count = NextByte(d);
  d.precision = precision;
  d.frameHeight = height;
  d.frameWidth = width;
  if (height <= 0 || width <= 0 || count <= 0 || precision < 2 || precision > 16 || length != 8 + 3 * count) {
    Fail(d, "the frame header's size, precision or length is invalid");
    return;
  }
  d.frameComponents.reset(new (std::nothrow) JpegComponentSpec[count]);
  if (!d.frameComponents) {
    Fail(d, "no memory for the frame components");
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int id = NextByte(d);
    const int sampling = NextByte(d);
    const int quantTable = NextByte(d);
    if (id < 0 || sampling < 0 || quantTable < 0) {
      Fail(d, "the frame's component list is cut short");
      return;
    }
    JpegComponentSpec& comp = d.frameComponents[i];
    comp.componentId = static_cast<int16_t>(id);
    comp.componentIndex = static_cast<int16_t>(i);
    comp.hSampling = static_cast<int16_t>(sampling >> 4);
    comp.vSampling = static_cast<int16_t>(sampling & 15);
  }
  d.frameComponentCount = static_cast<int16_t>(count);
}

int ReadJpegScanHeader(LosslessJpegDecoder& d) {
  const int marker = ReadJpegTables(d);
  if (marker < 0 || marker == 0xD9) return 0;
  if (marker != 0xDA) {
    LogStreamNotice("Unexpected marker 0x%02x.", marker);
    return 0;
  }
  const int length = Read16(d);
  const int count = NextByte(d);
  if (count < 1 || count > 4 || length != 6 + 2 * count) {
    Fail(d, "the scan header's component count or length is invalid");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    const int id = NextByte(d);
    const int tables = NextByte(d);
    if (id < 0 || tables < 0) {
      Fail(d, "the scan's component list is cut short");
      return 1;
    }
    JpegComponentSpec* comp = nullptr;
    for (int k = 0; k < d.frameComponentCount; ++k) {
      if (d.frameComponents[k].componentId == id) {
        comp = &d.frameComponents[k];
        break;
      }
    }
    if (!comp) {
      Fail(d, "the scan names a component the frame does not have");
      return 1;
    }
    comp->tableSlot = static_cast<int16_t>(tables >> 4);
    d.scanComponents[i] = comp;
  }
  const int ss = NextByte(d);
  const int se = NextByte(d);
  const int approx = NextByte(d);
  if (ss < 0 || se < 0 || approx < 0) {
    Fail(d, "the scan header is cut short");
    return 1;
  }
  d.scanComponentCount = static_cast<int16_t>(count);
  d.predictor = ss;
  d.pointTransform = approx & 15;
  // A point transform leaves each sample precision - Pt bits, which are kept as decoded. Below
  // kLeastSampleBits they are no sensor's samples, and the first row's prediction, 2^(P - Pt - 1),
  // is then far from the data or not defined.
  if (d.pointTransform > 0 && d.precision - d.pointTransform < kLeastSampleBits) {
    Fail(d, "the scan's point transform leaves its samples fewer than 8 bits");
  }
  return 1;
}

void PrepareDecoderRows(LosslessJpegDecoder& d) {
  if (d.frameComponentCount <= 0 || d.scanComponentCount <= 0 || d.frameWidth <= 0) {
    Fail(d, "the frame or the scan has no components");
    return;
  }
  for (int i = 0; i < d.frameComponentCount; ++i) {
    if (d.frameComponents[i].hSampling != 1 || d.frameComponents[i].vSampling != 1) {
      Fail(d, "a component is subsampled");
      return;
    }
  }
  const size_t samples = static_cast<size_t>(d.frameWidth) * static_cast<size_t>(d.scanComponentCount);
  d.rowA.reset(new (std::nothrow) uint16_t[samples]());
  d.rowB.reset(new (std::nothrow) uint16_t[samples]());
  if (!d.rowA || !d.rowB) Fail(d, "no memory for the decoder rows");
}

void PrepareHuffmanDecoding(LosslessJpegDecoder& d) {
  for (int c = 0; c < d.scanComponentCount; ++c) {
    const int slot = d.scanComponents[c]->tableSlot;
    if (slot < 0 || slot > 3 || !d.huffmanTables[slot]) {
      Fail(d, "the scan uses a Huffman table that is not defined");
      return;
    }
    BuildHuffmanLookup(*d.huffmanTables[slot]);
  }
  d.bitBuffer = 0;
  d.bitCount = 0;
  d.restartRows = d.frameWidth > 0 ? d.restartInterval / d.frameWidth : 0;
  d.restartRowsLeft = d.restartRows;
  d.nextRestartNumber = 0;
}

void BuildHuffmanLookup(HuffmanDecodeTable& t) {
  uint32_t codes[256];
  uint8_t lengths[256];
  int n = 0;
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.codeCounts[len] && n < 256; ++i) {
      codes[n] = code++;
      lengths[n++] = static_cast<uint8_t>(len);
    }
    code <<= 1;
  }
  int p = 0;
  for (int len = 1; len <= 16; ++len) {
    const int first = p;
    while (p < n && lengths[p] == len) ++p;
    if (p > first) {
      t.valueIndex[len] = static_cast<int16_t>(first);
      t.minCode[len] = static_cast<uint16_t>(codes[first]);
      t.maxCode[len] = static_cast<int32_t>(codes[p - 1]);
    } else {
      t.valueIndex[len] = 0;
      t.minCode[len] = 0;
      t.maxCode[len] = -1;
    }
  }
  t.maxCode[17] = 0xFFFFF;
  std::memset(t.lookaheadLength, 0, sizeof(t.lookaheadLength));
  std::memset(t.lookaheadValue, 0, sizeof(t.lookaheadValue));
  for (int i = 0; i < n && lengths[i] <= 8; ++i) {
    const int shift = 8 - lengths[i];
    const uint32_t base = codes[i] << shift;
    const uint32_t span = 1u << shift;
    if (base + span > 256) break;  // not a prefix code; a DHT segment never gets here
    for (uint32_t j = 0; j < span; ++j) {
      t.lookaheadLength[base + j] = lengths[i];
      t.lookaheadValue[base + j] = t.symbols[i];
    }
  }
}

void RefillBitBuffer(LosslessJpegDecoder& d, int bits) { Refill(d, d.bitBuffer, d.bitCount, bits); }

void DecodeFirstLosslessRow(LosslessJpegDecoder& d, uint16_t* row) {
  const HuffmanDecodeTable* tables[4] = {};
  ScanTables(d, tables);
  DecodeFirstRow(d, tables, row, d.bitBuffer, d.bitCount);
}

void DecodeLosslessRows(LosslessJpegDecoder& d) {
  const HuffmanDecodeTable* tables[4] = {};
  ScanTables(d, tables);
  const size_t rowSamples = static_cast<size_t>(d.frameWidth) * static_cast<size_t>(d.scanComponentCount);
  uint16_t* row = d.rowA.get();
  uint16_t* above = d.rowB.get();
  uint64_t buffer = d.bitBuffer;
  int32_t count = d.bitCount;
  for (int y = 0; y < d.frameHeight; ++y) {
    bool first = y == 0;
    if (!first && d.restartRows != 0) {
      if (d.restartRowsLeft == 0) {
        CountConsumedFill(d, count);
        ProcessRestartMarker(d);
        buffer = 0;
        count = 0;
        first = true;
      } else {
        --d.restartRowsLeft;
      }
    }
    if (first) {
      DecodeFirstRow(d, tables, row, buffer, count);
    } else {
      DecodeOrdinaryRow(d, tables, row, above, buffer, count);
    }
    WriteDecodedSamples(d.outputCursor, row, rowSamples);
    std::swap(row, above);
  }
  // The fill bits are the newest in the buffer: those not used up are the last ones.
  d.bufferedFillBits = static_cast<int32_t>(std::min<int64_t>(d.fillBits, count));
  CountConsumedFill(d, count);
  d.bitBuffer = buffer;
  d.bitCount = count;
}

void CheckScanEnd(LosslessJpegDecoder& d) {
  // The whole bytes read into the bit buffer and not decoded (above the fill bits, which are the
  // newest), then the bytes up to the marker: at most a few, and each of them padding.
  const int32_t wholeBytes = (d.bitCount - d.bufferedFillBits) / 8;
  int padding = 0;
  bool dataLeft = false;
  for (int32_t k = 0; k < wholeBytes; ++k) {
    dataLeft |= !IsPaddingByte(static_cast<int>((d.bitBuffer >> (d.bufferedFillBits + 8 * k)) & 0xFF));
    ++padding;
  }
  while (!dataLeft && padding <= kScanEndPaddingBytes) {
    const int c = NextByte(d);
    if (c < 0) break;  // the input ends
    // 0xFF 0x00 is a stuffed byte of data; 0xFF before anything else a marker, perhaps after
    // fill bytes 0xFF.
    if (c == 0xFF && NextByte(d) != 0) break;
    dataLeft |= !IsPaddingByte(c);
    ++padding;
  }
  if (dataLeft || padding > kScanEndPaddingBytes) Fail(d, "the entropy-coded data goes on after the last row");
}

void FreeRowArray(std::unique_ptr<uint16_t[]>& row) { row.reset(); }

namespace {

uint32_t WidthOfSlice(const JpegRowOutput& out, uint32_t slice) {
  return slice < out.sliceCount ? out.sliceWidth : out.lastSliceWidth;
}

// Moves past the end of a slice row, and past slices of no width.
void AdvanceOutput(JpegRowOutput& out) {
  for (;;) {
    if (out.slice > out.sliceCount) return;
    const uint32_t width = WidthOfSlice(out, out.slice);
    if (width != 0 && out.column < width && out.row < out.planeHeight) return;
    if (width != 0 && out.column >= width) {
      out.column = 0;
      ++out.row;
    }
    if (width == 0 || out.row >= out.planeHeight) {
      out.column = 0;
      out.row = 0;
      ++out.slice;
    }
  }
}

}  // namespace

void WriteDecodedSamples(JpegRowOutput& out, const uint16_t* samples, size_t count) {
  BRANNOCK_EXPECTS(uint64_t{out.sliceCount} * out.sliceWidth + out.lastSliceWidth <= out.planeWidth);
  for (AdvanceOutput(out); count > 0 && out.slice <= out.sliceCount; AdvanceOutput(out)) {
    const size_t n = std::min<size_t>(count, WidthOfSlice(out, out.slice) - out.column);
    uint16_t* target = out.plane + static_cast<size_t>(out.row) * out.planeWidth +
                       static_cast<size_t>(out.slice) * out.sliceWidth + out.column;
    std::memcpy(target, samples, n * sizeof(uint16_t));
    samples += n;
    count -= n;
    out.column += static_cast<uint32_t>(n);
  }
}

void ClearUnwrittenSamples(JpegRowOutput& out) {
  for (AdvanceOutput(out); out.slice <= out.sliceCount; AdvanceOutput(out)) {
    const uint32_t width = WidthOfSlice(out, out.slice);
    uint16_t* target = out.plane + static_cast<size_t>(out.row) * out.planeWidth +
                       static_cast<size_t>(out.slice) * out.sliceWidth + out.column;
    std::memset(target, 0, (width - out.column) * sizeof(uint16_t));
    out.column = width;
  }
  const uint64_t span = uint64_t{out.sliceCount} * out.sliceWidth + out.lastSliceWidth;
  if (span >= out.planeWidth) return;
  for (uint32_t r = 0; r < out.planeHeight; ++r) {
    std::memset(out.plane + static_cast<size_t>(r) * out.planeWidth + span, 0,
                static_cast<size_t>(out.planeWidth - span) * sizeof(uint16_t));
  }
}

// ---- The raw decoder ---------------------------------------------------------------------------

namespace {

// Sets `d` to read `file` from its current position, as if past the start-of-image marker. False
// when the input buffer cannot be allocated.
bool StartDecoder(LosslessJpegDecoder& d, FILE* file) {
  d.inputBuffer.reset(new (std::nothrow) uint8_t[kJpegInputBufferBytes]);
  if (!d.inputBuffer) return false;
  d.sourceFile = file;
  d.inputPos = 2;
  d.inputFill = 2;
  return true;
}

}  // namespace

void LogSensorDecodeFailure(const std::string& reason) { JobLogLine("Sensor data cannot be decoded: " + reason + "."); }

bool ReadLosslessJpegHeaders(FILE* file, LosslessJpegHeaders& headers) {
  LosslessJpegDecoder d;
  if (!file || !StartDecoder(d, file)) return false;
  ReadJpegFrameHeader(d);
  if (d.failed || d.frameComponentCount <= 0) return false;
  if (ReadJpegScanHeader(d) == 0 || d.failed) return false;
  headers.frameWidth = d.frameWidth;
  headers.frameHeight = d.frameHeight;
  headers.components = d.scanComponentCount;
  headers.predictor = d.predictor;
  headers.pointTransform = d.pointTransform;
  return headers.frameWidth > 0 && headers.frameHeight > 0;
}

void RawImage::DecodeLosslessJpegRaw(uint16_t* plane) {
  LosslessJpegDecoder d;
  // Every failure ends here: the status for the caller, the reason for the job's log.
  const auto fail = [&](int status, const char* reason) {
    decodeStatus = status;
    if (const char* why = d.failReason ? d.failReason : reason) LogSensorDecodeFailure(why);
  };
  if (!StartDecoder(d, rawFile)) {
    fail(kErrJpegBufferAlloc, "no memory for the input buffer");
    return;
  }
  if (!plane) {
    fail(kErrDecoderNoBuffer, "no plane to decode into");
    return;
  }
  // Sliced data goes straight to its columns, so no temporary copy of the plane is needed.
  JpegRowOutput& out = d.outputCursor;
  out.plane = plane;
  out.planeWidth = rawWidth;
  out.planeHeight = rawHeight;
  out.sliceCount = sliceCount;
  out.sliceWidth = sliceCount != 0 ? sliceWidth : 0;
  out.lastSliceWidth = sliceCount != 0 ? lastSliceWidth : rawWidth;

  ReadJpegFrameHeader(d);
  if (d.failed) {
    fail(kErrJpegFrameHeader, nullptr);
    return;
  }
  if (ReadJpegScanHeader(d) == 0 || d.failed) {
    fail(kErrJpegScanHeader, "no scan header follows the frame header");
    return;
  }
  PrepareDecoderRows(d);
  if (!d.failed) PrepareHuffmanDecoding(d);
  if (d.failed) {
    fail(kErrJpegDecoderSetup, nullptr);
    return;
  }
  // The frame must fit the plane, and the slices must lie within its rows.
  const int64_t planeSamples = int64_t{rawWidth} * int64_t{rawHeight};
  const int64_t frameSamples = int64_t{d.frameHeight} * d.frameWidth * d.scanComponentCount;
  const int64_t sliceSpan = int64_t{out.sliceCount} * out.sliceWidth + out.lastSliceWidth;
  if (frameSamples > planeSamples || sliceSpan > int64_t{rawWidth}) {
    fail(kErrDecoderNoBuffer, "the frame or its slices do not fit the raw image");
    return;
  }

  DecodeLosslessRows(d);
  // Samples the frame does not reach are cleared rather than left as allocated.
  ClearUnwrittenSamples(out);
  // Rows decoded from bits that the stream does not hold (it ends, or a marker stands, before
  // the last row), or a wrong restart marker: the data is damaged or cut short.
  if (d.failed || d.consumedFillBits > kTolerableFillBits) {
    fail(kErrShortRead, "the entropy-coded data ends or meets a marker before the last row");
    return;
  }
  // Data left over before the scan's end marker: the rows were decoded out of step with it.
  CheckScanEnd(d);
  if (d.failed) {
    fail(kErrShortRead, nullptr);
    return;
  }
  // The frame's precision is the sensor's bit depth. A white level above what that depth can
  // hold (the fixed level of some colour-data layouts on 12-bit sensors) would leave the image
  // several times too dark after normalisation: it becomes the depth's maximum.
  if (d.precision >= 8 && d.precision <= 16) {
    bitsPerSample = static_cast<uint16_t>(d.precision);
    const uint32_t maxSample = (1u << d.precision) - 1;
    for (uint16_t& w : whiteLevel)
      if (w > maxSample) w = static_cast<uint16_t>(maxSample);
  }
}
