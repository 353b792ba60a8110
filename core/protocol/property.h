// Window properties and the selection table.
#pragma once

#include <cstdint>

#include "core/protocol/atom.h"

struct WindowRecord;
struct ClientRecord;

struct PropertyRecord {
  PropertyRecord* next;
  Atom propertyName;
  Atom type;
  uint8_t format;  // 8, 16 or 32
  uint32_t size;   // items
  uint8_t* data;
  uint32_t proxyHeld;
  uint32_t tag;
};

struct SelectionRecord {
  Atom selection;
  uint32_t lastChangeMonths;
  uint32_t lastChangeMilliseconds;
  uint32_t ownerWindowId;
  WindowRecord* ownerWindow;
  ClientRecord* ownerClient;
};

// Takes ownership of data on success (0); BadAlloc leaves it the caller's.
int StoreWindowProperty(uint8_t* data, WindowRecord* w, Atom name, Atom type, uint32_t size, int format, bool notify);
int RemoveWindowProperty(WindowRecord* w, Atom name);
void DropAllWindowProperties(WindowRecord* w, bool sendNotify);
void DropAllRootProperties();
PropertyRecord* FindWindowProperty(WindowRecord* w, Atom name);
// The property-change core: mode 0 Replace, 1 Prepend, 2 Append.
int LbxChangeWindowProperty(ClientRecord* client, WindowRecord* w, Atom property, Atom type, int format, int mode,
                            uint32_t count, bool valueInHand, const void* data, bool notify, uint32_t* tagOut);
int ChangePropertyNotify(WindowRecord* w, Atom property, Atom type, int format, int mode, uint32_t count,
                         const void* data, bool notify);

void ClearSelectionTable();
void DropClientSelections(ClientRecord* client);
void DropWindowSelections(WindowRecord* w);
const SelectionRecord* FindSelection(Atom selection);
// The server's own taking of a selection (the window manager's): now, for
// the window of the client; another client that owned it gets its
// SelectionClear. BadAlloc when the table cannot grow.
int TakeSelectionForClient(Atom selection, WindowRecord* owner, ClientRecord* client);
