/*
 * Builds the TIFF directory entries for the two preview kinds and writes their data. AddTagSet
 * fills a dng_ifd describing an 8-bit, single-strip preview, then constructs a preview_tag_set
 * that adds both the basic tags and the optional preview information tags to the directory. The
 * returned set owns every extra tag it created, so it must outlive the directory write. WriteData
 * is later called with that same set: the image preview hands its image to the image writer, while
 * the JPEG preview copies its already compressed bytes to the stream and records their place in
 * strip 0.
 */
#include "dng/dng_preview.h"

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"

namespace {

// Keeps a copy of the IFD in a base class so that the copy is constructed before
// dng_basic_tag_set, which is handed a reference to it; bases are initialised in declaration
// order, so this base must stay listed first.
struct preview_ifd_holder {
  dng_ifd fHeldIFD;
};

// The basic tags of a preview directory plus the preview information tags.
class preview_tag_set : private preview_ifd_holder, public dng_basic_tag_set {
 public:
  // The three strings, the date and the digest are added only when non-empty or non-null, while
  // the colour space tag is added in every case, so even a default info writes one preview tag.
  preview_tag_set(dng_tiff_directory& directory, const dng_ifd& ifd, const dng_preview_info& info)
      : preview_ifd_holder{ifd}, dng_basic_tag_set(directory, fHeldIFD) {
    // The directory receives a raw pointer while fExtra keeps ownership, so each tag lives exactly
    // as long as this tag set.
    auto add = [&](std::unique_ptr<tiff_tag> tag) {
      directory.Add(tag.get());
      fExtra.push_back(std::move(tag));
    };
    if (!info.fApplicationName.empty())
      add(std::make_unique<tag_string>(tcPreviewApplicationName, info.fApplicationName, false));
    if (!info.fApplicationVersion.empty())
      add(std::make_unique<tag_string>(tcPreviewApplicationVersion, info.fApplicationVersion, false));
    if (!info.fSettingsName.empty())
      add(std::make_unique<tag_string>(tcPreviewSettingsName, info.fSettingsName, false));
    if (!info.fSettingsDigest.IsNull()) {
      // The digest is written as 16 bytes taken from the fingerprint's storage.
      add(std::make_unique<tag_uint8_ptr>(tcPreviewSettingsDigest, info.fSettingsDigest.data.data(), 16));
    }
    add(std::make_unique<tag_uint32>(tcPreviewColorSpace, info.fColorSpace));
    if (!info.fDateTime.empty()) add(std::make_unique<tag_string>(tcPreviewDateTime, info.fDateTime, true));
  }

  // Lets callers append tags after construction under the same ownership rule as the constructor's
  // lambda; dng_jpeg_preview uses it for its YCbCr tags.
  void AddTag(dng_tiff_directory& directory, std::unique_ptr<tiff_tag> tag) {
    directory.Add(tag.get());
    fExtra.push_back(std::move(tag));
  }

 private:
  std::vector<std::unique_ptr<tiff_tag>> fExtra;
};

}  // namespace

// Throws when there is no image; otherwise it describes fImage as uncompressed, 8 bits per plane,
// in one strip. Three or more planes are tagged RGB and fewer are tagged BlackIsZero.
std::unique_ptr<dng_basic_tag_set> dng_image_preview::AddTagSet(dng_tiff_directory& directory) const {
  if (!fImage) ThrowProgramError("Image preview without image");
  dng_ifd ifd;
  ifd.fNewSubFileType = sfPreviewImage;
  ifd.fImageWidth = fImage->Width();
  ifd.fImageLength = fImage->Height();
  ifd.fSamplesPerPixel = fImage->Planes();
  for (uint32_t i = 0; i < ifd.fSamplesPerPixel; ++i) ifd.fBitsPerSample[i] = 8;
  ifd.fPhotometricInterpretation = fImage->Planes() >= 3 ? piRGB : piBlackIsZero;
  ifd.fCompression = ccUncompressed;
  ifd.SetSingleStrip();
  return std::make_unique<preview_tag_set>(directory, ifd, fInfo);
}

// fImage is dereferenced here without a check; AddTagSet throws when it is missing, so it must be
// called first.
void dng_image_preview::WriteData(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& basic,
                                  dng_stream& stream) const {
  writer.WriteImage(host, basic.IFD(), basic, stream, *fImage);
}

// fPreviewSize is (rows, columns), so h gives the width and v the length. YCbCr and RGB previews
// get three samples per pixel; any other interpretation gets one.
std::unique_ptr<dng_basic_tag_set> dng_jpeg_preview::AddTagSet(dng_tiff_directory& directory) const {
  if (!fCompressedData) ThrowProgramError("JPEG preview without data");
  dng_ifd ifd;
  ifd.fNewSubFileType = sfPreviewImage;
  ifd.fImageWidth = static_cast<uint32_t>(fPreviewSize.h);
  ifd.fImageLength = static_cast<uint32_t>(fPreviewSize.v);
  const bool color = fPhotometricInterpretation == piYCbCr || fPhotometricInterpretation == piRGB;
  ifd.fSamplesPerPixel = color ? 3 : 1;
  for (uint32_t i = 0; i < ifd.fSamplesPerPixel; ++i) ifd.fBitsPerSample[i] = 8;
  ifd.fPhotometricInterpretation = fPhotometricInterpretation;
  ifd.fCompression = ccJPEG;
  ifd.SetSingleStrip();
  auto set = std::make_unique<preview_tag_set>(directory, ifd, fInfo);
  // YCbCr previews also carry the subsampling pair, written horizontal then vertical, and a
  // positioning value of 2.
  if (fPhotometricInterpretation == piYCbCr) {
    // A local tag type that keeps its two shorts inside the tag object, so the values live as long
    // as the tag set that owns the tag.
    struct subsampling_tag : public tag_data_ptr {
      explicit subsampling_tag(const dng_point& s)
          : tag_data_ptr(tcYCbCrSubSampling, ttShort, 2, fValues),
            fValues{static_cast<uint16_t>(s.h), static_cast<uint16_t>(s.v)} {}
      uint16_t fValues[2];
    };
    set->AddTag(directory, std::make_unique<subsampling_tag>(fYCbCrSubSampling));
    set->AddTag(directory, std::make_unique<tag_uint16>(tcYCbCrPositioning, 2));
  }
  return set;
}

// The current stream position and the block's logical size are recorded as strip 0's offset and
// byte count before Put advances the position, so the offset points at the first JPEG byte.
void dng_jpeg_preview::WriteData(dng_host&, dng_image_writer&, dng_basic_tag_set& basic, dng_stream& stream) const {
  basic.SetTileOffset(0, stream.Position());
  basic.SetTileByteCount(0, fCompressedData->LogicalSize());
  stream.Put(fCompressedData->Buffer(), fCompressedData->LogicalSize());
}
