#include "dngoutput/CameraProfiles.h"

#include <algorithm>
#include <iterator>

namespace {

// Model ID, baselineNoise, baselineSharpness, calibration references red and blue, ISO bands.
// Rows whose exposure and shadow values are not known to us have one band with exposure 0, no
// shadow scale and no calibration references. Sorted by model ID.
// One model per row; kept from the formatter, which would give every field of the long rows a line of its own.
// clang-format off
constexpr ProfileModelRow kModelTable[] = {
    // Canon EOS M50
    {0x412, 0.8, 1.25, 1.5039086f, 1.2831719f,
     {{1, 0.02, 0.7171844477}, {101, 0.30, 0.8713214443}, {201, 0.28, 0.8575116879}}},
    {0x804, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G5 X Mark II
    {0x805, 3, 1.33, 1.5566065f, 1.7149239f, {{1, 0.0, 0.7552923387}}},  // Adobe Standard only
    {0x808, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G7 X Mark III
    {0x811, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M6 Mark II
    {0x812, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M200
    {0x2700000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x2720000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x2920000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x2950000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x3080000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G1 X
    {0x3110000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x3330000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x3360000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x3540000, 3, 1.33, 0.0f, 0.0f, {{1, -0.75}}},  // Adobe Standard only
    {0x3550000, 3, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x3640000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G1 X Mark II
    {0x3740000, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M3
    {0x3780000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G7 X
    {0x3840000, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x3850000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G3 X
    {0x3930000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G9 X
    {0x3940000, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M5
    {0x3950000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G5 X
    {0x3970000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G7 X Mark II
    {0x3980000, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M100
    {0x4070000, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M6
    {0x4100000, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G9 X Mark II
    {0x4180000, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot G1 X Mark III
    // Canon EOS R5
    {0x40000218, 0.8, 1.25, 1.9247762f, 1.8682344f,
     {{1, -0.43, 0.8503212801}, {100, 0.52, 0.8503212801}, {200, 0.61, 0.9057519058},
     {400, 0.39, 0.8956473214}, {25600, 0.33, 0.8581990654}, {102400, 0.22, 0.7155304615}}},
    {0x80000213, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // no profile block
    // Canon EOS 5D Mark II
    {0x80000218, 0.8, 1.2, 2.1513431f, 1.6572611f, {{1, -0.60}, {100, 0.40}, {3201, 0.46}, {12801, 0.40}}},
    {0x80000250, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 7D
    {0x80000269, 0.75, 1.3, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS-1D X
    {0x80000285, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 5D Mark III
    {0x80000286, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x80000287, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    // Canon EOS 1100D, Adobe Standard only; noise and sharpness as its successors 1200D and 1300D
    {0x80000288, 1, 1.25, 0.0f, 0.0f, {{1, 0.0}}},
    {0x80000289, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 7D Mark II
    {0x80000301, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    {0x80000302, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 6D
    {0x80000325, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 70D
    {0x80000326, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 700D
    {0x80000327, 1, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Adobe Standard only
    // Canon EOS-1D X Mark II
    {0x80000328, 0.75, 1.3, 1.848613f, 1.5654519f,
     {{1, -0.70}, {100, 0.30}, {101, 0.40}, {201, 0.42}, {51201, 0.25, 0.9691931128},
     {102401, 0.25, 0.9691983122}, {204801, 0.25, 0.9691931128}}},
    {0x80000331, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // no profile block
    {0x80000346, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 100D
    {0x80000347, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 760D
    {0x80000349, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 5D Mark IV
    {0x80000350, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 80D
    {0x80000355, 1, 1.33, 0.0f, 0.0f, {{1, 0.0}}},  // no profile block
    {0x80000382, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 5DS
    {0x80000393, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 750D
    {0x80000401, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 5DS R
    {0x80000404, 1, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 1300D
    {0x80000405, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 800D
    {0x80000406, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 6D Mark II
    {0x80000408, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 77D
    {0x80000417, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 100D
    // Canon EOS R5
    {0x80000421, 0.8, 1.25, 1.9247762f, 1.8682344f,
     {{1, -0.43, 0.8503212801}, {100, 0.52, 0.8503212801}, {200, 0.61, 0.9057519058},
     {400, 0.39, 0.8956473214}, {25600, 0.33, 0.8581990654}, {102400, 0.22, 0.7155304615}}},
    {0x80000422, 1, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 1500D
    {0x80000424, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R
    {0x80000428, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS-1D X Mark III
    {0x80000432, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 1500D
    {0x80000433, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS RP
    // Canon EOS 850D
    {0x80000435, 1.2, 1.25, 1.8251323f, 1.6229849f,
     {{1, -0.46, 0.7256851331}, {101, -0.15, 0.9043756949}, {160, -0.62, 0.6493786789},
     {161, -0.15, 0.9043756949}, {201, -0.16, 0.8936881908}, {320, -0.71, 0.6101657941},
     {321, -0.16, 0.8936881908}}},
    {0x80000436, 1, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 250D
    {0x80000437, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS 90D
    {0x80000450, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R3
    {0x80000453, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R6
    {0x80000464, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R7
    {0x80000465, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R10
    {0x80000468, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS M50 Mark II
    {0x80000480, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R50
    {0x80000481, 0.8, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R6 Mark II
    {0x80000487, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R8
    {0x80000495, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R1
    {0x80000496, 0.8, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R5 Mark II
    {0x80000497, 1, 1.25, 0.0f, 0.0f, {{1, 0.0}}},  // Canon PowerShot V1
    // Canon EOS R100
    {0x80000498, 0.8, 1.2, 1.8154643f, 1.7440037f,
     {{1, -0.05}, {101, 0.05}, {160, -0.11}, {200, 0.37}, {300, -0.20}, {400, 0.16}, {640, -0.40},
     {800, -0.09}, {1250, -0.65}, {1251, -0.09}}},
    {0x80000516, 1, 1.2, 0.0f, 0.0f, {{1, 0.0}}},  // Canon EOS R50
};
// clang-format on

}  // namespace

const ProfileModelRow* FindProfileModelRow(uint32_t modelId) {
  const auto it = std::lower_bound(std::begin(kModelTable), std::end(kModelTable), modelId,
                                   [](const ProfileModelRow& row, uint32_t id) { return row.modelId < id; });
  return (it != std::end(kModelTable) && it->modelId == modelId) ? &*it : nullptr;
}

ProfileTuning LookUpProfileTuning(uint32_t modelId, uint32_t iso) {
  ProfileTuning tuning;
  const ProfileModelRow* row = FindProfileModelRow(modelId);
  if (row == nullptr) return tuning;
  tuning.baselineNoise = row->baselineNoise;
  tuning.baselineSharpness = row->baselineSharpness;
  tuning.calibrationRed = row->calibrationRed;
  tuning.calibrationBlue = row->calibrationBlue;
  // The last band that starts at or below the ISO; an ISO below the first band (0, unknown)
  // takes the first band.
  const ProfileIsoBand* band = &row->bands[0];
  for (const ProfileIsoBand& b : row->bands) {
    if (b.firstIso == 0 || b.firstIso > iso) break;
    band = &b;
  }
  tuning.baselineExposure = band->baselineExposure;
  if (band->shadowScale > 0.0) tuning.shadowScale = band->shadowScale;
  return tuning;
}
