// The fonts that ship with the canvas, made by tools/fontgen from free fonts
// in Debian (canvas/fonts/, licences beside them). Each covers ASCII,
// Latin-1, the degree and euro signs, the bullet, the arrows left, up, right
// and down, and U+FFFD where the source has it. A program links only the
// fonts it names.
#ifndef INKPANEL_FONTS_H
#define INKPANEL_FONTS_H

#include "inkpanel/font.h"

namespace inkpanel::fonts {

extern const BitmapFont dejavu_sans_12;       // DejaVu Sans, 12 px
extern const BitmapFont dejavu_sans_16;       // DejaVu Sans, 16 px
extern const BitmapFont dejavu_sans_24;       // DejaVu Sans, 24 px
extern const BitmapFont dejavu_sans_32;       // DejaVu Sans, 32 px
extern const BitmapFont dejavu_sans_mono_12;  // DejaVu Sans Mono, 12 px
extern const BitmapFont dejavu_sans_mono_20;  // DejaVu Sans Mono, 20 px
extern const BitmapFont terminus_16;          // Terminus, 16 px (a bitmap font)

// The supplements of the library's fonts (font_1206, font_1608): Latin-1 and
// the symbols in the library's cells, from X11 misc-fixed 6x13 and 7x14.
extern const BitmapFont supplement_1206;
extern const BitmapFont supplement_1608;

// Every font above by its name ("dejavu-sans-16", "font1608", ...), for
// programs that let people choose; the list ends with {nullptr, nullptr}.
struct NamedFont {
  const char *name;
  const BitmapFont *font;
  const char *family;  // the family fontconfig knows it by ("DejaVu Sans"); nullptr: the library's own
  int pixels;          // its size, as in its name
};
extern const NamedFont kNamedFonts[];
// The font of that name, or nullptr.
const BitmapFont *font_named(const char *name);

}  // namespace inkpanel::fonts

#endif
