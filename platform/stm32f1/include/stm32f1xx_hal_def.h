/*
 * Common definitions of the STM32F1xx HAL stand-in: result codes, the handle
 * lock, and the board facts every module computes with.
 */
#ifndef STM32F1XX_HAL_DEF_H
#define STM32F1XX_HAL_DEF_H

#include <stddef.h>
#include <stdint.h>

#include "stm32f1xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_OK = 0x00,
  HAL_ERROR = 0x01,
  HAL_BUSY = 0x02,
  HAL_TIMEOUT = 0x03,
} HAL_StatusTypeDef;

typedef enum {
  HAL_UNLOCKED = 0x00,
  HAL_LOCKED = 0x01,
} HAL_LockTypeDef;

/* A time-out of this many milliseconds never expires. */
#define HAL_MAX_DELAY 0xFFFFFFFFu

/* Default versions of the callbacks; the application overrides them. */
#ifndef __weak
#define __weak __attribute__((weak))
#endif

/* ---- Board facts (override on the compile line for another board) ------- */

#ifndef HSE_STARTUP_TIMEOUT
#define HSE_STARTUP_TIMEOUT 100u /* ms for the crystal to start */
#endif
#ifndef TICK_INT_PRIORITY
#define TICK_INT_PRIORITY 0u /* SysTick pre-emption priority, 0 = highest */
#endif

#ifdef __cplusplus
}
#endif

#endif
