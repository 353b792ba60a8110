// Client records: one per connected client, at most 128, slot 0 being the
// server's own client.
#pragma once

#include <cstdint>

#include "core/os/callback.h"
#include "core/os/protocol_hooks.h"

struct ConnectionRecord;
struct DrawableRecord;
struct GCRecord;
struct WindowRecord;
struct ColormapRecord;
struct ClientRecord;

constexpr int MAXCLIENTS = 128;
constexpr int CLIENTOFFSET = 22;
constexpr uint32_t RESOURCE_ID_MASK = 0x3FFFFF;
constexpr uint32_t CLIENT_BITS_MASK = 0x1FC00000;  // bits 22..28
constexpr uint32_t SERVER_BIT = 0x20000000;        // an internal ID made for another client

inline int ClientIndexOf(uint32_t id) { return static_cast<int>((id & CLIENT_BITS_MASK) >> CLIENTOFFSET); }

using RequestHandler = int (*)(ClientRecord* client);

enum ClientState : int32_t {
  ClientStateInitial = 0,
  ClientStateRunning = 2,
  ClientStateRetained = 3,
  ClientStateGone = 4,
  ClientStateCheckingSecurity = 5,
  ClientStateCheckedSecurity = 6,
};

enum CloseDownMode : int32_t { DestroyAll = 0, RetainPermanent = 1, RetainTemporary = 2 };

struct TimeStamp {
  uint32_t months;
  uint32_t milliseconds;
};

struct ClientLastError {
  uint8_t code;
  uint32_t time;
  uint16_t minor;
  uint8_t major;
};

// Access-check hook of the SECURITY extension: may veto (null) or replace
// the result of a lookup made on behalf of the client.
using AccessCheckHook = void* (*)(ClientRecord* client, uint32_t id, uint32_t type, uint32_t access, void* value);

struct ClientRecord {
  int32_t index;
  uint32_t clientAsMask;  // the ID base: index << 22
  uint8_t* requestBuffer;
  ConnectionRecord* osPrivate;
  bool swapped;
  uint32_t errorValue;
  uint32_t sequence;
  int32_t closeDownMode;
  bool clientGone;
  int32_t noClientException;  // the result; -1 after a connection failure
  DrawableRecord* lastDrawable;
  uint32_t lastDrawableID;
  GCRecord* lastGC;
  uint32_t lastGCID;
  // The drawable and GC pairs of the last two drawing requests that found
  // them (most recent first); a pair goes when either of its resources does.
  struct DrawPair {
    uint32_t drawableID, gcID;
    DrawableRecord* drawable;
    GCRecord* gc;
  } drawPairs[2];
  WindowRecord** saveSet;
  int32_t numSaved;
  RequestHandler* requestVector;
  uint32_t reqLen;  // words
  bool bigRequests;
  int32_t priority;
  int32_t clientState;
  void** devPrivates;
  int32_t refCount;
  ClientLastError lastError;
  uint32_t flags;  // bit 0: input suspended
  ColormapRecord* clientColormap;
  int (*readRequest)(ClientRecord* client);
  int32_t replyBytesRemaining;
  int32_t trustLevel;  // 0 trusted, 1 untrusted
  AccessCheckHook checkAccess;
};

constexpr uint32_t ClientFlagInputSuspended = 1;
constexpr uint32_t ClientFlagInShutdown = 2;
// Font substitution takes the first suggestion for this client by itself.
constexpr uint32_t ClientFlagAutomaticAliasing = 4;
enum : int32_t { XSecurityClientTrusted = 0, XSecurityClientUntrusted = 1 };

// The client table: slot 0 is the server's own client.
extern ClientRecord* ClientTable[MAXCLIENTS];
extern int ClientTableCount;  // one past the highest slot in use
extern ClientRecord* ServerClient;
extern CallbackListPtr ClientStateCallback;

struct ClientStateCallbackData {
  ClientRecord* client;
  const uint8_t* prefix;
  const uint8_t* setup;
};

void DoNothing();

// The table's slots and a client's error marks (client_table.cpp).
void MarkClientIOError(ClientRecord* client);
// Set by MarkClientIOError: the main wait shuts such clients down.
extern bool ClientsMarkedForShutdown;
void RecordClientError(ClientRecord* client, int code, int major, int minor);
void MarkClientSlotInUse(int index);
void ClearClientSlotInUse(int index);
void MarkServerClientSlot();
