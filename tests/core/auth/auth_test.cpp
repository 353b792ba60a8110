// The authorization protocols and the authorization file, called directly.
#define HASXDMAUTH 1
#include <X11/Xauth.h>
#include <X11/Xdmcp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth_fixture.h"
#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/settings.h"

using namespace authtest;

namespace {

const std::string kMit = "MIT-MAGIC-COOKIE-1";
const std::string kXdm = "XDM-AUTHORIZATION-1";
const std::string kQuery = "XC-QUERY-SECURITY-1";

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

int Check(const std::string& name, const Bytes& data, ClientRecord* client = nullptr, const char** reason = nullptr) {
  return CheckConnectionAuth(static_cast<unsigned>(name.size()), name.data(), static_cast<unsigned>(data.size()),
                             reinterpret_cast<const char*>(data.data()), client, reason);
}

int Add(const std::string& name, const Bytes& data) {
  return AddAuthEntry(static_cast<unsigned>(name.size()), name.data(), static_cast<unsigned>(data.size()), data.data());
}

int Remove(const std::string& name, const Bytes& data) {
  return DeleteAuthEntry(static_cast<unsigned>(name.size()), name.data(), static_cast<unsigned>(data.size()),
                         data.data());
}

// Tells three outcomes apart: any ID other than -1 is "accepted", a refusal with a text gives that
// text, and a refusal that leaves the pointer null gives "(none)". ID 0 counts as accepted because
// a passed security query returns it.
std::string Reason(const std::string& name, const Bytes& data, ClientRecord* client = nullptr) {
  const char* reason = nullptr;
  int id = Check(name, data, client, &reason);
  if (id != -1) return "accepted";
  return reason ? reason : "(none)";
}

// ---- MIT-MAGIC-COOKIE-1 ----

using AuthCookies = AuthEnvironment;

// The refused cookies are one byte short, one byte long, different in the case of the last letter,
// and empty, so neither a matching prefix nor a matching length is enough.
TEST_F(AuthCookies, MatchedByLengthAndBytes) {
  Bytes cookie = B("0123456789abcdef");
  ASSERT_EQ(Add(kMit, cookie), 1);
  int id = Check(kMit, cookie);
  ASSERT_NE(id, -1);
  EXPECT_EQ(Reason(kMit, B("0123456789abcde")), "Invalid MIT-MAGIC-COOKIE-1 key");
  EXPECT_EQ(Reason(kMit, B("0123456789abcdefX")), "Invalid MIT-MAGIC-COOKIE-1 key");
  EXPECT_EQ(Reason(kMit, B("0123456789abcdeF")), "Invalid MIT-MAGIC-COOKIE-1 key");
  EXPECT_EQ(Reason(kMit, {}), "Invalid MIT-MAGIC-COOKIE-1 key");

  unsigned nameLength = 0, dataLength = 0;
  const char* name = nullptr;
  const uint8_t* data = nullptr;
  ASSERT_EQ(AuthNameAndDataForID(static_cast<uint32_t>(id), &nameLength, &name, &dataLength, &data), 1);
  EXPECT_EQ(std::string(name, nameLength), kMit);
  EXPECT_EQ(Bytes(data, data + dataLength), cookie);

  // The same cookie again is kept once: one removal takes it away.
  ASSERT_EQ(Add(kMit, cookie), 1);
  EXPECT_EQ(Check(kMit, cookie), id);
  EXPECT_EQ(Remove(kMit, cookie), 1);
  EXPECT_EQ(Remove(kMit, cookie), 0);
  EXPECT_EQ(Check(kMit, cookie), -1);
}

TEST_F(AuthCookies, AnEmptyCookieIsNoCookie) {
  // If an empty cookie could be stored, a client that sends no data would match it.
  EXPECT_EQ(Add(kMit, {}), 0);
  EXPECT_EQ(Reason(kMit, {}), "Invalid MIT-MAGIC-COOKIE-1 key");
}

// A missing reason sets an unknown name apart from a known protocol that rejects the data. Names
// must match over their full length.
TEST_F(AuthCookies, UnknownAndEmptyNamesHaveNoReason) {
  EXPECT_EQ(Add("NO-SUCH-PROTOCOL", B("x")), 0);
  EXPECT_EQ(Reason("NO-SUCH-PROTOCOL", B("x")), "(none)");
  EXPECT_EQ(Reason("", B("x")), "(none)");
  // A name that is only a prefix of a protocol's is not that protocol.
  EXPECT_EQ(Reason("MIT-MAGIC-COOKIE", B("x")), "(none)");
  EXPECT_EQ(Reason("MIT-MAGIC-COOKIE-1X", B("x")), "(none)");
  EXPECT_EQ(Remove("NO-SUCH-PROTOCOL", B("x")), 0);
}

TEST_F(AuthCookies, GeneratedCookiesAreRandomAndStored) {
  unsigned n1 = 0, n2 = 0;
  const uint8_t* d1 = nullptr;
  const uint8_t* d2 = nullptr;
  Bytes seed = B("seed");
  // 18 is the length of the protocol name and 4 that of the seed. Both calls pass the same seed,
  // so the cookies must differ through something else.
  int id1 = GenerateAuthEntry(18, kMit.data(), 4, seed.data(), &n1, &d1);
  int id2 = GenerateAuthEntry(18, kMit.data(), 4, seed.data(), &n2, &d2);
  ASSERT_NE(id1, -1);
  ASSERT_NE(id2, -1);
  EXPECT_NE(id1, id2);
  ASSERT_EQ(n1, 16u);
  ASSERT_EQ(n2, 16u);
  Bytes c1(d1, d1 + 16), c2(d2, d2 + 16);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(Check(kMit, c1), id1);
  EXPECT_EQ(Check(kMit, c2), id2);
  // The protocols that cannot generate.
  EXPECT_EQ(GenerateAuthEntry(19, kXdm.data(), 4, seed.data(), &n1, &d1), -1);
  EXPECT_EQ(GenerateAuthEntry(19, kQuery.data(), 4, seed.data(), &n1, &d1), -1);
}

TEST(GenerateRandomBytes, XorsFreshBytesIntoTheBuffer) {
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(GenerateRandomBytes(sizeof a, a));
  ASSERT_TRUE(GenerateRandomBytes(sizeof b, b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  uint8_t zero[64] = {};
  EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
  uint8_t c[64];
  std::memcpy(c, a, sizeof c);
  ASSERT_TRUE(GenerateRandomBytes(sizeof c, c));
  EXPECT_NE(std::memcmp(a, c, sizeof a), 0);
}

// b differs from a in the last byte and c in the first, so a comparison that skips either end
// fails. With length 3 the last byte of b is out of range, and with length 0 nothing is left to
// differ.
TEST(SecretsEqual, ComparesEveryByte) {
  const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5}, c[4] = {9, 2, 3, 4};
  EXPECT_TRUE(SecretsEqual(a, a, 4));
  EXPECT_FALSE(SecretsEqual(a, b, 4));
  EXPECT_FALSE(SecretsEqual(a, c, 4));
  EXPECT_TRUE(SecretsEqual(a, b, 3));
  EXPECT_TRUE(SecretsEqual(a, c, 0));
}

// ---- XDM-AUTHORIZATION-1 ----

int64_t gNow = 0;
int64_t TestClock() { return gNow; }

const Bytes kRho = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// Byte 0 must be 0, or adding the key to the protocol fails.
const Bytes kKey = {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
const Bytes kAddress = {10, 1, 2, 3, 0x17, 0x70};

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Builds what a client sends: 8 bytes of rho, 6 of address and port and 4 of time, high byte
// first, make 18 bytes; zeros fill them up to 24, three cipher blocks of 8, which are then
// encrypted with the key. A tail other than 0 spoils the last padding byte, which the server must
// notice after decryption.
Bytes Authenticator(const Bytes& key, const Bytes& rho, const Bytes& address, uint32_t time, uint8_t tail = 0) {
  Bytes plain = Concat(rho, address);
  for (int s : {24, 16, 8, 0}) plain.push_back(static_cast<uint8_t>(time >> s));
  plain.resize(24, 0);
  plain[23] = tail;
  Bytes out(24);
  Bytes k = key;
  XdmcpWrap(plain.data(), k.data(), out.data(), 24);
  return out;
}

class XdmAuth : public AuthEnvironment {
 protected:
  void SetUp() override {
    // The base setup clears the test clock and forgets any learned offset, so it has to run before
    // the clock is installed here.
    AuthEnvironment::SetUp();
    gNow = 1'000'000'000;
    SetXdmClockForTest(TestClock);
  }
};

// With no offset known yet, the first valid authenticator defines it: a client 10800 s ahead is
// accepted, and the server then judges times against its own clock plus 10800. The limit is 1200 s
// inclusive, so ahead + 1200 passes and ahead + 1201 does not.
TEST_F(XdmAuth, FirstAuthenticatorSetsTheClockOffset) {
  ASSERT_EQ(Add(kXdm, Concat(kRho, kKey)), 1);
  uint32_t ahead = static_cast<uint32_t>(gNow + 3 * 3600);
  Bytes first = Authenticator(kKey, kRho, kAddress, ahead);
  int id = Check(kXdm, first);
  EXPECT_NE(id, -1);
  // The server's clock now reads 3 h later: the local time is 3 h off.
  EXPECT_EQ(Reason(kXdm, Authenticator(kKey, kRho, kAddress, static_cast<uint32_t>(gNow))),
            "Excessive XDM-AUTHORIZATION-1 time offset");
  EXPECT_EQ(Reason(kXdm, Authenticator(kKey, kRho, kAddress, ahead + 1201)),
            "Excessive XDM-AUTHORIZATION-1 time offset");
  EXPECT_EQ(Check(kXdm, Authenticator(kKey, kRho, kAddress, ahead + 1200)), id);
  // This exact authenticator has been accepted before, so it counts as a replay although its time
  // is within the limit.
  EXPECT_EQ(Reason(kXdm, first), "XDM authorization key matches an existing client!");
  // Another address at the same time is another client.
  Bytes other = kAddress;
  // Turns port 0x1770 into 0x1771; the address is part of what identifies an earlier
  // authenticator.
  other[5] ^= 1;
  EXPECT_EQ(Check(kXdm, Authenticator(kKey, kRho, other, ahead)), id);
  // A reset drops the key, not the memory of what it let in.
  ResetAuthProtocols();
  EXPECT_EQ(Reason(kXdm, first), "(none)");
  ASSERT_EQ(Add(kXdm, Concat(kRho, kKey)), 1);
  EXPECT_EQ(Reason(kXdm, first), "XDM authorization key matches an existing client!");
  id = Check(kXdm, Authenticator(kKey, kRho, kAddress, ahead + 1));
  EXPECT_NE(id, -1);
  // Time goes on; the replay window and the skew limit both hold.
  gNow += 1000;
  // The adjusted server time is now ahead + 1000, so the first authenticator is 1000 s old: that
  // is within 1200, and it must still be remembered.
  EXPECT_EQ(Reason(kXdm, first), "XDM authorization key matches an existing client!");
  gNow += 300;
  // At 1300 s the refusal comes from the time limit instead, so a replay fails at either age.
  EXPECT_EQ(Reason(kXdm, first), "Excessive XDM-AUTHORIZATION-1 time offset");
}

TEST_F(XdmAuth, MalformedAuthenticatorsAreRefused) {
  EXPECT_EQ(Reason(kXdm, Authenticator(kKey, kRho, kAddress, static_cast<uint32_t>(gNow))), "(none)");
  ASSERT_EQ(Add(kXdm, Concat(kRho, kKey)), 1);
  uint32_t now = static_cast<uint32_t>(gNow);
  Bytes wrongRho = kRho;
  wrongRho[7] ^= 0x40;
  Bytes wrongKey = kKey;
  wrongKey[3] ^= 0x40;
  // Lengths of 16 and 32 are whole 8-byte blocks but not 24, and get a reason; 20 and 7 are not
  // multiples of 8 and get none. The other rows have the right length but a wrong rho, a padding
  // byte that is not 0, or a different key.
  struct Case {
    Bytes data;
    const char* reason;
  } cases[] = {
      {Bytes(16, 0), "Bad XDM authorization key length"},
      {Bytes(32, 0), "Bad XDM authorization key length"},
      {Bytes(20, 0), "(none)"},
      {Bytes(7, 0), "(none)"},
      {Authenticator(kKey, wrongRho, kAddress, now), "Invalid XDM-AUTHORIZATION-1 key value"},
      {Authenticator(kKey, kRho, kAddress, now, 1), "Invalid XDM-AUTHORIZATION-1 key value"},
      {Authenticator(wrongKey, kRho, kAddress, now), "Invalid XDM-AUTHORIZATION-1 key value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reason(kXdm, c.data), c.reason) << c.data.size();
  // None of these took the clock offset: a valid one far off still passes.
  EXPECT_NE(Check(kXdm, Authenticator(kKey, kRho, kAddress, now - 86400)), -1);
}

TEST_F(XdmAuth, KeysAreAddedAndRemovedByRhoAndKey) {
  std::vector<Bytes> keys;
  for (uint8_t i = 1; i <= 3; ++i) {
    Bytes rho = kRho, key = kKey;
    rho[0] = i;
    key[1] = i;
    keys.push_back(Concat(rho, key));
    ASSERT_EQ(Add(kXdm, keys.back()), 1);
  }
  EXPECT_EQ(Add(kXdm, Concat(kRho, Bytes{1, 2, 3, 4, 5, 6, 7, 8})), 0);  // key byte 0 must be 0
  EXPECT_EQ(Add(kXdm, Bytes(12, 0)), 0);
  // The middle pair goes, so the loop below can check that the pairs added before and after it
  // survive.
  EXPECT_EQ(Remove(kXdm, keys[1]), 1);
  EXPECT_EQ(Remove(kXdm, keys[1]), 0);
  uint32_t now = static_cast<uint32_t>(gNow);
  for (int i : {0, 2}) {
    Bytes rho(keys[i].begin(), keys[i].begin() + 8), key(keys[i].begin() + 8, keys[i].end());
    int id = Check(kXdm, Authenticator(key, rho, kAddress, now + static_cast<uint32_t>(i)));
    ASSERT_NE(id, -1) << i;
    unsigned nameLength = 0, dataLength = 0;
    const char* name = nullptr;
    const uint8_t* data = nullptr;
    ASSERT_EQ(AuthNameAndDataForID(static_cast<uint32_t>(id), &nameLength, &name, &dataLength, &data), 1);
    EXPECT_EQ(std::string(name, nameLength), kXdm);
    EXPECT_EQ(Bytes(data, data + dataLength), keys[i]);
  }
  Bytes rho1(keys[1].begin(), keys[1].begin() + 8), key1(keys[1].begin() + 8, keys[1].end());
  // Other keys are still stored, so the reason is an invalid value and not "(none)".
  EXPECT_EQ(Reason(kXdm, Authenticator(key1, rho1, kAddress, now)), "Invalid XDM-AUTHORIZATION-1 key value");
}

// XDMCP registers the XDM-AUTHENTICATION-1 hooks; here the test does.
struct RegisteredAuthentication {
  std::string name;
  Bytes data;
  XdmcpAuthValidator validator = nullptr;
  XdmcpAuthGenerator generator = nullptr;
  XdmcpAuthAdder adder = nullptr;
} gRegistered;

}  // namespace

// Defined outside the unnamed namespace so that the authorization code can link against it. It
// keeps the registered data and the three hooks, which the tests then call as XDMCP would.
void XdmcpRegisterAuthentication(const char* name, int nameLength, const uint8_t* data, int dataLength,
                                 XdmcpAuthValidator validator, XdmcpAuthGenerator generator, XdmcpAuthAdder adder) {
  gRegistered.name.assign(name, static_cast<size_t>(nameLength));
  gRegistered.data.assign(data, data + dataLength);
  gRegistered.validator = validator;
  gRegistered.generator = generator;
  gRegistered.adder = adder;
}

namespace {

// The key the generator encrypted rho with, found by decrypting its output
// with the candidate.
bool RequestDataUsesKey(const Bytes& key) {
  ARRAY8 out{};
  if (!gRegistered.generator(&out, 7) || out.length != 8) return false;
  Bytes k = key, plain(8);
  XdmcpUnwrap(out.data, k.data(), plain.data(), 8);
  XdmcpDisposeARRAY8(&out);
  return plain == gRegistered.data;
}

// Text starting with 0x or 0X is read as pairs of hex digits, up to 8 bytes, and the rest is zero:
// the odd 6 in 0x0123456 is dropped, and 0x01zz45 stops at the bad pair. Other text is copied from
// byte 1 on, at most 7 characters, with byte 0 left at 0.
TEST_F(XdmAuth, AuthenticationKeyFromText) {
  struct Case {
    const char* text;
    Bytes key;
  } cases[] = {
      {"0x0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"0X0123456789ABCDEF00", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"0x0123456", {0x01, 0x23, 0x45, 0, 0, 0, 0, 0}},
      {"0x01zz45", {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"abcdefghi", {0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
      {"ab", {0, 'a', 'b', 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Cleared so that a row cannot pass on what an earlier row registered.
    gRegistered = {};
    SetXdmAuthenticationKey(c.text, static_cast<int>(std::strlen(c.text)));
    ASSERT_EQ(gRegistered.name, "XDM-AUTHENTICATION-1");
    ASSERT_EQ(gRegistered.data.size(), 8u);
    EXPECT_TRUE(RequestDataUsesKey(c.key)) << c.text;
  }
}

TEST_F(XdmAuth, AuthenticationHooks) {
  const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  SetXdmAuthenticationKey("0x0123456789abcdef", 18);
  Bytes rho = gRegistered.data;
  ARRAY8 empty{};
  ASSERT_TRUE(gRegistered.generator(&empty, 9));
  EXPECT_EQ(empty.length, 0);

  // Accept carries rho + 1, encrypted.
  XdmAuthKeyRec next;
  std::memcpy(next.data, rho.data(), 8);
  XdmcpIncrementKey(&next);
  auto wrapped = [&](const Bytes& plain) {
    Bytes out(plain.size()), k = key, p = plain;
    XdmcpWrap(p.data(), k.data(), out.data(), static_cast<int>(plain.size()));
    return out;
  };
  Bytes accept = wrapped(Bytes(next.data, next.data + 8));
  // The array borrows the vector's storage, so it must not go to XdmcpDisposeARRAY8, which would
  // free it.
  ARRAY8 a{8, accept.data()};
  EXPECT_EQ(gRegistered.validator(&a, 8), 1);
  Bytes again = wrapped(Bytes(next.data, next.data + 8));
  ARRAY8 wrongType{8, again.data()};
  EXPECT_EQ(gRegistered.validator(&wrongType, 7), 0);
  // Wrapping rho unchanged reproduces the bytes the generator sends for type 7, so a mere echo is
  // refused.
  Bytes stale = wrapped(rho);
  ARRAY8 s{8, stale.data()};
  EXPECT_EQ(gRegistered.validator(&s, 8), 0);

  // A key received through XDMCP: its first byte is cleared and it pairs
  // with the exchange's rho.
  Bytes received = {0x5A, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes sent = wrapped(received);
  ASSERT_EQ(gRegistered.adder(19, kXdm.data(), 16, sent.data()), 1);
  Bytes storedKey = {0, 1, 2, 3, 4, 5, 6, 7};
  // Byte 0 came in as 0x5A, yet the key that works has 0 there; rho is the registered one, not
  // part of the received data.
  EXPECT_NE(Check(kXdm, Authenticator(storedKey, rho, kAddress, static_cast<uint32_t>(gNow))), -1);
  EXPECT_EQ(gRegistered.adder(19, kXdm.data(), 12, sent.data()), 0);
}

// ---- XC-QUERY-SECURITY-1 ----

using SecurityQuery = AuthEnvironment;

// In byte 0, bit 0 asks for a kind of policy that is not implemented, and decides the outcome even
// when bit 1 is set too. Bit 1 introduces a site policy: a permit (0) or deny (1) byte, a count,
// and that many strings, each with its length in front. The strings must use up the data exactly:
// {2, 1, 1, 9, ...} runs past the end, {2, 1, 0, 7} leaves a byte over, and both are invalid. No
// data at all is accepted like a single 0.
TEST_F(SecurityQuery, PolicyData) {
  struct Case {
    Bytes data;
    const char* reason;
  } cases[] = {
      {{}, "accepted"},
      {{0}, "accepted"},
      {{0, 0}, "invalid policy specification"},
      {{0, 9, 9}, "invalid policy specification"},
      {{1}, "security policy not implemented"},
      {{3, 1, 0}, "security policy not implemented"},
      {{2, 0, 1, 3, 'a', 'b', 'c'}, "policy violation"},  // permit, but the server has no site policy
      {{2, 1, 1, 3, 'a', 'b', 'c'}, "accepted"},          // deny
      {{2, 1, 0}, "accepted"},
      {{2, 1, 2, 3, 'a', 'b', 'c'}, "invalid policy specification"},
      {{2, 1, 1, 9, 'a', 'b', 'c'}, "invalid policy specification"},
      {{2, 1, 0, 7}, "invalid policy specification"},
      {{2, 1}, "invalid policy specification"},
      {{2, 1, 1}, "invalid policy specification"},
  };
  for (const Case& c : cases) {
    // A new client for each row, since an accepted query changes the client's state.
    SocketlessClient sc;
    EXPECT_EQ(Reason(kQuery, c.data, &sc.client), c.reason) << testing::PrintToString(c.data);
  }
}

TEST_F(SecurityQuery, AcceptedQueryAwaitsANewSetup) {
  for (bool swapped : {false, true}) {
    SocketlessClient sc(swapped);
    ASSERT_EQ(Check(kQuery, {}, &sc.client), 0);
    EXPECT_EQ(sc.client.clientState, ClientStateCheckingSecurity);
    // The swap flag is dropped because the client sends its setup again, and that states its byte
    // order anew.
    EXPECT_FALSE(sc.client.swapped);
    Bytes answer = swapped ? Bytes{2, 0, 0, 11, 0, 0, 0, 0} : Bytes{2, 0, 11, 0, 0, 0, 0, 0};
    EXPECT_EQ(sc.Output(), answer);
    // A request header left as unread input, with length 4 in units of 4 bytes: 16 bytes, of which
    // 4 are here, so 12 more have to arrive. That is the size of an X connection setup prefix.
    EXPECT_EQ(sc.UnreadInput(), (Bytes{1, 0, 4, 0}));
    sc.client.clientState = ClientStateCheckedSecurity;
    EXPECT_EQ(Reason(kQuery, {}, &sc.client), "repeated security check not permitted");
  }
  SetHostAccessControl(false);
  SocketlessClient sc;
  EXPECT_EQ(Reason(kQuery, {}, &sc.client), "server host access control is disabled");
  EXPECT_TRUE(sc.Output().empty());
}

// ---- the authorization file ----

struct Record {
  // 256 goes with a local host name, 65535 matches any host and 0 is an Internet address of 4 raw
  // bytes.
  uint16_t family;
  std::string address;
  std::string number;
  std::string name;
  std::string data;
};

void WriteAuthority(const std::string& path, const std::vector<Record>& records) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const Record& r : records) {
    Xauth a{};
    // Xauth holds non-const pointers, so it points at these copies; they must stay alive until
    // XauWriteAuth returns.
    std::string address = r.address, number = r.number, name = r.name, data = r.data;
    a.family = r.family;
    a.address_length = static_cast<unsigned short>(address.size());
    a.address = address.data();
    a.number_length = static_cast<unsigned short>(number.size());
    a.number = number.data();
    a.name_length = static_cast<unsigned short>(name.size());
    a.name = name.data();
    a.data_length = static_cast<unsigned short>(data.size());
    a.data = data.data();
    ASSERT_EQ(XauWriteAuth(f, &a), 1);
  }
  std::fclose(f);
}

std::string HostName() {
  // Zero-filled and read with one byte less than its size, so the name ends in 0 even when it is
  // cut short.
  char h[256] = {};
  gethostname(h, sizeof h - 1);
  return h;
}

std::string Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return std::string{char(a), char(b), char(c), char(d)}; }

class AuthFile : public AuthEnvironment {
 protected:
  void SetUp() override {
    // The base setup makes the directory and clears the authorization file setting, so the path is
    // set after it. The file itself does not exist until a test writes it.
    AuthEnvironment::SetUp();
    path_ = TempPath("authority");
    SetAuthorizationFile(path_.c_str());
  }
  std::string path_;
};

TEST_F(AuthFile, OnlyRecordsForThisDisplayAndMachineAreTaken) {
  // One of the server's own addresses.
  uint8_t self[16] = {2, 0, 0, 0, 198, 51, 100, 1};
  AddSelfAddress(self, 16);
  std::string me = std::to_string(kDisplay), other = std::to_string(kDisplay + 1);
  WriteAuthority(path_, {
                            {256, HostName(), me, kMit, "cookie-local-own"},
                            {256, HostName(), other, kMit, "cookie-other-dpy"},
                            {256, "some-other-host", me, kMit, "cookie-otherhost"},
                            {65535, "", me, kMit, "cookie-any-host"},
                            {0, Ip(127, 0, 0, 1), me, kMit, "cookie-loopback"},
                            {0, Ip(198, 51, 100, 1), me, kMit, "cookie-own-addr"},
                            {0, Ip(203, 0, 113, 9), me, kMit, "cookie-foreign"},
                            {256, HostName(), me, "NO-SUCH-PROTOCOL", "cookie-unknown"},
                        });
  // Taken are the records for the own host name, any host, the loopback address and the registered
  // own address. Another display, host or address and an unknown protocol do not count.
  EXPECT_EQ(ReadAuthorizationFile(), 4);
  for (const char* ok : {"cookie-local-own", "cookie-any-host", "cookie-loopback", "cookie-own-addr"})
    EXPECT_EQ(Reason(kMit, B(ok)), "accepted") << ok;
  for (const char* bad : {"cookie-other-dpy", "cookie-otherhost", "cookie-foreign", "cookie-unknown"})
    EXPECT_EQ(Reason(kMit, B(bad)), "Invalid MIT-MAGIC-COOKIE-1 key") << bad;
}

TEST_F(AuthFile, LocalAccessFollowsTheFile) {
  std::string me = std::to_string(kDisplay);
  // Nothing usable: another display's key and an unknown protocol's.
  WriteAuthority(path_, {{256, HostName(), std::to_string(kDisplay + 1), kMit, "cookie-other-dpy"},
                         {256, HostName(), me, "NO-SUCH-PROTOCOL", "x"}});
  // The check itself is refused, but it makes the server read the file. As no usable key turns up,
  // local access is allowed.
  Check("", {});
  EXPECT_TRUE(LocalHostPermitted());
  WriteAuthority(path_, {{256, HostName(), me, kMit, "cookie-1"}});
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  timespec later[2] = {st.st_atim, st.st_mtim};
  // Both writes can fall within the same second, so the time stamp is moved on by hand to make the
  // file look newer.
  later[1].tv_sec += 10;
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), later, 0), 0);
  EXPECT_EQ(Reason(kMit, B("cookie-1")), "accepted");
  EXPECT_FALSE(LocalHostPermitted());
}

TEST_F(AuthFile, ReloadedOnlyWhenItsTimeStampGrows) {
  std::string me = std::to_string(kDisplay);
  WriteAuthority(path_, {{256, HostName(), me, kMit, "cookie-1"}});
  EXPECT_EQ(Reason(kMit, B("cookie-1")), "accepted");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // Rewritten with the old time stamp: not read again.
  WriteAuthority(path_, {{256, HostName(), me, kMit, "cookie-2"}});
  timespec same[2] = {st.st_atim, st.st_mtim};
  // Puts the old stamp back after the rewrite; the contents changed, but cookie-2 stays unknown.
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), same, 0), 0);
  EXPECT_EQ(Reason(kMit, B("cookie-2")), "Invalid MIT-MAGIC-COOKIE-1 key");
  // Touched: read again; the reload adds and keeps what it had.
  timespec later[2] = {st.st_atim, st.st_mtim};
  later[1].tv_sec += 10;
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), later, 0), 0);
  EXPECT_EQ(Reason(kMit, B("cookie-2")), "accepted");
  EXPECT_EQ(Reason(kMit, B("cookie-1")), "accepted");
  // A reset drops every key; the next check reads the file again.
  ResetAuthProtocols();
  EXPECT_EQ(Reason(kMit, B("cookie-2")), "accepted");
  // The file holds just cookie-2 by now; cookie-1 lived on in memory until the reset.
  EXPECT_EQ(Reason(kMit, B("cookie-1")), "Invalid MIT-MAGIC-COOKIE-1 key");
}

TEST_F(AuthFile, SettingsChangeDecidesLocalAccessAgain) {
  std::string me = std::to_string(kDisplay);
  WriteAuthority(path_, {{256, HostName(), me, "NO-SUCH-PROTOCOL", "x"}});
  Check("", {});
  EXPECT_TRUE(LocalHostPermitted());
  // The file is unchanged, yet the permission the rebuild clears comes back.
  gCoreSettings.accessControl = 0;
  ApplyHostAccessSettings();
  EXPECT_TRUE(LocalHostPermitted());
  EXPECT_FALSE(IsHostAccessControlOn());
  gCoreSettings.accessControl = 1;
  WriteAuthority(path_, {{256, HostName(), me, kMit, "cookie-1"}});
  ApplyHostAccessSettings();
  // The new key is found without moving the time stamp on by hand, and it withdraws the local
  // permission that the earlier file had given.
  EXPECT_FALSE(LocalHostPermitted());
  EXPECT_TRUE(IsHostAccessControlOn());
  EXPECT_EQ(Reason(kMit, B("cookie-1")), "accepted");
}

// Runs f on a thread of its own; false when it has not returned in time
// (the thread is then left behind: the test has failed anyway).
template <typename F>
bool ReturnsWithin(int ms, F f) {
  // Shared with the thread, so the promise survives if this function gives up first. A future
  // taken from a promise does not block in its destructor, unlike one from std::async.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, f] {
    f();
    done->set_value();
  }).detach();
  return finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

TEST_F(AuthFile, DevicesAreNotReadAsSettingsFiles) {
  // /dev/zero has no end, so reading it to the end would hang; the time limit turns that into a
  // failure.
  SetAuthorizationFile("/dev/zero");
  EXPECT_TRUE(ReturnsWithin(5000, [] { EXPECT_EQ(ReadAuthorizationFile(), 0); }));
  std::snprintf(gCoreSettings.hostsFile, sizeof gCoreSettings.hostsFile, "/dev/zero");
  EXPECT_TRUE(ReturnsWithin(5000, [] { ReloadHostAccessList(); }));
  gCoreSettings.hostsFile[0] = 0;
}

TEST_F(AuthFile, XdmKeysFromTheFile) {
  // This fixture does not install the test clock, so it is done here; teardown removes it.
  gNow = 2'000'000'000;
  SetXdmClockForTest(TestClock);
  std::string me = std::to_string(kDisplay);
  Bytes rhoKey = Concat(kRho, kKey);
  // The second record has 12 bytes where 16 are required; it must not keep the valid first one
  // from loading.
  WriteAuthority(path_, {{256, HostName(), me, kXdm, std::string(rhoKey.begin(), rhoKey.end())},
                         {256, HostName(), me, kXdm, std::string(12, 'x')}});
  EXPECT_NE(Check(kXdm, Authenticator(kKey, kRho, kAddress, static_cast<uint32_t>(gNow))), -1);
}

}  // namespace
