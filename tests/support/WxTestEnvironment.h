#pragma once
// The toolkit as every test program that needs wxWidgets starts it, once per program: one private
// configuration file (never the user's own), toolkit assertions reported as test failures (with
// their stack) instead of waiting in a dialog, log output on standard error, and a program ended by
// a trap saying so with the stacks of its threads. Two flavours share this:
// - the base library only (threads, events, file names, configuration), no display needed:
//   link brannock_testsupport_wxbase;
// - the whole GUI toolkit with an active event loop (needs a display: run under xvfb-run):
//   link brannock_testsupport_wx and use WxTestSupport.h.
// Linking either target starts the toolkit; test files register no environment of their own.
#include <wx/string.h>

namespace testsupport {

// Before the toolkit starts: its assertions fail the running test, with where they fired, from its
// start on; a SIGTRAP (which a fatal GLib error raises, and a toolkit assertion where no handler
// takes it) prints what it is and the stacks of the program's threads on standard error before the
// program ends as the signal has it.
void PrepareToolkitStart();
// Sets up what both flavours share after the toolkit has started; `program` names the temporary
// configuration file.
void StartToolkitServices(const char* program);
// Removes the private configuration again.
void StopToolkitServices();
// Path of the private configuration file in use.
wxString PrivateConfigPath();
// Prints `heading` and the stacks of the program's threads on standard error (with their symbols
// where gdb is installed).
void PrintStacks(const char* heading);

}  // namespace testsupport
