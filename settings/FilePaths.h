#pragma once
// Paths are bytes on Linux: a name on disk need not be valid UTF-8 (archives, FAT and network
// mounts carry Latin-1 names). Every path crosses between the toolkit's text and the file system
// through this one pair, which uses the toolkit's file-name conversion. Once the GUI toolkit has
// started, that conversion takes any bytes to a text and back unchanged (bytes that are not valid
// in the file-name encoding become private-use characters), so a path given as bytes reaches the
// file system as the same bytes.
#include <wx/string.h>

#include <string>
#include <string_view>

// The file-system bytes of `path`; empty when `path` is empty or cannot be converted.
std::string PathBytes(const wxString& path);

// The path whose file-system bytes are `bytes`.
wxString PathFromBytes(std::string_view bytes);
