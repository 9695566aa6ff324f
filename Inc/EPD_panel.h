/*
 * The panel driver and display library of the 2.13-inch e-paper panel
 * (122 x 250, own controller), written once over a board.
 *
 * epd::Panel<Board> holds the whole protocol: the command layer, the
 * initialisation and refreshes, and the library's drawing operations. What a
 * panel is wired to comes in as its Board, a value with the five operations
 * of the board I/O contract (Inc/EPD_drive_gpio.h), the end-of-write hook and
 * the console:
 *
 *   struct Board {
 *     void spi(unsigned char byte) const;    SPI_Write
 *     void delay_ms(uint32_t ms) const;      driver_delay_xms
 *     void rst(int level) const;             EPD_RST_Write
 *     void dc(int level) const;              EPD_DC_Write
 *     int busy() const;                      EPD_BUSY_Read: 1 busy, 0 ready
 *     void write_end() const;                end of each command-layer write
 *     void line(epd::Line id) const;         one console line of the driver
 *   };
 *
 * A board known at compile time is a type whose operations are inline pin
 * calls: the firmware's panel costs what the calls cost. A board chosen at
 * run time is epd::BoardRef over an EPD_Board (Inc/EPD_board.h), and
 * epd::RuntimePanel is the driver over it, compiled once (Src/EPD_panel.cpp).
 * The seed's C functions (EPD_drive.h) are one default instance of the
 * target (Src/EPD_drive.cpp).
 *
 * A panel holds its board and its staging buffer (EPD_BUFFER_SIZE bytes,
 * owned by the caller); nothing else, so two panels share nothing. No heap,
 * no exceptions.
 */
#ifndef EPD_PANEL_H
#define EPD_PANEL_H

#include <stdint.h>

#include "Display_Lib.h"
#include "EPD_board.h"
#include "EPD_drive.h"

/* The driver's console lines: name, the builds that print it, text without
 * line end. Every: all builds; PiOnly: the bcm2835 program's line set;
 * NotPi: the firmware's line set (firmware, wiringPi modules, quiet). */
#define EPD_PANEL_LINES(X)                                                     \
  X(BusyLow, Every, "Busy is Low ")                                            \
  X(RegisterStart, Every, "***********set register Start**********")           \
  X(RegisterEnd, Every, "***********set register  end**********")              \
  X(SendData, PiOnly, ">>>>>>------start send display data!!---------<<<<<<<") \
  X(InitFull, NotPi, "1.init full screen")                                     \
  X(ClearScreen, NotPi, "2.Clear screen")                                      \
  X(ClearFull, PiOnly, "------------Clear full screen-----------------")       \
  X(InitPart, NotPi, "1.init part screen")

namespace epd {

enum class Line : unsigned char {
#define EPD_LINE_ID(name, set, text) name,
  EPD_PANEL_LINES(EPD_LINE_ID)
#undef EPD_LINE_ID
};

enum class LineSet : unsigned char { Every, PiOnly, NotPi };

struct LineInfo {
  LineSet set;
  const char *text;
};

/* Text and line set of each line, for boards that print them at run time. */
inline const LineInfo &line_info(Line id) {
  static const LineInfo kLines[] = {
#define EPD_LINE_INFO(name, set, text) {LineSet::set, text},
      EPD_PANEL_LINES(EPD_LINE_INFO)
#undef EPD_LINE_INFO
  };
  return kLines[static_cast<unsigned>(id)];
}

namespace detail {

/* The tables and constants have internal linkage (constexpr, not inline): a
 * module bound to its pins at compile time reads its own copies PC-relative,
 * with no global offset table (the wiringPi modules link into any program). */

/* Controller register set-up, each a byte group: command code, parameters. */
constexpr unsigned char kGDOControl[] = {0x01, 0xF9, 0x00, 0x00}; /* driver output: 250 gate lines */
constexpr unsigned char kSoftstart[] = {0x0C, 0xD7, 0xD6, 0x9D};  /* booster soft start */
constexpr unsigned char kVCOMVol[] = {0x2C, 0xA8};                /* VCOM voltage */
constexpr unsigned char kDummyLine[] = {0x3A, 0x1A};              /* dummy line period */
constexpr unsigned char kGatetime[] = {0x3B, 0x08};               /* gate line width */
constexpr unsigned char kRamDataEntryMode[] = {0x11, 0x01};       /* X increments, then line decrements */

/* Full refresh: the whole panel is driven through black and white. */
constexpr unsigned char kLUTDefault_full[] = {
    0x32, 0x22, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x01, 0x00, 0x00, 0x00, 0x00,
};

/* Partial refresh: only changed pixels are driven, no flashing. */
constexpr unsigned char kLUTDefault_part[] = {
    0x32, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

static_assert(sizeof kLUTDefault_full == EPD_LUT_SIZE && sizeof kLUTDefault_part == EPD_LUT_SIZE,
              "0x32 and 29 bytes");

/* The busy wait polls this often, this far apart: at least 4 s in all. */
constexpr unsigned kBusyPolls = 400;
constexpr uint32_t kBusyPollMs = 10;

/* RST low for 100 ms resets the controller; it needs 100 ms to come up. */
constexpr uint32_t kResetPulseMs = 100;

/* Between the partial refresh request and the second write of its data. */
constexpr uint32_t kPartSecondWriteMs = 500;

/* Line addresses are 16 bits on the wire: no window is taller than this. */
constexpr uint32_t kMaxWindowLines = 0x10000u;

/* The progress bar: 16 lines per segment, 32 bytes each. */
constexpr unsigned kSegmentBytes = 32;
constexpr unsigned kMaxSegments = EPD_BUFFER_SIZE / kSegmentBytes; /* 156 */

/* Drawn for character codes the fonts do not cover. */
constexpr unsigned char kReplacementChar = '?';

/* Clock face: Font1608 entries of the digits and of the colon and dash. */
constexpr unsigned char kFontEntryDigit0 = '0' - ' ';
constexpr unsigned char kFontEntryColon = ':' - ' ';
constexpr unsigned char kFontEntryDash = '-' - ' ';

/* X bytes per line for a width in pixels, rounded up to whole bytes. */
inline unsigned bytes_per_line(unsigned char XSize) { return (XSize + 7u) / 8u; }

inline unsigned char low_byte(uint32_t line) { return static_cast<unsigned char>(line & 0xFFu); }
inline unsigned char high_byte(uint32_t line) { return static_cast<unsigned char>((line >> 8) & 0xFFu); }

}  // namespace detail

template <class Board>
class Panel {
 public:
  constexpr Panel(Board board, unsigned char *staging) : board_(board), buffer_(staging) {}

  const Board &board() const { return board_; }
  /* The staging buffer: EPD_BUFFER_SIZE bytes. */
  unsigned char *staging() const { return buffer_; }

  /* ---- Command layer (as EPD_drive.h describes each call) ---- */

  unsigned char ReadBusy() const {
    for (unsigned poll = 0; poll < detail::kBusyPolls; ++poll) {
      if (board_.busy() == 0) {
        board_.line(Line::BusyLow);
        return 1;
      }
      board_.delay_ms(detail::kBusyPollMs);
    }
    return 0;
  }

  unsigned char BusyLevel() const { return board_.busy() ? 1 : 0; }

  void DelayMs(uint32_t ms) const { board_.delay_ms(ms); }

  void WriteCMD(unsigned char command) const {
    board_.dc(0);
    board_.spi(command);
    board_.write_end();
  }

  void WriteCMD_p1(unsigned char command, unsigned char para) const {
    ReadBusy();
    board_.dc(0);
    board_.spi(command);
    board_.dc(1);
    board_.spi(para);
    board_.write_end();
  }

  void Write(const unsigned char *value, unsigned char datalen) const {
    board_.dc(0);
    board_.spi(value[0]);
    board_.dc(1);
    for (unsigned char i = 1; i < datalen; ++i) board_.spi(value[i]);
    board_.write_end();
  }

  void WriteDispRam(unsigned char XSize, uint32_t YSize, const unsigned char *Dispbuff) const {
    const unsigned per_line = detail::bytes_per_line(XSize);
    ReadBusy();
    board_.dc(0);
    board_.spi(0x24);
    board_.dc(1);
    for (uint32_t line = 0; line < YSize; ++line) {
      for (unsigned x = 0; x < per_line; ++x) board_.spi(*Dispbuff++);
    }
    board_.write_end();
  }

  void WriteDispRamMono(unsigned char XSize, uint32_t YSize, unsigned char dispdata) const {
    const unsigned per_line = detail::bytes_per_line(XSize);
    ReadBusy();
    board_.dc(0);
    board_.spi(0x24);
    board_.dc(1);
    for (uint32_t line = 0; line < YSize; ++line) {
      for (unsigned x = 0; x < per_line; ++x) board_.spi(dispdata);
    }
    board_.write_end();
  }

  void SetRamArea(unsigned char Xstart, unsigned char Xend, unsigned char Ystart, unsigned char Ystart1,
                  unsigned char Yend, unsigned char Yend1) const {
    const unsigned char x_window[] = {0x44, Xstart, Xend};
    const unsigned char y_window[] = {0x45, Ystart, Ystart1, Yend, Yend1};
    Write(x_window, sizeof x_window);
    Write(y_window, sizeof y_window);
  }

  void SetRamPointer(unsigned char addrX, unsigned char addrY, unsigned char addrY1) const {
    const unsigned char x_pointer[] = {0x4E, addrX};
    const unsigned char y_pointer[] = {0x4F, addrY, addrY1};
    Write(x_pointer, sizeof x_pointer);
    Write(y_pointer, sizeof y_pointer);
  }

  void part_display(unsigned char RAM_XST, unsigned char RAM_XEND, unsigned char RAM_YST,
                    unsigned char RAM_YST1, unsigned char RAM_YEND, unsigned char RAM_YEND1) const {
    SetRamArea(RAM_XST, RAM_XEND, RAM_YST, RAM_YST1, RAM_YEND, RAM_YEND1);
    SetRamPointer(RAM_XST, RAM_YST, RAM_YST1);
  }

  /* ---- Initialisation and refresh ---- */

  void Init() const {
    board_.rst(0);
    board_.delay_ms(detail::kResetPulseMs);
    board_.rst(1);
    board_.delay_ms(detail::kResetPulseMs);

    board_.line(Line::RegisterStart);
    Write(detail::kGDOControl, sizeof detail::kGDOControl);
    Write(detail::kSoftstart, sizeof detail::kSoftstart);
    Write(detail::kVCOMVol, sizeof detail::kVCOMVol);
    Write(detail::kDummyLine, sizeof detail::kDummyLine);
    Write(detail::kGatetime, sizeof detail::kGatetime);
    Write(detail::kRamDataEntryMode, sizeof detail::kRamDataEntryMode);
    SetRamArea(0x00, (xDot - 1) / 8, (yDot - 1) % 256, (yDot - 1) / 256, 0x00, 0x00);
    SetRamPointer(0x00, (yDot - 1) % 256, (yDot - 1) / 256);
    board_.line(Line::RegisterEnd);
  }

  void WirteLUT(const unsigned char *LUTvalue, unsigned char Size) const { Write(LUTvalue, Size); }

  static const unsigned char *LUT(unsigned char part) {
    return part ? detail::kLUTDefault_part : detail::kLUTDefault_full;
  }

  void POWERON() const {
    WriteCMD_p1(0x22, 0xC0);
    WriteCMD(0x20);
  }

  void Update() const {
    WriteCMD_p1(0x22, 0xC7);
    WriteCMD(0x20);
    WriteCMD(0xFF);
  }

  void Update_Part() const {
    WriteCMD_p1(0x22, 0x04);
    WriteCMD(0x20);
    WriteCMD(0xFF);
  }

  void init_Full() const {
    Init();
    WirteLUT(detail::kLUTDefault_full, EPD_LUT_SIZE);
    POWERON();
  }

  void init_Part() const {
    Init();
    WirteLUT(detail::kLUTDefault_part, EPD_LUT_SIZE);
    POWERON();
  }

  void Dis_Full(const unsigned char *DisBuffer, unsigned char Label) const {
    /* The window is the full one the last Init left. */
    SetRamPointer(0x00, (yDot - 1) % 256, (yDot - 1) / 256);
    board_.line(Line::SendData);
    if (Label) {
      WriteDispRam(xDot, yDot, DisBuffer);
    } else {
      WriteDispRamMono(xDot, yDot, 0xFF);
    }
    Update();
  }

  void Dis_Part(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                const unsigned char *DisBuffer, unsigned char Label) const {
    const uint32_t YSize = yEnd - yStart + 1u;
    /* A reversed range asks for up to 2^32 lines and would read far past any
     * image. Text lines whose low end wraps below line 0 stay well inside. */
    if (YSize > detail::kMaxWindowLines) return;

    const unsigned char first_x = xStart >> 3;
    const unsigned char last_x = xEnd >> 3;
    const unsigned char XSize = static_cast<unsigned char>(xEnd - xStart);

    board_.line(Line::SendData);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        /* The refresh runs on; the window goes out again without a busy check
         * and the second write waits for the controller before its data. */
        board_.delay_ms(detail::kPartSecondWriteMs);
      }
      part_display(first_x, last_x, detail::low_byte(yEnd), detail::high_byte(yEnd), detail::low_byte(yStart),
                   detail::high_byte(yStart));
      if (Label) {
        WriteDispRam(XSize, YSize, DisBuffer);
      } else {
        WriteDispRamMono(XSize, YSize, DisBuffer[0]);
      }
      if (pass == 0) Update_Part();
    }
  }

  /* ---- Display library ---- */

  void Clear_full() const {
    board_.line(Line::InitFull);
    init_Full();
    board_.delay_ms(DELAYTIME);
    unsigned char white = 0xFF;
    board_.line(Line::ClearScreen);
    board_.line(Line::ClearFull);
    Dis_Full(&white, 0);
    board_.delay_ms(DELAYTIME);
  }

  void Clear_part() const {
    board_.line(Line::InitPart);
    init_Part();
    board_.delay_ms(DELAYTIME);
    board_.line(Line::ClearScreen);
    unsigned char white = 0xFF;
    Dis_Part(0, xDot - 1, 0, yDot - 1, &white, 0);
    board_.delay_ms(DELAYTIME);
  }

  void full_pic(const unsigned char *DisBuffer) const { Dis_Full(DisBuffer, 1); }

  void part_pic(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                const unsigned char *DisBuffer) const {
    Dis_Part(xStart, xEnd, yStart, yEnd, DisBuffer, 1);
  }

  void Drawing(unsigned char xStart, uint32_t yStart, const unsigned char *DisBuffer, unsigned char xSize,
               unsigned char ySize) const {
    const unsigned char x_addr = static_cast<unsigned char>(xStart * 8u);
    const unsigned char y_addr = static_cast<unsigned char>(yStart * 8u);
    Dis_Part(y_addr, static_cast<unsigned char>(y_addr + xSize - 1u), 250u - ySize - x_addr, 249u - x_addr,
             DisBuffer, 1);
  }

  void Char(unsigned char acsii, unsigned char size, unsigned char mode, unsigned char next) const {
    if (acsii < ' ' || acsii > '~') acsii = detail::kReplacementChar;
    const unsigned char glyph = static_cast<unsigned char>(acsii - ' ');
    const unsigned char *source;
    if (size == 12) {
      source = Font1206[glyph];
    } else if (size == 16) {
      source = Font1608[glyph];
    } else {
      return;
    }
    const unsigned base = static_cast<unsigned>(next) * size;
    for (unsigned char i = 0; i < size; ++i) {
      buffer_[base + i] = mode ? source[i] : static_cast<unsigned char>(~source[i]);
    }
  }

  void String(unsigned char x, unsigned char y, const char *pString, uint32_t Size) const {
    /* The character counter is 8-bit: a line holds at most 255 characters. */
    unsigned char len = 0;
    for (const char *p = pString; *p != '\0' && len < 255; ++p, ++len) {
      Char(static_cast<unsigned char>(*p), static_cast<unsigned char>(Size), 0, len);
    }
    if (Size != 12 && Size != 16) return;
    Dis_Part(static_cast<unsigned char>(y + 1u), static_cast<unsigned char>(y + Size / 2u),
             251u - Size * len - x, 250u - x, buffer_, 1);
  }

  void Progress(unsigned char progress_len) const {
    const unsigned n = progress_len;
    if (n > detail::kMaxSegments) return;
    for (unsigned j = 0; j < n; ++j) {
      copy_segment(j, j == 0 ? progress_head : j == n - 1 ? progress_end : progress_Spare);
    }
    /* Centred on the long axis: the free lines a split evenly at both ends. */
    const int32_t a = 250 - 16 * static_cast<int32_t>(n);
    const uint32_t low = static_cast<uint32_t>(a / 2);
    const uint32_t high = static_cast<uint32_t>(a / 2 + 16 * static_cast<int32_t>(n) - 1);
    Dis_Part(110, 119, low, high, buffer_, 1);
    for (unsigned j = 0; j < n; ++j) {
      copy_segment(j, j == 0 ? progress_zero : j == n - 1 ? progress_full : progress_start);
      Dis_Part(110, 119, low, high, buffer_, 1);
    }
  }

  void showtime(uint32_t hour, uint32_t minute, uint32_t second) const {
    const uint32_t values[3] = {hour, minute, second};
    unsigned char cells[8];
    for (unsigned v = 0; v < 3; ++v) {
      const bool shown = values[v] <= 99;
      cells[3 * v] = shown ? static_cast<unsigned char>(detail::kFontEntryDigit0 + values[v] / 10)
                           : detail::kFontEntryDash;
      cells[3 * v + 1] = shown ? static_cast<unsigned char>(detail::kFontEntryDigit0 + values[v] % 10)
                               : detail::kFontEntryDash;
      if (v < 2) cells[3 * v + 2] = detail::kFontEntryColon;
    }
    for (unsigned i = 0; i < 8; ++i) {
      for (unsigned j = 0; j < 16; ++j)
        buffer_[16 * i + j] = static_cast<unsigned char>(~Font1608[cells[i]][j]);
    }
    /* X bytes 1 and 2, lines 156 down to 93: beside the size-16 label at y 10. */
    Dis_Part(11, 20, 93, 156, buffer_, 1);
  }

 private:
  void copy_segment(unsigned index, const unsigned char *segment) const {
    for (unsigned i = 0; i < detail::kSegmentBytes; ++i)
      buffer_[detail::kSegmentBytes * index + i] = segment[i];
  }

  Board board_;
  unsigned char *buffer_;
};

/* A board chosen at run time: the operations of an EPD_Board. The board
 * outlives every panel over it. */
class BoardRef {
 public:
  constexpr explicit BoardRef(const EPD_Board *board) : b_(board) {}

  void spi(unsigned char byte) const { b_->api->spi_write(b_->data, byte); }
  void delay_ms(uint32_t ms) const { b_->api->delay_ms(b_->data, ms); }
  void rst(int level) const { b_->api->rst_write(b_->data, level); }
  void dc(int level) const { b_->api->dc_write(b_->data, level); }
  int busy() const { return b_->api->busy_read(b_->data); }
  void write_end() const {
    if (b_->api->write_end) b_->api->write_end(b_->data);
  }
  void line(Line id) const {
    if (!b_->api->line) return;
    const LineInfo &l = line_info(id);
    const bool pi = b_->pi_lines != 0;
    if (l.set == LineSet::Every || (l.set == LineSet::PiOnly) == pi) b_->api->line(b_->data, l.text);
  }
  /* A console line of the program's own (the demo's stage lines), on the
   * same console as the driver's. */
  void text(const char *line) const {
    if (b_->api->line) b_->api->line(b_->data, line);
  }
  const EPD_Board *get() const { return b_; }

 private:
  const EPD_Board *b_;
};

/* The driver over a board chosen at run time, compiled once (Src/EPD_panel.cpp). */
using RuntimePanel = Panel<BoardRef>;
extern template class Panel<BoardRef>;

#if defined(EPD_BOARD_RUNTIME)
/* The seed's C API instance of a build whose boards are chosen at run time,
 * as a driver value (Src/EPD_drive.cpp): the program's EPD_DefaultBoard(),
 * its lines to the sink EPD_SetLineSink names, and the library's `buffer`. */
RuntimePanel default_panel();
#endif

/* The seed's C functions (EPD_drive.h) as a driver value, for code written
 * over a panel (the panel session, the demo) that a seed target runs on its
 * one panel: each call is the C function's, bound at compile time. */
struct CApiPanel {
  unsigned char BusyLevel() const { return EPD_BusyLevel(); }
  void DelayMs(uint32_t ms) const { EPD_DelayMs(ms); }
  void WriteCMD(unsigned char command) const { EPD_WriteCMD(command); }
  void Write(const unsigned char *value, unsigned char datalen) const { EPD_Write(value, datalen); }
  void WriteDispRam(unsigned char XSize, uint32_t YSize, const unsigned char *Dispbuff) const {
    EPD_WriteDispRam(XSize, YSize, Dispbuff);
  }
  void part_display(unsigned char RAM_XST, unsigned char RAM_XEND, unsigned char RAM_YST,
                    unsigned char RAM_YST1, unsigned char RAM_YEND, unsigned char RAM_YEND1) const {
    ::part_display(RAM_XST, RAM_XEND, RAM_YST, RAM_YST1, RAM_YEND, RAM_YEND1);
  }
  void Init() const { EPD_Init(); }
  void WirteLUT(const unsigned char *LUTvalue, unsigned char Size) const { EPD_WirteLUT(LUTvalue, Size); }
  static const unsigned char *LUT(unsigned char part) { return EPD_LUT(part); }
  void POWERON() const { EPD_POWERON(); }
  void Update_Part() const { EPD_Update_Part(); }
  void init_Full() const { EPD_init_Full(); }
  void init_Part() const { EPD_init_Part(); }
  void Dis_Full(const unsigned char *DisBuffer, unsigned char Label) const { EPD_Dis_Full(DisBuffer, Label); }
  void Clear_full() const { Dis_Clear_full(); }
  void Clear_part() const { Dis_Clear_part(); }
  void full_pic(const unsigned char *DisBuffer) const { Dis_full_pic(DisBuffer); }
  void part_pic(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                const unsigned char *DisBuffer) const {
    Dis_part_pic(xStart, xEnd, yStart, yEnd, DisBuffer);
  }
  void Drawing(unsigned char xStart, uint32_t yStart, const unsigned char *DisBuffer, unsigned char xSize,
               unsigned char ySize) const {
    Dis_Drawing(xStart, yStart, DisBuffer, xSize, ySize);
  }
  void String(unsigned char x, unsigned char y, const char *pString, uint32_t Size) const {
    Dis_String(x, y, pString, Size);
  }
  void Progress(unsigned char progress_len) const { Dis_Progress(progress_len); }
  void showtime(uint32_t hour, uint32_t minute, uint32_t second) const { Dis_showtime(hour, minute, second); }
};

}  // namespace epd

#endif
