// The copy batch: runs of CopyArea and CopyPlane requests with the same
// drawables and GC are recorded box by box and drawn in one go when the run
// breaks, when the batch is full or when it is freed. The request handlers
// decide when a copy may join (CopyBatchRequest); the device's copy
// operations record instead of drawing while it is set.
#pragma once

#include <cstdint>

#include "core/protocol/draw_device.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "core/region/region.h"
#include "platform/win32/gdi.h"

struct DCState;

// One recorded copy: a destination box and where its source lies, in the
// coordinates of the drawables' device contexts at viewport origin (0, 0).
struct SysCopyBatchEntry {
  int32_t srcx, srcy, width, height, dstx, dsty;
};

struct SysCopyBatch {
  SysCopyBatchEntry* entries;
  int capacity;
  int count;
  int highest;
  DrawableRecord* src;
  DrawableRecord* dst;
  GCRecord* gc;
  uint32_t srcSerial, dstSerial, gcSerial;
  bool allocated;
  // The flush's device contexts and the destination colours it changed.
  DCState* srcDC;
  DCState* dstDC;
  COLORREF savedText, savedBk;
  bool colorsSaved;
};
extern SysCopyBatch gSysCopyBatch;

// CopyBatchingOn (core/protocol/draw_device.h) is set while a batch exists.
constexpr int kCopyBatchCapacity = 400;

// Allocates the entries once (nothing when allocated already).
void sysAllocCopyBatch(int capacity);
// Flushes what is pending, frees the entries and clears both flags.
void sysFreeCopyBatch();
// The option switched at run time.
void sysSetCopyBatch(bool on);

// The CopyPlane test: 1 when the copy may start or continue the batch.
bool sysCanBatchCopy(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc);
// Records the boxes of the destination region (absolute coordinates).
void sysBatchCopy(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, const Region* dstRegion, int srcx, int srcy,
                  int width, int height, int dstx, int dsty);
// Draws and empties the batch; nothing when it is empty. Anything that
// draws into or reads a drawable of a pending batch by another road (window
// copies and moves, the end of a client's turn) flushes first.
void sysFlushCopyBatch();

// A batch is pending.
bool CopyAreaBatchActive();
// The three serials equal those recorded when the pending batch began.
bool CopyBatchSerialsMatch(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc);
