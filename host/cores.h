#pragma once

namespace bfhost {

// The cores this process may run on (taskset, a container's CPU set), not
// every core of the machine: more workers than that only take turns.
unsigned UsableCores();

}  // namespace bfhost
