#include "mirror_board.h"

#include <cstdlib>
#include <filesystem>

#include "state.h"

namespace inkpanel::py {

namespace {

// The back end has already checked these settings when it opened.
double env_or(const char *key, double fallback) {
  const char *v = std::getenv(key);
  if (v == nullptr || *v == '\0') return fallback;
  char *end = nullptr;
  const double d = std::strtod(v, &end);
  return end == v ? fallback : d;
}

}  // namespace

panel::Timing virtual_timing() {
  panel::Timing t;
  t.power_on_us = static_cast<std::uint32_t>(env_or("INKPANEL_VIRTUAL_BUSY_POWER_ON_US", t.power_on_us));
  t.full_us = static_cast<std::uint32_t>(env_or("INKPANEL_VIRTUAL_BUSY_FULL_US", t.full_us));
  t.partial_us = static_cast<std::uint32_t>(env_or("INKPANEL_VIRTUAL_BUSY_PARTIAL_US", t.partial_us));
  return t;
}

bool virtual_busy_stuck() { return env_or("INKPANEL_VIRTUAL_BUSY_STUCK", 0) != 0; }

MirrorBoard::MirrorBoard(app::Board &inner, const std::string &dir)
    : inner_(inner), model_(virtual_timing(), virtual_busy_stuck()) {
  // Only the picture and the sleep state are read from the mirror: a script
  // that refreshes for months must not pile up every frame in memory.
  model_.keep_frames(0, 0);
  const std::string state = dir + "/state.txt";
  if (std::filesystem::exists(state)) model_.resume(panel::load_state_file(state));
}

void MirrorBoard::feed(wire::Kind kind, std::uint32_t value, std::uint64_t t_us) {
  model_.feed(wire::Event{t_us, kind, value});
}

void MirrorBoard::rst(int level) {
  inner_.rst(level);
  feed(wire::Kind::Rst, static_cast<std::uint32_t>(level), inner_.now_us());
}

void MirrorBoard::dc(int level) {
  inner_.dc(level);
  feed(wire::Kind::Dc, static_cast<std::uint32_t>(level), inner_.now_us());
}

int MirrorBoard::busy() {
  const int level = inner_.busy();
  feed(wire::Kind::Busy, static_cast<std::uint32_t>(level), inner_.now_us());
  return level;
}

void MirrorBoard::spi(std::uint8_t byte) {
  // The back end frames each byte with chip select and spends its 8 clocks.
  const std::uint64_t start = inner_.now_us();
  inner_.spi(byte);
  feed(wire::Kind::Cs, 0, start);
  feed(wire::Kind::Spi, byte, start);
  feed(wire::Kind::Cs, 1, inner_.now_us());
}

void MirrorBoard::delay_ms(std::uint32_t ms) {
  const std::uint64_t start = inner_.now_us();
  inner_.delay_ms(ms);
  feed(wire::Kind::Delay, ms, start);
  model_.advance_to(inner_.now_us());
}

const panel::Panel &MirrorBoard::model() {
  model_.advance_to(inner_.now_us());
  return model_;
}

}  // namespace inkpanel::py
