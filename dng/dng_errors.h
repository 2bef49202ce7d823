#pragma once
// Errors of the DNG library: one exception type carrying a numeric code and a text.
#include <cstdint>
#include <exception>
#include <string>

using dng_error_code = int32_t;

enum : dng_error_code {
  dng_error_none = 0,
  dng_error_unknown = 100000,  // internal inconsistency, arithmetic overflow, misuse
  dng_error_not_yet_implemented = 100001,
  dng_error_silent = 100002,
  dng_error_user_canceled = 100003,
  dng_error_host_insufficient = 100004,
  dng_error_memory = 100005,
  dng_error_bad_format = 100006,
  dng_error_matrix_math = 100007,
  dng_error_open_file = 100008,
  dng_error_read_file = 100009,
  dng_error_write_file = 100010,
  dng_error_end_of_file = 100011,
  dng_error_file_is_damaged = 100012,
  dng_error_image_too_big_dng = 100013,
};

class dng_exception : public std::exception {
 public:
  explicit dng_exception(dng_error_code code, const char* message = nullptr);
  dng_error_code ErrorCode() const noexcept { return fErrorCode; }
  // The text given when thrown (may be empty).
  const std::string& Message() const noexcept { return fMessage; }
  // The text given when thrown, else a fixed text for the code.
  const char* what() const noexcept override;

 private:
  dng_error_code fErrorCode;
  std::string fMessage;
};

[[noreturn]] void Throw_dng_error(dng_error_code code, const char* message = nullptr);
[[noreturn]] void ThrowProgramError(const char* message = nullptr);  // 100000
[[noreturn]] void ThrowOverflow(const char* message = nullptr);      // 100000
[[noreturn]] void ThrowNotYetImplemented(const char* message = nullptr);
[[noreturn]] void ThrowUserCanceled();
[[noreturn]] void ThrowMemoryFull(const char* message = nullptr);
[[noreturn]] void ThrowBadFormat(const char* message = nullptr);
[[noreturn]] void ThrowMatrixMath(const char* message = nullptr);
[[noreturn]] void ThrowOpenFile(const char* message = nullptr);
[[noreturn]] void ThrowReadFile(const char* message = nullptr);
[[noreturn]] void ThrowWriteFile(const char* message = nullptr);
[[noreturn]] void ThrowEndOfFile(const char* message = nullptr);
[[noreturn]] void ThrowImageTooBigDNG(const char* message = nullptr);
