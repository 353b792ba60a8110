// The GC client clip kept as a region: the ChangeClip and CopyClip slots of
// the device's GC function table.
#pragma once

struct GCRecord;

// Replaces the GC's client clip (kind CT_NONE, CT_PIXMAP, CT_REGION or a
// rectangle ordering CT_UNSORTED..CT_YXBANDED). The GC takes over value: the
// pixmap reference, the region, or the rectangle array from the server
// allocator.
void miSetClientClip(GCRecord* gc, int kind, void* value, int nrects);
// Gives dst a client clip of its own equal to src's.
void miCopyClientClip(GCRecord* dst, GCRecord* src);
