#pragma once
// Metadata that travels with a negative: the XMP packet, the EXIF and GPS tags, the maker
// note, the base orientation and the dictionary of big tables.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dng/dng_orientation.h"
#include "dng/dng_rational.h"
#include "dng/dng_types.h"
#include "dng/dng_xmp.h"

class dng_host;

// A 16-byte digest.
struct dng_fingerprint {
  std::array<uint8_t, 16> data{};
  bool IsNull() const;
  bool operator<(const dng_fingerprint& o) const { return data < o.data; }
  bool operator==(const dng_fingerprint& o) const { return data == o.data; }
};

// MD5 of a byte range.
dng_fingerprint MD5Fingerprint(const void* data, size_t size);

// Tables that profiles share by digest; written once each at the end of a DNG.
class dng_big_table_dictionary {
 public:
  void Add(const dng_fingerprint& digest, std::vector<uint8_t> bytes) { fTables[digest] = std::move(bytes); }
  bool IsEmpty() const { return fTables.empty(); }
  uint32_t Count() const { return static_cast<uint32_t>(fTables.size()); }
  // Tables in ascending digest order.
  const std::map<dng_fingerprint, std::vector<uint8_t>>& Tables() const { return fTables; }

 private:
  std::map<dng_fingerprint, std::vector<uint8_t>> fTables;
};

// One EXIF or GPS directory entry: code, TIFF type, count and the value bytes in host
// (little-endian) order.
struct dng_exif_entry {
  uint16_t code = 0;
  uint32_t type = ttUndefined;
  uint32_t count = 0;
  std::vector<uint8_t> data;
};

// Tags of the EXIF and GPS directories, and the TIFF tags that EXIF metadata puts into the main
// directory (Make, Model, DateTime, Artist, Copyright, ImageDescription, Software ...), as lists
// of entries; setting a code again replaces its entry.
class dng_exif {
 public:
  enum Directory { kMain, kExif, kGps };

  void Set(dng_exif_entry entry, Directory dir = kExif);
  void SetAscii(uint16_t code, const std::string& text, Directory dir = kExif);
  void SetShort(uint16_t code, const std::vector<uint16_t>& values, Directory dir = kExif);
  void SetLong(uint16_t code, const std::vector<uint32_t>& values, Directory dir = kExif);
  void SetRational(uint16_t code, const std::vector<dng_urational>& values, Directory dir = kExif);
  void SetSRational(uint16_t code, const std::vector<dng_srational>& values, Directory dir = kExif);
  void SetUndefined(uint16_t code, const std::vector<uint8_t>& bytes, Directory dir = kExif);
  void SetByte(uint16_t code, const std::vector<uint8_t>& bytes, Directory dir = kExif);
  void Remove(uint16_t code, Directory dir = kExif);
  const dng_exif_entry* Find(uint16_t code, Directory dir = kExif) const;

  const std::vector<dng_exif_entry>& Entries(Directory dir) const { return fEntries[dir]; }

 private:
  std::vector<dng_exif_entry> fEntries[3];
};

class dng_metadata {
 public:
  explicit dng_metadata(dng_host& host);
  dng_metadata(const dng_metadata& other);
  ~dng_metadata();

  // A copy made with the host's allocator.
  std::unique_ptr<dng_metadata> Clone(dng_host& host) const;

  // XMP: SetXMP parses the packet; one that does not parse leaves the metadata without XMP.
  void SetXMP(dng_host& host, const void* buffer, uint32_t count, bool xmpInSidecar = false, bool xmpIsNewer = false);
  const dng_xmp* GetXMP() const { return fXMP.get(); }
  dng_xmp* GetXMP() { return fXMP.get(); }
  void ResetXMP(std::unique_ptr<dng_xmp> xmp) { fXMP = std::move(xmp); }

  const dng_exif& GetExif() const { return fExif; }
  dng_exif& GetExif() { return fExif; }

  // The maker note as raw bytes, and whether it is safe to copy (offsets self-contained).
  void SetMakerNote(std::vector<uint8_t> bytes, bool safe) {
    fMakerNote = std::move(bytes);
    fMakerNoteSafe = safe;
  }
  const std::vector<uint8_t>& MakerNote() const { return fMakerNote; }
  bool IsMakerNoteSafe() const { return fMakerNoteSafe; }

  // Orientation: the metadata starts normal; ApplyOrientation sets it and records it in the
  // XMP (tiff:Orientation) when there is a packet.
  const dng_orientation& BaseOrientation() const { return fBaseOrientation; }
  void ApplyOrientation(const dng_orientation& orientation);

  const dng_big_table_dictionary& BigTables() const { return fBigTables; }
  dng_big_table_dictionary& BigTables() { return fBigTables; }

 private:
  std::unique_ptr<dng_xmp> fXMP;
  dng_exif fExif;
  std::vector<uint8_t> fMakerNote;
  bool fMakerNoteSafe = false;
  dng_orientation fBaseOrientation;
  dng_big_table_dictionary fBigTables;
};
