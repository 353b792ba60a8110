// Host window records: every Windows window that shows X windows (the root
// host window, the frames of managed top-levels, the windows of X icon
// windows) has one, tying it to its DC state, the X window it shows and its
// geometry; and the small host services the rest of the server uses.
#pragma once

#include <cstdint>

#include "core/base/host_services.h"
#include "gdi/host_window.h"
#include "core/region/region.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

// ---- records ----
HostWindowRecord* hostCreateWindow(HWND parent, int x, int y, int width, int height, const char* title, DWORD style,
                                   DWORD exStyle, const char* className, HICON bigIcon, HICON smallIcon);
HWND CreateWindowWithRetry(HWND parent, int x, int y, int width, int height, DWORD style, DWORD exStyle,
                           const char* className, HostWindowRecord* record);
// WM_CREATE of a host window: binds the record of the create parameter.
void hostBindCreatedWindow(HWND window, LPARAM createParam);
HostWindowRecord* hostRecordOf(HWND window);
void hostFreeWindowRecord(HostWindowRecord* record);
void hostDestroyWindow(HWND window);
void hostDestroyFrame(HostWindowRecord* record);
void hostResetBrushOrigin(HostWindowRecord* record);
// The screen position of the client area: kept in the record and in the
// window origin of its device context, with the main window's scroll.
void hostSetScreenOrigin(HostWindowRecord* record, int x, int y);
// The window being destroyed (around DestroyWindow), for the procedures.
extern HWND HostWindowBeingDestroyed;

// ---- geometry ----
void hostSyncWindowGeometry(HostWindowRecord* record, bool iconic);
void hostShowScrollBars(HostWindowRecord* record, bool on);
void hostScrollTo(HostWindowRecord* record, int x, int y);
void hostScrollBarCommand(HostWindowRecord* record, int which, int code, int position);
int hostDeferMove(HostWindowRecord* record, int x, int y, int width, int height);
void hostCancelDeferredMove(HostWindowRecord* record);
int hostPopDeferredMove(HostWindowRecord** record, int* x, int* y, int* width, int* height);
bool hostApplyDeferredMove();
void hostPlaceIconWindow(HostWindowRecord* record, int width, int height);
LRESULT CenterUnderParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void hostPanAtScreenEdge(HWND window, LPARAM position);

// ---- exposure ----
Region* hostDamageRegion(DCState* dc);
void hostExposeRegion(HostWindowRecord* record, Region* region);
void hostFlushPendingDamage(HostWindowRecord* record);
void hostFlushAllPendingDamage();
// The tree-walk step that collects a window's part of a damage region.
struct ExposureCollection {
  Region* damage;
  Region* work;
};
int CollectWindowExposures(WindowRecord* w, void* data);
void hostAddPendingDamage(HostWindowRecord* record, const RECT& box);

// ---- icons ----
void XSetIcon(HostWindowRecord* record, int width, int height, HBITMAP bitmap);

// ---- window services ----
// IsServerWindow (core/base/host_services.h) answers through it.
bool hostIsServerWindow(HWND window);
HostWindowRecord* NextServerHostWindow(HostWindowRecord* record);
HWND hostActiveWindow();
HWND ActivateHostWindow(HWND window);
bool hostIsActive(HostWindowRecord* record);
BOOL EnableHostWindow(HostWindowRecord* record, BOOL enable);
int EnableHostWindows(BOOL enable);
BOOL ChangeFrameSystemMenu(HostWindowRecord* record, UINT command, const char* text, UINT newId, UINT flags);
void hostAddSystemMenuItem(HWND window);
void hostRemoveSystemMenuItem(HWND window);
// Restacks a frame through the window manager: placed after the other
// record's window, or just above it (at the top when it is the top one),
// or topmost; the geometry and SetWindowPos flags pass through.
void hostRestackFrame(HostWindowRecord* record, HostWindowRecord* other, int x, int y, int width, int height,
                      int flags, bool justAbove, bool topmost);
BOOL FindTopCaptionedProc(HWND window, LPARAM out);
void hostRepaintDesktop(const Box* boxes, int count);
int HostCaptureIsForeign();
HCURSOR HostCreateCursor(int hotX, int hotY, int width, int height, const void* andPlane, const void* xorPlane);
int HostMessageBeep(UINT type);
void HostBell(int frequency, int durationMs);
INT_PTR RunModalDialog(int templateId, HWND parent, DLGPROC proc);
void RetryOrQuitBox(HWND parent, UINT stringId);
bool AskYesNoBox(HWND parent, UINT stringId);
int SystemWarningBox(HWND parent, UINT stringId);
int CheckDisplaySettings(HWND window, int bitsPerPixel, int width, int height);
void DeferredUnobscureWindow(void* record);
void DeferredActivateColormap(void* record);

// Deferred-call ids of this part.
constexpr uint16_t kUnobscureCallId = 0x4831;
constexpr uint16_t kActivateColormapCallId = 0x4832;

// Tests: the deferred moves and counters back to their start.
void ResetHostWindowsForTest();
