#include "settings/SharedFileConfig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/OutputFiles.h"
#include "settings/ConfigStore.h"
#include "settings/FilePaths.h"

namespace {

int OpenNoInterrupt(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ReadAll(int fd, std::string& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, std::string_view name) {
  return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

// The folder's path without links, "." or ".." (as it is when it cannot be resolved), so that
// every copy names a file in it alike.
std::string ResolvedFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return folder;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// `path` in its resolved folder, as every copy names it.
std::string InResolvedFolder(const std::string& path) { return InFolder(ResolvedFolder(FolderOf(path)), NameOf(path)); }

// The file a write replaces: `path`, or the file the symbolic link `path` names, link after link
// (the last may name a file that does not exist yet), in its resolved folder. False when a link
// cannot be read or after as many links as the system follows.
bool FileBehindLinks(const std::string& path, std::string& target) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == 40) {
      errno = ELOOP;
      return false;
    }
    char text[4096];
    const ssize_t n = ::readlink(target.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) == sizeof text) return false;
    const std::string named(text, static_cast<size_t>(n));
    target = named[0] == '/' ? named : InFolder(FolderOf(target), named);
  }
  target = InResolvedFolder(target);
  return true;
}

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

// A stored value as the program takes it. A value that holds stand-ins of bytes is those bytes,
// read sequence by sequence: each well-formed UTF-8 sequence is its character, and each byte that
// begins none is read as Latin-1, as the toolkit reads bytes that are not UTF-8, so that one stray
// byte does not change how the UTF-8 beside it reads. A NUL, which no text the program hands on can
// hold, reads as U+FFFD.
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

// A value the program writes, as the toolkit's text: a character of the range that stands for
// bytes is written as its own UTF-8 bytes, as such a character in the file is read.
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

// The toolkit reports the lines it cannot parse; `quiet` keeps it from reporting them again each
// time the same file is read.
std::unique_ptr<wxFileConfig> ParseConfig(const std::string& text, bool quiet) {
  std::optional<wxLogNull> silence;
  if (quiet) silence.emplace();
  wxMemoryInputStream in(text.data(), text.size());
  auto config = std::make_unique<wxFileConfig>(in, wxConvUTF8);
  config->SetExpandEnvVars(false);
  config->SetRecordDefaults(false);
  return config;
}

// A temporary file of this program's is named after the file it replaces, with a fixed marker and
// twelve letters and digits: ".settings.conf.tmp-brannock-x7Rk2QpZ0aLm". The lock file can be
// written by anyone who can write the folder, so what it names is removed only when it has that
// form, which no person gives a file (a backup such as ".settings.conf.backup" or a copy such as
// ".settings.conf.orig01" never has it). The temporaries of earlier versions, named with six
// letters and digits after ".settings.conf.", are left alone.
constexpr std::string_view kTemporaryMarker = ".tmp-brannock-";
constexpr size_t kTemporaryLetters = 12;

// The start of the names of the temporaries that replace `target`.
std::string TemporaryPrefix(const std::string& target) { return "." + NameOf(target) + std::string(kTemporaryMarker); }

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryLetters || name.substr(0, prefix.size()) != prefix) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// What a lock file that is not a file is, for the error that refuses it.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// Opens the lock file `path` to read and write it, made when it is not there. The holder of the
// lock writes the lock file (it names its temporary there), so a lock file that is not a file of
// its own is refused, never followed or opened for writing: a symbolic link (which would have the
// record written over the file it names, a file of the user's), a folder, a named pipe (whose open
// would wait for a writer), a device or a socket. -1 when it cannot be opened; `problem` then says
// what the lock file is when that is why, and is empty otherwise (errno tells).
int OpenLockFile(const std::string& path, std::string& problem) {
  problem.clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    problem = KindOf(st.st_mode);
    return -1;
  }
  // Made in place of what the check saw between it and the open: O_NOFOLLOW fails on a link, and
  // O_NONBLOCK keeps the open of a pipe from waiting.
  const int fd = OpenNoInterrupt(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ELOOP) problem = KindOf(S_IFLNK);
    return -1;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    problem = KindOf(st.st_mode);
    ok = false;
  }
  const int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
  if (!ok || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The lock file, and its exclusive lock once had, held while the object lives. The constructor
// only tries the lock; Wait waits for it as long as another holder keeps it.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(OpenLockFile(path, problem_)) {
    if (fd_ < 0) return;
    held_ = Take(LOCK_EX | LOCK_NB);
    busy_ = !held_ && errno == EWOULDBLOCK;
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock cannot be had (the lock file cannot be opened or locked).
  bool Wait() {
    if (busy_) held_ = Take(LOCK_EX);
    busy_ = false;
    return held_;
  }
  bool Held() const { return held_; }
  // Another holder keeps the lock.
  bool Busy() const { return busy_; }
  int Fd() const { return fd_; }
  // What the lock file is when it was refused for not being a file; empty otherwise.
  const std::string& Problem() const { return problem_; }

 private:
  bool Take(int operation) {
    int rc;
    do {
      rc = ::flock(fd_, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  std::string problem_;
  int fd_;
  bool held_ = false;
  bool busy_ = false;
};

// The lock file beside the name `file` (in its folder with the links resolved).
std::string LockBesideName(const std::string& file) { return InResolvedFolder(file) + ".lock"; }

// The lock file that keeps the copies apart: the one beside the file the links of `file` end at, or
// beside the name when the links cannot be followed.
std::string LockBehindLinks(const std::string& file) {
  std::string target;
  return FileBehindLinks(file, target) ? target + ".lock" : LockBesideName(file);
}

// Holds the locks of the configuration file `file` while it lives. Copies may reach one file
// through different symbolic links, so the lock that keeps them apart is the lock file beside the
// file the links end at (the file a write replaces). When `file` is a link, the lock file beside
// it is held too, as earlier versions hold only that one. Both are taken in the order of their
// paths (each in its resolved folder), the same in every copy, so that no copy waits for a lock
// while it holds one the other waits for. A link changed while this copy waited is followed anew.
// With `wait`, another holder's hold is waited for to its end; without, a lock that another holder
// keeps leaves this one holding none (Busy).
class SettingsLock {
 public:
  SettingsLock(const std::string& file, bool wait) {
    const std::string byName = LockBesideName(file);
    for (int attempt = 0; attempt < 40; ++attempt) {
      std::string target;
      const bool resolved = FileBehindLinks(file, target);
      // A link that cannot be followed is only the name's: the write then reports the file.
      const std::string behindLinks = resolved ? target + ".lock" : byName;
      const bool both = behindLinks != byName;
      const std::string& firstPath = both ? std::min(behindLinks, byName) : behindLinks;
      if (!Take(first_, firstPath, wait)) return;
      if (both) {
        const std::string& secondPath = std::max(behindLinks, byName);
        // Another name of the same lock file (a hard link) would wait for this copy's own lock.
        struct stat held {};
        struct stat other {};
        const bool same = ::fstat(first_->Fd(), &held) == 0 && ::lstat(secondPath.c_str(), &other) == 0 &&
                          held.st_dev == other.st_dev && held.st_ino == other.st_ino;
        if (!same && !Take(second_, secondPath, wait)) {
          first_.reset();
          return;
        }
      }
      const bool secondIsBehindLinks = both && behindLinks != firstPath && second_;
      recordFd_ = secondIsBehindLinks ? second_->Fd() : first_->Fd();
      std::string now;
      if (!resolved || (FileBehindLinks(file, now) && now == target)) return;
      recordFd_ = -1;
      second_.reset();
      first_.reset();
    }
    failedPath_ = byName;
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  bool Held() const { return recordFd_ >= 0; }
  // Another holder keeps a lock that this one, without waiting, did not take.
  bool Busy() const { return busy_; }
  // The lock file beside the file the links end at, which names its holder's temporary.
  int Fd() const { return recordFd_; }
  // Why the lock could not be taken.
  wxString Failure() const {
    if (problem_.empty())
      return wxString::Format("Cannot lock the configuration file \"%s\".", PathFromBytes(failedPath_));
    return wxString::Format(
        "Cannot write the configuration file: its lock file \"%s\" is %s, not a file. Once it is removed, the "
        "program makes a new one.",
        PathFromBytes(failedPath_), problem_);
  }

 private:
  bool Take(std::optional<FileLock>& lock, const std::string& path, bool wait) {
    lock.emplace(path);
    if (wait) lock->Wait();
    if (lock->Held()) return true;
    busy_ = lock->Busy();
    failedPath_ = path;
    problem_ = lock->Problem();
    lock.reset();
    return false;
  }

  std::optional<FileLock> first_, second_;
  int recordFd_ = -1;
  bool busy_ = false;
  std::string failedPath_;
  std::string problem_;
};

// The lock file names the temporary file its holder writes, from before the temporary is made until
// it is renamed or removed: the name and a line end, or nothing.
bool NameTemporaryInLockFile(int lockFd, const std::string& name) {
  // Only a file of its own is written: one that has become something else since it was opened is
  // not, and one that has another name too (a hard link someone made) is left as it is, as the
  // record would change that file; its holder's temporary is then named nowhere.
  struct stat st {};
  if (::fstat(lockFd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (st.st_nlink > 1) return true;
  const std::string record = name.empty() ? std::string() : name + "\n";
  for (size_t done = 0; done < record.size();) {
    const ssize_t n = ::pwrite(lockFd, record.data() + done, record.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(lockFd, static_cast<off_t>(record.size())) == 0;
}

// The temporary the lock file names, when it is one of this program's in `folder`; empty otherwise.
// The lock file is read only as far as such a name can reach.
std::string TemporaryNamedInLockFile(int lockFd, const std::string& folder, std::string_view prefix) {
  const std::string start = InFolder(folder, "");
  std::string record(start.size() + prefix.size() + kTemporaryLetters + 2, '\0');
  size_t size = 0;
  while (size < record.size()) {
    const ssize_t n = ::pread(lockFd, record.data() + size, record.size() - size, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  record.resize(size);
  if (record.empty() || record.back() != '\n') return std::string();
  record.pop_back();
  if (record.compare(0, start.size(), start) == 0 &&
      IsTemporaryName(std::string_view(record).substr(start.size()), prefix))
    return record;
  return std::string();
}

// The letters and digits that end a temporary's name.
std::string RandomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937_64 rng((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(::getpid()));
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (size_t i = 0; i < kTemporaryLetters; ++i) letters += kLetters[pick(rng)];
  return letters;
}

// Whether `now`, a counter's value, is still at `from` or on its way from there to `to`: a counter
// starts again at 0 past the largest number.
bool OnTheWay(long now, long from, long to) { return from <= to ? now >= from && now < to : now >= from || now < to; }

}  // namespace

// The lock file and a wait for its lock. A wait that goes on past the bound runs in a thread of its
// own, which owns the object with the copy until the wait ends; the copy takes the lock from it
// then, or, when it has given up on the lock, the thread lets the lock go.
struct SharedFileConfig::LockWait {
  // Tries the locks of the configuration file `path`, without waiting.
  explicit LockWait(const std::string& path) : file(path) { lock.emplace(file, false); }
  int Fd() const { return lock->Fd(); }
  // Waits for the locks to the end of another holder's hold.
  void Wait() {
    lock.reset();
    lock.emplace(file, true);
  }

  const std::string file;
  std::optional<SettingsLock> lock;
  std::mutex mutex;
  std::condition_variable ended;
  bool waiting = false;  // a thread waits for the lock
};

namespace {

// The system's text for the errno value `error`.
wxString ErrorText(int error) { return wxString::FromUTF8(std::generic_category().message(error)); }

// Why the lock could not be had: what the lock file is when it is not a file (errno then tells
// nothing), else the system's reason the lock file could not be opened or locked (`error`, the
// errno the attempt left).
wxString LockFailure(const SettingsLock& lock, int error) {
  wxString failure = lock.Failure();
  if (error == 0 || !failure.StartsWith("Cannot lock ")) return failure;
  failure.RemoveLast();  // its full stop
  return failure + ": " + ErrorText(error) + ".";
}

// A change's key or group from the root: `key` as it was given, relative to the group `path`.
wxString FromTheRoot(const wxString& path, const wxString& key) {
  if (key.StartsWith("/")) return key;
  return (path == "/" ? wxString() : path) + "/" + key;
}

}  // namespace

SharedFileConfig::SharedFileConfig(const wxString& path)
    : file_(PathBytes(path)), cache_(ParseConfig(std::string(), true)) {
  Refresh(true);
}

std::string SharedFileConfig::ToText(const std::string& bytes, FileForm& form, size_t& oddLine) {
  form = FileForm();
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

std::string SharedFileConfig::ToBytes(const std::string& text, const FileForm& form) {
  std::string bytes = FromToolkitText(text, form.crlf, form.text);
  if (form.utf16) bytes = Utf8ToUtf16(bytes, form.bom[0] == '\xFE');
  return form.bom + bytes;
}

SharedFileConfig::~SharedFileConfig() {
  // Nobody comes back for a write left to the waiting thread now. At the end, a copy with bounded
  // waits waits for the lock once more, at most its bound, also for a hold it waited for already.
  // Changes that cannot be written then are lost, whatever kept them from the file, and the user
  // is told so on standard error: the program is ending, its log shows nothing any more, and a
  // message window now would keep it from ending.
  onWaiting_ = nullptr;
  ending_ = true;
  if (!pending_.empty() && !FlushWithin(bound_.value_or(std::chrono::milliseconds(0))))
    std::fputs(UnsavedChangesReport().c_str(), stderr);
  // A thread that still waits lets the lock go as soon as it has it.
  wait_.reset();
  if (heldFd_ >= 0) ::close(heldFd_);
}

void SharedFileConfig::BoundLockWaits(std::chrono::milliseconds bound, std::function<void()> onWaiting) {
  bound_ = bound;
  onWaiting_ = std::move(onWaiting);
}

std::chrono::milliseconds SharedFileConfig::WaitNow() const {
  return wait_ ? std::chrono::milliseconds(0) : bound_.value_or(std::chrono::milliseconds(0));
}

SharedFileConfig::LockTaken SharedFileConfig::TakeLock(std::shared_ptr<LockWait>& held,
                                                       std::chrono::milliseconds wait) {
  if (!wait_) {
    auto fresh = std::make_shared<LockWait>(file_);
    if (fresh->lock->Held()) {
      held = std::move(fresh);
      return LockTaken::kHeld;
    }
    if (!fresh->lock->Busy()) {
      lockFailure_ = LockFailure(*fresh->lock, errno);
      return LockTaken::kFailed;
    }
    bool threadStarted = false;
    if (bound_) {
      fresh->waiting = true;
      auto error = std::make_shared<int>(0);
      try {
        std::thread([fresh, error] {
          fresh->Wait();
          const int ended = errno;
          std::lock_guard<std::mutex> guard(fresh->mutex);
          *error = ended;
          fresh->waiting = false;
          fresh->ended.notify_all();
        }).detach();
        threadStarted = true;
        waitError_ = std::move(error);
      } catch (const std::system_error&) {
        fresh->waiting = false;
      }
    }
    if (!threadStarted) {
      // Without a bound, or without a thread to wait in, the wait is this thread's.
      fresh->Wait();
      if (!fresh->lock->Held()) {
        lockFailure_ = LockFailure(*fresh->lock, errno);
        return LockTaken::kFailed;
      }
      held = std::move(fresh);
      return LockTaken::kHeld;
    }
    wait_ = std::move(fresh);
  }
  {
    std::unique_lock<std::mutex> guard(wait_->mutex);
    if (!wait_->ended.wait_for(guard, wait, [this] { return !wait_->waiting; })) {
      guard.unlock();
      if (onWaiting_) onWaiting_();
      return LockTaken::kBusy;
    }
  }
  held = std::move(wait_);
  if (held->lock->Held()) return LockTaken::kHeld;
  lockFailure_ = LockFailure(*held->lock, *waitError_);
  held.reset();
  return LockTaken::kFailed;
}

bool SharedFileConfig::WriteWaitingChanges() {
  if (!wait_) return true;
  std::shared_ptr<LockWait> held;
  switch (TakeLock(held, std::chrono::milliseconds(0))) {
    case LockTaken::kBusy: return false;
    case LockTaken::kHeld:
      if (!pending_.empty()) WriteHoldingTheLock(held->Fd());
      return true;
    case LockTaken::kFailed:
      if (!pending_.empty()) NotWritten(lockFailure_);
      return true;
  }
  return true;
}

bool SharedFileConfig::Refresh(bool force) const {
  struct stat now {};
  const bool exists = ::stat(file_.c_str(), &now) == 0;
  if (!force) {
    struct stat held {};
    if (heldFd_ < 0 && !exists) return true;
    if (heldFd_ >= 0 && exists && ::fstat(heldFd_, &held) == 0 && SameFile(held, now)) return true;
  }

  std::string bytes;
  int fd = -1;
  if (exists || errno != ENOENT) {
    fd = OpenNoInterrupt(file_.c_str(), O_RDONLY);
    const bool opened = fd >= 0 || errno == ENOENT;
    if (!opened || (fd >= 0 && !ReadAll(fd, bytes))) {
      const wxString why = ErrorText(errno);
      failure_ = wxString::Format("Cannot read the configuration file \"%s\": %s.", PathFromBytes(file_), why);
      if (fd >= 0) ::close(fd);
      // Said once, not at every read while the file stays unreadable.
      if (!readFailed_ && !ending_) wxLogError("%s", failure_);
      readFailed_ = true;
      return false;
    }
  }
  readFailed_ = false;
  FileForm form;
  size_t oddLine = 0;
  auto fresh = ParseConfig(ToText(bytes, form, oddLine), parsedOnce_);
  if (oddLine != 0 && !parsedOnce_) {
    wxLogWarning(
        "Line %zu of the configuration file \"%s\" holds bytes that are not UTF-8 text; they are kept as they are.",
        oddLine, PathFromBytes(file_));
  }
  parsedOnce_ = true;
  form_ = form;
  for (const Change& change : pending_) Apply(*fresh, change);
  fresh->SetPath(path_);
  cache_ = std::move(fresh);
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
  return true;
}

bool SharedFileConfig::Apply(wxFileConfig& config, const Change& change) {
  config.SetPath(change.path);
  switch (change.kind) {
    case Change::kText: return config.Write(change.key, change.text);
    case Change::kLong: return config.Write(change.key, change.number);
    case Change::kBinary: return config.Write(change.key, change.binary);
    case Change::kDeleteEntry: return config.DeleteEntry(change.key, change.flag);
    case Change::kDeleteGroup: return config.DeleteGroup(change.key);
    case Change::kRenameEntry: return config.RenameEntry(change.key, change.text);
    case Change::kRenameGroup: return config.RenameGroup(change.key, change.text);
    case Change::kDeleteAll:
      // The cache has no file of its own: this only empties it.
      return config.DeleteAll();
    case Change::kAdvance: {
      const long now = ConfigStore(&config).ReadInt(change.key, static_cast<int>(change.absent), 0, INT_MAX);
      return !OnTheWay(now, change.from, change.number) || config.Write(change.key, change.number);
    }
  }
  return false;
}

bool SharedFileConfig::Record(Change change) {
  Refresh(false);
  change.path = path_;
  const bool ok = Apply(*cache_, change);
  cache_->SetPath(path_);
  if (ok) pending_.push_back(std::move(change));
  return ok;
}

bool SharedFileConfig::ReplaceFile(const std::string& bytes, const std::string& target, int lockFd, int& newFd) const {
  // The temporary is named in the lock file before it is made, so that the next writer can remove
  // it when this copy dies before the rename, and only it.
  const std::string folder = FolderOf(target);
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name = InFolder(folder, TemporaryPrefix(target) + RandomLetters());
    struct stat there {};
    if (::lstat(name.c_str(), &there) == 0) continue;
    if (!NameTemporaryInLockFile(lockFd, name)) return false;
    fd = OpenNoInterrupt(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int saved = errno;
    NameTemporaryInLockFile(lockFd, std::string());
    errno = saved;
    return false;
  }
  // A file that is there keeps its permissions.
  struct stat old {};
  bool ok = true;
  if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  // Not synced, as the toolkit's own file never was: a program that ends at any moment still
  // leaves the old file or the new one, and a sync at every write would cost milliseconds for each
  // queued file (the sequence number is written for each).
  ok = ok && WriteAllBytes(fd, bytes.data(), bytes.size());
  ok = ok && ::rename(name.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (!ok) {
    ::unlink(name.c_str());
    ::close(fd);
  }
  NameTemporaryInLockFile(lockFd, std::string());
  errno = saved;
  if (!ok) return false;
  newFd = fd;
  return true;
}

void SharedFileConfig::RemoveDeadWritersTemporary(int lockFd, const std::string& target) const {
  // A copy names its temporary in the lock file before it makes it and clears the name once the
  // temporary is renamed or removed, all while it holds the lock; the system lets the lock go when
  // its holder dies. So a name this copy finds there while it holds the lock is the temporary of a
  // copy that died inside its write. Any other file beside the settings file is left alone, and so
  // is any name the lock file holds that is not one of this program's temporaries beside the file
  // a write replaces (the file, or the file its links end at, beside which the lock file is).
  const std::string name = TemporaryNamedInLockFile(lockFd, FolderOf(target), TemporaryPrefix(target));
  struct stat st {};
  if (!name.empty() && ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
}

bool SharedFileConfig::NotWritten(const wxString& why) const {
  failure_ = why;
  if (!ending_) wxLogError("%s", why);
  return false;
}

std::string SharedFileConfig::UnsavedChangesReport() const {
  // After a flush that failed, a thread waits only for another program's hold of the lock.
  const wxString why =
      wait_ ? wxString::Format("Another program holds the lock file \"%s\".", PathFromBytes(LockBehindLinks(file_)))
            : failure_;
  std::vector<wxString> keys;
  wxString counter;
  long from = 0, to = 0;
  for (const Change& change : pending_) {
    const wxString key =
        change.kind == Change::kDeleteAll ? wxString("all keys") : FromTheRoot(change.path, change.key);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    if (change.kind != Change::kAdvance || (!counter.empty() && key != counter)) continue;
    if (counter.empty()) from = change.from;
    counter = key;
    to = change.number;
  }
  wxString report = "The last changes of the settings were not saved. " + why + " Not saved:";
  for (size_t i = 0; i < keys.size(); ++i) report += (i == 0 ? " " : ", ") + keys[i];
  report += ".";
  // The numbers this copy gave past the counter in the file may be given again, by the next start
  // or another copy.
  if (!counter.empty()) {
    report += wxString::Format(
        " The sequence counter %s was not advanced from %ld to %ld: files may be numbered from %ld on again.", counter,
        from, to, from);
  }
  return (report + "\n").utf8_string();
}

bool SharedFileConfig::Flush(bool) { return FlushWithin(WaitNow()); }

bool SharedFileConfig::FlushWithin(std::chrono::milliseconds wait) {
  if (pending_.empty()) return true;
  if (heldLock_ >= 0) return WriteHoldingTheLock(heldLock_);
  std::shared_ptr<LockWait> held;
  switch (TakeLock(held, wait)) {
    case LockTaken::kHeld: return WriteHoldingTheLock(held->Fd());
    // Kept: written once the waiting thread has the lock (WriteWaitingChanges) or by a later flush.
    case LockTaken::kBusy: return false;
    case LockTaken::kFailed: break;
  }
  return NotWritten(lockFailure_);
}

SharedFileConfig::Step SharedFileConfig::Exclusively(const std::function<void()>& change) {
  if (heldLock_ >= 0) {
    change();
    return Flush() ? Step::kWritten : Step::kNotWritten;
  }
  std::shared_ptr<LockWait> held;
  switch (TakeLock(held, WaitNow())) {
    case LockTaken::kHeld: break;
    // Nothing runs: a step that reads, advances and writes back a value cannot run on a file that
    // another copy may be changing; the caller comes back.
    case LockTaken::kBusy: return Step::kLockBusy;
    case LockTaken::kFailed:
      // The change is made all the same, on the file as this copy last read it; its flush reports
      // the lock it cannot take, and the writes wait for the next flush.
      change();
      return Step::kNotWritten;
  }
  struct Hold {
    explicit Hold(int& held, int fd) : held_(held) { held_ = fd; }
    ~Hold() { held_ = -1; }
    int& held_;
  } hold(heldLock_, held->Fd());
  const bool read = Refresh(false);
  change();
  return Flush() && read ? Step::kWritten : Step::kNotWritten;
}

bool SharedFileConfig::WriteHoldingTheLock(int lockFd) {
  // The file as the other copies left it, with this copy's changes on top: read again when another
  // copy has replaced it since (every copy replaces it whole, so an unchanged file is the one the
  // cache holds).
  if (!Refresh(false)) return false;
  // The system's reason (`error`) when there is one.
  auto notWritten = [this](int error) {
    const wxString cannot = wxString::Format("Cannot write the configuration file \"%s\"", PathFromBytes(file_));
    return NotWritten(error == 0 ? cannot + "." : cannot + ": " + ErrorText(error) + ".");
  };
  std::string target;
  if (!FileBehindLinks(file_, target)) return notWritten(errno);
  RemoveDeadWritersTemporary(lockFd, target);
  wxMemoryOutputStream out;
  if (!cache_->Save(out, wxConvUTF8)) return notWritten(0);
  cache_->SetPath(path_);
  std::string text(out.GetLength(), '\0');
  if (!text.empty()) out.CopyTo(text.data(), text.size());
  int fd = -1;
  if (!ReplaceFile(ToBytes(text, form_), target, lockFd, fd)) return notWritten(errno);
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
  pending_.clear();
  return true;
}

void SharedFileConfig::SetPath(const wxString& path) {
  cache_->SetPath(path);
  path_ = cache_->GetPath();
}

bool SharedFileConfig::GetFirstGroup(wxString& name, long& index) const {
  Refresh(false);
  return cache_->GetFirstGroup(name, index);
}

bool SharedFileConfig::GetNextGroup(wxString& name, long& index) const { return cache_->GetNextGroup(name, index); }

bool SharedFileConfig::GetFirstEntry(wxString& name, long& index) const {
  Refresh(false);
  return cache_->GetFirstEntry(name, index);
}

bool SharedFileConfig::GetNextEntry(wxString& name, long& index) const { return cache_->GetNextEntry(name, index); }

size_t SharedFileConfig::GetNumberOfEntries(bool recursive) const {
  Refresh(false);
  return cache_->GetNumberOfEntries(recursive);
}

size_t SharedFileConfig::GetNumberOfGroups(bool recursive) const {
  Refresh(false);
  return cache_->GetNumberOfGroups(recursive);
}

bool SharedFileConfig::HasGroup(const wxString& name) const {
  Refresh(false);
  return cache_->HasGroup(name);
}

bool SharedFileConfig::HasEntry(const wxString& name) const {
  Refresh(false);
  return cache_->HasEntry(name);
}

bool SharedFileConfig::RenameEntry(const wxString& oldName, const wxString& newName) {
  Change change(Change::kRenameEntry, oldName, newName);
  return Record(std::move(change));
}

bool SharedFileConfig::RenameGroup(const wxString& oldName, const wxString& newName) {
  Change change(Change::kRenameGroup, oldName, newName);
  return Record(std::move(change));
}

bool SharedFileConfig::DeleteEntry(const wxString& key, bool deleteGroupIfEmpty) {
  Change change(Change::kDeleteEntry, key);
  change.flag = deleteGroupIfEmpty;
  return Record(std::move(change));
}

bool SharedFileConfig::DeleteGroup(const wxString& key) {
  Change change(Change::kDeleteGroup, key);
  return Record(std::move(change));
}

bool SharedFileConfig::DeleteAll() {
  Change change(Change::kDeleteAll, wxString());
  const bool ok = Record(std::move(change));
  if (ok) SetPath("/");
  return ok;
}

bool SharedFileConfig::DoReadString(const wxString& key, wxString* value) const {
  Refresh(false);
  if (!cache_->Read(key, value)) return false;
  *value = ProgramText(*value);
  return true;
}

bool SharedFileConfig::DoReadLong(const wxString& key, long* value) const {
  Refresh(false);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoReadBinary(const wxString& key, wxMemoryBuffer* value) const {
  Refresh(false);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoWriteString(const wxString& key, const wxString& value) {
  // A value written back as the program read it (as a window does with the options it shows)
  // stays as it is stored, so its line keeps its bytes.
  Refresh(false);
  wxString stored;
  const bool asRead = cache_->Read(key, &stored) && ProgramText(stored) == value;
  Change change(Change::kText, key, asRead ? stored : ToolkitText(value));
  return Record(std::move(change));
}

bool SharedFileConfig::DoWriteLong(const wxString& key, long value) {
  Change change(Change::kLong, key);
  change.number = value;
  return Record(std::move(change));
}

bool SharedFileConfig::AdvanceCounter(const wxString& key, long from, long to, long absent) {
  Change change(Change::kAdvance, key);
  change.number = to;
  change.from = from;
  change.absent = absent;
  return Record(std::move(change));
}

bool SharedFileConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& value) {
  Change change(Change::kBinary, key);
  change.binary = value;
  return Record(std::move(change));
}
