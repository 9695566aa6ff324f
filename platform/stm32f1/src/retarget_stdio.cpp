/*
 * Console output of the firmware's run-time library: printf, vprintf, puts
 * and putchar hand every character, in order, to the application's
 * fputc(ch, stdout) and keep nothing back, so when they return the text has
 * gone wherever fputc sends it.
 *
 * These replace newlib's versions on purpose. newlib-nano's stdio creates
 * its FILE objects and line buffers with malloc at the first output, and
 * this firmware has no heap; its buffering would also hold characters back.
 * GCC turns printf("text\n") into puts("text") and printf("c") into
 * putchar('c'), so all three entry points are here.
 *
 * Formats: %d %i %u %x %X %c %s %p %% with an optional '-' or '0' flag, a
 * width and an 'l' length (long is 32 bits here). Anything else is printed
 * as written.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#undef putchar

namespace {

int emit(int ch) { return fputc(ch, stdout); }

/* Writes text, padded to width; pad_zero pads on the left with '0'. */
int emit_field(const char *text, unsigned len, unsigned width, bool left, bool pad_zero) {
  int count = 0;
  const char pad = pad_zero && !left ? '0' : ' ';
  unsigned fill = width > len ? width - len : 0u;
  if (!left) {
    for (; fill != 0u; --fill, ++count) emit(pad);
  }
  for (unsigned i = 0; i < len; ++i, ++count) emit(text[i]);
  for (; fill != 0u; --fill, ++count) emit(' ');
  return count;
}

/* Digits of value in base 10 or 16, with a leading '-' when negative. */
unsigned format_number(char *out, uint32_t value, unsigned base, bool negative, bool upper) {
  char digits[10];
  unsigned n = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0u);
  unsigned len = 0;
  if (negative) out[len++] = '-';
  while (n != 0u) out[len++] = digits[--n];
  return len;
}

}  // namespace

extern "C" {

int vprintf(const char *format, va_list args) {
  int count = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      emit(*p);
      ++count;
      continue;
    }
    const char *start = p++;
    bool left = false;
    bool pad_zero = false;
    for (; *p == '-' || *p == '0'; ++p) (*p == '-' ? left : pad_zero) = true;
    unsigned width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) width = width * 10u + static_cast<unsigned>(*p - '0');
    if (*p == 'l') ++p;

    char text[12];
    switch (*p) {
      case 'd':
      case 'i': {
        const int32_t v = va_arg(args, int32_t);
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        count += emit_field(text, format_number(text, magnitude, 10u, v < 0, false), width, left, pad_zero);
        break;
      }
      case 'u':
        count += emit_field(text, format_number(text, va_arg(args, uint32_t), 10u, false, false), width, left,
                            pad_zero);
        break;
      case 'x':
      case 'X':
        count += emit_field(text, format_number(text, va_arg(args, uint32_t), 16u, false, *p == 'X'), width,
                            left, pad_zero);
        break;
      case 'p':
        text[0] = '0';
        text[1] = 'x';
        count += emit_field(text,
                            2u + format_number(text + 2, reinterpret_cast<uintptr_t>(va_arg(args, void *)),
                                               16u, false, false),
                            width, left, false);
        break;
      case 'c':
        text[0] = static_cast<char>(va_arg(args, int));
        count += emit_field(text, 1u, width, left, false);
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        unsigned len = 0;
        while (s[len] != '\0') ++len;
        count += emit_field(s, len, width, left, false);
        break;
      }
      case '%':
        emit('%');
        ++count;
        break;
      default: /* not a conversion of ours: print it as it stands */
        for (const char *q = start; q <= p && *q != '\0'; ++q, ++count) emit(*q);
        if (*p == '\0') return count;
        break;
    }
  }
  return count;
}

int printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vprintf(format, args);
  va_end(args);
  return count;
}

/* The text, then the line feed puts adds. */
int puts(const char *text) {
  for (; *text != '\0'; ++text) emit(*text);
  emit('\n');
  return 1;
}

int putchar(int ch) { return emit(ch); }

}  // extern "C"
