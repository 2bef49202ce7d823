// Process entry: the toolkit creates the application object, whose start-up builds the windows
// through the factory installed here.
#include "app/StandInWindows.h"
#include "engine/App.h"

namespace {
const bool kWindowsInstalled = (SetAppWindowsFactory(StandInWindowsFactory()), true);
}  // namespace

wxIMPLEMENT_APP(SorvanelQuillmereApp);
