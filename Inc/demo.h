/*
 * The demo: seven stages that show what the panel and the library can do,
 * and on the Linux builds a live clock after them. A target's main runs its
 * own start-up, then demo_stages(), then demo_clock() or an idle loop.
 */
#ifndef DEMO_H
#define DEMO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Full-screen demo picture: 250 lines x 16 bytes, line 249 first. */
extern const unsigned char vorlane[4000];

/* Stages 1 to 7, each announced by a console line; returns after stage 7. */
void demo_stages(void);

/* The number of stages, and stage n (1 to DEMO_STAGES) alone, for a caller
 * that may stop between two stages (a signal while the stages run). Other
 * values of n do nothing. */
#define DEMO_STAGES 7
void demo_stage(int n);

/* One pass of the clock loop: reads the local time and redraws the clock face
 * when the seconds' units digit differs from last_digit. Returns the digit
 * now shown (last_digit when nothing was drawn). */
int demo_clock_pass(int last_digit);

/* Stage 8: its console line, then clock passes for ever. Never returns. */
void demo_clock(void);

#ifdef __cplusplus
}
#endif

#endif
