// The names of the back ends, as `inkpanel --backend` and the Python
// module's open(backend=...) take them: one table, in the order they are
// offered to people. Each front end words its own message about them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inkpanel/panel_access.h"

namespace inkpanel::app {

struct BackendName {
  Backend backend;
  const char *name;
};
inline constexpr BackendName kBackendNames[] = {
    {Backend::Linux, "linux"},
    {Backend::Bcm2835, "bcm2835"},
    {Backend::Virtual, "virtual"},
};

// "linux", "bcm2835", "virtual".
std::vector<std::string> backend_names();
// The back end of that name; none for another word.
std::optional<Backend> backend_from_name(std::string_view name);

}  // namespace inkpanel::app
