#pragma once
// Installing the program's Lightroom plug-in folder into Lightroom's per-user "Modules" folder.
#include <wx/string.h>

inline constexpr const char* kLightroomPluginFolderName = "SorvanelBrannock.lrplugin";

// kSourceMissing: the plug-in folder to copy is missing or empty; kLightroomMissing: there is no
// Lightroom settings folder to copy it into.
enum class PluginInstallResult { kInstalled, kSourceMissing, kLightroomMissing, kCopyFailed };

// The plug-in folder beside the executable, else in the installed data folder.
wxString LightroomPluginSourceFolder();
// $XDG_CONFIG_HOME/Adobe/Lightroom (else ~/.config/Adobe/Lightroom).
wxString LightroomFolder();

// Copies the regular files at the top level of `source` into
// `lightroomFolder`/Modules/SorvanelBrannock.lrplugin. The copy is made in a temporary folder
// beside the target and swapped in only when complete, so a failure leaves an earlier installation
// as it was. An empty source, a missing Lightroom folder, or a source entry that is not a regular
// file (a link, a folder) refuses the installation. A missing source is reported before a missing
// Lightroom folder. A target that is a symbolic link is replaced,
// never followed.
PluginInstallResult InstallLightroomPlugin(const wxString& source, const wxString& lightroomFolder);
