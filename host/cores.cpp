/*
 * Counts the CPUs in the calling thread's affinity mask, or else the hardware threads, at least
 * one.
 */
#include "host/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace bfhost {

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace bfhost
