/*
 * Driver and display library for the 2.13-inch black-and-white e-paper panel
 * (122 x 250 pixels, controller with its own display RAM).
 *
 * Panel X is the short axis (pixels 0..121, X bytes 0..15, bit 7 of X byte k
 * is pixel 8k); panel Y the long axis (lines 0..249). RAM images hold 1 bit
 * per pixel, 1 = white, 0 = black, the window's highest line first.
 *
 * Nothing here allocates memory or reports an error; every call blocks.
 */
#ifndef EPD_DRIVE_H
#define EPD_DRIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Command layer ------------------------------------------------------ */

/* Polls BUSY up to 400 times, 10 ms apart. 1 when seen low ("Busy is Low"),
 * 0 after the 400th poll found it high. Callers never use the result. */
unsigned char ReadBusy(void);

/* DC low, the command byte; DC stays low. */
void EPD_WriteCMD(unsigned char command);

/* Busy wait, then the command with DC low and one parameter with DC high. */
void EPD_WriteCMD_p1(unsigned char command, unsigned char para);

/* A byte group: value[0] with DC low, value[1..datalen-1] with DC high.
 * datalen 0 and 1 both send value[0] alone. */
void EPD_Write(const unsigned char *value, unsigned char datalen);

/* Busy wait, 0x24, then YSize lines of ceil(XSize / 8) bytes from Dispbuff. */
void EPD_WriteDispRam(unsigned char XSize, uint32_t YSize, const unsigned char *Dispbuff);

/* As EPD_WriteDispRam, every byte being dispdata. */
void EPD_WriteDispRamMono(unsigned char XSize, uint32_t YSize, unsigned char dispdata);

/* RAM window: 0x44 Xstart Xend, then 0x45 start line (low, high), end line
 * (low, high). Writing begins on the start line and moves to lower lines. */
void EPD_SetRamArea(unsigned char Xstart, unsigned char Xend, unsigned char Ystart, unsigned char Ystart1,
                    unsigned char Yend, unsigned char Yend1);

/* RAM pointer: 0x4E X byte, then 0x4F line (low, high). */
void EPD_SetRamPointer(unsigned char addrX, unsigned char addrY, unsigned char addrY1);

/* Window as EPD_SetRamArea, then the pointer at its first X byte and start line. */
void part_display(unsigned char RAM_XST, unsigned char RAM_XEND, unsigned char RAM_YST,
                  unsigned char RAM_YST1, unsigned char RAM_YEND, unsigned char RAM_YEND1);

/* One BUSY sample, as read: 1 while the controller is busy, 0 when ready.
 * For callers that pace their own waits (the canvas layer's session). */
unsigned char EPD_BusyLevel(void);

/* The board's delay of ms milliseconds (driver_delay_xms), for the same callers. */
void EPD_DelayMs(uint32_t ms);

/* Quiet console profile (EPD_PROFILE_QUIET) only: each console line of the
 * driver, without its line end, goes to sink (null drops them). */
typedef void (*EPD_LineSink)(const char *line, void *context);
void EPD_SetLineSink(EPD_LineSink sink, void *context);

/* ---- Initialisation and refresh ----------------------------------------- */

/* Reset pulse, register set-up, full window, pointer at (0, 249). */
void EPD_Init(void);

/* Sends a waveform table (0x32 and 29 bytes) as one byte group. */
void EPD_WirteLUT(const unsigned char *LUTvalue, unsigned char Size);

/* 0x22 0xC0, 0x20: power on; returns without waiting for it. */
void EPD_POWERON(void);

/* 0x22 0xC7, 0x20, 0xFF: full refresh. */
void EPD_Update(void);

/* 0x22 0x04, 0x20, 0xFF: partial refresh. */
void EPD_Update_Part(void);

/* The waveform table EPD_init_Full (part 0) or EPD_init_Part (part != 0)
 * sends: a byte group of EPD_LUT_SIZE bytes, 0x32 and 29 bytes, for
 * EPD_WirteLUT. A powered controller takes a new table without a reset. */
#define EPD_LUT_SIZE 30
const unsigned char *EPD_LUT(unsigned char part);

/* EPD_Init with the full-refresh waveform, then power on. */
void EPD_init_Full(void);

/* EPD_Init with the partial-refresh waveform, then power on. */
void EPD_init_Part(void);

/* Writes the whole panel in the current window and starts a full refresh.
 * Label != 0: DisBuffer holds 4000 bytes; Label 0: all white, DisBuffer unread. */
void EPD_Dis_Full(const unsigned char *DisBuffer, unsigned char Label);

/* Writes panel X xStart..xEnd, lines yEnd down to yStart, starts a partial
 * refresh, waits 500 ms and writes the same data again. Label != 0: DisBuffer
 * holds the image; Label 0: every byte is DisBuffer[0]. Line numbers are
 * unsigned 32-bit and may wrap below 0 (long text lines do). A range taller
 * than the controller's 16-bit line address space (yEnd - yStart + 1 above
 * 65536 lines, such as a reversed range) is refused: nothing is sent. */
void EPD_Dis_Part(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                  const unsigned char *DisBuffer, unsigned char Label);

/* ---- Display library ---------------------------------------------------- */

/* Staging buffer of the library: each drawing operation assembles its RAM
 * image here from index 0. Zero at start, never cleared. */
#define EPD_BUFFER_SIZE 5000
extern unsigned char buffer[EPD_BUFFER_SIZE];

/* Full-refresh initialisation, 4 s, whole panel white by a full refresh, 4 s. */
void Dis_Clear_full(void);

/* Partial-refresh initialisation, 4 s, whole panel white by a partial refresh, 4 s. */
void Dis_Clear_part(void);

/* A 4000-byte full-screen picture with a full refresh. */
void Dis_full_pic(const unsigned char *DisBuffer);

/* A windowed picture in panel coordinates with a partial refresh. */
void Dis_part_pic(unsigned char xStart, unsigned char xEnd, uint32_t yStart, uint32_t yEnd,
                  const unsigned char *DisBuffer);

/* An icon at landscape grid position (xStart in units of 8 lines from line
 * 249, yStart in X bytes); xSize pixels along panel X, ySize lines. */
void Dis_Drawing(unsigned char xStart, uint32_t yStart, const unsigned char *DisBuffer, unsigned char xSize,
                 unsigned char ySize);

/* Copies the glyph of acsii (size 12 or 16) into buffer at next * size,
 * inverted when mode is 0. Codes outside 32..126 draw the glyph of '?'.
 * Any other size writes nothing. */
void Dis_Char(unsigned char acsii, unsigned char size, unsigned char mode, unsigned char next);

/* The glyph Dis_Char copies for acsii in the size-12 (12 bytes) or size-16
 * (16 bytes) font, ink bits set: column by column, two bytes a column (rows
 * 0..7, then 8..15), bit 7 the top row. Codes outside 32..126 give the glyph
 * of '?'; any size other than 12 gives the size-16 font. For drawing layers
 * that share the library's tables instead of linking a second copy. */
const unsigned char *Dis_Glyph(unsigned char acsii, unsigned char size);

/* One line of text, black on white, at landscape (x, y); Size 12 or 16.
 * At most 255 characters are drawn; the rest of a longer string is dropped. */
void Dis_String(unsigned char x, unsigned char y, const char *pString, uint32_t Size);

/* Animates a bar of progress_len 16-line segments from empty to full, centred
 * on X bytes 13 and 14. Counts above 156 do not fit the staging buffer and
 * are refused: nothing is drawn. */
void Dis_Progress(unsigned char progress_len);

/* HH:MM:SS in the 8 x 16 font beside the "SHOW TIME :" label. A value above
 * 99 shows as "--". */
void Dis_showtime(uint32_t hour, uint32_t minute, uint32_t second);

#ifdef __cplusplus
}
#endif

#endif
