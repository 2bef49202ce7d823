#include "dngoutput/profilegen/ProfileGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace profilegen {

Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return r;
}

Vec3 Multiply(const Mat3& m, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
  return r;
}

Mat3 Invert(const Mat3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const double det = a * c00 + b * c01 + c * c02;
  if (!(std::fabs(det) > 1e-12)) throw std::runtime_error("singular colour matrix");
  const Mat3 adj{c00,           c * h - b * i, b * f - c * e, c01,          a * i - c * g,
                 c * d - a * f, c02,           b * g - a * h, a * e - b * d};
  Mat3 r{};
  for (int k = 0; k < 9; ++k) r[k] = adj[k] / det;
  return r;
}

Vec3 XyToXyz(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }
Vec3 StandardLightAWhite() { return XyToXyz(0.4476, 0.4074); }
Vec3 D65White() { return XyToXyz(0.3127, 0.3290); }
Vec3 D50White() { return {0.9642, 1.0, 0.8249}; }

Mat3 BradfordAdaptation(const Vec3& from, const Vec3& to) {
  static constexpr Mat3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  const Vec3 coneFrom = Multiply(kBradford, from);
  const Vec3 coneTo = Multiply(kBradford, to);
  const Mat3 scale{coneTo[0] / coneFrom[0], 0, 0, 0, coneTo[1] / coneFrom[1], 0, 0, 0, coneTo[2] / coneFrom[2]};
  return Multiply(Invert(kBradford), Multiply(scale, kBradford));
}

Mat3 ForwardMatrixFromColorMatrix(const Mat3& colorMatrix, const Vec3& white) {
  const Vec3 neutral = Multiply(colorMatrix, white);  // camera response to the illuminant's white
  const Mat3 balance{neutral[0], 0, 0, 0, neutral[1], 0, 0, 0, neutral[2]};
  return Multiply(BradfordAdaptation(white, D50White()), Multiply(Invert(colorMatrix), balance));
}

Mat3 RoundForwardMatrix(const Mat3& forward) {
  const Vec3 d50 = D50White();
  Mat3 r{};
  for (int row = 0; row < 3; ++row) {
    long long sum = 0;
    int largest = 0;
    for (int col = 0; col < 3; ++col) {
      const long long v = std::llround(forward[row * 3 + col] * 10000.0);
      r[row * 3 + col] = static_cast<double>(v);
      sum += v;
      if (std::fabs(forward[row * 3 + col]) > std::fabs(forward[row * 3 + largest])) largest = col;
    }
    r[row * 3 + largest] += static_cast<double>(std::llround(d50[row] * 10000.0) - sum);
    for (int col = 0; col < 3; ++col) r[row * 3 + col] /= 10000.0;
  }
  return r;
}

std::vector<std::pair<float, float>> FilmToneCurve(int points) {
  constexpr double kGamma = 2.2;
  constexpr double kContrast = 0.35;  // weight of the smoothstep S in the gamma domain
  std::vector<std::pair<float, float>> curve;
  curve.reserve(static_cast<size_t>(std::max(points, 0)));
  for (int i = 0; i < points; ++i) {
    const double x = (points > 1) ? static_cast<double>(i) / (points - 1) : 0.0;
    const double g = std::pow(x, 1.0 / kGamma);
    const double s = g * g * (3.0 - 2.0 * g);
    const double y = std::pow((1.0 - kContrast) * g + kContrast * s, kGamma);
    curve.emplace_back(static_cast<float>(x), static_cast<float>(std::clamp(y, 0.0, 1.0)));
  }
  return curve;
}

// ---- table parsing ----

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// The data lines of a table after its header: (line number, fields).
std::vector<std::pair<int, std::vector<std::string>>> DataLines(const std::string& text, size_t minFields) {
  std::vector<std::pair<int, std::vector<std::string>>> lines;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool header = true;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    auto fields = SplitTabs(line);
    if (fields.size() < minFields)
      throw std::runtime_error("line " + std::to_string(number) + ": expected " + std::to_string(minFields) +
                               " tab-separated fields");
    lines.emplace_back(number, std::move(fields));
  }
  return lines;
}

[[noreturn]] void Malformed(int line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

uint32_t ParseModelId(int line, const std::string& s) {
  if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
    Malformed(line, "bad model ID " + s);
  size_t used = 0;
  const unsigned long v = std::stoul(s, &used, 16);
  if (used != s.size()) Malformed(line, "bad model ID " + s);
  return static_cast<uint32_t>(v);
}

std::optional<Mat3> ParseMatrix(int line, const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::istringstream in(s);
  Mat3 m{};
  for (double& v : m)
    if (!(in >> v)) Malformed(line, "a matrix needs 9 numbers");
  std::string rest;
  if (in >> rest) Malformed(line, "a matrix needs 9 numbers");
  return m;
}

bool ParseYesNo(int line, const std::string& s) {
  if (s == "yes") return true;
  if (s == "no") return false;
  Malformed(line, "expected yes or no, got " + s);
}

}  // namespace

std::map<uint32_t, ModelMatrices> ParseMatrixTable(const std::string& text) {
  std::map<uint32_t, ModelMatrices> table;
  for (const auto& [line, f] : DataLines(text, 6)) {
    ModelMatrices m;
    m.colorMatrixA = ParseMatrix(line, f[2]);
    const auto d65 = ParseMatrix(line, f[3]);
    if (!d65) Malformed(line, "the D65 colour matrix is missing");
    m.colorMatrixD65 = *d65;
    m.forwardMatrixA = ParseMatrix(line, f[4]);
    m.forwardMatrixD65 = ParseMatrix(line, f[5]);
    if (m.forwardMatrixA.has_value() != m.forwardMatrixD65.has_value())
      Malformed(line, "forward matrices come in pairs");
    if (!table.emplace(ParseModelId(line, f[0]), m).second) Malformed(line, "duplicate model ID " + f[0]);
  }
  return table;
}

std::vector<BlockSpec> ParseBlockTable(const std::string& text) {
  std::vector<BlockSpec> blocks;
  for (const auto& [line, f] : DataLines(text, 10)) {
    BlockSpec b;
    if (f[0] == "adobe")
      b.family = Family::kAdobeStandard;
    else if (f[0] == "sorvanel")
      b.family = Family::kSorvanelStandard;
    else
      Malformed(line, "unknown family " + f[0]);
    b.matrices = ParseModelId(line, f[1]);
    std::istringstream models(f[2]);
    for (std::string id; std::getline(models, id, ',');) b.models.push_back(ParseModelId(line, id));
    if (b.models.empty()) Malformed(line, "a block serves at least one model");
    b.name = f[3];
    if (b.name.empty()) Malformed(line, "a block needs a profile name");
    b.camera = (f[4] == "-") ? std::string() : f[4];
    b.embedPolicy = static_cast<uint32_t>(std::stoul(f[5]));
    if (b.embedPolicy > 3) Malformed(line, "embed policy out of range");
    b.hueSatMap = ParseYesNo(line, f[6]);
    b.lookTable = ParseYesNo(line, f[7]);
    b.tonePoints = std::stoi(f[8]);
    if (b.tonePoints != 0 && (b.tonePoints < 2 || b.tonePoints > 8192)) Malformed(line, "tone curve point count");
    b.signature = (f[9] == "-") ? std::string() : f[9];
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// ---- DCP serialisation ----

namespace {

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kSRational = 10, kFloat = 11 };

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // little-endian bytes
};

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutU32(out, bits);
}

class DirectoryBuilder {
 public:
  void Ascii(uint16_t tag, const std::string& s) {
    Entry e{tag, kAscii, static_cast<uint32_t>(s.size() + 1), {s.begin(), s.end()}};
    e.value.push_back(0);
    fEntries.push_back(std::move(e));
  }
  void Short(uint16_t tag, uint16_t v) {
    Entry e{tag, kShort, 1, {}};
    PutU16(e.value, v);
    fEntries.push_back(std::move(e));
  }
  void Longs(uint16_t tag, std::initializer_list<uint32_t> values) {
    Entry e{tag, kLong, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values) PutU32(e.value, v);
    fEntries.push_back(std::move(e));
  }
  void Matrix(uint16_t tag, const Mat3& m) {
    Entry e{tag, kSRational, 9, {}};
    for (double v : m) {
      PutU32(e.value, static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 10000.0))));
      PutU32(e.value, 10000);
    }
    fEntries.push_back(std::move(e));
  }
  void Floats(uint16_t tag, const std::vector<float>& values) {
    Entry e{tag, kFloat, static_cast<uint32_t>(values.size()), {}};
    e.value.reserve(values.size() * 4);
    for (float v : values) PutFloat(e.value, v);
    fEntries.push_back(std::move(e));
  }

  // "II", 0x4352, offset 8, one directory with sorted entries, next-directory offset 0, then the
  // values longer than four bytes in entry order, each padded to an even length.
  std::vector<uint8_t> Serialise() {
    std::sort(fEntries.begin(), fEntries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<uint8_t> out{'I', 'I'};
    PutU16(out, 0x4352);
    PutU32(out, 8);
    PutU16(out, static_cast<uint16_t>(fEntries.size()));
    uint64_t dataOffset = 8 + 2 + 12 * fEntries.size() + 4;
    for (const Entry& e : fEntries) {
      PutU16(out, e.tag);
      PutU16(out, e.type);
      PutU32(out, e.count);
      if (e.value.size() <= 4) {
        std::vector<uint8_t> inline4 = e.value;
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      } else {
        PutU32(out, static_cast<uint32_t>(dataOffset));
        dataOffset += e.value.size() + (e.value.size() & 1);
      }
    }
    PutU32(out, 0);
    for (const Entry& e : fEntries) {
      if (e.value.size() <= 4) continue;
      out.insert(out.end(), e.value.begin(), e.value.end());
      if (e.value.size() & 1) out.push_back(0);
    }
    return out;
  }

 private:
  std::vector<Entry> fEntries;
};

// Identity hue/saturation table entries (hue shift 0, saturation and value scale 1).
std::vector<float> IdentityTable(uint32_t hues, uint32_t sats, uint32_t vals) {
  std::vector<float> data;
  data.reserve(static_cast<size_t>(hues) * sats * vals * 3);
  for (uint32_t i = 0; i < hues * sats * vals; ++i) {
    data.push_back(0.0f);
    data.push_back(1.0f);
    data.push_back(1.0f);
  }
  return data;
}

}  // namespace

std::vector<uint8_t> BuildProfileBlock(const BlockSpec& spec, const ModelMatrices& matrices) {
  const Mat3& cm2 = matrices.colorMatrixD65;
  const Mat3& cm1 = matrices.colorMatrixA ? *matrices.colorMatrixA : cm2;
  const Mat3 fm1 = matrices.forwardMatrixA
                       ? *matrices.forwardMatrixA
                       : RoundForwardMatrix(ForwardMatrixFromColorMatrix(cm1, StandardLightAWhite()));
  const Mat3 fm2 = matrices.forwardMatrixD65 ? *matrices.forwardMatrixD65
                                             : RoundForwardMatrix(ForwardMatrixFromColorMatrix(cm2, D65White()));

  DirectoryBuilder dir;
  if (!spec.camera.empty()) dir.Ascii(50708, spec.camera);        // UniqueCameraModel
  dir.Matrix(50721, cm1);                                         // ColorMatrix1
  dir.Matrix(50722, cm2);                                         // ColorMatrix2
  dir.Short(50778, 17);                                           // CalibrationIlluminant1: standard light A
  dir.Short(50779, 21);                                           // CalibrationIlluminant2: D65
  if (!spec.signature.empty()) dir.Ascii(50932, spec.signature);  // ProfileCalibrationSignature
  dir.Ascii(50936, spec.name);                                    // ProfileName
  if (spec.hueSatMap) {
    dir.Longs(50937, {90, 30, 1});  // ProfileHueSatMapDims
    const auto table = IdentityTable(90, 30, 1);
    dir.Floats(50938, table);  // ProfileHueSatMapData1
    dir.Floats(50939, table);  // ProfileHueSatMapData2
  }
  if (spec.tonePoints > 0) {
    std::vector<float> curve;
    for (const auto& [x, y] : FilmToneCurve(spec.tonePoints)) {
      curve.push_back(x);
      curve.push_back(y);
    }
    dir.Floats(50940, curve);  // ProfileToneCurve
  }
  dir.Longs(50941, {spec.embedPolicy});  // ProfileEmbedPolicy
  dir.Ascii(50942, kProfileCopyright);   // ProfileCopyright
  dir.Matrix(50964, fm1);                // ForwardMatrix1
  dir.Matrix(50965, fm2);                // ForwardMatrix2
  if (spec.lookTable) {
    dir.Longs(50981, {36, 8, 16});                // ProfileLookTableDims
    dir.Floats(50982, IdentityTable(36, 8, 16));  // ProfileLookTableData
  }
  return dir.Serialise();
}

// ---- output ----

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `bytes` to `path` only when the file does not already hold them, so that an unchanged
// result does not make the build recompile.
void WriteIfChanged(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream s;
      s << in.rdbuf();
      if (s.str() == bytes) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

}  // namespace

void GenerateProfiles(const std::string& matrixTablePath, const std::string& blockTablePath,
                      const std::string& blobPath, const std::string& sourcePath) {
  const auto matrices = ParseMatrixTable(ReadWholeFile(matrixTablePath));
  const auto blocks = ParseBlockTable(ReadWholeFile(blockTablePath));

  struct IndexEntry {
    Family family;
    uint32_t model;
    uint32_t block;
    uint64_t offset;
    uint64_t size;
  };
  std::vector<IndexEntry> index;
  std::string blob;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const BlockSpec& spec = blocks[b];
    const auto m = matrices.find(spec.matrices);
    if (m == matrices.end()) throw std::runtime_error("no colour matrices for model " + Hex(spec.matrices));
    const auto bytes = BuildProfileBlock(spec, m->second);
    while (blob.size() % 16) blob.push_back('\0');
    for (uint32_t model : spec.models) {
      for (const IndexEntry& e : index)
        if (e.family == spec.family && e.model == model)
          throw std::runtime_error("model " + Hex(model) + " has two blocks of one family");
      index.push_back({spec.family, model, static_cast<uint32_t>(b), blob.size(), bytes.size()});
    }
    blob.append(bytes.begin(), bytes.end());
  }
  if (blob.size() > 0xFFFFFFFFu) throw std::runtime_error("profile data too large");
  std::sort(index.begin(), index.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.family != b.family ? a.family < b.family : a.model < b.model;
  });

  std::string absoluteBlob = std::filesystem::absolute(blobPath).string();
  if (absoluteBlob.find_first_of("\"\\\n") != std::string::npos)
    throw std::runtime_error("the blob path cannot be quoted for the assembler: " + absoluteBlob);
  std::ostringstream src;
  src << "// Generated by the camera profile generator from dngoutput/profiledata. Do not edit.\n"
      << "#include \"dngoutput/EmbeddedProfiles.h\"\n\n"
      << "__asm__(\".section .rodata.brannock_profiles,\\\"a\\\"\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".type brannock_embedded_profile_data, @object\\n\"\n"
      << "        \"brannock_embedded_profile_data:\\n\"\n"
      << "        \".incbin \\\"" << absoluteBlob << "\\\"\\n\"\n"
      << "        \".size brannock_embedded_profile_data, " << blob.size() << "\\n\"\n"
      << "        \".previous\\n\");\n\n"
      << "extern \"C\" const uint8_t brannock_embedded_profile_data[];\n\n"
      << "namespace {\n"
      << "constexpr uint32_t kBlobSize = " << blob.size() << "u;\n"
      << "constexpr uint32_t kBlockCount = " << blocks.size() << "u;\n"
      << "constexpr EmbeddedProfileEntry kEntries[] = {\n";
  for (const IndexEntry& e : index)
    src << "    {ProfileFamily::" << (e.family == Family::kAdobeStandard ? "kAdobeStandard" : "kSorvanelStandard")
        << ", " << Hex(e.model) << "u, " << e.block << "u, " << e.offset << "u, " << e.size << "u},\n";
  src << "};\n"
      << "}  // namespace\n\n"
      << "std::span<const EmbeddedProfileEntry> EmbeddedProfileEntries() { return kEntries; }\n"
      << "uint32_t EmbeddedProfileBlockCount() { return kBlockCount; }\n"
      << "std::span<const uint8_t> EmbeddedProfileBytes(const EmbeddedProfileEntry& entry) {\n"
      << "  if (entry.offset > kBlobSize || entry.size > kBlobSize - entry.offset) return {};\n"
      << "  return {brannock_embedded_profile_data + entry.offset, entry.size};\n"
      << "}\n";

  WriteIfChanged(blobPath, blob);
  WriteIfChanged(sourcePath, src.str());
}

}  // namespace profilegen
