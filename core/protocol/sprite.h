// The pointer sprite (where the pointer is, the windows under it, the cursor
// it shows and where it may go) and the keyboard focus, with the crossing
// and focus events that their changes send.
#pragma once

#include <cstdint>

#include "core/protocol/events.h"
#include "core/region/region.h"

struct WindowRecord;
struct ScreenRecord;
struct CursorRecord;
struct InputDevice;
struct ClientRecord;

struct PointerSprite {
  int hotX, hotY;
  ScreenRecord* hotScreen;
  int physX, physY;
  ScreenRecord* physScreen;
  Box allowedBox;
  bool confinedToScreen;
  const Region* allowedShape;
  Box deviceLimits;
  WindowRecord* window;
  CursorRecord* cursor;
  WindowRecord** trace;
  int traceSize;
  int traceLength;
};

extern PointerSprite Sprite;

// Crossing details and modes.
enum : uint8_t {
  NotifyAncestor = 0,
  NotifyVirtual = 1,
  NotifyInferior = 2,
  NotifyNonlinear = 3,
  NotifyNonlinearVirtual = 4,
  NotifyPointer = 5,
  NotifyPointerRoot = 6,
  NotifyDetailNone = 7,
};
enum : uint8_t { NotifyNormal = 0, NotifyGrab = 1, NotifyUngrab = 2, NotifyWhileGrabbed = 3 };

bool TrackPointerMotion(ProtocolEvent* event);
void RecheckPointerWindow();
// The same after `mapped` alone was mapped, or after it alone changed its
// place among its siblings: the window under the pointer can change only
// where the pointer lies within its outer box.
void RecheckPointerWindowAfterMapping(const WindowRecord* mapped);
WindowRecord* FindWindowAtPoint(int x, int y);
bool IsAncestorWindow(const WindowRecord* ancestor, const WindowRecord* w);
WindowRecord* CommonAncestorOf(WindowRecord* a, WindowRecord* b);
void SendCrossingEvents(WindowRecord* from, WindowRecord* to, uint8_t mode);
void UpdateSpriteCursor();
void WindowCursorChanged(WindowRecord* w);
void ConfineToWindow(WindowRecord* w, bool generateEvents, bool confineToScreen);
void ApplyCursorLimits(CursorRecord* cursor, bool generateEvents, bool confineToScreen, ScreenRecord* screen);
void RecheckPointerConfinement(WindowRecord* w);
void ConfineVirtualMotion(struct QueuedEvent* queued, WindowRecord* w);
void MoveSpriteHotSpot(ScreenRecord* screen, int x, int y);
void SendSyntheticMotion(int x, int y);
// Moves the nearest point of the shape (absolute coordinates) into (x, y)
// when (x, y) lies outside it.
void ClampToShape(const Region* shape, int* x, int* y);
bool PointInWindowBorderClip(WindowRecord* w, int x, int y);
WindowRecord* SpriteTraceRoot();
CursorRecord* CurrentSpriteCursor();
void ReadSpriteHotSpot(int* x, int* y);
WindowRecord* GetSpriteRootWindow();
void PlaceSpriteOnRoot(WindowRecord* root);
void ResetSprite();
// Lets go of the cursor shown, before the screens close.
void ReleaseSpriteCursor();
// The device events' state word: the keyboard's modifiers and the buttons.
uint16_t CurrentEventState();

// Focus.
int SetInputFocusCore(ClientRecord* client, InputDevice* device, uint32_t focus, uint8_t revertTo, uint32_t time,
                      bool followOK);
void DeliverToFocus(InputDevice* keyboard, ProtocolEvent* event, WindowRecord* pointerWindow, int count);
void SendFocusChangeEvents(InputDevice* device, WindowRecord* from, WindowRecord* to, uint8_t mode);
// The focus window with FollowKeyboard resolved to the core keyboard's.
WindowRecord* EffectiveFocusWindow(InputDevice* device);
// Rebuilds the focus trace from the focus window's current ancestry.
bool RebuildFocusTrace(InputDevice* device);
