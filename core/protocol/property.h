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
  // The block that holds the value: its bytes, and how many of them come
  // before the value (room to prepend). Only the functions below change
  // them.
  uint32_t capacity;
  uint32_t headroom;
  // Whose bound the value counts against (a client that gave it to a
  // window it does not own), as bytes charged to that client's slot while
  // the slot's epoch is the one recorded.
  uint8_t chargedClient;
  uint32_t chargeEpoch;
  uint32_t chargedBytes;
};

// The bytes of property values a client may keep on windows it does not
// own, the root's and the server's included: past this, its changes give
// BadAlloc. Cut buffers, selection transfers into a requestor's window and
// root resources need far less; a client's own windows are not counted.
constexpr uint64_t kForeignPropertyBytes = uint64_t{64} << 20;

// The value's block. Free: no value. Resize: an exact block of `bytes`
// whose content the caller fills; false when memory ran out (nothing
// changed). Grow: room for `more` bytes after the value's `have` (or before
// it, atFront), added in proportion to the value so that a property grown
// change by change costs time in proportion to its size; returns where the
// new bytes go, with the value moved past them for atFront, or null.
void FreePropertyValue(PropertyRecord* p);
bool ResizePropertyValue(PropertyRecord* p, uint64_t bytes);
uint8_t* GrowPropertyValue(PropertyRecord* p, uint64_t have, uint64_t more, bool atFront);
// Frees a property that is no longer on its window's list.
void DestroyPropertyRecord(PropertyRecord* p);
// Whether the client may give property p (null: one the window does not
// have yet) of window w a value of `bytes`, within its bound.
bool PropertyValueFits(ClientRecord* client, WindowRecord* w, const PropertyRecord* p, uint64_t bytes);
// After a change: the value counts against the client that gave it, unless
// the window is its own (or the server changed it).
void ChargePropertyValue(ClientRecord* client, WindowRecord* w, PropertyRecord* p);
// A client that goes leaves what it gave to stay, no longer counted.
void ReleaseClientPropertyCharges(ClientRecord* client);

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
// The property-change core: mode 0 Replace, 1 Prepend, 2 Append. Without
// the value in hand (valueInHand false) it stays in the client's LBX proxy,
// under a tag returned in *tagOut.
int ChangeWindowProperty(ClientRecord* client, WindowRecord* w, Atom property, Atom type, int format, int mode,
                         uint32_t count, bool valueInHand, const void* data, bool notify, uint32_t* tagOut);
int ChangePropertyNotify(WindowRecord* w, Atom property, Atom type, int format, int mode, uint32_t count,
                         const void* data, bool notify);

// ChangeProperty's arguments, as the core request and LBX's state them.
struct ChangePropertyArgs {
  uint32_t window;
  Atom property;
  Atom type;
  uint8_t format;
  uint8_t mode;    // 0 Replace, 1 Prepend, 2 Append
  uint32_t count;  // in units of the format
};
// The checks every ChangeProperty makes before it changes the value:
// Success with *window set and *ignore when the change is to be dropped
// unseen, or the error with the client's errorValue. requestWords is the
// length of a request that carries the value, which must hold exactly it;
// 0 when the value comes apart from the request.
int CheckChangePropertyArgs(ClientRecord* client, const ChangePropertyArgs& a, uint32_t requestWords,
                            WindowRecord** window, bool* ignore);

// GetProperty's arguments, as the core request and LBX's state them.
struct GetPropertyArgs {
  uint32_t window;
  Atom property;
  Atom type;  // 0: any
  uint8_t del;
  uint32_t longOffset;  // in 4-byte units, as longLength
  uint32_t longLength;
};
// The checks every GetProperty makes before it looks for the property:
// Success with *window set, or the error with the client's errorValue.
int CheckGetPropertyArgs(ClientRecord* client, const GetPropertyArgs& a, WindowRecord** window);
// The bytes of p's value the arguments select: from offset, bytes of them,
// after left behind; BadValue (errorValue the long offset) past the end.
struct PropertySlice {
  uint64_t total, offset, bytes, after;
};
int SlicePropertyValue(ClientRecord* client, const PropertyRecord& p, const GetPropertyArgs& a, PropertySlice* s);
// A GetProperty that read the whole value with delete set: the property
// goes, with its tag.
void DeleteReadProperty(WindowRecord* w, PropertyRecord* p);
// A PropertyNotify of the state (0 NewValue, 1 Deleted) to those who
// select it on w.
void SendPropertyNotify(WindowRecord* w, Atom name, int state);
// n bytes of a value of the format, in the client's order.
void WriteItems(ClientRecord* client, int format, const uint8_t* data, uint32_t n);

void ClearSelectionTable();
void DropClientSelections(ClientRecord* client);
void DropWindowSelections(WindowRecord* w);
const SelectionRecord* FindSelection(Atom selection);
// The server's own taking of a selection (the window manager's): now, for
// the window of the client; another client that owned it gets its
// SelectionClear. BadAlloc when the table cannot grow.
int TakeSelectionForClient(Atom selection, WindowRecord* owner, ClientRecord* client);
