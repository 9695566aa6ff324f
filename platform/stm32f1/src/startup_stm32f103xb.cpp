/*
 * Start-up of the STM32F103xB: the vector table the core reads at reset,
 * the reset path up to main, and the handler every unused vector points to.
 *
 * At reset the core loads SP from word 0 and PC from word 1 of the table at
 * address 0, where flash is aliased when booting from it (DDI0403 §B1.5.3,
 * RM0008 §3.4). Reset_Handler then:
 *   1. sets SP to __initial_sp again (for a debugger that jumps here);
 *   2. calls SystemInit: clock tree back to reset, VTOR at flash;
 *   3. copies .data from its load image in flash and zeroes .bss;
 *   4. runs the static constructors (.preinit_array, .init_array);
 *   5. calls main, which never returns; should it, the core stops in an
 *      endless loop.
 * There is no heap and nothing is registered for exit.
 */
#include <stdint.h>

extern "C" {

/* Linker script symbols (ld/stm32f103xb.ld). */
extern uint32_t __initial_sp;
extern uint32_t __data_load;
extern uint32_t __data_start;
extern uint32_t __data_end;
extern uint32_t __bss_start;
extern uint32_t __bss_end;
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

void SystemInit(void);

void Reset_Handler(void);
void Default_Handler(void);
void startup_continue(void);

/* System exceptions: the target defines the ones it handles. */
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler(void) __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));

/* Any exception nobody handles, and all 43 device interrupts, none of
 * which is ever enabled: stop here for a debugger to see. */
void Default_Handler(void) {
  for (;;) {
  }
}

/* The application's entry. Declared under another name because C++ code
 * may not call main; the symbol is the same. */
int application_main(void) __asm__("main");

/* Steps 2 to 5. The copy and clear loops stay loops: no memcpy or memset of
 * the C library runs before its data is in place. */
__attribute__((used, noreturn, optimize("no-tree-loop-distribute-patterns"))) void startup_continue(void) {
  SystemInit();
  const uint32_t *src = &__data_load;
  for (uint32_t *dst = &__data_start; dst < &__data_end;) *dst++ = *src++;
  for (uint32_t *dst = &__bss_start; dst < &__bss_end;) *dst++ = 0u;
  for (void (**fn)(void) = __preinit_array_start; fn < __preinit_array_end; ++fn) (*fn)();
  for (void (**fn)(void) = __init_array_start; fn < __init_array_end; ++fn) (*fn)();
  (void)application_main();
  for (;;) {
  }
}

/* Step 1 before anything touches the stack, then on to the rest. */
__attribute__((naked, noreturn)) void Reset_Handler(void) {
  __asm volatile(
      "movw r0, #:lower16:__initial_sp\n\t"
      "movt r0, #:upper16:__initial_sp\n\t"
      "msr msp, r0\n\t"
      "b startup_continue\n\t");
}

typedef void (*Vector)(void);

/* 16 words for the Cortex-M3 (stack top, then exceptions 1 to 15) and 43
 * for the STM32F103xB's interrupt lines (RM0008 §10.1.2). */
#define DEVICE_IRQ Default_Handler
__attribute__((used, section(".isr_vector"))) extern const Vector __Vectors[59] = {
    reinterpret_cast<Vector>(&__initial_sp),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr, /* 7 to 10 reserved */
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr, /* 13 reserved */
    PendSV_Handler,
    SysTick_Handler,
    /* 0 WWDG, PVD, TAMPER, RTC, FLASH, RCC, EXTI0 to EXTI4 */
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    /* 11 DMA1 channels 1 to 7 */
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    /* 18 ADC1_2, USB_HP_CAN1_TX, USB_LP_CAN1_RX0, CAN1_RX1, CAN1_SCE, EXTI9_5 */
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    /* 24 TIM1_BRK, TIM1_UP, TIM1_TRG_COM, TIM1_CC, TIM2, TIM3, TIM4 */
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    /* 31 I2C1_EV, I2C1_ER, I2C2_EV, I2C2_ER, SPI1, SPI2 */
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    /* 37 USART1, USART2, USART3, EXTI15_10, RTC_Alarm, USBWakeUp */
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
    DEVICE_IRQ,
};
#undef DEVICE_IRQ

}  // extern "C"
