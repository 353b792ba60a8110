// Authorization: who may connect, by the protocol a client names, its LBX
// proxy or the host access list; the stored keys of each protocol, the
// authorization file, cookies made for the SECURITY extension, and the
// XDM-AUTHENTICATION-1 key XDMCP receives keys with.
#pragma once

#include <cstdint>

struct ClientRecord;
struct _ARRAY8;  // libXdmcp's ARRAY8

constexpr int kAuthIdNone = -1;

// One authorization protocol: its name and its operations on stored keys.
// An absent operation is null.
struct AuthProtocol {
  uint16_t nameLength;
  const char* name;
  int (*add)(unsigned length, const uint8_t* data, uint32_t id);
  int (*check)(unsigned length, const uint8_t* data, ClientRecord* client, const char** reason);
  void (*reset)();
  int (*toId)(unsigned length, const uint8_t* data);
  int (*fromId)(uint32_t id, unsigned* length, const uint8_t** data);
  int (*remove)(unsigned length, const uint8_t* data);
  int (*generate)(unsigned length, const uint8_t* data, uint32_t id, unsigned* lengthOut, const uint8_t** dataOut);
};

// Null when the client may connect, else the text of the refusal.
const char* AuthorizeConnectingClient(ClientRecord* client, unsigned nameLength, const char* name,
                                      unsigned dataLength, const char* data);
// The authorization id, or -1 (with *reason set when there is one).
int CheckConnectionAuth(unsigned nameLength, const char* name, unsigned dataLength, const char* data,
                        ClientRecord* client, const char** reason);
int ReadAuthorizationFile();
// "-auth": remembered here; without it the profile's "Authorization" is used.
void SetAuthorizationFile(const char* path);
const char* AuthorizationFilePath();
void ResetAuthProtocols();
int AuthNameAndDataForID(uint32_t id, unsigned* nameLength, const char** name, unsigned* dataLength,
                         const uint8_t** data);
int DeleteAuthEntry(unsigned nameLength, const char* name, unsigned dataLength, const uint8_t* data);
int AddAuthEntry(unsigned nameLength, const char* name, unsigned dataLength, const uint8_t* data);
int GenerateAuthEntry(unsigned nameLength, const char* name, unsigned dataLength, const uint8_t* data,
                      unsigned* lengthOut, const uint8_t** dataOut);
void AuditConnection(int clientIndex, bool accepted, const uint8_t* peer, int peerLength, unsigned nameLength,
                     const char* name);
// XORs bytes from the system's random source into the buffer; false when
// that source cannot be read.
bool GenerateRandomBytes(unsigned length, uint8_t* buffer);
// Whether two secrets of n bytes are equal, in time that depends on n only.
bool SecretsEqual(const uint8_t* a, const uint8_t* b, unsigned n);

// XDM-AUTHENTICATION-1, for XDMCP.
void SetXdmAuthenticationKey(const char* text, int length);
// The hooks XDMCP calls for an authentication it registered.
using XdmcpAuthValidator = int (*)(_ARRAY8* data, int packetType);
using XdmcpAuthGenerator = int (*)(_ARRAY8* dataOut, int packetType);
using XdmcpAuthAdder = int (*)(unsigned nameLength, const char* name, unsigned dataLength, uint8_t* data);

// The protocol table (auth_cookie.cpp, auth_xdm.cpp, auth_query.cpp hold
// the protocols themselves).
extern const AuthProtocol AuthProtocols[3];
const AuthProtocol* FindAuthProtocol(unsigned nameLength, const char* name);

// Tests: forget the XDM-AUTHORIZATION-1 clock offset and the authenticators
// accepted; the local clock of its validations (null: the real one).
void ForgetXdmClockOffsetForTest();
void SetXdmClockForTest(int64_t (*clock)());
