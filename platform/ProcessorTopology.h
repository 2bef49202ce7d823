#pragma once
// What the machine offers this process: logical processors it may run on and physical cores.
#include <cstdint>
#include <string>

struct ProcessorTopology {
  uint32_t logical = 0;   // logical processors of all cores (0 when unknown)
  uint32_t physical = 0;  // distinct (package, core) pairs (0 when unknown)
};

// Reads the affinity mask of the process and the core topology under `sysCpuRoot`
// (normally /sys/devices/system/cpu). Fields it cannot determine stay 0.
ProcessorTopology ReadProcessorTopology(const std::string& sysCpuRoot = "/sys/devices/system/cpu");

// The system's processor count (sysconf), at least 1: the fallback of every count.
uint32_t SystemProcessorCount();
