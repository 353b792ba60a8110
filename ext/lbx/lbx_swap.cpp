// LBX requests of proxies of the other byte order: each minor's fields are
// swapped in place, then the plain handler runs.
#include "core/protocol/wire.h"
#include "core/protocol/xproto.h"
#include "ext/lbx/lbx.h"

namespace {

struct Swapper {
  uint8_t* b;
  uint64_t bytes;
  void s16(uint64_t off) const {
    if (off + 2 <= bytes) SwapInPlace16(b + off);
  }
  void s32(uint64_t off) const {
    if (off + 4 <= bytes) SwapInPlace32(b + off);
  }
  // The explicit ids a cache byte announces, from off on.
  uint64_t ids(uint64_t off, uint8_t cacheByte, bool both = true) const {
    if ((cacheByte & 0x0F) == 15) {
      s32(off);
      off += 4;
    }
    if (both && (cacheByte >> 4) == 15) {
      s32(off);
      off += 4;
    }
    return off;
  }
};

}  // namespace

int DispatchSwappedLbx(ClientRecord* client) {
  uint8_t* b = client->requestBuffer;
  Swapper s{b, uint64_t{client->reqLen ? client->reqLen : 1} * 4};
  int minor = b[1];
  if (minor == 3 || minor == 9 || minor == 11 || minor == 37 || minor >= kLbxMinorCount) return BadRequest;
  if (minor != 43) s.s16(2);
  auto u8 = [&](uint64_t off) -> uint8_t { return off < s.bytes ? b[off] : 0; };
  switch (minor) {
    case 4: case 5: case 6: case 7: case 12: case 22: case 32: case 39: case 40: case 41:
      s.s32(4);
      break;
    case 8: case 25:
      s.s32(4);
      s.s32(8);
      break;
    case 13: case 14: case 15: case 16: case 17: case 19: case 20: case 30: case 31:
      s.ids(6, u8(4));
      break;
    case 18:
      s.ids(7, u8(4));
      break;
    case 23: {
      if (client->reqLen < 6) return BadLength;
      for (uint64_t off : {4, 8, 12, 20}) s.s32(off);
      uint8_t format = b[16];
      for (uint64_t off = 24; off < s.bytes; off += format == 16 ? 2 : 4) {
        if (format == 16) s.s16(off);
        else if (format == 32) s.s32(off);
        else break;
      }
      break;
    }
    case 24:
      for (uint64_t off : {4, 8, 12, 20, 24}) s.s32(off);
      break;
    case 26: {
      uint64_t off = 6;
      if ((u8(4) & 0x0F) == 15) {
        s.s32(off);
        off += 4;
      }
      s.ids(off, u8(5));
      break;
    }
    case 27: {
      s.s32(4);
      uint64_t off = 10;
      if ((u8(8) & 0x0F) == 15) {
        s.s32(off);
        off += 4;
      }
      s.ids(off, u8(9));
      break;
    }
    case 28: case 29:
      s.ids(5, u8(4));
      break;
    case 34:
      s.s32(4);
      for (uint64_t off : {8, 10, 12, 14}) s.s16(off);
      s.s32(16);
      break;
    case 35:
      s.s32(4);
      break;
    case 38: {
      s.s16(4);
      uint32_t n = s.bytes >= 6 ? GetLE16(b + 4) : 0;
      uint64_t off = 6;
      for (uint32_t i = 0; i < n && off + 2 <= s.bytes; ++i) {
        s.s16(off);
        off += 2 + uint64_t{GetLE16(b + off)};
      }
      break;
    }
    case 42:
      s.s32(4);
      s.s32(8);
      for (uint64_t off : {12, 14, 16}) s.s16(off);
      break;
  }
  return DispatchLbx(client);
}
