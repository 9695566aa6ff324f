// The shipped fonts by name (links every one of them: for the Linux programs).
#include <string.h>

#include "inkpanel/fonts.h"

namespace inkpanel::fonts {

const NamedFont kNamedFonts[] = {
    {"font1206", &font_1206},
    {"font1608", &font_1608},
    {"dejavu-sans-12", &dejavu_sans_12},
    {"dejavu-sans-16", &dejavu_sans_16},
    {"dejavu-sans-24", &dejavu_sans_24},
    {"dejavu-sans-32", &dejavu_sans_32},
    {"dejavu-sans-mono-12", &dejavu_sans_mono_12},
    {"dejavu-sans-mono-20", &dejavu_sans_mono_20},
    {"terminus-16", &terminus_16},
    {nullptr, nullptr},
};

const BitmapFont *font_named(const char *name) {
  if (!name) return nullptr;
  for (const NamedFont *f = kNamedFonts; f->name; ++f)
    if (strcmp(f->name, name) == 0) return f->font;
  return nullptr;
}

}  // namespace inkpanel::fonts
