// The records the window manager fills for the host.
#include "host/host_links.h"

#include "host/wm_atoms.h"

HostWmHooks gHostWmHooks;
Atom WmAtoms[kWmAtomCount];
