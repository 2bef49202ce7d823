#pragma once
// Demosaicing of the raw record (Demosaic) and the methods behind it: the two v3 methods, v4 HiFi
// and its monochrome variant. Every method cuts the rows inside the margins into bands (MakeDemosaicBands), runs a
// fixed sequence of passes over all bands at once (one thread per band, every band joined before
// the next pass) and writes an interleaved 16-bit RGB image of innerWidth x innerHeight pixels.
//
// The passes that refine green in place read the row above as already refined. So that results do
// not depend on the band layout (and so on the thread count), those passes run over fixed blocks
// of kInPlaceBlockRows output rows: inside a block the refinement runs row after row in place, and
// a block's first and last rows read the neighbouring block's rows as they were before the pass.
#include <cstdint>
#include <vector>

struct RawImage;

inline constexpr int kInPlaceBlockRows = 32;

// Rows next to the block boundaries of the in-place passes, copied before such a pass.
class SeamRows {
 public:
  // Copies, for every boundary b = j * kInPlaceBlockRows inside the image, output rows b - 1 and b.
  bool Take(const uint16_t* image, int32_t innerWidth, int32_t innerHeight);
  // The pixel row that output row r reads as its upper (lower) neighbour during an in-place pass.
  const uint16_t* Above(const uint16_t* image, int32_t r) const;
  const uint16_t* Below(const uint16_t* image, int32_t r) const;

 private:
  int64_t rowSamples_ = 0;  // 3 * innerWidth
  std::vector<uint16_t> rows_;
};

struct DemosaicBand {
  int32_t rawWidth = 0;
  int32_t rawHeight = 0;
  int32_t innerWidth = 0;
  int32_t innerHeight = 0;
  int32_t leftMargin = 0;
  int32_t topMargin = 0;
  int32_t firstRow = 0;  // sensor rows [firstRow, endRow)
  int32_t endRow = 0;
  int32_t firstColumn = 0;  // sensor columns [firstColumn, endColumn)
  int32_t endColumn = 0;
  uint32_t cfaPattern = 0;
  const uint16_t* cfaPlane = nullptr;
  uint16_t* rgbImage = nullptr;
  uint16_t* mixScratch = nullptr;  // monochrome mix only
  uint16_t whiteLevel = 0;
  int32_t filterCode = 0;           // monochrome mix only
  const SeamRows* seams = nullptr;  // set while an in-place pass runs
  uint32_t threads = 1;             // threads that run the passes over all bands
};

// The band layout for a sensor of rawWidth x rawHeight with the given margins (each below 3 taken
// as 2) and thread count. Empty when fewer than 32 rows lie inside the margins.
std::vector<DemosaicBand> MakeDemosaicBands(int32_t rawWidth, int32_t rawHeight, int32_t leftMargin,
                                            int32_t rightMargin, int32_t topMargin, int32_t bottomMargin,
                                            uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane,
                                            uint16_t* rgbImage, uint32_t threads);

// Runs pass(band) for every band, on at most `threads` threads (of the first band), and joins them.
void RunDemosaicPass(std::vector<DemosaicBand>& bands, void (*pass)(DemosaicBand&));
// Runs an in-place pass: takes the seam rows first. False when they cannot be allocated.
bool RunInPlacePass(std::vector<DemosaicBand>& bands, void (*pass)(DemosaicBand&));

// The demosaicing method codes (the raw processing option stores them).
enum DemosaicMethod : int {
  kDemosaicV3MoreDetailed = 0,
  kDemosaicV3Smoother = 1,
  kDemosaicV4HiFi = 10,
  kDemosaicMonochromeFirst = 20,  // 20 ... 29: v4 monochrome with filter kMonochromeFilterCodes[method - 20]
  kDemosaicMonochromeLast = 29,
};

// Demosaics the record's sensor plane with `method` into its RGB image of the active area (the
// picture's outer ring mirrored first), makes the active area the whole image and frees the
// sensor plane. 0, kErrMissingBuffer (no sensor plane, or no memory), kErrUnsupportedCfa, or a
// method's failure.
int Demosaic(RawImage& image, int method);

// Monochrome filter code of method value 20 ... 29.
inline constexpr int32_t kMonochromeFilterCodes[kDemosaicMonochromeLast - kDemosaicMonochromeFirst + 1] = {
    520, 515, 519, 513, 514, 510, 522, 511, 512, 521};

inline constexpr bool IsMonochromeMethod(int64_t method) {
  return method >= kDemosaicMonochromeFirst && method <= kDemosaicMonochromeLast;
}
inline constexpr bool IsDemosaicMethod(int64_t method) {
  return method == kDemosaicV3MoreDetailed || method == kDemosaicV3Smoother || method == kDemosaicV4HiFi ||
         IsMonochromeMethod(method);
}

// v3 methods (margins from the active area: top, left, bottom, right). 0, or -1 when the band tables
// cannot be made (fewer than 32 rows inside the margins, or no memory).
int DemosaicV3MoreDetailed(int32_t rawWidth, int32_t rawHeight, int32_t top, int32_t left, int32_t bottom,
                           int32_t right, uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane,
                           uint16_t* rgbImage, uint32_t threads);
int DemosaicV3Smoother(int32_t rawWidth, int32_t rawHeight, int32_t top, int32_t left, int32_t bottom, int32_t right,
                       uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane, uint16_t* rgbImage,
                       uint32_t threads);

// v4 methods; the margins are left, rawWidth - right, top, rawHeight - bottom of the active area.
int DemosaicV4HiFi(const uint16_t* cfaPlane, int32_t rawWidth, int32_t rawHeight, uint16_t* rgbImage,
                   int32_t leftMargin, int32_t rightMargin, int32_t topMargin, int32_t bottomMargin,
                   uint32_t cfaPattern, uint16_t whiteLevel, uint32_t threads);
int DemosaicV4HiFiMono(const uint16_t* cfaPlane, int32_t rawWidth, int32_t rawHeight, uint16_t* rgbImage,
                       int32_t leftMargin, int32_t rightMargin, int32_t topMargin, int32_t bottomMargin,
                       uint32_t cfaPattern, uint16_t whiteLevel, uint32_t threads, int32_t filterCode);

// Passes (band-thread routines).
void GreenPassV3MoreDetailed(DemosaicBand& band);
void GreenPassV3Smoother(DemosaicBand& band);
void DemosaicV3Pass2(DemosaicBand& band);
void DemosaicV3Pass3MoreDetailed(DemosaicBand& band);
void DemosaicV3Pass3Smoother(DemosaicBand& band);
void DemosaicV3Pass4(DemosaicBand& band);
void DemosaicV3Pass5(DemosaicBand& band);
void DemosaicV3Pass6(DemosaicBand& band);
void DemosaicV4Pass1(DemosaicBand& band);
void DemosaicV4Pass2(DemosaicBand& band);
void DemosaicV4Pass3(DemosaicBand& band);
void DemosaicV4Pass4(DemosaicBand& band);
void MonochromeMixPass(DemosaicBand& band);

// The v4 green estimate at the red or blue photosite (y, x), in 0 ... whiteLevel.
int EstimateGreenV4(int32_t y, int32_t x, int32_t rawWidth, int32_t rawHeight, const uint16_t* cfaPlane,
                    int32_t whiteLevel);
