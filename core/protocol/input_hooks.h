// What event delivery needs of the input devices, grabs, focus and the
// pointer sprite. The input code defines these; without it (weak) delivery
// runs as if no device were grabbed and the pointer stood on the root.
#pragma once

#include <cstdint>

struct WindowRecord;
struct ClientRecord;
struct GrabRecord;

WindowRecord* PointerMotionHintWindow();
void SetPointerMotionHintWindow(WindowRecord* w);
bool PointerIsGrabbed();
// A delivered ButtonPress without a grab starts an automatic grab.
void StartAutomaticPointerGrab(ClientRecord* client, WindowRecord* w, uint32_t mask);
uint32_t GrabResourceId(const GrabRecord* grab);
// The sprite: its root window, its position on that root, and the trace of
// windows under it from the root down.
WindowRecord* SpriteRootWindow();
void SpritePosition(int* x, int* y);
int SpriteTrace(WindowRecord*** trace);
WindowRecord* GetPointerWindow();
// The keyboard focus: 0 None, 1 PointerRoot, else the window.
WindowRecord* FocusWindowOrSpecial(uint32_t* special);
// A window stops being viewable or goes away: grabs on it end and the
// focus leaves it.
void EndGrabsAndFocusOnWindow(WindowRecord* w);
void FreeWindowPassiveGrabs(WindowRecord* w);
// A window is being destroyed: the input state lets go of every pointer to
// it (the sprite's trace, passive grabs confined to it).
void ForgetDestroyedWindow(WindowRecord* w);
// The first free extension event code.
int NextFreeExtensionEvent();
