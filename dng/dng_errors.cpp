/*
 * Implements dng_exception and the throw helpers: each helper throws a dng_exception with its
 * fixed code and the given text, and what() falls back to a per-code default text when that text
 * is empty.
 */
#include "dng/dng_errors.h"

namespace {

// Codes without a case, such as a caller's own numbers, read "DNG error".
const char* DefaultText(dng_error_code code) {
  switch (code) {
    case dng_error_none: return "No error";
    case dng_error_unknown: return "Program error";
    case dng_error_not_yet_implemented: return "Not yet implemented";
    case dng_error_silent: return "Silent error";
    case dng_error_user_canceled: return "User canceled";
    case dng_error_host_insufficient: return "Host insufficient";
    case dng_error_memory: return "Out of memory";
    case dng_error_bad_format: return "Bad format";
    case dng_error_matrix_math: return "Matrix math error";
    case dng_error_open_file: return "Cannot open file";
    case dng_error_read_file: return "File read error";
    case dng_error_write_file: return "File write error";
    case dng_error_end_of_file: return "Unexpected end of file";
    case dng_error_file_is_damaged: return "File is damaged";
    case dng_error_image_too_big_dng: return "Image too big for DNG";
    default: return "DNG error";
  }
}

}  // namespace

// A null message is stored as an empty string, which makes what() use the default text.
dng_exception::dng_exception(dng_error_code code, const char* message)
    : fErrorCode(code), fMessage(message ? message : "") {}

const char* dng_exception::what() const noexcept {
  // The returned pointer stays valid as long as the exception object lives.
  return fMessage.empty() ? DefaultText(fErrorCode) : fMessage.c_str();
}

void Throw_dng_error(dng_error_code code, const char* message) { throw dng_exception(code, message); }
void ThrowProgramError(const char* message) { Throw_dng_error(dng_error_unknown, message); }
// Shares the program-error code; only the default text distinguishes an overflow.
void ThrowOverflow(const char* message) {
  Throw_dng_error(dng_error_unknown, message ? message : "Arithmetic overflow");
}
void ThrowNotYetImplemented(const char* message) { Throw_dng_error(dng_error_not_yet_implemented, message); }
// Carries no message, so what() reads "User canceled".
void ThrowUserCanceled() { Throw_dng_error(dng_error_user_canceled); }
void ThrowMemoryFull(const char* message) { Throw_dng_error(dng_error_memory, message); }
void ThrowBadFormat(const char* message) { Throw_dng_error(dng_error_bad_format, message); }
void ThrowMatrixMath(const char* message) { Throw_dng_error(dng_error_matrix_math, message); }
void ThrowOpenFile(const char* message) { Throw_dng_error(dng_error_open_file, message); }
void ThrowReadFile(const char* message) { Throw_dng_error(dng_error_read_file, message); }
void ThrowWriteFile(const char* message) { Throw_dng_error(dng_error_write_file, message); }
void ThrowEndOfFile(const char* message) { Throw_dng_error(dng_error_end_of_file, message); }
void ThrowImageTooBigDNG(const char* message) { Throw_dng_error(dng_error_image_too_big_dng, message); }
