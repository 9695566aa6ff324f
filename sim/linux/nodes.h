// The fake kernel's tables: the spidev nodes, the GPIO chips and their lines,
// and the boards whose chips it can show (a Pi 4, a Pi 5 under current and
// older kernels, a PC, none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inkpanel::linuxsim {

struct Line {
  std::string name;
  std::string consumer;
  bool used = false;
  std::uint64_t flags = 0;  // of the request holding it
  int value = 0;            // output level, or what an input reads
};

struct Chip {
  std::string path, name, label;
  std::vector<Line> lines;
};

struct SpiNode {
  std::string path;
  std::uint32_t mode = 0;
  std::uint8_t bits = 8;
  std::uint32_t max_hz = 125'000'000;  // the Pi's device tree default
};

// The lines one GPIO_V2_GET_LINE_IOCTL holds, in the request's order.
struct LineRequest {
  std::size_t chip = 0;
  std::vector<unsigned> offsets;
};

struct BoardChips {
  std::vector<Chip> chips;
  std::size_t header = 0;  // the chip of the 40-pin header's lines
};

// The GPIO chips of a board named as INKPANEL_LINUXSIM_BOARD names it (see
// sim/linux/README.md), or nullopt for a name it does not know.
std::optional<BoardChips> board_chips(const std::string &board);

}  // namespace inkpanel::linuxsim
