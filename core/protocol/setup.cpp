// The connection handshake and the set-up block.
#include "core/protocol/setup.h"

#include <cstring>

#include "core/base/host_services.h"
#include "core/base/strings.h"
#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/screen.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

// Builds the set-up data a connecting client receives and handles the client's opening request.
// BuildSetupBlock lays out the screens, depths and visuals in little-endian order in the shared
// gSetup, and FillSetupInputMaskFields later patches in the masks that change while the server
// runs. SendSwappedSetupBlock sends a byte-swapped copy to clients of the other byte order.
// HandleConnectionPrefix must run first on a connection, since it puts the prefix into the
// server's order and works out the full request length that CheckConnectionSetup relies on.
void GetKeycodeRange(uint8_t* minKey, uint8_t* maxKey);
uint32_t GetMotionBufferSize();

namespace {
SetupBlock gSetup{};

// Rounds up to a multiple of four: 5 gives 8, and 0 stays 0.
uint32_t Pad4Len(uint32_t n) { return (n + 3) & ~3u; }

// Joins the window's own event mask with those of other clients, which are kept in the optional
// record and so may be absent.
uint32_t RootInputMasks(const WindowRecord* root) {
  if (!root) return 0;
  uint32_t m = root->eventMask;
  if (root->optional) m |= root->optional->otherEventMasks;
  return m;
}

}  // namespace

SetupBlock& CurrentSetupBlock() { return gSetup; }

// Clearing the pointer makes FillSetupInputMaskFields do nothing until the next successful build.
void FreeSetupBlock() {
  XallocFree(gSetup.block);
  gSetup.block = nullptr;
  gSetup.size = 0;
}

bool BuildSetupBlock() {
  // The old block goes first and gSetup.block is set only at the end, so a failed build leaves no
  // block rather than a stale or partial one.
  FreeSetupBlock();
  char vendor[64] = {};
  LoadStringRes(420, vendor, sizeof vendor);
  uint32_t v = static_cast<uint32_t>(std::strlen(vendor));
  uint8_t minKey = 8, maxKey = 255;
  GetKeycodeRange(&minKey, &maxKey);
  // Counts the 32-byte header, padded vendor string, 8 bytes per format and 40 per screen; depths
  // are added by resizing later. A 10-byte vendor, 7 formats and 1 screen give 32 + 12 + 56 + 40 =
  // 140.
  uint32_t size = 32 + Pad4Len(v) + 8 * static_cast<uint32_t>(screenInfo.numPixmapFormats) + 40 * ScreenCount;
  auto* b = static_cast<uint8_t*>(XallocZeroed(1, size));
  if (!b) return false;
  PutLE32(b + 0, 730);
  // Bytes 4 to 11 stay zero here: in the X set-up layout they hold the resource id base and mask,
  // which differ for each client.
  PutLE32(b + 12, GetMotionBufferSize());
  PutLE16(b + 16, static_cast<uint16_t>(v));
  // The maximum request length, in 4-byte units, is the largest value its 16-bit field can hold.
  PutLE16(b + 18, 65535);
  b[20] = static_cast<uint8_t>(ScreenCount);
  b[21] = static_cast<uint8_t>(screenInfo.numPixmapFormats);
  b[22] = screenInfo.imageByteOrder;
  b[23] = screenInfo.bitmapBitOrder;
  b[24] = screenInfo.bitmapScanlineUnit;
  b[25] = screenInfo.bitmapScanlinePad;
  b[26] = minKey;
  b[27] = maxKey;
  std::memcpy(b + 32, vendor, v);
  uint32_t off = 32 + Pad4Len(v);
  for (int i = 0; i < screenInfo.numPixmapFormats; ++i) {
    b[off] = screenInfo.formats[i].depth;
    b[off + 1] = screenInfo.formats[i].bitsPerPixel;
    b[off + 2] = screenInfo.formats[i].scanlinePad;
    off += 8;
  }
  // Saved so that the input-mask patch can skip the vendor string and formats without measuring
  // them again.
  gSetup.screensOffset = off;
  for (int s = 0; s < ScreenCount; ++s) {
    ScreenRecord* sc = ScreenTable[s];
    WindowRecord* root = WindowTable[s];
    // This pointer is good only until the first resize below, so the whole screen entry is written
    // before the depths. Bytes 16 to 19 are left for FillSetupInputMaskFields.
    uint8_t* e = b + off;
    PutLE32(e + 0, root ? root->drawable.id : 0);
    PutLE32(e + 4, sc->defColormap);
    PutLE32(e + 8, sc->whitePixel);
    PutLE32(e + 12, sc->blackPixel);
    PutLE16(e + 20, sc->width);
    PutLE16(e + 22, sc->height);
    PutLE16(e + 24, sc->mmWidth);
    PutLE16(e + 26, sc->mmHeight);
    PutLE16(e + 28, sc->minInstalledCmaps);
    PutLE16(e + 30, sc->maxInstalledCmaps);
    PutLE32(e + 32, sc->rootVisual);
    e[36] = sc->backingStoreSupport;
    e[37] = sc->saveUnderSupport ? 1 : 0;
    e[38] = sc->rootDepth;
    e[39] = static_cast<uint8_t>(sc->numDepths);
    off += 40;
    for (int d = 0; d < sc->numDepths; ++d) {
      DepthRecord& dr = sc->allowedDepths[d];
      // A depth needs an 8-byte header plus 24 bytes per visual, so two visuals add 56 bytes. With
      // a single screen, off equals size here, and the grown tail is exactly where this depth
      // goes.
      uint32_t add = 8 + 24 * uint32_t{dr.numVids};
      auto* grown = static_cast<uint8_t*>(XallocResize(b, size + add));
      if (!grown) {
        XallocFree(b);
        return false;
      }
      // Resizing may move the block, so addresses are computed again from off, and the new tail is
      // cleared because unused fields must read as zero.
      b = grown;
      std::memset(b + size, 0, add);
      size += add;
      uint8_t* de = b + off;
      de[0] = dr.depth;
      PutLE16(de + 2, dr.numVids);
      off += 8;
      for (int k = 0; k < dr.numVids; ++k) {
        // A visual id with no matching record is still sent, with its other fields zero.
        const VisualRecord* vis = nullptr;
        for (int j = 0; j < sc->numVisuals; ++j)
          if (sc->visuals[j].vid == dr.vids[k]) vis = &sc->visuals[j];
        uint8_t* ve = b + off;
        PutLE32(ve, dr.vids[k]);
        if (vis) {
          ve[4] = vis->cls;
          ve[5] = vis->bitsPerRGBValue;
          PutLE16(ve + 6, vis->ColormapEntries);
          PutLE32(ve + 8, vis->redMask);
          PutLE32(ve + 12, vis->greenMask);
          PutLE32(ve + 16, vis->blueMask);
        }
        off += 24;
      }
    }
  }
  gSetup.block = b;
  gSetup.size = size;
  gSetup.prefix[0] = 1;
  gSetup.prefix[1] = 0;
  PutLE16(gSetup.prefix + 2, 11);
  PutLE16(gSetup.prefix + 4, 0);
  // The length is in 4-byte units, and each part of the block is a multiple of four: 196 bytes
  // give 49.
  PutLE16(gSetup.prefix + 6, static_cast<uint16_t>(size / 4));
  return true;
}

// Finds each screen entry by walking the depth and visual counts stored in the block itself. The
// masks change as clients select events, so this has to run before the block is sent.
void FillSetupInputMaskFields() {
  if (!gSetup.block) return;
  uint32_t off = gSetup.screensOffset;
  for (int s = 0; s < ScreenCount && off + 40 <= gSetup.size; ++s) {
    PutLE32(gSetup.block + off + 16, RootInputMasks(WindowTable[s]));
    uint8_t depths = gSetup.block[off + 39];
    off += 40;
    for (int d = 0; d < depths && off + 8 <= gSetup.size; ++d) off += 8 + 24 * GetLE16(gSetup.block + off + 2);
  }
}

// Swaps a private copy and reads all counts from the untouched block, because the same fields in
// the copy may already be reversed.
void SendSwappedSetupBlock(ClientRecord* client, uint32_t size, const uint8_t* block) {
  auto* out = static_cast<uint8_t*>(Xalloc(Pad4Len(size)));
  if (!out) {
    MarkClientIOError(client);
    return;
  }
  std::memset(out, 0, Pad4Len(size));
  std::memcpy(out, block, size);
  auto sw32 = [&](uint32_t off) {
    std::swap(out[off], out[off + 3]);
    std::swap(out[off + 1], out[off + 2]);
  };
  auto sw16 = [&](uint32_t off) { std::swap(out[off], out[off + 1]); };
  for (uint32_t off : {0u, 4u, 8u, 12u}) sw32(off);
  sw16(16);
  sw16(18);
  uint32_t v = GetLE16(block + 16);
  // The pixmap formats consist of single bytes, so they are stepped over without swapping.
  uint32_t off = 32 + Pad4Len(v) + 8 * uint32_t{block[21]};
  int screens = block[20];
  for (int s = 0; s < screens && off + 40 <= size; ++s) {
    for (uint32_t f : {0u, 4u, 8u, 12u, 16u, 32u}) sw32(off + f);
    for (uint32_t f : {20u, 22u, 24u, 26u, 28u, 30u}) sw16(off + f);
    int depths = block[off + 39];
    off += 40;
    for (int d = 0; d < depths && off + 8 <= size; ++d) {
      int nv = GetLE16(block + off + 2);
      sw16(off + 2);
      off += 8;
      for (int k = 0; k < nv && off + 24 <= size; ++k) {
        sw32(off);
        sw16(off + 6);
        sw32(off + 8);
        sw32(off + 12);
        sw32(off + 16);
        off += 24;
      }
    }
  }
  WriteToClient(client, static_cast<int>(size), out);
  XallocFree(out);
}

// Turns the client's 12-byte prefix into an ordinary request that also covers the authorization
// strings. Byte 'B' means a big-endian client and 'l' a little-endian one; anything else ends the
// connection with -1.
int HandleConnectionPrefix(ClientRecord* client) {
  uint8_t* req = client->requestBuffer;
  uint8_t* prefix = req + 4;
  if (prefix[0] == 'B') {
    client->swapped = true;
    SwapConnectionPrefix(prefix);
  } else if (prefix[0] != 'l') {
    client->noClientException = -1;
    return -1;
  }
  uint32_t n = GetLE16(prefix + 6);
  uint32_t d = GetLE16(prefix + 8);
  // Lengths count 4-byte units with each string padded on its own. A stored length of 4, an
  // 18-byte name and 16 bytes of data give 4 + 5 + 4 = 13.
  uint32_t len = GetLE16(req + 2) + (n + 3) / 4 + (d + 3) / 4;
  if (len > 0xFFFF) {
    client->noClientException = -1;
    return -1;
  }
  req[0] = 2;
  // The length goes back in the client's byte order, so for a swapped client 13 is stored as 0x00,
  // 0x0D.
  if (client->swapped) {
    req[2] = static_cast<uint8_t>(len >> 8);
    req[3] = static_cast<uint8_t>(len);
  } else {
    PutLE16(req + 2, static_cast<uint16_t>(len));
  }
  RewindCurrentRequest(client);
  return client->noClientException;
}

const char* CheckConnectionSetup(ClientRecord* client) {
  // The request is the prefix after the 4-byte header its handler gave it,
  // already in the server's order.
  constexpr uint64_t kPrefixAt = 4;
  xt::wire::SetupRequest s(xt::wire::In<xt::wire::Lsb>(client), kPrefixAt);
  if (s.protocolMajorVersion() != 11 || s.protocolMinorVersion() != 0) return "Protocol version mismatch";
  // The name and data lengths come from the client, so this test must precede any use of the
  // strings. reqLen counts 4-byte units, and the 64-bit sum cannot wrap.
  if (kPrefixAt + s.byteSize() > uint64_t{client->reqLen} * 4) return "Bad connection prefix";
  auto name = s.authorizationProtocolName(), data = s.authorizationProtocolData();
  return AuthorizeConnectingClient(client, s.authorizationProtocolNameLen(), reinterpret_cast<const char*>(name.data()),
                                   s.authorizationProtocolDataLen(), reinterpret_cast<const char*>(data.data()));
}

int HandleConnectionSetup(ClientRecord* client) {
  const char* reason = CheckConnectionSetup(client);
  // When the authorization check has put the client in the checking state, no reply goes out now;
  // the state advances and the reason is dropped.
  if (client->clientState == ClientStateCheckingSecurity) {
    client->clientState = ClientStateCheckedSecurity;
    return 0;
  }
  return SendConnectionReply(client, reason);
}
