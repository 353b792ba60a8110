// What the window manager calls in other parts of the server: the clipboard
// bridge and the registry.
#pragma once

#include <cstdint>

#include "core/protocol/atom.h"
#include "core/protocol/events.h"
#include "platform/win32/registry.h"

// The clipboard bridge (host/clipboard.h); its start, stop and link are
// always there, the start pulling the rest in.
void RegisterClipboardConverters();
void RemoveClipboardConverters();
void SetClipboardSelectionName(const char* name);
void ClipLinkSelectionClear();
void ClipLinkSelectionRequest(const ProtocolEvent* event);
void ClipLinkSelectionNotify(const ProtocolEvent* event);
void ClipStampTransferDeleted(uint32_t window, Atom atom);

// The registry-key opener of the maker's library (0 on success; a root of 0
// lets it choose the root).
LONG YWMU_RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* out);
