// The input-method server's core: start-up from the settings, the entry
// points of the host and the window manager, the hand-over of a committed
// IME string to the protocol server that converts, and the helpers the
// protocol servers share (properties, the trigger key, the window table).
#include <cstring>

#include "core/base/host_state.h"
#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/events.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "host/pump.h"
#include "host/settings.h"
#include "im/im.h"
#include "platform/win32/imm.h"
#include "platform/win32/registry.h"
#include "platform/win32/user.h"

// Start-up copies the settings into these globals and starts the protocol servers whose bits are
// set in ImServerType. A committed string is converted to compound text once and offered to XIMP,
// kinput2 and XIM until one takes it; client messages and window destructions are also passed from
// server to server until one answers. ImMode is the main gate: below 2 no protocol server is
// started and messages are left unhandled. The servers share the window table, the property and
// message helpers below, and ImGeneration, which separates one start-up from the next.
int32_t ImMode = 0;
uint32_t ImServerType = 0;
char ImLocale[32] = "ja_JP";
char ImServerName[16] = "XTavrinIMServer";
int32_t RootConv = -1;
int32_t ForceXimp35 = 0;
uint8_t ImePresent = 0;
int32_t ImeOpenState = 0;
bool ImDisplayError = false;
// Raised by each IMServerInit. The kinput2 server keeps the value it was started under and counts
// as started only while the two agree, so records from an earlier start-up are not used again.
uint32_t ImGeneration = 0;

namespace {

struct ImWindowEntry {
  uint32_t window;
  uint32_t protocol;
  ImWindowEntry* next;
};
// Head of a singly linked list, newest entry first. The list owns its entries: ImAddWindow
// allocates them and ImRemoveWindow frees them.
ImWindowEntry* gWindows = nullptr;

// The trace file's registry key (HKLM) and its default value.
constexpr char kTraceKey[] = "SOFTWARE\\ORV\\XTavrin\\Settings\\File";
constexpr char kSettingsKey[] = "SOFTWARE\\ORV\\XTavrin\\Settings";
constexpr char kUserKey[] = "SOFTWARE\\ORV\\XTavrin";
constexpr uint32_t kDefaultHotKey = 0xFF23;  // Henkan_Mode
// Bytes for one commit, escape sequences and terminator included. Longer text is cut by the
// converter at a whole character.
constexpr size_t kCommitBufferSize = 2048;

// Sets ImTraceMode from the key's default value: 0 when it can't be read or is no string, 1 when
// it is empty, 3 for "con", otherwise 2 with the value as the file name. If the key itself can't
// be opened, the mode stays as it was.
void ReadTraceMode() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char value[261] = {};
  // A registry string may be stored without its terminator. One byte of the buffer is held back,
  // so the text ends in zero even when the value fills the rest.
  DWORD type = 0, size = sizeof value - 1;
  LONG r = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  value[sizeof value - 1] = 0;
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    ImTraceMode = 0;
  } else if (value[0] == 0) {
    ImTraceMode = 1;
  } else if (std::strcmp(value, "con") == 0) {
    ImTraceMode = 3;
  } else {
    ImTraceMode = 2;
    ImSetTraceFileName(value);
  }
}

// Succeeds only for a REG_DWORD of exactly four bytes. On false *out is untouched, so the caller
// supplies its own default.
bool ReadDword(HKEY root, const char* path, const char* name, uint32_t* out) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return false;
  *out = value;
  return true;
}

}  // namespace

// ---- start-up ----

void IMServerInit() {
  const ProfileSettings& s = gProfileSettings;
  ++ImGeneration;  // what the protocol servers started before is gone
  ImMode = s.imMode;
  LogPrintf("IMServer Mode : %d.\n", ImMode);
  // Mode 0 leaves the IME alone, mode 1 only closes it, and the modes above go on to start the
  // protocol servers.
  if (ImMode == 0) return;
  if (s.resumeEnabled & 0xFF) return;
  ImeClose();
  if (ImMode == 1) return;
  gPumpHooks.imeIdleCheck = IMServerCheckIME;
  // -1 outside mode 3. In mode 3 it starts at 0, the value to which the kinput2 server returns it
  // when a conversion stops.
  RootConv = ImMode != 3 ? -1 : 0;
  ImServerType = static_cast<uint32_t>(s.imServerType);
  // The settings field may lack a terminator, hence the bounded length. An empty name or one of 32
  // bytes or more falls back to ja_JP; 31 bytes is the longest that fits with its zero.
  size_t n = strnlen(s.imLocale, sizeof s.imLocale);
  if (n == 0 || n >= sizeof ImLocale) {
    std::strcpy(ImLocale, "ja_JP");
  } else {
    std::memcpy(ImLocale, s.imLocale, n);
    ImLocale[n] = 0;
  }
  std::strcpy(ImServerName, "XTavrinIMServer");
  // The mode must be read before the trace starts, and the trace must start before the lines
  // below, because ImTrace drops what it gets earlier.
  ReadTraceMode();
  ImTraceStart();
  ImTrace("*** ");
  ImTrace("Locale     : %s.\n", ImLocale);
  ImTrace("*** ");
  ImTrace("ServerName : %s.\n", ImServerName);
  ImTrace("*** ");
  ImTrace("ServerType : %d.\n", static_cast<int>(ImServerType));
  ImTrace("*** ");
  ImTrace("Root Conv  : %d.\n", RootConv);
  uint32_t options = static_cast<uint32_t>(s.imOptions);
  if (options) {
    // The top bit sets ImDisplayError, while bit 0 is only traced here: 0x80000001 prints 1 for
    // both.
    ImDisplayError = (options & 0x80000000u) != 0;
    ImTrace("*** ");
    ImTrace("Force Kanji Down: %d.\n", static_cast<int>(options & 1));
    ImTrace("*** ");
    ImTrace("Display IMS Error: %d.\n", ImDisplayError ? 1 : 0);
  }
  uint32_t f35 = 0;
  ForceXimp35 = ReadDword(HKEY_CURRENT_USER, kUserKey, "F35", &f35) ? static_cast<int32_t>(f35) : 0;
  // The bits are independent: a type of 5 starts XIMP and XIM but not kinput2. The atoms and
  // server names are set up inside these calls, so ImLocale and ImServerName must be final by now.
  if (ImServerType & 0x1) XimpServerInit(ImLocale, ImServerName);
  if (ImServerType & 0x2) KinputServerInit("JAPANESE", ImServerName);
  if (ImServerType & 0x4) XimServerInit(ImLocale, ImServerName);
}

// ImePresent becomes 1 only when the calling thread's keyboard layout yields both an IME file name
// and a description; a layout without an IME fails at the first.
void InitIME() {
  ImePresent = 0;
  char file[64] = {}, desc[64] = {};
  HKL layout = GetKeyboardLayout(0);
  UINT a = ImmGetIMEFileNameA(layout, file, sizeof file);
  UINT b = a ? ImmGetDescriptionA(layout, desc, sizeof desc) : 0;
  if (a == 0 || b == 0) {
    LogPrintf("%s", SjisText("Windowsに設定されているIMEはありません."));
    return;
  }
  ImePresent = 1;
  LogPrintf("InitIME : Name[%s].", file);
  LogPrintf("        : Desc[%s].", desc);
  // The IME starts disabled. A conversion request enables it later through ImeEnableForThread.
  WINNLSEnableIME(nullptr, FALSE);
}

// ---- entry points ----

LRESULT IMServerCommitString(const char* sjis) {
  char* buffer = static_cast<char*>(Xalloc(kCommitBufferSize));
  if (!buffer) return 0;
  size_t n = ImeResultToCompoundText(sjis, buffer, kCommitBufferSize);
  // The first server to accept ends the chain, so the string reaches one client at most. The
  // buffer is freed right after, so a server has to copy what it keeps, as KinputSendString does.
  bool taken = send2XIMP(buffer, n) || KinputSendString(buffer, n) || XimCommitString(buffer, n);
  XallocFree(buffer);
  return taken ? 1 : 0;
}

int IMServerProc(const ProtocolEvent* event) {
  if (!event || ImMode < 2) return 0;
  ImTrace("IMServerProc()\n");
  // A message belongs to one protocol, so the chain stops at the first server that knows its type.
  // The table is dumped afterwards and thus shows the effect of the message.
  bool handled = XimpClientMessage(event) || XimClientMessage(event) || KinputClientMessage(event);
  ImDumpWindows();
  return handled ? 1 : 0;
}

int IMServerDestroyNotify(int code, uint32_t window) {
  if (code != 16 || ImMode < 2) return 0;
  ImTrace("    ");
  ImTrace("DestroyNotify: [%x].\n", window);
  // The first server that finds the window among its records drops it, and the remaining ones are
  // not asked.
  return (XimpDestroyWindow(window) || XimDestroyWindow(window) || KinputDestroyWindow(window)) ? 1 : 0;
}

// Runs as the pump's idle check. The poll is how a conversion ends when the user closes the IME,
// since no client message announces that.
void IMServerCheckIME() {
  if (ImMode < 2) return;
  if (XimpHasCurrentIC()) XimpCheckIME();
  if (KinputHasCurrentClient()) KinputCheckIME();
}

void IMServerFree() {
  ImTrace("IMServerFree().\n");
  if (ImMode == 2 || ImMode == 3) {
    // Without a conversion state the composition window goes back to its default place, before the
    // IME is closed.
    ImePlaceComposition(nullptr, nullptr, nullptr);
    ImeClose();
  }
}

void IMServerFocusChanged(uint32_t window) {
  if (ImMode == 2 || ImMode == 3) KinputFocusChanged(window);
}

// ---- shared helpers ----

WindowRecord* ImLookupWindow(uint32_t id) { return id ? LookupWindowForClient(id, ServerClient) : nullptr; }

// Adds StructureNotify to what the server's client already selects on the window, so that its
// destruction is reported. The old bits are passed along, as a new selection replaces the former
// mask.
void ImWatchWindow(WindowRecord* window) {
  if (!window || !ServerClient) return;
  uint32_t mask = EventMaskOfClient(window, ServerClient);
  if (!(mask & StructureNotifyMask)) SelectWindowEvents(window, ServerClient, mask | StructureNotifyMask);
}

// Failure is turned into None, so a caller never carries BAD_RESOURCE on as if it were an atom.
Atom ImInternAtom(const char* name) {
  Atom a = InternAtomByName(name, std::strlen(name), true);
  return a == BAD_RESOURCE ? None : a;
}

void ImSendClientMessage(uint32_t window, Atom type, int format, const uint8_t data[20]) {
  // Never to the server's own client: the message would come back here.
  ClientRecord* client = ClientTable[ClientIndexOf(window)];
  // A window whose client is missing or leaving gets no message, and the caller is not told.
  if (!client || client == ServerClient || client->clientGone) return;
  ProtocolEvent e{};
  e.set8(0, ClientMessage);
  e.set8(1, static_cast<uint8_t>(format));
  e.set32(4, window);
  e.set32(8, type);
  // The 20 data bytes start at offset 12 and fill the 32-byte event.
  std::memcpy(e.bytes + 12, data, 20);
  OfferEventsToClient(client, &e, 1, 0, 0, nullptr);
}

// Packs each word low byte first: 0x12345678 goes out as 78 56 34 12.
void ImSendClientMessage32(uint32_t window, Atom type, const uint32_t l[5]) {
  uint8_t data[20];
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) data[4 * i + b] = static_cast<uint8_t>(l[i] >> (8 * b));
  ImSendClientMessage(window, type, 32, data);
}

// Copies a whole property or nothing: 1 with the element count in *count, or 0 after a traced
// reason, with buffer and *count untouched. A type of 0 accepts any type, but the format must
// match.
int ImGetProperty(WindowRecord* window, uint32_t windowId, Atom property, Atom type, int format, void* buffer,
                  size_t capacity, uint32_t* count) {
  PropertyRecord* p = window ? FindWindowProperty(window, property) : nullptr;
  if (!p) {
    ImTrace("*** ");
    ImTrace("ERROR : GetProperty(%d) failed.\n", static_cast<int>(property));
    return 0;
  }
  if (type && p->type != type) {
    ImTrace("*** ");
    ImTrace("ERROR : GetProperty() failed. BadType\n");
    return 0;
  }
  if (p->format != format) {
    ImTrace("*** ");
    ImTrace("ERROR : GetProperty() failed. BadFormat\n");
    return 0;
  }
  // The size counts elements, the capacity bytes: 10 elements of format 32 need 40. The product is
  // taken in 64 bits so that a huge property can't wrap round and pass the test.
  uint64_t bytes = uint64_t{p->size} * static_cast<uint64_t>(format / 8);
  if (bytes > capacity) {
    ImTrace("*** ");
    ImTrace("ERROR : GetProperty() failed. BadLength\n");
    return 0;
  }
  if (bytes) std::memcpy(buffer, p->data, static_cast<size_t>(bytes));
  *count = p->size;
  ProtocolEvent e{};
  e.set8(0, PropertyNotify);
  e.set32(4, windowId);
  e.set32(8, property);
  e.set32(12, CurrentServerTime().milliseconds);
  e.set8(16, 1);  // Deleted
  DeliverStructureEvent(window, &e, 1, nullptr);
  return 1;
}

void GetHotKey(HotKeyRecord* record) {
  uint32_t v = 0;
  // Only the low 16 bits of the setting count, so 0x1FF23 gives 0xFF23. A missing or mistyped
  // value gives the default.
  uint32_t keysym = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, "HotKey", &v) ? (v & 0xFFFF) : kDefaultHotKey;
  *record = HotKeyRecord{0, 0, keysym};
  ImTrace("*** ");
  ImTrace("HotKey:%x\n", keysym);
}

// Does not look for an existing entry, so a window added twice must be removed twice. When memory
// runs out the window is just not listed.
void ImAddWindow(uint32_t window, uint32_t protocol) {
  auto* e = static_cast<ImWindowEntry*>(Xalloc(sizeof(ImWindowEntry)));
  if (!e) return;
  *e = ImWindowEntry{window, protocol, gWindows};
  gWindows = e;
}

void ImRemoveWindow(uint32_t window) {
  // Walks the links rather than the entries, so removing the head needs no case of its own. Only
  // the first match goes, and the function returns before the freed entry could be followed.
  for (ImWindowEntry** p = &gWindows; *p; p = &(*p)->next) {
    if ((*p)->window == window) {
      ImWindowEntry* e = *p;
      *p = e->next;
      XallocFree(e);
      return;
    }
  }
}

void ImDumpWindows() {
  ImTrace("=====================\n");
  ImTrace("  Window  | Protocol\n");
  ImTrace("----------+----------\n");
  for (ImWindowEntry* e = gWindows; e; e = e->next) {
    const char* name = e->protocol == kImProtoXimp     ? " Ximp"
                       : e->protocol == kImProtoKinput ? " Kinput2"
                       : e->protocol == kImProtoXim    ? " IM"
                                                       : " ?????";
    ImTrace("0x%08x|", e->window);
    ImTrace("%s", name);
    ImTrace("\n=====================\n");
  }
}

void ImResetForTest() {
  while (gWindows) ImRemoveWindow(gWindows->window);
  ImMode = 0;
  ImServerType = 0;
  RootConv = -1;
  ImeOpenState = 0;
  ForceXimp35 = 0;
  XimResetForTest();
  XimpResetForTest();
  // The servers may still remove their windows from the table here; it is empty by now, so
  // ImRemoveWindow finds nothing to do.
  KinputResetForTest();
}
