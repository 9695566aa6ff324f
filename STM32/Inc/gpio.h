/*
 * Panel control lines on the board's GPIO ports:
 *   DC   PC7  output, low = command
 *   BUSY PA8  floating input, high = panel busy
 *   RST  PA9  output, low = panel held in reset
 *   CS   PB6  output, held low (panel selected) for the whole run
 */
#ifndef GPIO_H
#define GPIO_H

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clocks of ports D, A, C and B; DC, RST and CS latched low before they
 * become outputs, so none of them shows a high pulse; then the four lines. */
void MX_GPIO_Init(void);

#ifdef __cplusplus
}
#endif

#endif
