// The host access requests: ChangeHosts (109), ListHosts (110) and
// SetAccessControl (111), for clients of either byte order.
#pragma once

#include <cstdint>

struct ClientRecord;

int HandleChangeHosts(ClientRecord* client);
int HandleListHosts(ClientRecord* client);
int HandleSetAccessControl(ClientRecord* client);
int HandleSwappedChangeHosts(ClientRecord* client);
// Adds the three to the core request table; called before the request
// vectors are built.
void RegisterHostAccessRequests();
// Writes a ListHosts host list to a client of the other byte order.
int WriteSwappedHostList(ClientRecord* client, int n, void* data);
