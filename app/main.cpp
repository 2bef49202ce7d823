// Process entry: the toolkit creates the application object, whose start-up builds the windows
// through the factory installed here.
#include "app/AppWindows.h"
#include "engine/App.h"

namespace {
const bool kWindowsInstalled = (SetAppWindowsFactory(ProgramWindowsFactory()), true);
}  // namespace

wxIMPLEMENT_APP(SorvanelQuillmereApp);
