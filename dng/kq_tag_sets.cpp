/*
 * Turns the fields of a negative, its mosaic info and its camera profiles into TIFF tags in a
 * given directory. Each tag set is a kq_tag_group, which owns the tags it adds; the arrays the
 * tags point at either come back from Keep or belong to the negative, the profile or the
 * dictionary. The group and those sources must therefore outlive the directory's Put. The
 * big-table set adds zeroed digest, offset and count arrays when it is built, and its WriteData
 * fills them as the tables are written, so it must run before the directory is put.
 */
#include "dng/kq_tag_sets.h"

#include <cmath>
#include <cstring>

#include "dng/dng_camera_profile.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_memory.h"
#include "dng/dng_metadata.h"
#include "dng/dng_negative.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_stream.h"
#include "dng/dng_tag_codes.h"

kq_tag_group::~kq_tag_group() = default;

// The directory receives a raw pointer, while the group keeps ownership, so the tag lives exactly
// as long as the group.
void kq_tag_group::Add(std::unique_ptr<tiff_tag> tag) {
  fDirectory.Add(tag.get());
  fTags.push_back(std::move(tag));
}

namespace {

// A whole, non-negative value up to 4294967295 is stored exactly as v/1, for example 512.0 as
// 512/1. Any other value, such as 512.25, is approximated by Set_real64.
dng_urational LevelRational(real64 v) {
  dng_urational r;
  if (v >= 0.0 && v == std::floor(v) && v <= 4294967295.0) {
    r = dng_urational(static_cast<uint32_t>(v), 1);
  } else {
    r.Set_real64(v);
  }
  return r;
}

dng_srational DeltaRational(real64 v) {
  dng_srational r;
  r.Set_real64(v);
  return r;
}

}  // namespace

// ---- levels ----

kq_level_tag_set::kq_level_tag_set(dng_tiff_directory& directory, const dng_negative& negative)
    : kq_tag_group(directory) {
  const dng_image* image = negative.Stage1Image();
  // With no stage-1 image, the colour channel count is used instead, but never below 1.
  const uint32_t planes = image ? image->Planes() : std::max<uint32_t>(negative.ColorChannels(), 1);
  if (const dng_linearization_info* info = negative.GetLinearizationInfo()) {
    const dng_rect& active = info->fActiveArea;
    // ActiveArea is written only when it is non-empty and its size differs from the image's, as
    // top, left, bottom, right.
    if (active.NotEmpty() && image && (active.W() != image->Width() || active.H() != image->Height())) {
      const uint32_t* v = Keep<uint32_t>({static_cast<uint32_t>(active.t), static_cast<uint32_t>(active.l),
                                          static_cast<uint32_t>(active.b), static_cast<uint32_t>(active.r)});
      Add(std::make_unique<tag_uint32_ptr>(tcActiveArea, v, 4));
    }
    if (!info->fMaskedAreas.empty()) {
      std::vector<uint32_t> v;
      // Masked areas are flattened to four values per rectangle, in the same order as ActiveArea.
      for (const dng_rect& r : info->fMaskedAreas) {
        v.insert(v.end(), {static_cast<uint32_t>(r.t), static_cast<uint32_t>(r.l), static_cast<uint32_t>(r.b),
                           static_cast<uint32_t>(r.r)});
      }
      const uint32_t n = static_cast<uint32_t>(v.size());
      Add(std::make_unique<tag_uint32_ptr>(tcMaskedAreas, Keep(std::move(v)), n));
    }
    if (info->fLinearizationTable) {
      // The table tag points straight into the linearization info's buffer, so the negative must
      // outlive the tag.
      Add(std::make_unique<tag_uint16_ptr>(tcLinearizationTable, info->fLinearizationTable->Buffer_uint16(),
                                           info->LinearizationTableEntries()));
    }
    // The repeat dimensions are clamped to the range 1 to kMaxBlackPattern, and they size the
    // BlackLevel array below.
    const uint32_t rows =
        std::clamp<uint32_t>(info->fBlackLevelRepeatRows, 1, dng_linearization_info::kMaxBlackPattern);
    const uint32_t cols =
        std::clamp<uint32_t>(info->fBlackLevelRepeatCols, 1, dng_linearization_info::kMaxBlackPattern);
    Add(std::make_unique<tag_uint16_ptr>(
        tcBlackLevelRepeatDim, Keep<uint16_t>({static_cast<uint16_t>(rows), static_cast<uint16_t>(cols)}), 2));
    std::vector<dng_urational> black;
    // The black levels are laid out row by row, then column, with the plane innermost. For
    // example, 2 rows, 2 columns and 1 plane give 4 values.
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c)
        for (uint32_t p = 0; p < planes; ++p) black.push_back(LevelRational(info->fBlackLevel[r][c][p]));
    const uint32_t n = static_cast<uint32_t>(black.size());
    Add(std::make_unique<tag_urational_ptr>(tcBlackLevel, Keep(std::move(black)), n));
    auto deltas = [&](uint16_t code, const std::vector<real64>& values) {
      // An empty delta list adds no tag.
      if (values.empty()) return;
      std::vector<dng_srational> v;
      for (real64 d : values) v.push_back(DeltaRational(d));
      const uint32_t count = static_cast<uint32_t>(v.size());
      Add(std::make_unique<tag_srational_ptr>(code, Keep(std::move(v)), count));
    };
    deltas(tcBlackLevelDeltaH, info->fBlackDeltaH);
    deltas(tcBlackLevelDeltaV, info->fBlackDeltaV);
  }
  // WhiteLevel is written as SHORT only when every plane's value fits 16 bits. A single plane at
  // 70000 makes every plane LONG.
  bool fitsShort = true;
  for (uint32_t p = 0; p < planes; ++p) fitsShort = fitsShort && negative.WhiteLevel(p) <= 65535;
  if (fitsShort) {
    std::vector<uint16_t> v;
    for (uint32_t p = 0; p < planes; ++p) v.push_back(static_cast<uint16_t>(negative.WhiteLevel(p)));
    Add(std::make_unique<tag_uint16_ptr>(tcWhiteLevel, Keep(std::move(v)), planes));
  } else {
    std::vector<uint32_t> v;
    for (uint32_t p = 0; p < planes; ++p) v.push_back(negative.WhiteLevel(p));
    Add(std::make_unique<tag_uint32_ptr>(tcWhiteLevel, Keep(std::move(v)), planes));
  }
}

// ---- colour filter pattern ----

kq_cfa_tag_set::kq_cfa_tag_set(dng_tiff_directory& directory, const dng_mosaic_info* info) : kq_tag_group(directory) {
  // A non-CFA mosaic, or none at all, adds no tags.
  if (!info || !info->IsColorFilterArray()) return;
  // The pattern's v size gives the rows and its h size the columns, each clamped to the range 1 to
  // kMaxCFAPattern.
  const uint32_t rows = std::clamp<int32_t>(info->fCFAPatternSize.v, 1, dng_mosaic_info::kMaxCFAPattern);
  const uint32_t cols = std::clamp<int32_t>(info->fCFAPatternSize.h, 1, dng_mosaic_info::kMaxCFAPattern);
  Add(std::make_unique<tag_uint16_ptr>(tcCFARepeatPatternDim,
                                       Keep<uint16_t>({static_cast<uint16_t>(rows), static_cast<uint16_t>(cols)}), 2));
  std::vector<uint8_t> pattern;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) pattern.push_back(info->fCFAPattern[r][c]);
  // The pattern is written row by row, rows × cols bytes in all.
  Add(std::make_unique<tag_uint8_ptr>(tcCFAPattern, Keep(std::move(pattern)), rows * cols));
  // The plane colour count is clamped to the range 1 to kMaxColorPlanes.
  const uint32_t colors = std::clamp<uint32_t>(info->fColorPlanes, 1, kMaxColorPlanes);
  Add(std::make_unique<tag_uint8_ptr>(
      tcCFAPlaneColor, Keep(std::vector<uint8_t>(info->fCFAPlaneColor, info->fCFAPlaneColor + colors)), colors));
  Add(std::make_unique<tag_uint16>(tcCFALayout, static_cast<uint16_t>(info->fCFALayout)));
  // BayerGreenSplit is written only for a 2×2 pattern with three colours.
  if (rows == 2 && cols == 2 && colors == 3)
    Add(std::make_unique<tag_uint32>(tcBayerGreenSplit, info->fBayerGreenSplit));
}

// ---- colour ----

kq_color_tag_set::kq_color_tag_set(dng_tiff_directory& directory, const dng_negative& negative)
    : kq_tag_group(directory) {
  const uint32_t n = negative.ColorChannels();
  // Monochrome negatives get no colour tags.
  if (n <= 1) return;
  bool anyCalibration = false;
  const struct {
    uint16_t code;
    const dng_matrix& m;
  } calibrations[] = {{tcCameraCalibration1, negative.CameraCalibration1()},
                      {tcCameraCalibration2, negative.CameraCalibration2()},
                      {tcCameraCalibration3, negative.CameraCalibration3()}};
  for (const auto& c : calibrations) {
    // Only calibration matrices of n × n are written. The signature is written only when at least
    // one of them was.
    if (c.m.Rows() == n && c.m.Cols() == n) {
      Add(std::make_unique<tag_matrix>(c.code, c.m));
      anyCalibration = true;
    }
  }
  if (anyCalibration && !negative.CameraCalibrationSignature().empty()) {
    Add(std::make_unique<tag_string>(tcCameraCalibrationSignature, negative.CameraCalibrationSignature(), false));
  }
  if (!negative.AsShotProfileName().empty()) {
    Add(std::make_unique<tag_string>(tcAsShotProfileName, negative.AsShotProfileName(), false));
  }
  std::vector<dng_urational> balance;
  for (uint32_t i = 0; i < n; ++i) balance.push_back(negative.AnalogBalanceR(i));
  // AnalogBalance is always written, with one value per channel.
  Add(std::make_unique<tag_urational_ptr>(tcAnalogBalance, Keep(std::move(balance)), n));
  // The neutral takes precedence over white XY. Neutral entries beyond CameraNeutral's count keep
  // their default value, and each entry is set with 1000000 as the denominator argument.
  if (negative.HasCameraNeutral()) {
    std::vector<dng_urational> neutral(n);
    for (uint32_t i = 0; i < n && i < negative.CameraNeutral().Count(); ++i) {
      neutral[i].Set_real64(negative.CameraNeutral()[i], 1000000);
    }
    Add(std::make_unique<tag_urational_ptr>(tcAsShotNeutral, Keep(std::move(neutral)), n));
  } else if (negative.HasCameraWhiteXY()) {
    std::vector<dng_urational> xy(2);
    xy[0].Set_real64(negative.CameraWhiteXY().x, 1000000);
    xy[1].Set_real64(negative.CameraWhiteXY().y, 1000000);
    Add(std::make_unique<tag_urational_ptr>(tcAsShotWhiteXY, Keep(std::move(xy)), 2));
  }
  Add(std::make_unique<tag_urational>(tcLinearResponseLimit, negative.LinearResponseLimitR()));
}

// ---- camera profile ----

namespace {

// An UNDEFINED block of one of the profile's features (illuminant data, gain table map, dynamic
// range, masked RGB tables), written by the feature's own Put straight into the stream in the
// stream's byte order. The count is the feature's Size() when the tag is made, so the profile
// must outlive the tag and stay unchanged until it is written; the directory checks that Put
// writes exactly that many bytes.
template <typename Block>
class tag_profile_block : public tiff_tag {
 public:
  // The count is taken from Size() now, and only a reference to the block is stored, so later
  // changes to the profile would not be reflected in the count.
  tag_profile_block(uint16_t code, const Block& block)
      : tiff_tag(code, ttUndefined, ConvertUint64ToUint32(block.Size(), "Profile block too large")), fBlock(block) {}

  void Put(dng_stream& stream) const override { fBlock.Put(stream); }

 private:
  const Block& fBlock;
};

template <typename Block>
std::unique_ptr<tiff_tag> MakeProfileBlock(uint16_t code, const Block& block) {
  return std::make_unique<tag_profile_block<Block>>(code, block);
}

}  // namespace

kq_profile_tag_set::kq_profile_tag_set(dng_tiff_directory& directory, const dng_camera_profile& profile)
    : kq_tag_group(directory) {
  const uint32_t n = profile.Channels();
  auto matrices = [&](uint16_t illuminantCode, uint32_t illuminant, uint16_t colorCode, const dng_matrix& color,
                      uint16_t forwardCode, const dng_matrix& forward, uint16_t reductionCode,
                      const dng_matrix& reduction, uint16_t dataCode, const dng_illuminant_data& data) {
    Add(std::make_unique<tag_uint16>(illuminantCode, static_cast<uint16_t>(illuminant)));
    // Illuminant data is written only for an "other" illuminant whose data is valid.
    if (illuminant == lsOther && data.IsValid()) {
      Add(MakeProfileBlock(dataCode, data));
    }
    Add(std::make_unique<tag_matrix>(colorCode, color));
    // A forward matrix must be 3 × n. A reduction matrix must be 3 × n and is written only when
    // there are more than three channels.
    if (forward.Rows() == 3 && forward.Cols() == n) Add(std::make_unique<tag_matrix>(forwardCode, forward));
    if (n > 3 && reduction.Rows() == 3 && reduction.Cols() == n) {
      Add(std::make_unique<tag_matrix>(reductionCode, reduction));
    }
  };
  if (profile.HasColorMatrix1()) {
    matrices(tcCalibrationIlluminant1, profile.CalibrationIlluminant1(), tcColorMatrix1, profile.ColorMatrix1(),
             tcForwardMatrix1, profile.ForwardMatrix1(), tcReductionMatrix1, profile.ReductionMatrix1(),
             tcIlluminantData1, profile.IlluminantData1());
    // The illuminants are nested: the second set needs the first, and the third needs the second
    // and a triple-illuminant profile.
    if (profile.HasColorMatrix2()) {
      matrices(tcCalibrationIlluminant2, profile.CalibrationIlluminant2(), tcColorMatrix2, profile.ColorMatrix2(),
               tcForwardMatrix2, profile.ForwardMatrix2(), tcReductionMatrix2, profile.ReductionMatrix2(),
               tcIlluminantData2, profile.IlluminantData2());
      if (profile.IsTripleIlluminant()) {
        matrices(tcCalibrationIlluminant3, profile.CalibrationIlluminant3(), tcColorMatrix3, profile.ColorMatrix3(),
                 tcForwardMatrix3, profile.ForwardMatrix3(), tcReductionMatrix3, profile.ReductionMatrix3(),
                 tcIlluminantData3, profile.IlluminantData3());
      }
    }
  }
  if (!profile.Name().empty()) Add(std::make_unique<tag_string>(tcProfileName, profile.Name(), false));
  if (!profile.GroupName().empty()) Add(std::make_unique<tag_string>(tcProfileGroupName, profile.GroupName(), false));
  if (!profile.ProfileCalibrationSignature().empty()) {
    Add(std::make_unique<tag_string>(tcProfileCalibrationSignature, profile.ProfileCalibrationSignature(), false));
  }
  Add(std::make_unique<tag_uint32>(tcProfileEmbedPolicy, profile.EmbedPolicy()));
  if (!profile.Copyright().empty()) Add(std::make_unique<tag_string>(tcProfileCopyright, profile.Copyright(), false));

  const dng_hue_sat_map& t1 = profile.HueSatDeltas1();
  const dng_hue_sat_map& t2 = profile.HueSatDeltas2();
  const dng_hue_sat_map& t3 = profile.HueSatDeltas3();
  const bool c1 = t1.IsValid();
  // The second and third tables count only when their illuminant set is written.
  const bool c2 = t2.IsValid() && profile.HasColorMatrix2();
  const bool c3 = t3.IsValid() && profile.IsTripleIlluminant();
  if (c1 || c2 || c3) {
    uint32_t hues, sats, vals;
    (c1 ? t1 : (c2 ? t2 : t3)).GetDivisions(hues, sats, vals);
    Add(std::make_unique<tag_uint32_ptr>(tcProfileHueSatMapDims, Keep<uint32_t>({hues, sats, vals}), 3));
    if (profile.HueSatMapEncoding() != 0) {
      Add(std::make_unique<tag_uint32>(tcProfileHueSatMapEncoding, profile.HueSatMapEncoding()));
    }
    if (c1) Add(std::make_unique<tag_real32_ptr>(tcProfileHueSatMapData1, t1.Data(), t1.DeltasCount() * 3));
    if (c2) Add(std::make_unique<tag_real32_ptr>(tcProfileHueSatMapData2, t2.Data(), t2.DeltasCount() * 3));
    if (c3) Add(std::make_unique<tag_real32_ptr>(tcProfileHueSatMapData3, t3.Data(), t3.DeltasCount() * 3));
  }
  const dng_hue_sat_map& look = profile.LookTable();
  if (look.IsValid()) {
    uint32_t hues, sats, vals;
    look.GetDivisions(hues, sats, vals);
    Add(std::make_unique<tag_uint32_ptr>(tcProfileLookTableDims, Keep<uint32_t>({hues, sats, vals}), 3));
    Add(std::make_unique<tag_real32_ptr>(tcProfileLookTableData, look.Data(), look.DeltasCount() * 3));
    if (profile.LookTableEncoding() != 0) {
      Add(std::make_unique<tag_uint32>(tcProfileLookTableEncoding, profile.LookTableEncoding()));
    }
  }
  const dng_srational& offset = profile.BaselineExposureOffset();
  // The offset is written only when it is valid and its numerator is non-zero.
  if (offset.IsValid() && offset.n != 0) Add(std::make_unique<tag_srational>(tcBaselineExposureOffset, offset));
  if (profile.DefaultBlackRender() != 0) {
    Add(std::make_unique<tag_uint32>(tcDefaultBlackRender, profile.DefaultBlackRender()));
  }
  const dng_tone_curve& curve = profile.ToneCurve();
  if (curve.IsValid()) {
    std::vector<real32> points;
    // The tone curve is flattened to h, v pairs of floats, so count is twice the number of points.
    for (const auto& p : curve.fCoord) {
      points.push_back(static_cast<real32>(p.h));
      points.push_back(static_cast<real32>(p.v));
    }
    const uint32_t count = static_cast<uint32_t>(points.size());
    Add(std::make_unique<tag_real32_ptr>(tcProfileToneCurve, Keep(std::move(points)), count));
  }
  if (profile.ToneMethod() != 0) Add(std::make_unique<tag_uint32>(tcProfileToneMethod, profile.ToneMethod()));
  // Each profile feature is written through tag_profile_block, which writes it with the feature's
  // own Put.
  if (profile.HasGainTableMap()) Add(MakeProfileBlock(tcProfileGainTableMap2, profile.GainTableMap()));
  const dng_profile_dynamic_range& range = profile.DynamicRange();
  if (range.IsValid() && !range.IsPlain()) Add(MakeProfileBlock(tcProfileDynamicRange, range));
  if (profile.HasMaskedRGBTables()) Add(MakeProfileBlock(tcRGBTables, profile.MaskedRGBTables()));
}

// ---- big tables ----

kq_big_table_tag_set::kq_big_table_tag_set(dng_tiff_directory& directory, dng_host& host,
                                           const dng_big_table_dictionary& dictionary)
    : kq_tag_group(directory), fDictionary(dictionary) {
  const uint32_t n = dictionary.Count();
  // An empty dictionary adds no tags and leaves fDigests null, so WriteData returns at once.
  if (n == 0) return;
  // The sizes are 16 bytes per digest and 4 bytes per offset and count, with overflow-checked
  // multiplication. The buffers are zeroed so that they hold defined values until WriteData fills
  // them.
  fDigests = host.Allocate(SafeUint32Mult(n, 16));
  fOffsets = host.Allocate(SafeUint32Mult(n, 4));
  fCounts = host.Allocate(SafeUint32Mult(n, 4));
  std::memset(fDigests->Buffer(), 0, fDigests->LogicalSize());
  std::memset(fOffsets->Buffer(), 0, fOffsets->LogicalSize());
  std::memset(fCounts->Buffer(), 0, fCounts->LogicalSize());
  Add(std::make_unique<tag_uint8_ptr>(tcBigTableDigests, fDigests->Buffer_uint8(), n * 16));
  Add(std::make_unique<tag_uint32_ptr>(tcBigTableOffsets, fOffsets->Buffer_uint32(), n));
  Add(std::make_unique<tag_uint32_ptr>(tcBigTableByteCounts, fCounts->Buffer_uint32(), n));
}

kq_big_table_tag_set::~kq_big_table_tag_set() = default;

// The tables are written in the dictionary's iteration order, and entry i of each array is filled
// for the i-th table. Each table starts at the current position and is then padded to 2 bytes.
// This must run before the header pass puts these tags.
void kq_big_table_tag_set::WriteData(dng_stream& stream) {
  if (!fDigests) return;
  uint32_t i = 0;
  for (const auto& [digest, bytes] : fDictionary.Tables()) {
    const uint64_t position = stream.Position();
    // A table starting beyond 32 bits, or larger than 32 bits, throws.
    if (position > 0xFFFFFFFFu || bytes.size() > 0xFFFFFFFFu) ThrowImageTooBigDNG();
    std::memcpy(fDigests->Buffer_uint8() + 16 * i, digest.data.data(), 16);
    fOffsets->Buffer_uint32()[i] = static_cast<uint32_t>(position);
    fCounts->Buffer_uint32()[i] = static_cast<uint32_t>(bytes.size());
    stream.Put(bytes.data(), bytes.size());
    stream.PadAlign2();
    ++i;
  }
}
