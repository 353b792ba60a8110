// The registry of protocol extensions and the private slots of windows,
// GCs, screens and colormaps.
#pragma once

#include <cstdint>

#include "core/os/client.h"

struct ExtensionEntry;
struct ScreenRecord;
struct PixmapRecord;
struct ColormapRecord;

using ExtensionCloseDown = void (*)(ExtensionEntry* entry);
using MinorOpcodeProc = uint16_t (*)(ClientRecord* client);

struct ExtensionEntry {
  int index;  // position in the table; minus 1000 while removed
  ExtensionCloseDown closeDown;
  char* name;
  int base;  // major opcode
  int eventBase, eventLast;
  int errorBase, errorLast;
  int num_aliases;
  char** aliases;
  MinorOpcodeProc minorOpcode;
  int secure;
  // Ours: the handlers, kept for revival and for the untrusted tables.
  RequestHandler mainProc;
  RequestHandler swappedProc;
  ExtensionEntry* nextRemoved;
};

// Extension mask bits.
enum : unsigned {
  EXT_SHAPE = 0x1,
  EXT_XTEST = 0x2,
  EXT_XIE = 0x4,
  EXT_DBE = 0x8,
  EXT_SYNC = 0x10,
  EXT_GLX = 0x20,
  EXT_BIGREQ = 0x40,
  EXT_XCMISC = 0x80,
  EXT_SECURITY = 0x100,
  EXT_RESUME = 0x200,
  EXT_LBX = 0x400,
};

extern RequestHandler UntrustedProcVector[256];
extern RequestHandler SwappedUntrustedProcVector[256];
extern bool NoTestExtensions;  // "-tst"

ExtensionEntry* AddExtensions(const char* name, int numEvents, int numErrors, RequestHandler mainProc,
                              RequestHandler swappedProc, ExtensionCloseDown closeDown, MinorOpcodeProc minor);
int ExtensionIndexByName(const char* name, int length);
ExtensionEntry* ExtensionByIndex(int index);
int ExtensionCount();
// The first extension event code not yet assigned.
int NextFreeExtensionEvent();
void UnregisterExtension(const char* name);
void SetExtensionSecure(const char* name, bool secure);
uint16_t CurrentMinorOpcode(ClientRecord* client);
uint16_t MinorOpcodeFromRequest(ClientRecord* client);
void ShutdownExtensions();

// How an extension is started. The extensions' side hands the core its list
// at start-up, in the order they register (which gives their opcodes).
struct ExtensionStarter {
  unsigned bit;         // its bit in the extension mask; 0: always started
  void (*start)();      // registers it
  void (*unload)();     // frees what stays loaded once it is off and no client is left; may be null
  bool (*available)();  // whether this host can run it at start-up; null: it can
};
void SetExtensionStarters(const ExtensionStarter* starters, int count);
// Starts the extensions of the extension mask, in the list's order.
void InitEnabledExtensions(int argc, char** argv);
void ApplyExtensionMask(unsigned* changed, unsigned enabled);
void ApplyExtensionSecureMask(unsigned* changed, unsigned secure);
void ExtensionCloseDownNothing(ExtensionEntry* entry);

int NewWindowPrivateIndex();
int NewGCPrivateIndex();
int ReserveWindowPrivate(ScreenRecord* screen, int index, unsigned bytes);
int ReserveGCPrivate(ScreenRecord* screen, int index, unsigned bytes);
int NewScreenPrivateIndex();
int NewColormapPrivateIndex(int (*initProc)(ColormapRecord* cmap));
void ClearClientPrivateSizes();
void ClearScreenPrivates();
void ClearWindowPrivateSizes();
void ClearGCPrivateSizes();
void ClearColormapPrivates();
PixmapRecord* AcquireScratchPixmap(ScreenRecord* screen, int width, int height, int depth, int bitsPerPixel,
                                   int bytesPerLine, void* data);
void ReleaseScratchPixmap(PixmapRecord* pixmap);
