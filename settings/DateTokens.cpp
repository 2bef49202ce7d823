/*
 * Parses Exif date texts into calendar fields, formats those fields with a small set of
 * %-conversions, and replaces the six date and time tokens of an output name.
 * ResolveDateTimeTokens checks which token pairs the file name holds. It gets each pair's moment
 * from ParseExifDateTime, or for the modification pair from the raw file's stat time through
 * LocalDateTime, and Resolve formats and substitutes it.
 */
#include "settings/DateTokens.h"

#include <sys/stat.h>

#include <string>

#include "settings/FileNaming.h"
#include "settings/FilePaths.h"

namespace {

// The caller must keep pos + count within the text; ParseExifDateTime checks the length of 19
// first. A space or sign inside a field fails.
bool Digits(std::string_view text, size_t pos, size_t count, int& value) {
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 is not a leap year, 2000 is. The month must be 1..12, which the caller
  // checks before the day test.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

void AppendTwoDigits(wxString& out, int value) {
  // Only the last two decimal digits are written: 123 gives "23" and 5 gives "05".
  out << static_cast<wxChar>('0' + (value / 10) % 10) << static_cast<wxChar>('0' + value % 10);
}

bool Resolve(wxString& name, const wxString& dateToken, const wxString& timeToken, const DateTimeFields* moment,
             const wxString& dateFormat) {
  if (!moment) return false;
  name = ReplaceToken(name, dateToken, FormatDateTime(dateFormat, *moment));
  name = ReplaceToken(name, timeToken, FormatDateTime(kTimeTokenFormat, *moment));
  return true;
}

}  // namespace

bool ParseExifDateTime(std::string_view text, DateTimeFields& out) {
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return false;
  DateTimeFields f;
  if (!Digits(text, 0, 4, f.year) || !Digits(text, 5, 2, f.month) || !Digits(text, 8, 2, f.day) ||
      !Digits(text, 11, 2, f.hour) || !Digits(text, 14, 2, f.minute) || !Digits(text, 17, 2, f.second))
    return false;
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) || f.hour > 23 ||
      f.minute > 59 || f.second > 59)
    return false;
  // `out` is written only after every check passes, so a failed parse leaves the caller's fields
  // as they were.
  out = f;
  return true;
}

DateTimeFields LocalDateTime(std::time_t t) {
  std::tm tm{};
  // localtime_r fills `tm` without shared static storage; tm_year counts from 1900 and tm_mon from
  // 0, hence the offsets.
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

wxString FormatDateTime(const wxString& format, const DateTimeFields& m) {
  wxString out;
  for (auto it = format.begin(); it != format.end(); ++it) {
    // A '%' at the very end is copied as a plain character.
    if (*it != '%' || it + 1 == format.end()) {
      out << *it;
      continue;
    }
    const wxUniChar c = *++it;
    if (c == 'Y') {
      out << wxString::Format("%04d", m.year);
    } else if (c == 'y') {
      AppendTwoDigits(out, m.year % 100);
    } else if (c == 'm') {
      AppendTwoDigits(out, m.month);
    } else if (c == 'd') {
      AppendTwoDigits(out, m.day);
    } else if (c == 'H') {
      AppendTwoDigits(out, m.hour);
    } else if (c == 'M') {
      AppendTwoDigits(out, m.minute);
    } else if (c == 'S') {
      AppendTwoDigits(out, m.second);
    } else if (c == '%') {
      out << '%';
    } else {
      // An unknown conversion such as "%q" is copied together with its '%'.
      out << '%' << c;
    }
  }
  return out;
}

wxString ResolveDateTimeTokens(const wxString& outputPath, const RawDateTexts& texts, const wxString& rawFilePath,
                               const wxString& dateFormat) {
  const size_t slash = outputPath.rfind('/');
  const size_t nameStart = slash == wxString::npos ? 0 : slash + 1;
  // Only the part after the last '/' is searched, so a folder named "Shot Date" is left alone.
  wxString name = outputPath.substr(nameStart);

  auto has = [&name](const char* token) { return name.find(token) != wxString::npos; };
  DateTimeFields moment;

  // One `moment` serves all three pairs. A failed parse does not write it, but then nullptr is
  // passed, so an earlier pair's value is never reused.
  if (has(kTokenShotDate) || has(kTokenShotTime))
    Resolve(name, kTokenShotDate, kTokenShotTime, ParseExifDateTime(texts.shot, moment) ? &moment : nullptr,
            dateFormat);

  if (has(kTokenModificationDate) || has(kTokenModificationTime)) {
    bool found = ParseExifDateTime(texts.modification, moment);
    if (!found && !rawFilePath.empty()) {
      struct stat st {};
      // Falls back to the raw file's modification time, converted to local time.
      if (::stat(PathBytes(rawFilePath).c_str(), &st) == 0) {
        moment = LocalDateTime(st.st_mtime);
        found = true;
      }
    }
    Resolve(name, kTokenModificationDate, kTokenModificationTime, found ? &moment : nullptr, dateFormat);
  }

  if (has(kTokenCreationDate) || has(kTokenCreationTime))
    Resolve(name, kTokenCreationDate, kTokenCreationTime, ParseExifDateTime(texts.creation, moment) ? &moment : nullptr,
            dateFormat);

  return outputPath.substr(0, nameStart) + name;
}
