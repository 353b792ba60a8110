// The integrated window manager: an internal client of the server (the
// server's own client) that, in multi-window mode, frames every top-level X
// window in an X frame window and a Windows top-level window of its own, and
// keeps the two in step with the ICCCM and Motif hints.
//
// The record of a managed window keeps its own copies of the client's hints:
// a property may be replaced or deleted by its client before the window
// manager hears of it, so nothing here points into property data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/modes.h"
#include "core/protocol/atom.h"
#include "core/protocol/window_services.h"
#include "host/wm_atoms.h"
#include "platform/win32/types.h"

struct WindowRecord;
struct HostWindowRecord;
struct DCState;
struct ClientRecord;
struct ColormapRecord;
struct PropertyRecord;

// ManagedWindow flags.
constexpr uint32_t kMwTransient = 0x1;       // WM_TRANSIENT_FOR names a managed window
constexpr uint32_t kMwInput = 0x2;           // the input field of WM_HINTS is True
constexpr uint32_t kMwRebuild = 0x8;         // hints changed: the frame is rebuilt at the next MapRequest
constexpr uint32_t kMwOverride = 0x10;       // override-redirect
constexpr uint32_t kMwHasTransients = 0x20;
constexpr uint32_t kMwMapped = 0x40;
// The style bit that marks the record of an X icon window.
constexpr uint32_t kMwIconRecordStyle = 0x20000000;

// Protocol bits (WM_PROTOCOLS) and Motif message bits (_MOTIF_WM_MESSAGES).
constexpr uint32_t kProtoDeleteWindow = 0x1;
constexpr uint32_t kProtoTakeFocus = 0x2;
constexpr uint32_t kProtoSaveYourself = 0x4;
constexpr uint32_t kProtoMotifMessages = 0x8;

// Motif functions and decorations.
constexpr uint32_t kFuncAll = 0x1, kFuncResize = 0x2, kFuncMove = 0x4, kFuncMinimize = 0x8, kFuncMaximize = 0x10,
                   kFuncClose = 0x20;
constexpr uint32_t kDecorAll = 0x1, kDecorBorder = 0x2, kDecorResizeH = 0x4, kDecorTitle = 0x8, kDecorMenu = 0x10,
                   kDecorMinimize = 0x20, kDecorMaximize = 0x40;

// WM_STATE values.
constexpr int32_t WithdrawnState = 0;
constexpr int32_t NormalState = 1;
constexpr int32_t IconicState = 3;

// WM_HINTS flags.
constexpr uint32_t InputHint = 0x1, StateHint = 0x2, IconPixmapHint = 0x4, IconWindowHint = 0x8;

// The window manager's own size-hints block.
struct SizeHints {
  int32_t flags;  // the WM_NORMAL_HINTS flags word, 0 before a property was read
  int32_t x, y;
  int32_t minWidth, maxWidth, widthInc, baseWidth;
  int32_t minHeight, maxHeight, heightInc, baseHeight;
};
constexpr int32_t USPosition = 0x1, PMinSize = 0x10, PMaxSize = 0x20, PResizeInc = 0x40, PBaseSize = 0x100,
                  PWinGravity = 0x200;
// The win_gravity values of WM_NORMAL_HINTS: NorthWest 1 to SouthEast 9 row
// by row, and Static.
constexpr int32_t NorthWestGravity = 1, SouthEastGravity = 9, StaticGravity = 10;

struct ManagedWindow {
  ManagedWindow* prev;
  ManagedWindow* next;
  WindowRecord* client;
  WindowRecord* frame;  // none for override-redirect windows and icon-window records
  HostWindowRecord* hostFrame;
  uint32_t flags;
  uint32_t style;
  // WM_HINTS (format 32), nine words, zero past what the client gave and
  // with the flags of missing fields cleared.
  bool hasWmHints;
  uint32_t wmHints[9];
  SizeHints* sizeHints;  // owned
  // The WM_STATE last stored, -1 for none.
  int32_t wmState;
  bool hasTransientFor;
  uint32_t transientFor;
  // The frame's texts: _NET_WM_NAME (or, without it, WM_NAME) and
  // _NET_WM_ICON_NAME (or WM_ICON_NAME), with the type they had.
  char* title;     // owned, or the shared kNoTitle
  Atom titleType;
  char* iconName;  // owned, or none
  Atom iconNameType;
  uint32_t protocols;
  uint32_t decorations;
  uint32_t functions;
  int32_t inputMode;  // 0 modeless, 1 application modal, 2 system modal
  uint32_t menuFunctions;
  uint32_t motifMessages;
  int32_t ignoreHintPosition;
  // The border width the client last asked for (the frame may have set it
  // to 0) and its win_gravity: they place the frame as the ICCCM says.
  int32_t clientBorder;
  int32_t winGravity;
  int32_t colormapCount;
  uint32_t* colormapWindows;  // owned copy of WM_COLORMAP_WINDOWS
  int32_t colormapIndex;      // -1 none
  WindowRecord* iconWindow;
  HostWindowRecord* iconHost;
  WindowRecord* iconOwner;
};

extern const char kNoTitle[];

// Nesting counters, raised and lowered around stretches of work.
struct WmCounters {
  int dispatch;
  int listWalk;
  int iconify;
  int stackingSync;
  int wmConfigure;
  int geometrySync;
  int managing;
  int configureFromFrame;
  int focusSync;
};

struct WindowManager {
  ManagedWindow* head;
  ManagedWindow* tail;
  uint32_t cacheId;
  ManagedWindow* cacheRecord;
  // The event queue: count events of 32 bytes.
  size_t queueCount;
  uint8_t* queue;
  bool active;   // SubstructureRedirect on the root is held
  bool started;  // ywmStart ran in multi-window mode
  DCState* displayDC;
  uint32_t focusedClient;  // the client whose frame last got the Windows focus
  bool systemModal;
  uint32_t modalWindow;
  WindowRecord* motifInfoWorker;
  uint32_t stackFlags;
  bool cascadePlaced;  // the first placement after the start happened
  int cascadeX, cascadeY;
  WmCounters depth;
};
extern WindowManager gWm;

// Fills the hook records through which the layers below reach the manager.
void InstallWmHooks();
void ywmInternAtoms();
// Interned on first use: the UTF-8 text type, for titles.
Atom ywmUtf8StringAtom();
Atom ywmCompoundTextAtom();

// ---- core (records, events, managing, WM_STATE, start and stop) ----
void ywmEvents(int count, const void* events, int queue);
ManagedWindow* ywmFindClient(uint32_t windowId);
void ForEachManagedWindow(void (*fn)(ManagedWindow* record, void* argument), void* argument);
void ywmMapRequest(uint32_t windowId);
void ywmUnmapNotify(uint32_t windowId);
void ywmDestroyNotify(uint32_t windowId);
void ywmSetWmState(ManagedWindow* record, int32_t state);
void ywmSyncIconicState(HostWindowRecord* host, int shown);
void ywmSetSubtreeHostWindow(WindowRecord* window, WindowRecord* newParent);
void ywmStart();
void ywmShutdown();
bool ywmBecomeWindowManager();
void ywmStop();
int ywmShowFrame(HostWindowRecord* host, int command);
bool ywmIsWithdrawn(HostWindowRecord* host);
WindowRecord* ywmIconWindowOf(WindowRecord* window);
void ywmSetSelectionOwner(Atom selection);
bool ywmIsManaged(WindowRecord* window);
int ywmWindowState(uint32_t windowId);
// Records.
ManagedWindow* ywmAppendRecord();
void ywmFreeRecord(ManagedWindow* record);
void ywmUnlinkRecord(ManagedWindow* record);
void ywmReleaseFrame(ManagedWindow* record);
int ywmRestampWindow(WindowRecord* window, void* host);
void ywmBindSubtree(WindowRecord* window, HostWindowRecord* host);
// The Windows frame's window and the record it shows.
ManagedWindow* ywmRecordOfHost(HostWindowRecord* host);
// Reads a property of a window as the window manager sees it: null unless
// it exists with that format (0: any).
PropertyRecord* ywmProperty(WindowRecord* window, Atom name, int format);
// The X window that a Windows frame shows (the client), or none.
WindowRecord* ywmShownWindow(HostWindowRecord* host);
HostWindowRecord* ywmRootHost();

// ---- geometry, stacking, focus and closing ----
struct FrameBox {
  int32_t x, y, width, height, border;
};
int ywmConfigureWindow(uint32_t windowId, uint32_t mask, const uint32_t* values, int sendEvent);
int ywmConfigureFromFrame(HostWindowRecord* host, int x, int y, int width, int height);
int ywmMoveClientToFrame(HostWindowRecord* host, int x, int y);
void ywmSyncFrameGeometry(WindowRecord* window);
void ywmSyncStacking(void* unused);
void ywmSyncZOrder(WindowRecord* window);
void ywmCirculate(uint32_t parentId, int direction);
void ywmFrameFocus(HostWindowRecord* host, int gained);
void ywmFocusToHost(WindowRecord* window, bool on);
void ywmGetMinMaxInfo(HostWindowRecord* host, void* minMaxInfo);
void ywmFrameMetricsChanged(HostWindowRecord* host, int frameWidth, int top);
void ywmCloseFrame(HostWindowRecord* host);
void ywmWmCommandChanged(uint32_t windowId);
void ywmSendProtocolMessage(WindowRecord* window, Atom type, uint32_t data);
HostWindowRecord* ywmPlaceHostFrame(WindowRecord* client, ManagedWindow* record, HostWindowRecord* owner);
void ywmAdjustFrameRect(uint32_t style, int dx, int dy, FrameBox* r, bool noLimit);
void ywmFrameInsets(uint32_t style, FrameBox* r);
void ywmFrameRectFromClient(ManagedWindow* record, FrameBox* r, int keep);
void ywmClientRectFromFrame(ManagedWindow* record, FrameBox* r);
void ywmConstrainSize(const SizeHints* hints, int32_t* width, int32_t* height);
void ywmCascade(ManagedWindow* record, int32_t* x, int32_t* y, int32_t width, int32_t height);
// The offset from a client's outer corner, as it would stand without a
// window manager, to its frame's corner, by the client's win_gravity:
// `client` holds the inside size and the border it has in the frame,
// `frame` the frame's size.
void ywmGravityOffset(const ManagedWindow* record, const FrameBox& client, const FrameBox& frame, int32_t* dx,
                      int32_t* dy);
void ywmRestackFrames(HostWindowRecord* frame, HWND reference, int x, int y, int width, int height, int flags);
void ywmFocusFrame(HostWindowRecord* host);
void ywmResetGeometryState();

// ---- hints, styles, Motif menu and the system menu ----
void ywmPropertyNotify(uint32_t windowId, Atom atom, int state);
void ywmClientMessage(uint32_t windowId, Atom type, uint32_t data0);
void ywmSysCommand(HostWindowRecord* host, WPARAM command);
void ywmSetFrameTitle(HostWindowRecord* host, const char* text, Atom type);
void ywmReadTitle(ManagedWindow* record);
void ywmReadIconName(ManagedWindow* record);
void ywmShowTitleForState(ManagedWindow* record, int32_t state);
void ywmReadSizeHints(WindowRecord* window, ManagedWindow* record, int initial);
void ywmReadWinGravity(ManagedWindow* record);
void ywmReadProtocols(ManagedWindow* record);
void ywmReadMotifMessages(ManagedWindow* record);
void ywmReadMotifHints(ManagedWindow* record);
void ywmApplyMotifHints(ManagedWindow* record, const uint32_t* hints, size_t count);
uint32_t ywmComputeFrameStyle(const ManagedWindow* record);
void ywmSetupSystemMenu(ManagedWindow* record);
void ywmReadMotifMenu(ManagedWindow* record, int build, int addItems);
void ywmApplyInputMode(ManagedWindow* record);
void ywmEndModality(ManagedWindow* record);
WindowRecord* ywmTransientLeader(WindowRecord* window);
bool ywmIsInModalChain(WindowRecord* window);
void ywmReadTransientFor(ManagedWindow* record);
void ywmResetHintsState();

// One item that a _MOTIF_WM_MENU line adds to the system menu.
struct MotifMenuItem {
  enum Kind { Separator, Item, SendMessage } kind;
  uint32_t command;
  uint32_t menuFlags;  // MF_GRAYED for greyed items
  char label[64];
  Atom sendAtom;  // the f.send_msg argument
};
// Parses the text of _MOTIF_WM_MENU: calls `item` for every item in order
// (with add items only) and returns the function bits the lines grant.
// `nextFree` is the next command for lines that name no function.
uint32_t ywmParseMotifMenu(const char* text, size_t length, bool transient, bool addItems, uint32_t* nextFree,
                           void (*item)(const MotifMenuItem& item, void* context), void* context);

// ---- WM_HINTS, icons, colormap windows, drag-and-drop, _MOTIF_WM_INFO ----
void ywmReadWmHints(ManagedWindow* record, int full);
void ywmSetIconFromPixmap(HostWindowRecord* host, uint32_t pixmapId);
int ywmRegistryIcon(HostWindowRecord* host, const char* title);
void ywmLoadIconSpec(const char* spec, HICON* large, HICON* small);
int ywmMatchPattern(const char* text, const char* pattern, const char* escape, int trim);
void ywmShowIconWindow(WindowRecord* client, WindowRecord* iconWindow, ManagedWindow* record);
void ywmRestoreFromIconWindow(ManagedWindow* iconRecord);
void ywmHostRestoreFromIcon(HostWindowRecord* host);
void ywmWmColormapWindows(ManagedWindow* record);
ColormapRecord* ywmColormapWindowAt(ManagedWindow* record, int step, int* indexOut);
void ywmInstallFrameColormap(HostWindowRecord* host, int install);
void ywmColormapNotify(uint32_t windowId, uint32_t colormap);
void ywmEnterNotify(uint32_t windowId, int mode, int detail);
void ywmReadDragDropInterest(ManagedWindow* record);
void ywmPublishMotifWmInfo(Atom atom);
void ywmFreeMotifInfoWorker();
// Whether the window has the keyboard through its frame.
bool ywmHasFocus(ManagedWindow* record);

// Tests: back to the state before the first start.
void ResetWindowManagerForTest();
