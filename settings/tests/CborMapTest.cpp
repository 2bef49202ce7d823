/*
 * Tests CborMapWriter, which builds one CBOR map of labelled values, and CborLabelReader, which
 * parses such a map and answers typed lookups only for the labels it was given. Each reader test
 * builds bytes, by hand or with the writer, calls Parse with kLabels and checks the Get calls.
 * These cover shortest-form heads, strict types and duplicate labels, skipping of other CBOR
 * items, and rejection of truncated, oversized or too deeply nested input. Parse must come first:
 * its result decides whether any label can be read, and a value that is out of range or repeated
 * fails only its own label.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "settings/CborMap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte strings in order, so each expected encoding can be written as the map's head and
// label followed by the value's bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The labels the reader is asked for; a label outside this list ("unlisted") or differing in case
// ("A") is never returned, even when the map holds it.
const std::vector<std::string_view> kLabels = {"a", "b", "c", "d"};

TEST(CborMapWriter, HeadsUseTheirShortestForm) {
  const struct {
    int64_t value;
    Bytes encoded;
  } rows[] = {
      {0, {0x00}},
      {23, {0x17}},
      {24, {0x18, 0x18}},
      {255, {0x18, 0xFF}},
      {256, {0x19, 0x01, 0x00}},
      {65535, {0x19, 0xFF, 0xFF}},
      {65536, {0x1A, 0x00, 0x01, 0x00, 0x00}},
      {4294967295LL, {0x1A, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296LL, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {-1, {0x20}},
      {-24, {0x37}},
      {-25, {0x38, 0x18}},
      {-2147483648LL, {0x3A, 0x7F, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<int64_t>::min(), {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  // Each value goes into a one-pair map under "a", so the map head and the label come before the
  // encoded value. For example, 256 does not fit in one byte and takes two bytes after its head,
  // while 23 fits in the head itself.
  for (const auto& r : rows) {
    CborMapWriter w;
    w.AddInt64("a", r.value);
    EXPECT_EQ(w.Finish(), Concat({{0xA1, 0x61, 'a'}, r.encoded})) << r.value;
  }
  // Four pairs check the other kinds. A 24-byte label is one byte too long to keep its length in
  // the head, so the length follows as its own byte (24). Only the first 15 bytes and the final
  // byte are compared: the empty text is a single head byte.
  CborMapWriter w;
  w.AddBool("t", true);
  w.AddBool("f", false);
  w.AddBytes("b", Bytes{9, 8});
  w.AddText(std::string(24, 'x'), "");
  const Bytes out = w.Finish();
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15),
            (Bytes{0xA4, 0x61, 't', 0xF5, 0x61, 'f', 0xF4, 0x61, 'b', 0x42, 9, 8, 0x78, 24, 'x'}));
  EXPECT_EQ(out.back(), 0x60);

  // 24 pairs, like the 24-byte label, are one more than the head can count, so the map head
  // changes form.
  CborMapWriter many;
  for (int i = 0; i < 24; ++i) many.AddBool("k", true);
  EXPECT_EQ(many.Finish()[0], 0xB8);
}

TEST(CborLabelReader, ReadsWhatTheWriterWrote) {
  CborMapWriter w;
  w.AddInt64("a", -5000000000LL);
  w.AddBool("b", true);
  w.AddText("c", "héllo");
  w.AddBytes("d", Bytes{0, 1, 2});
  w.AddInt64("unlisted", 1);
  const Bytes bytes = w.Finish();
  CborLabelReader r;
  ASSERT_TRUE(r.Parse(bytes, kLabels));
  int64_t i = 0;
  bool b = false;
  std::string_view t;
  std::span<const uint8_t> d;
  EXPECT_TRUE(r.GetInt64("a", i));
  EXPECT_EQ(i, -5000000000LL);
  EXPECT_TRUE(r.GetBool("b", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(r.GetText("c", t));
  EXPECT_EQ(t, "héllo");
  EXPECT_TRUE(r.GetBytes("d", d));
  EXPECT_EQ(Bytes(d.begin(), d.end()), (Bytes{0, 1, 2}));
  // Strict types: no conversion between integers, booleans, texts and byte strings.
  EXPECT_FALSE(r.GetBool("a", b));
  EXPECT_FALSE(r.GetInt64("b", i));
  EXPECT_FALSE(r.GetBytes("c", d));
  EXPECT_FALSE(r.GetText("d", t));
  EXPECT_FALSE(r.GetInt64("unlisted", i));
  EXPECT_FALSE(r.GetInt64("A", i));  // exact labels
}

// Parse succeeds; only the integers outside int64_t fail their lookup. 2^63 is one past the
// largest value, and -2^63 - 1 is one below the smallest, while 2^63 - 1 reads as the maximum.
TEST(CborLabelReader, IntegersBeyond64SignedBitsFail) {
  const Bytes big = {0xA3, 0x61, 'a',  0x1B, 0x80, 0,    0,    0,    0,    0,    0,   0,  // 2^63
                     0x61, 'b',  0x3B, 0x80, 0,    0,    0,    0,    0,    0,    0,       // -2^63 - 1
                     0x61, 'c',  0x1B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  CborLabelReader r;
  ASSERT_TRUE(r.Parse(big, kLabels));
  int64_t v = 0;
  EXPECT_FALSE(r.GetInt64("a", v));
  EXPECT_FALSE(r.GetInt64("b", v));
  EXPECT_TRUE(r.GetInt64("c", v));
  EXPECT_EQ(v, std::numeric_limits<int64_t>::max());
}

// A label given twice is not read at all, rather than taking its first or last value; the other
// labels still read.
TEST(CborLabelReader, DuplicateLabelFailsOnlyThatLabel) {
  CborMapWriter w;
  w.AddInt64("a", 1);
  w.AddBool("b", true);
  w.AddInt64("a", 2);
  const Bytes bytes = w.Finish();
  CborLabelReader r;
  ASSERT_TRUE(r.Parse(bytes, kLabels));
  int64_t v = 0;
  bool b = false;
  EXPECT_FALSE(r.GetInt64("a", v));
  EXPECT_TRUE(r.GetBool("b", b));
}

// Items of kinds the reader does not return (arrays, maps, tags, indefinite texts, floats) must be
// stepped over whole so the next label is found. None of them matches a typed getter.
TEST(CborLabelReader, OtherValuesAreSkippedAndDoNotMatchAType) {
  // a: [1, {"x": [2]}], b: tag 1 (0), c: indefinite text "ab", d: 1.5 (half float), then "e": 7
  const Bytes bytes = {
      0xA5, 0x61, 'a',  0x82, 0x01, 0xA1, 0x61, 'x',  0x81, 0x02, 0x61, 'b',  0xC1, 0x00, 0x61,
      'c',  0x7F, 0x61, 'a',  0x61, 'b',  0xFF, 0x61, 'd',  0xF9, 0x3E, 0x00, 0x01, 0x07};  // an integer label is
                                                                                            // skipped
  CborLabelReader r;
  ASSERT_TRUE(r.Parse(bytes, kLabels));
  int64_t v = 0;
  std::string_view t;
  EXPECT_FALSE(r.GetInt64("a", v));
  EXPECT_FALSE(r.GetInt64("b", v));
  EXPECT_FALSE(r.GetText("c", t));
  EXPECT_FALSE(r.GetInt64("d", v));
}

// Parsing stops at the end of the first map, so the stray bytes after it are never looked at.
TEST(CborLabelReader, TrailingBytesAfterTheMapAreIgnored) {
  CborMapWriter w;
  w.AddInt64("a", 3);
  Bytes bytes = w.Finish();
  bytes.insert(bytes.end(), {0xFF, 0x00, 0x1C});
  CborLabelReader r;
  ASSERT_TRUE(r.Parse(bytes, kLabels));
  int64_t v = 0;
  EXPECT_TRUE(r.GetInt64("a", v));
}

TEST(CborLabelReader, IndefiniteMapIsAccepted) {
  const Bytes bytes = {0xBF, 0x61, 'a', 0x05, 0xFF};
  CborLabelReader r;
  ASSERT_TRUE(r.Parse(bytes, kLabels));
  int64_t v = 0;
  EXPECT_TRUE(r.GetInt64("a", v));
  EXPECT_EQ(v, 5);
}

// Cutting the encoding at any length shorter than the whole makes Parse fail, and after a failed
// Parse no label is readable, including "a", whose bytes were complete.
TEST(CborLabelReader, EveryTruncationFailsTheWholeMap) {
  CborMapWriter w;
  w.AddInt64("a", 100000);
  w.AddText("b", "text");
  w.AddBytes("c", Bytes{1, 2, 3});
  w.AddBool("d", true);
  const Bytes bytes = w.Finish();
  for (size_t n = 0; n < bytes.size(); ++n) {
    CborLabelReader r;
    EXPECT_FALSE(r.Parse(std::span(bytes.data(), n), kLabels)) << n;
    int64_t v = 0;
    EXPECT_FALSE(r.GetInt64("a", v)) << n;
  }
}

// Each input is malformed or declares a length or count far beyond the bytes present; Parse must
// return false for every one without allocating for the declared size.
TEST(CborLabelReader, HostileInputFailsCleanly) {
  const std::vector<Bytes> hostile = {
      {},
      {0x81, 0x00},                                                                   // not a map
      {0x61, 'a'},                                                                    // not a map
      {0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},                         // 2^64-1 pairs
      {0xA1, 0x7B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},                   // label of 2^64-1 bytes
      {0xA1, 0x61, 'a', 0x5B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00},  // huge byte string
      {0xA1, 0x61, 'a', 0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},        // huge array
      {0xA1, 0x61, 'a', 0x7F, 0x41, 0x00, 0xFF},                                      // byte chunk in a text
      {0xA1, 0x61, 'a', 0x9F, 0x01},                                                  // unterminated array
      {0xA1, 0x61, 'a', 0xFF},                                                        // stray break
      {0xA1, 0x61, 'a', 0xBF, 0x01, 0xFF},                                            // half a pair
      {0xA1, 0x61, 'a', 0xC1},                                                        // tag without item
      {0xA1, 0x61, 'a', 0x1C},                                                        // reserved head
      {0xA2, 0x61, 'a', 0x01},                                                        // one pair short
  };
  for (const Bytes& bytes : hostile) {
    CborLabelReader r;
    EXPECT_FALSE(r.Parse(bytes, kLabels)) << testing::PrintToString(bytes);
  }
}

// A million nested arrays exceed kMaxNesting, so the whole parse fails.
TEST(CborLabelReader, DeepNestingIsCappedNotRecursed) {
  // "a": 1 000 000 nested one-item arrays, then "b": 1.
  Bytes deep = {0xA2, 0x61, 'a'};
  deep.insert(deep.end(), 1000000, 0x81);
  deep.push_back(0x00);
  deep.insert(deep.end(), {0x61, 'b', 0x01});
  CborLabelReader r;
  EXPECT_FALSE(r.Parse(deep, kLabels));

  // Nesting within the cap is skipped and later labels are found.
  Bytes shallow = {0xA2, 0x61, 'a'};
  // Exactly kMaxNesting nested arrays are accepted, so the cap includes that depth.
  shallow.insert(shallow.end(), CborLabelReader::kMaxNesting, 0x81);
  shallow.push_back(0x00);
  shallow.insert(shallow.end(), {0x61, 'b', 0x01});
  // The same reader is reused after its failed Parse, so a new Parse must start from a clean
  // state.
  ASSERT_TRUE(r.Parse(shallow, kLabels));
  int64_t v = 0;
  EXPECT_TRUE(r.GetInt64("b", v));
}

}  // namespace
