// The input-method server's side of the hook records the layers below it
// call it through.
#include "core/protocol/input_method_hooks.h"
#include "im/im.h"

namespace {

bool ImeIsPresent() { return ImePresent == 1; }

}  // namespace

void InstallInputMethodHooks() {
  gInputMethodHooks = {
      .focusChanged = IMServerFocusChanged,
      .initIme = InitIME,
      .imePresent = ImeIsPresent,
      .commitString = IMServerCommitString,
      .convertSelection = XimConvertSelection,
      .serverInit = IMServerInit,
      .serverFree = IMServerFree,
      .serverProc = IMServerProc,
      .destroyNotify = IMServerDestroyNotify,
  };
}
