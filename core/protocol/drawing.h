// Drawing, pixmap and image requests: what the device layer and the other
// request files share.
#pragma once

#include <cstdint>

struct ClientRecord;
struct DrawableRecord;
struct GCRecord;

// Set while a CopyArea or CopyPlane hands its copy to the device with
// permission to join the copy batch.
extern bool CopyBatchRequest;
// Destination, source and GC of the copies being batched (0 when none).
extern uint32_t CopyBatchIDs[3];

// The drawing handlers' common first step; 0 or an X error.
int PrepareDrawableAndGC(ClientRecord* client, uint32_t drawableId, uint32_t gcId, DrawableRecord** d, GCRecord** gc);
// A GC as the drawing handlers look it up (the client's cache first).
GCRecord* LookupDrawingGC(ClientRecord* client, uint32_t id, uint32_t access);
// Whether a drawing request (opcodes 64 to 71) of this length in words
// passes its handler's checks of its own bytes: the length, and the
// coordinate mode (byte 1; byte 13 of FillPoly) and shape (byte 12 of
// FillPoly). Its drawable and GC are checked apart.
bool DrawRequestBytesAreSound(int opcode, uint32_t reqLen, const uint8_t* request);
// GetImage's core, shared with LBX: with image out null the reply goes to
// the client; otherwise one block (32-byte header then the image) is
// handed back and the caller frees it.
// Z image rows between the device's byte order (most significant first)
// and the one the connection set-up announced: each pixel of width pixels
// reversed in place when they differ.
void SwapZImagePixels(uint8_t* rows, uint64_t rowBytes, uint64_t height, uint64_t width, int depth);
int GetImageCore(ClientRecord* client, int format, uint32_t drawableId, int x, int y, int width, int height,
                 uint32_t planeMask, uint8_t** imageOut);

