#include "dng/dng_stream.h"

#include <algorithm>
#include <cstring>

#include "dng/dng_abort_sniffer.h"
#include "dng/dng_errors.h"
#include "dng/dng_safe_arithmetic.h"

dng_stream::dng_stream(dng_abort_sniffer* sniffer, uint32_t bufferSize, uint64_t offsetInOriginalFile)
    : fSniffer(sniffer), fOffsetInOriginalFile(offsetInOriginalFile) {
  fBuffer.resize(std::max<uint32_t>(bufferSize, 16));
}

dng_stream::~dng_stream() = default;

uint64_t dng_stream::DoGetLength() { return 0; }
void dng_stream::DoRead(void*, uint32_t, uint64_t) { ThrowReadFile(); }
void dng_stream::DoWrite(const void*, uint32_t, uint64_t) { ThrowWriteFile(); }
void dng_stream::DoSetLength(uint64_t) { ThrowProgramError(); }

uint64_t dng_stream::Length() {
  if (!fHaveLength) {
    fLength = DoGetLength();
    fHaveLength = true;
  }
  return fBufferDirty ? std::max(fLength, fBufferEnd) : fLength;
}

void dng_stream::Skip(uint64_t delta) { fPosition = SafeUint64Add(fPosition, delta); }

void dng_stream::Flush() {
  if (!fBufferDirty) return;
  const uint64_t count = fBufferEnd - fBufferStart;
  if (count) DoWrite(fBuffer.data(), static_cast<uint32_t>(count), fBufferStart);
  Length();  // make sure fLength was initialised before it is raised
  fLength = std::max(fLength, fBufferEnd);
  fBufferDirty = false;
}

void dng_stream::SetLength(uint64_t length) {
  if (Length() == length) return;
  Flush();
  DoSetLength(length);
  fLength = length;
  fBufferStart = fBufferEnd = 0;
}

void dng_stream::FillBuffer(uint64_t position) {
  const uint64_t length = Length();
  if (position >= length) ThrowEndOfFile();
  const uint64_t n = std::min<uint64_t>(fBuffer.size(), length - position);
  fBufferStart = fBufferEnd = position;
  DoRead(fBuffer.data(), static_cast<uint32_t>(n), position);
  fBufferEnd = position + n;
}

void dng_stream::Get(void* data, uint64_t count) {
  uint8_t* out = static_cast<uint8_t*>(data);
  if (fBufferDirty) Flush();
  const uint64_t end = SafeUint64Add(fPosition, count);
  if (end > Length()) ThrowEndOfFile();
  while (count > 0) {
    if (fPosition >= fBufferStart && fPosition < fBufferEnd) {
      const uint64_t n = std::min(count, fBufferEnd - fPosition);
      std::memcpy(out, fBuffer.data() + (fPosition - fBufferStart), n);
      out += n;
      fPosition += n;
      count -= n;
    } else if (count >= fBuffer.size()) {
      const uint64_t n = std::min<uint64_t>(count, 1u << 30);
      DoRead(out, static_cast<uint32_t>(n), fPosition);
      out += n;
      fPosition += n;
      count -= n;
    } else {
      FillBuffer(fPosition);
    }
  }
}

void dng_stream::Put(const void* data, uint64_t count) {
  if (count == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const uint64_t end = SafeUint64Add(fPosition, count);
  if (fBufferDirty && fPosition >= fBufferStart && fPosition <= fBufferEnd && end <= fBufferStart + fBuffer.size()) {
    std::memcpy(fBuffer.data() + (fPosition - fBufferStart), in, count);
    fBufferEnd = std::max(fBufferEnd, end);
  } else {
    Flush();
    if (count >= fBuffer.size()) {
      fBufferStart = fBufferEnd = 0;  // the clean cache may overlap what is written
      uint64_t pos = fPosition;
      while (count > 0) {
        const uint64_t n = std::min<uint64_t>(count, 1u << 30);
        DoWrite(in, static_cast<uint32_t>(n), pos);
        in += n;
        pos += n;
        count -= n;
      }
      Length();
      fLength = std::max(fLength, end);
    } else {
      fBufferStart = fPosition;
      std::memcpy(fBuffer.data(), in, count);
      fBufferEnd = end;
      fBufferDirty = true;
    }
  }
  fPosition = end;
}

void dng_stream::PutZeros(uint64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof zeros);
    Put(zeros, n);
    count -= n;
  }
}

void dng_stream::PadAlign2() {
  if (fPosition & 1) Put_uint8(0);
}

void dng_stream::PadAlign4() {
  while (fPosition & 3) Put_uint8(0);
}

uint8_t dng_stream::Get_uint8() {
  uint8_t v;
  Get(&v, 1);
  return v;
}

uint16_t dng_stream::Get_uint16() {
  uint8_t b[2];
  Get(b, 2);
  return fBigEndian ? static_cast<uint16_t>((b[0] << 8) | b[1]) : static_cast<uint16_t>((b[1] << 8) | b[0]);
}

uint32_t dng_stream::Get_uint32() {
  uint8_t b[4];
  Get(b, 4);
  if (fBigEndian) return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}

uint64_t dng_stream::Get_uint64() {
  const uint64_t a = Get_uint32();
  const uint64_t b = Get_uint32();
  return fBigEndian ? (a << 32) | b : (b << 32) | a;
}

real32 dng_stream::Get_real32() {
  const uint32_t bits = Get_uint32();
  real32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}

real64 dng_stream::Get_real64() {
  const uint64_t bits = Get_uint64();
  real64 v;
  std::memcpy(&v, &bits, 8);
  return v;
}

dng_urational dng_stream::Get_urational() {
  dng_urational r;
  r.n = Get_uint32();
  r.d = Get_uint32();
  return r;
}

dng_srational dng_stream::Get_srational() {
  dng_srational r;
  r.n = Get_int32();
  r.d = Get_int32();
  return r;
}

void dng_stream::Put_uint16(uint16_t v) {
  uint8_t b[2];
  if (fBigEndian) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
  } else {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  }
  Put(b, 2);
}

void dng_stream::Put_uint32(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) {
    const int shift = fBigEndian ? 8 * (3 - i) : 8 * i;
    b[i] = static_cast<uint8_t>(v >> shift);
  }
  Put(b, 4);
}

void dng_stream::Put_uint64(uint64_t v) {
  if (fBigEndian) {
    Put_uint32(static_cast<uint32_t>(v >> 32));
    Put_uint32(static_cast<uint32_t>(v));
  } else {
    Put_uint32(static_cast<uint32_t>(v));
    Put_uint32(static_cast<uint32_t>(v >> 32));
  }
}

void dng_stream::Put_real32(real32 v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Put_uint32(bits);
}

void dng_stream::Put_real64(real64 v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  Put_uint64(bits);
}

void dng_stream::PutValue(uint32_t tagType, const void* value) {
  switch (TagTypeSize(tagType)) {
    case 1: Put(value, 1); break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, value, 2);
      Put_uint16(v);
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, value, 4);
      Put_uint32(v);
      break;
    }
    case 8:
      if (tagType == ttDouble) {
        uint64_t v;
        std::memcpy(&v, value, 8);
        Put_uint64(v);
      } else {  // rationals: two 32-bit values
        uint32_t v[2];
        std::memcpy(v, value, 8);
        Put_uint32(v[0]);
        Put_uint32(v[1]);
      }
      break;
    default: ThrowProgramError("Unknown tag type");
  }
}

void dng_stream::CopyToStream(dng_stream& dst, uint64_t count) {
  std::vector<uint8_t> chunk(std::min<uint64_t>(count, 1 << 20));
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, chunk.size());
    Get(chunk.data(), n);
    dst.Put(chunk.data(), n);
    count -= n;
  }
}

// ---- dng_memory_stream ----

dng_memory_stream::dng_memory_stream(dng_memory_allocator& allocator, dng_abort_sniffer* sniffer, uint32_t pageSize)
    : dng_stream(sniffer, 64 * 1024), fAllocator(allocator), fPageSize(std::max<uint32_t>(pageSize, 1024)) {}

dng_memory_stream::~dng_memory_stream() = default;

void dng_memory_stream::EnsureCapacity(uint64_t length) {
  while (static_cast<uint64_t>(fPages.size()) * fPageSize < length) {
    auto page = fAllocator.Allocate(fPageSize);
    std::memset(page->Buffer(), 0, fPageSize);
    fPages.push_back(std::move(page));
  }
}

void dng_memory_stream::DoRead(void* data, uint32_t count, uint64_t offset) {
  if (offset + count > fMemoryLength) ThrowEndOfFile();
  uint8_t* out = static_cast<uint8_t*>(data);
  while (count > 0) {
    const uint64_t page = offset / fPageSize;
    const uint32_t within = static_cast<uint32_t>(offset % fPageSize);
    const uint32_t n = std::min(count, fPageSize - within);
    std::memcpy(out, fPages[page]->Buffer_uint8() + within, n);
    out += n;
    offset += n;
    count -= n;
  }
}

void dng_memory_stream::DoWrite(const void* data, uint32_t count, uint64_t offset) {
  const uint64_t end = SafeUint64Add(offset, count);
  EnsureCapacity(end);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const uint64_t page = offset / fPageSize;
    const uint32_t within = static_cast<uint32_t>(offset % fPageSize);
    const uint32_t n = std::min(count, fPageSize - within);
    std::memcpy(fPages[page]->Buffer_uint8() + within, in, n);
    in += n;
    offset += n;
    count -= n;
  }
  fMemoryLength = std::max(fMemoryLength, end);
}

void dng_memory_stream::DoSetLength(uint64_t length) {
  EnsureCapacity(length);
  if (length > fMemoryLength) {
    // Pages past the old length may hold stale bytes from an earlier, longer length.
    uint64_t offset = fMemoryLength;
    while (offset < length) {
      const uint64_t page = offset / fPageSize;
      const uint32_t within = static_cast<uint32_t>(offset % fPageSize);
      const uint64_t n = std::min<uint64_t>(length - offset, fPageSize - within);
      std::memset(fPages[page]->Buffer_uint8() + within, 0, n);
      offset += n;
    }
  }
  fMemoryLength = length;
}

std::unique_ptr<dng_memory_block> dng_memory_stream::AsMemoryBlock(dng_memory_allocator& allocator) {
  Flush();
  auto block = allocator.Allocate(ConvertUint64ToUint32(fMemoryLength, "Memory stream too large"));
  if (fMemoryLength) DoRead(block->Buffer(), static_cast<uint32_t>(fMemoryLength), 0);
  return block;
}

std::vector<uint8_t> dng_memory_stream::AsVector() {
  Flush();
  std::vector<uint8_t> out(fMemoryLength);
  uint64_t done = 0;
  while (done < fMemoryLength) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(fMemoryLength - done, 1u << 30));
    DoRead(out.data() + done, n, done);
    done += n;
  }
  return out;
}

// ---- dng_read_only_memory_stream ----

dng_read_only_memory_stream::dng_read_only_memory_stream(const void* data, uint64_t size, dng_abort_sniffer* sniffer)
    : dng_stream(sniffer, 4096), fData(static_cast<const uint8_t*>(data)), fSize(size) {}

void dng_read_only_memory_stream::DoRead(void* data, uint32_t count, uint64_t offset) {
  if (offset > fSize || count > fSize - offset) ThrowEndOfFile();
  std::memcpy(data, fData + offset, count);
}

// ---- dng_file_stream ----

dng_file_stream::dng_file_stream(const char* path, bool output, uint32_t bufferSize) : dng_stream(nullptr, bufferSize) {
  fFile = std::fopen(path, output ? "wb" : "rb");
  if (!fFile) ThrowOpenFile();
}

dng_file_stream::dng_file_stream(FILE* file, bool ownsFile, uint32_t bufferSize)
    : dng_stream(nullptr, bufferSize), fFile(file), fOwnsFile(ownsFile) {
  if (!fFile) ThrowOpenFile();
}

dng_file_stream::~dng_file_stream() {
  if (fFile && fOwnsFile) std::fclose(fFile);
}

uint64_t dng_file_stream::DoGetLength() {
  if (fseeko(fFile, 0, SEEK_END) != 0) ThrowReadFile();
  const off_t pos = ftello(fFile);
  if (pos < 0) ThrowReadFile();
  return static_cast<uint64_t>(pos);
}

void dng_file_stream::DoRead(void* data, uint32_t count, uint64_t offset) {
  if (fseeko(fFile, static_cast<off_t>(offset), SEEK_SET) != 0) ThrowReadFile();
  if (std::fread(data, 1, count, fFile) != count) ThrowReadFile();
}

void dng_file_stream::DoWrite(const void* data, uint32_t count, uint64_t offset) {
  if (fseeko(fFile, static_cast<off_t>(offset), SEEK_SET) != 0) ThrowWriteFile();
  if (std::fwrite(data, 1, count, fFile) != count) ThrowWriteFile();
}
