#include "platform/ProcessorTopology.h"

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace {

bool ReadInt(const std::filesystem::path& p, long& out) {
  std::ifstream in(p);
  return static_cast<bool>(in >> out);
}

}  // namespace

uint32_t SystemProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

ProcessorTopology ReadProcessorTopology(const std::string& sysCpuRoot) {
  ProcessorTopology t;
  cpu_set_t set;
  CPU_ZERO(&set);
  const bool haveMask = sched_getaffinity(0, sizeof(set), &set) == 0;
  if (haveMask) t.logical = static_cast<uint32_t>(CPU_COUNT(&set));

  std::set<std::pair<long, long>> cores;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysCpuRoot, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
    if (name.find_first_not_of("0123456789", 3) != std::string::npos) continue;
    const long id = std::stol(name.substr(3));
    if (haveMask && (id >= CPU_SETSIZE || !CPU_ISSET(id, &set))) continue;
    long pkg = 0, core = 0;
    if (!ReadInt(entry.path() / "topology" / "physical_package_id", pkg)) continue;
    if (!ReadInt(entry.path() / "topology" / "core_id", core)) continue;
    cores.emplace(pkg, core);
  }
  t.physical = static_cast<uint32_t>(cores.size());
  return t;
}
