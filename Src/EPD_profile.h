/*
 * Console profile of a build: the one place where the builds' console output
 * differs. The build defines exactly one of
 *   EPD_PROFILE_MCU       STM32 firmware: printf(text "\r\n"), routed to USART2
 *   EPD_PROFILE_BCM2835   Pi program:     puts(text "\r"), with its own line set
 *   EPD_PROFILE_WIRINGPI  Pi modules:     puts(text "\r"), the firmware's line set
 *   EPD_PROFILE_QUIET     programs over the canvas layer: the firmware's line
 *                         set, each line (no line end) to EPD_QuietLine
 *                         (Src/EPD_quiet.cpp, built with the driver), which
 *                         hands it to the sink set by EPD_SetLineSink or drops it
 *
 * EPD_LINE(text)          a line every build prints
 * EPD_LINE_PI(text)       a line only the bcm2835 program prints
 * EPD_LINE_NOT_PI(text)   a line the firmware and the wiringPi modules print
 *
 * text is a string literal without its line end. EPD_PRINTF and EPD_PUTS can
 * be redefined on the compile line (the host tests record the calls).
 */
#ifndef EPD_PROFILE_H
#define EPD_PROFILE_H

#include <stdio.h>

/* A seed target's bindings come first: its pins header may route the console
 * elsewhere. A build whose boards are chosen at run time has no pins header;
 * it names the header that declares its EPD_PUTS / EPD_PRINTF, if any, in
 * EPD_CONSOLE_HEADER. */
#if !defined(EPD_BOARD_RUNTIME)
#include "EPD_pins.h"
#elif defined(EPD_CONSOLE_HEADER)
#include EPD_CONSOLE_HEADER
#endif

#ifndef EPD_PRINTF
#define EPD_PRINTF printf
#endif
#ifndef EPD_PUTS
#define EPD_PUTS puts
#endif

#if defined(EPD_PROFILE_MCU) + defined(EPD_PROFILE_BCM2835) + defined(EPD_PROFILE_WIRINGPI) + \
        defined(EPD_PROFILE_QUIET) !=                                                         \
    1
#error "define exactly one of EPD_PROFILE_MCU, EPD_PROFILE_BCM2835, EPD_PROFILE_WIRINGPI, EPD_PROFILE_QUIET"
#endif

#if defined(EPD_PROFILE_QUIET)
#ifdef __cplusplus
extern "C" {
#endif
void EPD_QuietLine(const char *line);
#ifdef __cplusplus
}
#endif
#define EPD_LINE(text) EPD_QuietLine(text)
#elif defined(EPD_PROFILE_MCU)
#define EPD_LINE(text) ((void)EPD_PRINTF(text "\r\n"))
#else
#define EPD_LINE(text) ((void)EPD_PUTS(text "\r"))
#endif

#if defined(EPD_PROFILE_BCM2835)
#define EPD_LINE_PI(text) EPD_LINE(text)
#define EPD_LINE_NOT_PI(text) ((void)0)
#else
#define EPD_LINE_PI(text) ((void)0)
#define EPD_LINE_NOT_PI(text) EPD_LINE(text)
#endif

#endif
