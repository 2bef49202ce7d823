#pragma once
// The settings file's bytes as the text the toolkit's file configuration parses, and back.
//
// A write gives back every line it did not change byte for byte, also lines the toolkit cannot
// take as text: in the toolkit's text a byte that is not UTF-8 (or a NUL, or a lone CR) is one
// character of the range U+10FF00..U+10FFFF, written back as that byte. The program never sees
// those characters: it reads such a value as its bytes, its UTF-8 as UTF-8 and each byte that is
// not UTF-8 as Latin-1 text (a NUL as U+FFFD), and a write of the value as read, or of another key,
// keeps its bytes. A byte-order mark, a UTF-16 file, CR LF line ends (each line's own, in a file
// whose lines end in CR LF and in LF) and empty lines are kept too.
#include <wx/string.h>

#include <cstddef>
#include <string>

// How the file's bytes became the toolkit's text, so that a write can turn the text back into
// the same bytes.
struct SettingsFileForm {
  std::string bom;     // the byte-order mark the file began with, if any
  bool utf16 = false;  // the text after the mark was UTF-16 (the mark tells its byte order)
  bool crlf = false;   // every line ended in CR LF, or most lines did when they end in both ways
  // Some lines ended in CR LF and some in LF: `text` is the toolkit's text the file was read as,
  // its lines marked with their ends, so that each line keeps its own.
  bool mixedEnds = false;
  std::string text;
};

// The file's bytes as text the toolkit parses without loss, and the form they had; `oddLine` is
// the first line (from 1) holding a byte that is not text, 0 when there is none.
std::string SettingsFileText(const std::string& bytes, SettingsFileForm& form, size_t& oddLine);

// The toolkit's text written in `form`: the lines it did not change get their bytes back.
std::string SettingsFileBytes(const std::string& text, const SettingsFileForm& form);

// A stored value as the program takes it. A value that holds stand-ins of bytes is those bytes,
// read sequence by sequence: each well-formed UTF-8 sequence is its character, and each byte that
// begins none is read as Latin-1, as the toolkit reads bytes that are not UTF-8, so that one stray
// byte does not change how the UTF-8 beside it reads. A NUL, which no text the program hands on can
// hold, reads as U+FFFD.
wxString ProgramText(const wxString& stored);

// A value the program writes, as the toolkit's text: a character of the range that stands for
// bytes is written as its own UTF-8 bytes, as such a character in the file is read.
wxString ToolkitText(const wxString& value);
