// Building the negative's stage 2 and stage 3 images from its stage-1 image.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_negative.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_row_task.h"

namespace {

// Applies every opcode of a list. An optional opcode this library cannot apply is skipped, as a
// reader may skip it; any other failure propagates.
void ApplyOpcodes(dng_host& host, dng_negative& negative, const dng_opcode_list& list,
                  std::unique_ptr<dng_image>& image) {
  // Opcodes run in list order, and each gets the image the previous one left, since Apply takes
  // the pointer by reference and may replace the image.
  for (uint32_t i = 0; i < list.Count(); ++i) {
    // The list is the negative's own; applying does not change it.
    dng_opcode& opcode = const_cast<dng_opcode_list&>(list).Entry(i);
    try {
      opcode.Apply(host, negative, image);
    } catch (const dng_exception& e) {
      // An error is swallowed only when the opcode is optional and the error is
      // not-yet-implemented; any other error from an optional opcode, or any error at all from a
      // required one, still ends the build.
      if (!(opcode.Optional() && e.ErrorCode() == dng_error_not_yet_implemented)) throw;
    }
  }
}

// True when a reader of the host's DNG version could not apply the list's required opcodes.
bool NeedsLaterVersion(const dng_opcode_list& list, const dng_host& host) {
  // A save version of 0 means no target version, so nothing needs a later one; MinVersion(false)
  // leaves out optional opcodes, so only required ones count.
  return host.SaveDNGVersion() != 0 && list.MinVersion(false) > host.SaveDNGVersion();
}

}  // namespace

void dng_negative::BuildStage2Image(dng_host& host) {
  if (!fStage1Image) ThrowProgramError("Negative without a stage-1 image");
  const uint32_t sourceType = fStage1Image->PixelType();
  if (sourceType != ttByte && sourceType != ttShort) ThrowNotYetImplemented("Stage 1 pixel type");

  // Lists are checked from 3 down, and the first list that needs a later version decides the
  // stage; e.g. if lists 1 and 3 both need one, the stage is post-opcode-3.
  if (NeedsLaterVersion(fOpcodeList3, host)) {
    fRawImageStage = rawImageStagePostOpcode3;
  } else if (NeedsLaterVersion(fOpcodeList2, host)) {
    fRawImageStage = rawImageStagePostOpcode2;
  } else if (NeedsLaterVersion(fOpcodeList1, host)) {
    fRawImageStage = rawImageStagePostOpcode1;
  } else {
    fRawImageStage = rawImageStagePreOpcode1;
  }

  // Opcode list 1 works on a copy: stage 1 stays what the file will carry.
  std::unique_ptr<dng_image> copy;
  if (fOpcodeList1.NotEmpty()) {
    copy = fStage1Image->Clone();
    ApplyOpcodes(host, *this, fOpcodeList1, copy);
  }
  // Later steps read the opcode-1 result when list 1 ran, and stage 1 itself otherwise.
  const dng_image& source = copy ? *copy : *fStage1Image;
  const uint32_t planes = source.Planes();

  const dng_linearization_info* info = fLinearizationInfo.get();
  dng_rect active = source.Bounds();
  // The active area is intersected with the image bounds, so a partial overlap is cropped, while
  // an area wholly outside throws.
  if (info && info->fActiveArea.NotEmpty()) {
    active = info->fActiveArea & source.Bounds();
    if (active.IsEmpty()) ThrowBadFormat("Active area outside the image");
  }
  const uint32_t width = active.W();
  const uint32_t height = active.H();

  // Per plane: table, black pattern and the scale to 65535.
  std::vector<uint16_t> table;
  if (info && info->fLinearizationTable) {
    const uint32_t n = info->LinearizationTableEntries();
    table.assign(info->fLinearizationTable->Buffer_uint16(), info->fLinearizationTable->Buffer_uint16() + n);
  }
  // Clamping to 1..8 keeps indices within the fixed 8x8 black array, and a stored 0 becomes 1.
  const uint32_t repeatRows = info ? std::clamp<uint32_t>(info->fBlackLevelRepeatRows, 1, 8) : 1;
  const uint32_t repeatCols = info ? std::clamp<uint32_t>(info->fBlackLevelRepeatCols, 1, 8) : 1;
  std::vector<double> deltaH(width, 0.0), deltaV(height, 0.0);
  if (info) {
    // Delta vectors shorter than the active area leave the remaining columns or rows at zero, and
    // longer ones are cut off.
    for (uint32_t c = 0; c < width && c < info->fBlackDeltaH.size(); ++c) deltaH[c] = info->fBlackDeltaH[c];
    for (uint32_t r = 0; r < height && r < info->fBlackDeltaV.size(); ++r) deltaV[r] = info->fBlackDeltaV[r];
  }
  double black[8][8][kMaxSamplesPerPixel] = {};
  double scale[kMaxSamplesPerPixel] = {};
  for (uint32_t p = 0; p < planes && p < kMaxSamplesPerPixel; ++p) {
    // minBlack is the smallest level in the plane's black pattern, so white maps to at least 65535
    // on every cell. Example: white 4095 with blacks 256 and 260 gives a scale of 65535/3839,
    // about 17.07.
    double minBlack = 1e300;
    for (uint32_t r = 0; r < repeatRows; ++r) {
      for (uint32_t c = 0; c < repeatCols; ++c) {
        black[r][c][p] = info ? info->fBlackLevel[r][c][p] : 0.0;
        // Non-finite black levels are read as 0.
        if (!std::isfinite(black[r][c][p])) black[r][c][p] = 0.0;
        minBlack = std::min(minBlack, black[r][c][p]);
      }
    }
    const double white = static_cast<double>(fWhiteLevel[p]);
    // The divisor is at least 1, so a white at or below black cannot divide by zero or flip sign.
    scale[p] = 65535.0 / std::max(white - minBlack, 1.0);
  }

  // Stage 2 starts at 0,0 with the active area's size and always holds 16-bit samples.
  auto stage2 = std::make_unique<dng_simple_image>(dng_rect(height, width), planes, ttShort, Allocator());
  const dng_pixel_buffer& dst = stage2->Buffer();
  const bool useDeltas = info && (!info->fBlackDeltaH.empty() || !info->fBlackDeltaV.empty());

  // One sample: its code through the table, less the black level, scaled.
  auto linear = [&](uint32_t code, double b, uint32_t p) {
    // Codes past the end of the table take its last entry.
    if (!table.empty()) code = table[std::min<size_t>(code, table.size() - 1)];
    const double v = (static_cast<double>(code) - b) * scale[p];
    // Clamping before the cast keeps below-black and over-range values within 0..65535, and adding
    // 0.5 before truncating rounds to the nearest value.
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0) + 0.5);
  };
  // With one black level per plane, every code's result is looked up instead.
  const bool lookUp = !useDeltas && repeatRows == 1 && repeatCols == 1;
  const uint32_t codes = sourceType == ttByte ? 256 : 65536;
  std::vector<uint16_t> lut(lookUp ? size_t{codes} * planes : 0);
  for (uint32_t p = 0; lookUp && p < planes; ++p)
    for (uint32_t code = 0; code < codes; ++code) lut[size_t{p} * codes + code] = linear(code, black[0][0][p], p);

  PerformRowTask(host, dng_rect(height, width), "dng_build_stage2", [&](const dng_rect& strip) {
    // Strip rows are in stage-2 coordinates, and adding active.t and active.l maps them onto the
    // source.
    const dng_rect srcArea(strip.t + active.t, active.l, strip.b + active.t, active.r);
    dng_const_tile_buffer src(source, srcArea);
    for (int32_t row = strip.t; row < strip.b; ++row) {
      // Pattern indices rr and col % repeatCols count from the active area's top-left corner, not
      // from the source origin.
      const uint32_t rr = static_cast<uint32_t>(row) % repeatRows;
      for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t* in = static_cast<const uint8_t*>(src.ConstPixel(row + active.t, active.l, p));
        const int64_t inStep = int64_t{src.fColStep} * src.fPixelSize;
        uint16_t* out = static_cast<uint16_t*>(const_cast<void*>(dst.ConstPixel(row, 0, p)));
        const int32_t outStep = dst.fColStep;
        if (lookUp) {
          const uint16_t* planeLut = lut.data() + size_t{p} * codes;
          if (sourceType == ttByte) {
            for (uint32_t col = 0; col < width; ++col, in += inStep, out += outStep) *out = planeLut[*in];
          } else {
            const auto* in16 = reinterpret_cast<const uint16_t*>(in);
            const int64_t step16 = src.fColStep;
            // This path indexes by sample, so step16 is the column step in samples rather than in
            // bytes.
            for (uint32_t col = 0; col < width; ++col, out += outStep) *out = planeLut[in16[col * step16]];
          }
          continue;
        }
        // deltaV and deltaH are indexed in active-area coordinates, like the pattern.
        const double rowDelta = useDeltas ? deltaV[static_cast<uint32_t>(row)] : 0.0;
        for (uint32_t col = 0; col < width; ++col, in += inStep, out += outStep) {
          const uint32_t code = sourceType == ttByte ? *in : *reinterpret_cast<const uint16_t*>(in);
          double b = black[rr][col % repeatCols][p];
          if (useDeltas) b += deltaH[col] + rowDelta;
          *out = linear(code, b, p);
        }
      }
    }
  });

  std::unique_ptr<dng_image> image = std::move(stage2);
  // List 2 runs on the new image and may replace it before it is stored.
  ApplyOpcodes(host, *this, fOpcodeList2, image);
  fStage2Image = std::move(image);
}

void dng_negative::BuildStage3Image(dng_host& host) {
  if (!fStage2Image) ThrowProgramError("Stage 3 needs the stage-2 image");
  // Only negatives without a color filter array go on; a mosaic throws not-yet-implemented.
  if (fMosaicInfo && fMosaicInfo->IsColorFilterArray()) ThrowNotYetImplemented("Demosaicing a mosaic negative");
  // A linear image is its own stage 3; stage 2 is not kept.
  std::unique_ptr<dng_image> image = std::move(fStage2Image);
  ApplyOpcodes(host, *this, fOpcodeList3, image);
  fStage3Image = std::move(image);
}
