// libFuzzer target: the virtual panel's state file reader. The input is
// either a state file as it is (first byte even) or a real state file made
// from the input and then damaged by it: bytes changed, inserted or cut at
// places the input picks, so the fuzzer reaches every record and block
// without a 34 KB seed. Whatever the reader accepts must write back as a
// file that reads as the same state; a refusal must be a short message with
// no control character from the file in it. The same bytes read from a
// file through load_own_state must give the same answer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/panel/state.h"

namespace panel = inkpanel::panel;

namespace {

std::string written(const panel::LastingState &s) {
  std::ostringstream out;
  panel::write_state(out, s);
  return out.str();
}

std::string from_input(const std::uint8_t *data, std::size_t size) {
  panel::LastingState s = panel::LastingState::fresh();
  std::size_t i = 1;
  const auto next = [&] { return i < size ? data[i++] : std::uint8_t{0}; };
  for (auto &line : s.ram) line[next() % line.size()] = next();
  s.regs[next()] = {next(), next()};
  s.waveform = static_cast<panel::Waveform>(next() % 4);
  s.powered = next() & 1;
  s.stale[next() % s.stale.size()][next() % 16] = true;
  std::string text = written(s);
  // The rest: edits of three bytes each (place, kind, value).
  while (i + 2 < size) {
    const std::size_t at = (static_cast<std::size_t>(next()) << 8 | next()) * 131 % (text.size() + 1);
    const std::uint8_t v = next();
    switch (v & 3) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(v >> 2);
        break;
      case 1:
        text.insert(at, 1, static_cast<char>("0123456789ABCDEF x\n-"[(v >> 2) % 20]));
        break;
      case 2:
        if (at < text.size()) text.erase(at, (v >> 2) % 70);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

bool has_control(const std::string &s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text = (data[0] & 1) ? from_input(data, size) : std::string(data + 1, data + size);
  bool accepted = false;
  std::string refusal;
  panel::LastingState s;
  try {
    std::istringstream in(text);
    s = panel::read_state(in);
    accepted = true;
  } catch (const std::runtime_error &e) {
    refusal = e.what();
    if (refusal.size() > 200 || has_control(refusal)) __builtin_trap();
  }
  if (accepted) {
    const std::string again = written(s);
    std::istringstream in(again);
    if (written(panel::read_state(in)) != again) __builtin_trap();
  }
  static const std::string path = "state-fuzz-" + std::to_string(::getpid()) + ".txt";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string note;
  bool file_accepted = false;
  try {
    file_accepted = panel::load_own_state(path, &note).has_value();
  } catch (const std::runtime_error &e) {
    if (has_control(e.what())) __builtin_trap();
  }
  if (text.size() <= panel::kMaxStateBytes && (file_accepted != accepted || !note.empty())) __builtin_trap();
  std::remove(path.c_str());
  return 0;
}
