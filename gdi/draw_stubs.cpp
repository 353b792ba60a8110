// STUB: the device's text operations are built by the text drawing work;
// each definition here goes when its real one lands. Meanwhile text draws
// nothing and advances nothing.
#include "gdi/draw_stubs.h"

int sysPolyText8(DrawableRecord*, GCRecord*, int x, int, int, char*) { return x; }
int sysPolyText16(DrawableRecord*, GCRecord*, int x, int, int, uint16_t*) { return x; }
void sysImageText8(DrawableRecord*, GCRecord*, int, int, int, char*) {}
void sysImageText16(DrawableRecord*, GCRecord*, int, int, int, uint16_t*) {}
