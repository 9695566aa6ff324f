/*
 * Translates between back ends and their names, both ways through the one table kBackendNames, so
 * a name in the list is also one the lookup accepts.
 */
#include "inkpanel/backend_names.h"

namespace inkpanel::app {

const char *backend_name(Backend b) {
  for (const BackendName &n : kBackendNames)
    if (n.backend == b) return n.name;
  // Chosen when a service holds the panel, never by name.
  if (b == Backend::Service) return "service";
  // Neither in the table nor Service: still a printable string, not null.
  return "?";
}

std::vector<std::string> backend_names() {
  std::vector<std::string> names;
  for (const BackendName &n : kBackendNames) names.emplace_back(n.name);
  return names;
}

std::optional<Backend> backend_from_name(std::string_view name) {
  for (const BackendName &n : kBackendNames)
    if (name == n.name) return n.backend;
  return std::nullopt;
}

}  // namespace inkpanel::app
