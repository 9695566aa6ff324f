// libFuzzer target over the canvas and the session: drawing operations with
// arguments from the input (onto the canvas or into views of it, nested or
// not), shows of every kind, sleeps, handed-in pictures and stretches of
// stuck BUSY, on the virtual panel model in virtual time, under ASan and
// UBSan. Drawing into a view changes nothing outside it; after every show
// that returns Ok the panel must show the canvas pixel for pixel, and the
// model must not have warned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>

#include "EPD_drive_gpio.h"
#include "inkpanel/session.h"
#include "sim/panel/panel.h"

namespace {

using inkpanel::Blend;
using inkpanel::Canvas;
using inkpanel::Color;
using inkpanel::DrawTarget;
using inkpanel::Error;
using inkpanel::Font;
using inkpanel::Rotation;
using inkpanel::Session;
using inkpanel::Update;
using inkpanel::View;
namespace panel = inkpanel::panel;
namespace wire = inkpanel::wire;

std::unique_ptr<panel::Panel> g_panel;
std::uint64_t g_now_us = 0;
bool g_stuck = false;

void feed(wire::Kind kind, std::uint32_t value) { g_panel->feed({g_now_us, kind, value}); }

struct Input {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos = 0;
  bool more() const { return pos < size; }
  std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
  // Mostly near the canvas, sometimes anywhere.
  int coord() {
    const std::uint8_t pick = u8();
    if (pick < 240) return static_cast<int>(u8()) + static_cast<int>(pick % 4) * 64 - 64;
    int v = 0;
    for (int i = 0; i < 4; ++i) v = static_cast<int>(static_cast<unsigned>(v) << 8 | u8());
    return v;
  }
};

// Pixels of `after` outside the rectangle [x0, x1) x [y0, y1) that differ from `before`.
bool changed_outside(const Canvas &before, const Canvas &after, long long x0, long long y0, long long x1,
                     long long y1) {
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x)
      if ((x < x0 || x >= x1 || y < y0 || y >= y1) && before.pixel(x, y) != after.pixel(x, y)) return true;
  return false;
}

bool same(const panel::Picture &p, const Canvas &c) {
  for (int line = 0; line < Canvas::kLines; ++line)
    for (int x = 0; x < Canvas::kPanelX; ++x)
      if (p.white(x, line) != (c.panel_pixel(x, line) == Color::White)) return false;
  return true;
}

}  // namespace

extern "C" void SPI_Write(unsigned char value) { feed(wire::Kind::Spi, value); }
extern "C" void driver_delay_xms(uint32_t xms) {
  feed(wire::Kind::Delay, xms);
  g_now_us += std::uint64_t{xms} * 1000;
  g_panel->advance_to(g_now_us);
}
extern "C" void fuzz_rst_write(int level) { feed(wire::Kind::Rst, level ? 1 : 0); }
extern "C" void fuzz_dc_write(int level) { feed(wire::Kind::Dc, level ? 1 : 0); }
extern "C" int fuzz_busy_read(void) {
  g_panel->advance_to(g_now_us);
  return g_stuck ? 1 : g_panel->busy(g_now_us);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  g_panel = std::make_unique<panel::Panel>();
  g_now_us = 0;
  g_stuck = false;
  Input in{data, size};
  inkpanel::SessionOptions o;
  o.full_every = static_cast<std::uint16_t>(in.u8() % 5);
  o.busy_poll_ms = 1 + in.u8() % 20;
  bool stuck_ever = false;
  {
    Session s(o);
    Canvas c(static_cast<Rotation>(in.u8() % 4));
    const char text[] = "Ag@~\x7f\x01 ";
    for (int step = 0; step < 64 && in.more(); ++step) {
      const std::uint8_t op = in.u8();
      const Color col = (op & 0x80) ? Color::White : Color::Black;
      if (op % 16 >= 1 && op % 16 <= 5) {
        // Onto the canvas, or into a view of it (nested, with bit 1), which
        // leaves everything outside the outer view as it was.
        const std::uint8_t via = in.u8();
        const Canvas before = c;
        View outer = c.sub(0, 0, 0, 0);
        View inner = outer;
        DrawTarget *t = &c;
        if (via & 1) {
          outer = c.sub(in.coord(), in.coord(), in.coord(), in.coord());
          inner = (via & 2) ? outer.sub(in.coord(), in.coord(), in.coord(), in.coord()) : outer;
          t = &inner;
        }
        switch (op % 16) {
          case 1:
            t->line(in.coord(), in.coord(), in.coord(), in.coord(), col);
            break;
          case 2:
            t->rect(in.coord(), in.coord(), in.coord(), in.coord(), col);
            break;
          case 3:
            t->fill_rect(in.coord(), in.coord(), in.coord(), in.coord(), col);
            break;
          case 4:
            t->circle(in.coord(), in.coord(), in.coord(), col);
            break;
          default:
            t->fill_circle(in.coord(), in.coord(), in.coord(), col);
            break;
        }
        if ((via & 1) && changed_outside(before, c, outer.origin_x(), outer.origin_y(),
                                         static_cast<long long>(outer.origin_x()) + outer.width(),
                                         static_cast<long long>(outer.origin_y()) + outer.height())) {
          std::fprintf(stderr, "drawing into a view changed the canvas outside it\n");
          std::abort();
        }
        continue;
      }
      switch (op % 16) {
        case 0:
          c.set_pixel(in.coord(), in.coord(), col);
          break;
        case 6: {
          const int x = in.coord(), y = in.coord();
          c.text(x, y, text + in.u8() % 8, (op & 0x40) ? Font::F1206 : Font::F1608, in.u8() % 5 - 1, col,
                 (op & 0x20) ? Blend::Opaque : Blend::BlackOnly);
          break;
        }
        case 7: {
          std::uint8_t icon[64];
          for (auto &b : icon) b = in.u8();
          const int x = in.coord(), y = in.coord();
          c.draw_ram_image(x, y, icon, 1 + in.u8() % 32, 1 + in.u8() % 16,
                           (op & 0x40) ? Blend::Opaque : Blend::BlackOnly);
          break;
        }
        case 8:
          c.invert();
          break;
        case 9:
          c.set_rotation(static_cast<Rotation>(in.u8() % 4));
          break;
        case 10:
        case 11:
        case 12: {
          const Update mode = static_cast<Update>(op % 16 - 10);
          const Error e = s.show(c, mode);
          if (e == Error::Ok && !same(g_panel->shown(), c)) {
            std::fprintf(stderr, "show returned Ok but the panel does not show the canvas\n");
            std::abort();
          }
          if (e == Error::Ok && !s.shown().same_picture(c)) std::abort();
          if (e != Error::Ok && !g_stuck) std::abort();  // only a stuck line can time out here
          break;
        }
        case 13:
          s.sleep();
          break;
        case 14:
          g_stuck = !g_stuck && (op & 0x40);
          stuck_ever = stuck_ever || g_stuck;
          break;
        case 15:
          // Hand in what the panel really shows (a correct cache), or forget it.
          if (op & 0x40) {
            Canvas shown;
            for (int line = 0; line < Canvas::kLines; ++line)
              for (int x = 0; x < Canvas::kPanelX; ++x)
                shown.set_panel_pixel(x, line, g_panel->shown().white(x, line) ? Color::White : Color::Black);
            s.assume_shown(shown);
          } else {
            s.forget_shown();
          }
          break;
      }
    }
    g_stuck = false;
  }  // the session leaves the panel asleep
  g_panel->finish(g_now_us);
  // Powered down, and asleep unless the session never had to touch the panel.
  if (g_panel->powered() || (g_panel->events_fed() > 0 && !g_panel->asleep())) std::abort();
  // Without a stuck line the session never upsets the controller.
  if (!stuck_ever && !g_panel->all_warnings().empty()) {
    for (const auto &w : g_panel->all_warnings())
      std::fprintf(stderr, "%s: %s\n", panel::check_name(w.check), w.text.c_str());
    std::abort();
  }
  return 0;
}
