// The host access requests: ChangeHosts (109), ListHosts (110) and
// SetAccessControl (111). Their swapped forms are the byte-order tables'.
#pragma once

struct ClientRecord;

int HandleChangeHosts(ClientRecord* client);
int HandleListHosts(ClientRecord* client);
int HandleSetAccessControl(ClientRecord* client);
// Adds the three to the core request table; called before the request
// vectors are built.
void RegisterHostAccessRequests();
