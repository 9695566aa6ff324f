/*
 * STM32F1 family entry header. This platform serves one device, the
 * STM32F103xB of the panel board, so it selects that register map.
 */
#ifndef STM32F1XX_H
#define STM32F1XX_H

#include "stm32f103xb.h"
#include "system_stm32f1xx.h"

/* Oscillator frequencies every clock computation starts from; override on
 * the compile line for a board with another crystal. */
#ifndef HSE_VALUE
#define HSE_VALUE 8000000u /* the panel board's crystal, Hz */
#endif
#ifndef HSI_VALUE
#define HSI_VALUE 8000000u /* internal RC oscillator, Hz (RM0008 §7.2.2) */
#endif

#endif
