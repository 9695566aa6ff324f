/*
 * The seed's C API of the panel driver and display library (EPD_drive.h):
 * the default panel of a build, epd::Panel (EPD_panel.h) over the target's
 * board, with the library's staging buffer `buffer` as its storage.
 *
 * The target's board is its EPD_drive_gpio, in one of two forms:
 *  - a seed target (firmware, bcm2835 program, wiringPi modules): SPI_Write
 *    and driver_delay_xms, the pin operations of its EPD_pins.h and the
 *    console lines of its profile (EPD_profile.h), bound at compile time and
 *    inlined; this file is compiled for that target;
 *  - EPD_BOARD_RUNTIME (the Linux programs, the command, the tests): the
 *    EPD_Board the program's EPD_DefaultBoard() returns (EPD_board.h); this
 *    file is compiled once a build and no pins header is read.
 */
#include "EPD_drive.h"

#include "EPD_panel.h"

#if defined(EPD_BOARD_RUNTIME)

namespace {

EPD_LineSink g_sink = nullptr;
void *g_sink_context = nullptr;

const EPD_Board &target() {
  static const EPD_Board *const board = EPD_DefaultBoard();
  return *board;
}

struct TargetBoard {
  static void spi(unsigned char byte) { target().api->spi_write(target().data, byte); }
  static void delay_ms(uint32_t ms) { target().api->delay_ms(target().data, ms); }
  static void rst(int level) { target().api->rst_write(target().data, level); }
  static void dc(int level) { target().api->dc_write(target().data, level); }
  static int busy() { return target().api->busy_read(target().data); }
  static void write_end() { epd::BoardRef(&target()).write_end(); }
  /* The board's line set; a sink set by EPD_SetLineSink takes the lines
   * instead of the board's console. */
  static void line(epd::Line id) {
    if (!g_sink) {
      epd::BoardRef(&target()).line(id);
      return;
    }
    const epd::LineInfo &l = epd::line_info(id);
    if (l.set == epd::LineSet::Every || (l.set == epd::LineSet::PiOnly) == (target().pi_lines != 0))
      g_sink(l.text, g_sink_context);
  }
};

}  // namespace

extern "C" void EPD_SetLineSink(EPD_LineSink sink, void *context) {
  g_sink = sink;
  g_sink_context = context;
}

/* The quiet profile's console (EPD_profile.h) for the demo's own lines. */
extern "C" void EPD_QuietLine(const char *line) {
  if (g_sink) {
    g_sink(line, g_sink_context);
  } else if (target().api->line) {
    target().api->line(target().data, line);
  }
}

using DefaultBoard = TargetBoard;

/* The same board as an EPD_Board, for default_panel(). */
namespace {
void sink_spi(void *, unsigned char byte) { TargetBoard::spi(byte); }
void sink_delay(void *, uint32_t ms) { TargetBoard::delay_ms(ms); }
void sink_rst(void *, int level) { TargetBoard::rst(level); }
void sink_dc(void *, int level) { TargetBoard::dc(level); }
int sink_busy(void *) { return TargetBoard::busy(); }
void sink_write_end(void *) { TargetBoard::write_end(); }
void sink_line(void *, const char *text) { EPD_QuietLine(text); }
const EPD_BoardApi kSinkApi = {sink_spi, sink_delay, sink_rst, sink_dc, sink_busy, sink_write_end, sink_line};
}  // namespace

#else

#include "EPD_drive_gpio.h"
#include "EPD_profile.h"

/* The console line of each line set, as EPD_profile.h prints them. */
#define EPD_LINE_Every(text) EPD_LINE(text)
#define EPD_LINE_PiOnly(text) EPD_LINE_PI(text)
#define EPD_LINE_NotPi(text) EPD_LINE_NOT_PI(text)

namespace {

struct PinsBoard {
  static void spi(unsigned char byte) { SPI_Write(byte); }
  static void delay_ms(uint32_t ms) { driver_delay_xms(ms); }
  static void rst(int level) { EPD_RST_Write(level); }
  static void dc(int level) { EPD_DC_Write(level); }
  static int busy() { return EPD_BUSY_Read(); }
  static void write_end() { EPD_WRITE_END(); }
  /* Called with constants: the switch folds to the one line's print. */
  __attribute__((always_inline)) static inline void line(epd::Line id) {
    switch (id) {
#define EPD_LINE_CASE(name, set, text) \
  case epd::Line::name:                \
    EPD_LINE_##set(text);              \
    break;
      EPD_PANEL_LINES(EPD_LINE_CASE)
#undef EPD_LINE_CASE
    }
  }
};

}  // namespace

using DefaultBoard = PinsBoard;

#endif

extern "C" {
unsigned char buffer[EPD_BUFFER_SIZE];
}

namespace {

constexpr epd::Panel<DefaultBoard> kPanel{DefaultBoard{}, buffer};

}  // namespace

#if defined(EPD_BOARD_RUNTIME)
epd::RuntimePanel epd::default_panel() {
  /* Lines pass through as the C API's: the sink, else the board's console
   * in the board's line set. */
  static const EPD_Board board = {&kSinkApi, nullptr, target().pi_lines};
  return RuntimePanel(BoardRef(&board), buffer);
}
#endif

/* ---- Command layer ------------------------------------------------------ */

extern "C" unsigned char ReadBusy(void) { return kPanel.ReadBusy(); }

extern "C" unsigned char EPD_BusyLevel(void) { return kPanel.BusyLevel(); }

extern "C" void EPD_DelayMs(uint32_t ms) { kPanel.DelayMs(ms); }

extern "C" void EPD_WriteCMD(unsigned char command) { kPanel.WriteCMD(command); }

extern "C" void EPD_WriteCMD_p1(unsigned char command, unsigned char para) {
  kPanel.WriteCMD_p1(command, para);
}

extern "C" void EPD_Write(const unsigned char *value, unsigned char datalen) { kPanel.Write(value, datalen); }

extern "C" void EPD_WriteDispRam(unsigned char XSize, uint32_t YSize, const unsigned char *Dispbuff) {
  kPanel.WriteDispRam(XSize, YSize, Dispbuff);
}

extern "C" void EPD_WriteDispRamMono(unsigned char XSize, uint32_t YSize, unsigned char dispdata) {
  kPanel.WriteDispRamMono(XSize, YSize, dispdata);
}

extern "C" void EPD_SetRamArea(unsigned char Xstart, unsigned char Xend, unsigned char Ystart,
                               unsigned char Ystart1, unsigned char Yend, unsigned char Yend1) {
  kPanel.SetRamArea(Xstart, Xend, Ystart, Ystart1, Yend, Yend1);
}

extern "C" void EPD_SetRamPointer(unsigned char addrX, unsigned char addrY, unsigned char addrY1) {
  kPanel.SetRamPointer(addrX, addrY, addrY1);
}

extern "C" void part_display(unsigned char RAM_XST, unsigned char RAM_XEND, unsigned char RAM_YST,
                             unsigned char RAM_YST1, unsigned char RAM_YEND, unsigned char RAM_YEND1) {
  kPanel.part_display(RAM_XST, RAM_XEND, RAM_YST, RAM_YST1, RAM_YEND, RAM_YEND1);
}

/* ---- Initialisation and refresh ----------------------------------------- */

extern "C" void EPD_Init(void) { kPanel.Init(); }

extern "C" void EPD_WirteLUT(const unsigned char *LUTvalue, unsigned char Size) {
  kPanel.WirteLUT(LUTvalue, Size);
}

extern "C" void EPD_POWERON(void) { kPanel.POWERON(); }

extern "C" void EPD_Update(void) { kPanel.Update(); }

extern "C" void EPD_Update_Part(void) { kPanel.Update_Part(); }

extern "C" const unsigned char *EPD_LUT(unsigned char part) { return epd::Panel<DefaultBoard>::LUT(part); }

extern "C" void EPD_init_Full(void) { kPanel.init_Full(); }

extern "C" void EPD_init_Part(void) { kPanel.init_Part(); }

extern "C" void EPD_Dis_Full(const unsigned char *DisBuffer, unsigned char Label) {
  kPanel.Dis_Full(DisBuffer, Label);
}

extern "C" void EPD_Dis_Part(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                             const unsigned char *DisBuffer, unsigned char Label) {
  kPanel.Dis_Part(xStart, xEnd, yStart, yEnd, DisBuffer, Label);
}

/* ---- Display library ---------------------------------------------------- */

extern "C" void Dis_Clear_full(void) { kPanel.Clear_full(); }

extern "C" void Dis_Clear_part(void) { kPanel.Clear_part(); }

extern "C" void Dis_full_pic(const unsigned char *DisBuffer) { kPanel.full_pic(DisBuffer); }

extern "C" void Dis_part_pic(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                             const unsigned char *DisBuffer) {
  kPanel.part_pic(xStart, xEnd, yStart, yEnd, DisBuffer);
}

extern "C" void Dis_Drawing(unsigned char xStart, uint32_t yStart, const unsigned char *DisBuffer,
                            unsigned char xSize, unsigned char ySize) {
  kPanel.Drawing(xStart, yStart, DisBuffer, xSize, ySize);
}

extern "C" void Dis_Char(unsigned char acsii, unsigned char size, unsigned char mode, unsigned char next) {
  kPanel.Char(acsii, size, mode, next);
}

extern "C" const unsigned char *Dis_Glyph(unsigned char acsii, unsigned char size) {
  if (acsii < ' ' || acsii > '~') acsii = '?';
  const unsigned char glyph = static_cast<unsigned char>(acsii - ' ');
  return size == 12 ? Font1206[glyph] : Font1608[glyph];
}

extern "C" void Dis_String(unsigned char x, unsigned char y, const char *pString, uint32_t Size) {
  kPanel.String(x, y, pString, Size);
}

extern "C" void Dis_Progress(unsigned char progress_len) { kPanel.Progress(progress_len); }

extern "C" void Dis_showtime(uint32_t hour, uint32_t minute, uint32_t second) {
  kPanel.showtime(hour, minute, second);
}
