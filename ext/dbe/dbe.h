// The DOUBLE-BUFFER extension: back buffers of windows that clients draw
// into and swap to the screen. The protocol side reaches buffers only
// through the per-screen procedures of DbeScreenPrivate; the default
// per-screen part (DbeScreenSetup) keeps them as pixmaps.
#pragma once

#include <cstdint>

#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/screen.h"

struct ClientRecord;
struct GCRecord;
struct PixmapRecord;
struct ExtensionEntry;

enum : uint8_t { DbeSwapUndefined = 0, DbeSwapBackground = 1, DbeSwapUntouched = 2, DbeSwapCopied = 3 };
enum : int { DbeBadBuffer = 0 };  // offset from the first error code

// One entry of a SwapBuffers list.
struct DbeSwapInfo {
  WindowRecord* window;
  uint8_t swapAction;
};

// One double-buffered visual of a screen, and a screen's list of them.
struct DbeVisualInfo {
  uint32_t visual;
  uint8_t depth;
  uint8_t perfLevel;
};
struct DbeVisualList {
  int count;
  DbeVisualInfo* visuals;
};

struct DbeWindowPrivate;

struct DbeScreenPrivate {
  int windowPrivateSlotCount;       // registered extra slots of a DbeWindowPrivate
  unsigned* windowPrivateSlotSizes;  // their sizes, or null
  unsigned windowPrivateTotalSize;  // record + slot pointers + slot sizes
  ResourceType drawableType;
  ResourceType bufferNameType;
  int screenPrivateIndex;
  int windowPrivateIndex;
  bool (*PositionWindow)(WindowRecord* w, int x, int y);  // the screen's, saved
  bool (*DestroyWindow)(WindowRecord* w);                 // the screen's, saved
  // Filled by the protocol side.
  bool (*BackgroundGCValues)(WindowRecord* w, GCRecord* gc);
  DbeWindowPrivate* (*AllocWindowPrivate)(ScreenRecord* screen);
  int (*AllocWindowPrivateIndex)();
  bool (*RegisterWindowPrivateSize)(ScreenRecord* screen, int index, unsigned size);
  // Filled by the per-screen set-up.
  bool (*GetVisualInfo)(ScreenRecord* screen, DbeVisualList* out);
  int (*AllocBackBufferName)(WindowRecord* w, uint32_t id, int swapAction);
  int (*SwapBuffers)(ClientRecord* client, int* count, DbeSwapInfo* list);
  void (*BeginIdiom)(ClientRecord* client);
  void (*EndIdiom)(ClientRecord* client);
  void (*WinPrivDelete)(DbeWindowPrivate* wp, uint32_t id);
  void (*ResetProc)(ScreenRecord* screen);
  void (*ValidateBuffer)(WindowRecord* w, uint32_t drawable, int dstBuffer);
  void* devPrivate;
};

struct DbeWindowPrivate {
  WindowRecord* window;
  uint8_t swapAction;  // of the last allocation
  uint16_t width, height;  // the window when the buffers were last sized
  int16_t x, y;
  int nBufferIDs;
  int maxAvailableIDs;
  uint32_t* IDs;  // initIDs while the capacity is 2
  uint32_t initIDs[2];
  void** devPrivates;  // extra-slot pointers, right behind the record
};

constexpr int DbeInitialIDs = 2;
constexpr int DbeIncreaseIDs = 4;

extern ResourceType DbeDrawableType;
extern ResourceType DbeBufferNameType;
extern int DbeScreenPrivateIndex;
extern int DbeWindowPrivateIndex;
// Counts registrations; the default part obtains its extra slot once for each.
extern unsigned DbeRegistrationSerial;

// Inline: the position wrapper asks them for every window a move passes.
inline DbeScreenPrivate* DbeScreenPriv(const ScreenRecord* screen) {
  if (!screen || DbeScreenPrivateIndex < 0 || !screen->devPrivates) return nullptr;
  return static_cast<DbeScreenPrivate*>(screen->devPrivates[DbeScreenPrivateIndex]);
}
inline DbeWindowPrivate* DbeWindowPriv(const WindowRecord* w) {
  if (!w || DbeWindowPrivateIndex < 0 || !w->devPrivates) return nullptr;
  return static_cast<DbeWindowPrivate*>(w->devPrivates[DbeWindowPrivateIndex]);
}
void DbeSetWindowPriv(WindowRecord* w, DbeWindowPrivate* wp);

void RegisterDbeExtension();
int DispatchDbe(ClientRecord* client);
int DispatchSwappedDbe(ClientRecord* client);
void DbeExtensionReset(ExtensionEntry* entry);

// Services the protocol side offers the per-screen parts.
bool DbeBackgroundGCValues(WindowRecord* w, GCRecord* gc);
DbeWindowPrivate* DbeAllocWindowPrivate(ScreenRecord* screen);
int DbeAllocWindowPrivateIndex();
bool DbeRegisterWindowPrivateSize(ScreenRecord* screen, int index, unsigned size);

// The ID array of a window's record. DbeReserveIDSlot returns the first
// free slot, growing the array by DbeIncreaseIDs when none is free (-1 when
// that fails). DbeRemoveID takes an ID out of the used slots and returns
// false when it is not among them.
int DbeReserveIDSlot(DbeWindowPrivate* wp);
bool DbeRemoveID(DbeWindowPrivate* wp, uint32_t id);
bool DbeHasID(const DbeWindowPrivate* wp, uint32_t id);

int DeleteDbeBackBufferId(void* value, uint32_t id);
// Frees every back-buffer name of a window; the last takes its record.
void DbeFreeWindowBuffers(WindowRecord* w);
int DeleteDbeDrawable(void* value, uint32_t id);
bool DbeDestroyWindowWrapper(WindowRecord* w);

// The default per-screen part.
bool DbeScreenSetup(ScreenRecord* screen, DbeScreenPrivate* priv);

// Where the old contents of a resized buffer go: the source rectangle of
// the old size and its destination in the new size, clipped to the new
// size; width or height 0 when nothing of it lands.
struct DbeResizeCopy {
  int srcX, srcY, width, height, dstX, dstY;
};
DbeResizeCopy DbeResizeCopyRect(int oldWidth, int oldHeight, int newWidth, int newHeight, int dx, int dy,
                                int bitGravity);
