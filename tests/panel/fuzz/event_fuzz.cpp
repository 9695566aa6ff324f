// libFuzzer target: event files built from the input with the numbers that
// break readers (the edges of 32 and 64 bits, of the reader's time limit,
// negative and hex forms, truncated and huge tokens, a last line cut
// short). What the reader accepts is replayed, and the trace must run
// forward in time; what it refuses must be refused with a short message.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/panel/panel.h"
#include "sim/panel/trace.h"
#include "sim/wire/wire.h"

namespace panel = inkpanel::panel;
namespace wire = inkpanel::wire;

namespace {

const char *const kNumbers[] = {
    "0",
    "1",
    "-1",
    "+1",
    "0x",
    "0xF",
    "0xFF",
    "0x100",
    "255",
    "256",
    "4294967295",
    "4294967296",
    "0xFFFFFFFF",
    "0x1FFFFFFFF",
    "1e3",
    "nan",
    "inf",
    "1000000000000000",
    "1000000000000001",
    "18000000000000000",
    "18446744073709551615",
    "18446744073709551616",
    "99999999999999999999999999",
    "1000000000",
    "1000000001",
    "007",
    "",
};
constexpr std::size_t kNumberCount = sizeof kNumbers / sizeof kNumbers[0];
const char *const kKinds[] = {"RST", "DC", "CS", "SPI", "BUSY", "DELAY", "spi", "FOO"};

struct Input {
  const std::uint8_t *data;
  std::size_t size, pos = 0;
  std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
  bool done() const { return pos >= size; }
};

std::string number(Input &in, std::uint64_t &t) {
  const std::uint8_t pick = in.u8();
  if (pick < 96) {
    t += pick * 997u;  // a time that goes forward
    return std::to_string(t);
  }
  if (pick < 104) return std::string(in.u8() * 64u, '9');  // a huge token
  return kNumbers[pick % kNumberCount];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in{data, size};
  std::uint64_t t = 0;
  std::string text = "inkpanel-wire 1\nsource fuzz\n";
  const std::uint8_t head = in.u8();
  if (head & 1) text += "spi_hz " + number(in, t) + "\n";
  if (head & 2) text += "busy_stuck " + number(in, t) + "\n";
  while (!in.done()) {
    const std::uint8_t k = in.u8();
    std::string value = (k & 0x80) ? number(in, t) : std::to_string(in.u8() & ((k & 0x40) ? 0xFF : 1));
    if ((k & 7) == 3 && !(k & 0x80)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(in.u8()));
      value = hex;
    }
    std::string time = (k & 0x20) ? number(in, t) : std::to_string(t += (k >> 3) & 3);
    text += time + " " + kKinds[k & 7] + " " + value + "\n";
  }
  if (head & 4 && !text.empty()) text.pop_back();  // the last line cut short
  std::istringstream file(text);
  wire::Recording r;
  try {
    r = wire::read(file);
  } catch (const std::runtime_error &e) {
    // A refusal names the line and quotes tokens by their start only.
    if (std::string(e.what()).size() > 256) __builtin_trap();
    return 0;
  }
  for (const auto &e : r.events)
    if (e.t_us > wire::kMaxTimeUs || (e.kind == wire::Kind::Spi && e.value > 0xFF)) __builtin_trap();
  const panel::Panel p = panel::replay(r);
  std::uint64_t last = 0;
  for (const auto &f : p.frames()) {
    if (f.t_us < last) __builtin_trap();
    last = f.t_us;
  }
  if (r.events.size() > 2048) return 0;
  std::ostringstream vcd;
  panel::write_vcd(vcd, r, p);
  std::istringstream lines(vcd.str());
  std::string line;
  std::uint64_t stamp = 0;
  while (std::getline(lines, line)) {
    if (line.size() < 2 || line[0] != '#') continue;
    const std::uint64_t now = std::stoull(line.substr(1));
    if (now < stamp) __builtin_trap();  // the trace ran backwards
    stamp = now;
  }
  return 0;
}
