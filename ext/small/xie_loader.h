// The binary interface with the XIE library.
#pragma once

#include "platform/win32/kernel.h"

// Handed to the library's XieInit: 28 server functions, then the addresses
// of the yield flag, the current time, the screen information and the
// region code's allocation guard flag. Valid only during the call.
struct XieEntryPoints {
  void* slot[32];
};
using XieInitProc = void (*)(XieEntryPoints*);

extern HMODULE gXieLibrary;
extern XieInitProc gXieInit;

void FillXieEntryPoints(XieEntryPoints* e);
void LoadXieExtension();
void UnloadXieExtension();
