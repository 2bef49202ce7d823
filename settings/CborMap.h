#pragma once
// The CBOR used by preset files: one definite-length map of text labels to integers, booleans,
// texts and byte strings.
//
// CborMapWriter encodes such a map in preferred serialisation (every head in its shortest form).
// CborLabelReader walks one top-level map with libcbor's streaming decoder and answers lookups by
// exact text label with strict types: an integer must fit 64 signed bits, texts and byte strings
// must be of definite length, a label that occurs twice fails every lookup of it, and a map that
// is damaged or truncated fails every lookup. Nested items are skipped (up to a fixed depth) and
// bytes after the map are ignored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CborMapWriter {
 public:
  void AddInt64(std::string_view label, int64_t value);
  void AddBool(std::string_view label, bool value);
  void AddText(std::string_view label, std::string_view utf8);
  void AddBytes(std::string_view label, std::span<const uint8_t> bytes);

  size_t PairCount() const { return pairs_; }
  // The whole map: its head with the pair count, then the pairs in the order added.
  std::vector<uint8_t> Finish() const;

 private:
  void Head(int major, uint64_t argument);
  void Text(std::string_view utf8);

  std::vector<uint8_t> body_;
  size_t pairs_ = 0;
};

class CborLabelReader {
 public:
  // Nesting deeper than this inside the map makes the map damaged.
  static constexpr int kMaxNesting = 32;

  // Walks the map in `data` and keeps the values of the labels in `wanted` (the bytes must outlive
  // the reader; texts and byte strings point into them). Returns false when `data` does not start
  // with a well-formed map; every lookup then fails.
  bool Parse(std::span<const uint8_t> data, std::span<const std::string_view> wanted);

  bool IsMap() const { return ok_; }
  bool GetInt64(std::string_view label, int64_t& value) const;
  bool GetBool(std::string_view label, bool& value) const;
  // The text's UTF-8 bytes as stored (not checked here).
  bool GetText(std::string_view label, std::string_view& utf8) const;
  bool GetBytes(std::string_view label, std::span<const uint8_t>& bytes) const;

 private:
  enum class Kind { Int, IntOutOfRange, Bool, Text, Bytes, Other };
  struct Entry {
    std::string_view label;
    Kind kind = Kind::Other;
    int64_t intValue = 0;
    bool boolValue = false;
    std::span<const uint8_t> data;
    bool duplicate = false;
  };
  const Entry* Find(std::string_view label, Kind kind) const;

  std::vector<Entry> entries_;
  bool ok_ = false;
};
