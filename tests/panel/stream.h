// Hand-written wire streams for the model tests, in the recording board's
// token notation: C / D (DC low / high), hex byte (SPI), R0 / R1 (RST),
// S0 / S1 (CS), B0 / B1 (BUSY sample), W<ms> (delay, advances the clock),
// FULL29 / PART29 (the 29 bytes of the driver's full / partial waveform).
// Each token takes 1 us of virtual time.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/panel/panel.h"
#include "tests/recboard/recboard.h"
#include "sim/wire/wire.h"

namespace inkpanel::teststream {

inline std::vector<wire::Event> parse(const std::string &text) {
  std::vector<wire::Event> out;
  std::uint64_t t = 0;
  auto add = [&](wire::Kind k, std::uint32_t v) {
    out.push_back({t, k, v});
    t += 1;
  };
  for (const auto &tok : recboard::split(text)) {
    if (tok == "C") {
      add(wire::Kind::Dc, 0);
    } else if (tok == "D") {
      add(wire::Kind::Dc, 1);
    } else if (tok == "FULL29" || tok == "PART29") {
      for (auto b : tok == "FULL29" ? panel::kWaveformFull : panel::kWaveformPartial) add(wire::Kind::Spi, b);
    } else if (tok.size() == 2 && (tok[0] == 'R' || tok[0] == 'S' || tok[0] == 'B') &&
               (tok[1] == '0' || tok[1] == '1')) {
      wire::Kind k = tok[0] == 'R' ? wire::Kind::Rst : tok[0] == 'S' ? wire::Kind::Cs : wire::Kind::Busy;
      add(k, tok[1] == '1');
    } else if (tok[0] == 'W') {
      std::uint32_t ms = static_cast<std::uint32_t>(std::stoul(tok.substr(1)));
      add(wire::Kind::Delay, ms);
      t += std::uint64_t{ms} * 1000;
    } else if (tok.size() == 2) {
      add(wire::Kind::Spi, static_cast<std::uint32_t>(std::stoul(tok, nullptr, 16)));
    } else {
      throw std::invalid_argument("bad stream token " + tok);
    }
  }
  return out;
}

inline wire::Recording recording(const std::string &text) {
  wire::Recording r;
  r.header.source = "test";
  r.events = parse(text);
  return r;
}

}  // namespace inkpanel::teststream
