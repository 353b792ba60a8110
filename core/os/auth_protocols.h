// The operations of each authorization protocol, gathered into the table of
// auth.cpp.
#pragma once

#include <cstdint>

// Declares the entry points of three authorization protocols as plain functions over a byte count
// and a byte pointer. The cookie and key groups can each add, check, reset, look up and remove
// entries, and entries are tied to a numeric id; the query protocol has a check alone. Checks also
// take the client and a place for the refusal text.
struct ClientRecord;

// MIT-MAGIC-COOKIE-1 (auth_cookie.cpp).
int MitAddCookie(unsigned length, const uint8_t* data, uint32_t id);
int MitCheckCookie(unsigned length, const uint8_t* data, ClientRecord* client, const char** reason);
void MitResetCookies();
int MitCookieToId(unsigned length, const uint8_t* data);
int MitCookieFromId(uint32_t id, unsigned* length, const uint8_t** data);
int MitRemoveCookie(unsigned length, const uint8_t* data);
int MitGenerateCookie(unsigned length, const uint8_t* data, uint32_t id, unsigned* lengthOut,
                      const uint8_t** dataOut);

// XDM-AUTHORIZATION-1 (auth_xdm.cpp).
int XdmAddKey(unsigned length, const uint8_t* data, uint32_t id);
int XdmCheckAuthorization(unsigned length, const uint8_t* data, ClientRecord* client, const char** reason);
void XdmResetKeys();
int XdmAuthorizationToId(unsigned length, const uint8_t* data);
// The bytes handed out belong to the stored key and last only until it is removed or reset.
int XdmKeyFromId(uint32_t id, unsigned* length, const uint8_t** data);
int XdmRemoveKey(unsigned length, const uint8_t* data);

// XC-QUERY-SECURITY-1 (auth_query.cpp).
int SecurityQueryCheck(unsigned length, const uint8_t* data, ClientRecord* client, const char** reason);
