#include "settings/CborMap.h"

#include <cbor.h>

#include <algorithm>
#include <limits>

// ---- Encoder ----

void CborMapWriter::Head(int major, uint64_t argument) {
  const uint8_t mt = static_cast<uint8_t>(major << 5);
  if (argument < 24) {
    body_.push_back(static_cast<uint8_t>(mt | argument));
    return;
  }
  int bytes;
  if (argument <= 0xFF) {
    body_.push_back(mt | 24);
    bytes = 1;
  } else if (argument <= 0xFFFF) {
    body_.push_back(mt | 25);
    bytes = 2;
  } else if (argument <= 0xFFFFFFFFull) {
    body_.push_back(mt | 26);
    bytes = 4;
  } else {
    body_.push_back(mt | 27);
    bytes = 8;
  }
  for (int i = bytes - 1; i >= 0; --i) body_.push_back(static_cast<uint8_t>(argument >> (8 * i)));
}

void CborMapWriter::Text(std::string_view utf8) {
  Head(3, utf8.size());
  body_.insert(body_.end(), utf8.begin(), utf8.end());
}

void CborMapWriter::AddInt64(std::string_view label, int64_t value) {
  Text(label);
  if (value >= 0)
    Head(0, static_cast<uint64_t>(value));
  else
    Head(1, ~static_cast<uint64_t>(value));  // -1 - value, without overflow at INT64_MIN
  ++pairs_;
}

void CborMapWriter::AddBool(std::string_view label, bool value) {
  Text(label);
  body_.push_back(value ? 0xF5 : 0xF4);
  ++pairs_;
}

void CborMapWriter::AddText(std::string_view label, std::string_view utf8) {
  Text(label);
  Text(utf8);
  ++pairs_;
}

void CborMapWriter::AddBytes(std::string_view label, std::span<const uint8_t> bytes) {
  Text(label);
  Head(2, bytes.size());
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  ++pairs_;
}

std::vector<uint8_t> CborMapWriter::Finish() const {
  CborMapWriter head;
  head.Head(5, pairs_);
  std::vector<uint8_t> out;
  out.reserve(head.body_.size() + body_.size());
  out.insert(out.end(), head.body_.begin(), head.body_.end());
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

// ---- Decoder ----

namespace {

// One decoded head (with the contents of a definite string), as libcbor's streaming decoder
// reports it.
struct Event {
  enum Type {
    None,
    UInt,
    NegInt,
    Bytes,
    Text,
    BytesStart,
    TextStart,
    Array,
    IndefArray,
    Map,
    IndefMap,
    Tag,
    Float,
    Null,
    Undefined,
    Bool,
    Break
  } type = None;
  uint64_t value = 0;  // integer argument, collection size or tag number
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool boolValue = false;
};

Event& Ctx(void* ctx) { return *static_cast<Event*>(ctx); }
void OnUInt8(void* c, uint8_t v) { Ctx(c) = {Event::UInt, v}; }
void OnUInt16(void* c, uint16_t v) { Ctx(c) = {Event::UInt, v}; }
void OnUInt32(void* c, uint32_t v) { Ctx(c) = {Event::UInt, v}; }
void OnUInt64(void* c, uint64_t v) { Ctx(c) = {Event::UInt, v}; }
void OnNeg8(void* c, uint8_t v) { Ctx(c) = {Event::NegInt, v}; }
void OnNeg16(void* c, uint16_t v) { Ctx(c) = {Event::NegInt, v}; }
void OnNeg32(void* c, uint32_t v) { Ctx(c) = {Event::NegInt, v}; }
void OnNeg64(void* c, uint64_t v) { Ctx(c) = {Event::NegInt, v}; }
void OnBytes(void* c, cbor_data d, size_t n) { Ctx(c) = {Event::Bytes, 0, d, n}; }
void OnBytesStart(void* c) { Ctx(c) = {Event::BytesStart}; }
void OnText(void* c, cbor_data d, size_t n) { Ctx(c) = {Event::Text, 0, d, n}; }
void OnTextStart(void* c) { Ctx(c) = {Event::TextStart}; }
void OnArray(void* c, size_t n) { Ctx(c) = {Event::Array, n}; }
void OnIndefArray(void* c) { Ctx(c) = {Event::IndefArray}; }
void OnMap(void* c, size_t n) { Ctx(c) = {Event::Map, n}; }
void OnIndefMap(void* c) { Ctx(c) = {Event::IndefMap}; }
void OnTag(void* c, uint64_t v) { Ctx(c) = {Event::Tag, v}; }
void OnFloat(void* c, float) { Ctx(c) = {Event::Float}; }
void OnDouble(void* c, double) { Ctx(c) = {Event::Float}; }
void OnNull(void* c) { Ctx(c) = {Event::Null}; }
void OnUndefined(void* c) { Ctx(c) = {Event::Undefined}; }
void OnBool(void* c, bool v) {
  Ctx(c) = {Event::Bool};
  Ctx(c).boolValue = v;
}
void OnBreak(void* c) { Ctx(c) = {Event::Break}; }

const cbor_callbacks kCallbacks = {
    .uint8 = OnUInt8,
    .uint16 = OnUInt16,
    .uint32 = OnUInt32,
    .uint64 = OnUInt64,
    .negint64 = OnNeg64,
    .negint32 = OnNeg32,
    .negint16 = OnNeg16,
    .negint8 = OnNeg8,
    .byte_string_start = OnBytesStart,
    .byte_string = OnBytes,
    .string = OnText,
    .string_start = OnTextStart,
    .indef_array_start = OnIndefArray,
    .array_start = OnArray,
    .indef_map_start = OnIndefMap,
    .map_start = OnMap,
    .tag = OnTag,
    .float2 = OnFloat,
    .float4 = OnFloat,
    .float8 = OnDouble,
    .undefined = OnUndefined,
    .null = OnNull,
    .boolean = OnBool,
    .indef_break = OnBreak,
};

class Walker {
 public:
  explicit Walker(std::span<const uint8_t> data) : data_(data) {}

  // Decodes the next head; false at the end of the data or on a malformed head.
  bool Next(Event& ev) {
    if (pos_ >= data_.size()) return false;
    ev = Event{};
    const cbor_decoder_result r = cbor_stream_decode(data_.data() + pos_, data_.size() - pos_, &kCallbacks, &ev);
    if (r.status != CBOR_DECODER_FINISHED || r.read == 0 || r.read > data_.size() - pos_ || ev.type == Event::None)
      return false;
    if (ev.type == Event::Bytes || ev.type == Event::Text) {
      // The contents must lie inside the data (the decoder claims them; checked again here).
      const uint8_t* begin = data_.data();
      if (ev.data < begin || ev.length > data_.size() ||
          static_cast<size_t>(ev.data - begin) > data_.size() - ev.length)
        return false;
    }
    pos_ += r.read;
    return true;
  }

  // Skips the rest of the item that starts with `ev`. Collections are followed with an explicit
  // stack capped at kMaxNesting levels; each level counts the items it still expects.
  bool SkipRest(Event ev) {
    struct Level {
      uint64_t remaining;  // items still expected (definite length)
      bool indefinite;
      bool isMap;
      uint64_t seen;  // items seen (an indefinite map must end after a whole pair)
    };
    std::vector<Level> stack;
    bool afterTag = false;
    for (;;) {
      bool complete = false;  // `ev` completes one item
      switch (ev.type) {
        case Event::Tag:  // the tag and the item it tags count as one item
          afterTag = true;
          if (!Next(ev)) return false;
          continue;
        case Event::BytesStart:
        case Event::TextStart: {
          const Event::Type chunk = ev.type == Event::BytesStart ? Event::Bytes : Event::Text;
          for (;;) {
            if (!Next(ev)) return false;
            if (ev.type == Event::Break) break;
            if (ev.type != chunk) return false;
          }
          complete = true;
          break;
        }
        case Event::Array:
        case Event::Map: {
          // Each item takes at least one byte, so a larger count cannot be complete.
          if (ev.value > data_.size()) return false;
          const uint64_t items = ev.type == Event::Map ? ev.value * 2 : ev.value;
          if (items == 0) {
            complete = true;
          } else {
            if (stack.size() >= static_cast<size_t>(CborLabelReader::kMaxNesting)) return false;
            stack.push_back({items, false, ev.type == Event::Map, 0});
          }
          break;
        }
        case Event::IndefArray:
        case Event::IndefMap:
          if (stack.size() >= static_cast<size_t>(CborLabelReader::kMaxNesting)) return false;
          stack.push_back({0, true, ev.type == Event::IndefMap, 0});
          break;
        case Event::Break:
          if (afterTag || stack.empty() || !stack.back().indefinite) return false;
          if (stack.back().isMap && stack.back().seen % 2 != 0) return false;
          stack.pop_back();
          complete = true;
          break;
        case Event::None: return false;
        default: complete = true; break;
      }
      afterTag = false;
      // A completed item counts in its collection; a collection that is full is itself an item.
      while (complete) {
        if (stack.empty()) return true;
        Level& top = stack.back();
        if (top.indefinite) {
          ++top.seen;
          complete = false;
        } else if (--top.remaining == 0) {
          stack.pop_back();
        } else {
          complete = false;
        }
      }
      if (!Next(ev)) return false;
    }
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

bool CborLabelReader::Parse(std::span<const uint8_t> data, std::span<const std::string_view> wanted) {
  entries_.clear();
  ok_ = false;
  Walker walker(data);
  Event ev;
  if (!walker.Next(ev)) return false;
  bool indefinite = ev.type == Event::IndefMap;
  if (ev.type != Event::Map && !indefinite) return false;
  if (!indefinite && ev.value > data.size()) return false;  // each pair takes at least two bytes
  const uint64_t pairs = ev.value;
  std::vector<Entry> found;
  for (uint64_t i = 0; indefinite || i < pairs; ++i) {
    // Label.
    if (!walker.Next(ev)) return false;
    if (indefinite && ev.type == Event::Break) break;
    std::string_view label;
    bool haveLabel = false;
    if (ev.type == Event::Text) {
      label = std::string_view(reinterpret_cast<const char*>(ev.data), ev.length);
      haveLabel = std::find(wanted.begin(), wanted.end(), label) != wanted.end();
    } else if (ev.type == Event::Break || !walker.SkipRest(ev)) {
      return false;
    }
    // Value.
    if (!walker.Next(ev) || ev.type == Event::Break) return false;
    Entry entry;
    entry.label = label;
    switch (ev.type) {
      case Event::UInt:
        entry.kind =
            ev.value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Kind::Int : Kind::IntOutOfRange;
        entry.intValue = static_cast<int64_t>(ev.value);
        break;
      case Event::NegInt:
        // The value is -1 - argument.
        entry.kind =
            ev.value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Kind::Int : Kind::IntOutOfRange;
        entry.intValue = -1 - static_cast<int64_t>(ev.value & 0x7FFFFFFFFFFFFFFFull);
        break;
      case Event::Bool:
        entry.kind = Kind::Bool;
        entry.boolValue = ev.boolValue;
        break;
      case Event::Text:
        entry.kind = Kind::Text;
        entry.data = {ev.data, ev.length};
        break;
      case Event::Bytes:
        entry.kind = Kind::Bytes;
        entry.data = {ev.data, ev.length};
        break;
      default:
        entry.kind = Kind::Other;
        if (!walker.SkipRest(ev)) return false;
        break;
    }
    if (!haveLabel) continue;
    auto same = std::find_if(found.begin(), found.end(), [&](const Entry& e) { return e.label == label; });
    if (same != found.end())
      same->duplicate = true;
    else
      found.push_back(entry);
  }
  entries_ = std::move(found);
  ok_ = true;
  return true;
}

const CborLabelReader::Entry* CborLabelReader::Find(std::string_view label, Kind kind) const {
  if (!ok_) return nullptr;
  for (const Entry& e : entries_)
    if (e.label == label) return (e.duplicate || e.kind != kind) ? nullptr : &e;
  return nullptr;
}

bool CborLabelReader::GetInt64(std::string_view label, int64_t& value) const {
  const Entry* e = Find(label, Kind::Int);
  if (e) value = e->intValue;
  return e != nullptr;
}

bool CborLabelReader::GetBool(std::string_view label, bool& value) const {
  const Entry* e = Find(label, Kind::Bool);
  if (e) value = e->boolValue;
  return e != nullptr;
}

bool CborLabelReader::GetText(std::string_view label, std::string_view& utf8) const {
  const Entry* e = Find(label, Kind::Text);
  if (e) utf8 = std::string_view(reinterpret_cast<const char*>(e->data.data()), e->data.size());
  return e != nullptr;
}

bool CborLabelReader::GetBytes(std::string_view label, std::span<const uint8_t>& bytes) const {
  const Entry* e = Find(label, Kind::Bytes);
  if (e) bytes = e->data;
  return e != nullptr;
}
