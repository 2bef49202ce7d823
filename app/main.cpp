// Process entry: the application object and its wxIMPLEMENT_APP live in the engine module.
#include "engine/App.h"

wxIMPLEMENT_APP(SorvanelQuillmereApp);
