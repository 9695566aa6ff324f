// The fake kernel's settings from the environment: every INKPANEL_LINUXSIM_
// variable is read here and nowhere else (sim/linux/README.md lists them).
#include "sim/linux/settings.h"

#include <linux/gpio.h>

#include <csignal>
#include <cstdlib>

#include "sim/panel/env_settings.h"

namespace inkpanel::linuxsim {

namespace {

using sim::seconds_to_us;

// Reads the variables through kEnv, each as text or as a number within bounds, and lays them over
// the defaults a Settings starts with. A bad value ends the process through kEnv.bad, so the code
// after such a check relies on the value being good. The order counts: the board comes before
// CLAIMED marks its lines, the first panel's node before PANEL2 is compared with it, and EPOCH
// before WALL looks for it.
const sim::EnvSettings kEnv("linux sim", "INKPANEL_LINUXSIM_");

// Empty pieces are dropped: "a,,b," gives a and b, and an empty string gives an empty list. After
// the last piece start is size() + 1, which ends the loop.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The whole of text must be a decimal number up to 1023; "17x" stops the parse at x and is
// refused. The message shows whole, the variable's full value, not only the piece that failed.
unsigned parse_offset(const char *key, const std::string &text, const std::string &whole) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v > 1023) kEnv.bad(key, whole, "expected line offsets");
  return static_cast<unsigned>(v);
}

}  // namespace

panel::LivePanelOptions Settings::default_session() {
  panel::LivePanelOptions o;
  o.source = "linux";
  o.spi_hz = 4'000'000;
  return o;
}

void bad_setting(const char *key, const std::string &value, const char *why) { kEnv.bad(key, value, why); }

Settings settings_from_env() {
  Settings s;
  kEnv.read_session(s.session);
  const std::string board = kEnv.text("BOARD").value_or("pi4");
  auto chips = board_chips(board);
  if (!chips) kEnv.bad("BOARD", board, "expected pi4, pi5, pi5-old, x86 or none");
  s.chips = std::move(chips->chips);
  s.header_chip = chips->header;
  if (auto v = kEnv.text("SPIDEVS")) {
    // A given list replaces both default nodes instead of adding to them, and "none" leaves no
    // node.
    s.spidevs.clear();
    if (*v != "none") {
      for (const auto &path : split(*v, ',')) s.spidevs.push_back(SpiNode{path});
    }
  }
  if (auto v = kEnv.text("PANEL_SPIDEV")) s.panel_spidev = *v;
  if (auto v = kEnv.text("PANEL_PINS")) {
    auto parts = split(*v, ',');
    // Because split drops empty pieces, "17,,24" counts as two parts and is refused here, before
    // parts[2] is read.
    if (parts.size() != 3) kEnv.bad("PANEL_PINS", *v, "expected RST,DC,BUSY");
    s.panel_rst = parse_offset("PANEL_PINS", parts[0], *v);
    s.panel_dc = parse_offset("PANEL_PINS", parts[1], *v);
    s.panel_busy = parse_offset("PANEL_PINS", parts[2], *v);
  }
  if (auto v = kEnv.text("PANEL2")) {
    const auto parts = split(*v, ',');
    if (parts.size() != 5) kEnv.bad("PANEL2", *v, "expected SPIDEV,RST,DC,BUSY,OUT");
    Settings::MorePanel m;
    m.spidev = parts[0];
    m.rst = parse_offset("PANEL2", parts[1], *v);
    m.dc = parse_offset("PANEL2", parts[2], *v);
    m.busy = parse_offset("PANEL2", parts[3], *v);
    m.out_dir = parts[4];
    if (m.spidev == s.panel_spidev) kEnv.bad("PANEL2", *v, "its node is the first panel's");
    s.more_panels.push_back(m);
  }
  if (auto v = kEnv.text("DENY")) {
    for (const auto &path : split(*v, ',')) s.deny.insert(path);
  }
  if (auto v = kEnv.text("CLAIMED")) {
    if (s.chips.empty()) kEnv.bad("CLAIMED", *v, "the board has no GPIO chip");
    Chip &chip = s.chips[s.header_chip];
    for (const auto &item : split(*v, ',')) {
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) kEnv.bad("CLAIMED", *v, "expected offset=consumer,...");
      const unsigned offset = parse_offset("CLAIMED", item.substr(0, eq), *v);
      if (offset >= chip.lines.size()) kEnv.bad("CLAIMED", *v, "no such line on the header chip");
      chip.lines[offset].used = true;
      chip.lines[offset].consumer = item.substr(eq + 1);
      chip.lines[offset].flags = GPIO_V2_LINE_FLAG_OUTPUT;
    }
  }
  if (auto v = kEnv.text("BUFSIZ")) {
    if (*v == "missing") {
      s.bufsiz.reset();
    } else {
      s.bufsiz = static_cast<std::size_t>(kEnv.integer("BUFSIZ", 4096, 1, 1 << 24));
    }
  }
  s.minalign = static_cast<std::size_t>(kEnv.integer("MINALIGN", 128, 1, 4096));
  s.fail_transfer = static_cast<std::uint64_t>(kEnv.integer("FAIL_TRANSFER", 0, 0, 1LL << 40));
  if (auto v = kEnv.text("SIGNAL")) {
    const std::size_t colon = v->find(':');
    const std::string name = v->substr(0, colon);
    // This check must come before colon + 1 is used: without a colon, npos + 1 wraps to 0 and the
    // whole text would be parsed as the time.
    if (colon == std::string::npos || (name != "TERM" && name != "INT"))
      kEnv.bad("SIGNAL", *v, "expected TERM:<s> or INT:<s>");
    s.signal = name == "TERM" ? SIGTERM : SIGINT;
    std::string why;
    const auto at = sim::parse_real(v->substr(colon + 1), 0, sim::kMaxSeconds, why);
    if (!at) kEnv.bad("SIGNAL", *v, "expected TERM:<s> or INT:<s>");
    s.signal_at_us = seconds_to_us(*at);
  }
  if (auto v = kEnv.text("CALLS")) s.calls = *v;
  s.clock_us = seconds_to_us(kEnv.number("CLOCK_S", 10, 0, sim::kMaxSeconds));
  // The text is asked for first so that limit_us stays empty when the variable is unset; the
  // fallback of 0 alone would read as a limit at time zero.
  if (kEnv.text("LIMIT_S")) s.limit_us = seconds_to_us(kEnv.number("LIMIT_S", 0, 0, sim::kMaxSeconds));
  if (kEnv.text("EPOCH")) s.epoch_s = kEnv.number("EPOCH", 0, 0, 1e11);
  s.poll_us = static_cast<std::uint64_t>(kEnv.integer("POLL_US", 1000, 1, 999999));
  if (auto v = kEnv.text("WALL")) {
    if (*v == "real") {
      s.real_wall = true;
      if (s.epoch_s) kEnv.bad("WALL", *v, "real takes no EPOCH");
    } else if (*v != "virtual") {
      kEnv.bad("WALL", *v, "expected virtual or real");
    }
  }
  return s;
}

}  // namespace inkpanel::linuxsim
