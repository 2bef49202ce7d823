#include "rawinput/LibRawStream.h"

#include <libraw/libraw.h>
#include <sys/stat.h>

#include <atomic>

namespace {

std::atomic<uint64_t> budgetCalls{kLibRawOpenBudget.calls};
std::atomic<uint64_t> budgetBytes{kLibRawOpenBudget.bytes};

std::unique_ptr<LibRaw_abstract_datastream> OpenLibRawFile(const char* path) {
  struct stat st {};
  if (::stat(path, &st) == 0 && st.st_size > LIBRAW_USE_STREAMS_DATASTREAM_MAXSIZE)
    return std::make_unique<LibRaw_bigfile_datastream>(path);
  return std::make_unique<LibRaw_file_datastream>(path);
}

}  // namespace

LibRawReadBudget LibRawOpenBudget() { return {budgetCalls.load(), budgetBytes.load()}; }

void SetLibRawOpenBudget(LibRawReadBudget budget) {
  budgetCalls.store(budget.calls);
  budgetBytes.store(budget.bytes);
}

BoundedLibRawStream::BoundedLibRawStream(const char* path, LibRawReadBudget budget)
    : file_(OpenLibRawFile(path)), budget_(budget) {}

BoundedLibRawStream::~BoundedLibRawStream() = default;

std::string BoundedLibRawStream::Reason() const {
  return "LibRaw made " + std::to_string(calls_) + " reads and seeks of " + std::to_string(bytes_) +
         " bytes in all while it opened the file, past its bound of " + std::to_string(budget_.calls) +
         " reads and seeks or " + std::to_string(budget_.bytes) + " bytes";
}

void BoundedLibRawStream::Exceed() {
  exceeded_ = true;
  // LibRaw catches its own exception type by value.
  throw LIBRAW_EXCEPTION_IO_CORRUPT;
}

void BoundedLibRawStream::Call() {
  if (!armed_) return;
  if (exceeded_ || ++calls_ > budget_.calls) Exceed();
}

void BoundedLibRawStream::CountBytes(uint64_t n) {
  if (!armed_) return;
  bytes_ += n;
  if (bytes_ > budget_.bytes) Exceed();
}

int BoundedLibRawStream::valid() { return file_->valid(); }

int BoundedLibRawStream::read(void* ptr, size_t size, size_t nmemb) {
  Call();
  const int items = file_->read(ptr, size, nmemb);
  if (items > 0) CountBytes(static_cast<uint64_t>(items) * size);
  return items;
}

int BoundedLibRawStream::seek(INT64 offset, int whence) {
  Call();
  return file_->seek(offset, whence);
}

INT64 BoundedLibRawStream::tell() { return file_->tell(); }
INT64 BoundedLibRawStream::size() { return file_->size(); }

int BoundedLibRawStream::get_char() {
  Call();
  const int c = file_->get_char();
  if (c >= 0) CountBytes(1);
  return c;
}

char* BoundedLibRawStream::gets(char* str, int size) {
  Call();
  char* line = file_->gets(str, size);
  if (line) CountBytes(std::char_traits<char>::length(line));
  return line;
}

int BoundedLibRawStream::scanf_one(const char* fmt, void* value) {
  Call();
  return file_->scanf_one(fmt, value);
}

int BoundedLibRawStream::eof() { return file_->eof(); }
void* BoundedLibRawStream::make_jas_stream() { return file_->make_jas_stream(); }
void BoundedLibRawStream::buffering_off() { file_->buffering_off(); }
int BoundedLibRawStream::lock() { return file_->lock(); }
void BoundedLibRawStream::unlock() { file_->unlock(); }
const char* BoundedLibRawStream::fname() { return file_->fname(); }
