// Fuzz target of the external-edit stub reader: the input is the file handed over for external
// editing, read as a stub; a master path it names is resolved as the window does.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/gui/fuzz/fuzz_edit_stub corpus/ gui/fuzz/edit-stub-seeds/
// Other compilers build fuzz_edit_stub_files, which runs the target once over each file named.
#include <stdlib.h>

#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gui/ExternalEdit.h"
#include "settings/FilePaths.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/brannock-fuzz-stub-XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer toolkit;
  const std::string path = Folder() + "/IMG_0001-Edit.tif";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  wxString master;
  const StubResult result = ReadExternalEditStub(PathFromBytes(path), master);
  if (result == StubResult::kMasterPath) {
    if (master.empty()) __builtin_trap();
    ResolveStubMaster(master, PathFromBytes(path));
  } else if (size > kMaxStubFileBytes && result != StubResult::kNotStub) {
    __builtin_trap();
  }
  return 0;
}
