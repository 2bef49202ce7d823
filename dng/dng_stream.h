#pragma once
// Buffered byte streams with 64-bit positions and a selectable byte order. Subclasses supply
// the raw transfers (DoRead, DoWrite, DoGetLength, DoSetLength); the stream keeps one buffer
// window and writes it back on Flush, before any read and before a non-contiguous write.
// Nothing is flushed by the destructor: owners call Flush.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dng/dng_memory.h"
#include "dng/dng_rational.h"
#include "dng/dng_types.h"

class dng_abort_sniffer;

class dng_stream {
 public:
  static constexpr uint32_t kDefaultBufferSize = 64 * 1024;

  explicit dng_stream(dng_abort_sniffer* sniffer = nullptr, uint32_t bufferSize = kDefaultBufferSize,
                      uint64_t offsetInOriginalFile = 0);
  virtual ~dng_stream();
  dng_stream(const dng_stream&) = delete;
  dng_stream& operator=(const dng_stream&) = delete;

  // Byte order of the multi-byte values read and written (little-endian by default).
  bool BigEndian() const { return fBigEndian; }
  void SetBigEndian(bool big = true) { fBigEndian = big; }
  void SetLittleEndian(bool little = true) { fBigEndian = !little; }

  uint64_t Length();
  uint64_t Position() const { return fPosition; }
  uint64_t OffsetInOriginalFile() const { return fOffsetInOriginalFile; }
  void SetReadPosition(uint64_t position) { fPosition = position; }
  void SetWritePosition(uint64_t position) { fPosition = position; }
  void Skip(uint64_t delta);

  // Raw bytes. Reading past the end throws 100011 (end of file).
  void Get(void* data, uint64_t count);
  void Put(const void* data, uint64_t count);
  void PutZeros(uint64_t count);
  void PadAlign2();  // one zero byte when the position is odd
  void PadAlign4();

  // Writes the buffered bytes through DoWrite.
  void Flush();
  // Sets the length; a change goes through DoSetLength (the default throws 100000).
  void SetLength(uint64_t length);

  uint8_t Get_uint8();
  uint16_t Get_uint16();
  uint32_t Get_uint32();
  uint64_t Get_uint64();
  int8_t Get_int8() { return static_cast<int8_t>(Get_uint8()); }
  int16_t Get_int16() { return static_cast<int16_t>(Get_uint16()); }
  int32_t Get_int32() { return static_cast<int32_t>(Get_uint32()); }
  real32 Get_real32();
  real64 Get_real64();
  dng_urational Get_urational();
  dng_srational Get_srational();

  void Put_uint8(uint8_t v) { Put(&v, 1); }
  void Put_uint16(uint16_t v);
  void Put_uint32(uint32_t v);
  void Put_uint64(uint64_t v);
  void Put_int8(int8_t v) { Put_uint8(static_cast<uint8_t>(v)); }
  void Put_int16(int16_t v) { Put_uint16(static_cast<uint16_t>(v)); }
  void Put_int32(int32_t v) { Put_uint32(static_cast<uint32_t>(v)); }
  void Put_real32(real32 v);
  void Put_real64(real64 v);
  void Put_urational(const dng_urational& v) {
    Put_uint32(v.n);
    Put_uint32(v.d);
  }
  void Put_srational(const dng_srational& v) {
    Put_int32(v.n);
    Put_int32(v.d);
  }

  // One value of the given TIFF type and its byte size; the value is in host order.
  void PutValue(uint32_t tagType, const void* value);

  // Copies `count` bytes from this stream's position to another stream.
  void CopyToStream(dng_stream& dst, uint64_t count);

  dng_abort_sniffer* Sniffer() const { return fSniffer; }

 protected:
  virtual uint64_t DoGetLength();
  virtual void DoRead(void* data, uint32_t count, uint64_t offset);
  virtual void DoWrite(const void* data, uint32_t count, uint64_t offset);
  virtual void DoSetLength(uint64_t length);

 private:
  void FillBuffer(uint64_t position);

  dng_abort_sniffer* fSniffer;
  uint64_t fOffsetInOriginalFile;
  bool fBigEndian = false;
  uint64_t fPosition = 0;
  bool fHaveLength = false;
  uint64_t fLength = 0;
  std::vector<uint8_t> fBuffer;
  uint64_t fBufferStart = 0;  // file position of fBuffer[0]
  uint64_t fBufferEnd = 0;    // one past the last valid byte
  bool fBufferDirty = false;
};

// A stream in memory, in pages from an allocator.
class dng_memory_stream : public dng_stream {
 public:
  explicit dng_memory_stream(dng_memory_allocator& allocator, dng_abort_sniffer* sniffer = nullptr,
                             uint32_t pageSize = 64 * 1024);
  ~dng_memory_stream() override;

  // Copies the whole contents into a new block (the stream is flushed first).
  std::unique_ptr<dng_memory_block> AsMemoryBlock(dng_memory_allocator& allocator);
  // The whole contents as bytes.
  std::vector<uint8_t> AsVector();

 protected:
  uint64_t DoGetLength() override { return fMemoryLength; }
  void DoRead(void* data, uint32_t count, uint64_t offset) override;
  void DoWrite(const void* data, uint32_t count, uint64_t offset) override;
  void DoSetLength(uint64_t length) override;

 private:
  void EnsureCapacity(uint64_t length);

  dng_memory_allocator& fAllocator;
  uint32_t fPageSize;
  std::vector<std::unique_ptr<dng_memory_block>> fPages;
  uint64_t fMemoryLength = 0;
};

// A read-only stream over bytes the caller keeps alive.
class dng_read_only_memory_stream : public dng_stream {
 public:
  dng_read_only_memory_stream(const void* data, uint64_t size, dng_abort_sniffer* sniffer = nullptr);

 protected:
  uint64_t DoGetLength() override { return fSize; }
  void DoRead(void* data, uint32_t count, uint64_t offset) override;

 private:
  const uint8_t* fData;
  uint64_t fSize;
};

// A stream over a standard-I/O file with 64-bit offsets: a named file opened for reading ("rb")
// or writing ("wb"), or a file the caller opened. A null or unopenable file throws 100008;
// seek and read failures throw 100009, write failures 100010. The file is closed by the
// destructor when the stream owns it (after the owner's Flush).
class dng_file_stream : public dng_stream {
 public:
  dng_file_stream(const char* path, bool output = false, uint32_t bufferSize = kDefaultBufferSize);
  dng_file_stream(FILE* file, bool ownsFile, uint32_t bufferSize = kDefaultBufferSize);
  ~dng_file_stream() override;

 protected:
  uint64_t DoGetLength() override;
  void DoRead(void* data, uint32_t count, uint64_t offset) override;
  void DoWrite(const void* data, uint32_t count, uint64_t offset) override;

 private:
  FILE* fFile = nullptr;
  bool fOwnsFile = true;
};
