// The clipboard bridge: the Windows clipboard linked with X selections (one
// or two, e.g. PRIMARY and CLIPBOARD) or one cut buffer (the
// ClipboardSelection setting). The window manager's internal client is the
// X side in both window modes: it owns the linked selections on the root
// while Windows holds the newer data, and asks the X owner for its data
// when X does: for its TARGETS and then the best text it offers
// (UTF8_STRING, COMPOUND_TEXT, STRING), or for the ClipboardTarget setting's
// target. Text keeps every letter through CF_UNICODETEXT, Japanese text
// takes the Shift-JIS forms where they hold it; bitmaps go through pixmaps,
// colormaps through the Windows palette. X data comes in one piece or in
// pieces (INCR); toward X it goes in one piece.
#pragma once

#include <cstdint>

#include "core/protocol/atom.h"
#include "platform/win32/types.h"

struct ClientRecord;
struct ProtocolEvent;
struct WindowRecord;

// ---- the link ----
enum ClipLinkMode : int { kClipLinkNone = 0, kClipLinkSelection = 1, kClipLinkCutBuffer = 2 };

// At most this many selections are linked at once.
constexpr int kClipMaxLinked = 2;

struct ClipLinkState {
  int mode;      // ClipLinkMode
  Atom atoms[kClipMaxLinked];  // the linked selections, or the cut buffer first
  int linked;    // how many of atoms are in use
  bool owns;     // the server's ownership (or the cut buffer it wrote) is the X content
  DWORD deactivatedAt;  // GetTickCount of the last deactivation
  Atom serving;  // the selection whose request is being answered
  // How good the text that this transfer put on the clipboard is (0 none,
  // 1 STRING, 2 COMPOUND_TEXT, 3 UTF8_STRING): a worse conversion arriving
  // later in the same transfer does not replace it.
  int textRank;
};
extern ClipLinkState gClipLink;

// One converter between an X target and a Windows clipboard format.
struct ClipConverter;
using ClipToXProc = int (*)(ClipConverter* c, WindowRecord* requestor, uint8_t** data, int* format,
                            uint32_t* length, Atom property);
using ClipToWindowsProc = int (*)(ClipConverter* c, WindowRecord* window, const uint8_t* data, int format,
                                  uint32_t length);
using ClipAvailableProc = int (*)(ClipConverter* c);
struct ClipConverter {
  ClipConverter* next;
  Atom target;
  int16_t windowsFormat;  // -1 for none
  int16_t format;         // of the property
  ClipToXProc toX;        // 0 or -1; data from Xalloc, length in units of the format
  ClipToWindowsProc toWindows;  // 0 or -1; the clipboard is open
  ClipAvailableProc available;  // 0 when the Windows clipboard can supply the target
};
// The list, newest first.
extern ClipConverter* gClipConverters;

// From ywmStart and ywmShutdown.
void RegisterClipboardConverters();
void RemoveClipboardConverters();
// From ywmStart and when settings are applied: "CUT_BUFFER0".."CUT_BUFFER7"
// link a cut buffer, "(None)" or nothing unlinks, any other name links that
// selection, a list ("PRIMARY,CLIPBOARD") each selection it names.
void SetClipboardSelectionName(const char* name);
// Gives up the transfer from an X owner in flight, if any, and takes away
// what the owner left on the root.
void ClipLinkEndTransfer();

// Events of the window manager's client.
void ClipLinkSelectionRequest(const ProtocolEvent* event);
void ClipLinkSelectionNotify(const ProtocolEvent* event);
void ClipLinkSelectionClear();
void ClipStampTransferDeleted(uint32_t window, Atom atom);

// Activation of the server's windows, the edit menu and its enabling.
void ClipLinkOnActivate();
void ClipLinkOnDeactivate();
void ClipLinkImportFromX();
void ClipLinkExportToX();
// Asks the owner of a selection for its data: its best text, or the
// ClipboardTarget setting's form.
void ClipLinkRequestConversion(Atom selection);
// A client changed a property of the root (the core's hook): the pieces of
// an incremental transfer are taken from WIN_CLIPBOARD, and whatever else
// is written there is dropped at once, so that nothing piles up on the
// bridge's window.
void ClipLinkRootPropertyChanged(ClientRecord* client, Atom property);
bool ClipLinkWindowsHasData();
bool ClipLinkXHasData();

// The core's hooks for the linked cut buffer on the root.
bool ClipLinkedCutBuffer(Atom property);
void ClipLinkXChanged(Atom atom);

// Selections of the server's own (the input-method servers' at start-up).
void ClipLinkOwnSelection(const char* name);
void ClipLinkReleaseSelection(Atom atom);

// Converts what the clipboard holds into a property of the requestor:
// true when stored. The input-method server may serve a request itself
// first: XimConvertSelection returns true when it answered.
bool ClipLinkExportToProperty(WindowRecord* requestor, Atom property, Atom target);
// Hands a property of a window to the Windows clipboard (open) by its type.
bool ClipLinkPropertyToWindows(WindowRecord* window, Atom property, Atom target);
// Hands data of a type to the Windows clipboard (open) by that type.
bool ClipLinkDataToWindows(WindowRecord* window, Atom type, int format, const uint8_t* data, uint32_t size);

// The internal pieces the converters share (clipboard_converters.cpp).
void RegisterClipConverterTable();
void FreeClipConverters();
void FreeClipTransfers(bool all);
ClipConverter* FindClipConverter(Atom target);
int ClipConvertFromWindows(ClipConverter* c, WindowRecord* requestor, uint8_t** data, int* format,
                           uint32_t* length, Atom property);
// Opens the clipboard for X's data; it is emptied only when the first
// converted format is set (ClipSetData), so that a failed conversion leaves
// what Windows had.
bool ClipOpenForX();
HANDLE ClipSetData(UINT format, HANDLE data);
void ClipCloseForX();
// Largest value the bridge moves either way, in bytes.
constexpr uint64_t kClipMaxBytes = 32ull << 20;
