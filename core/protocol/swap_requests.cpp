// Requests of clients of the other byte order: each swapped handler turns
// the request into the server's order in place, after checking its length,
// and runs the ordinary handler of the same major opcode, so that every
// request is implemented once.
#include <array>
#include <cstring>
#include <utility>

#include "core/protocol/setup.h"
#include "core/protocol/swap.h"
#include "core/protocol/xproto.h"

// Turns values round in place and passes the request on. A table picks the handler by major
// opcode; the usual handler only states a layout, which SwapAndRun applies before it calls the
// ordinary handler. Lengths are judged by the client record's reqLen, not by the request's own
// length bytes, so the check works whether or not those are swapped yet. Requests whose data
// depends on a value inside them swap the fixed fields first and the rest by hand. A second swap
// would undo the first, so each value must pass through exactly once.
uint8_t* SwapWords16(void* data, uint64_t count) {
  auto* p = static_cast<uint8_t*>(data);
  // Blocks of 32 bytes go first and the loop below takes the rest: 21 values are one block and
  // five singles. Working on bytes means the data needs no alignment.
  for (; count >= 16; count -= 16, p += 32)
    for (int i = 0; i < 32; i += 2) std::swap(p[i], p[i + 1]);
  for (; count; --count, p += 2) std::swap(p[0], p[1]);
  return p;
}

uint8_t* SwapWords32(void* data, uint64_t count) {
  auto* p = static_cast<uint8_t*>(data);
  for (; count >= 8; count -= 8, p += 32)
    for (int i = 0; i < 32; i += 4) {
      // Exchanging the outer pair and then the inner one turns 1 2 3 4 into 4 3 2 1.
      std::swap(p[i], p[i + 3]);
      std::swap(p[i + 1], p[i + 2]);
    }
  for (; count; --count, p += 4) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
  return p;
}

// A 12-byte item: the 32-bit pixel, then red, green and blue at 4, 6 and 8. The flags byte at 10
// and the unused byte at 11 stay.
void SwapColorItem(uint8_t* item) {
  SwapWords32(item, 1);
  SwapWords16(item + 4, 3);
}

namespace {

// Says how reqLen is held against the layout's words: not at all, equal, or no smaller.
enum class Length : uint8_t { Any, Exact, AtLeast };
enum class List : uint8_t { None, Words16, Words32 };

// Where a request's multi-byte fields are. Offsets are bytes; 0 ends a
// field list (byte 0 is the opcode, never a field). The list runs from
// listFrom to the end of the request, padding included.
struct RequestLayout {
  Length rule;
  // Counted in 4-byte units with the request header included, as reqLen is: 8 means 32 bytes.
  uint8_t words;
  uint8_t fields32[6];
  // The two cursor-creating requests fill all eight places, so the array's end also ends the list.
  uint8_t fields16[8];
  List list;
  // Unused when the list kind is None.
  uint8_t listFrom;
};

constexpr Length Any = Length::Any, Exact = Length::Exact, AtLeast = Length::AtLeast;
constexpr List None = List::None, Words16 = List::Words16, Words32 = List::Words32;

// A length of 0 counts as the 4-byte header alone. The product is taken in 64 bits, so a large
// reqLen cannot wrap it.
uint64_t RequestBytes(const ClientRecord* c) { return c->reqLen == 0 ? 4 : uint64_t{c->reqLen} * 4; }

// For words 4, Exact accepts only a reqLen of 4, while AtLeast also takes 5 and more.
bool LengthFits(const ClientRecord* c, const RequestLayout& l) {
  switch (l.rule) {
    case Length::Exact: return c->reqLen == l.words;
    case Length::AtLeast: return c->reqLen >= l.words;
    case Length::Any: return true;
  }
  return false;
}

// The length, then (when the length is right) the fields and the list.
// False when the length is wrong: the body is left as it came.
bool SwapRequestFields(ClientRecord* client, const RequestLayout& l) {
  uint8_t* b = client->requestBuffer;
  // This happens before the check, so the length bytes are in the server's order even when the
  // request is then refused.
  SwapWords16(b + 2, 1);
  if (!LengthFits(client, l)) return false;
  uint64_t bytes = RequestBytes(client);
  for (uint8_t off : l.fields32) {
    if (!off) break;
    // A field that would reach past the request is skipped, so bytes behind it are not disturbed.
    if (off + 4u <= bytes) SwapWords32(b + off, 1);
  }
  for (uint8_t off : l.fields16) {
    if (!off) break;
    if (off + 2u <= bytes) SwapWords16(b + off, 1);
  }
  // The comparison keeps the subtraction from wrapping and leaves out an empty list: a
  // CreateWindow of 8 words has its list start at 32, which is also its end.
  if (l.list != List::None && bytes > l.listFrom) {
    uint64_t n = bytes - l.listFrom;
    if (l.list == List::Words16)
      SwapWords16(b + l.listFrom, n / 2);
    else
      SwapWords32(b + l.listFrom, n / 4);
  }
  return true;
}

// The opcode is a single byte, so it can pick the handler in either order. Going through the plain
// vector is what prevents a second swap.
int RunOrdinaryHandler(ClientRecord* client) { return PlainProcVector[client->requestBuffer[0]](client); }

// On a wrong length the ordinary handler does not run.
int SwapAndRun(ClientRecord* client, const RequestLayout& l) {
  if (!SwapRequestFields(client, l)) return BadLength;
  return RunOrdinaryHandler(client);
}

// Each handler below states its request's layout:
// {length rule, words, 32-bit fields, 16-bit fields, list kind, list start}.

int HandleSwappedCreateWindow(ClientRecord* c) {
  // Each attribute value takes a full 32-bit word in the list, whatever its own width, so the list
  // is swapped as words. ChangeWindowAttributes, ConfigureWindow and the GC requests rely on the
  // same rule.
  return SwapAndRun(c, {AtLeast, 8, {4, 8, 24, 28}, {12, 14, 16, 18, 20, 22}, Words32, 32});
}
int HandleSwappedChangeWindowAttributes(ClientRecord* c) {
  return SwapAndRun(c, {AtLeast, 3, {4, 8}, {}, Words32, 12});
}
int HandleSwappedReparentWindow(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8}, {12, 14}, None, 0}); }
// The value mask is 16-bit here, where the other value-list requests have a 32-bit one.
int HandleSwappedConfigureWindow(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4}, {8}, Words32, 12}); }
// The name that follows is bytes, so only its length at 4 is swapped.
int HandleSwappedInternAtom(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {}, {4}, None, 0}); }

int HandleSwappedChangeProperty(ClientRecord* c) {
  // Offset 16 is missing from the fields because the format there is a single byte.
  if (!SwapRequestFields(c, {AtLeast, 6, {4, 8, 12, 20}, {}, None, 0})) return BadLength;
  // The data is swapped by its format, over the whole rest of the request;
  // a format the handler refuses is left alone.
  uint8_t* b = c->requestBuffer;
  // The length rule guarantees at least 24 bytes, so this cannot go below zero.
  uint64_t n = RequestBytes(c) - 24;
  // Padding is swapped along with the data, which does no harm: three 16-bit values fill 8 bytes
  // with padding, so four pairs are exchanged. Format 8 matches neither line and stays.
  if (b[16] == 16) SwapWords16(b + 24, n / 2);
  if (b[16] == 32) SwapWords32(b + 24, n / 4);
  return RunOrdinaryHandler(c);
}

int HandleSwappedDeleteProperty(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4, 8}, {}, None, 0}); }
int HandleSwappedGetProperty(ClientRecord* c) { return SwapAndRun(c, {Exact, 6, {4, 8, 12, 16, 20}, {}, None, 0}); }
int HandleSwappedSetSelectionOwner(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8, 12}, {}, None, 0}); }
int HandleSwappedConvertSelection(ClientRecord* c) {
  return SwapAndRun(c, {Exact, 6, {4, 8, 12, 16, 20}, {}, None, 0});
}

int HandleSwappedSendEvent(ClientRecord* c) {
  // 11 words are the 12 bytes of header, destination and event mask plus the 32-byte event.
  if (!SwapRequestFields(c, {Exact, 11, {4, 8}, {}, None, 0})) return BadLength;
  uint8_t* event = c->requestBuffer + 12;
  // The mask drops the sent-event bit, so 0xA1 is looked up as 33, ClientMessage. The swappers for
  // outgoing events serve here too, because exchanging bytes works the same in both directions.
  EventSwapProc swap = EventSwapVector[event[0] & 0x7F];
  if (!swap) {
    // The client's error reports the code without the top bit.
    c->errorValue = event[0] & 0x7F;
    return BadValue;
  }
  // The swapper writes only the fields it knows: the rest of the copy that
  // goes back over the request is zero.
  ProtocolEvent from, to{};
  // The swapper needs separate source and destination, so the event is copied out, swapped into a
  // zeroed copy and put back.
  std::memcpy(from.bytes, event, 32);
  swap(&from, &to);
  std::memcpy(event, to.bytes, 32);
  return RunOrdinaryHandler(c);
}

int HandleSwappedGrabPointer(ClientRecord* c) { return SwapAndRun(c, {Exact, 6, {4, 12, 16, 20}, {8}, None, 0}); }
// The modes at 10 and 11 and the button at 20 are single bytes; the event mask at 8 and modifiers
// at 22 are 16-bit.
int HandleSwappedGrabButton(ClientRecord* c) { return SwapAndRun(c, {Exact, 6, {4, 12, 16}, {8, 22}, None, 0}); }
int HandleSwappedUngrabButton(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4}, {8}, None, 0}); }
int HandleSwappedChangeActivePointerGrab(ClientRecord* c) {
  return SwapAndRun(c, {Exact, 4, {4, 8}, {12}, None, 0});
}
int HandleSwappedGrabKeyboard(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8}, {}, None, 0}); }
// The key and both modes, from 10 to 12, are single bytes and stay.
int HandleSwappedGrabKey(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4}, {8}, None, 0}); }
int HandleSwappedUngrabKey(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4}, {8}, None, 0}); }

int HandleSwappedGrabServer(ClientRecord* c) {
  // While another client holds the grab, the ordinary handler puts this
  // request back to be read again when the grab ends, so it must stay in
  // the client's own byte order; the handler reads nothing but the
  // request length, which the client record already holds in ours.
  if (ServerGrabState != 0 && GrabbingClient != c) return RunOrdinaryHandler(c);
  // With no grab in the way the request is not put back, so its length can be swapped as usual.
  return HandleSwappedLengthOnlyRequest(c);
}

int HandleSwappedGetMotionEvents(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8, 12}, {}, None, 0}); }
int HandleSwappedTranslateCoords(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8}, {12, 14}, None, 0}); }
int HandleSwappedWarpPointer(ClientRecord* c) {
  return SwapAndRun(c, {Exact, 6, {4, 8}, {12, 14, 16, 18, 20, 22}, None, 0});
}
int HandleSwappedSetInputFocus(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4, 8}, {}, None, 0}); }
int HandleSwappedOpenFont(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4}, {8}, None, 0}); }
// The pattern after the two counts is bytes and stays.
int HandleSwappedListFonts(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {}, {4, 6}, None, 0}); }
int HandleSwappedListFontsWithInfo(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {}, {4, 6}, None, 0}); }
// The path entries are strings with one-byte lengths, so just the number of entries needs a swap.
int HandleSwappedSetFontPath(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {}, {4}, None, 0}); }
int HandleSwappedCreatePixmap(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8}, {12, 14}, None, 0}); }
int HandleSwappedCreateGC(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 4, {4, 8, 12}, {}, Words32, 16}); }
int HandleSwappedChangeGC(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4, 8}, {}, Words32, 12}); }
int HandleSwappedCopyGC(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8, 12}, {}, None, 0}); }
// The dashes from byte 12 on are single bytes.
int HandleSwappedSetDashes(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4}, {8, 10}, None, 0}); }
// The rectangles are made only of 16-bit values, so they can be swapped as one run.
int HandleSwappedSetClipRectangles(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4}, {8, 10}, Words16, 12}); }
int HandleSwappedClearArea(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4}, {8, 10, 12, 14}, None, 0}); }
int HandleSwappedCopyArea(ClientRecord* c) {
  return SwapAndRun(c, {Exact, 7, {4, 8, 12}, {16, 18, 20, 22, 24, 26}, None, 0});
}
int HandleSwappedCopyPlane(ClientRecord* c) {
  // Unlike CopyArea there is a bit plane at 28, a 32-bit value after the six 16-bit ones.
  return SwapAndRun(c, {Exact, 8, {4, 8, 12, 28}, {16, 18, 20, 22, 24, 26}, None, 0});
}
// The shape and coordinate-mode bytes at 12 and 13 stay.
int HandleSwappedFillPoly(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 4, {4, 8}, {}, Words16, 16}); }
// The image data stays: its order is the one the set-up announced.
int HandleSwappedPutImage(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 6, {4, 8}, {12, 14, 16, 18}, None, 0}); }
int HandleSwappedGetImage(ClientRecord* c) { return SwapAndRun(c, {Exact, 5, {4, 16}, {8, 10, 12, 14}, None, 0}); }
int HandleSwappedCreateColormap(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4, 8, 12}, {}, None, 0}); }
int HandleSwappedCopyColormapAndFree(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4, 8}, {}, None, 0}); }
int HandleSwappedAllocColor(ClientRecord* c) { return SwapAndRun(c, {Exact, 4, {4}, {8, 10, 12}, None, 0}); }
int HandleSwappedAllocNamedColor(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4}, {8}, None, 0}); }
int HandleSwappedAllocColorCells(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4}, {8, 10}, None, 0}); }
int HandleSwappedAllocColorPlanes(ClientRecord* c) {
  return SwapAndRun(c, {Exact, 4, {4}, {8, 10, 12, 14}, None, 0});
}
int HandleSwappedFreeColors(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4, 8}, {}, Words32, 12}); }

// Items mix a 32-bit pixel with 16-bit colours, which neither list kind can describe, so they are
// swapped one at a time.
int HandleSwappedStoreColors(ClientRecord* c) {
  if (!SwapRequestFields(c, {AtLeast, 2, {4}, {}, None, 0})) return BadLength;
  // A request of 32 bytes gives (32 - 8) / 12 = 2 items. Bytes that make no whole item are left as
  // they came.
  uint64_t items = (RequestBytes(c) - 8) / 12;
  for (uint64_t i = 0; i < items; ++i) SwapColorItem(c->requestBuffer + 8 + 12 * i);
  return RunOrdinaryHandler(c);
}

// The name's length at 12 is swapped; the name from 16 on is bytes.
int HandleSwappedStoreNamedColor(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 4, {4, 8}, {12}, None, 0}); }
int HandleSwappedQueryColors(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {4}, {}, Words32, 8}); }
int HandleSwappedLookupColor(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4}, {8}, None, 0}); }
int HandleSwappedCreateCursor(ClientRecord* c) {
  // The 16-bit fields are two colours of three values each, then the hot spot's x and y.
  return SwapAndRun(c, {Exact, 8, {4, 8, 12}, {16, 18, 20, 22, 24, 26, 28, 30}, None, 0});
}
int HandleSwappedCreateGlyphCursor(ClientRecord* c) {
  // The offsets equal CreateCursor's, but here 16 and 18 are the source and mask characters and
  // the colours follow from 20.
  return SwapAndRun(c, {Exact, 8, {4, 8, 12}, {16, 18, 20, 22, 24, 26, 28, 30}, None, 0});
}
int HandleSwappedRecolorCursor(ClientRecord* c) {
  return SwapAndRun(c, {Exact, 5, {4}, {8, 10, 12, 14, 16, 18}, None, 0});
}
int HandleSwappedQueryBestSize(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {4}, {8, 10}, None, 0}); }
int HandleSwappedQueryExtension(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {}, {4}, None, 0}); }
// The keycode values at 4 and 5 are single bytes, so there are no fields to swap, only the keysyms
// from 8 on.
int HandleSwappedChangeKeyboardMapping(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {}, {}, Words32, 8}); }
int HandleSwappedChangeKeyboardControl(ClientRecord* c) {
  return SwapAndRun(c, {AtLeast, 2, {4}, {}, Words32, 8});
}
int HandleSwappedChangePointerControl(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {}, {4, 6, 8}, None, 0}); }
int HandleSwappedSetScreenSaver(ClientRecord* c) { return SwapAndRun(c, {Exact, 3, {}, {4, 6}, None, 0}); }
// A DECnet address (family 1) begins with a length word of its own.
int HandleSwappedChangeHosts(ClientRecord* c) {
  if (!SwapRequestFields(c, {AtLeast, 2, {}, {6}, None, 0})) return BadLength;
  uint8_t* b = c->requestBuffer;
  // The field swap has already put the length in the server's order, low byte first: a client's 00
  // 04 is now 04 00 and reads as 4.
  unsigned n = b[6] | (b[7] << 8);
  // The address must claim a length word and the request must really contain it, up to byte 10.
  if (b[4] == 1 && n >= 2 && RequestBytes(c) >= 10) SwapWords16(b + 8, 1);
  return RunOrdinaryHandler(c);
}
int HandleSwappedRotateProperties(ClientRecord* c) {
  return SwapAndRun(c, {AtLeast, 3, {4}, {8, 10}, Words32, 12});
}
// A no-operation may have any length, and whatever follows its header is left alone.
int HandleSwappedNoOperation(ClientRecord* c) { return SwapAndRun(c, {Any, 0, {}, {}, None, 0}); }

// The generic groups are filled first, then the opcodes with a layout of their own. Slots 0 and
// 120 to 126 stay null. A handler placed under the wrong opcode would swap by one layout and run
// the ordinary handler of another request.
constexpr std::array<RequestHandler, 128> kSwappedRequests = [] {
  std::array<RequestHandler, 128> t{};
  // What these share is one 32-bit value at 4, which is not always a resource: for 27 and 32 it is
  // a time.
  for (int op : {3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 21, 23, 27, 32, 35, 38, 46, 47, 48, 54, 60, 79, 81, 82, 83,
                 95, 113})
    t[op] = HandleSwappedResourceRequest;
  // Their arguments, if they have any, are single bytes, as the keycode and count of 101 are.
  for (int op : {37, 43, 44, 52, 99, 101, 103, 104, 106, 108, 110, 111, 112, 115, 116, 117, 118, 119})
    t[op] = HandleSwappedLengthOnlyRequest;
  for (int op : {64, 65, 66, 67, 68, 70, 71}) t[op] = HandleSwappedPolyRequest;
  for (int op : {74, 75, 76, 77}) t[op] = HandleSwappedTextRequest;
  t[1] = HandleSwappedCreateWindow;
  t[2] = HandleSwappedChangeWindowAttributes;
  t[7] = HandleSwappedReparentWindow;
  t[12] = HandleSwappedConfigureWindow;
  t[16] = HandleSwappedInternAtom;
  t[18] = HandleSwappedChangeProperty;
  t[19] = HandleSwappedDeleteProperty;
  t[20] = HandleSwappedGetProperty;
  t[22] = HandleSwappedSetSelectionOwner;
  t[24] = HandleSwappedConvertSelection;
  t[25] = HandleSwappedSendEvent;
  t[26] = HandleSwappedGrabPointer;
  t[28] = HandleSwappedGrabButton;
  t[29] = HandleSwappedUngrabButton;
  t[30] = HandleSwappedChangeActivePointerGrab;
  t[31] = HandleSwappedGrabKeyboard;
  t[33] = HandleSwappedGrabKey;
  t[34] = HandleSwappedUngrabKey;
  // GrabServer may be put back and read again, so it cannot share the length-only handler that
  // UngrabServer, 37, uses.
  t[36] = HandleSwappedGrabServer;
  t[39] = HandleSwappedGetMotionEvents;
  t[40] = HandleSwappedTranslateCoords;
  t[41] = HandleSwappedWarpPointer;
  t[42] = HandleSwappedSetInputFocus;
  t[45] = HandleSwappedOpenFont;
  t[49] = HandleSwappedListFonts;
  t[50] = HandleSwappedListFontsWithInfo;
  t[51] = HandleSwappedSetFontPath;
  t[53] = HandleSwappedCreatePixmap;
  t[55] = HandleSwappedCreateGC;
  t[56] = HandleSwappedChangeGC;
  t[57] = HandleSwappedCopyGC;
  t[58] = HandleSwappedSetDashes;
  t[59] = HandleSwappedSetClipRectangles;
  t[61] = HandleSwappedClearArea;
  t[62] = HandleSwappedCopyArea;
  t[63] = HandleSwappedCopyPlane;
  t[69] = HandleSwappedFillPoly;
  t[72] = HandleSwappedPutImage;
  t[73] = HandleSwappedGetImage;
  t[78] = HandleSwappedCreateColormap;
  t[80] = HandleSwappedCopyColormapAndFree;
  t[84] = HandleSwappedAllocColor;
  t[85] = HandleSwappedAllocNamedColor;
  t[86] = HandleSwappedAllocColorCells;
  t[87] = HandleSwappedAllocColorPlanes;
  t[88] = HandleSwappedFreeColors;
  t[89] = HandleSwappedStoreColors;
  t[90] = HandleSwappedStoreNamedColor;
  t[91] = HandleSwappedQueryColors;
  t[92] = HandleSwappedLookupColor;
  t[93] = HandleSwappedCreateCursor;
  t[94] = HandleSwappedCreateGlyphCursor;
  t[96] = HandleSwappedRecolorCursor;
  t[97] = HandleSwappedQueryBestSize;
  t[98] = HandleSwappedQueryExtension;
  t[100] = HandleSwappedChangeKeyboardMapping;
  t[102] = HandleSwappedChangeKeyboardControl;
  t[105] = HandleSwappedChangePointerControl;
  t[107] = HandleSwappedSetScreenSaver;
  t[109] = HandleSwappedChangeHosts;
  t[114] = HandleSwappedRotateProperties;
  t[127] = HandleSwappedNoOperation;
  return t;
}();

}  // namespace

// Only the first value after the header is swapped. A longer request passes this check, with the
// rest of its bytes left as they came.
int HandleSwappedResourceRequest(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 2, {4}, {}, None, 0}); }
// The Any rule never refuses, so judging the length is left to the ordinary handler.
int HandleSwappedLengthOnlyRequest(ClientRecord* c) { return SwapAndRun(c, {Any, 0, {}, {}, None, 0}); }
// Points, segments, rectangles and arcs consist of 16-bit values alone, so one run from byte 12 to
// the end fits them all.
int HandleSwappedPolyRequest(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 3, {4, 8}, {}, Words16, 12}); }
// Text items and strings are bytes (a font change in PolyText is most
// significant byte first in either order): they stay.
int HandleSwappedTextRequest(ClientRecord* c) { return SwapAndRun(c, {AtLeast, 4, {4, 8}, {12, 14}, None, 0}); }

// An opcode outside 0 to 127 gives null, the same answer as an empty slot.
RequestHandler CoreSwappedRequest(int opcode) {
  return opcode >= 0 && opcode < static_cast<int>(kSwappedRequests.size()) ? kSwappedRequests[opcode] : nullptr;
}
