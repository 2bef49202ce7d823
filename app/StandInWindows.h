#pragma once
// Plain stand-ins for the main window and the log window on top of the layout, used until the
// window module's MainFrame and LogDialog take their place: files from the command line or a
// second start are queued beside their raw file under the naming options, presets are loaded,
// progress and log lines are shown (log lines also on standard error), and closing saves the
// user settings and stops the workers.
#include "engine/App.h"

AppWindowsFactory StandInWindowsFactory();
