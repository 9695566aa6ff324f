// How the simulated back ends end a program stopped by SIGINT or SIGTERM:
// the panel's files are written, then the signal ends the process the way it
// ends the program on a Pi, by its default action. No exit handler runs and
// the C library's stdio buffers are not flushed, so a console line the
// program had not flushed is lost, as on the Pi.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "sim/panel/env_settings.h"

namespace inkpanel::sim {

// <prefix>SIGTERM_AT_S: the virtual time (0 to a day) at which the process gets a SIGTERM,
// as from kill or a service stop (unset: never).
std::optional<std::uint64_t> sigterm_at_us(const EnvSettings &settings);

// Of a delay of max_ms starting at now_us, the whole milliseconds until the
// first deadline that falls inside it (rounded up), or max_ms when none does.
// A delay of 0 stays 0.
unsigned int ms_to_deadline(std::uint64_t now_us, unsigned int max_ms,
                            std::initializer_list<std::optional<std::uint64_t>> deadlines_us);

// Ends the process by sig with its default action.
[[noreturn]] void end_by_signal(int sig);

}  // namespace inkpanel::sim
