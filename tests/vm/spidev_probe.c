/* Asks a spidev node which sizes it takes, one line per request:
 *   spidev_probe NODE mLEN[+LEN...] wLEN ...
 * mLEN+LEN: one SPI_IOC_MESSAGE with a sending transfer of each length;
 * wLEN: a write() of LEN bytes. Prints "REQUEST ok" or "REQUEST E<name>".
 * Built for the VM's kernel and for the host, where it runs over the
 * simulated kernel: both must give the same answers. */
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static unsigned char buf[70000];

static const char *name_of(int e) {
  switch (e) {
    case EMSGSIZE:
      return "EMSGSIZE";
    case EINVAL:
      return "EINVAL";
    case EFAULT:
      return "EFAULT";
    case ENOMEM:
      return "ENOMEM";
    default:
      return "E?";
  }
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spidev_probe NODE mLEN[+LEN...]|wLEN ...\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const char *r = argv[i];
    int rc;
    if (r[0] == 'w') {
      rc = (int)write(fd, buf, strtoul(r + 1, NULL, 10));
    } else {
      struct spi_ioc_transfer t[8];
      unsigned n = 0;
      memset(t, 0, sizeof t);
      for (const char *p = r + 1; *p && n < 8; ++n) {
        char *end;
        t[n].tx_buf = (uintptr_t)buf;
        t[n].len = (uint32_t)strtoul(p, &end, 10);
        t[n].speed_hz = 4000000;
        t[n].bits_per_word = 8;
        p = *end == '+' ? end + 1 : end;
      }
      rc = ioctl(fd, SPI_IOC_MESSAGE(n), t);
    }
    printf("%s %s\n", r, rc < 0 ? name_of(errno) : "ok");
  }
  close(fd);
  return 0;
}
