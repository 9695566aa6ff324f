// The shipped fonts by name (links every one of them: for the Linux programs).
#include <string.h>

#include "inkpanel/fonts.h"

namespace inkpanel::fonts {

// The row with a null name ends font_named's walk, so a new font goes above it; a row below would
// never be found.
const NamedFont kNamedFonts[] = {
    {"font1206", &font_1206, nullptr, 12},
    {"font1608", &font_1608, nullptr, 16},
    {"dejavu-sans-12", &dejavu_sans_12, "DejaVu Sans", 12},
    {"dejavu-sans-16", &dejavu_sans_16, "DejaVu Sans", 16},
    {"dejavu-sans-24", &dejavu_sans_24, "DejaVu Sans", 24},
    {"dejavu-sans-32", &dejavu_sans_32, "DejaVu Sans", 32},
    {"dejavu-sans-mono-12", &dejavu_sans_mono_12, "DejaVu Sans Mono", 12},
    {"dejavu-sans-mono-20", &dejavu_sans_mono_20, "DejaVu Sans Mono", 20},
    {"terminus-16", &terminus_16, "Terminus", 16},
    {nullptr, nullptr, nullptr, 0},
};

// Compares the first column only, exactly and with case: "terminus-16" gives &terminus_16,
// "Terminus" gives null.
const BitmapFont *font_named(const char *name) {
  // strcmp must not be given a null pointer.
  if (!name) return nullptr;
  for (const NamedFont *f = kNamedFonts; f->name; ++f)
    if (strcmp(f->name, name) == 0) return f->font;
  return nullptr;
}

}  // namespace inkpanel::fonts
