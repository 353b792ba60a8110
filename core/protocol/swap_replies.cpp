// Replies to clients of the other byte order: each swapper swaps the reply
// that its handler has just built, in place, and writes it; the lists that
// follow replies go out through the list writers.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"

// Swaps a reply in the buffer its handler filled and writes that same buffer, so afterwards its
// values no longer stand in the server's order. Plain replies go through SwapAndWrite with a
// layout of offsets. The two font replies take their own path, because counts inside them say how
// far the lists behind the header reach. Lists sent apart from their reply go through writers that
// swap either the caller's data or a scratch copy. A table by core opcode leads to the reply
// swappers.
void SwapOneCharInfo(uint8_t* item) { SwapWords16(item, 6); }

namespace {

// Where a reply's fields are, beyond the sequence number (2) and the
// length (4) that every reply has. 0 ends a list.
struct ReplyLayout {
  // GetWindowAttributes fills all six places, so a list may end with the array instead of a 0.
  uint8_t fields32[6];
  uint8_t fields16[6];
};

// Swaps only what lies inside the reply: a handler's size is trusted no
// further than that.
void SwapReplyFields(uint8_t* r, int size, const ReplyLayout& l) {
  // Each part is tested against the size by itself, so a reply of 6 bytes gets its sequence number
  // swapped but not its length.
  if (size >= 4) SwapWords16(r + 2, 1);
  if (size >= 8) SwapWords32(r + 4, 1);
  for (uint8_t off : l.fields32) {
    if (!off) break;
    // The field must fit whole: in a 32-byte reply one at 28 is swapped and one at 32 is skipped.
    if (off + 4 <= size) SwapWords32(r + off, 1);
  }
  for (uint8_t off : l.fields16) {
    if (!off) break;
    if (off + 2 <= size) SwapWords16(r + off, 1);
  }
}

int SwapAndWrite(ClientRecord* client, int size, void* reply, const ReplyLayout& l) {
  SwapReplyFields(static_cast<uint8_t*>(reply), size, l);
  return WriteToClient(client, size, reply);
}

// The properties begin here, right behind the fixed part that both font replies share.
constexpr int kFontHeaderBytes = 60;

// Offsets count from the start of the reply, not of the font info. Bytes 48 to 51 are single-byte
// values and are left out on purpose of the list.
void SwapFontInfo(uint8_t* r) {
  for (int off : {40, 42, 44, 46, 52, 54}) SwapWords16(r + off, 1);
  // The minimum and maximum bounds are character infos of 12 bytes each, with 4 unused bytes after
  // each.
  SwapOneCharInfo(r + 8);
  SwapOneCharInfo(r + 24);
  SwapWords32(r + 56, 1);
}

// The counts are read before anything is swapped, and the lists are walked
// no further than the reply reaches.
void SwapFontReplyBody(uint8_t* r, int size, bool withCharInfos) {
  if (size < kFontHeaderBytes) {
    // An empty layout still swaps the sequence number and length, as far as the size allows.
    SwapReplyFields(r, size, {});
    return;
  }
  // After the header swap these would read wrongly: a count of 2 would come out as 512.
  uint64_t props = GetLE16(r + 46);
  uint64_t infos = GetLE32(r + 56);
  SwapQueryFontHeader(r);
  // The size is at least 60 here, so the subtraction cannot wrap.
  uint64_t room = static_cast<uint64_t>(size) - kFontHeaderBytes;
  // For a size of 100 with 3 properties and 4 character infos, room is 40: five properties would
  // fit and 3 are swapped, then the 16 bytes left hold one whole character info, so 1 is swapped.
  SwapFontProps(r + kFontHeaderBytes, std::min(props, room / 8));
  // The second test also keeps the subtraction below from wrapping when the count claims more
  // properties than the reply holds.
  if (!withCharInfos || props * 8 >= room) return;
  room -= props * 8;
  SwapCharInfos(r + kFontHeaderBytes + props * 8, std::min(infos, room / 12));
}

// Swapped copies of a list go out through a scratch buffer of whole 4-byte
// units, halved while it cannot be had; a small one on the stack is the
// last resort, so the list is never cut short.
int WriteSwappedCopy(ClientRecord* client, int n, const void* data, int unit) {
  if (n <= 0) return WriteToClient(client, n, data);
  uint8_t fallback[64];
  // Rounding up to whole 4-byte units keeps a value from being split between two chunks: 101 bytes
  // ask for 104.
  uint64_t want = (static_cast<uint64_t>(n) + 3) & ~uint64_t{3};
  uint8_t* scratch = nullptr;
  // Lists that need 64 bytes or less skip the allocation. For 1000 bytes with every attempt
  // failing, the sizes tried are 1000, 500, 248 and 124; the next, 60, ends the loop.
  while (!scratch && want > sizeof fallback) {
    scratch = static_cast<uint8_t*>(Xalloc(want));
    if (!scratch) want = std::max<uint64_t>(4, (want / 2) & ~uint64_t{3});
  }
  bool own = scratch != nullptr;
  if (!own) {
    scratch = fallback;
    // The halving may have left a smaller size than the stack buffer has, so it is set anew.
    want = sizeof fallback;
  }
  const auto* src = static_cast<const uint8_t*>(data);
  int result = n;
  for (uint64_t off = 0; off < static_cast<uint64_t>(n);) {
    uint64_t chunk = std::min<uint64_t>(want, static_cast<uint64_t>(n) - off);
    std::memcpy(scratch, src + off, chunk);
    // A remainder smaller than one unit is copied but not swapped: with 10 bytes and unit 4, two
    // values are swapped and the last 2 bytes go out as they came.
    if (unit == 4)
      SwapWords32(scratch, chunk / 4);
    else
      SwapWords16(scratch, chunk / 2);
    // A failed write ends the list with -1, even though earlier chunks were already handed to
    // WriteToClient; breaking out instead of returning lets the scratch buffer be freed.
    if (WriteToClient(client, static_cast<int>(chunk), scratch) < 0) {
      result = -1;
      break;
    }
    off += chunk;
  }
  if (own) XallocFree(scratch);
  return result;
}

// Opcodes not set here stay null, which marks a request without a reply.
constexpr std::array<ReplySwapProc, 128> kReplySwappers = [] {
  std::array<ReplySwapProc, 128> t{};
  t[3] = SwapGetWindowAttributesReply;
  t[14] = SwapGetGeometryReply;
  t[15] = SwapQueryTreeReply;
  for (int op : {16, 23, 43}) t[op] = SwapSingleValueReply;
  for (int op : {17, 21, 49, 52, 83, 91, 110}) t[op] = SwapCountedListReply;
  t[20] = SwapGetPropertyReply;
  for (int op : {26, 31, 98, 116, 118}) t[op] = SwapSequenceOnlyReply;
  t[38] = SwapQueryPointerReply;
  for (int op : {39, 73}) t[op] = SwapLengthAndValueReply;
  t[40] = SwapTranslateCoordsReply;
  for (int op : {44, 99, 101, 117, 119}) t[op] = SwapSequenceAndLengthReply;
  t[47] = SwapQueryFontReply;
  t[48] = SwapQueryTextExtentsReply;
  t[50] = SwapListFontsWithInfoReply;
  t[84] = SwapAllocColorReply;
  t[85] = SwapAllocNamedColorReply;
  t[86] = SwapAllocColorCellsReply;
  t[87] = SwapAllocColorPlanesReply;
  t[92] = SwapLookupColorReply;
  for (int op : {97, 108}) t[op] = SwapTwoCard16Reply;
  t[103] = SwapGetKeyboardControlReply;
  t[106] = SwapGetPointerControlReply;
  return t;
}();

}  // namespace

// {32-bit fields, 16-bit fields} after the sequence number and length.
int SwapGetWindowAttributesReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{8, 16, 20, 28, 32, 36}, {12, 40}});
}
int SwapGetGeometryReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{8}, {12, 14, 16, 18, 20}});
}
int SwapQueryTreeReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{8, 12}, {16}}); }
int SwapSingleValueReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{8}, {}}); }
int SwapCountedListReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{}, {8}}); }
// The property's format in byte 1 needs no swap; its data is not touched here and must be swapped
// by that format.
int SwapGetPropertyReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{8, 12, 16}, {}}); }
// Despite the name the length is swapped too, as SwapReplyFields does for every reply.
int SwapSequenceOnlyReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {}); }
int SwapQueryPointerReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{8, 12}, {16, 18, 20, 22, 24}});
}
int SwapLengthAndValueReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{8}, {}}); }
int SwapTranslateCoordsReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{8}, {12, 14}}); }
int SwapSequenceAndLengthReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {}); }
int SwapQueryTextExtentsReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{16, 20, 24}, {8, 10, 12, 14}});
}
int SwapAllocColorReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{16}, {8, 10, 12}}); }
int SwapAllocNamedColorReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{8}, {12, 14, 16, 18, 20, 22}});
}
int SwapAllocColorCellsReply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{}, {8, 10}}); }
int SwapAllocColorPlanesReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{12, 16, 20}, {8}});
}
int SwapLookupColorReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{}, {8, 10, 12, 14, 16, 18}});
}
int SwapTwoCard16Reply(ClientRecord* c, int size, void* r) { return SwapAndWrite(c, size, r, {{}, {8, 10}}); }
int SwapGetKeyboardControlReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{8}, {14, 16}});
}
int SwapGetPointerControlReply(ClientRecord* c, int size, void* r) {
  return SwapAndWrite(c, size, r, {{}, {8, 10, 12}});
}

int SwapQueryFontReply(ClientRecord* c, int size, void* r) {
  SwapFontReplyBody(static_cast<uint8_t*>(r), size, true);
  return WriteToClient(c, size, r);
}

int SwapListFontsWithInfoReply(ClientRecord* c, int size, void* r) {
  // What follows the properties here is the font's name, which is bytes, so no character infos are
  // swapped.
  SwapFontReplyBody(static_cast<uint8_t*>(r), size, false);
  return WriteToClient(c, size, r);
}

// The header must be 60 bytes long, which is not checked here, and its counts must be read before
// the call.
void SwapQueryFontHeader(uint8_t* header) {
  SwapWords16(header + 2, 1);
  SwapWords32(header + 4, 1);
  SwapFontInfo(header);
}

// A property is two 32-bit values, its name and its value.
void SwapFontProps(uint8_t* props, uint64_t count) { SwapWords32(props, count * 2); }

void SwapCharInfos(uint8_t* infos, uint64_t count) { SwapWords16(infos, count * 6); }

ReplySwapProc CoreReplySwapper(int opcode) {
  return opcode >= 0 && opcode < static_cast<int>(kReplySwappers.size()) ? kReplySwappers[opcode] : nullptr;
}

// ---- list writers ----

int WriteSwapped32InPlace(ClientRecord* client, int n, void* data) {
  // Less than one whole value writes nothing and returns 0.
  if (n <= 3) return 0;
  SwapWords32(data, static_cast<uint64_t>(n) / 4);
  // Bytes after the last whole value are dropped: 10 becomes 8.
  return WriteToClient(client, n & ~3, data);
}

int WriteSwapped32Copy(ClientRecord* client, int n, const void* data) { return WriteSwappedCopy(client, n, data, 4); }

int WriteSwapped16Copy(ClientRecord* client, int n, const void* data) { return WriteSwappedCopy(client, n, data, 2); }

// Each record is a 32-bit time and two 16-bit coordinates. An incomplete record at the end is
// written unswapped.
int WriteSwappedTimeCoords(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  for (int64_t off = 0; off + 8 <= n; off += 8) {
    SwapWords32(p + off, 1);
    SwapWords16(p + off + 4, 2);
  }
  return WriteToClient(client, n, data);
}

int WriteSwappedColorItems(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  // Three colour values are swapped; the last 2 bytes of the item are unused.
  for (int64_t off = 0; off + 8 <= n; off += 8) SwapWords16(p + off, 3);
  return WriteToClient(client, n, data);
}

int WriteSwappedHostList(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  for (int64_t off = 0; off + 4 <= n;) {
    // The address length is needed in the server's order to find the next entry, so it is read
    // before its swap.
    uint32_t len = GetLE16(p + off + 2);
    // A DECnet address (family 1) keeps the length word it came with.
    if (p[off] == 1 && len >= 2 && off + 6 <= n) SwapWords16(p + off + 4, 1);
    SwapWords16(p + off + 2, 1);
    // A 4-byte address moves on by 8, and a 6-byte one by 12 with its padding.
    off += 4 + len + Pad4(len);
  }
  return WriteToClient(client, n, data);
}
