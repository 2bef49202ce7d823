/*
 * Builds output file names from four text parts holding tokens, and keeps the sequence counter in
 * step with other copies of the program through the settings store. FileNaming holds the page's
 * options, writes each control change to the store and refreshes the example name through the
 * optional view. Pattern snapshots the options into an OutputNamePattern; its Name replaces the
 * original-name and sequence tokens, and its Finish applies the case, cleans the name and appends
 * the extension. Numbers are taken by TakeSequenceNumbers, which reads, advances and stores the
 * counter under both sequenceLock_ and the store's exclusive section. Date and time tokens pass
 * through untouched for the worker.
 */
#include "settings/FileNaming.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#include "settings/ConversionSettings.h"
#include "settings/DateTokens.h"
#include "settings/OptionKeys.h"

namespace {

// ApplyNameCase copies these verbatim because the later search for them is case-sensitive: "SHOT
// DATE" would no longer be found.
const char* const kDateTimeTokens[] = {kTokenShotDate,         kTokenShotTime,     kTokenModificationDate,
                                       kTokenModificationTime, kTokenCreationDate, kTokenCreationTime};

// Function names for the missing-store message, indexed like the parts.
const char* const kPartHandlers[4] = {"OnFileNamePart1TextChange", "OnFileNamePart2TextChange",
                                      "OnFileNamePart3TextChange", "OnFileNamePart4TextChange"};

// Date formats by item (rows) and separator (columns: none, "_", ".", "-").
const char* const kDateFormats[12][4] = {
    {"%m%d%Y", "%m_%d_%Y", "%m.%d.%Y", "%m-%d-%Y"},
    {"%m%d%y", "%m_%d_%y", "%m.%d.%y", "%m-%d-%y"},
    {"%Y%m%d", "%Y_%m_%d", "%Y.%m.%d", "%Y-%m-%d"},
    {"%y%m%d", "%y_%m_%d", "%y.%m.%d", "%y-%m-%d"},
    {"%d%m%Y", "%d_%m_%Y", "%d.%m.%Y", "%d-%m-%Y"},
    {"%d%m%y", "%d_%m_%y", "%d.%m.%y", "%d-%m-%y"},
    {"%m%Y", "%m_%Y", "%m.%Y", "%m-%Y"},
    {"%m%y", "%m_%y", "%m.%y", "%m-%y"},
    {"%Y", "%Y", "%Y", "%Y"},
    {"%y", "%y", "%y", "%y"},
    {"%m", "%m", "%m", "%m"},
    {"%d", "%d", "%d", "%d"},
};

}  // namespace

wxString DateFormatString(int dateFormat, int separatorFormat) {
  // Both indexes are checked before the table read: item 2 with separator 3 gives "%Y-%m-%d", and
  // item 12 gives the fallback.
  if (dateFormat < 0 || dateFormat > 11 || separatorFormat < 0 || separatorFormat > 3) return "%Y%m%d";
  return kDateFormats[dateFormat][separatorFormat];
}

wxString FormatSequenceNumber(int n, int digits) {
  // The precision pads with zeros: 7 with 4 digits gives "0007". A longer number is not cut, so
  // 12345 with 4 digits gives "12345". The default of 1 digit takes the plain branch.
  if (digits >= 2 && digits <= 8) return wxString::Format("%.*d", digits, n);
  return wxString::Format("%d", n);
}

wxString ReplaceToken(const wxString& text, const wxString& token, const wxString& value) {
  // An empty token would match at `pos` every time without moving it, so the loop would never end.
  if (token.empty()) return text;
  wxString out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(token, pos);
    if (hit == wxString::npos) break;
    out += text.substr(pos, hit - pos);
    out += value;
    // Scanning resumes after the match, so a value containing the token is not replaced again;
    // "aa" in "aaa" replaces only the first pair.
    pos = hit + token.length();
  }
  out += text.substr(pos);
  return out;
}

wxString ApplyNameCase(const wxString& name, int caseFormat) {
  if (caseFormat != 1 && caseFormat != 2) return name;
  wxString out;
  size_t pos = 0;
  while (pos < name.length()) {
    bool skipped = false;
    for (const char* token : kDateTimeTokens) {
      const wxString t(token);
      // compare is non-zero when fewer characters remain than the token has, so a token cut off at
      // the end is cased like other text.
      if (name.compare(pos, t.length(), t) == 0) {
        out += t;
        pos += t.length();
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    const wxUniChar c = name[pos++];
    out += caseFormat == 1 ? wxString(c).Upper() : wxString(c).Lower();
  }
  return out;
}

bool ParseSequenceValue(const wxString& text, int& value) {
  auto it = text.begin();
  while (it != text.end() && wxIsspace(*it)) ++it;
  bool negative = false;
  if (it != text.end() && (*it == '+' || *it == '-')) {
    negative = *it == '-';
    ++it;
  }
  if (it == text.end()) return false;
  int64_t magnitude = 0;
  for (; it != text.end(); ++it) {
    const wxUniChar c = *it;
    // Trailing white space is a non-digit too, so "12 " fails.
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (static_cast<int>(c.GetValue()) - '0');
    // Stopping at INT_MAX + 1 keeps the int64 from overflowing on long digit runs while still
    // letting "-2147483648" through; "2147483648" is then rejected by the range test below.
    if (magnitude > static_cast<int64_t>(INT_MAX) + 1) return false;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

wxString SanitizeNameComponent(const wxString& text) {
  wxString out;
  for (const wxUniChar c : text) {
    const auto v = c.GetValue();
    // Drops '/', the control characters below 0x20 and DEL; every other character, backslash
    // included, is kept.
    if (c == '/' || v < 0x20 || v == 0x7F) continue;
    out += c;
  }
  // A lone "." or ".." would name the folder itself or its parent.
  if (out == "." || out == "..") out.clear();
  return out;
}

int NextSequenceNumber(int n, int increment) {
  // Adding in 64 bits avoids int overflow: INT_MAX with increment 1 gives 0, and any sum below 0
  // also gives 0.
  const int64_t next = static_cast<int64_t>(n) + increment;
  return next > INT_MAX || next < 0 ? 0 : static_cast<int>(next);
}

FileNaming::FileNaming(ConfigStore store, ConversionSettings& liveSettings, FileNamingView* view)
    : store_(store), live_(liveSettings), view_(view) {}

void FileNaming::ReadFromStore() {
  if (!store_.IsAvailable()) return;
  for (int i = 0; i < 4; ++i) part[i] = ReadTextOption(store_, kKeyFileNameParts[i]);
  caseFormat = ReadIntOption(store_, "/fileNameOptions/caseFormat");
  extFormat = ReadIntOption(store_, "/fileNameOptions/extFormat");
  dateFormat = ReadIntOption(store_, "/fileNameOptions/dateFormat");
  separatorFormat = ReadIntOption(store_, "/fileNameOptions/separatorFormat");
  {
    std::lock_guard<std::mutex> lock(sequenceLock_);
    // sequenceStart_ is shared with TakeSequenceNumbers, so it is written under the same lock.
    sequenceStart_ = ReadIntOption(store_, kKeySequenceStart);
  }
  sequenceIncrement = ReadIntOption(store_, "/fileNameOptions/sequenceIncrement");
  sequenceDigits = ReadIntOption(store_, "/fileNameOptions/sequenceDigits");
  UpdateFileNameExample();
}

namespace {

// A name that begins with a dot would make a hidden file: the leading dots are dropped.
wxString WithoutLeadingDots(const wxString& name) {
  const size_t first = name.find_first_not_of('.');
  // "..x" gives "x", and "..." gives an empty name, which Finish replaces with the fallback.
  return first == wxString::npos ? wxString() : name.Mid(first);
}

}  // namespace

wxString OutputNamePattern::Finish(const wxString (&parts)[4], const wxString& fallbackName) const {
  // Leading dots are removed only after cleaning, so a name that cleaning turns into a dotfile
  // loses the dot as well; "\x01.x" becomes ".x" and then "x".
  wxString name =
      WithoutLeadingDots(SanitizeNameComponent(ApplyNameCase(parts[0] + parts[1] + parts[2] + parts[3], caseFormat)));
  // When the parts leave nothing, for example all empty, the input name is used, cleaned the same
  // way but not cased.
  if (name.empty()) name = WithoutLeadingDots(SanitizeNameComponent(fallbackName));
  return name + (extFormat == 1 ? ".DNG" : ".dng");
}

wxString OutputNamePattern::Name(const wxString& inputName, int number) const {
  wxString parts[4] = {part[0], part[1], part[2], part[3]};
  const wxString numberText = FormatSequenceNumber(number, sequenceDigits);
  // The original name goes in before the sequence token is replaced, so an input name that itself
  // contains "Sequence Number" gets the number too; UsesSequenceNumber follows the same order.
  for (wxString& p : parts) p = ReplaceToken(p, kTokenOriginalName, inputName);
  for (wxString& p : parts) p = ReplaceToken(p, kTokenSequenceNumber, numberText);
  return Finish(parts, inputName);
}

bool OutputNamePattern::UsesSequenceNumber(const wxString& inputName) const {
  // As Name puts the number in: after the input name.
  for (const wxString& p : part)
    if (ReplaceToken(p, kTokenOriginalName, inputName).Contains(kTokenSequenceNumber)) return true;
  return false;
}

OutputNamePattern FileNaming::Pattern() const {
  OutputNamePattern pattern;
  for (int i = 0; i < 4; ++i) pattern.part[i] = part[i];
  pattern.caseFormat = caseFormat;
  pattern.extFormat = extFormat;
  pattern.sequenceDigits = sequenceDigits;
  return pattern;
}

wxString FileNaming::BuildOutputFileName(const wxString& inputName) {
  // One number is taken per name, and the example is refreshed afterwards so the page shows the
  // advanced counter.
  const wxString name = Pattern().Name(inputName, GetSequenceStartAndIncrement());
  UpdateFileNameExample();
  return name;
}

int FileNaming::GetSequenceStartAndIncrement() {
  for (;;) {
    // Retries every 10 ms on the calling thread until the store's exclusive section runs, with no
    // limit on the wait.
    if (const auto range = TakeSequenceNumbers(1, "GetSequenceStartAndIncrement")) return range->first;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<SequenceRange> FileNaming::ReserveSequenceNumbers(size_t count) {
  // No number taken, none stored: the counter is not even read, so no lock is waited for.
  if (count == 0) return SequenceRange{SequenceStart(), sequenceIncrement, wxString()};
  return TakeSequenceNumbers(count, "ReserveSequenceNumbers");
}

std::optional<SequenceRange> FileNaming::TakeSequenceNumbers(size_t count, const char* caller) {
  SequenceRange range;
  bool written = true;
  bool ran;
  {
    std::lock_guard<std::mutex> lock(sequenceLock_);
    // Another copy of the program may number files since this one last did, or at this very moment:
    // the count goes on from the stored counter, read, advanced and stored back in one step that no
    // other copy's read or write of the settings file comes between, so the copies neither repeat
    // numbers nor put back an older counter. A copy on its own finds its own last value there. The
    // write is an advance from the value read: kept when it fails, it is never applied over a
    // counter that another copy advanced since. A file that cannot be read, locked or written
    // leaves the count to this copy's own counter, and the range says so.
    ran = store_.Exclusively(
        [&] {
          // Without a store, the in-memory counter is the starting point.
          if (store_.IsAvailable()) sequenceStart_ = ReadIntOption(store_, kKeySequenceStart);
          range.first = sequenceStart_;
          range.increment = sequenceIncrement;
          // Stored 5, increment 2, count 3: the numbers are 5, 7 and 9, and 11 is stored.
          for (size_t i = 0; i < count; ++i) sequenceStart_ = NextSequenceNumber(sequenceStart_, sequenceIncrement);
          written = store_.AdvanceCounter(kKeySequenceStart, range.first, sequenceStart_,
                                          static_cast<int>(FindOptionByKey(kKeySequenceStart)->intDefault));
        },
        &range.notShared);
  }
  if (!ran) return std::nullopt;
  // A failed write is reported here only when the store is missing.
  if (!written && !store_.IsAvailable()) BRANNOCK_SETTINGS_ERROR(caller, kConfigMissingText);
  return range;
}

void FileNaming::SetSequenceStart(int value) {
  bool written;
  {
    std::lock_guard<std::mutex> lock(sequenceLock_);
    // The user's number, stored as it is under the lock of the write; when it cannot be written yet
    // it stays this copy's change until it is.
    sequenceStart_ = value;
    written = store_.WriteInt(kKeySequenceStart, value);
  }
  if (!written && !store_.IsAvailable()) BRANNOCK_SETTINGS_ERROR("SetSequenceStart", kConfigMissingText);
}

int FileNaming::SequenceStart() const {
  std::lock_guard<std::mutex> lock(sequenceLock_);
  return sequenceStart_;
}

wxString FileNaming::UpdateDateFormatString() {
  // The live record is updated on every call, so the next job copied from it gets the current date
  // format; ExampleName calls this on each refresh.
  live_.dateFormatString = DateFormatString(dateFormat, separatorFormat);
  return live_.dateFormatString;
}

wxString FileNaming::ExampleName(const wxDateTime& now) {
  wxString parts[4] = {part[0], part[1], part[2], part[3]};
  const wxString number = FormatSequenceNumber(SequenceStart(), sequenceDigits);
  // The example uses the text "MyImageName" for the original name and the counter's current value,
  // without taking a number.
  for (wxString& p : parts) p = ReplaceToken(p, kTokenOriginalName, "MyImageName");
  for (wxString& p : parts) p = ReplaceToken(p, kTokenSequenceNumber, number);
  const wxString dateFormatText = UpdateDateFormatString();
  // wxDateTime months count from 0, hence the +1.
  const DateTimeFields moment{now.GetYear(), now.GetMonth() + 1, now.GetDay(),
                              now.GetHour(), now.GetMinute(),    now.GetSecond()};
  const wxString date = FormatDateTime(dateFormatText, moment);
  const wxString time = FormatDateTime(kTimeTokenFormat, moment);
  // All three date pairs show the present moment, since no raw file is read for the example.
  for (wxString& p : parts) {
    p = ReplaceToken(p, kTokenShotDate, date);
    p = ReplaceToken(p, kTokenShotTime, time);
    p = ReplaceToken(p, kTokenModificationDate, date);
    p = ReplaceToken(p, kTokenModificationTime, time);
    p = ReplaceToken(p, kTokenCreationDate, date);
    p = ReplaceToken(p, kTokenCreationTime, time);
  }
  return Pattern().Finish(parts, "MyImageName");
}

void FileNaming::UpdateFileNameExample() {
  const wxString example = ExampleName(wxDateTime::Now());
  if (view_) {
    view_->ShowExampleName(example);
    view_->ShowSequenceStart(wxString::Format("%d", SequenceStart()));
  }
}

void FileNaming::WriteInt(const char* handler, const char* key, int value) {
  // The caller has already changed the field, so the example still follows the choice when the
  // store is missing.
  if (!store_.IsAvailable())
    BRANNOCK_SETTINGS_ERROR(handler, kConfigMissingText);
  else
    store_.WriteInt(key, value);
}

void FileNaming::OnPartTextChange(int index, const wxString& text) {
  // The range check also guards the kPartHandlers and key lookups below.
  if (index < 0 || index > 3) return;
  part[index] = text;
  if (!store_.IsAvailable())
    BRANNOCK_SETTINGS_ERROR(kPartHandlers[index], kConfigMissingText);
  else if (text.empty())
    store_.DeleteEntry(kKeyFileNameParts[index]);
  else
    store_.WriteText(kKeyFileNameParts[index], text);
  UpdateFileNameExample();
}

void FileNaming::OnCaseChange(int item) {
  caseFormat = item;
  WriteInt("OnFileNameCaseChange", "/fileNameOptions/caseFormat", item);
  UpdateFileNameExample();
}

void FileNaming::OnExtChange(int item) {
  extFormat = item;
  WriteInt("OnFileNameExtChange", "/fileNameOptions/extFormat", item);
  UpdateFileNameExample();
}

void FileNaming::OnDateFormatChange(int item) {
  dateFormat = item;
  WriteInt("OnFileNameDateFormatChange", "/fileNameOptions/dateFormat", item);
  UpdateFileNameExample();
}

void FileNaming::OnDateSeparatorChange(int item) {
  separatorFormat = item;
  WriteInt("OnFileNameDateSeparatorChange", "/fileNameOptions/separatorFormat", item);
  UpdateFileNameExample();
}

void FileNaming::OnSequenceStartChange(const wxString& text) {
  int value = 0;
  // Anything unparsable or negative becomes 1 and the box is reset; 0 is accepted.
  if (!ParseSequenceValue(text, value) || value < 0) {
    value = 1;
    if (view_) view_->ResetSequenceStartText();
  }
  SetSequenceStart(value);
  UpdateFileNameExample();
}

void FileNaming::OnSequenceIncrementChange(const wxString& text) {
  int value = 0;
  // Zero is refused as well as negatives: NextSequenceNumber(n, 0) returns n, so every file would
  // get the same number.
  if (!ParseSequenceValue(text, value) || value <= 0) {
    value = 1;
    if (view_) view_->ResetSequenceIncrementText();
  }
  sequenceIncrement = value;
  WriteInt("OnFileNameSequenceIncrementChange", "/fileNameOptions/sequenceIncrement", value);
  UpdateFileNameExample();
}

void FileNaming::OnSequenceDigitsChange(int item) {
  // The list counts from 0: item 0 stores 1 digit, which prints unpadded, and item 3 stores 4.
  sequenceDigits = item + 1;
  WriteInt("OnFileNameSequenceDigitsChange", "/fileNameOptions/sequenceDigits", sequenceDigits);
  UpdateFileNameExample();
}
