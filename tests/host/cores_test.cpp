// Default worker counts follow the cores the process may run on, not the
// machine's: under taskset or a container's CPU set more would take turns.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "host/cores.h"

namespace bfhost {
namespace {

TEST(UsableCores, CountsTheCoresThisThreadMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCores(), unsigned(CPU_COUNT(&all)));
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (size_t want : {size_t(1), size_t(2)}) {
    if (cpus.size() < want) continue;
    SCOPED_TRACE(want);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < want; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(UsableCores(), want);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  }
}

}  // namespace
}  // namespace bfhost
