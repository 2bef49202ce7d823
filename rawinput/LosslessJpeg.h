#pragma once
// Decoder of lossless, Huffman-coded JPEG streams (ITU-T T.81 process 14) as Canon stores its CR2
// sensor data. RawImage::DecodeLosslessJpegRaw drives the steps below over one decoder record; the
// record and its steps are exposed for tests. The stream is untrusted: every length, table and
// frame size is checked, and damage in the entropy-coded data never reads outside the input.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// One frame component.
struct JpegComponentSpec {
  int16_t componentId = 0;     // Ci of the frame header
  int16_t componentIndex = 0;  // position in the frame header, from 0
  int16_t hSampling = 0;
  int16_t vSampling = 0;
  int16_t tableSlot = 0;  // Td of the scan header
};

// One DC Huffman table with its decoding tables and 8-bit lookahead.
struct HuffmanDecodeTable {
  uint8_t codeCounts[17] = {};  // entry L: number of codes of length L (entry 0 unused)
  uint8_t symbols[256] = {};    // values in code order
  uint16_t minCode[17] = {};
  int32_t maxCode[18] = {};  // -1 when a length has no code; entry 17 ends every search
  int16_t valueIndex[17] = {};
  int32_t lookaheadLength[256] = {};  // length of the code of at most 8 bits a byte begins with, else 0
  int32_t lookaheadValue[256] = {};
};

// Input chunk size; the buffer keeps two bytes in front of every chunk for pushing back a marker.
inline constexpr int kJpegChunkBytes = 131070;
inline constexpr int kJpegInputBufferBytes = kJpegChunkBytes + 2;

// Where decoded samples go. Taken in stream order, they fill slice 0 of the plane from its top
// row down (each row of the slice left to right), then slice 1 and so on. Slices 0 to
// sliceCount - 1 are sliceWidth columns wide, the last one lastSliceWidth; slice k starts at
// column k * sliceWidth. An unsliced plane is one slice as wide as the plane.
struct JpegRowOutput {
  uint16_t* plane = nullptr;
  uint32_t planeWidth = 0;
  uint32_t planeHeight = 0;
  uint32_t sliceCount = 0;
  uint32_t sliceWidth = 0;
  uint32_t lastSliceWidth = 0;
  uint32_t slice = 0;  // next position: slice, row, column within the slice
  uint32_t row = 0;
  uint32_t column = 0;
};

// Writes `count` samples at the output's position and moves it on; samples beyond the last
// slice are dropped. The slices must lie within the plane's width.
void WriteDecodedSamples(JpegRowOutput& out, const uint16_t* samples, size_t count);
// Clears every sample of the plane that the slices do not cover or that was not written.
void ClearUnwrittenSamples(JpegRowOutput& out);

struct LosslessJpegDecoder {
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t precision = 0;
  std::unique_ptr<JpegComponentSpec[]> frameComponents;
  int16_t frameComponentCount = 0;
  JpegComponentSpec* scanComponents[4] = {};
  int16_t scanComponentCount = 0;
  std::unique_ptr<HuffmanDecodeTable> huffmanTables[4];
  int32_t predictor = 0;
  int32_t pointTransform = 0;
  int32_t restartInterval = 0;  // in pixels; 0: no restart markers
  int32_t restartRows = 0;      // restartInterval / frameWidth; 0: restart markers not processed
  int32_t restartRowsLeft = 0;
  int16_t nextRestartNumber = 0;
  std::unique_ptr<uint8_t[]> inputBuffer;
  int32_t inputFill = 0;
  int32_t inputPos = 0;
  bool inputExhausted = false;  // the source returned no more bytes
  uint64_t bitBuffer = 0;       // low bitCount bits valid, oldest highest
  int32_t bitCount = 0;
  int64_t fillBits = 0;          // bits put into the bit buffer for no input (a marker or the end)
  int64_t consumedFillBits = 0;  // of those, the bits that decoding used up
  int32_t bufferedFillBits = 0;  // of the bits left in the bit buffer after the last row, the fill bits
  std::unique_ptr<uint16_t[]> rowA;
  std::unique_ptr<uint16_t[]> rowB;
  FILE* sourceFile = nullptr;
  JpegRowOutput outputCursor;        // every finished row is written here
  int32_t failed = 0;                // -1 once a step has failed
  const char* failReason = nullptr;  // what the first failing step found wrong
};

// What the frame and scan headers of a stream say about its samples.
struct LosslessJpegHeaders {
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t components = 0;  // the scan's
  int32_t predictor = 0;
  int32_t pointTransform = 0;
};

// Reads the frame and scan headers of the stream at the current position of `file` (which is
// left after them). False when the headers cannot be read or name no frame.
bool ReadLosslessJpegHeaders(FILE* file, LosslessJpegHeaders& headers);

// Puts why the sensor data cannot be decoded into the job's log; the job's error line names the
// damage.
void LogSensorDecodeFailure(const std::string& reason);

// Steps, in calling order; each reports through `failed` and `failReason`.
void ReadJpegFrameHeader(LosslessJpegDecoder& d);
int ReadJpegScanHeader(LosslessJpegDecoder& d);  // 1 when a scan header was read
void PrepareDecoderRows(LosslessJpegDecoder& d);
void PrepareHuffmanDecoding(LosslessJpegDecoder& d);
void DecodeLosslessRows(LosslessJpegDecoder& d);
// After the rows: fails when bytes of data, or more than a few bytes of padding, stand between the
// byte of the last decoded bit and the marker that ends the scan (or the end of the input).
void CheckScanEnd(LosslessJpegDecoder& d);

// Reads markers, DHT and DRI segments; returns the code of the marker that ends the table
// section (a frame marker, SOI, EOI or SOS), or -1 with `failed` set at the end of the input.
int ReadJpegTables(LosslessJpegDecoder& d);
// Reads up to kJpegChunkBytes into inputBuffer at offset 2; returns the count.
int ReadFileChunk(LosslessJpegDecoder& d);
// Builds the decoding tables and the lookahead of a table whose counts and symbols are set.
void BuildHuffmanLookup(HuffmanDecodeTable& table);
void DecodeFirstLosslessRow(LosslessJpegDecoder& d, uint16_t* row);
void RefillBitBuffer(LosslessJpegDecoder& d, int bits);
void FreeRowArray(std::unique_ptr<uint16_t[]>& row);
