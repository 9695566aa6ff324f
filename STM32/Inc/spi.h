/*
 * SPI1, the panel's data link: master, mode 0, 8-bit, MSB first, software
 * NSS, SCK = PCLK2 32 MHz / 64 = 500 kHz, SCK on PA5 and MOSI on PA7.
 */
#ifndef SPI_H
#define SPI_H

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SPI_HandleTypeDef hspi1;

/* Fills hspi1 and initialises SPI1 (left switched off until the first
 * byte); Error_Handler if that fails. */
void MX_SPI1_Init(void);

#ifdef __cplusplus
}
#endif

#endif
