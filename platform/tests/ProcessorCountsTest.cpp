#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "platform/ProcessorCounts.h"
#include "platform/ProcessorTopology.h"

TEST(ProcessorCounts, CountingRules) {
  struct Case {
    uint32_t logical;
    bool reduce;
    uint32_t system;
    uint32_t expected;
  } cases[] = {
      {8, false, 8, 8},
      {8, true, 8, 4},
      {1, true, 8, 1},
      {3, true, 8, 1},
      // Unknown topology: the system count, not halved; with the flag set, 1.
      {0, false, 6, 6},
      {0, true, 6, 1},
  };
  for (const auto& c : cases) {
    ProcessorTopology t{c.logical, 0};
    EXPECT_EQ(WorkerThreadCountFor(t, c.reduce, c.system), c.expected) << c.logical << " reduce=" << c.reduce;
  }
  EXPECT_EQ(PhysicalCoreCountFor({8, 4}, 8), 4u);
  EXPECT_EQ(PhysicalCoreCountFor({0, 0}, 6), 6u);
}

TEST(ProcessorCounts, AgreeWithTheMachine) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  SetReduceProcessorUse(false);
  EXPECT_EQ(GetWorkerThreadCount(), static_cast<uint32_t>(CPU_COUNT(&set)));
  SetReduceProcessorUse(true);
  EXPECT_EQ(GetWorkerThreadCount(), std::max(1, CPU_COUNT(&set) / 2));
  SetReduceProcessorUse(false);

  // Physical cores: distinct (package, core) pairs of the CPUs this process may use.
  std::set<std::pair<long, long>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::ifstream pkg(base + "physical_package_id"), core(base + "core_id");
    long p, c;
    if (pkg >> p && core >> c) cores.emplace(p, c);
  }
  const uint32_t expected = cores.empty() ? static_cast<uint32_t>(CPU_COUNT(&set)) : cores.size();
  EXPECT_EQ(GetPhysicalCoreCount(), expected);
  EXPECT_GE(GetPhysicalCoreCount(), 1u);
}

// A process-wide count reaches threads started later; a thread's own count still wins on that
// thread, and both end with their scope.
TEST(ProcessorCounts, OverridesForThisThreadAndForTheProcess) {
  const uint32_t machine = GetWorkerThreadCount();
  auto onOtherThread = [] {
    uint32_t n = 0;
    std::thread([&] { n = GetWorkerThreadCount(); }).join();
    return n;
  };
  {
    ScopedProcessWorkerThreadCount process(machine + 3);
    EXPECT_EQ(onOtherThread(), machine + 3);
    {
      ScopedWorkerThreadCount mine(0);
      EXPECT_EQ(GetWorkerThreadCount(), 1u);
      EXPECT_EQ(onOtherThread(), machine + 3);
    }
    EXPECT_EQ(GetWorkerThreadCount(), machine + 3);
  }
  EXPECT_EQ(GetWorkerThreadCount(), machine);
  EXPECT_EQ(onOtherThread(), machine);
}

TEST(ProcessorCounts, TopologyFromAFakeSysTree) {
  namespace fs = std::filesystem;
  const testsupport::TempFolder temp("brannock-cpu");
  const fs::path& root = temp.path();
  // The tree is built from the processors this test may run on (the count follows the affinity
  // mask, which a CI machine or taskset may narrow): the first two are siblings of one core, a
  // third is another core, and a processor outside the mask counts for nothing.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  std::vector<long> allowed;
  long outside = -1;
  for (long id = 0; id < CPU_SETSIZE; ++id) {
    if (CPU_ISSET(id, &set)) {
      if (allowed.size() < 3) allowed.push_back(id);
    } else if (outside < 0) {
      outside = id;
    }
  }
  ASSERT_FALSE(allowed.empty());
  auto add = [&](long id, long package, long core) {
    const fs::path t = root / ("cpu" + std::to_string(id)) / "topology";
    fs::create_directories(t);
    std::ofstream(t / "physical_package_id") << package;
    std::ofstream(t / "core_id") << core;
  };
  for (size_t i = 0; i < allowed.size(); ++i) add(allowed[i], 0, i < 2 ? 0 : 1);
  if (outside >= 0) add(outside, 0, 7);
  fs::create_directories(root / "cpufreq");  // not a CPU folder
  const ProcessorTopology topo = ReadProcessorTopology(root.string());
  EXPECT_EQ(topo.physical, allowed.size() >= 3 ? 2u : 1u);
}

TEST(PaddedStride, AvoidsPowersOfTwo) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 48},    {1, 48},    {48, 48},     {49, 80},    {64, 80},
                                                 {100, 112}, {128, 144}, {1000, 1008}, {4096, 4112}};
  for (auto [in, out] : cases) EXPECT_EQ(PaddedStride(in), out) << in;
}
