// Fills the hook records of the lower layers with the upper layers'
// routines. The program calls it once, before WinMain; test binaries call it
// before their first test.
#include "app/layer_hooks.h"

#include <iterator>

#include "core/base/host_services.h"
#include "core/os/security_hooks.h"
#include "core/os/wait.h"
#include "core/protocol/draw_device.h"
#include "core/protocol/extension.h"
#include "core/protocol/os_hooks.h"
#include "core/os/lbx_services.h"
#include "core/protocol/screen.h"
#include "ext/dbe/dbe.h"
#include "ext/lbx/lbx_hooks.h"
#include "ext/lbx/lbx_main.h"
#include "ext/security/security.h"
#include "ext/shape/shape.h"
#include "ext/small/small_extensions.h"
#include "ext/small/xie_loader.h"
#include "ext/sync/sync.h"
#include "fonts/font_hooks.h"
#include "gdi/copy_batch.h"
#include "gdi/device.h"
#include "gdi/device_hooks.h"
#include "gdi/images.h"
#include "glx/glx.h"
#include "host/hostwin.h"
#include "host/services.h"
#include "im/im.h"
#include "wm/wm.h"

namespace {

// The extensions in the order they register at start-up.
constexpr ExtensionStarter kExtensionStarters[] = {
    {EXT_RESUME, RegisterResumeExtension, nullptr, nullptr},
    {EXT_SHAPE, RegisterShapeExtension, nullptr, nullptr},
    {EXT_XTEST, RegisterXTestExtension, nullptr, nullptr},
    {EXT_BIGREQ, RegisterBigRequestsExtension, nullptr, nullptr},
    {0, RegisterSundryExtension, nullptr, nullptr},
    {EXT_XIE, LoadXieExtension, UnloadXieExtension, nullptr},
    {EXT_SYNC, RegisterSyncExtension, nullptr, nullptr},
    {EXT_XCMISC, RegisterXCMiscExtension, nullptr, nullptr},
    {EXT_LBX, RegisterLbxExtension, nullptr, nullptr},
    {EXT_DBE, RegisterDbeExtension, nullptr, nullptr},
    {EXT_SECURITY, RegisterSecurityExtension, nullptr, nullptr},
    {EXT_GLX, __glXExtensionInit, nullptr, CheckWindowsVersion},
};

// Hands over the starter table as a pointer and a row count, then fills three hook records. The
// table has static storage, so the pointer stays valid for the whole run, and std::size takes the
// count from the array, so a row added to the table is counted with no change here.
void InstallExtensionHooks() {
  SetExtensionStarters(kExtensionStarters, static_cast<int>(std::size(kExtensionStarters)));
  // Assigns the whole record, so a field left out of the list gets its default and loses whatever
  // it held before. A new field therefore needs its own line, placed where the record declares it,
  // because designated initialisers must follow declaration order.
  gSecurityHooks = {
      .printAudit = PrintAudit,
      .trustLevelMatches = SecurityTrustLevelMatches,
      .getSitePolicies = SecurityGetSitePolicies,
      .deviceAccessAllowed = SecurityDeviceAccessAllowed,
      .propertyAccess = SecurityPropertyAccess,
      .pointerMoveAllowed = SecurityPointerMoveAllowed,
      .blankTrustedAreas = SecurityBlankTrustedAreas,
  };
  // Filled unconditionally, whether or not the extension's own starter has run. Here a routine's
  // name is its field's name with Lbx in front, which helps when searching from a call through the
  // record to the code behind it.
  gLbxHooks = {
      .proxyClientOf = LbxProxyClientOf,
      .setClientSuspended = LbxSetClientSuspended,
      .readProxySocket = LbxReadProxySocket,
      .noteRequeuedInput = LbxNoteRequeuedInput,
      .pruneTagWaiters = LbxPruneTagWaiters,
      .fontClosed = LbxFontClosed,
      .invalidateModifierMap = LbxInvalidateModifierMap,
      .invalidateKeyboardMap = LbxInvalidateKeyboardMap,
      .recordExtension = LbxRecordExtension,
      .setExtensionTrust = LbxSetExtensionTrust,
      .freeExtensionList = LbxFreeExtensionList,
      .colormapIsGrabbed = LbxColormapIsGrabbed,
      .colormapAllocCheck = LbxColormapAllocCheck,
      .beginFreedPixels = LbxBeginFreedPixels,
      .sortPixels = LbxSortPixels,
      .noteFreedPixel = LbxNoteFreedPixel,
      .endFreedPixels = LbxEndFreedPixels,
      .colormapChanged = LbxColormapChanged,
      .proxyIdOf = LbxProxyIdOf,
      .holdPropertyInProxy = LbxHoldPropertyInProxy,
      .fetchPropertyFromProxy = LbxFetchPropertyFromProxy,
      .discardTag = LbxDiscardTag,
  };
  gXTestHooks = {.wakeDelayedClient = WakeDelayedClient};
}

// The device's image rows and copy batch, for the drawing requests.
void InstallDrawDeviceHooks() {
  // The pending test is CopyAreaBatchActive, although its field is called copyBatchPending. As
  // with the extension records, the assignment replaces the whole record.
  gDrawDevice = {
      .zImageLsbRows = sysZImageLsbRows,
      .putZImageLsb = sysPutZImageLsb,
      .getZImageLsb = sysGetZImageLsb,
      .readZImageRows = sysReadZImageRows,
      .canBatchCopy = sysCanBatchCopy,
      .copyBatchPending = CopyAreaBatchActive,
      .copyBatchSerialsMatch = CopyBatchSerialsMatch,
      .flushCopyBatch = sysFlushCopyBatch,
  };
}

}  // namespace

// The one function here with external linkage; the two installers above are local to this unit.
// main calls it before it saves the arguments and enters WinMain, so code that runs during
// start-up already finds the records filled.
void InstallLayerHooks() {
  InstallProtocolHooks();
  // Sets a single member and leaves the rest of gScreenSetup as it was, unlike the whole-record
  // assignments above.
  gScreenSetup.initOutput = InitOutput;
  InstallDeviceHooks();
  InstallHostServices();
  InstallFontLibraryHooks();
  InstallWmHooks();
  InstallInputMethodHooks();
  InstallExtensionHooks();
  InstallDrawDeviceHooks();
}
