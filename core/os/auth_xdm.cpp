// XDM-AUTHORIZATION-1: DES keys, each with its rho, that decrypt a client's
// 24-byte authenticator {rho, address, time, zeros}; the authenticators
// already accepted, to refuse replays; the clock offset to the manager.
// And XDM-AUTHENTICATION-1, the key XDMCP receives those keys under.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

#include <cstring>
#include <ctime>

#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/auth_protocols.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp.h"


namespace {

// Keeps a list of {rho, DES key, id} records and tries them in turn on a client's authenticator
// until one decrypts to a valid plaintext. The check and the id look-up share
// ValidateAuthenticator, which also fixes the clock offset on first use and drops old replay
// entries, so even a look-up can change shared state. Keys that come over XDMCP pass through
// AddFromXdmcp, which decrypts them and raises gKeyFromXdmcp for XdmAddKey.
// SetXdmAuthenticationKey has to run before an XDMCP exchange, because it sets the shared key,
// generates gRho and registers the three callbacks.
constexpr unsigned kAuthenticatorLength = 24;
// Longer than kMaxClockSkew, so an entry cannot age out while its timestamp would still be
// accepted: at 1300 seconds off it is still listed, yet already refused for its time.
constexpr int64_t kReplayWindow = 1500;  // seconds an accepted authenticator is remembered
constexpr int64_t kMaxClockSkew = 1200;

struct XdmKey {
  XdmKey* next;
  uint8_t rhoAndKey[16];  // rho, then the DES key (its first byte 0)
  uint32_t id;
};

struct SeenAuthenticator {
  SeenAuthenticator* next;
  uint8_t rho[8];
  uint8_t address[6];
  uint32_t time;
};

XdmKey* gKeys = nullptr;
SeenAuthenticator* gSeen = nullptr;
int64_t gClockOffset = 0;
bool gClockOffsetTaken = false;
int64_t (*gTestClock)() = nullptr;

// XDM-AUTHENTICATION-1.
XdmAuthKeyRec gAuthenticationKey;
XdmAuthKeyRec gRho;  // of the current XDMCP exchange
// True only while AddFromXdmcp calls AddAuthEntry; it changes how XdmAddKey reads 16 bytes.
bool gKeyFromXdmcp = false;

int64_t LocalSeconds() { return gTestClock ? gTestClock() : static_cast<int64_t>(time(nullptr)); }

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Works on copies because XdmcpUnwrap takes non-const pointers. The length must not exceed
// kAuthenticatorLength, the size of the input copy; callers pass 24 or 8.
void Decrypt(const uint8_t* in, const uint8_t* key, uint8_t* out, unsigned length) {
  uint8_t input[kAuthenticatorLength];
  uint8_t wrapper[8];
  std::memcpy(input, in, length);
  std::memcpy(wrapper, key, 8);
  XdmcpUnwrap(input, wrapper, out, static_cast<int>(length));
  explicit_bzero(wrapper, sizeof wrapper);
}

// Checks a decrypted authenticator against a key's rho and the client; on
// success *stamp holds what identifies it.
bool ValidateAuthenticator(const uint8_t* plain, unsigned length, const uint8_t* rho, ClientRecord* client,
                           const char** reason, SeenAuthenticator* stamp) {
  auto fail = [&](const char* text) {
    if (reason) *reason = text;
    return false;
  };
  if (length != kAuthenticatorLength) return fail("Bad XDM authorization key length");
  static const uint8_t kZeros[6] = {};
  // This is how the right key is recognised: a wrong one is very unlikely to yield both the
  // expected rho and six trailing zeros.
  if (!SecretsEqual(plain, rho, 8) || std::memcmp(plain + 18, kZeros, 6) != 0)
    return fail("Invalid XDM-AUTHORIZATION-1 key value");
  if (client) {
    uint8_t peer[32];
    int peerLength = sizeof peer;
    // Only a peer whose family word is 2 is compared, and only by the four address bytes; bytes 12
    // and 13 of the authenticator are not matched against the connection. Other peers skip this
    // test.
    if (GetClientPeerAddress(client, peer, &peerLength) && peerLength >= 8 && (peer[0] | (peer[1] << 8)) == 2 &&
        std::memcmp(peer + 4, plain + 8, 4) != 0)
      return fail("Invalid XDM-AUTHORIZATION-1 key value");
  }
  // The time is stored most significant byte first: 00 00 01 2C gives 300.
  uint32_t stampTime = (uint32_t{plain[14]} << 24) | (uint32_t{plain[15]} << 16) | (uint32_t{plain[16]} << 8) |
                       uint32_t{plain[17]};
  int64_t local = LocalSeconds();
  // The first authenticator with the right rho sets the offset. With a stamp of 1000 at local time
  // 400 the offset is 600, so local time 500 later counts as 1100.
  if (!gClockOffsetTaken) {
    gClockOffset = int64_t{stampTime} - local;
    gClockOffsetTaken = true;
  }
  int64_t now = local + gClockOffset;
  for (SeenAuthenticator** link = &gSeen; *link;) {
    SeenAuthenticator* s = *link;
    if (Distance(int64_t{s->time}, now) > kReplayWindow) {
      *link = s->next;
      XallocFree(s);
    } else {
      // Advance only past an entry that stays; after a removal the same link already leads to the
      // next one.
      link = &s->next;
    }
  }
  if (Distance(int64_t{stampTime}, now) > kMaxClockSkew) return fail("Excessive XDM-AUTHORIZATION-1 time offset");
  // A replay matches in time, rho and all six address bytes, so two clients may share a second if
  // their address fields differ.
  for (SeenAuthenticator* s = gSeen; s; s = s->next)
    if (s->time == stampTime && std::memcmp(s->rho, plain, 8) == 0 && std::memcmp(s->address, plain + 8, 6) == 0)
      return fail("XDM authorization key matches an existing client!");
  if (stamp) {
    std::memcpy(stamp->rho, plain, 8);
    std::memcpy(stamp->address, plain + 8, 6);
    stamp->time = stampTime;
  }
  return true;
}

XdmKey* FindKey(const uint8_t* rho, const uint8_t* key) {
  for (XdmKey* k = gKeys; k; k = k->next)
    if (SecretsEqual(k->rhoAndKey, rho, 8) && SecretsEqual(k->rhoAndKey + 8, key, 8)) return k;
  return nullptr;
}

void FreeKey(XdmKey* k) {
  explicit_bzero(k->rhoAndKey, sizeof k->rhoAndKey);
  XallocFree(k);
}

// The peer proves it holds the authentication key by returning gRho plus one, encrypted;
// decrementing the decrypted value must give gRho back. The decrypted, undecremented bytes replace
// the caller's data even when the comparison fails.
int ValidateFromXdmcp(ARRAY8Ptr data, int packetType) {
  if (packetType != 8 || !data || data->length != 8 || !data->data) return 0;
  uint8_t plain[8];
  Decrypt(data->data, gAuthenticationKey.data, plain, 8);
  std::memcpy(data->data, plain, 8);
  XdmAuthKeyRec value;
  std::memcpy(value.data, plain, 8);
  XdmcpDecrementKey(&value);
  bool ok = SecretsEqual(value.data, gRho.data, 8);
  explicit_bzero(plain, sizeof plain);
  return ok ? 1 : 0;
}

int GenerateForXdmcp(ARRAY8Ptr out, int packetType) {
  out->length = 0;
  out->data = nullptr;
  // Other packet types succeed with an empty array, which is not an error.
  if (packetType != 7) return 1;
  if (!XdmcpAllocARRAY8(out, 8)) return 0;
  uint8_t wrapper[8];
  std::memcpy(wrapper, gAuthenticationKey.data, 8);
  XdmcpWrap(gRho.data, wrapper, out->data, 8);
  explicit_bzero(wrapper, sizeof wrapper);
  return 1;
}

// Decrypts in place, so the caller's buffer holds the plain key afterwards. The ciphertext is
// copied first to keep input and output apart. Lengths must be whole 8-byte DES blocks.
int AddFromXdmcp(unsigned nameLength, const char* name, unsigned dataLength, uint8_t* data) {
  if (dataLength % 8 != 0 || dataLength > 0xFFFF || (dataLength && !data)) return 0;
  if (dataLength) {
    auto* input = static_cast<uint8_t*>(Xalloc(dataLength));
    if (!input) return 0;
    std::memcpy(input, data, dataLength);
    uint8_t wrapper[8];
    std::memcpy(wrapper, gAuthenticationKey.data, 8);
    XdmcpUnwrap(input, wrapper, data, static_cast<int>(dataLength));
    explicit_bzero(wrapper, sizeof wrapper);
    explicit_bzero(input, dataLength);
    XallocFree(input);
  }
  gKeyFromXdmcp = true;
  int r = AddAuthEntry(nameLength, name, dataLength, data);
  gKeyFromXdmcp = false;
  return r;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Eight bytes are a key to pair with gRho; sixteen from elsewhere than XDMCP are rho followed by
// the key. Returns 1 when the key is stored or already present, and a duplicate keeps its first
// id.
int XdmAddKey(unsigned length, const uint8_t* data, uint32_t id) {
  uint8_t rho[8], key[8];
  if (length == 8) {
    std::memcpy(rho, gRho.data, 8);
    std::memcpy(key, data, 8);
  } else if (length == 16 && gKeyFromXdmcp) {
    std::memcpy(rho, gRho.data, 8);
    std::memcpy(key, data, 8);
    // Only the first eight of the sixteen bytes are used here, and the leading byte is cleared so
    // that the test below accepts the key.
    key[0] = 0;
  } else if (length == 16) {
    std::memcpy(rho, data, 8);
    std::memcpy(key, data + 8, 8);
  } else {
    return 0;
  }
  int r = 0;
  if (key[0] == 0) {
    if (FindKey(rho, key)) {
      r = 1;
    } else if (auto* k = static_cast<XdmKey*>(Xalloc(sizeof(XdmKey)))) {
      std::memcpy(k->rhoAndKey, rho, 8);
      std::memcpy(k->rhoAndKey + 8, key, 8);
      k->id = id;
      k->next = gKeys;
      gKeys = k;
      r = 1;
    }
  }
  explicit_bzero(key, sizeof key);
  return r;
}

// Tries the keys newest first and returns the id of the first that validates. The reason text is
// rewritten by each failing key, so it describes the last failure and may be set even when a later
// key succeeds.
int XdmCheckAuthorization(unsigned length, const uint8_t* data, ClientRecord* client, const char** reason) {
  if (length % 8 != 0) return kAuthIdNone;
  for (XdmKey* k = gKeys; k; k = k->next) {
    uint8_t plain[kAuthenticatorLength] = {};
    // Any other length leaves plain zeroed, and ValidateAuthenticator refuses it by its length
    // before looking at the bytes.
    if (length == kAuthenticatorLength) Decrypt(data, k->rhoAndKey + 8, plain, length);
    SeenAuthenticator stamp{};
    bool ok = ValidateAuthenticator(plain, length, k->rhoAndKey, client, reason, &stamp);
    explicit_bzero(plain, sizeof plain);
    if (!ok) continue;
    if (auto* s = static_cast<SeenAuthenticator*>(Xalloc(sizeof(SeenAuthenticator)))) {
      *s = stamp;
      s->next = gSeen;
      gSeen = s;
    }
    return static_cast<int>(k->id);
  }
  return kAuthIdNone;
}

// The authenticators already accepted outlive a reset: a server that resets
// when its last client leaves must not take a replay afterwards. They age
// out by themselves.
void XdmResetKeys() {
  while (gKeys) {
    XdmKey* k = gKeys;
    gKeys = k->next;
    FreeKey(k);
  }
}

// Validates without a client, so the peer address is not compared, and records nothing for replay.
// An authenticator already accepted by XdmCheckAuthorization matches its own entry and finds no
// id.
int XdmAuthorizationToId(unsigned length, const uint8_t* data) {
  if (length % 8 != 0) return kAuthIdNone;
  for (XdmKey* k = gKeys; k; k = k->next) {
    uint8_t plain[kAuthenticatorLength] = {};
    if (length == kAuthenticatorLength) Decrypt(data, k->rhoAndKey + 8, plain, length);
    bool ok = ValidateAuthenticator(plain, length, k->rhoAndKey, nullptr, nullptr, nullptr);
    explicit_bzero(plain, sizeof plain);
    if (ok) return static_cast<int>(k->id);
  }
  return kAuthIdNone;
}

int XdmKeyFromId(uint32_t id, unsigned* length, const uint8_t** data) {
  for (XdmKey* k = gKeys; k; k = k->next) {
    if (k->id != id) continue;
    *length = 16;
    *data = k->rhoAndKey;
    return 1;
  }
  return 0;
}

int XdmRemoveKey(unsigned length, const uint8_t* data) {
  const uint8_t* rho;
  const uint8_t* key;
  if (length == 8) {
    rho = gRho.data;
    key = data;
  } else if (length == 16) {
    rho = data;
    key = data + 8;
  } else {
    return 0;
  }
  // Walking by link lets the head and later nodes be unlinked in the same way.
  for (XdmKey** link = &gKeys; *link; link = &(*link)->next) {
    XdmKey* k = *link;
    if (!SecretsEqual(k->rhoAndKey, rho, 8) || !SecretsEqual(k->rhoAndKey + 8, key, 8)) continue;
    *link = k->next;
    FreeKey(k);
    return 1;
  }
  return 0;
}

// Accepts either hex digits after 0x or plain text; unfilled bytes stay zero. For example, 0x0012
// gives 00 12 and six zeros.
void SetXdmAuthenticationKey(const char* text, int length) {
  std::memset(gAuthenticationKey.data, 0, 8);
  if (!text || length < 0) length = 0;
  if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    int byte = 0;
    // Digits are taken in pairs from byte 0, so an odd last digit is ignored, and the first bad
    // pair ends the key.
    for (int i = 2; i + 1 < length && byte < 8; i += 2) {
      int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
      if (hi < 0 || lo < 0) break;
      gAuthenticationKey.data[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    }
  } else {
    // Text starts at byte 1, keeping byte 0 zero as in the DES keys above, so at most seven
    // characters count.
    for (int i = 0; i < length && i < 7 && text[i]; ++i) gAuthenticationKey.data[i + 1] = static_cast<uint8_t>(text[i]);
  }
  // Generated before the registration, which passes its bytes along.
  XdmcpGenerateKey(&gRho);
  XdmcpRegisterAuthentication("XDM-AUTHENTICATION-1", 20, gRho.data, 8, ValidateFromXdmcp, GenerateForXdmcp,
                                AddFromXdmcp);
}

void ForgetXdmClockOffsetForTest() {
  gClockOffset = 0;
  gClockOffsetTaken = false;
  while (gSeen) {
    SeenAuthenticator* s = gSeen;
    gSeen = s->next;
    XallocFree(s);
  }
}

void SetXdmClockForTest(int64_t (*clock)()) { gTestClock = clock; }
