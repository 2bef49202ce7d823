// Cost of naming queued files (each takes a sequence number that is written to the configuration
// file) and of saving and loading a full preset.
#include <benchmark/benchmark.h>
#include <wx/fileconf.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/ConversionSettings.h"
#include "settings/FileNaming.h"
#include "settings/Presets.h"

namespace {

// Each benchmark gets a fresh temporary directory from mkdtemp, holding a settings.conf used as a
// local wxFileConfig; the static wxInitializer starts wxWidgets once and stays alive for the whole
// process.
struct Fixture {
  Fixture() {
    static wxInitializer init;
    std::string pattern = (std::filesystem::temp_directory_path() / "brannock-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, dir + "/settings.conf", wxEmptyString,
                                            wxCONFIG_USE_LOCAL_FILE);
  }
  ~Fixture() {
    // The config is destroyed before its directory is removed, so whatever it writes on
    // destruction still has a place to go.
    config.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<wxFileConfig> config;
};

void BM_BuildOutputFileName(benchmark::State& state) {
  Fixture f;
  ConfigStore store(f.config.get());
  // Argument 1 runs with auto-flush on and 0 with it off, which shows what writing the
  // configuration file costs on each name.
  store.SetAutoFlush(state.range(0) != 0);
  ConversionSettings live;
  FileNaming naming(store, live);
  naming.ReadFromStore();
  // Part 1's text names the sequence number, so every built name takes a number from the store.
  naming.OnPartTextChange(1, "_Sequence Number_Shot Date");
  for (auto _ : state) benchmark::DoNotOptimize(naming.BuildOutputFileName("IMG_0042"));
}
BENCHMARK(BM_BuildOutputFileName)->Arg(1)->Arg(0)->ArgName("flush");

void BM_PresetSaveAndLoad(benchmark::State& state) {
  Fixture f;
  ConfigStore store(f.config.get());
  // The profile carries range(0) bytes (0 or 1 MiB, each 7), so the cost of its data shows against
  // an empty one.
  UserCameraProfile profile{"Profile", std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 7)};
  store.WriteInt("/dngOptions/cameraProfileTypeV3", 9910);
  const wxString path = f.dir + "/All.vrzm";
  for (auto _ : state) {
    // Each iteration saves to the same path and loads it back, timing one round trip.
    SavePresetFile(store, 3, path, profile);
    LoadPresetFile(store, path, profile, nullptr);
  }
}
BENCHMARK(BM_PresetSaveAndLoad)->Arg(0)->Arg(1 << 20)->ArgName("profileBytes")->Unit(benchmark::kMicrosecond);

}  // namespace
