// The input-method server: it hands the text that the user composes in
// the Windows IME of the server's main window to X clients over the XIM,
// XIMP and kinput2 protocols. It is no X client of its own: it works in the
// name of the window manager's internal client, whose event hook brings it
// ClientMessage, DestroyNotify and SelectionRequest events. Clients never
// see preedit or status drawing from it; the IME's own composition window
// is moved to where the client's input context asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/atom.h"
#include "platform/win32/types.h"

struct WindowRecord;
struct ProtocolEvent;

// Protocols of the window table.
constexpr uint32_t kImProtoXimp = 1;
constexpr uint32_t kImProtoKinput = 2;
constexpr uint32_t kImProtoXim = 3;

// Placement flags of a conversion, in the bits of the XIM input style.
constexpr uint32_t kPlaceArea = 0x1;       // XIMPreeditArea: under the focus window
constexpr uint32_t kPlaceCallbacks = 0x2;  // XIMPreeditCallbacks: under the focus window
constexpr uint32_t kPlaceSpot = 0x4;       // XIMPreeditPosition: at the client's spot

constexpr size_t kSavedCompositionSize = 2048;

// One per converting client of any protocol, owned by that client's record.
struct ConversionState {
  uint32_t placement;
  int32_t converting;
  int32_t lastOpen;  // the IME open status last seen
  int32_t spotX;     // -1 unset
  int32_t spotY;
  uint32_t savedLength;
  char saved[kSavedCompositionSize];  // NUL-terminated
  uint32_t savedAttrLength;
  uint8_t savedAttr[kSavedCompositionSize];
  int32_t savedCursor;
};

// The one conversion trigger key; modifier and mask are always 0.
struct HotKeyRecord {
  uint32_t modifier;
  uint32_t modifierMask;
  uint32_t keysym;
};

// ---- settings and state ----
extern int32_t ImMode;          // 0 none, 1 IME closed at start only, 2 root conversion, 3 per window
extern uint32_t ImServerType;   // 0x1 XIMP, 0x2 kinput2, 0x4 XIM
extern char ImLocale[32];
extern char ImServerName[16];   // "XTavrinIMServer"
extern int32_t RootConv;        // -1 unless mode 3; there 1 while a conversion runs
extern int32_t ImTraceMode;     // 0 off, 1 log file, 2 file named in the registry, 3 console
extern int32_t ForceXimp35;
extern uint8_t ImePresent;      // Windows has an IME for the keyboard layout
extern int32_t ImeOpenState;
extern bool ImDisplayError;     // "Display IMS Error"
// Raised by every start-up; a protocol server serves only while the one it
// started in is current.
extern uint32_t ImGeneration;

// ---- entry points of the host and the window manager ----
void IMServerInit();
void InitIME();
void IMServerCheckIME();
// 1 when a protocol server took the Shift-JIS result string.
LRESULT IMServerCommitString(const char* sjis);
int IMServerProc(const ProtocolEvent* event);
int IMServerDestroyNotify(int code, uint32_t window);
void IMServerFree();
void IMServerFocusChanged(uint32_t window);
// Fills the hook records through which the layers below reach this server.
void InstallInputMethodHooks();

// ---- the IME bridge (always through the main window's input context) ----
// 1 just opened, 0 just closed, 9 no change.
int ImeCheckOpenChange(int32_t* lastSeen);
int ImeSetOpen(int open);
int ImeClose();
int ImePlaceComposition(ConversionState* state, WindowRecord* focus, WindowRecord* client);
void ImeSaveComposition(ConversionState* state);
void ImeRestoreComposition(ConversionState* state);
void ImeCancelComposition();
void ImeEnableForThread(bool on);  // WINNLSEnableIME(NULL, on)
ConversionState* NewConversionState(uint32_t placement);

// ---- shared helpers of the protocol servers ----
// Reads a property into the buffer (capacity in bytes) and tells the window
// it was read (PropertyNotify Deleted); 1 on success, 0 when it is missing,
// of another type (type 0: any) or format, or larger than the buffer.
int ImGetProperty(WindowRecord* window, uint32_t windowId, Atom property, Atom type, int format, void* buffer,
                  size_t capacity, uint32_t* count);
void GetHotKey(HotKeyRecord* record);
void ImAddWindow(uint32_t window, uint32_t protocol);
void ImRemoveWindow(uint32_t window);
void ImDumpWindows();
// The window as the window manager's client sees it, or none.
WindowRecord* ImLookupWindow(uint32_t id);
// Makes the window manager's client hear of the window's destruction.
void ImWatchWindow(WindowRecord* window);
// Sends a ClientMessage to the client that owns the window.
void ImSendClientMessage(uint32_t window, Atom type, int format, const uint8_t data[20]);
void ImSendClientMessage32(uint32_t window, Atom type, const uint32_t l[5]);
Atom ImInternAtom(const char* name);

// ---- the trace ----
void ImTraceStart();
void ImSetTraceFileName(const char* name);  // the registry value of mode 2
void ImTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "*** <who><where>:" in front of an error line.
void ImTraceError(const char* who, const char* where);

// ---- text ----
// The Shift-JIS result string as COMPOUND_TEXT (NUL-terminated, at most
// size - 1 bytes, cut at a whole character); its length without the NUL.
size_t ImeResultToCompoundText(const char* text, char* out, size_t size);

// ---- the protocol servers ----
void XimServerInit(const char* locale, const char* serverName);
bool XimClientMessage(const ProtocolEvent* event);
bool XimDestroyWindow(uint32_t window);
bool XimConvertSelection(const ProtocolEvent* event, Atom property, Atom target, WindowRecord* requestor);
bool XimCommitString(const char* text, size_t length);

void XimpServerInit(const char* locale, const char* serverName);
bool XimpClientMessage(const ProtocolEvent* event);
bool XimpDestroyWindow(uint32_t window);
bool send2XIMP(const char* text, size_t length);
void XimpCheckIME();
bool XimpHasCurrentIC();

void KinputServerInit(const char* language, const char* serverName);
bool KinputClientMessage(const ProtocolEvent* event);
bool KinputDestroyWindow(uint32_t window);
bool KinputSendString(const char* text, size_t length);
void KinputCheckIME();
bool KinputHasCurrentClient();
void KinputFocusChanged(uint32_t window);

// Tests: forget every record, as before the first start.
void ImResetForTest();
void XimResetForTest();
void XimpResetForTest();
void KinputResetForTest();
