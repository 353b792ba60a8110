// What the property code tells the host's clipboard link: the cut buffers
// it mirrors on the root and the bridge's own root property. The host fills
// gClipboardLink at start-up (InstallHostServices, host/services.h); an
// unset field is a server without the link, and the call is skipped.
#pragma once

#include "core/protocol/atom.h"

struct ClientRecord;

struct ClipboardLinkHooks {
  // Whether the root's property is a cut buffer the link mirrors.
  bool (*linkedCutBuffer)(Atom property);
  // A client changed such a cut buffer.
  void (*xChanged)(Atom property);
  // The link hands the X side's text over (Deactivate) or takes the host's
  // text before a client reads a cut buffer (Activate).
  void (*onDeactivate)();
  void (*onActivate)();
  // A client changed a root property: the bridge's own one is read (and
  // may be deleted).
  void (*rootPropertyChanged)(ClientRecord* client, Atom property);
};
extern ClipboardLinkHooks gClipboardLink;
