#pragma once
// Puts a metadata's EXIF record into a file: its main-directory tags into the given directory,
// its EXIF and GPS tags into their own directories, linked from the main directory by the EXIF
// (34665) and GPS (34853) pointers, each only when its directory has entries. A maker note that
// is safe to copy goes into the EXIF directory (MakerNote 37500) and, inside a DNG, the main
// directory gets MakerNoteSafety 1.
#include <cstdint>
#include <memory>
#include <vector>

#include "dng/dng_tiff_directory.h"

class dng_exif;

class exif_tag_set {
 public:
  exif_tag_set(dng_tiff_directory& mainDirectory, const dng_exif& exif, bool makerNoteSafe, const void* makerNote,
               uint32_t makerNoteLength, bool insideDNG);
  ~exif_tag_set();
  exif_tag_set(const exif_tag_set&) = delete;
  exif_tag_set& operator=(const exif_tag_set&) = delete;

  const dng_tiff_directory& ExifIFD() const { return fExifIFD; }
  const dng_tiff_directory& GpsIFD() const { return fGpsIFD; }
  bool HasExifIFD() const { return !fExifIFD.IsEmpty(); }
  bool HasGpsIFD() const { return !fGpsIFD.IsEmpty(); }

  // Bytes of the two directories (0 for an empty one).
  uint32_t Size() const;
  // Records where the EXIF directory goes; the GPS directory follows it.
  void Locate(uint32_t exifOffset);
  // Writes the EXIF then the GPS directory at the stream's position.
  void Put(dng_stream& stream) const;

 private:
  dng_tiff_directory fExifIFD;
  dng_tiff_directory fGpsIFD;
  std::unique_ptr<tag_uint32> fExifLink;
  std::unique_ptr<tag_uint32> fGpsLink;
  std::vector<std::unique_ptr<tiff_tag>> fTags;
};
