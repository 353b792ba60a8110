// The host fills the hook records of the layers below it.
#include "host/services.h"

#include "core/base/host_services.h"
#include "core/os/host_hooks.h"
#include "core/protocol/clipboard_link.h"
#include "core/protocol/input_services.h"
#include "gdi/device_host.h"
#include "host/boxes.h"
#include "host/clipboard.h"
#include "host/covered.h"
#include "host/desktop_look.h"
#include "host/display_class.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/keyboard.h"
#include "host/optimise.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/text_encoding.h"
#include "mi/backing_store_host.h"

namespace {

// The hook carries no owner window, so null goes in its place and the box belongs to no window of
// the server.
int MessageBoxWithoutOwner(const char* text, unsigned style) { return HostMessageBox(nullptr, text, style); }
HINSTANCE ProgramInstance() { return gHostApp.instance; }

// This runs against the usual direction: the device layer calls it and hands over two of its own
// functions. Until then both slots are null, as DefaultSettingsHooks leaves them, and the code
// that applies settings tests for that.
void TakeSettingsAppliers(void (*applyDrawingOptions)(const DrawingOptions*), void (*setCopyBatch)(bool)) {
  gSettingsHooks.applyDrawingOptions = applyDrawingOptions;
  gSettingsHooks.setCopyBatch = setCopyBatch;
}

// Reads gHostApp at the time of the call, so a later change of the size is seen. Both pointers are
// written without a test and must not be null.
void VirtualScreenSize(int* width, int* height) {
  *width = gHostApp.virtualWidth;
  *height = gHostApp.virtualHeight;
}

}  // namespace

// Stores function pointers and calls none of them, so it can run before any window or profile
// exists. It must run before a lower layer calls through a record, and a second run stores the
// same values again.
void InstallHostServices() {
  HostServices& s = gHostServices;
  s.messageBox = MessageBoxWithoutOwner;
  s.reportMessage = hostReportMessage;
  s.reportProtocolError = hostReportProtocolError;
  s.showErrorHints = hostShowErrorHints;
  s.showWaitCursor = hostShowWaitCursor;
  s.endWaitCursor = hostEndWaitCursor;
  s.startupNotifications = hostStartupNotifications;
  s.mainWindow = hostMainWindow;
  s.instance = ProgramInstance;
  s.setServerTitle = hostSetServerTitle;
  s.isServerWindow = hostIsServerWindow;
  s.prepareDialogs = hostRegisterCtl3dOnce;
  // The two slots work as a pair: a dialog holds one of the pump's 32 places from the first call
  // until the second gives it back.
  s.registerModelessDialog = hostRegisterModelessDialog;
  s.unregisterModelessDialog = hostUnregisterModelessDialog;

  HostPump& pump = gHostPump;
  pump.waitForMessageOrInput = WaitForMessageOrInput;
  // Belongs with the wait above: without the timer armed first, a blocking wait would notice a due
  // server timer at the one-second tick.
  pump.armTimerWake = HostArmTimerWake;
  pump.processInput = hostProcessInput;
  pump.dispatchOneMessage = DispatchOneMessage;
  pump.drainMessages = hostDrainMessages;

  HostInputHooks& input = gHostInput;
  input.keyboardDeviceProc = KeyboardDeviceProc;
  input.pointerDeviceProc = PointerDeviceProc;
  input.pendingInputWords = HostPendingInputWords;
  input.takeKeyPadPendingKey = TakeKeyPadPendingKey;
  input.keycodeClearsShift = KeycodeClearsShift;
  input.keycodeClearsControl = KeycodeClearsControl;
  input.capturePointerGrab = HostCapturePointerGrab;
  input.releasePointerGrab = HostReleasePointerGrab;
  input.captureIsForeign = HostCaptureIsForeign;

  DeviceHostHooks& device = gDeviceHost;
  device.systemPaletteColor = HostSystemPaletteColor;
  device.serverPaletteColor = HostServerPaletteColor;
  device.realizeForegroundPalette = RealizeForegroundPalette;
  device.storePaletteColor = StorePaletteColor;
  device.realizePaletteOnDC = RealizePaletteOnDC;
  device.setCursor = SetHostCursor;
  device.currentCursor = CurrentHostCursor;
  device.detectDisplayClass = DetectDisplayClass;
  device.displaySize = HostDisplaySize;
  device.setCursorPosition = HostSetCursorPosition;
  device.jisToSjis = JisToSjisString;
  device.offerSettingsAppliers = TakeSettingsAppliers;
  // The lambda captures nothing, so it converts to a plain function pointer. It reads the root
  // when called, which lets the root be made after this installation.
  device.rootRecord = [] { return gHostApp.root; };
  device.isActive = hostIsActive;
  device.repaintDesktop = hostRepaintDesktop;
  device.desktopLookPixmap = DesktopLookPixmap;
  device.selectClientColormap = SelectClientColormap;
  device.saveCoveredParts = DeferredSaveHostObscured;

  gBackingStoreHost.subtractHostClip = SubtractHostClip;
  gBackingStoreHost.virtualScreenSize = VirtualScreenSize;

  HostApplicationHooks& app = gHostApplication;
  app.init = InitHostApplication;
  app.shutdown = HostShutdown;
  // settings.cpp defines two functions of this name; the type of the slot decides which one is
  // stored.
  app.loadProfileSettings = LoadProfileSettings;
  app.initDesktopFonts = QMXInitFonts;
  app.startDaz = StartDAZ;
  app.stopDaz = StopDAZ;
  app.initDesktopColormap = QMXInitColormap;
  app.updateScrollBar = QMXUpdateScrollBar;
  app.runStartupTuning = RunStartupTuning;

  ClipboardLinkHooks& clip = gClipboardLink;
  clip.linkedCutBuffer = ClipLinkedCutBuffer;
  clip.xChanged = ClipLinkXChanged;
  clip.onDeactivate = ClipLinkOnDeactivate;
  clip.onActivate = ClipLinkOnActivate;
  clip.rootPropertyChanged = ClipLinkRootPropertyChanged;
}
