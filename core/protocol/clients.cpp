// Client records: creating them, the connection reply, the save set, close
// down, and time stamps.
#include <cstring>

#include "core/base/modes.h"
#include "core/font/fontpath.h"
#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/grab.h"
#include "core/os/lbx_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/property.h"
#include "core/protocol/setup.h"
#include "core/protocol/wire.h"
#include "core/protocol/drawable.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"

// Takes a client record from its slot in ClientTable to its release, and keeps its save set and
// the server's time. AllocateClientSlot fills a free slot and queues a made-up first request;
// SendConnectionReply later refuses the client or switches it to the normal request vector and
// marks it running. TearDownClient closes the connection and then either destroys the record or
// keeps it for its retained resources. ConnectedClientCount follows accepted connections, and its
// return to zero ends or resets the server.
int ConnectedClientCount = 0;

namespace {
// No slot from 1 up to this one is free, so searches can start here. Slot 0 is left out because
// SetUpClientRecord treats it specially.
int gNextFreeSlot = 1;
TimeStamp gCurrentTime;
}  // namespace

TimeStamp& CurrentServerTime() { return gCurrentTime; }

void ResetNextFreeSlot() { gNextFreeSlot = 1; }

int ClientSlotCount() { return ClientTableCount; }
void CountConnectedClient() { ConnectedClientCount++; }

void SetUpClientRecord(ClientRecord* client, int index, ConnectionRecord* conn) {
  client->index = index;
  client->sequence = 0;
  // The index shifted into the high bits is the base of the client's resource ids.
  // SendConnectionReply sends it, and ClientForResourceID finds the owner again from those bits.
  client->clientAsMask = static_cast<uint32_t>(index) << CLIENTOFFSET;
  client->clientGone = false;
  // Client 0 keeps its resources permanently; for others, closing the connection destroys them
  // unless the mode is changed later.
  client->closeDownMode = index == 0 ? RetainPermanent : DestroyAll;
  if (index) {
    client->lastDrawable = CacheRootDrawable();
    client->lastDrawableID = client->lastDrawable ? client->lastDrawable->id : 0;
  } else {
    client->lastDrawable = nullptr;
    client->lastDrawableID = 0;
  }
  client->lastGC = nullptr;
  client->lastGCID = 0;
  for (ClientRecord::DrawPair& p : client->drawPairs) p = ClientRecord::DrawPair{};
  client->saveSet = nullptr;
  client->numSaved = 0;
  client->noClientException = 0;
  client->requestVector = InitialVector;
  client->osPrivate = conn;
  client->swapped = false;
  MarkClientSlotInUse(index);
  // This first reference is the one TearDownClient gives up through ClientRelease.
  client->refCount = 1;
  client->lastError = {};
  client->flags = 0;
  client->clientColormap = PseudoColorEmulation ? DefaultClientColormap : nullptr;
  client->bigRequests = false;
  client->priority = 0;
  client->clientState = ClientStateInitial;
  client->replyBytesRemaining = 0;
  client->trustLevel = XSecurityClientTrusted;
  client->checkAccess = nullptr;
  client->devPrivates = nullptr;
  client->readRequest = ReadNextRequest;
}

bool LayOutClientPrivates(ClientRecord* client) {
  // No client private indices are registered in this server.
  client->devPrivates = nullptr;
  return true;
}

ClientRecord* AllocateClientSlot(ConnectionRecord* conn) {
  // Index 0 is never handed out. A full table, or a failed allocation, returns null with the table
  // unchanged.
  int i = gNextFreeSlot;
  while (i < MAXCLIENTS && ClientTable[i]) ++i;
  if (i >= MAXCLIENTS) return nullptr;
  auto* client = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
  if (!client) return nullptr;
  ClientTable[i] = client;
  SetUpClientRecord(client, i, conn);
  LayOutClientPrivates(client);
  if (!CreateClientResourceTable(client)) {
    ClientTable[i] = nullptr;
    ClearClientSlotInUse(i);
    XallocFree(client);
    return nullptr;
  }
  // The set-up arrives as request 1 of the initial vector: this 4-byte
  // header and the 12-byte connection prefix behind it.
  const uint8_t initial[4] = {1, 0, 4, 0};
  // The length field holds 4 units of four bytes, 16 in all: this header of 4 plus the 12-byte
  // prefix.
  if (!PrependToClientInput(client, initial, 4)) {
    // The resource table exists by now, so it has to be released as well before the slot is given
    // back.
    FreeAllClientResources(client);
    ClientTable[i] = nullptr;
    ClearClientSlotInUse(i);
    XallocFree(client);
    return nullptr;
  }
  // Only a client placed at the end lengthens the table; one that fills a hole leaves the count
  // alone.
  if (i == ClientTableCount) ClientTableCount++;
  gNextFreeSlot = i + 1;
  while (gNextFreeSlot < MAXCLIENTS && ClientTable[gNextFreeSlot]) gNextFreeSlot++;
  ClientStateCallbackData d{client, nullptr, nullptr};
  InvokeCallbacks(&ClientStateCallback, &d);
  return client;
}

int SendConnectionReply(ClientRecord* client, const char* reason) {
  if (reason) {
    size_t len = std::strlen(reason);
    // The length has to fit the single byte at offset 1. The field at offset 6 counts four-byte
    // units, rounded up: a reason of 10 bytes gives (10 + 3) / 4 = 3.
    if (len > 255) len = 255;
    uint8_t prefix[8];
    prefix[0] = 0;
    prefix[1] = static_cast<uint8_t>(len);
    PutLE16(prefix + 2, 11);
    PutLE16(prefix + 4, 0);
    PutLE16(prefix + 6, static_cast<uint16_t>((len + 3) / 4));
    // The fields were written low byte first, so a client of the other byte order needs each pair
    // exchanged: 11 goes from 0B 00 to 00 0B.
    if (client->swapped) {
      std::swap(prefix[2], prefix[3]);
      std::swap(prefix[4], prefix[5]);
      std::swap(prefix[6], prefix[7]);
    }
    WriteToClient(client, 8, prefix);
    WriteToClient(client, static_cast<int>(len), reason);
    client->noClientException = -1;
    return -1;
  }
  // Refused clients return before this, and TearDownClient lowers the count only for a client that
  // has left the initial state, so the two stay matched.
  ConnectedClientCount++;
  client->requestVector = client->swapped ? SwappedProcVector : ProcVector;
  client->lastDrawable = CacheRootDrawable();
  client->lastDrawableID = client->lastDrawable ? client->lastDrawable->id : 0;
  // Restarted so the set-up exchange does not count in the numbering of the client's requests.
  client->sequence = 0;
  // The block is shared by all clients. The id base and mask are patched in just before sending,
  // so they hold the values of the client served last.
  SetupBlock& sb = CurrentSetupBlock();
  PutLE32(sb.block + 4, client->clientAsMask);
  PutLE32(sb.block + 8, RESOURCE_ID_MASK);
  FillSetupInputMaskFields();
  bool proxied = client->osPrivate && client->osPrivate->proxied;
  // Offset 18 is the maximum request length in four-byte units, so a proxied client is told 4096 *
  // 4 = 16384 bytes. The usual 65535 must be put back after sending, or later clients would get
  // the smaller limit.
  if (proxied) PutLE16(sb.block + 18, 4096);
  if (client->swapped) {
    uint8_t prefix[8];
    // Swaps a copy, because the shared prefix has to stay in its own order for the next client.
    std::memcpy(prefix, sb.prefix, 8);
    std::swap(prefix[2], prefix[3]);
    std::swap(prefix[4], prefix[5]);
    std::swap(prefix[6], prefix[7]);
    WriteToClient(client, 8, prefix);
    SendSwappedSetupBlock(client, sb.size, sb.block);
  } else {
    WriteToClient(client, 8, sb.prefix);
    WriteToClient(client, static_cast<int>(sb.size), sb.block);
  }
  if (proxied) PutLE16(sb.block + 18, 65535);
  client->clientState = ClientStateRunning;
  ClientStateCallbackData d{client, sb.prefix, sb.block};
  InvokeCallbacks(&ClientStateCallback, &d);
  return client->noClientException;
}

void SwapConnectionPrefix(uint8_t* p) {
  // Exchanges the four 16-bit fields in bytes 2 to 9, so p must hold at least 10 bytes. Bytes 0
  // and 1, which include the byte-order mark, stay put.
  for (int off : {2, 4, 6, 8}) std::swap(p[off], p[off + 1]);
}

void TearDownClient(ClientRecord* client) {
  if (!client) return;
  // Closing a client can run its wake-up function, which may ask to close
  // it again; that inner call finds it in shutdown and does nothing.
  if (client->flags & ClientFlagInShutdown) return;
  client->flags |= ClientFlagInShutdown;
  // What it leaves behind (buffers, caches, its objects) goes back a little later.
  ArmMemoryRelease();
  // A client with a retaining mode passes through here twice: the first call closes its connection
  // and keeps the record, and a later one finds clientGone set and destroys what was kept.
  bool destroy = client->clientGone || client->closeDownMode == DestroyAll;
  if (!client->clientGone) {
    EndServerGrabIfHeld(client);
    DropClientSelections(client);
    ReleaseClientPropertyCharges(client);
    DropClientDeviceGrabs(client);
    FontPathClientGone(client);
    if (!destroy) {
      FreeClientNeverRetainResources(client);
      client->clientState = ClientStateRetained;
      ClientStateCallbackData d{client, nullptr, nullptr};
      InvokeCallbacks(&ClientStateCallback, &d);
    }
    // Set before the wake-up, so a sleeping client's function already sees the client as gone.
    client->clientGone = true;
    if (ClientIsAsleep(client)) SignalSleepingClient(client);
    PurgeWorkQueue();
    if (gLbxHooks.pruneTagWaiters) gLbxHooks.pruneTagWaiters(client);
    CloseClientConnection(client);
    if (client->clientState != ClientStateInitial) ConnectedClientCount--;
  }
  if (!destroy) {
    // Cleared so that a later call can still destroy the retained client.
    client->flags &= ~ClientFlagInShutdown;
    return;
  }
  // Only a client that goes straight from running to destroyed can end or reset the server.
  // Destroying a retained one does not, since its state is no longer running.
  if (client->clientState == ClientStateRunning && ConnectedClientCount == 0)
    DispatchExceptionFlags |= TerminateWhenLastLeaves ? DE_TERMINATE : DE_RESET;
  client->clientState = ClientStateGone;
  ClientStateCallbackData d{client, nullptr, nullptr};
  InvokeCallbacks(&ClientStateCallback, &d);
  FreeAllClientResources(client);
  int index = client->index;
  // Lowering the mark keeps the rule that no free slot lies below it.
  if (index < gNextFreeSlot) gNextFreeSlot = index;
  ClientTable[index] = nullptr;
  // Hints appear only when the client's last error is at most 5000 ms old, so an old error is not
  // shown as the reason for the close.
  if ((gCoreSettings.debugOptions & 0x20) && client->lastError.code &&
      ServerTimeMillis() - client->lastError.time <= 5000)
    ShowErrorHints(client->lastError.code, client->lastError.major, client->lastError.minor);
  // The record may outlive this call while work items hold it; it stays
  // marked, so a late call still does nothing.
  ClientRelease(client);
  while (ClientTableCount > 1 && !ClientTable[ClientTableCount - 1]) ClientTableCount--;
}

// Mode 0 adds a window and mode 1 removes it. Adding one already present or removing one that is
// absent succeeds without a change, so the set never holds duplicates.
int AlterSaveSet(ClientRecord* client, WindowRecord* w, int mode) {
  int j = 0;
  while (j < client->numSaved && client->saveSet[j] != w) ++j;
  if (mode == 0) {
    if (j < client->numSaved) return Success;
    auto* grown = static_cast<WindowRecord**>(
        XallocResize(client->saveSet, sizeof(WindowRecord*) * (static_cast<size_t>(client->numSaved) + 1)));
    // The old set is still in place, so the client keeps the windows it had saved.
    if (!grown) return BadAlloc;
    client->saveSet = grown;
    client->saveSet[client->numSaved++] = w;
    return Success;
  }
  if (mode == 1 && j < client->numSaved) {
    // Closes the gap and keeps the order: removing B from A, B, C moves C to index 1 and leaves a
    // count of 2. The memory is given back only when the set becomes empty.
    for (int k = j + 1; k < client->numSaved; ++k) client->saveSet[k - 1] = client->saveSet[k];
    client->numSaved--;
    if (client->numSaved == 0) {
      XallocFree(client->saveSet);
      client->saveSet = nullptr;
    }
  }
  return Success;
}

void RestoreSaveSetWindows(ClientRecord* client) {
  // Each window goes back to the nearest ancestor the closing client does
  // not own, keeping its place on the screen, and is mapped there. A window
  // destroyed meanwhile has already left every save set.
  for (int i = 0; i < client->numSaved; ++i) {
    WindowRecord* w = client->saveSet[i];
    WindowRecord* keeper = w->parent;
    while (keeper && ClientIndexOf(keeper->drawable.id) == client->index) keeper = keeper->parent;
    if (!keeper) continue;
    if (keeper != w->parent) {
      // Positions are absolute and lie inside the border, so the new offset is the difference less
      // the border: a window at 110 with a border of 2, under a keeper at 10, goes to 98.
      int x = w->drawable.x - keeper->drawable.x - w->borderWidth;
      int y = w->drawable.y - keeper->drawable.y - w->borderWidth;
      ReparentWindowCore(w, keeper, x, y, client);
      // A window still flagged as mapped but not realized is marked unmapped, so that
      // MapWindowCore below starts from an unmapped window.
      if (IsMapped(w) && !IsRealized(w)) w->flags &= ~winflags::kMapped;
    }
    MapWindowCore(w, client);
  }
  XallocFree(client->saveSet);
  client->saveSet = nullptr;
  client->numSaved = 0;
}

ClientRecord* ClientForResourceID(uint32_t id, ClientRecord*) {
  int idx = ClientIndexOf(id);
  // Ids of client 0 and ids carrying SERVER_BIT have no client owner to report.
  if (!idx || (id & SERVER_BIT)) return nullptr;
  if (idx >= MAXCLIENTS || !ClientTable[idx]) return nullptr;
  // A connected owner is not enough: the id must also name an existing resource.
  return ResourceIDExists(id) ? ClientTable[idx] : nullptr;
}

TimeStamp ClientTimeToServerTime(uint32_t ms) {
  TimeStamp now = gCurrentTime;
  // Zero stands for the current time, not for a moment in the past.
  if (ms == 0) return now;
  TimeStamp t{now.months, ms};
  // The months field counts wraps of the 32-bit millisecond clock, and a distance over half its
  // range means a wrap lies between. With now at months 5 and 100 ms, a time of 4294967290 belongs
  // to months 4. With now at 4294967290, a time of 100 belongs to months 6.
  if (ms - now.milliseconds > 0x80000000u && ms > now.milliseconds) t.months--;
  if (now.milliseconds - ms > 0x80000000u && ms < now.milliseconds) t.months++;
  return t;
}

int CompareTimeStamps(TimeStamp a, TimeStamp b) {
  // Months decide first, so 4294967290 ms in months 4 is earlier than 100 ms in months 5.
  if (a.months != b.months) return a.months < b.months ? -1 : 1;
  if (a.milliseconds != b.milliseconds) return a.milliseconds < b.milliseconds ? -1 : 1;
  return 0;
}
