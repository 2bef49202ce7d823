#include "rawinput/LibRawStream.h"

#include <libraw/libraw.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

std::atomic<uint64_t> budgetCalls{kLibRawOpenBudget.calls};
std::atomic<uint64_t> budgetBytes{kLibRawOpenBudget.bytes};
std::atomic<uint64_t> budgetCpuMillis{kLibRawOpenBudget.cpuMillis};

std::unique_ptr<LibRaw_abstract_datastream> OpenLibRawFile(const char* path) {
  struct stat st {};
  if (::stat(path, &st) == 0 && st.st_size > LIBRAW_USE_STREAMS_DATASTREAM_MAXSIZE)
    return std::make_unique<LibRaw_bigfile_datastream>(path);
  return std::make_unique<LibRaw_file_datastream>(path);
}

int64_t Nanos(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// A thread's processor time is read by a system call, which costs as much as LibRaw's own work at
// a call; the monotonic clock is read without one. A thread's processor time grows no faster than
// that clock, so it is read again only once the clock has moved on by this much since the last
// reading: at most this much later than at every call.
constexpr int64_t kCpuReadingNanos = 1000000;

// a * b, or the largest count where that overflows.
uint64_t Product(uint64_t a, uint64_t b) {
  uint64_t n = 0;
  return __builtin_mul_overflow(a, b, &n) ? std::numeric_limits<uint64_t>::max() : n;
}

}  // namespace

LibRawReadBudget LibRawOpenBudget() { return {budgetCalls.load(), budgetBytes.load(), budgetCpuMillis.load()}; }

void SetLibRawOpenBudget(LibRawReadBudget budget) {
  budgetCalls.store(budget.calls);
  budgetBytes.store(budget.bytes);
  budgetCpuMillis.store(budget.cpuMillis);
}

BoundedLibRawStream::BoundedLibRawStream(const char* path, LibRawReadBudget budget)
    : file_(OpenLibRawFile(path)), budget_(budget) {}

BoundedLibRawStream::~BoundedLibRawStream() = default;

std::string BoundedLibRawStream::Reason() const {
  const std::string calls = std::to_string(calls_) + " reads and seeks";
  const std::string bytes = std::to_string(bytes_) + " bytes";
  switch (exceeded_) {
    case Bound::kCalls:
      return "LibRaw made " + calls + " while it opened the file, past its bound of " + std::to_string(budget_.calls) +
             " (its reads asked for " + bytes + ")";
    case Bound::kBytes:
      return "LibRaw's reads asked for " + bytes + " while it opened the file, past its bound of " +
             std::to_string(budget_.bytes) + " (in " + calls + ")";
    case Bound::kCpu:
      return "LibRaw worked " + std::to_string(cpuUsed_ / 1000000) +
             " ms of processor time while it opened the file, past its bound of " + std::to_string(budget_.cpuMillis) +
             " ms (in " + calls + " asking for " + bytes + ")";
    case Bound::kNone: break;
  }
  return {};
}

void BoundedLibRawStream::Exceed(Bound bound) {
  if (exceeded_ == Bound::kNone) exceeded_ = bound;
  // LibRaw catches its own exception type by value.
  throw LIBRAW_EXCEPTION_IO_CORRUPT;
}

void BoundedLibRawStream::Call(uint64_t bytes) {
  if (!armed_) return;
  if (exceeded_ != Bound::kNone) Exceed(exceeded_);
  if (++calls_ > budget_.calls) Exceed(Bound::kCalls);
  CountBytes(bytes);
  const int64_t wall = Nanos(CLOCK_MONOTONIC);
  if (cpuStart_ < 0) {
    cpuStart_ = Nanos(CLOCK_THREAD_CPUTIME_ID);
    lastReading_ = wall;
  } else if (wall - lastReading_ >= kCpuReadingNanos) {
    lastReading_ = wall;
    cpuUsed_ = Nanos(CLOCK_THREAD_CPUTIME_ID) - cpuStart_;
    if (static_cast<uint64_t>(cpuUsed_) > Product(budget_.cpuMillis, 1000000)) Exceed(Bound::kCpu);
  }
}

void BoundedLibRawStream::CountBytes(uint64_t bytes) {
  if (!armed_) return;
  bytes_ =
      bytes > std::numeric_limits<uint64_t>::max() - bytes_ ? std::numeric_limits<uint64_t>::max() : bytes_ + bytes;
  if (bytes_ > budget_.bytes) Exceed(Bound::kBytes);
}

int BoundedLibRawStream::valid() { return file_->valid(); }

int BoundedLibRawStream::read(void* ptr, size_t size, size_t nmemb) {
  Call(Product(size, nmemb));
  if (!viewed_) return pieces_ ? ReadInPieces(ptr, size, nmemb) : file_->read(ptr, size, nmemb);
  const INT64 at = file_->tell();
  nmemb = ItemsInView(at, size, nmemb);
  if (nmemb == 0) return 0;
  const int got = pieces_ ? ReadInPieces(ptr, size, nmemb) : file_->read(ptr, size, nmemb);
  if (got > 0) ApplyZeroed(at, ptr, size * static_cast<size_t>(got));
  return got;
}

void BoundedLibRawStream::SetView(LibRawFileView view) {
  view_ = std::move(view);
  // The whole file unchanged is no view: its calls are passed on as they are.
  viewed_ = view_.end != INT64_MAX || !view_.zeroed.empty();
}

size_t BoundedLibRawStream::ItemsInView(INT64 at, size_t size, size_t nmemb) const {
  if (at < 0 || at >= view_.end) return 0;
  if (size == 0) return nmemb;
  return std::min<uint64_t>(nmemb, static_cast<uint64_t>(view_.end - at) / size);
}

void BoundedLibRawStream::ApplyZeroed(INT64 at, void* ptr, size_t bytes) const {
  auto* data = static_cast<char*>(ptr);
  const int64_t end = at + static_cast<int64_t>(bytes);
  for (const FileRange& r : view_.zeroed) {
    const int64_t from = std::max<int64_t>(r.begin, at), to = std::min<int64_t>(r.end, end);
    if (from < to) std::fill(data + (from - at), data + (to - at), char{0});
  }
}

void BoundedLibRawStream::ServeInPieces(std::vector<FileRange> ranges, size_t piece, size_t tail) {
  ranges_ = std::move(ranges);
  reached_.resize(ranges_.size());
  for (size_t i = 0; i < ranges_.size(); ++i) reached_[i] = ranges_[i].begin;
  piece_ = std::max<size_t>(piece, 1);
  tail_ = tail;
  pieces_ = true;
}

std::vector<int64_t> BoundedLibRawStream::StopPieces() {
  pieces_ = false;
  ranges_.clear();
  std::vector<int64_t> reached;
  reached.swap(reached_);
  return reached;
}

int BoundedLibRawStream::ReadInPieces(void* ptr, size_t size, size_t nmemb) {
  const INT64 at = file_->tell();
  const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                                      [](INT64 position, const FileRange& r) { return position < r.begin; });
  if (after == ranges_.begin() || at >= after[-1].end || size == 0) return file_->read(ptr, size, nmemb);
  const size_t range = static_cast<size_t>(after - ranges_.begin()) - 1;
  size_t bytes = piece_;
  if (const int64_t tail = ranges_[range].end - static_cast<int64_t>(tail_); tail_ != 0 && at < tail)
    bytes = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes), tail - at));
  const int got = file_->read(ptr, size, std::min(nmemb, std::max<size_t>(bytes / size, 1)));
  if (got > 0) reached_[range] = std::max<int64_t>(reached_[range], at + static_cast<int64_t>(size) * got);
  return got;
}

int BoundedLibRawStream::seek(INT64 offset, int whence) {
  Call(0);
  if (viewed_ && whence == SEEK_END) return file_->seek(size() + offset, SEEK_SET);
  return file_->seek(offset, whence);
}

INT64 BoundedLibRawStream::tell() { return file_->tell(); }
INT64 BoundedLibRawStream::size() { return viewed_ ? std::min<INT64>(file_->size(), view_.end) : file_->size(); }

int BoundedLibRawStream::get_char() {
  Call(1);
  if (!viewed_) return file_->get_char();
  const INT64 at = file_->tell();
  if (ItemsInView(at, 1, 1) == 0) return -1;
  const int c = file_->get_char();
  if (c < 0) return c;
  char byte = static_cast<char>(c);
  ApplyZeroed(at, &byte, 1);
  return static_cast<unsigned char>(byte);
}

char* BoundedLibRawStream::gets(char* str, int size) {
  Call(size > 0 ? static_cast<uint64_t>(size) : 0);
  if (!viewed_ || size <= 0) return file_->gets(str, size);
  // A line is read up to its newline, or up to size - 1 bytes; LibRaw's own stream fails on a line
  // longer than that. One that goes on past the view's end ends there, as at the end of a file.
  const INT64 at = file_->tell();
  const size_t room = ItemsInView(at, 1, static_cast<size_t>(size) - 1);
  if (room == 0) return nullptr;
  char* line = file_->gets(str, static_cast<int>(room) + 1);
  const INT64 read = file_->tell() - at;
  if (!line && room < static_cast<size_t>(size) - 1 && read == static_cast<INT64>(room)) line = str;
  if (line) ApplyZeroed(at, str, static_cast<size_t>(read));
  return line;
}

// fscanf reads as far as its number goes, and skips white space before it: what it read is known
// only after it, from the distance the file position moved.
// In a view, a number that starts before its end is read whole (LibRaw reads numbers as text only in
// formats other than CR3).
int BoundedLibRawStream::scanf_one(const char* fmt, void* value) {
  Call(1);
  const INT64 before = file_->tell();
  if (viewed_ && ItemsInView(before, 1, 1) == 0) return -1;
  const int scanned = file_->scanf_one(fmt, value);
  const INT64 after = file_->tell();
  if (before >= 0 && after > before + 1) CountBytes(static_cast<uint64_t>(after - before - 1));
  return scanned;
}

int BoundedLibRawStream::eof() { return file_->eof() || (viewed_ && ItemsInView(file_->tell(), 1, 1) == 0); }
void* BoundedLibRawStream::make_jas_stream() { return file_->make_jas_stream(); }
void BoundedLibRawStream::buffering_off() { file_->buffering_off(); }
int BoundedLibRawStream::lock() { return file_->lock(); }
void BoundedLibRawStream::unlock() { file_->unlock(); }
const char* BoundedLibRawStream::fname() { return file_->fname(); }
