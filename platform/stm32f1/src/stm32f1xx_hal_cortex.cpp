/*
 * Cortex-M3 core services of the HAL stand-in: priority grouping and
 * priorities (DDI0403 §B3.2.6, §B3.2.10 to §B3.2.12, §B3.4), SysTick
 * (DDI0403 §B3.3).
 */
#include "stm32f1xx_hal.h"

namespace {

/* Priority byte for a pre-emption and sub-priority under a grouping: the
 * group field takes the upper bits of the four implemented ones. */
uint32_t encode_priority(uint32_t group, uint32_t preempt, uint32_t sub) {
  const uint32_t group_bits = (7u - group) > NVIC_PRIO_BITS ? NVIC_PRIO_BITS : 7u - group;
  const uint32_t sub_bits = (group + NVIC_PRIO_BITS) < 7u ? 0u : group + NVIC_PRIO_BITS - 7u;
  return ((preempt & ((1u << group_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
}

/* Writes a priority (0 .. 15) into the byte of the exception or interrupt:
 * SHPR1 to SHPR3 for system exceptions 4 to 15, NVIC_IPR for interrupts. */
void set_priority(IRQn_Type irq, uint32_t priority) {
  const uint8_t value = static_cast<uint8_t>((priority << NVIC_IP_PRIORITY_SHIFT) & 0xFFu);
  const int32_t n = static_cast<int32_t>(irq);
  if (n < 0) {
    SCB->SHP[(static_cast<uint32_t>(n) & 0xFu) - 4u] = value;
  } else {
    NVIC->IP[static_cast<uint32_t>(n)] = value;
  }
}

}  // namespace

extern "C" {

/* AIRCR takes the write key with every write; the other fields are kept. */
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  uint32_t aircr = SCB->AIRCR;
  aircr &= ~(SCB_AIRCR_VECTKEY_MASK | SCB_AIRCR_PRIGROUP_MASK);
  aircr |= SCB_AIRCR_VECTKEY | ((PriorityGroup & 0x7u) << SCB_AIRCR_PRIGROUP_SHIFT);
  SCB->AIRCR = aircr;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  const uint32_t group = (SCB->AIRCR & SCB_AIRCR_PRIGROUP_MASK) >> SCB_AIRCR_PRIGROUP_SHIFT;
  set_priority(IRQn, encode_priority(group, PreemptPriority, SubPriority));
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  const uint32_t n = static_cast<uint32_t>(IRQn);
  if (static_cast<int32_t>(IRQn) >= 0) NVIC->ISER[n >> 5] = 1u << (n & 31u);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  const uint32_t n = static_cast<uint32_t>(IRQn);
  if (static_cast<int32_t>(IRQn) >= 0) NVIC->ICER[n >> 5] = 1u << (n & 31u);
}

/* Reload value first, lowest priority, counter cleared, then started from
 * HCLK with its interrupt. */
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  if (TicksNumb == 0u || (TicksNumb - 1u) > SYSTICK_LOAD_RELOAD_MASK) return 1u;
  SysTick->LOAD = TicksNumb - 1u;
  set_priority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1u);
  SysTick->VAL = 0u;
  SysTick->CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
  return 0u;
}

void HAL_SYSTICK_CLKSourceConfig(uint32_t CLKSource) {
  if (CLKSource == SYSTICK_CLKSOURCE_HCLK) {
    SysTick->CTRL |= SYSTICK_CTRL_CLKSOURCE;
  } else {
    SysTick->CTRL &= ~SYSTICK_CTRL_CLKSOURCE;
  }
}

void HAL_SYSTICK_IRQHandler(void) { HAL_SYSTICK_Callback(); }

__weak void HAL_SYSTICK_Callback(void) {}

}  // extern "C"
