// Process entry: the toolkit creates the application object, whose start-up builds the windows
// through the factory installed here. The arguments are recorded as bytes first: the toolkit would
// drop a name its locale conversion cannot take.
#include "app/AppWindows.h"
#include "engine/App.h"
#include "engine/CommandLine.h"
#include "platform/HeapReuse.h"

namespace {
const bool kWindowsInstalled = (SetAppWindowsFactory(ProgramWindowsFactory()), true);
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(SorvanelQuillmereApp);

int main(int argc, char** argv) {
  KeepFreedBlocksForReuse();
  wxDISABLE_DEBUG_SUPPORT();
  std::vector<char*> forToolkit = RecordProgramArguments(argc, argv);
  int toolkitArgc = static_cast<int>(forToolkit.size()) - 1;
  return wxEntry(toolkitArgc, forToolkit.data());
}
