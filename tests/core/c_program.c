/* A C program that includes the public headers and links the driver: the
 * headers must stay plain C with C linkage. */
#include "Display_Lib.h"
#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "demo.h"

int main(void) {
  part_display(0, 15, 249, 0, 0, 0);
  Dis_String(0, 10, "C", 16);
  /* The glyph went into the staging buffer inverted. */
  return buffer[0] == (unsigned char)~Font1608['C' - ' '][0] && vorlane[15] % 64 == 0 ? 0 : 1;
}
