#pragma once
// The program's windows as the application object drives them: the main window (MainFrame) and
// the log window (LogDialog), tied to the application object, its job manager and the global
// switches.
#include "engine/App.h"

AppWindowsFactory ProgramWindowsFactory();
