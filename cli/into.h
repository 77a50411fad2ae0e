// The man page's words on going into containers.
#pragma once
#include <string>

namespace bfcli {

// The man page's section on --into (roff).
std::string IntoSection();

}  // namespace bfcli
