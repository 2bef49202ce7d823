#pragma once
// TIFF directories and the tag objects they point to. A directory keeps its entries sorted by
// tag code and holds only pointers: the tags (and any data they point to) must outlive every
// use of the directory. Values of more than four bytes follow the directory, each padded to an
// even length; the directory never chains to another (next-IFD offset 0).
#include <cstdint>
#include <string>
#include <vector>

#include "dng/dng_matrix.h"
#include "dng/dng_rational.h"
#include "dng/dng_types.h"

class dng_stream;

class tiff_tag {
 public:
  virtual ~tiff_tag() = default;
  uint16_t Code() const { return fCode; }
  uint32_t Type() const { return fType; }
  uint32_t Count() const { return fCount; }
  void SetCount(uint32_t count) { fCount = count; }
  // Bytes of the value (type size x count).
  uint32_t Size() const;
  // Writes the value in the stream's byte order.
  virtual void Put(dng_stream& stream) const = 0;

 protected:
  tiff_tag(uint16_t code, uint32_t type, uint32_t count) : fCode(code), fType(type), fCount(count) {}
  uint16_t fCode;
  uint32_t fType;
  uint32_t fCount;
};

// Values in host order at a pointer the caller keeps alive.
class tag_data_ptr : public tiff_tag {
 public:
  tag_data_ptr(uint16_t code, uint32_t type, uint32_t count, const void* data)
      : tiff_tag(code, type, count), fData(data) {}
  void SetData(const void* data) { fData = data; }
  const void* Data() const { return fData; }
  void Put(dng_stream& stream) const override;

 protected:
  const void* fData;
};

// A text, NUL-terminated in the file. With forceASCII non-ASCII bytes become '?'; otherwise a
// text with non-ASCII bytes is written as BYTE (UTF-8) instead of ASCII.
class tag_string : public tiff_tag {
 public:
  tag_string(uint16_t code, const std::string& text, bool forceASCII = true);
  const std::string& Text() const { return fText; }
  void Put(dng_stream& stream) const override;

 private:
  std::string fText;
};

class tag_uint8 : public tag_data_ptr {
 public:
  tag_uint8(uint16_t code, uint8_t value = 0) : tag_data_ptr(code, ttByte, 1, &fValue), fValue(value) {}
  void Set(uint8_t v) { fValue = v; }

 private:
  uint8_t fValue;
};

class tag_uint8_ptr : public tag_data_ptr {
 public:
  tag_uint8_ptr(uint16_t code, const uint8_t* data, uint32_t count = 1) : tag_data_ptr(code, ttByte, count, data) {}
};

class tag_uint16 : public tag_data_ptr {
 public:
  tag_uint16(uint16_t code, uint16_t value = 0) : tag_data_ptr(code, ttShort, 1, &fValue), fValue(value) {}
  void Set(uint16_t v) { fValue = v; }

 private:
  uint16_t fValue;
};

class tag_uint16_ptr : public tag_data_ptr {
 public:
  tag_uint16_ptr(uint16_t code, const uint16_t* data, uint32_t count = 1) : tag_data_ptr(code, ttShort, count, data) {}
};

class tag_uint32 : public tag_data_ptr {
 public:
  tag_uint32(uint16_t code, uint32_t value = 0) : tag_data_ptr(code, ttLong, 1, &fValue), fValue(value) {}
  void Set(uint32_t v) { fValue = v; }
  uint32_t Value() const { return fValue; }

 private:
  uint32_t fValue;
};

class tag_uint32_ptr : public tag_data_ptr {
 public:
  tag_uint32_ptr(uint16_t code, const uint32_t* data, uint32_t count = 1) : tag_data_ptr(code, ttLong, count, data) {}
};

class tag_urational : public tag_data_ptr {
 public:
  tag_urational(uint16_t code, const dng_urational& value)
      : tag_data_ptr(code, ttRational, 1, &fValue), fValue(value) {}

 private:
  dng_urational fValue;
};

class tag_urational_ptr : public tag_data_ptr {
 public:
  tag_urational_ptr(uint16_t code, const dng_urational* data, uint32_t count = 1)
      : tag_data_ptr(code, ttRational, count, data) {}
};

class tag_srational : public tag_data_ptr {
 public:
  tag_srational(uint16_t code, const dng_srational& value)
      : tag_data_ptr(code, ttSRational, 1, &fValue), fValue(value) {}

 private:
  dng_srational fValue;
};

class tag_srational_ptr : public tag_data_ptr {
 public:
  tag_srational_ptr(uint16_t code, const dng_srational* data, uint32_t count = 1)
      : tag_data_ptr(code, ttSRational, count, data) {}
};

class tag_real32 : public tag_data_ptr {
 public:
  tag_real32(uint16_t code, real32 value) : tag_data_ptr(code, ttFloat, 1, &fValue), fValue(value) {}

 private:
  real32 fValue;
};

class tag_real32_ptr : public tag_data_ptr {
 public:
  tag_real32_ptr(uint16_t code, const real32* data, uint32_t count = 1) : tag_data_ptr(code, ttFloat, count, data) {}
};

class tag_real64 : public tag_data_ptr {
 public:
  tag_real64(uint16_t code, real64 value) : tag_data_ptr(code, ttDouble, 1, &fValue), fValue(value) {}

 private:
  real64 fValue;
};

// A matrix as SRATIONAL rows x columns, row by row, each entry over 10000.
class tag_matrix : public tag_srational_ptr {
 public:
  tag_matrix(uint16_t code, const dng_matrix& m);

 private:
  dng_srational fEntry[kMaxColorPlanes * kMaxColorPlanes];
};

// Bytes owned by the tag (type ttUndefined unless given).
class tag_byte_vector : public tiff_tag {
 public:
  tag_byte_vector(uint16_t code, std::vector<uint8_t> bytes, uint32_t type = ttUndefined);
  void Put(dng_stream& stream) const override;
  const std::vector<uint8_t>& Bytes() const { return fBytes; }

 private:
  std::vector<uint8_t> fBytes;
};

class dng_tiff_directory {
 public:
  // Adds a tag (kept sorted by code); a second tag with the same code throws 100000.
  void Add(const tiff_tag* tag);
  bool IsEmpty() const { return fEntries.empty(); }
  uint32_t TagCount() const { return static_cast<uint32_t>(fEntries.size()); }
  const tiff_tag* Find(uint16_t code) const;

  // Bytes of the directory with its out-of-line values.
  uint32_t Size() const;
  // Writes the directory at the stream's position (which must be even). Offsets of the values
  // are written relative to `basis`; one that does not fit 32 bits throws 100013.
  void Put(dng_stream& stream, uint64_t basis = 0) const;

 private:
  std::vector<const tiff_tag*> fEntries;
};
