@ Probe image for the virtual board's own tests: a vector table, a SysTick
@ handler that counts in `ticks`, and small routines that the tests call one
@ by one (Board::call) to drive single peripherals. Register addresses and
@ bits from RM0008; see the comment on each routine.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ RCC, 0x40021000
  .equ FLASH_ACR, 0x40022000
  .equ GPIOA, 0x40010800
  .equ GPIOB, 0x40010C00
  .equ GPIOC, 0x40011000
  .equ SPI1, 0x40013000
  .equ USART2, 0x40004400
  .equ SYST, 0xE000E010

  .section .vectors,"a"
  .word 0x20005000            @ initial SP: top of 20 KiB of RAM
  .word reset + 1
  .rept 13
  .word hang + 1
  .endr
  .word systick + 1

  .bss
  .global ticks
ticks: .word 0
  .global tick_sp
  .type tick_sp, %object
tick_sp: .word 0

  .text
  .thumb_func
reset:
  ldr r0, =ticks
  movs r1, #0
  str r1, [r0]
  .global ready
  .thumb_func
ready:                        @ the tests stop here and call from here
  b ready

  .thumb_func
hang:
  b hang

  .thumb_func
systick:                      @ counts, and keeps the frame address
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  ldr r0, =tick_sp
  mov r1, sp
  str r1, [r0]
  bx lr

@ Port A, B, C and AFIO clocks on; SPI1 and USART2 clocks on.
  .global clocks_on
  .thumb_func
clocks_on:
  ldr r0, =RCC
  ldr r1, =0x101D             @ APB2ENR: AFIOEN IOPAEN IOPBEN IOPCEN SPI1EN
  str r1, [r0, #0x18]
  ldr r1, =0x20000            @ APB1ENR: USART2EN
  str r1, [r0, #0x1C]
  bx lr

@ r0 = BRR: PA2 alternate push-pull, USART2 on with TE (27.6).
  .global uart_setup
  .thumb_func
uart_setup:
  ldr r1, =GPIOA
  ldr r2, [r1]
  bic r2, r2, #0xF00
  orr r2, r2, #0xB00          @ PA2: CNF 10 MODE 11
  str r2, [r1]
  ldr r1, =USART2
  str r0, [r1, #8]
  ldr r2, =0x2008             @ UE | TE
  str r2, [r1, #0xC]
  bx lr

@ r0 = character: wait TXE, write DR, wait TC.
  .global uart_put
  .thumb_func
uart_put:
  ldr r1, =USART2
1:ldr r2, [r1]
  tst r2, #0x80
  beq 1b
  str r0, [r1, #4]
2:ldr r2, [r1]
  tst r2, #0x40
  beq 2b
  bx lr

@ r0 = CR1 without SPE: PA5, PA7 alternate push-pull, then SPE on.
  .global spi_setup
  .thumb_func
spi_setup:
  ldr r1, =GPIOA
  ldr r2, [r1]
  bic r2, r2, #0xF0000000
  bic r2, r2, #0x00F00000
  orr r2, r2, #0xB0000000     @ PA7
  orr r2, r2, #0x00B00000     @ PA5
  str r2, [r1]
  ldr r1, =SPI1
  str r0, [r1]
  orr r0, r0, #0x40           @ SPE
  str r0, [r1]
  bx lr

@ r0 = byte: write DR, wait TXE, then wait until BSY clears (25.3.9).
  .global spi_put
  .thumb_func
spi_put:
  ldr r1, =SPI1
  str r0, [r1, #0xC]
1:ldr r2, [r1, #8]
  tst r2, #2
  beq 1b
2:ldr r2, [r1, #8]
  tst r2, #0x80
  bne 2b
  bx lr

@ PC7, PA9, PB6 push-pull outputs, low speed; latches left as they are.
  .global pins_setup
  .thumb_func
pins_setup:
  ldr r1, =GPIOC
  ldr r2, [r1]
  bic r2, r2, #0xF0000000
  orr r2, r2, #0x20000000
  str r2, [r1]
  ldr r1, =GPIOA
  ldr r2, [r1, #4]
  bic r2, r2, #0xF0
  orr r2, r2, #0x20
  str r2, [r1, #4]
  ldr r1, =GPIOB
  ldr r2, [r1]
  bic r2, r2, #0x0F000000
  orr r2, r2, #0x02000000
  str r2, [r1]
  bx lr

@ r0 = port base, r1 = BSRR value.
  .global pin_bsrr
  .thumb_func
pin_bsrr:
  str r1, [r0, #0x10]
  bx lr

@ r0 = SysTick reload: HCLK source, interrupt on (B3.3).
  .global tick_setup
  .thumb_func
tick_setup:
  ldr r1, =SYST
  str r0, [r1, #4]
  movs r2, #0
  str r2, [r1, #8]
  movs r2, #7
  str r2, [r1]
  bx lr

@ r0 = count: waits until `ticks` has advanced by r0, holding known values
@ in r1-r3 and r12 meanwhile. r1 != 0 moves the stack by 4 bytes, so the
@ two calls see both stack alignments. Returns 1 when the registers
@ survived every SysTick.
  .global wait_ticks
  .thumb_func
wait_ticks:
  push {r4-r7, lr}
  mov r7, r1
  cbz r7, 1f
  sub sp, sp, #4
1:ldr r4, =ticks
  ldr r5, [r4]
  ldr r1, =0x11111111
  ldr r2, =0x22222222
  ldr r3, =0x33333333
  ldr r6, =0xCCCCCCCC
  mov r12, r6
2:ldr r6, [r4]
  subs r6, r6, r5
  cmp r6, r0
  blo 2b
  movs r0, #0
  ldr r6, =0x11111111
  cmp r1, r6
  bne 3f
  ldr r6, =0x22222222
  cmp r2, r6
  bne 3f
  ldr r6, =0x33333333
  cmp r3, r6
  bne 3f
  ldr r6, =0xCCCCCCCC
  cmp r12, r6
  bne 3f
  movs r0, #1
3:cbz r7, 4f
  add sp, sp, #4
4:pop {r4-r7, pc}

@ SYSCLK 32 MHz: HSE on, PLL = HSE x 4, one flash wait state, APB1 / 2,
@ switch to the PLL (7.2, 7.3.1, 7.3.2, 3.3.3). Returns 1, or 0 when HSE
@ did not become ready within 100000 polls.
  .global clock_32mhz
  .thumb_func
clock_32mhz:
  ldr r1, =RCC
  ldr r2, [r1]
  orr r2, r2, #0x10000        @ HSEON
  str r2, [r1]
  ldr r3, =100000
1:ldr r2, [r1]
  tst r2, #0x20000            @ HSERDY
  bne 2f
  subs r3, #1
  bne 1b
  movs r0, #0
  bx lr
2:ldr r2, =0x00090400         @ PLLMUL x4, PLLSRC HSE, PPRE1 /2
  str r2, [r1, #4]
  ldr r2, [r1]
  orr r2, r2, #0x1000000      @ PLLON
  str r2, [r1]
3:ldr r2, [r1]
  tst r2, #0x2000000          @ PLLRDY
  beq 3b
  ldr r0, =FLASH_ACR
  movs r2, #0x11              @ PRFTBE, LATENCY 1
  str r2, [r0]
  ldr r2, [r1, #4]
  orr r2, r2, #2              @ SW = PLL
  str r2, [r1, #4]
4:ldr r2, [r1, #4]
  and r2, r2, #0xC
  cmp r2, #8                  @ SWS = PLL
  bne 4b
  movs r0, #1
  bx lr

@ r0 = address: one word read.
  .global peek_word
  .thumb_func
peek_word:
  ldr r0, [r0]
  bx lr

@ r0 = address, r1 = value: one word write.
  .global poke_word
  .thumb_func
poke_word:
  str r1, [r0]
  bx lr

@ r0 = address, r1 = bits to clear, r2 = bits to set: read-modify-write.
  .global rmw_word
  .thumb_func
rmw_word:
  ldr r3, [r0]
  bic r3, r3, r1
  orr r3, r3, r2
  str r3, [r0]
  bx lr

@ r0 = address, r1 = mask, r2 = value: polls until (word & mask) == value.
  .global wait_bits
  .thumb_func
wait_bits:
1:ldr r3, [r0]
  and r3, r3, r1
  cmp r3, r2
  bne 1b
  bx lr

@ r0 = RCC_CFGR (PLL and prescalers, SW = 0), r1 = FLASH_ACR: HSE on, PLL
@ on, wait states, then the switch to the PLL. Returns 1, or 0 when HSE
@ did not start within 100000 polls.
  .global clock_pll
  .thumb_func
clock_pll:
  push {r4, r5}
  ldr r4, =RCC
  ldr r2, [r4]
  orr r2, r2, #0x10000        @ HSEON
  str r2, [r4]
  ldr r3, =100000
1:ldr r2, [r4]
  tst r2, #0x20000            @ HSERDY
  bne 2f
  subs r3, #1
  bne 1b
  movs r0, #0
  pop {r4, r5}
  bx lr
2:str r0, [r4, #4]
  ldr r2, [r4]
  orr r2, r2, #0x1000000      @ PLLON
  str r2, [r4]
3:ldr r2, [r4]
  tst r2, #0x2000000          @ PLLRDY
  beq 3b
  ldr r5, =FLASH_ACR
  str r1, [r5]
  orr r0, r0, #2              @ SW = PLL
  str r0, [r4, #4]
4:ldr r2, [r4, #4]
  and r2, r2, #0xC
  cmp r2, #8                  @ SWS = PLL
  bne 4b
  movs r0, #1
  pop {r4, r5}
  bx lr

@ r0 = count: a loop of SUBS and a taken BNE in one 64-bit flash line.
  .global spin
  .thumb_func
  .balign 8
spin:
1:subs r0, #1
  bne 1b
  bx lr

@ r0 = count: the same loop with a literal-pool load in it.
  .global spin_literal
  .thumb_func
  .balign 8
spin_literal:
1:ldr r1, =0x12345678
  subs r0, #1
  bne 1b
  bx lr
  .ltorg

@ Counts in r0 for ever: never idle, for the run and wall-clock limits.
  .global churn
  .thumb_func
churn:
1:adds r0, #1
  b 1b

@ r0 / r1 with UDIV; udiv_at is the instruction.
  .global divide
  .thumb_func
divide:
  .global udiv_at
  .thumb_func
udiv_at:
  udiv r0, r0, r1
  bx lr

@ Core exceptions that Unicorn raises: each label is the instruction.
  .global do_svc
  .thumb_func
do_svc:
  movs r0, #1
  .global svc_at
  .thumb_func
svc_at:
  svc #0
  bx lr

  .global do_bkpt
  .thumb_func
do_bkpt:
  movs r0, #1
  .global bkpt_at
  .thumb_func
bkpt_at:
  bkpt #0
  bx lr

  .global do_udf
  .thumb_func
do_udf:
  movs r0, #1
  .global udf_at
  .thumb_func
udf_at:
  udf #0
  bx lr

@ r0 = address: a load after two other instructions of its block.
  .global do_load
  .thumb_func
do_load:
  movs r1, #1
  movs r2, #2
  .global load_at
  .thumb_func
load_at:
  ldr r0, [r0]
  bx lr

@ r0 = address: a jump there.
  .global do_jump
  .thumb_func
do_jump:
  bx r0

@ r0 = byte: like spi_put, but the BSY wait is a loop of two blocks, the
@ second of which reads memory only (as a HAL wait with a time-out does).
  .global spi_put_two_block_wait
  .thumb_func
spi_put_two_block_wait:
  push {r4}
  ldr r1, =SPI1
  ldr r4, =ticks
  str r0, [r1, #0xC]
1:ldr r2, [r1, #8]
  lsls r2, r2, #24
  bmi 2f
  pop {r4}
  bx lr
2:ldr r3, [r4]
  b 1b

@ r0 = address: a load that works, then a store there, in one block.
  .global do_two_loads
  .thumb_func
do_two_loads:
  ldr r1, =ticks
  ldr r2, [r1]
  str r2, [r0]
  bx lr
