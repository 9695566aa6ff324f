/*
 * Supplies the text that explains the command's exit statuses to its user.
 */
#include "inkpanel/status.h"

namespace inkpanel::app {

// Written by hand, so a new or changed status must be entered here too. The signal rows follow
// status_of_signal, 128 plus the signal's number: SIGTERM is 15, hence 143. The caller must not
// free the text.
const char *status_table() {
  return "Exit status:\n"
         "  0    done\n"
         "  1    failed otherwise (an output file could not be written, ...)\n"
         "  2    usage: unknown command or option, or a bad option value\n"
         "  3    bad input: the picture is missing, unreadable, damaged, no picture, or too large\n"
         "  4    no device: the SPI node, GPIO chip or lines, the bcm2835 peripherals or the\n"
         "       virtual panel's folder are missing or may not be used, or a transfer to the\n"
         "       panel failed\n"
         "  5    BUSY time-out: the panel did not become ready\n"
         "  6    locked: another invocation holds the panel (see --wait)\n"
         "  130  interrupted (SIGINT), 143 terminated (SIGTERM), 129 hung up (SIGHUP), 141 output\n"
         "       closed (SIGPIPE); the panel sleeps first\n";
}

}  // namespace inkpanel::app
