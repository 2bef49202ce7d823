#pragma once
// Output file naming: four name parts (free text and tokens), a letter-case option, an extension,
// a date format with a separator, and a persistent sequence counter. A name is built in two
// stages: when a raw file is queued, "Original Name" and "Sequence Number" are replaced, the case
// option applied and the extension appended (BuildOutputFileName); the date and time tokens stay
// in the name until the worker has read the raw file (ResolveDateTimeTokens).
#include <wx/datetime.h>
#include <wx/string.h>

#include <cstddef>
#include <mutex>
#include <optional>

#include "settings/ConfigStore.h"

struct ConversionSettings;

inline constexpr const char* kTokenOriginalName = "Original Name";
inline constexpr const char* kTokenSequenceNumber = "Sequence Number";
inline constexpr const char* kTokenShotDate = "Shot Date";
inline constexpr const char* kTokenShotTime = "Shot Time";
inline constexpr const char* kTokenModificationDate = "Modification Date";
inline constexpr const char* kTokenModificationTime = "Modification Time";
inline constexpr const char* kTokenCreationDate = "Creation Date";
inline constexpr const char* kTokenCreationTime = "Creation Time";

// The date format of `separatorFormat` * 100 + `dateFormat` ("%Y%m%d" for any other pair).
wxString DateFormatString(int dateFormat, int separatorFormat);
// `n` with at least `digits` digits (2 to 8; any other count prints the number as it is).
wxString FormatSequenceNumber(int n, int digits);
// Replaces the non-overlapping occurrences of `token`, scanning from the start; inserted text is
// not scanned again.
wxString ReplaceToken(const wxString& text, const wxString& token, const wxString& value);
// Case option 1 upper case, 2 lower case, anything else unchanged; the six date and time tokens
// are copied unchanged.
wxString ApplyNameCase(const wxString& name, int caseFormat);
// A decimal 32-bit integer: leading white space and a sign allowed, nothing after the digits, an
// empty text fails.
bool ParseSequenceValue(const wxString& text, int& value);
// A free-text name that stays inside its folder: path separators and control characters are
// removed; "." and ".." give an empty result.
wxString SanitizeNameComponent(const wxString& text);
// The sequence counter after `n` with `increment`: past the largest 32-bit number it starts again
// at 0.
int NextSequenceNumber(int n, int increment);

// The naming options an output name is built from, as they were at one moment: a long list keeps
// the options it was added with while it is queued a slice at a time.
struct OutputNamePattern {
  wxString part[4];
  int caseFormat = 0;
  int extFormat = 0;
  int sequenceDigits = 1;

  // The output name (with extension, without folder) for `inputName` with sequence number `number`.
  wxString Name(const wxString& inputName, int number) const;
  // Whether the name for `inputName` holds its sequence number: a part holds the token, or the
  // input name that "Original Name" puts in does.
  bool UsesSequenceNumber(const wxString& inputName) const;
  // Joins the parts, applies the case, keeps the name inside its folder and appends the extension.
  wxString Finish(const wxString (&parts)[4], const wxString& fallbackName) const;
};

// Sequence numbers taken together: `first`, then each next one by NextSequenceNumber(n, increment).
struct SequenceRange {
  int first = 0;
  int increment = 1;
  // Empty when the numbers were taken from the settings file as it stands and the counter after
  // them is in it; else why they were not (a sentence): another copy or a later start may give
  // the same numbers.
  wxString notShared;
};

// The controls of the "File Naming" page that the naming code writes back to.
class FileNamingView {
 public:
  virtual ~FileNamingView() = default;
  virtual void ShowExampleName(const wxString& name) = 0;
  // Puts `text` into the "Sequence Start #:" box without raising its change event, caret at the end.
  virtual void ShowSequenceStart(const wxString& text) = 0;
  // Puts "1" into the box and selects it (the start box without raising its change event).
  virtual void ResetSequenceStartText() = 0;
  virtual void ResetSequenceIncrementText() = 0;
};

// The naming state of the main window with its operations and the handlers of the page's controls.
// Everything runs on the GUI thread; the sequence counter has its own lock.
class FileNaming {
 public:
  FileNaming(ConfigStore store, ConversionSettings& liveSettings, FileNamingView* view = nullptr);

  wxString part[4];
  int caseFormat = 0;
  int extFormat = 0;
  int dateFormat = 0;
  int separatorFormat = 0;
  int sequenceIncrement = 1;
  int sequenceDigits = 1;

  // Reads the eleven naming keys (values outside their ranges read as their defaults) and
  // refreshes the example. Writes nothing: the counter read is not stored back (another copy may
  // advance it meanwhile). Does nothing when the store is missing.
  void ReadFromStore();

  // The output name (with extension, without folder) for a raw file named `inputName` (without
  // folder and extension). Takes one sequence number.
  wxString BuildOutputFileName(const wxString& inputName);
  // Takes the stored counter (this copy's own when the store is missing), stores it advanced by
  // the increment and returns the number taken; waits for as long as another copy holds the
  // settings file's lock.
  int GetSequenceStartAndIncrement();
  // Takes `count` sequence numbers at once, the numbers `count` calls of GetSequenceStartAndIncrement
  // would give, and stores the counter after the last of them with one write, before any of them
  // is used: a crash never lets a later run hand one of them out again. The counter is read,
  // advanced and stored holding the settings file's lock; nothing is taken (empty) when another
  // copy holds that lock past the store's bound, and the caller asks again later. When the file
  // cannot be read, locked or written, the numbers come from this copy's own counter and the range
  // says why (SequenceRange::notShared).
  std::optional<SequenceRange> ReserveSequenceNumbers(size_t count);
  // The naming options of this moment.
  OutputNamePattern Pattern() const;
  // The counter as the user sets it (the "Sequence Start #:" box): stored as it is, also lower.
  void SetSequenceStart(int value);
  int SequenceStart() const;
  // Stores the current date format in the live settings and returns it.
  wxString UpdateDateFormatString();
  void UpdateFileNameExample();
  // The example name for the moment `now`.
  wxString ExampleName(const wxDateTime& now);

  // Handlers of the page's controls.
  void OnPartTextChange(int index, const wxString& text);  // index 0..3
  void OnCaseChange(int item);
  void OnExtChange(int item);
  void OnDateFormatChange(int item);
  void OnDateSeparatorChange(int item);
  void OnSequenceStartChange(const wxString& text);
  void OnSequenceIncrementChange(const wxString& text);
  void OnSequenceDigitsChange(int item);

 private:
  void WriteInt(const char* handler, const char* key, int value);
  // Takes `count` numbers from the stored counter and stores the counter after them with one
  // write; `caller` names the function in the missing-store message. Empty when another copy
  // holds the lock past the bound.
  std::optional<SequenceRange> TakeSequenceNumbers(size_t count, const char* caller);

  ConfigStore store_;
  ConversionSettings& live_;
  FileNamingView* view_;
  mutable std::mutex sequenceLock_;
  int sequenceStart_ = 1;  // guarded by sequenceLock_
};
