#pragma once
// Finds the shared test data: $BRANNOCK_TESTDATA, else ../shared/testdata beside the project
// root (or beside its parent, for worktrees). Tests skip with a clear message when a file is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testdata {

inline std::optional<std::filesystem::path> Root() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("BRANNOCK_TESTDATA"); env && *env) {
    if (fs::is_directory(env)) return fs::path(env);
    return std::nullopt;
  }
  fs::path dir = fs::path(BRANNOCK_SOURCE_DIR);
  for (int up = 0; up < 4; ++up) {
    const fs::path candidate = dir.parent_path() / "shared" / "testdata";
    if (fs::is_directory(candidate)) return candidate;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// Full path of `relative` (e.g. "cr3/canon-eos-m50.cr3") when it exists.
inline std::optional<std::filesystem::path> Find(const std::string& relative) {
  auto root = Root();
  if (!root) return std::nullopt;
  auto p = *root / relative;
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

// Folder of the published colour-matrix tables (shared/data).
inline std::optional<std::filesystem::path> DataFile(const std::string& name) {
  auto root = Root();
  if (!root) return std::nullopt;
  auto p = root->parent_path() / "data" / name;
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

}  // namespace testdata

// Declares `var` as the full path of the test file, or skips the test with a message.
#define REQUIRE_TESTDATA(var, relative)                                                                               \
  const auto var##_opt = ::testdata::Find(relative);                                                                  \
  if (!var##_opt)                                                                                                     \
    GTEST_SKIP() << "test data " << (relative) << " not found (set BRANNOCK_TESTDATA or provide ../shared/testdata)"; \
  const std::string var = var##_opt->string()
