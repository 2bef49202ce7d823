#pragma once
// Date and time tokens of output file names. The name builder leaves "Shot Date", "Shot Time",
// "Modification Date", "Modification Time", "Creation Date" and "Creation Time" in the name; the
// worker resolves them after loading the raw file, from the raw file's date texts.
#include <wx/string.h>

#include <ctime>
#include <string_view>

// A calendar moment as the camera recorded it (no time zone).
struct DateTimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Parses the Exif form "YYYY:MM:DD HH:MM:SS" strictly (every field present, a real calendar date,
// hours 0-23, minutes and seconds 0-59). An empty or blanked-out text fails.
bool ParseExifDateTime(std::string_view text, DateTimeFields& out);

// The local-time fields of a file-system time.
DateTimeFields LocalDateTime(std::time_t t);

// Formats with the conversions %Y (four-digit year), %y (two-digit year), %m, %d, %H, %M, %S (two
// digits each) and %%; every other character is copied.
wxString FormatDateTime(const wxString& format, const DateTimeFields& moment);

inline constexpr const char* kTimeTokenFormat = "%H.%M.%S";

// The three date texts of one raw file.
struct RawDateTexts {
  std::string_view shot;          // Exif DateTimeDigitized (36868)
  std::string_view modification;  // Exif DateTime (306)
  std::string_view creation;      // Exif DateTimeOriginal (36867)
};

// A zero-terminated date text of a fixed-size record field.
template <size_t N>
std::string_view DateText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

// Replaces the date and time tokens in the file-name part of `outputPath` (folder names are left
// as they are). Each pair of tokens takes its moment from its text; "Modification Date" and
// "Modification Time" fall back to the modification time of `rawFilePath` when the Exif DateTime
// text is missing or unreadable. Dates are formatted with `dateFormat`, times with "%H.%M.%S". A
// pair without a usable moment stays in the name as it is.
wxString ResolveDateTimeTokens(const wxString& outputPath, const RawDateTexts& texts, const wxString& rawFilePath,
                               const wxString& dateFormat);
