// Host access control: the list of hosts allowed to connect, the server's
// own addresses, the local-host permission, and the operations behind
// ChangeHosts, ListHosts and SetAccessControl.
#pragma once

#include <cstdint>
#include <cstdio>

struct ClientRecord;

// X host families, on the wire and in both lists.
enum : int {
  HostFamilyInternet = 0,
  HostFamilyDECnet = 1,
  HostFamilyChaos = 2,
  HostFamilySPX = 100,
  HostFamilyLocalHost = 252,
  HostFamilyLocal = 256,  // internal: a connection from this machine
  HostFamilyUnknown = -1,
};

struct HostEntry {
  HostEntry* next;
  int16_t family;
  uint16_t length;
  uint8_t* address;  // the bytes right after the entry
};

int IsHostRefused(const uint8_t* peer, int length);
const char* FindCharInString(const char* string, int character);
int AddHostOnce(int family, const uint8_t* address, unsigned length);
void ReloadHostAccessList();
void AllowLocalHost();
void DisableLocalHostAccess();
void SetHostAccessByXdmcp();
void ClearHostAccessFlags();
void SetHostAccessControl(bool on);
bool IsHostAccessControlOn();
// family: the communications library's; name null for this machine's own.
void AddOwnAddressesOfFamily(int family, const char* name);
void DefineConfiguredHostName();
// The host name whose addresses count as the server's own besides the
// machine's (null or empty: none).
void SetConfiguredHostName(const char* name);
void AddSelfAddress(const uint8_t* socketAddress, int length);
void RebuildSelfHosts();
// The profile's access-control word, hosts file and addresses changed:
// host checking follows bit 0, the access list is read again and the
// server's own addresses rebuilt.
void ApplyHostAccessSettings();
void AddOwnAddressesToAccess();
bool IsSelfAddress(int family, unsigned length, const uint8_t* address);
int MayChangeHostAccess(ClientRecord* client);
int AddAccessHost(ClientRecord* client, int family, unsigned length, const uint8_t* address);
int RemoveAccessHost(ClientRecord* client, int family, unsigned length, const uint8_t* address);
// The list in ListHosts form; data is from Xalloc (null for an empty list).
int ListAccessHosts(uint8_t** data, int* count, int* length, bool* enabled);
int SetAccessControlMode(ClientRecord* client, bool on);
int SocketAddressToFamily(const uint8_t* socketAddress, int* length, const uint8_t** address);
int HostAddressLength(int family, const uint8_t* address, unsigned length);
// Opens a settings file for reading: a regular file only, else null.
FILE* OpenRegularFile(const char* path, const char* mode);
// The client's peer address from the communications library; false for a
// client without a socket or when it cannot be had.
bool GetClientPeerAddress(ClientRecord* client, uint8_t* out, int* length);
// Writes a PrintAudit line (the SECURITY extension's, else the log while the
// audit level is not 0).
void PrintAuditLine(const char* format, int clientIndex);

// Tests: the lists as they stand.
const HostEntry* AccessHostList();
const HostEntry* SelfHostList();
bool LocalHostPermitted();
void FreeHostListsForTest();
