// Puts the machine-independent window-tree procedures into the core's hook
// record (core/protocol/window_tree_hooks.h); the screen's set-up calls it
// where it installs the marking, revalidation and exposure procedures.
#pragma once

void miInstallWindowTreeHooks();
