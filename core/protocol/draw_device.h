// What the drawing requests ask of the device beyond the screen's slots and
// the GC's tables: Z image rows moved in the wire's byte order, and the copy
// batch (runs of CopyArea and CopyPlane drawn in one go). The device fills
// the record at start-up (InstallLayerHooks, app/layer_hooks.cpp). A null
// field is a device without that shortcut: the request takes the general
// path (PutImage and GetImage convert the rows; copies are drawn one by one).
// The four copy-batch fields are set together or not at all.
#pragma once

#include <cstdint>
#include <cstring>

struct DrawableRecord;
struct GCRecord;

struct DrawDeviceHooks {
  // Whether Z images of the depth are drawn and read least significant
  // byte first as they lie.
  bool (*zImageLsbRows)(int depth);
  // Draws the rows of a least significant byte first Z image as they lie;
  // false (nothing drawn) when the drawable, the depth or the GC rule it out.
  bool (*putZImageLsb)(DrawableRecord* d, GCRecord* gc, int x, int y, int w, int h, const uint8_t* rows);
  // Reads Z rows least significant byte first; false (nothing read) when
  // the drawable's depth rules it out.
  bool (*getZImageLsb)(DrawableRecord* d, int x, int y, int w, int h, uint32_t planeMask, char* buffer);
  // Reads depth-24 Z rows straight from the drawable's pixels in the wire's
  // byte order (lsb: least significant byte first), the plane mask applied
  // and every byte of each row written; false (nothing written) otherwise.
  bool (*readZImageRows)(DrawableRecord* d, int x, int y, int w, int h, uint32_t planeMask, bool lsb, uint8_t* out);
  // The CopyPlane test: the copy may start or continue the batch.
  bool (*canBatchCopy)(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc);
  // A batch is pending.
  bool (*copyBatchPending)();
  // The three serials equal those recorded when the pending batch began.
  bool (*copyBatchSerialsMatch)(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc);
  // Draws and empties the batch; nothing when it is empty.
  void (*flushCopyBatch)();
};
extern DrawDeviceHooks gDrawDevice;

// Set by the device while a copy batch exists: the request handlers then
// look ahead for copies (and window circulations) that may be folded.
extern bool CopyBatchingOn;

// The pending batched copies are drawn (before another client runs, or
// before a copy that cannot join them).
inline void FlushCopyBatch() {
  if (gDrawDevice.flushCopyBatch) gDrawDevice.flushCopyBatch();
}

// Pixels turned to the other byte order in place: n 32-bit ones, and n
// 3-byte ones (the first and last byte of each swapped).
inline void SwapPixels32(uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
  }
}
void SwapPixels24(uint8_t* p, uint64_t n);
