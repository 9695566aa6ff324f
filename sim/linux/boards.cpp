// The GPIO chips the fake kernel shows for each board, as their kernels list
// them in /dev and name their lines.
#include <map>

#include "sim/linux/nodes.h"

namespace inkpanel::linuxsim {

namespace {

Chip make_chip(int number, const char *label, unsigned lines, const std::map<unsigned, std::string> &names) {
  Chip c;
  c.name = "gpiochip" + std::to_string(number);
  c.path = "/dev/" + c.name;
  c.label = label;
  c.lines.resize(lines);
  for (const auto &[offset, name] : names) c.lines.at(offset).name = name;
  return c;
}

std::map<unsigned, std::string> header_names(unsigned first, unsigned last) {
  std::map<unsigned, std::string> names;
  for (unsigned i = first; i <= last; ++i) names[i] = "GPIO" + std::to_string(i);
  return names;
}

}  // namespace

std::optional<BoardChips> board_chips(const std::string &board) {
  BoardChips b;
  std::vector<Chip> &chips = b.chips;
  if (board == "pi4") {
    auto names = header_names(2, 27);
    names[0] = "ID_SDA";
    names[1] = "ID_SCL";
    names[28] = "RGMII_MDIO";
    chips.push_back(make_chip(0, "pinctrl-bcm2711", 58, names));
    chips.push_back(make_chip(1, "raspberrypi-exp-gpio", 8,
                              {{0, "BT_ON"}, {1, "WL_ON"}, {2, "PWR_LED_OFF"}, {3, "GLOBAL_RESET"}}));
  } else if (board == "pi5" || board == "pi5-old") {
    // Current kernels number the RP1 header chip 0, older ones put the
    // SoC's own four banks first.
    const bool old = board == "pi5-old";
    int n = 0;
    if (!old) chips.push_back(make_chip(n++, "pinctrl-rp1", 54, header_names(0, 27)));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d508500", 32, {{0, "-"}, {20, "PWR_GPIO"}}));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d508520", 4, {}));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d517c00", 17, {{0, "RP1_SDA"}, {1, "RP1_SCL"}}));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d517c20", 6, {}));
    if (old) {
      chips.push_back(make_chip(n++, "pinctrl-rp1", 54, header_names(0, 27)));
      b.header = chips.size() - 1;
    }
  } else if (board == "x86") {
    chips.push_back(make_chip(0, "INT34C6:00", 64, {}));  // lines without names
  } else if (board != "none") {
    return std::nullopt;
  }
  return b;
}

}  // namespace inkpanel::linuxsim
