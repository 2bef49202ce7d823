#pragma once
// An XMP packet held as a parsed object (exempi). Namespaces are given by URI (the exempi
// constants NS_TIFF, NS_EXIF, NS_CAMERA_RAW_SETTINGS, ...), paths as property names.
#include <cstdint>
#include <string>
#include <vector>

struct _Xmp;

class dng_xmp {
 public:
  dng_xmp();  // empty
  dng_xmp(const dng_xmp& other);
  dng_xmp& operator=(const dng_xmp& other);
  ~dng_xmp();

  // Replaces the contents by a parsed packet; false (contents unchanged) when it does not parse.
  bool Parse(const void* data, uint32_t size);

  bool Exists(const char* ns, const char* path) const;
  void Remove(const char* ns, const char* path);
  bool GetString(const char* ns, const char* path, std::string& value) const;
  void SetString(const char* ns, const char* path, const std::string& value);
  bool GetInteger(const char* ns, const char* path, int32_t& value) const;
  void SetInteger(const char* ns, const char* path, int32_t value);
  void SetBoolean(const char* ns, const char* path, bool value);

  // The packet as UTF-8 text (read-only packet, no padding); empty when there is no property.
  std::vector<uint8_t> Serialize() const;
  bool IsEmpty() const;

  // The exempi object, for callers that need more of the toolkit.
  _Xmp* Handle() const { return fXmp; }

  // Initialises exempi once for the process (the constructors call it).
  static void Initialize();

 private:
  _Xmp* fXmp;
};
