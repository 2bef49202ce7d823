/*
 * Checks how presets are saved to and loaded from CBOR-map files of option labels, against
 * temporary config stores. Saves are checked by scope (1, 2 or 3) through the map head, the exact
 * bytes at the start, a full decode by an outside python3 cbor2 process, and how failures are
 * reported. Loads build maps by hand with CborMapWriter and apply them through LoadFixture. The
 * tests then read the store, and the held camera profile, to see what changed and what stayed. The
 * helpers spawn python3 with a pipe on its standard output, and PairCount reads only the map head.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/CborMap.h"
#include "settings/ConversionSettings.h"
#include "settings/OptionKeys.h"
#include "settings/Presets.h"
#include "settings/tests/SettingsTestSupport.h"

// The process environment, handed to posix_spawn so the python3 child sees the same variables,
// such as its module path.
extern char** environ;

namespace {

using settings_test::LogCapture;
using settings_test::ReadBytes;
using settings_test::TempFolder;
using settings_test::TempStore;
using settings_test::WriteBytes;
using Bytes = std::vector<uint8_t>;

// A profile check that accepts any byte span, so the profile rules are tested apart from the
// check; one test passes a stricter lambda instead.
const ProfileCheck kAcceptAll = [](std::span<const uint8_t>) { return true; };

// A held profile with a name and seven data bytes; a save shows these bytes as the hex text
// "49495243010203" after the cbor2 decode.
UserCameraProfile SampleProfile() { return {"My Profile", {'I', 'I', 'R', 'C', 1, 2, 3}}; }

// Reads the pair count from the CBOR map head only, so a wrong count shows without decoding the
// rest. For example, 0xB1 gives 0xB1 - 0xA0 = 17, and B8 36 gives 0x36 = 54. Any other head, or an
// empty buffer past the first check, yields SIZE_MAX, which matches no expected count.
size_t PairCount(const Bytes& bytes) {
  // Map heads of up to 255 pairs: A0..B7, or B8 nn.
  if (bytes.empty()) return 0;
  if (bytes[0] >= 0xA0 && bytes[0] <= 0xB7) return bytes[0] - 0xA0;
  if (bytes[0] == 0xB8 && bytes.size() > 1) return bytes[1];
  return SIZE_MAX;
}

// Encodes in memory through EncodePreset. A failed encode is a non-fatal expectation, so the test
// goes on with whatever the output buffer holds.
Bytes Encode(const ConfigStore& store, int scope, const UserCameraProfile& profile = {}) {
  Bytes out;
  EXPECT_TRUE(EncodePreset(store, scope, profile, out));
  return out;
}

// Runs Debian's python3 with argv; returns its exit status and standard output.
int RunPython(const std::vector<std::string>& args, std::string& output) {
  // pipeFd[0] is the read end kept by this process, and pipeFd[1] is the write end the child gets
  // as its standard output.
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's file descriptor 1 becomes the pipe's write end, so everything the script prints
  // comes back through the pipe.
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
  // The child must not hold the read end, or it would keep its own copy of that end open.
  posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
  std::vector<char*> argv;
  std::string exe = "/usr/bin/python3";
  argv.push_back(exe.data());
  // posix_spawn takes non-const char* arguments, so the strings are copied and their buffers
  // handed over; the copies must outlive the spawn call.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  // argv must end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno. Any nonzero result is treated
  // as a failed run.
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end before reading; otherwise read would never see end-of-file and
  // the loop below would block after the child exits.
  close(pipeFd[1]);
  if (rc != 0) {
    close(pipeFd[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(pipeFd[0]);
  int status = 0;
  // Reaps the child so its status is known and no zombie stays.
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code, so it maps to -1, the same value used for a
  // failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The preset file decoded by python3-cbor2, as JSON with the pairs in file order (bytes in hex).
std::string DecodeWithCbor2(const std::string& path) {
  // The script exits with 3 when cbor2 cannot be imported. It prints the decoded map as JSON in
  // dict order, which keeps the file's pair order, with byte strings turned to hex by the default
  // hook.
  const char* script =
      "import sys, json\n"
      "try:\n"
      "    import cbor2\n"
      "except ImportError:\n"
      "    sys.exit(3)\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "print(json.dumps(cbor2.loads(data), default=lambda b: b.hex()))\n";
  std::string out;
  const int status = RunPython({"-c", script, path}, out);
  // A missing cbor2 module (3) or a failed spawn (-1) gives "skip", which callers turn into a
  // skipped test rather than a failure.
  if (status == 3 || status == -1) return "skip";
  EXPECT_EQ(status, 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// From an empty store, scope 1 starts with map head 0xB1 (17 pairs). Then comes the text head 0x78
// 0x1B for the 27-byte first label, the value 0x0A (integer 10), the text head 0x78 0x1C for the
// 28-byte second label, and 0xF5 (true).
TEST(PresetSave, ScopeOneFromAnEmptyStoreStartsWithTheExpectedBytes) {
  TempStore t;
  const Bytes bytes = Encode(t.store(), 1);
  const std::string first = "rawOptions_rawProcessTypeV4";
  const std::string second = "rawOptions_combinePixelShift";
  Bytes expected = {0xB1, 0x78, 0x1B};
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), {0x0A, 0x78, 0x1C});
  expected.insert(expected.end(), second.begin(), second.end());
  expected.push_back(0xF5);
  // Only the leading bytes are compared, so later pairs may change without breaking this check.
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(expected.size())), expected);

  // Scope 3 has more than 23 pairs, so its head takes the two-byte form: B8, then 0x36, which is
  // 54.
  const Bytes all = Encode(t.store(), 3);
  EXPECT_EQ(all[0], 0xB8);
  EXPECT_EQ(all[1], 0x36);
}

// For profile types 0, 1 and 2, the counts per scope are 17, 37 and 54, whether or not a profile
// is held.
TEST(PresetSave, PairCountsPerScope) {
  for (int type : {0, 1, 2}) {
    TempStore t;
    t.store().WriteInt(kKeyCameraProfileTypeV3, type);
    EXPECT_EQ(PairCount(Encode(t.store(), 1)), 17u);
    EXPECT_EQ(PairCount(Encode(t.store(), 2)), 37u) << type;
    EXPECT_EQ(PairCount(Encode(t.store(), 3)), 54u) << type;
    // A held profile is not saved unless the type selects it.
    EXPECT_EQ(PairCount(Encode(t.store(), 3, SampleProfile())), 54u) << type;
  }
  // Type 9910 with a held profile adds the profile's data and name and drops the older type pair:
  // one pair more at scopes 2 and 3, and none at scope 1.
  TempStore t;
  t.store().WriteInt(kKeyCameraProfileTypeV3, 9910);
  EXPECT_EQ(PairCount(Encode(t.store(), 1, SampleProfile())), 17u);
  EXPECT_EQ(PairCount(Encode(t.store(), 2, SampleProfile())), 38u);
  EXPECT_EQ(PairCount(Encode(t.store(), 3, SampleProfile())), 55u);
  // 9910 without a held profile is saved as type 1 with its older pair.
  EXPECT_EQ(PairCount(Encode(t.store(), 2)), 37u);
  // A held profile with an empty name and one data byte still gives 54 pairs, the count without a
  // profile.
  EXPECT_EQ(PairCount(Encode(t.store(), 3, {"", {1}})), 54u);
}

// Decodes a scope-3 file saved from an empty store and compares the whole map, key order included,
// with the defaults written out.
TEST(PresetSave, Cbor2DecodesTheFileToTheExpectedMap) {
  TempStore t;
  const std::string path = t.dir() / "All.vrzm";
  ASSERT_TRUE(SavePresetFile(t.store(), 3, path, {}));
  const std::string json = DecodeWithCbor2(path);
  // Where python3-cbor2 is absent, the rest of this test is skipped rather than failed.
  if (json == "skip") GTEST_SKIP() << "python3-cbor2 is not installed (scripts/install-deps)";
  EXPECT_EQ(json,
            R"({"rawOptions_rawProcessTypeV4": 10, "rawOptions_combinePixelShift": true, )"
            R"("rawOptions_clarityLevel": 0, "rawOptions_sharpeningLevelV2": 3, )"
            R"("rawOptions_sharpeningMaskingLevel": 0, "rawOptions_disableLightroomSharpening": true, )"
            R"("rawOptions_varySharpeningWithISO": false, "rawOptions_baselineSharpnessFlag": 1, )"
            R"("rawOptions_luminanceNoiseReductionLevelV2": 2, "rawOptions_disableLightroomLuminanceNR": true, )"
            R"("rawOptions_colorNoiseReductionLevelV2": 3, "rawOptions_disableLightroomColorNR": true, )"
            R"("rawOptions_baselineNoiseFlag": 1, "rawOptions_lensCorrectionsType": 1, )"
            R"("rawOptions_useLensDistortionCorrection": true, )"
            R"("rawOptions_useLensChromaticAberrationCorrection": true, )"
            R"("rawOptions_useLensVignettingCorrection": true, "dngOptions_cameraProfileType": 1, )"
            R"("dngOptions_cameraProfileTypeV3": 1, "dngOptions_compressionOptionV4": 2, )"
            R"("dngOptions_bitDepth": 0, "dngOptions_compressionType": 1, )"
            R"("dngOptions_preserveOriginalFileDate": false, "dngOptions_lockOutputFile": false, )"
            R"("dngOptions_preserveExif": true, "dngOptions_overwriteMake": false, "dngOptions_make": "generic", )"
            R"("dngOptions_overwriteModel": false, "dngOptions_model": "camera", )"
            R"("dngOptions_preserveMakernote": true, "dngOptions_translateFilmSimulationToCameraProfile": false, )"
            R"("dngOptions_preserveIptcXmp": true, "dngOptions_preserveAdobeCameraRawSettings": true, )"
            R"("dngOptions_appendKeywords": false, "dngOptions_xmpKeywords": "", "dngOptions_previewSize": 1, )"
            R"("dngOptions_previewQuality": 0, "fileNameOptions_part1": "Original Name", )"
            R"("fileNameOptions_part2": "", "fileNameOptions_part3": "", "fileNameOptions_part4": "", )"
            R"("fileNameOptions_caseFormat": 0, "fileNameOptions_extFormat": 0, "fileNameOptions_dateFormat": 0, )"
            R"("fileNameOptions_separatorFormat": 0, "fileNameOptions_sequenceStart": 1, )"
            R"("fileNameOptions_sequenceIncrement": 1, "fileNameOptions_sequenceDigits": 1, )"
            R"("saveToOptions_saveToLocation": 0, "saveToOptions_saveToSubfolderName": "SorvanelExports", )"
            R"("saveToOptions_folderPath": "", "saveToOptions_preserveSubfolders": false, )"
            R"("saveToOptions_openWithApp": false, "saveToOptions_openWithAppPath": ""})");

  // With a user profile: the type, the bytes and the name, in that order, without the older pair.
  t.store().WriteInt(kKeyCameraProfileTypeV3, 9910);
  // A changed integer and a non-ASCII text show that stored values, not defaults, are written, and
  // that text is saved as UTF-8, which cbor2 reads back as é.
  t.store().WriteInt("/rawOptions/clarityLevel", 7);
  t.store().WriteText("/dngOptions/make", wxString::FromUTF8("Café"));
  // Scope 2 carries the raw and DNG options but no file-name options, as the last check shows.
  ASSERT_TRUE(SavePresetFile(t.store(), 2, path, SampleProfile()));
  const std::string withProfile = DecodeWithCbor2(path);
  EXPECT_NE(withProfile.find(R"("rawOptions_clarityLevel": 7)"), std::string::npos);
  EXPECT_NE(withProfile.find(R"("rawOptions_useLensVignettingCorrection": true, )"
                             R"("dngOptions_cameraProfileTypeV3": 9910, )"
                             R"("dngOptions_cameraProfileData": "49495243010203", )"
                             R"("dngOptions_cameraProfileName": "My Profile", )"
                             R"("dngOptions_compressionOptionV4": 2)"),
            std::string::npos)
      << withProfile;
  EXPECT_NE(withProfile.find(R"("dngOptions_make": "Caf\u00e9")"), std::string::npos) << withProfile;
  EXPECT_EQ(withProfile.find("fileNameOptions"), std::string::npos);
}

// Each failed save returns false, writes one log line and leaves errno for the caller to report.
TEST(PresetSave, FailuresAreReportedAndNothingIsLeftBehind) {
  TempStore t;
  {
    LogCapture log;
    // The parent folder does not exist, so the open fails and errno is ENOENT.
    EXPECT_FALSE(SavePresetFile(t.store(), 3, t.dir() / "missing/Preset.vrzm", {}));
    EXPECT_EQ(errno, ENOENT);  // the system's reason, for the caller to give
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "ERROR: Unable to save Sorvanel Brannock preset file.\n");
    EXPECT_EQ(log.lines()[0].function, "SavePreset");
  }
  {
    LogCapture log;
    // A default-constructed ConfigStore fails the save before any file is touched, so errno is 0
    // and no file appears.
    EXPECT_FALSE(SavePresetFile(ConfigStore(), 3, t.dir() / "Preset.vrzm", {}));
    EXPECT_EQ(errno, 0);  // no system call failed
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "Preset.vrzm"));
  }
  // A save replaces an earlier file as a whole; no temporary file stays.
  const std::string path = t.dir() / "Preset.vrzm";
  // The earlier file is 100000 bytes, far longer than any preset. Equal bytes after the save show
  // that no tail of the old content remains.
  WriteBytes(path, Bytes(100000, 0xAA));
  ASSERT_TRUE(SavePresetFile(t.store(), 1, path, {}));
  EXPECT_EQ(ReadBytes(path), Encode(t.store(), 1));
  // No directory entry may contain ".tmp" once the save has finished.
  for (const auto& e : std::filesystem::directory_iterator(t.dir().path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// ---- Loading ----

struct LoadFixture {
  // Each fixture owns its own temporary store and held profile, so one case cannot see another's
  // writes. Apply changes both the store and profile.
  TempStore t;
  UserCameraProfile profile;
  // Applies a map with no consent callback or origin arguments, using the fixture's held profile
  // and, unless given, the accept-all check.
  void Apply(const Bytes& bytes, const ProfileCheck& check = kAcceptAll) {
    ApplyPresetBytes(t.store(), bytes, profile, check);
  }
  ConfigStore& store() { return t.store(); }
};

// Saves a scope-3 preset from a store with many changed options and a user profile, loads it into
// a fresh store, and compares every preset key.
TEST(PresetLoad, RoundTripOfAllOptionsWithAProfile) {
  TempStore source;
  ConfigStore& s = source.store();
  s.WriteInt("/rawOptions/rawProcessTypeV4", 23);
  s.WriteBool("/rawOptions/combinePixelShift", false);
  s.WriteInt("/rawOptions/clarityLevel", 9);
  s.WriteInt(kKeyCameraProfileTypeV3, 9910);
  s.WriteInt(kKeyCompressionOptionV4, 15);
  s.WriteText("/dngOptions/make", "Make");
  s.WriteText("/dngOptions/xmpKeywords", "a, b");
  s.WriteText("/fileNameOptions/part2", "_");
  s.WriteInt("/fileNameOptions/sequenceStart", 42);
  s.WriteInt("/saveToOptions/saveToLocation", 2);
  s.WriteText("/saveToOptions/folderPath", "/photos/out");
  const std::string path = source.dir() / "All.vrzm";
  ASSERT_TRUE(SavePresetFile(s, 3, path, SampleProfile()));

  LoadFixture f;
  ASSERT_EQ(LoadPresetFile(f.store(), path, f.profile, kAcceptAll), PresetLoadResult::kApplied);
  EXPECT_EQ(f.profile.name, "My Profile");
  EXPECT_EQ(f.profile.data, SampleProfile().data);
  // Reopen reads the store's backing file again, so 9 here shows the load reached the file and not
  // only memory.
  EXPECT_EQ(f.t.Reopen()->ReadLong("/rawOptions/clarityLevel", 0), 9);  // flushed to the file
  // Walks every preset option key and compares the loaded store with the source by type. Entries
  // with no key are skipped.
  for (const OptionKey& k : PresetOptionKeys()) {
    if (!k.key) continue;
    SCOPED_TRACE(k.key);
    // With type 9910, only the V3 key is written; the older type key must stay absent.
    if (std::string_view(k.key) == kKeyCameraProfileType) {
      EXPECT_FALSE(f.store().Exists(k.key));  // 9910 is written to the V3 key only
      continue;
    }
    if (std::string_view(k.key) == kKeyOpenWithAppPath) continue;  // empty: written as empty
    switch (k.type) {
      case OptionType::Int: EXPECT_EQ(f.store().ReadInt(k.key, INT_MIN), ReadIntOption(s, k.key)); break;
      case OptionType::Bool: EXPECT_EQ(f.store().ReadBool(k.key, false), ReadBoolOption(s, k.key)); break;
      default: EXPECT_EQ(f.store().ReadText(k.key, "(absent)"), ReadTextOption(s, k.key)); break;
    }
  }
  // Reading conversion settings from the loaded store, with the loaded profile, keeps 9910 as the
  // profile type. It gives compression type 3 for the stored compression option 15.
  ConversionSettings settings;
  ReadConversionSettings(f.store(), f.profile.IsLoaded(), settings);
  EXPECT_EQ(settings.cameraProfileTypeV3, 9910);
  EXPECT_EQ(settings.compressionType, 3);
}

// A scope-1 preset replaces every raw option, even ones the source left at their defaults. The DNG
// and file-name options and the held profile stay as they were.
TEST(PresetLoad, ScopeOneChangesOnlyTheRawKeys) {
  TempStore source;
  source.store().WriteInt("/rawOptions/sharpeningLevelV2", 5);
  const Bytes raw = Encode(source.store(), 1);

  LoadFixture f;
  f.profile = SampleProfile();
  f.store().WriteInt(kKeyCameraProfileTypeV3, 9910);
  f.store().WriteText("/dngOptions/make", "Keep");
  f.store().WriteText("/fileNameOptions/part1", "Keep");
  f.store().WriteInt("/rawOptions/clarityLevel", 4);
  f.Apply(raw);
  EXPECT_EQ(f.store().ReadInt("/rawOptions/sharpeningLevelV2", 0), 5);
  // The source never set clarityLevel, so the preset carries its default 0, which overwrites the 4
  // already stored.
  EXPECT_EQ(f.store().ReadInt("/rawOptions/clarityLevel", -1), 0);
  EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileTypeV3, 0), 9910);
  EXPECT_EQ(f.store().ReadText("/dngOptions/make", ""), "Keep");
  EXPECT_EQ(f.store().ReadText("/fileNameOptions/part1", ""), "Keep");
  EXPECT_TRUE(f.profile.IsLoaded());
}

// Each block starts from a fresh fixture and shows one rule for the profile type, data and name
// pairs.
TEST(PresetLoad, UserProfileRules) {
  {  // 9910 without profile pairs while none is held: both keys 1.
    LoadFixture f;
    CborMapWriter w;
    // 9910 asks for a user profile, but none is held or loaded here, so 1 is stored under both
    // type keys.
    w.AddInt64(kLabelCameraProfileTypeV3, 9910);
    f.Apply(w.Finish());
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileTypeV3, 0), 1);
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileType, 0), 1);
  }
  {  // Profile bytes without a name empty the held bytes; 9910 then falls back to 1.
    LoadFixture f;
    f.profile = {"Held", {7}};
    CborMapWriter w;
    w.AddInt64(kLabelCameraProfileTypeV3, 9910);
    w.AddBytes(kLabelCameraProfileData, Bytes{1, 2});
    f.Apply(w.Finish());
    EXPECT_TRUE(f.profile.data.empty());
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileTypeV3, 0), 1);
  }
  {  // An empty name empties the held name.
    LoadFixture f;
    f.profile = {"Held", {7}};
    CborMapWriter w;
    w.AddBytes(kLabelCameraProfileData, Bytes{1, 2});
    w.AddText(kLabelCameraProfileName, "");
    f.Apply(w.Finish());
    EXPECT_TRUE(f.profile.name.empty());
    EXPECT_EQ(f.profile.data, (Bytes{1, 2}));
  }
  {  // Empty profile bytes leave the held profile and do not look at the name.
    LoadFixture f;
    f.profile = {"Held", {7}};
    CborMapWriter w;
    w.AddBytes(kLabelCameraProfileData, Bytes{});
    w.AddText(kLabelCameraProfileName, "Other");
    f.Apply(w.Finish());
    EXPECT_EQ(f.profile.name, "Held");
  }
  {  // Bytes that fail the profile check are not taken.
    LoadFixture f;
    f.profile = {"Held", {7}};
    CborMapWriter w;
    w.AddInt64(kLabelCameraProfileTypeV3, 9910);
    w.AddBytes(kLabelCameraProfileData, Bytes{0xDE, 0xAD});
    w.AddText(kLabelCameraProfileName, "Bad");
    // The check accepts only spans longer than two bytes, so the two preset bytes are refused.
    // 9910 stays because the held profile can still serve it.
    f.Apply(w.Finish(), [](std::span<const uint8_t> b) { return b.size() > 2; });
    EXPECT_EQ(f.profile.name, "Held");
    EXPECT_EQ(f.profile.data, Bytes{7});
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileTypeV3, 0), 9910);  // the held profile serves
  }
  {  // Only the older type: both keys; out of range: 1.
    LoadFixture f;
    CborMapWriter w;
    w.AddInt64(kLabelCameraProfileType, 2);
    f.Apply(w.Finish());
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileTypeV3, 0), 2);
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileType, 0), 2);
    // A second map on the same fixture: V3 type 5 is out of range, so both type keys become 1.
    CborMapWriter w5;
    w5.AddInt64(kLabelCameraProfileTypeV3, 5);
    f.Apply(w5.Finish());
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileTypeV3, 0), 1);
    EXPECT_EQ(f.store().ReadInt(kKeyCameraProfileType, 0), 1);
  }
}

// Applies one map that mixes empty texts, wrong value types, out-of-range integers, bad UTF-8 and
// an unknown label, then checks each option.
TEST(PresetLoad, TextsTypesAndRanges) {
  LoadFixture f;
  ConfigStore& s = f.store();
  s.WriteText("/dngOptions/xmpKeywords", "keep");
  s.WriteText("/fileNameOptions/part2", "clear me");
  s.WriteBool("/rawOptions/combinePixelShift", false);
  s.WriteInt("/rawOptions/clarityLevel", 4);
  s.WriteInt("/rawOptions/sharpeningLevelV2", 4);
  s.WriteInt(kKeyCompressionOptionV4, 7);
  CborMapWriter w;
  // An empty keyword list leaves the stored keywords unchanged, while an empty file-name part
  // clears the stored part.
  w.AddText("dngOptions_xmpKeywords", "");
  w.AddText("fileNameOptions_part2", "");
  w.AddInt64("rawOptions_combinePixelShift", 1);           // wrong type: ignored
  w.AddText("rawOptions_clarityLevel", "5");               // wrong type: ignored
  // 4294967306 is 2^32 + 10, so it does not fit in 32 bits and the option's default, 3, is stored.
  w.AddInt64("rawOptions_sharpeningLevelV2", 4294967306);  // beyond 32 bits: the default
  w.AddInt64("rawOptions_baselineNoiseFlag", 7);           // outside 0..6: the default
  w.AddInt64("fileNameOptions_sequenceIncrement", 0);      // outside 1..: the default
  w.AddInt64("dngOptions_bitDepth", 1);
  w.AddInt64("dngOptions_compressionType", 0);
  w.AddText("dngOptions_model", "\xC3\x28");  // not UTF-8: ignored
  w.AddBool("unknownKey", true);
  f.Apply(w.Finish());
  EXPECT_EQ(s.ReadText("/dngOptions/xmpKeywords", ""), "keep");
  EXPECT_TRUE(s.Exists("/fileNameOptions/part2"));
  EXPECT_EQ(s.ReadText("/fileNameOptions/part2", "x"), "");
  EXPECT_FALSE(s.ReadBool("/rawOptions/combinePixelShift", true));
  EXPECT_EQ(s.ReadInt("/rawOptions/clarityLevel", 0), 4);
  EXPECT_EQ(s.ReadInt("/rawOptions/sharpeningLevelV2", 0), 3);
  EXPECT_EQ(s.ReadInt("/rawOptions/baselineNoiseFlag", 0), 1);
  EXPECT_EQ(s.ReadInt("/fileNameOptions/sequenceIncrement", 0), 1);
  EXPECT_FALSE(s.Exists("/dngOptions/model"));
  // The older compression keys change, but the compression in use follows the new key.
  EXPECT_EQ(s.ReadInt(kKeyLegacyBitDepth, 0), 1);
  EXPECT_EQ(s.ReadInt(kKeyCompressionOptionV4, 0), 7);
  // With V4 at 7, the compression in use is 25. Once V4 is deleted, the older compression-type
  // key, 0, decides.
  EXPECT_EQ(ReadCompression(s).compressionType, 25);
  s.DeleteEntry(kKeyCompressionOptionV4);
  EXPECT_EQ(ReadCompression(s).compressionType, 0);
}

// An application path is taken only if it names an executable regular file. A plain file, a folder
// and a missing path leave "/before"; an empty path is taken and clears the setting.
TEST(PresetLoad, ViewerApplicationMustBeAnExecutableRegularFile) {
  LoadFixture f;
  const TempFolder dir{"brannock-settings"};
  const std::string exe = dir / "viewer";
  const std::string plain = dir / "notes.txt";
  WriteBytes(exe, {'#', '!'});
  WriteBytes(plain, {'x'});
  // Only the mode bits differ between the two files, so the executable bit alone decides the first
  // two rows.
  chmod(exe.c_str(), 0755);
  chmod(plain.c_str(), 0644);
  const struct {
    std::string path;
    bool taken;
  } rows[] = {{exe, true}, {plain, false}, {dir.path().string(), false}, {dir / "absent", false}, {"", true}};
  for (const auto& r : rows) {
    f.store().WriteText(kKeyOpenWithAppPath, "/before");
    CborMapWriter w;
    w.AddText("saveToOptions_openWithAppPath", r.path);
    f.Apply(w.Finish());
    EXPECT_EQ(f.store().ReadText(kKeyOpenWithAppPath, "?"), r.taken ? wxString(r.path) : wxString("/before")) << r.path;
  }
}

// A save-to folder is taken only as a full path: a relative one would depend on the folder the
// program was started in. It is refused with a log line and the current folder stays.
TEST(PresetLoad, SaveToFolderMustBeAFullPath) {
  // Only the first row is a full path. "~/out" also counts as relative, because the tilde is not
  // expanded. An empty path is taken.
  const struct {
    const char* path;
    bool taken;
  } rows[] = {{"/photos/out", true}, {"../relout", false}, {"relout", false},
              {"./out", false},      {"~/out", false},     {"", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    LoadFixture f;
    f.store().WriteText("/saveToOptions/folderPath", "/before");
    f.store().WriteInt("/saveToOptions/saveToLocation", 2);
    CborMapWriter w;
    w.AddInt64("saveToOptions_saveToLocation", 2);
    w.AddText("saveToOptions_folderPath", r.path);
    LogCapture log;
    f.Apply(w.Finish());
    EXPECT_EQ(f.store().ReadText("/saveToOptions/folderPath", "?"), r.taken ? wxString(r.path) : wxString("/before"));
    if (r.taken) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].text,
                "ERROR: The preset's save-to folder is not a full path; the current folder is kept.\n");
      EXPECT_EQ(log.lines()[0].function, "LoadPresetFrom");
    }
  }
}

// A preset's text longer than a setting holds (as a 2 MiB keyword list in a chosen preset or in the
// record of the last close) is not taken: the option keeps its value, and the error names the text,
// its length and the bound. A caller that says such texts itself (the start, for the record) gets
// them listed instead of the error: key, length, and whether the store holds that very text
// already. Texts of the bound's length are taken; the preset's other options are.
TEST(PresetLoad, TextLongerThanASettingHoldsIsRefused) {
  const struct {
    const char* label;
    const char* key;
  } texts[] = {{"dngOptions_xmpKeywords", "/dngOptions/xmpKeywords"},
               {"fileNameOptions_part2", "/fileNameOptions/part2"},
               {"saveToOptions_folderPath", "/saveToOptions/folderPath"}};
  // "/" plus the bound less one 'k' is exactly kMaxSettingsTextLength characters long, the longest
  // text a setting takes.
  const std::string longest = "/" + std::string(kMaxSettingsTextLength - 1, 'k');
  for (const PresetOrigin origin : {PresetOrigin::kChosen, PresetOrigin::kRecord}) {
    for (const bool listed : {false, true}) {
      for (const auto& t : texts) {
        SCOPED_TRACE(std::string(t.label) + (listed ? ", listed" : ""));
        LoadFixture f;
        // The extra lengths are 2 MiB, 1 and 0 characters past the bound; 0 is the boundary case
        // and must be taken.
        for (const size_t extra : {size_t{2} << 20, size_t{1}, size_t{0}}) {
          for (const bool held : {false, true}) {
            const std::string text = longest + std::string(extra, 'k');
            // As a file holds it: the store's writes take no longer text.
            f.t.config().Write(t.key, held ? wxString(text) : wxString("/before"));
            const wxString before = f.store().ReadText(t.key, "?");
            CborMapWriter w;
            w.AddText(t.label, text);
            w.AddInt64("rawOptions_clarityLevel", 5);
            LogCapture log;
            // clarityLevel is reset to 0 each round, so reading 5 afterward shows the preset's
            // other pair applied even when the text was refused.
            f.store().WriteInt("/rawOptions/clarityLevel", 0);
            std::vector<LeftOutText> leftOut;
            // Passing a vector asks for refused texts to be listed there instead of logged;
            // nullptr asks for the log line.
            ApplyPresetBytes(f.store(), w.Finish(), f.profile, kAcceptAll, {}, origin, listed ? &leftOut : nullptr);
            EXPECT_EQ(f.store().ReadInt("/rawOptions/clarityLevel", 0), 5);
            if (extra == 0) {
              EXPECT_EQ(f.store().ReadText(t.key, "?"), wxString(longest));
              EXPECT_TRUE(log.lines().empty());
              EXPECT_TRUE(leftOut.empty());
              continue;
            }
            EXPECT_TRUE(f.store().ReadText(t.key, "?") == before);
            if (listed) {
              EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
              ASSERT_EQ(leftOut.size(), 1u);
              EXPECT_STREQ(leftOut[0].key, t.key);
              // The listed length is the full text length, for example the bound plus 1 for extra
              // 1.
              EXPECT_EQ(leftOut[0].length, kMaxSettingsTextLength + extra);
              EXPECT_EQ(leftOut[0].held, held);
              continue;
            }
            ASSERT_EQ(log.lines().size(), 1u);
            // The error names the label, its length in characters and the bound, and the option
            // keeps its value.
            EXPECT_EQ(log.lines()[0].text, wxString::Format("The preset's text %s is %zu characters long, longer "
                                                            "than the 8192 characters a setting holds: the option "
                                                            "keeps its value.",
                                                            t.label, kMaxSettingsTextLength + extra)
                                               .utf8_string());
          }
        }
      }
    }
  }
}

// A stored text longer than a setting holds (from a file written before the bound, or by hand),
// which no load takes, is left out of a preset, the record of the close among them, and the saver
// is told which texts of the preset's scope were left out, with their lengths: the preset's other
// pairs are there, a load leaves the option as it finds it without a word, and a text too long for
// a preset's size keeps no preset from being saved. A text at the bound is saved, and a text
// outside the scope is not one left out.
TEST(PresetSave, StoredTextLongerThanASettingHoldsIsLeftOut) {
  // Three stored texts: one past the bound, one exactly at it, and one of 600000 characters that
  // scope 2 already carries.
  const struct {
    const char* label;
    const char* key;
    size_t length;
    int scope;  // the smallest that carries the text
  } texts[] = {{"fileNameOptions_part2", "/fileNameOptions/part2", kMaxSettingsTextLength + 1, 3},
               {"saveToOptions_folderPath", "/saveToOptions/folderPath", kMaxSettingsTextLength, 3},
               {"dngOptions_xmpKeywords", "/dngOptions/xmpKeywords", 600000, 2}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.label);
    TempStore saved;
    // The text is "/" plus length - 1 'k' characters, for exactly t.length characters in all.
    const wxString text = "/" + wxString(t.length - 1, 'k');
    saved.config().Write(t.key, text);  // as a file holds it: the store's writes take no longer text
    const bool kept = t.length <= kMaxSettingsTextLength;
    // A stale entry is put in first, so the empty result after saving shows the save clears the
    // list before filling it.
    std::vector<LeftOutText> leftOut{{"stale", 1}};
    // A scope smaller than the one carrying the text does not report it as left out.
    ASSERT_TRUE(SavePresetFile(saved.store(), t.scope - 1, saved.dir() / "Fewer.vrzm", {}, &leftOut));
    EXPECT_TRUE(leftOut.empty());
    const std::string path = saved.dir() / "All.vrzm";
    ASSERT_TRUE(SavePresetFile(saved.store(), 3, path, {}, &leftOut));
    if (kept) {
      EXPECT_TRUE(leftOut.empty());
    } else {
      ASSERT_EQ(leftOut.size(), 1u);
      EXPECT_STREQ(leftOut[0].key, t.key);
      EXPECT_EQ(leftOut[0].length, t.length);
    }
    const Bytes bytes = ReadBytes(path);
    // A text left out drops one pair, 54 becomes 53, and the file is still saved.
    EXPECT_EQ(PairCount(bytes), kept ? 54u : 53u);
    const std::string_view wanted[] = {t.label, "rawOptions_clarityLevel"};
    // Reads only the two wanted labels. The text is present only when it was kept, and
    // clarityLevel is present either way.
    CborLabelReader reader;
    reader.Parse(bytes, wanted);
    std::string_view got;
    EXPECT_EQ(reader.GetText(t.label, got), kept);
    int64_t clarity = -1;
    EXPECT_TRUE(reader.GetInt64("rawOptions_clarityLevel", clarity));

    LoadFixture f;
    f.store().WriteText(t.key, "/before");
    LogCapture log;
    // Loading the saved file as the close record logs nothing. A missing text leaves "/before",
    // and a kept one replaces it.
    ApplyPresetBytes(f.store(), bytes, f.profile, kAcceptAll, {}, PresetOrigin::kRecord);
    EXPECT_TRUE(f.store().ReadText(t.key, "?") == (kept ? text : wxString("/before")));
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
  }
}

// A preset that would run a different viewer program, or switch it on, asks the user first. A No
// keeps the viewer as it was, and the preset's other options apply either way.
TEST(PresetLoad, ANewViewerApplicationNeedsTheUsersConsent) {
  const TempFolder dir{"brannock-settings"};
  const std::string viewer = dir / "viewer";
  const std::string other = dir / "other";
  for (const std::string& exe : {viewer, other}) {
    WriteBytes(exe, {'#', '!'});
    chmod(exe.c_str(), 0755);
  }
  // The viewer before loading, the preset's pairs (absent: -1 / nullptr), whether the question
  // comes, and the viewer after a Yes and after a No.
  struct Viewer {
    bool on;
    std::string path;
  };
  // Longer than a setting holds, so only a direct config write can store it; after a No it must
  // come back whole.
  const std::string longPath(kMaxSettingsTextLength + 800, 'v');
  const struct {
    const char* what;
    Viewer before;
    int presetOn;
    const char* presetPath;
    bool asked;
    Viewer afterYes, afterNo;
  } rows[] = {
      {"switched on with a new program", {false, ""}, 1, "viewer", true, {true, "viewer"}, {false, ""}},
      {"another program while one is on", {true, "other"}, 1, "viewer", true, {true, "viewer"}, {true, "other"}},
      {"the program already used", {true, "viewer"}, 1, "viewer", false, {true, "viewer"}, {true, "viewer"}},
      {"switched on for the stored program", {false, "other"}, 1, nullptr, true, {true, "other"}, {false, "other"}},
      {"a new program left switched off", {false, ""}, 0, "viewer", false, {false, "viewer"}, {false, "viewer"}},
      {"switched off", {true, "other"}, 0, nullptr, false, {false, "other"}, {false, "other"}},
      {"a program that cannot run", {false, ""}, 1, "absent", false, {true, ""}, {true, ""}},
      // A stored path longer than a setting holds (kept whole from an older file) goes back whole.
      {"another program while one is on, its path too long for a setting",
       {true, longPath},
       1,
       "viewer",
       true,
       {true, "viewer"},
       {true, longPath}},
  };
  // Turns a short name into a path under the test folder; an empty name stays empty, to mean no
  // path.
  auto full = [&dir](const std::string& name) { return name.empty() ? std::string() : std::string(dir / name); };
  for (const auto& r : rows) {
    for (bool yes : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (yes ? ", Yes" : ", No"));
      LoadFixture f;
      f.store().WriteBool(kKeyOpenWithApp, r.before.on);
      // As a file holds it: the store's writes take no text longer than a setting holds.
      if (!r.before.path.empty()) f.t.config().Write(kKeyOpenWithAppPath, wxString(full(r.before.path)));
      LogCapture log;
      CborMapWriter w;
      // No row uses -1 or a null path for the switch, but the conditions leave out the matching
      // pair when one does.
      if (r.presetOn >= 0) w.AddBool("saveToOptions_openWithApp", r.presetOn != 0);
      if (r.presetPath) w.AddText("saveToOptions_openWithAppPath", full(r.presetPath));
      w.AddInt64("rawOptions_clarityLevel", 4);
      std::vector<wxString> questions;
      // The callback records the program it is asked about and answers Yes or No for this round.
      ApplyPresetBytes(f.store(), w.Finish(), f.profile, kAcceptAll, [&](const wxString& application) {
        questions.push_back(application);
        return yes;
      });
      const Viewer& expected = yes ? r.afterYes : r.afterNo;
      EXPECT_EQ(questions.size(), r.asked ? 1u : 0u);
      if (!questions.empty()) {
        // The question names the program that a Yes would store.
        EXPECT_EQ(questions[0], wxString(full(r.afterYes.path)));  // names the program
      }
      EXPECT_EQ(f.store().ReadBool(kKeyOpenWithApp, false), expected.on);
      EXPECT_EQ(f.store().ReadText(kKeyOpenWithAppPath, ""), wxString(full(expected.path)));
      EXPECT_EQ(f.store().ReadInt("/rawOptions/clarityLevel", -1), 4);  // the rest of the preset applies
      EXPECT_TRUE(log.lines().empty()) << log.lines()[0].text;
    }
  }
}

// Damaged maps of several kinds must each leave the store exactly as it was, not partly written.
TEST(PresetLoad, DamagedFilesChangeNothing) {
  TempStore source;
  source.store().WriteInt("/rawOptions/clarityLevel", 8);
  const Bytes good = Encode(source.store(), 3, {});
  // The fourth entry is a map head that claims an 8-byte pair count.
  std::vector<Bytes> damaged = {
      Bytes(good.begin(), good.end() - 1),  // truncated
      Bytes(good.begin(), good.begin() + 40),
      {0x81, 0x00},  // an array, not a map
      {0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      Bytes(200000, 0x9F),  // deep indefinite arrays
  };
  // The deep arrays are put behind the start of a map of one pair with key "x", so the reader must
  // descend into the value.
  damaged.back().insert(damaged.back().begin(), {0xA1, 0x61, 'x'});
  for (const Bytes& bytes : damaged) {
    LoadFixture f;
    f.Apply(bytes);
    EXPECT_FALSE(f.store().Exists("/rawOptions/clarityLevel"));
    EXPECT_FALSE(f.store().Exists(kKeyCameraProfileTypeV3));
  }
  // Bytes after a complete map do not matter.
  Bytes trailing = good;
  trailing.insert(trailing.end(), {0x00, 0xFF, 0x1C});
  LoadFixture f;
  f.Apply(trailing);
  EXPECT_EQ(f.store().ReadInt("/rawOptions/clarityLevel", 0), 8);
}

// Each round makes one to four random edits (a byte replaced, the buffer cut short, a byte
// inserted or one bit flipped) to a valid preset that holds a profile. The reader parses it on
// every round.
TEST(PresetLoad, MutatedFilesNeverCrash) {
  TempStore source;
  source.store().WriteInt(kKeyCameraProfileTypeV3, 9910);
  const Bytes good = Encode(source.store(), 3, SampleProfile());
  // A fixed seed makes every run make the same edits, so a crash can be repeated.
  std::mt19937 rng(1234);
  std::vector<std::string_view> labels;
  for (const OptionKey& k : PresetOptionKeys()) labels.push_back(k.label);
  LoadFixture f;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<uint8_t>(rng()); break;
        case 1: bytes.resize(at); break;
        case 2: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
        default: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      }
    }
    CborLabelReader reader;
    reader.Parse(bytes, labels);
    // Only every tenth mutated buffer is applied to the shared fixture; the checks throughout are
    // only that nothing crashes.
    if (round % 10 == 0) f.Apply(bytes);
  }
  SUCCEED();
}

// A label that appears twice is dropped along with all its values, and the other labels still
// apply.
TEST(PresetLoad, DuplicateKeysAreIgnored) {
  LoadFixture f;
  CborMapWriter w;
  w.AddInt64("rawOptions_clarityLevel", 2);
  w.AddInt64("rawOptions_sharpeningLevelV2", 1);
  w.AddInt64("rawOptions_clarityLevel", 3);
  f.Apply(w.Finish());
  EXPECT_FALSE(f.store().Exists("/rawOptions/clarityLevel"));
  EXPECT_EQ(f.store().ReadInt("/rawOptions/sharpeningLevelV2", 0), 1);
}

// Files that cannot be read as presets return kNotRead and change nothing. These are an empty
// file, one longer than kMaxPresetFileBytes, a named pipe, a missing path and a folder.
TEST(PresetLoad, FilesThatCannotBeReadChangeNothing) {
  LoadFixture f;
  const TempFolder dir{"brannock-settings"};
  const std::string empty = dir / "empty.vrzm";
  WriteBytes(empty, {});
  const std::string huge = dir / "huge.vrzm";
  {
    WriteBytes(huge, {0xA0});
    // truncate extends the file without writing data, so the oversize file costs no disk blocks.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxPresetFileBytes + 1)), 0);  // sparse
  }
  // A named pipe with no writer would block a plain open for good.
  const std::string pipe = dir / "pipe.vrzm";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {empty, huge, pipe, dir / "absent.vrzm", dir.path().string()})
    EXPECT_EQ(LoadPresetFile(f.store(), path, f.profile, kAcceptAll), PresetLoadResult::kNotRead) << path;

  LogCapture log;
  // A default-constructed store is reported as kStoreMissing with one log line, before the empty
  // file's content matters.
  ConfigStore missing;
  EXPECT_EQ(LoadPresetFile(missing, empty, f.profile, kAcceptAll), PresetLoadResult::kStoreMissing);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "ERROR: Unable to load Sorvanel Brannock config file.\n");
  EXPECT_EQ(log.lines()[0].function, "LoadPresetFrom");
}

// Preset paths follow XDG_DATA_HOME. The folder is created owner-only (0700), and a second call
// succeeds when it already exists.
TEST(PresetFolders, FollowTheUserDataFolder) {
  const TempFolder dir{"brannock-settings"};
  // The old value is copied before setenv, because the pointer from getenv may not stay valid
  // after the variable changes.
  const char* old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  EXPECT_EQ(UserSettingsPresetPath(), wxString(dir / "data/SorvanelBrannock/Presets/UserSettings.vrzm"));
  ASSERT_TRUE(EnsurePresetFolder());
  struct stat st {};
  ASSERT_EQ(stat((dir / "data/SorvanelBrannock/Presets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call must also report success when the folder already exists.
  EXPECT_TRUE(EnsurePresetFolder());
  // Puts the variable back as it was, unsetting it when it had no value, so later tests see the
  // original environment.
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
