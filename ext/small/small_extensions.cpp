// The small extensions: BIG-REQUESTS, XC-MISC, MIT-SUNDRY-NONSTANDARD and
// the session-resume extension.
#include <cstring>

#include "core/base/host_state.h"
#include "core/os/connection.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/wire/bigreq.h"
#include "core/wire/client_order.h"
#include "core/wire/mit_sundry.h"
#include "core/wire/resume.h"
#include "core/wire/xc_misc.h"
#include "host/hostapp.h"
#include "platform/config/config.h"

// The zone the session was last materialised into.
char ResumeZoneName[256];

namespace {

int gBigReqMajor = -1, gXCMiscMajor = -1, gSundryMajor = -1, gResumeMajor = -1;

// Swaps the 16-bit length of a swapped client's request in place.
void SwapLength(ClientRecord* c) { SwapInPlace16(c->requestBuffer + 2); }

namespace big = xt::wire::bigreq;
namespace xcmisc = xt::wire::xc_misc;
namespace sundry = xt::wire::mit_sundry;
namespace resume = xt::wire::resume;

// ---- BIG-REQUESTS ----

int HandleBigReqEnable(ClientRecord* client) {
  // The request reader has the length already, in either byte order and
  // either form: the 16-bit field is 0 in the big-request form.
  if (client->swapped) SwapLength(client);
  if (client->requestBuffer[1] != Opcode(big::Enable::kOpcode)) return BadRequest;
  if (!big::Enable(client).sizeMatches()) return BadLength;
  client->bigRequests = true;
  return xt::wire::WriteReplyInClientOrder<big::ordered::EnableReply>(
      client, [&](auto& rep) { rep.maximumRequestLength(0xFFFFF); });
}

// ---- XC-MISC ----

constexpr uint32_t kMaxXIDList = 65536;

int XCMiscGetVersion(ClientRecord* client) {
  if (!xcmisc::GetVersion(client).sizeMatches()) return BadLength;
  return xt::wire::WriteReplyInClientOrder<xcmisc::ordered::GetVersionReply>(client, [&](auto& rep) {
    rep.serverMajorVersion(1);
    rep.serverMinorVersion(1);
  });
}

int XCMiscGetXIDRange(ClientRecord* client) {
  if (!xcmisc::GetXIDRange(client).sizeMatches()) return BadLength;
  uint32_t low = 0, high = 0;
  bool found = FindFreeIDRange(client->index, false, &low, &high);
  return xt::wire::WriteReplyInClientOrder<xcmisc::ordered::GetXIDRangeReply>(client, [&](auto& rep) {
    rep.startId(found ? low : 0);
    rep.count(found ? high - low + 1 : 0);
  });
}

int XCMiscGetXIDList(ClientRecord* client) {
  xcmisc::GetXIDList r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t count = r.count();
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
  xt::wire::InClientOrder(client, [&](auto order) {
    using O = decltype(order);
    xcmisc::ordered::GetXIDListReply<O> rep(client, static_cast<uint32_t>(n));
    rep.idsLen(static_cast<uint32_t>(n));
    WriteToClient(client, rep.size(), rep.data());
    if (!n) return;
    auto* bytes = reinterpret_cast<uint8_t*>(ids);
    for (int i = 0; i < n; ++i) xt::wire::Store32<O>(bytes + 4 * i, ids[i]);
    WriteToClient(client, n * 4, ids);
  });
  XallocFree(ids);
  return client->noClientException;
}

int DispatchXCMisc(ClientRecord* client) {
  switch (static_cast<xcmisc::MinorOpcode>(client->requestBuffer[1])) {
    case xcmisc::MinorOpcode::GetVersion: return XCMiscGetVersion(client);
    case xcmisc::MinorOpcode::GetXIDRange: return XCMiscGetXIDRange(client);
    case xcmisc::MinorOpcode::GetXIDList: return XCMiscGetXIDList(client);
    default: break;
  }
  return BadRequest;
}

int DispatchSwappedXCMisc(ClientRecord* client) {
  return SwapExtensionRequest(client, xt::wire::xc_misc::kModule, DispatchXCMisc);
}

// ---- MIT-SUNDRY-NONSTANDARD ----

int DispatchMITSundry(ClientRecord* client) {
  switch (static_cast<sundry::MinorOpcode>(client->requestBuffer[1])) {
    case sundry::MinorOpcode::SetBugMode: {
      sundry::SetBugMode r(client);
      if (!r.sizeMatches()) return BadLength;
      uint8_t on = r.on();
      if (on > 1) {
        client->errorValue = on;
        return BadValue;
      }
      BugCompatibilityMode = on;
      return client->noClientException;
    }
    case sundry::MinorOpcode::GetBugMode: {
      if (!sundry::GetBugMode(client).sizeMatches()) return BadLength;
      return xt::wire::WriteReplyInClientOrder<sundry::ordered::GetBugModeReply>(
          client, [&](auto& rep) { rep.on(BugCompatibilityMode ? 1 : 0); });
    }
    default: break;
  }
  return BadRequest;
}

int DispatchSwappedMITSundry(ClientRecord* client) { return DispatchMITSundry(client); }

// ---- session resume ----

// Copies a NUL-terminated text of the request, bounded by the request's
// end and by the destination.
void CopyBoundedText(const xt::wire::Bytes<xt::wire::Lsb>& text, char* out, size_t size) {
  size_t n = 0;
  while (n + 1 < size && n < text.size() && text[n]) {
    out[n] = static_cast<char>(text[n]);
    ++n;
  }
  out[n] = 0;
}

// The configuration library is told the state: the zone while the session
// is materialised, an empty one once it is not.
void ReportResumeState() {
  if (ResumeState == 1)
    VizResumeState(gCoreSettings.profileName, ResumeZoneName);
  else if (ResumeState == 2 || ResumeState == 3)
    VizResumeState(gCoreSettings.profileName, "");
}

// The resume state belongs to the server's session-resume client; any
// other client could otherwise rewrite it. A local, trusted client counts
// as that client.
bool MayWriteResumeState(ClientRecord* client) { return client->trustLevel == XSecurityClientTrusted; }

int DispatchResume(ClientRecord* client) {
  switch (static_cast<resume::MinorOpcode>(client->requestBuffer[1])) {
    case resume::MinorOpcode::QueryVersion: {
      if (!resume::QueryVersion(client).sizeMatches()) return BadLength;
      return xt::wire::WriteReplyInClientOrder<resume::ordered::QueryVersionReply>(client, [&](auto& rep) {
        rep.majorVersion(1);
        rep.minorVersion(0);
      });
    }
    case resume::MinorOpcode::StoreName: {
      resume::StoreName r(client);
      if (!r.sizeAtLeast()) return BadLength;
      if (!MayWriteResumeState(client)) return BadAccess;
      CopyBoundedText(r.name(), ResumeZoneName, sizeof ResumeZoneName);
      return client->noClientException;
    }
    case resume::MinorOpcode::SetState: {
      resume::SetState r(client);
      if (!r.sizeAtLeast()) return BadLength;
      if (!MayWriteResumeState(client)) return BadAccess;
      if (r.hasWord() == 1) {
        char word[16];
        CopyBoundedText(r.word(), word, sizeof word);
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
    default: break;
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
