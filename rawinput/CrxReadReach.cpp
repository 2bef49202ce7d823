#include "rawinput/CrxReadReach.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "rawinput/CrxLines.h"

namespace {

// Where, in bytes from the start of a subband's coded data, the codes of the lines that the decoder
// decodes end (`decoded`) and those of all its lines (`all`), each at most the subband's size; read
// from `input`. Lines whose codes go on past the end of the data take all of it. False when they
// cannot be told: the data cannot be read, or the codes of the decoded lines go past its end or
// hold a run the decoder refuses (as the decoder read them, they say nothing of the lines after).
bool LineEnds(LibRaw_abstract_datastream& input, int64_t sample, const CrxCodedData& band, uint64_t& decoded,
              uint64_t& all) {
  if (band.size > static_cast<uint64_t>(std::numeric_limits<int>::max()) || band.skippedLines >= band.lines)
    return false;
  std::vector<uint8_t> data;
  try {
    data.resize(band.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (input.seek(sample + static_cast<int64_t>(band.offset), SEEK_SET) != 0 ||
      input.read(data.data(), 1, data.size()) != static_cast<int>(data.size()))
    return false;
  CrxDetailLineReader lines(data.data(), data.size(), band.width);
  const auto bytes = [&] { return std::min<uint64_t>((lines.BitsRead() + 7) / 8, band.size); };
  for (uint32_t line = 0; line < band.lines - band.skippedLines; ++line)
    if (!lines.ReadLine()) return false;
  decoded = bytes();
  bool whole = true;
  for (uint32_t line = 0; line < band.skippedLines && whole; ++line) whole = lines.ReadLine();
  all = whole || !lines.RanOut() ? bytes() : band.size;
  return true;
}

}  // namespace

std::vector<FileRange> CrxCodedRanges(int64_t sample, const std::vector<CrxCodedData>& coded) {
  std::vector<FileRange> ranges;
  ranges.reserve(coded.size());
  for (const CrxCodedData& band : coded) {
    const int64_t begin = sample + static_cast<int64_t>(band.offset);
    ranges.push_back({begin, begin + static_cast<int64_t>(band.size)});
  }
  return ranges;
}

std::string CrxStoppedShort(LibRaw_abstract_datastream& input, int64_t sample, const std::vector<CrxCodedData>& coded,
                            const std::vector<int64_t>& reached) {
  for (size_t i = 0; i < coded.size() && i < reached.size(); ++i) {
    const CrxCodedData& band = coded[i];
    const uint64_t read = std::min(static_cast<uint64_t>(reached[i] - sample) - band.offset, band.size);
    uint64_t unread = band.size - read;
    if (unread < kCrxReadSlack) continue;
    // Of the lines the decoder never decodes, the data that was never read.
    uint64_t skipped = 0;
    uint64_t decoded = 0, all = 0;
    if (band.skippedLines != 0 && LineEnds(input, sample, band, decoded, all)) {
      skipped = all - std::min(all, std::max(read, decoded));
      unread -= skipped;
      if (unread < kCrxReadSlack) continue;
    }
    std::string text = "stopped short of the end of the coded data of tile " + std::to_string(band.tile) + ", plane " +
                       std::to_string(band.plane) + ", subband " + std::to_string(band.subband) + ": " +
                       std::to_string(unread) + " of its " + std::to_string(band.size) + " bytes were never read";
    if (skipped != 0)
      text += " (not counting " + std::to_string(skipped) + " bytes of its last " +
              (band.skippedLines == 1 ? std::string("line") : std::to_string(band.skippedLines) + " lines") +
              ", which the decoder never decodes)";
    return text;
  }
  return {};
}
