/*
 * Saves the panel's lasting state as lines of text and reads it back. write_state puts out a magic
 * line, one-line records and the ram, shown and stale blocks; read_state takes the records in any
 * order after the magic line, through a Reader that counts lines so errors can name their place.
 * The file functions wrap these two, and loading tells a missing or refused file from one whose
 * text is bad, which throws.
 */
#include "sim/panel/state.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "util/out_file.h"
#include "util/own_file.h"

namespace inkpanel::panel {

namespace {

// The whole first line must equal this, the 1 included, or read_state stops before it looks at any
// record.
constexpr const char *kMagic = "inkpanel-panel-state 1";

std::string hex_row(const std::uint8_t *b, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[b[i] >> 4];
    s[2 * i + 1] = digits[b[i] & 15];
  }
  return s;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Compares against waveform_name, which write_state also uses, so both directions share one
// spelling. The error has no line number; read_state catches it and adds one.
Waveform waveform_of(const std::string &name) {
  for (Waveform w : {Waveform::None, Waveform::Full, Waveform::Partial, Waveform::Other})
    if (name == waveform_name(w)) return w;
  throw std::runtime_error("unknown waveform '" + files::printable(name) + "'");
}

struct Reader {
  explicit Reader(std::istream &i) : in(i) {}
  std::istream &in;
  int line_no = 0;
  std::string line;

  bool next() {
    if (!std::getline(in, line)) return false;
    ++line_no;
    return true;
  }
  // Names the last line read, so at the end of the file it points to the final line, or to 0 for
  // an empty file.
  [[noreturn]] void fail(const std::string &why) const {
    throw std::runtime_error("panel state line " + std::to_string(line_no) + ": " + why);
  }
  // Takes the next line whole and wants exactly two digits a byte, so a block cannot hold blank or
  // short lines.
  void hex_into(std::uint8_t *out, std::size_t n) {
    if (!next()) fail("file ends inside a block");
    if (line.size() != n * 2) fail("expected " + std::to_string(n * 2) + " hex digits");
    for (std::size_t i = 0; i < n; ++i) {
      int hi = nibble(line[2 * i]), lo = nibble(line[2 * i + 1]);
      if (hi < 0 || lo < 0) fail("not a hex digit");
      out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
  }
};

}  // namespace

// Fills the RAM with 0xFF; the other fields keep the defaults of their type.
LastingState LastingState::fresh() {
  LastingState s;
  for (auto &line : s.ram) line.fill(0xFF);
  return s;
}

void write_state(std::ostream &out, const LastingState &s) {
  out << kMagic << '\n';
  out << "lines " << s.rst << ' ' << s.dc << ' ' << s.cs << '\n';
  out << "waveform " << waveform_name(s.waveform) << '\n';
  out << "window " << s.window.x_start << ' ' << s.window.x_end << ' ' << s.window.y_start << ' '
      << s.window.y_end << '\n';
  out << "pointer " << s.pointer.x << ' ' << s.pointer.y << '\n';
  out << "power " << s.powered << ' ' << s.asleep << '\n';
  for (const auto &[code, bytes] : s.regs) {
    char head[16];
    std::snprintf(head, sizeof head, "reg 0x%02X", static_cast<unsigned>(code));
    out << head;
    // A register without data bytes is written as its code alone and reads back as an empty list.
    // Code 0x11 with the byte 03 gives "reg 0x11 03".
    if (!bytes.empty()) out << ' ' << hex_row(bytes.data(), bytes.size());
    out << '\n';
  }
  out << "ram\n";
  for (const auto &line : s.ram) out << hex_row(line.data(), line.size()) << '\n';
  out << "shown\n";
  for (const auto &line : s.shown.bytes) out << hex_row(line.data(), line.size()) << '\n';
  out << "stale\n";
  for (const auto &line : s.stale) {
    for (bool b : line) out << (b ? '1' : '0');
    out << '\n';
  }
}

LastingState read_state(std::istream &in) {
  Reader r(in);
  // Starts from the fresh state, so a record that does not appear keeps its fresh value. Only the
  // ram and shown blocks are required, as checked at the end.
  LastingState s = LastingState::fresh();
  if (!r.next() || r.line != kMagic) r.fail(std::string("expected '") + kMagic + "'");
  bool have_ram = false, have_shown = false;
  while (r.next()) {
    // Blank lines are allowed between records, but not inside a block.
    if (r.line.empty()) continue;
    std::istringstream f(r.line);
    std::string key;
    f >> key;
    if (key == "lines") {
      if (!(f >> s.rst >> s.dc >> s.cs)) r.fail("expected three levels");
    } else if (key == "waveform") {
      std::string name;
      f >> name;
      try {
        s.waveform = waveform_of(name);
      } catch (const std::runtime_error &e) {
        r.fail(e.what());
      }
    } else if (key == "window") {
      if (!(f >> s.window.x_start >> s.window.x_end >> s.window.y_start >> s.window.y_end))
        r.fail("expected four numbers");
    } else if (key == "pointer") {
      if (!(f >> s.pointer.x >> s.pointer.y)) r.fail("expected two numbers");
    } else if (key == "power") {
      // Read as numbers, not as bool, because stream input into a bool fails on values other than
      // 0 and 1; here any nonzero number counts as true.
      int powered = 0, asleep = 0;
      if (!(f >> powered >> asleep)) r.fail("expected two flags");
      s.powered = powered != 0;
      s.asleep = asleep != 0;
    } else if (key == "stale") {
      for (auto &line : s.stale) {
        if (!r.next() || r.line.size() != line.size()) r.fail("expected 16 digits 0 or 1");
        for (std::size_t i = 0; i < line.size(); ++i) {
          if (r.line[i] != '0' && r.line[i] != '1') r.fail("expected 16 digits 0 or 1");
          line[i] = r.line[i] == '1';
        }
      }
    } else if (key == "reg") {
      std::string code, bytes;
      f >> code >> bytes;
      if (code.size() != 4 || code[0] != '0' || code[1] != 'x') r.fail("expected a command code 0xNN");
      const int code_hi = nibble(code[2]), code_lo = nibble(code[3]);
      if (code_hi < 0 || code_lo < 0) r.fail("expected a command code 0xNN");
      if (bytes.size() % 2 != 0) r.fail("odd number of hex digits");
      std::vector<std::uint8_t> v(bytes.size() / 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        int hi = nibble(bytes[2 * i]), lo = nibble(bytes[2 * i + 1]);
        if (hi < 0 || lo < 0) r.fail("not a hex digit");
        v[i] = static_cast<std::uint8_t>(hi << 4 | lo);
      }
      // The two digits form the key, so 0x3C gives 3 << 4 | 12, which is 60. A later record for
      // the same code replaces the earlier one.
      s.regs[static_cast<std::uint8_t>(code_hi << 4 | code_lo)] = std::move(v);
    } else if (key == "ram") {
      for (auto &line : s.ram) r.hex_into(line.data(), line.size());
      have_ram = true;
    } else if (key == "shown") {
      for (auto &line : s.shown.bytes) r.hex_into(line.data(), line.size());
      have_shown = true;
    } else {
      r.fail("unknown record '" + files::printable(key.substr(0, 40)) + "'");
    }
  }
  if (!have_ram || !have_shown) r.fail("the ram or shown block is missing");
  return s;
}

void save_state_file(const files::Place &path, const LastingState &s) {
  files::OutFile out(path);
  write_state(out.stream(), s);
  out.commit();
}

// Three outcomes: a missing file gives nullopt and leaves note alone, a refused one gives nullopt
// with the reason in note, and bad contents throw with the path put before the line number.
std::optional<LastingState> load_own_state(const files::Place &path, std::string *note) {
  files::OwnRead r = files::read_own_file(path, kMaxStateBytes);
  if (r.status == files::ReadStatus::Missing) return std::nullopt;
  if (r.status == files::ReadStatus::Refused) {
    if (note) *note = r.why;
    return std::nullopt;
  }
  std::istringstream in(r.data);
  try {
    return read_state(in);
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(files::printable(path.path()) + ": " + e.what());
  }
}

LastingState load_state_file(const files::Place &path) {
  std::string why;
  // Both failures return nullopt, so an empty why is what marks the file as missing and not
  // refused.
  if (auto s = load_own_state(path, &why)) return *s;
  throw std::runtime_error(why.empty() ? "cannot read " + files::printable(path.path()) + ": no such file"
                                       : why);
}

}  // namespace inkpanel::panel
