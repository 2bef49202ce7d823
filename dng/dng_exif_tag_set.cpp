/*
 * Builds the tags that carry an EXIF record into a file. The constructor makes one tag per main,
 * EXIF and GPS entry, owned by fTags, and adds each to its directory, then adds the maker note and
 * the link tags. Afterwards the caller takes Size for the bytes of the two sub-directories, passes
 * their file offset to Locate so the links hold real offsets, and calls Put, which writes EXIF
 * first and GPS right after, the order Locate assumes.
 */
#include "dng/dng_exif_tag_set.h"

#include "dng/dng_errors.h"
#include "dng/dng_metadata.h"
#include "dng/dng_stream.h"
#include "dng/dng_tag_codes.h"

exif_tag_set::exif_tag_set(dng_tiff_directory& mainDirectory, const dng_exif& exif, bool makerNoteSafe,
                           const void* makerNote, uint32_t makerNoteLength, bool insideDNG) {
  auto addEntries = [&](dng_tiff_directory& dir, const std::vector<dng_exif_entry>& entries) {
    for (const dng_exif_entry& e : entries) {
      // An entry whose type has no known size, or whose data is not exactly type size × count
      // bytes (type size 2 and count 3 need 6 bytes), throws rather than being skipped.
      if (TagTypeSize(e.type) == 0 || e.data.size() != static_cast<size_t>(TagTypeSize(e.type)) * e.count) {
        ThrowProgramError("Bad EXIF entry");
      }
      if (e.code == tcExifIFD || e.code == tcGPSInfo) continue;  // the links are ours
      fTags.push_back(std::make_unique<tag_data_ptr>(e.code, e.type, e.count, e.data.data()));
      dir.Add(fTags.back().get());
    }
  };
  addEntries(mainDirectory, exif.Entries(dng_exif::kMain));
  addEntries(fExifIFD, exif.Entries(dng_exif::kExif));
  addEntries(fGpsIFD, exif.Entries(dng_exif::kGps));
  // The maker note is added only when the record has no MakerNote entry, so one already copied by
  // addEntries is not doubled.
  if (makerNoteSafe && makerNote && makerNoteLength > 0 && !exif.Find(tcMakerNote)) {
    fTags.push_back(std::make_unique<tag_data_ptr>(tcMakerNote, ttUndefined, makerNoteLength, makerNote));
    fExifIFD.Add(fTags.back().get());
    if (insideDNG) {
      fTags.push_back(std::make_unique<tag_uint16>(tcMakerNoteSafety, 1));
      mainDirectory.Add(fTags.back().get());
    }
  }
  if (HasExifIFD()) {
    // The offset 0 is replaced by Locate. Because the link is added after every entry and the
    // maker note, it appears only when its directory ended up non-empty.
    fExifLink = std::make_unique<tag_uint32>(tcExifIFD, 0);
    mainDirectory.Add(fExifLink.get());
  }
  if (HasGpsIFD()) {
    fGpsLink = std::make_unique<tag_uint32>(tcGPSInfo, 0);
    mainDirectory.Add(fGpsLink.get());
  }
}

exif_tag_set::~exif_tag_set() = default;

uint32_t exif_tag_set::Size() const {
  return (HasExifIFD() ? fExifIFD.Size() : 0) + (HasGpsIFD() ? fGpsIFD.Size() : 0);
}

void exif_tag_set::Locate(uint32_t exifOffset) {
  if (fExifLink) fExifLink->Set(exifOffset);
  // Example: an EXIF directory at 1000 that is 200 bytes long puts GPS at 1200. With no EXIF
  // directory, GPS goes at exifOffset itself.
  if (fGpsLink) fGpsLink->Set(exifOffset + (HasExifIFD() ? fExifIFD.Size() : 0));
}

void exif_tag_set::Put(dng_stream& stream) const {
  if (HasExifIFD()) fExifIFD.Put(stream);
  if (HasGpsIFD()) fGpsIFD.Put(stream);
}
