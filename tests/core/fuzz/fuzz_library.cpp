// libFuzzer target over the display library's entry points: every public
// drawing operation with arguments taken from the input, under ASan and
// UBSan. Pictures are read from a buffer as large as the largest window the
// driver accepts (32 bytes a line x 65536 lines), so any read past it is a
// fault of the library, not of the caller.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "EPD_board.h"
#include "EPD_drive.h"
#include "EPD_drive_gpio.h"

namespace {

std::uint32_t g_bytes_sent = 0;

// BUSY as the input sets it: 0 ready, 1 stuck high (every wait runs out its
// polls and gives up), 2 a 64-bit pattern read one bit a poll.
int g_busy_mode = 0;
std::uint64_t g_busy_pattern = 0;
unsigned g_busy_bit = 0;

struct Input {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    return v;
  }
};

// Line numbers near the panel (and wrapped just below 0) are where the
// library's arithmetic is interesting; the rest of the range is refused fast.
std::uint32_t line(Input &in) {
  const std::uint8_t pick = in.u8();
  if (pick < 200) return static_cast<std::uint32_t>(static_cast<std::int16_t>(in.u8() << 8 | in.u8()));
  return in.u32();
}

}  // namespace

extern "C" void SPI_Write(unsigned char value) { g_bytes_sent += value; }
extern "C" void driver_delay_xms(uint32_t) {}

namespace {

// RST and DC go nowhere, BUSY follows what the input chose (ready, stuck
// high, or a bit pattern), and console lines are dropped.
int busy_read(void *) {
  if (g_busy_mode == 0) return 0;
  if (g_busy_mode == 1) return 1;
  return static_cast<int>((g_busy_pattern >> (g_busy_bit++ % 64)) & 1u);
}
const EPD_BoardApi kApi = {
    [](void *, unsigned char value) { SPI_Write(value); },
    [](void *, uint32_t ms) { driver_delay_xms(ms); },
    [](void *, int) {},
    [](void *, int) {},
    busy_read,
    nullptr,
    nullptr,
};
const EPD_Board kBoard = {&kApi, nullptr, 0};

}  // namespace

extern "C" const EPD_Board *EPD_DefaultBoard(void) { return &kBoard; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static std::vector<unsigned char> picture(32u * 65536u, 0x5A);
  Input in{data, size};
  g_busy_mode = in.u8() % 3;
  g_busy_pattern = (static_cast<std::uint64_t>(in.u32()) << 32) | in.u32();
  g_busy_bit = 0;
  while (in.pos < in.size) {
    switch (in.u8() % 11) {
      case 0: {
        const unsigned char size_arg = in.u8();
        Dis_Char(in.u8(), size_arg % 2 ? 12 : (size_arg % 4 ? 16 : size_arg), in.u8(), in.u8());
        break;
      }
      case 1: {
        const unsigned char x = in.u8(), y = in.u8();
        const std::uint32_t text_size = in.u8() % 3 == 0 ? 12 : 16;
        std::size_t len = in.u8() * 2u;
        len = std::min(len, in.size - in.pos);
        std::vector<char> text(reinterpret_cast<const char *>(in.data + in.pos),
                               reinterpret_cast<const char *>(in.data + in.pos) + len);
        in.pos += len;
        text.push_back('\0');
        Dis_String(x, y, text.data(), text_size);
        break;
      }
      case 2:
        Dis_Progress(in.u8());
        break;
      case 3: {
        const std::uint32_t h = in.u8() % 2 ? in.u8() : in.u32();
        const std::uint32_t m = in.u8();
        const std::uint32_t s = in.u32();
        Dis_showtime(h, m, s);
        break;
      }
      case 4: {
        const unsigned char x = in.u8();
        const std::uint32_t y = in.u32();
        const unsigned char xs = in.u8(), ys = in.u8();
        Dis_Drawing(x, y, picture.data(), xs, ys);
        break;
      }
      case 5: {
        const unsigned char xs = in.u8(), xe = in.u8();
        const std::uint32_t ys = line(in), ye = line(in);
        Dis_part_pic(xs, xe, ys, ye, picture.data());
        break;
      }
      case 6: {
        const unsigned char xs = in.u8(), xe = in.u8();
        const std::uint32_t ys = line(in), ye = line(in);
        EPD_Dis_Part(xs, xe, ys, ye, picture.data(), 0);
        break;
      }
      case 7:
        Dis_full_pic(picture.data());
        break;
      case 8:
        in.u8() % 2 ? Dis_Clear_part() : Dis_Clear_full();
        break;
      case 9: {
        // The wait itself: it gives up on a line stuck high and returns at
        // the first low sample otherwise.
        const unsigned char ready = ReadBusy();
        if (g_busy_mode == 1 && ready) __builtin_trap();
        if (g_busy_mode == 0 && !ready) __builtin_trap();
        break;
      }
      case 10:
        in.u8() % 2 ? EPD_init_Part() : EPD_init_Full();
        break;
    }
  }
  return 0;
}
