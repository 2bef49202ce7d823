#include "settings/SettingsFileText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Characters from U+10FE00 up are never taken from the file as text, so that they can stand for
// what the toolkit cannot hold: U+10FF00 + b for a byte b that is not text (a NUL, a byte that is
// not UTF-8, a CR that ends no line), and a line "#" U+10FE00 for an empty line, which the toolkit
// would drop. A character of that range in the file is kept as its four bytes.
constexpr uint32_t kReservedFirst = 0x10FE00;
constexpr uint32_t kByteBase = 0x10FF00;
constexpr uint32_t kEmptyLine = 0x10FE00;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence that `text` begins with, and its character; 0 when
// it begins with none (a stray, overlong or cut sequence, a surrogate, a value past U+10FFFF).
size_t Utf8Sequence(std::string_view text, uint32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n;
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  } else if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    n = 2;
    cp = p[0] & 0x1F;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    n = 3;
    cp = p[0] & 0x0F;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    n = 4;
    cp = p[0] & 0x07;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsUtf8WithoutNul(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text.substr(i), cp);
    if (n == 0 || cp == 0) return false;
    i += n;
  }
  return true;
}

// UTF-16 text as UTF-8; false when it is not well-formed UTF-16.
bool Utf16ToUtf8(std::string_view in, bool bigEndian, std::string& out) {
  if (in.size() % 2 != 0) return false;
  auto unit = [&](size_t i) -> uint32_t {
    const auto* b = reinterpret_cast<const unsigned char*>(in.data()) + i;
    return bigEndian ? (uint32_t{b[0]} << 8 | b[1]) : (uint32_t{b[1]} << 8 | b[0]);
  };
  for (size_t i = 0; i < in.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 4 > in.size()) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, cp);
  }
  return true;
}

// UTF-8 as UTF-16; a byte that is not UTF-8 (none comes from a UTF-16 file) becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view in, bool bigEndian) {
  std::string out;
  out.reserve(in.size() * 2);
  auto put = [&](uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  for (size_t i = 0; i < in.size();) {
    uint32_t cp = 0;
    size_t n = Utf8Sequence(in.substr(i), cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += n;
  }
  return out;
}

// In a file whose lines end in CR LF and in LF, each line given to the toolkit begins with a mark
// of its own end: white space the toolkit skips before a key, a group or a comment, and keeps with
// every line it does not change. A line the toolkit writes anew begins with neither.
constexpr char kLfMark = '\v';
constexpr char kCrLfMark = '\f';

// The file's text as the toolkit takes it without loss: well-formed UTF-8 without NUL, lone CR or
// reserved characters, "\n" line ends, no empty line, and the marks of the line ends when lines end
// in both ways (`mixed`). `crlf`: every line end was CR LF, or most were when `mixed`.
std::string ToToolkitText(std::string_view text, bool& crlf, bool& mixed, size_t& oddLine) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t line = 1;
  std::vector<bool> crlfEnds;  // of each line that ends
  oddLine = 0;
  auto endLine = [&] {
    if (out.empty() || out.back() == '\n') {
      out += '#';
      AppendUtf8(out, kEmptyLine);
    }
    out += '\n';
    ++line;
  };
  auto escape = [&](char byte, bool odd) {
    AppendUtf8(out, kByteBase + static_cast<unsigned char>(byte));
    if (odd && oddLine == 0) oddLine = line;
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      crlfEnds.push_back(c == '\r');
      endLine();
      i += c == '\n' ? 1 : 2;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text.substr(i), cp);
    if (n == 0 || cp == 0) {
      escape(c, true);
      i += 1;
    } else if (c == '\r' || cp >= kReservedFirst) {
      for (size_t k = 0; k < n; ++k) escape(text[i + k], false);
      i += n;
    } else {
      out.append(text.data() + i, n);
      i += n;
    }
  }
  const size_t crlfCount = static_cast<size_t>(std::count(crlfEnds.begin(), crlfEnds.end(), true));
  mixed = crlfCount > 0 && crlfCount < crlfEnds.size();
  crlf = crlfCount > crlfEnds.size() - crlfCount;
  if (!mixed) return out;
  // A last line without an end gets the end most lines have, as lines the toolkit writes do.
  std::string marked;
  marked.reserve(out.size() + crlfEnds.size() + 1);
  size_t index = 0;
  for (size_t start = 0; start < out.size(); ++index) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    marked += index < crlfEnds.size() ? (crlfEnds[index] ? kCrLfMark : kLfMark) : (crlf ? kCrLfMark : kLfMark);
    marked.append(out, start, end - start);
    start = end;
  }
  return marked;
}

// The toolkit's text (its lines end in "\n") with every stand-in turned back into what it stood for.
// `crlf`: lines end in CR LF. `read`: when the file's lines ended in both ways, the text the
// toolkit was given, whose lines begin with the marks of their ends (empty otherwise).
std::string FromToolkitText(std::string_view text, bool crlf, std::string_view read) {
  std::string emptyLine = "#";
  AppendUtf8(emptyLine, kEmptyLine);
  std::string out;
  out.reserve(text.size());
  auto put = [&](std::string_view line, bool crlfEnd, bool ended) {
    if (line != emptyLine) {
      const auto* b = reinterpret_cast<const unsigned char*>(line.data());
      for (size_t i = 0; i < line.size(); ++i) {
        // U+10FF00..U+10FFFF: F4 8F BC..BF 80..BF, the byte in the last two's low bits.
        if (i + 3 < line.size() && b[i] == 0xF4 && b[i + 1] == 0x8F && (b[i + 2] & 0xFC) == 0xBC) {
          out += static_cast<char>((b[i + 2] & 0x03) << 6 | (b[i + 3] & 0x3F));
          i += 3;
        } else {
          out += line[i];
        }
      }
    }
    if (ended) out += crlfEnd ? "\r\n" : "\n";
  };
  auto marked = [](std::string_view line) { return !line.empty() && (line[0] == kLfMark || line[0] == kCrLfMark); };
  // With marks: a marked line is one the toolkit kept, and keeps its end. Between two kept lines,
  // the lines the toolkit wrote anew begin with those that replace the lines it left out there (a
  // changed line is written in its place, a new key after its group's last key): when there are no
  // fewer of them, the first ones take the ends of the lines left out, one for one. The others take
  // the end most lines of the file have.
  std::vector<std::string_view> readLines;
  for (size_t start = 0; start < read.size();) {
    const size_t end = std::min(read.find('\n', start), read.size());
    readLines.push_back(read.substr(start, end - start));
    start = end + 1;
  }
  size_t nextRead = 0;                    // the first line read that was not kept yet
  std::vector<std::string_view> written;  // lines the toolkit wrote anew since the last kept line
  auto putWritten = [&](size_t leftOut) {
    for (size_t i = 0; i < written.size(); ++i) {
      const bool replaces = i < leftOut && leftOut <= written.size();
      put(written[i], replaces ? readLines[nextRead + i][0] == kCrLfMark : crlf, true);
    }
    written.clear();
  };
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (read.empty()) {
      put(line, crlf, ended);
    } else if (!ended) {
      put(marked(line) ? line.substr(1) : line, crlf, false);
    } else if (!marked(line)) {
      written.push_back(line);
    } else {
      size_t kept = nextRead;
      while (kept < readLines.size() && readLines[kept] != line) ++kept;
      if (kept == readLines.size()) {
        putWritten(0);
        put(line.substr(1), line[0] == kCrLfMark, true);
        continue;
      }
      putWritten(kept - nextRead);
      put(line.substr(1), line[0] == kCrLfMark, true);
      nextRead = kept + 1;
    }
  }
  putWritten(readLines.size() - nextRead);
  return out;
}

}  // namespace

wxString ProgramText(const wxString& stored) {
  auto isStandIn = [](wxUniChar c) { return c.GetValue() >= kByteBase && c.GetValue() <= kByteBase + 0xFF; };
  if (std::none_of(stored.begin(), stored.end(), isStandIn)) return stored;
  std::string bytes;
  for (const wxUniChar c : stored) {
    if (isStandIn(c))
      bytes += static_cast<char>(c.GetValue() - kByteBase);
    else
      AppendUtf8(bytes, c.GetValue());
  }
  wxString text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    uint32_t cp = 0;
    size_t n = Utf8Sequence(std::string_view(bytes).substr(i), cp);
    if (n == 0) {
      cp = static_cast<unsigned char>(bytes[i]);
      n = 1;
    }
    text += wxUniChar(cp == 0 ? 0xFFFD : cp);
    i += n;
  }
  return text;
}

wxString ToolkitText(const wxString& value) {
  auto reserved = [](wxUniChar c) { return c.GetValue() >= kReservedFirst; };
  if (std::none_of(value.begin(), value.end(), reserved)) return value;
  wxString text;
  for (const wxUniChar c : value) {
    if (!reserved(c)) {
      text += c;
      continue;
    }
    std::string bytes;
    AppendUtf8(bytes, c.GetValue());
    for (const char byte : bytes) text += wxUniChar(kByteBase + static_cast<unsigned char>(byte));
  }
  return text;
}

std::string SettingsFileText(const std::string& bytes, SettingsFileForm& form, size_t& oddLine) {
  form = SettingsFileForm();
  for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (bytes.compare(0, std::strlen(mark), mark) == 0) {
      form.bom = mark;
      break;
    }
  }
  std::string_view rest(bytes);
  rest.remove_prefix(form.bom.size());
  // Text after a UTF-16 mark that is good UTF-8 is read as UTF-8, as the mark's bytes are kept.
  std::string decoded;
  if (form.bom.size() == 2 && !IsUtf8WithoutNul(rest) && Utf16ToUtf8(rest, form.bom[0] == '\xFE', decoded)) {
    form.utf16 = true;
    rest = decoded;
  }
  std::string text = ToToolkitText(rest, form.crlf, form.mixedEnds, oddLine);
  if (form.mixedEnds) form.text = text;
  return text;
}

std::string SettingsFileBytes(const std::string& text, const SettingsFileForm& form) {
  std::string bytes = FromToolkitText(text, form.crlf, form.text);
  if (form.utf16) bytes = Utf8ToUtf16(bytes, form.bom[0] == '\xFE');
  return form.bom + bytes;
}
