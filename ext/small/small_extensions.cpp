// The small extensions: BIG-REQUESTS, XC-MISC, MIT-SUNDRY-NONSTANDARD and
// the session-resume extension.
#include <cstring>

#include "core/base/host_state.h"
#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/protocol/xproto.h"
#include "core/wire/resume.h"
#include "core/wire/xc_misc.h"

// The zone the session was last materialised into.
char ResumeZoneName[256];

void QuitResumeThread();
__attribute__((weak)) void ConfigReportResumeState(const char* profile, const char* zone);

namespace {

int gBigReqMajor = -1, gXCMiscMajor = -1, gSundryMajor = -1, gResumeMajor = -1;

// Swaps the 16-bit length of a swapped client's request in place.
void SwapLength(ClientRecord* c) { SwapInPlace16(c->requestBuffer + 2); }

// ---- BIG-REQUESTS ----

int HandleBigReqEnable(ClientRecord* client) {
  // The request reader has the length already, in either byte order and
  // either form: the 16-bit field is 0 in the big-request form.
  if (client->swapped) SwapLength(client);
  if (client->requestBuffer[1] != 0) return BadRequest;
  if (client->reqLen != 1) return BadLength;
  client->bigRequests = true;
  ClientOrderReply rep(client);
  rep.u32(8, 0xFFFFF);
  WriteToClient(client, 32, rep.buf);
  return client->noClientException;
}

// ---- XC-MISC ----

constexpr uint32_t kMaxXIDList = 65536;

int XCMiscGetVersion(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  ClientOrderReply rep(client);
  rep.u16(8, 1);
  rep.u16(10, 1);
  WriteToClient(client, 32, rep.buf);
  return client->noClientException;
}

int XCMiscGetXIDRange(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  uint32_t low = 0, high = 0;
  bool found = FindFreeIDRange(client->index, false, &low, &high);
  ClientOrderReply rep(client);
  rep.u32(8, found ? low : 0);
  rep.u32(12, found ? high - low + 1 : 0);
  WriteToClient(client, 32, rep.buf);
  return client->noClientException;
}

int XCMiscGetXIDList(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t count = r.u32(4);
  // The reply may hold fewer IDs than asked for: a client gets at most
  // kMaxXIDList at a time, so that one small request neither builds
  // megabytes of reply nor holds the others up while it does.
  uint32_t want = count < kMaxXIDList ? count : kMaxXIDList;
  auto* ids = static_cast<uint32_t*>(Xalloc(want ? uint64_t{want} * 4 : 4));
  if (!ids) return BadAlloc;
  int n = CollectFreeIDs(client, static_cast<int>(want), ids);
  if (n < 0) {
    XallocFree(ids);
    return BadAlloc;
  }
  ClientOrderReply rep(client, static_cast<uint32_t>(n));
  rep.u32(8, static_cast<uint32_t>(n));
  WriteToClient(client, 32, rep.buf);
  if (n) {
    if (client->swapped)
      for (int i = 0; i < n; ++i) ids[i] = __builtin_bswap32(ids[i]);
    WriteToClient(client, n * 4, ids);
  }
  XallocFree(ids);
  return client->noClientException;
}

int DispatchXCMisc(ClientRecord* client) {
  switch (client->requestBuffer[1]) {
    case 0: return XCMiscGetVersion(client);
    case 1: return XCMiscGetXIDRange(client);
    case 2: return XCMiscGetXIDList(client);
  }
  return BadRequest;
}

int DispatchSwappedXCMisc(ClientRecord* client) {
  return SwapExtensionRequest(client, xt::wire::xc_misc::kModule, DispatchXCMisc);
}

// ---- MIT-SUNDRY-NONSTANDARD ----

int DispatchMITSundry(ClientRecord* client) {
  Req r(client);
  switch (client->requestBuffer[1]) {
    case 0: {
      if (client->reqLen != 2) return BadLength;
      uint8_t on = r.u8(4);
      if (on > 1) {
        client->errorValue = on;
        return BadValue;
      }
      BugCompatibilityMode = on;
      return client->noClientException;
    }
    case 1: {
      if (client->reqLen != 1) return BadLength;
      ClientOrderReply rep(client);
      rep.u8(1, BugCompatibilityMode ? 1 : 0);
      WriteToClient(client, 32, rep.buf);
      return client->noClientException;
    }
  }
  return BadRequest;
}

int DispatchSwappedMITSundry(ClientRecord* client) { return DispatchMITSundry(client); }

// ---- session resume ----

// Copies a NUL-terminated text of the request, bounded by the request's
// end and by the destination.
void CopyBoundedText(const Req& r, uint64_t off, char* out, size_t size) {
  size_t n = 0;
  while (n + 1 < size && off + n < r.bytes && r.b[off + n]) {
    out[n] = static_cast<char>(r.b[off + n]);
    ++n;
  }
  out[n] = 0;
}

void ReportResumeState() {
  if (!ConfigReportResumeState) return;
  if (ResumeState == 1)
    ConfigReportResumeState(gCoreSettings.profileName, ResumeZoneName);
  else if (ResumeState == 2 || ResumeState == 3)
    ConfigReportResumeState(gCoreSettings.profileName, "");
}

// The resume state belongs to the server's session-resume client; any
// other client could otherwise rewrite it. A local, trusted client counts
// as that client.
bool MayWriteResumeState(ClientRecord* client) { return client->trustLevel == XSecurityClientTrusted; }

int DispatchResume(ClientRecord* client) {
  Req r(client);
  switch (client->requestBuffer[1]) {
    case 0: {
      if (client->reqLen != 1) return BadLength;
      ClientOrderReply rep(client);
      rep.u16(8, 1);
      rep.u16(10, 0);
      WriteToClient(client, 32, rep.buf);
      return client->noClientException;
    }
    case 1:
      if (client->reqLen < 3) return BadLength;
      if (!MayWriteResumeState(client)) return BadAccess;
      CopyBoundedText(r, 12, ResumeZoneName, sizeof ResumeZoneName);
      return client->noClientException;
    case 2: {
      if (client->reqLen < 4) return BadLength;
      if (!MayWriteResumeState(client)) return BadAccess;
      if (r.u8(4) == 1) {
        char word[16];
        CopyBoundedText(r, 16, word, sizeof word);
        if (!std::strcmp(word, "materialised"))
          ResumeState = 1;
        else if (!std::strcmp(word, "dematerialised"))
          ResumeState = 2;
        else if (!std::strcmp(word, "-stop"))
          ResumeState = 3;
        else if (!std::strcmp(word, "-start"))
          QuitResumeThread();
      }
      ReportResumeState();
      return Success;
    }
  }
  return BadRequest;
}

int DispatchSwappedResume(ClientRecord* client) {
  return SwapExtensionRequest(client, xt::wire::resume::kModule, DispatchResume);
}

int Register(const char* name, RequestHandler main, RequestHandler swapped) {
  ExtensionEntry* e = AddExtensions(name, 0, 0, main, swapped, ExtensionCloseDownNothing, MinorOpcodeFromRequest);
  return e ? e->base : -1;
}

}  // namespace

void RegisterBigRequestsExtension() {
  gBigReqMajor = Register("BIG-REQUESTS", HandleBigReqEnable, HandleBigReqEnable);
  SetExtensionSecure("BIG-REQUESTS", gCoreSettings.secureExtensionMask & EXT_BIGREQ);
  SetExtensionSecure("BIG-REQUESTS", true);
}

void RegisterXCMiscExtension() {
  gXCMiscMajor = Register("XC-MISC", DispatchXCMisc, DispatchSwappedXCMisc);
  SetExtensionSecure("XC-MISC", true);
}

void RegisterSundryExtension() {
  gSundryMajor = Register("MIT-SUNDRY-NONSTANDARD", DispatchMITSundry, DispatchSwappedMITSundry);
  if (gSundryMajor >= 0) SetExtensionSecure("MIT-SUNDRY-NONSTANDARD", gCoreSettings.secureExtensionMask & EXT_XCMISC);
}

void RegisterResumeExtension() {
  gResumeMajor = Register("ORV(C)1996-TavrinResumeExtension", DispatchResume, DispatchSwappedResume);
  if (gResumeMajor >= 0)
    SetExtensionSecure("ORV(C)1996-TavrinResumeExtension", gCoreSettings.secureExtensionMask & EXT_RESUME);
}
