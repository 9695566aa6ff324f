/*
 * Pin bindings of the wiringPi modules: the three pin operations of the board
 * I/O contract are direct wiringPi pin calls. The numbers are Broadcom GPIO
 * numbers, so the program that links the modules sets wiringPi up with
 * wiringPiSetupGpio; they reach P1 header pins 11 (RST), 22 (DC) and 18 (BUSY).
 */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#include <wiringPi.h>

#define EPD_RST_Write(level) digitalWrite(17, (level))
#define EPD_DC_Write(level) digitalWrite(25, (level))
#define EPD_BUSY_Read() digitalRead(24)

#endif
