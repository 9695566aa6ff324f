/*
 * Panel driver and display library for the 2.13-inch e-paper panel:
 * 122 x 250 pixels, black and white, a controller with its own display RAM
 * reached over write-only SPI plus RST, DC and BUSY.
 *
 * The same source serves every build. What differs per build is bound in two
 * headers: EPD_pins.h (pin operations) and EPD_profile.h (console lines).
 */
#include "EPD_drive.h"

#include "Display_Lib.h"
#include "EPD_drive_gpio.h"
#include "EPD_profile.h"

/* ---- Controller register set-up and waveform tables --------------------- */
/* Each table is a byte group: the command code, then its parameters. */

namespace {

const unsigned char GDOControl[] = {0x01, 0xF9, 0x00, 0x00}; /* driver output: 250 gate lines */
const unsigned char softstart[] = {0x0C, 0xD7, 0xD6, 0x9D};  /* booster soft start */
const unsigned char VCOMVol[] = {0x2C, 0xA8};                /* VCOM voltage */
const unsigned char DummyLine[] = {0x3A, 0x1A};              /* dummy line period */
const unsigned char Gatetime[] = {0x3B, 0x08};               /* gate line width */
const unsigned char RamDataEntryMode[] = {0x11, 0x01};       /* X increments, then line decrements */

/* Full refresh: the whole panel is driven through black and white. */
const unsigned char LUTDefault_full[] = {
    0x32, 0x22, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x01, 0x00, 0x00, 0x00, 0x00,
};

/* Partial refresh: only changed pixels are driven, no flashing. */
const unsigned char LUTDefault_part[] = {
    0x32, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

static_assert(sizeof LUTDefault_full == EPD_LUT_SIZE && sizeof LUTDefault_part == EPD_LUT_SIZE,
              "0x32 and 29 bytes");

/* The busy wait polls this often, this far apart: at least 4 s in all. */
const unsigned BUSY_POLLS = 400;
const uint32_t BUSY_POLL_MS = 10;

/* RST low for 100 ms resets the controller; it needs 100 ms to come up. */
const uint32_t RESET_PULSE_MS = 100;

/* Between the partial refresh request and the second write of its data. */
const uint32_t PART_SECOND_WRITE_MS = 500;

/* Line addresses are 16 bits on the wire: no window is taller than this. */
const uint32_t MAX_WINDOW_LINES = 0x10000u;

/* X bytes per line for a width in pixels, rounded up to whole bytes. */
unsigned bytes_per_line(unsigned char XSize) { return (XSize + 7u) / 8u; }

unsigned char low_byte(uint32_t line) { return static_cast<unsigned char>(line & 0xFFu); }
unsigned char high_byte(uint32_t line) { return static_cast<unsigned char>((line >> 8) & 0xFFu); }

}  // namespace

/* ---- Command layer ------------------------------------------------------ */

extern "C" unsigned char ReadBusy(void) {
  for (unsigned poll = 0; poll < BUSY_POLLS; ++poll) {
    if (EPD_BUSY_Read() == 0) {
      EPD_LINE("Busy is Low ");
      return 1;
    }
    driver_delay_xms(BUSY_POLL_MS);
  }
  return 0;
}

extern "C" unsigned char EPD_BusyLevel(void) { return EPD_BUSY_Read() ? 1 : 0; }

extern "C" void EPD_DelayMs(uint32_t ms) { driver_delay_xms(ms); }

extern "C" void EPD_WriteCMD(unsigned char command) {
  EPD_DC_Write(0);
  SPI_Write(command);
  EPD_WRITE_END();
}

extern "C" void EPD_WriteCMD_p1(unsigned char command, unsigned char para) {
  ReadBusy();
  EPD_DC_Write(0);
  SPI_Write(command);
  EPD_DC_Write(1);
  SPI_Write(para);
  EPD_WRITE_END();
}

extern "C" void EPD_Write(const unsigned char *value, unsigned char datalen) {
  EPD_DC_Write(0);
  SPI_Write(value[0]);
  EPD_DC_Write(1);
  for (unsigned char i = 1; i < datalen; ++i) SPI_Write(value[i]);
  EPD_WRITE_END();
}

extern "C" void EPD_WriteDispRam(unsigned char XSize, uint32_t YSize, const unsigned char *Dispbuff) {
  const unsigned per_line = bytes_per_line(XSize);
  ReadBusy();
  EPD_DC_Write(0);
  SPI_Write(0x24);
  EPD_DC_Write(1);
  for (uint32_t line = 0; line < YSize; ++line) {
    for (unsigned x = 0; x < per_line; ++x) SPI_Write(*Dispbuff++);
  }
  EPD_WRITE_END();
}

extern "C" void EPD_WriteDispRamMono(unsigned char XSize, uint32_t YSize, unsigned char dispdata) {
  const unsigned per_line = bytes_per_line(XSize);
  ReadBusy();
  EPD_DC_Write(0);
  SPI_Write(0x24);
  EPD_DC_Write(1);
  for (uint32_t line = 0; line < YSize; ++line) {
    for (unsigned x = 0; x < per_line; ++x) SPI_Write(dispdata);
  }
  EPD_WRITE_END();
}

extern "C" void EPD_SetRamArea(unsigned char Xstart, unsigned char Xend, unsigned char Ystart,
                               unsigned char Ystart1, unsigned char Yend, unsigned char Yend1) {
  const unsigned char x_window[] = {0x44, Xstart, Xend};
  const unsigned char y_window[] = {0x45, Ystart, Ystart1, Yend, Yend1};
  EPD_Write(x_window, sizeof x_window);
  EPD_Write(y_window, sizeof y_window);
}

extern "C" void EPD_SetRamPointer(unsigned char addrX, unsigned char addrY, unsigned char addrY1) {
  const unsigned char x_pointer[] = {0x4E, addrX};
  const unsigned char y_pointer[] = {0x4F, addrY, addrY1};
  EPD_Write(x_pointer, sizeof x_pointer);
  EPD_Write(y_pointer, sizeof y_pointer);
}

extern "C" void part_display(unsigned char RAM_XST, unsigned char RAM_XEND, unsigned char RAM_YST,
                             unsigned char RAM_YST1, unsigned char RAM_YEND, unsigned char RAM_YEND1) {
  EPD_SetRamArea(RAM_XST, RAM_XEND, RAM_YST, RAM_YST1, RAM_YEND, RAM_YEND1);
  EPD_SetRamPointer(RAM_XST, RAM_YST, RAM_YST1);
}

/* ---- Initialisation and refresh ----------------------------------------- */

extern "C" void EPD_Init(void) {
  EPD_RST_Write(0);
  driver_delay_xms(RESET_PULSE_MS);
  EPD_RST_Write(1);
  driver_delay_xms(RESET_PULSE_MS);

  EPD_LINE("***********set register Start**********");
  EPD_Write(GDOControl, sizeof GDOControl);
  EPD_Write(softstart, sizeof softstart);
  EPD_Write(VCOMVol, sizeof VCOMVol);
  EPD_Write(DummyLine, sizeof DummyLine);
  EPD_Write(Gatetime, sizeof Gatetime);
  EPD_Write(RamDataEntryMode, sizeof RamDataEntryMode);
  EPD_SetRamArea(0x00, (xDot - 1) / 8, (yDot - 1) % 256, (yDot - 1) / 256, 0x00, 0x00);
  EPD_SetRamPointer(0x00, (yDot - 1) % 256, (yDot - 1) / 256);
  EPD_LINE("***********set register  end**********");
}

extern "C" void EPD_WirteLUT(const unsigned char *LUTvalue, unsigned char Size) { EPD_Write(LUTvalue, Size); }

extern "C" void EPD_POWERON(void) {
  EPD_WriteCMD_p1(0x22, 0xC0);
  EPD_WriteCMD(0x20);
}

extern "C" void EPD_Update(void) {
  EPD_WriteCMD_p1(0x22, 0xC7);
  EPD_WriteCMD(0x20);
  EPD_WriteCMD(0xFF);
}

extern "C" void EPD_Update_Part(void) {
  EPD_WriteCMD_p1(0x22, 0x04);
  EPD_WriteCMD(0x20);
  EPD_WriteCMD(0xFF);
}

extern "C" const unsigned char *EPD_LUT(unsigned char part) {
  return part ? LUTDefault_part : LUTDefault_full;
}

extern "C" void EPD_init_Full(void) {
  EPD_Init();
  EPD_WirteLUT(LUTDefault_full, sizeof LUTDefault_full);
  EPD_POWERON();
}

extern "C" void EPD_init_Part(void) {
  EPD_Init();
  EPD_WirteLUT(LUTDefault_part, sizeof LUTDefault_part);
  EPD_POWERON();
}

extern "C" void EPD_Dis_Full(const unsigned char *DisBuffer, unsigned char Label) {
  /* The window is the full one the last EPD_Init left. */
  EPD_SetRamPointer(0x00, (yDot - 1) % 256, (yDot - 1) / 256);
  EPD_LINE_PI(">>>>>>------start send display data!!---------<<<<<<<");
  if (Label) {
    EPD_WriteDispRam(xDot, yDot, DisBuffer);
  } else {
    EPD_WriteDispRamMono(xDot, yDot, 0xFF);
  }
  EPD_Update();
}

extern "C" void EPD_Dis_Part(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                             const unsigned char *DisBuffer, unsigned char Label) {
  const uint32_t YSize = yEnd - yStart + 1u;
  /* A reversed range asks for up to 2^32 lines and would read far past any
   * image. Text lines whose low end wraps below line 0 stay well inside. */
  if (YSize > MAX_WINDOW_LINES) return;

  const unsigned char first_x = xStart >> 3;
  const unsigned char last_x = xEnd >> 3;
  const unsigned char XSize = static_cast<unsigned char>(xEnd - xStart);

  EPD_LINE_PI(">>>>>>------start send display data!!---------<<<<<<<");
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      /* The refresh runs on; the window goes out again without a busy check
       * and the second write waits for the controller before its data. */
      driver_delay_xms(PART_SECOND_WRITE_MS);
    }
    part_display(first_x, last_x, low_byte(yEnd), high_byte(yEnd), low_byte(yStart), high_byte(yStart));
    if (Label) {
      EPD_WriteDispRam(XSize, YSize, DisBuffer);
    } else {
      EPD_WriteDispRamMono(XSize, YSize, DisBuffer[0]);
    }
    if (pass == 0) EPD_Update_Part();
  }
}

/* ---- Display library ---------------------------------------------------- */

extern "C" {
unsigned char buffer[EPD_BUFFER_SIZE];
}

namespace {

/* The progress bar: 16 lines per segment, 32 bytes each. */
const unsigned SEGMENT_BYTES = 32;
const unsigned MAX_SEGMENTS = EPD_BUFFER_SIZE / SEGMENT_BYTES; /* 156 */

/* Drawn for character codes the fonts do not cover. */
const unsigned char REPLACEMENT_CHAR = '?';

/* Clock face: Font1608 entries of the digits and of the colon and dash. */
const unsigned char FONT_ENTRY_DIGIT0 = '0' - ' ';
const unsigned char FONT_ENTRY_COLON = ':' - ' ';
const unsigned char FONT_ENTRY_DASH = '-' - ' ';

void copy_segment(unsigned index, const unsigned char *segment) {
  for (unsigned i = 0; i < SEGMENT_BYTES; ++i) buffer[SEGMENT_BYTES * index + i] = segment[i];
}

}  // namespace

extern "C" void Dis_Clear_full(void) {
  EPD_LINE_NOT_PI("1.init full screen");
  EPD_init_Full();
  driver_delay_xms(DELAYTIME);
  unsigned char white = 0xFF;
  EPD_LINE_NOT_PI("2.Clear screen");
  EPD_LINE_PI("------------Clear full screen-----------------");
  EPD_Dis_Full(&white, 0);
  driver_delay_xms(DELAYTIME);
}

extern "C" void Dis_Clear_part(void) {
  EPD_LINE_NOT_PI("1.init part screen");
  EPD_init_Part();
  driver_delay_xms(DELAYTIME);
  EPD_LINE_NOT_PI("2.Clear screen");
  unsigned char white = 0xFF;
  EPD_Dis_Part(0, xDot - 1, 0, yDot - 1, &white, 0);
  driver_delay_xms(DELAYTIME);
}

extern "C" void Dis_full_pic(const unsigned char *DisBuffer) { EPD_Dis_Full(DisBuffer, 1); }

extern "C" void Dis_part_pic(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                             const unsigned char *DisBuffer) {
  EPD_Dis_Part(xStart, xEnd, yStart, yEnd, DisBuffer, 1);
}

extern "C" void Dis_Drawing(unsigned char xStart, uint32_t yStart, const unsigned char *DisBuffer,
                            unsigned char xSize, unsigned char ySize) {
  const unsigned char x_addr = static_cast<unsigned char>(xStart * 8u);
  const unsigned char y_addr = static_cast<unsigned char>(yStart * 8u);
  EPD_Dis_Part(y_addr, static_cast<unsigned char>(y_addr + xSize - 1u), 250u - ySize - x_addr, 249u - x_addr,
               DisBuffer, 1);
}

extern "C" void Dis_Char(unsigned char acsii, unsigned char size, unsigned char mode, unsigned char next) {
  if (acsii < ' ' || acsii > '~') acsii = REPLACEMENT_CHAR;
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
    buffer[base + i] = mode ? source[i] : static_cast<unsigned char>(~source[i]);
  }
}

extern "C" const unsigned char *Dis_Glyph(unsigned char acsii, unsigned char size) {
  if (acsii < ' ' || acsii > '~') acsii = REPLACEMENT_CHAR;
  const unsigned char glyph = static_cast<unsigned char>(acsii - ' ');
  return size == 12 ? Font1206[glyph] : Font1608[glyph];
}

extern "C" void Dis_String(unsigned char x, unsigned char y, const char *pString, uint32_t Size) {
  /* The character counter is 8-bit: a line holds at most 255 characters. */
  unsigned char len = 0;
  for (const char *p = pString; *p != '\0' && len < 255; ++p, ++len) {
    Dis_Char(static_cast<unsigned char>(*p), static_cast<unsigned char>(Size), 0, len);
  }
  if (Size != 12 && Size != 16) return;
  EPD_Dis_Part(static_cast<unsigned char>(y + 1u), static_cast<unsigned char>(y + Size / 2u),
               251u - Size * len - x, 250u - x, buffer, 1);
}

extern "C" void Dis_Progress(unsigned char progress_len) {
  const unsigned n = progress_len;
  if (n > MAX_SEGMENTS) return;
  for (unsigned j = 0; j < n; ++j) {
    copy_segment(j, j == 0 ? progress_head : j == n - 1 ? progress_end : progress_Spare);
  }
  /* Centred on the long axis: the free lines a split evenly at both ends. */
  const int32_t a = 250 - 16 * static_cast<int32_t>(n);
  const uint32_t low = static_cast<uint32_t>(a / 2);
  const uint32_t high = static_cast<uint32_t>(a / 2 + 16 * static_cast<int32_t>(n) - 1);
  EPD_Dis_Part(110, 119, low, high, buffer, 1);
  for (unsigned j = 0; j < n; ++j) {
    copy_segment(j, j == 0 ? progress_zero : j == n - 1 ? progress_full : progress_start);
    EPD_Dis_Part(110, 119, low, high, buffer, 1);
  }
}

extern "C" void Dis_showtime(uint32_t hour, uint32_t minute, uint32_t second) {
  const uint32_t values[3] = {hour, minute, second};
  unsigned char cells[8];
  for (unsigned v = 0; v < 3; ++v) {
    const bool shown = values[v] <= 99;
    cells[3 * v] = shown ? static_cast<unsigned char>(FONT_ENTRY_DIGIT0 + values[v] / 10) : FONT_ENTRY_DASH;
    cells[3 * v + 1] =
        shown ? static_cast<unsigned char>(FONT_ENTRY_DIGIT0 + values[v] % 10) : FONT_ENTRY_DASH;
    if (v < 2) cells[3 * v + 2] = FONT_ENTRY_COLON;
  }
  for (unsigned i = 0; i < 8; ++i) {
    for (unsigned j = 0; j < 16; ++j) buffer[16 * i + j] = static_cast<unsigned char>(~Font1608[cells[i]][j]);
  }
  /* X bytes 1 and 2, lines 156 down to 93: beside the size-16 label at y 10. */
  EPD_Dis_Part(11, 20, 93, 156, buffer, 1);
}
