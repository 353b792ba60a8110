// Program entry, the two passes over the command line, and ServerMain,
// which runs one server generation after another until told to terminate.
#include "core/protocol/clients.h"
#include "core/protocol/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/base/strings.h"
#include "core/font/fontpath.h"
#include "core/os/auth.h"
#include "core/os/callback.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/host_hooks.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp.h"
#include "core/protocol/atom.h"
#include "core/protocol/property.h"
#include "core/protocol/events.h"
#include "core/protocol/extension.h"
#include "core/font/font.h"
#include "core/protocol/font_requests.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "core/protocol/setup.h"
#include "core/protocol/window.h"
#include "core/protocol/screen.h"
#include "platform/config/config.h"
#include "platform/win32/user.h"

// The generation's services, built with their own parts of the server.
void InitInput(int argc, char** argv);
bool StartInputDevices();
void CloseAllInputDevices();
void ResetEventState();
bool LoadColorDatabase();
void ResetColorNameDatabase();
bool CreateScreenRootWindow(ScreenRecord* screen);
void MapRootWindow(WindowRecord* root);
void PlaceSpriteOnRoot(WindowRecord* root);
struct CursorRecord;
CursorRecord* MakeRootCursor(const char* fontName, int glyph);

// WinMain reads the command line from this saved pair, not from its own parameters, so both must
// be set before it runs.
int gSavedArgc = 0;
char** gSavedArgv = nullptr;
bool TerminateWhenLastLeaves = false;
// Root windows by screen number. Emptied before the screens are set up and again once they are
// closed, so no entry outlives its screen.
WindowRecord* WindowTable[MAXSCREENS];

namespace {

// The arena's free pages a reset leaves in place at its base (see the
// reset below): about what ten thousand windows take.
constexpr uint64_t kResetKeptArenaBytes = 8ull << 20;

// Only logs: parsing goes on after it, and the caller decides what becomes of the option.
void ReportInvalidArguments() { LogPrintf("Invalid command line arguments\n"); }

// Stops at the first character that is no digit, so "1.0" gives 1, and text with no leading number
// gives 0.
int ParseInt(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

void CreateScratchPixmapCaches() {
  for (int i = 0; i < ScreenCount; ++i) ScreenTable[i]->scratchPixmapCache = nullptr;
}

// Slot 0 serves depth 1 and slot i serves allowedDepths[i - 1], so a screen with 3 depths gets 4
// GCs. On failure nothing is left allocated and scratchGCs is null.
bool CreateScratchGCs(ScreenRecord* s) {
  s->scratchInUse = 0;
  int n = s->numDepths + 1;
  s->scratchGCs = static_cast<GCRecord**>(XallocZeroed(static_cast<size_t>(n), sizeof(GCRecord*)));
  if (!s->scratchGCs) return false;
  for (int i = 0; i < n; ++i) {
    unsigned depth = i == 0 ? 1 : s->allowedDepths[i - 1].depth;
    GCRecord* gc = NewScratchGC(s, depth);
    if (!gc) {
      // Only the slots below i hold a GC at this point.
      for (int k = 0; k < i; ++k) DisposeGC(s->scratchGCs[k], 0);
      XallocFree(s->scratchGCs);
      s->scratchGCs = nullptr;
      return false;
    }
    // A GC has graphics exposures on by default in the X protocol; left so, copies made with a
    // scratch GC would generate exposure events nobody asked for.
    gc->graphicsExposures = 0;
    s->scratchGCs[i] = gc;
  }
  return true;
}

void FreeScratchGCs(ScreenRecord* s) {
  if (s->scratchGCs)
    for (int i = 0; i <= s->numDepths; ++i) DisposeGC(s->scratchGCs[i], 0);
  XallocFree(s->scratchGCs);
  s->scratchGCs = nullptr;
  s->scratchInUse = ~0u;
}

// Builds a depth 1 pixmap with every pixel set to 1, which the screen then owns until
// FreeScreenStipple. It draws with a scratch GC, so CreateScratchGCs must have succeeded first.
bool CreateScreenStipple(ScreenRecord* s) {
  uint16_t w = 16, h = 16;
  // 16 by 16 is only the starting proposal; the screen's hook may change both sizes before the
  // pixmap is made.
  if (s->QueryBestSize) s->QueryBestSize(2, &w, &h, s);
  PixmapRecord* p = s->CreatePixmap ? s->CreatePixmap(s, w, h, 1) : nullptr;
  if (!p) return false;
  GCRecord* gc = TakeScratchGC(1, s);
  if (!gc) {
    s->DestroyPixmap(p);
    return false;
  }
  // The values must stand in the order of their mask bits, lowest first: function, foreground,
  // fill style.
  uint32_t values[3] = {GXcopy, 1, FillSolid};
  ChangeGCFromProtocol(gc, GCFunction | GCForeground | GCFillStyle, values);
  // The GC has just been changed, so it is validated against this pixmap before its ops are used
  // to draw.
  ValidateGCIfNeeded(&p->drawable, gc);
  xRectangle r = {0, 0, w, h};
  gc->ops->PolyFillRect(&p->drawable, gc, 1, &r);
  ReturnScratchGC(gc);
  s->defaultStipple = p;
  return true;
}

// Needs the screen's DestroyPixmap hook, so it has to run before the screen is closed.
void FreeScreenStipple(ScreenRecord* s) {
  if (s->defaultStipple && s->DestroyPixmap) s->DestroyPixmap(s->defaultStipple);
  s->defaultStipple = nullptr;
}

}  // namespace

uint32_t ScanLaunchFlags(int argc, char** argv) {
  uint32_t flags = 0;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-restart")) flags |= LF_RESTART;
    if (!std::strcmp(argv[i], "-optimize")) flags |= LF_OPTIMIZE;
    if (!std::strcmp(argv[i], "-trace:record")) flags |= LF_TRACE_RECORD;
    if (!std::strcmp(argv[i], "-trace:playback")) flags |= LF_TRACE_PLAYBACK;
    if (!std::strcmp(argv[i], "-config")) flags |= LF_CONFIG;
  }
  return flags;
}

// Returns how many arguments the host option at i takes up, or 0 when there is nothing to skip.
// "-config" takes a value only if the next argument does not begin with '-': "-config full" gives
// 2, "-config -ac" gives 1. A "-p" at the very end gives 0.
int SkipHostOption(int argc, char** argv, int i) {
  const char* a = argv[i];
  if (!std::strcmp(a, "-optimize") || !std::strcmp(a, "-desktop")) return 1;
  if (!std::strcmp(a, "-config")) return (i + 1 < argc && argv[i + 1][0] != '-') ? 2 : 1;
  if (!std::strcmp(a, "-p") || !std::strcmp(a, "-profile")) return i + 1 < argc ? 2 : 0;
  return 0;
}

// The first pass looks only for the profile name, because the profile has to be loaded before the
// second pass applies the other options. Fails only when the profile cannot be loaded; bad or
// unknown options do not make it return false.
bool ParseCommandLine(int argc, char** argv) {
  gCoreSettings.profileName[0] = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-p") || !std::strcmp(argv[i], "-profile")) {
      if (i + 1 < argc) {
        // A longer name is cut to fit and still terminated. With several -p options the last one
        // stands.
        std::snprintf(gCoreSettings.profileName, sizeof gCoreSettings.profileName, "%s", argv[i + 1]);
        ++i;
      } else {
        ReportInvalidArguments();
      }
    }
  }
  // Loaded before the options are applied, so that one that writes the same settings, such as -wm
  // with backingStore, has the last word over the profile.
  if (!gHostApplication.loadProfileSettings || !gHostApplication.loadProfileSettings()) return false;
  gOptions.autoRepeat = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    int skip = SkipHostOption(argc, argv, i);
    if (skip > 0) {
      // The loop's own increment supplies the last step: a skip of 2 at i = 3 leaves i at 4, and
      // the loop goes on at 5.
      i += skip - 1;
      continue;
    }
    if (a[0] == ':') {
      SetDisplayNumberText(ParseInt(a + 1));
      continue;
    }
    // Takes the next argument as the option's value and moves the loop past it, even when it
    // begins with '-'. At the end of the line it logs and returns false, and the option keeps its
    // earlier setting.
    auto arg = [&](const char** out) -> bool {
      if (i + 1 >= argc) {
        ReportInvalidArguments();
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (!std::strcmp(a, "-a")) {
      if (arg(&v)) gOptions.pointerAccelNum = ParseInt(v);
    } else if (!std::strcmp(a, "-ac")) {
      gOptions.accessControlOff = true;
    } else if (!std::strcmp(a, "-audit")) {
      if (arg(&v)) AuditLevel = ParseInt(v);
    } else if (!std::strcmp(a, "-auth")) {
      if (arg(&v)) SetAuthorizationFile(v);
    } else if (!std::strcmp(a, "bc")) {
      BugCompatibilityMode = true;
    } else if (!std::strcmp(a, "-bs")) {
      gOptions.noBackingStore = true;
    } else if (!std::strcmp(a, "-c")) {
      // The dash matters: "-c" sets the key click to 0, while the bare "c" takes a value. "r" and
      // "-r", "v" and "-v" are likewise separate options.
      gOptions.keyClick = 0;
    } else if (!std::strcmp(a, "c")) {
      if (arg(&v)) gOptions.keyClick = ParseInt(v);
    } else if (!std::strcmp(a, "-cc")) {
      if (arg(&v)) gOptions.defaultVisualClass = ParseInt(v);
    } else if (!std::strcmp(a, "-co")) {
      if (arg(&v)) gOptions.colorDatabase = v;
    } else if (!std::strcmp(a, "-dpi")) {
      if (arg(&v)) gOptions.dpi = ParseInt(v);
    } else if (!std::strcmp(a, "-f")) {
      if (arg(&v)) gOptions.bellVolume = ParseInt(v);
    } else if (!std::strcmp(a, "-fc")) {
      // The font options keep pointers into argv, not copies. ServerMain reads them again in each
      // generation, so argv must live as long as the server.
      if (arg(&v)) gOptions.cursorFont = v;
    } else if (!std::strcmp(a, "-fn")) {
      if (arg(&v)) gOptions.defaultFont = v;
    } else if (!std::strcmp(a, "-fp")) {
      if (arg(&v)) gOptions.fontPath = v;
    } else if (!std::strcmp(a, "-help")) {
      ReportInvalidArguments();
    } else if (!std::strcmp(a, "r")) {
      gOptions.autoRepeat = true;
    } else if (!std::strcmp(a, "-r")) {
      gOptions.autoRepeat = false;
    } else if (!std::strcmp(a, "-s")) {
      // Given in minutes and kept in milliseconds: "-s 10" gives 600000.
      if (arg(&v)) ScreenSaverDefaults.timeout = ParseInt(v) * 60000;
    } else if (!std::strcmp(a, "-su")) {
      gOptions.noSaveUnders = true;
    } else if (!std::strcmp(a, "-t")) {
      if (arg(&v)) gOptions.pointerThreshold = ParseInt(v);
    } else if (!std::strcmp(a, "-terminate")) {
      TerminateWhenLastLeaves = true;
    } else if (!std::strcmp(a, "-to")) {
      if (arg(&v)) ConnectionTimeout = static_cast<uint32_t>(ParseInt(v)) * 1000u;
    } else if (!std::strcmp(a, "-tst")) {
      NoTestExtensions = true;
    } else if (!std::strcmp(a, "v")) {
      ScreenSaverDefaults.preferBlanking = 1;
    } else if (!std::strcmp(a, "-v")) {
      ScreenSaverDefaults.preferBlanking = 0;
    } else if (!std::strcmp(a, "-wm")) {
      // The backing-store setting 2: on, windows WhenMapped by default.
      gOptions.backingWhenMapped = true;
      gCoreSettings.backingStore = 2;
    } else if (!std::strcmp(a, "-x")) {
      if (arg(&v)) {
      }
    } else if (!std::strcmp(a, "-I")) {
      // Ends the parsing: whatever follows -I is left unread here.
      break;
    } else if (!std::strcmp(a, "-dixlog")) {
      RequestTraceOn = true;
    } else {
      // The result is the index of the next argument to read; one not above i means nothing was
      // taken, and the argument is passed over silently. With i = 3 and a result of 5, i becomes 4
      // and the loop steps to 5.
      int next = ParseXdmcpOption(argc, argv, i);
      if (next > i) i = next - 1;
    }
  }
  return true;
}

namespace {
void (*volatile gTerminationCleanups[4])() = {};
// The handler may read this at any moment, hence a type that a signal never sees half written.
// Slots at or above the count are not called.
volatile sig_atomic_t gTerminationCleanupCount = 0;

// A termination signal ends the server at once; the local socket is
// removed first, so that no stale socket is left for the next server of
// this display, but only while the file there is the one it bound; then
// what else the server leaves on disk.
void OnTerminationSignal(int) {
  rad::RemoveOwnSocketFiles();
  for (sig_atomic_t i = 0; i < gTerminationCleanupCount; ++i) gTerminationCleanups[i]();
  // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers, neither of which may
  // be done from a signal handler.
  _exit(0);
}
void InstallTerminationHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With SIGPIPE ignored, writing to a connection whose client has gone fails with an error
  // instead of killing the server.
  signal(SIGPIPE, SIG_IGN);
}
}  // namespace

// Ignores a null pointer, a cleanup already listed and one that finds the table full; the caller
// is not told.
void AddTerminationCleanup(void (*cleanup)()) {
  sig_atomic_t n = gTerminationCleanupCount;
  for (sig_atomic_t i = 0; i < n; ++i)
    if (gTerminationCleanups[i] == cleanup) return;
  if (!cleanup || n >= static_cast<sig_atomic_t>(std::size(gTerminationCleanups))) return;
  // Stored before it is counted: a signal between the two skips it.
  gTerminationCleanups[n] = cleanup;
  gTerminationCleanupCount = n + 1;
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showMode) {
  MSG msg;
  // On Win32, a peek that removes nothing makes sure the thread has a message queue before
  // anything is posted to it.
  PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
  LaunchFlags = ScanLaunchFlags(gSavedArgc, gSavedArgv);
  if (!gHostApplication.init || !gHostApplication.init(instance, showMode, gSavedArgc, gSavedArgv)) {
    SettleLogFile();
    return -1;
  }
  // Without a callback the one-second ticks arrive as timer messages, so they are seen only while
  // messages are being dispatched.
  SetTimer(HostMainWindow(), 0, 1000, nullptr);
  InstallTerminationHandlers();
  ServerMain(gSavedArgc, gSavedArgv);
  if (gHostApplication.stopDaz) gHostApplication.stopDaz();
  PostQuitMessage(0);
  int r;
  // Works off the messages still queued, up to a result of 3 or 2, before the host is shut down.
  while (gHostPump.dispatchOneMessage && (r = gHostPump.dispatchOneMessage()) != 3) {
    if (r == 2) break;
  }
  if (gHostApplication.shutdown) gHostApplication.shutdown();
  return 0;
}

// Each turn of the outer loop is one generation: set up, serve, tear down. The teardown is the
// same for a reset and for the end; only DE_TERMINATE makes the function return. The listeners,
// the server's client record and clients still in ClientTable carry over a reset.
int ServerMain(int argc, char** argv) {
  ShowWaitCursor();
  // The profile's tuning word 6 asks for an automatic tuning at this start.
  if (gCoreSettings.optimizeState == 6) LaunchFlags |= LF_AUTOTUNE;
  gSavedArgc = argc;
  gSavedArgv = argv;
  for (;;) {
    ServerGeneration++;
    // Starts again from the defaults, which the command line may have set, so changes made during
    // the last generation are dropped.
    ScreenSaver = ScreenSaverDefaults;
    ClearWaitHooks();
    LoadColorDatabase();
    // What is made here lasts for the whole process; later generations only reset the listeners
    // and access.
    if (ServerGeneration == 1) {
      if (!(LaunchFlags & LF_OPTIMIZE)) CreateListeners(gCoreSettings.transportMask, false);
      InstallRequestVectors();
      InitEventSwapVector();
      for (int i = 1; i < MAXCLIENTS; ++i) ClientTable[i] = nullptr;
      ServerClient = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
      if (!ServerClient) FatalServerError("%s", SjisText("サーバクライアントが作成できません"));
      SetUpClientRecord(ServerClient, 0, nullptr);
    } else {
      ResetListenersAndAccess();
    }
    ClientTable[0] = ServerClient;
    ClientTableCount = 1;
    MarkServerClientSlot();
    if (!CreateClientResourceTable(ServerClient)) FatalServerError("%s", SjisText("サーバリソースを初期化できません"));
    // Clients carried over a reset need a resource table for the new generation; one that cannot
    // get it is shut down. The count ends just above the highest slot kept: clients in slots 1 and
    // 4 give 5.
    for (int i = 1; i < MAXCLIENTS; ++i) {
      ClientRecord* carried = ClientTable[i];
      if (!carried) continue;
      if (!CreateClientResourceTable(carried)) {
        ShutdownClient(carried);
        continue;
      }
      ClientTableCount = i + 1;
    }
    SetPendingInputWords(nullptr, nullptr);
    // Must be zero before initOutput adds the screens, or the check for no screens below would
    // count old ones.
    ScreenCount = 0;
    for (auto& w : WindowTable) w = nullptr;
    CreateAtomTable();
    ResetEventState();
    // The private areas of the last generation are forgotten before the screens and extensions are
    // set up anew and can claim theirs.
    ClearClientPrivateSizes();
    ClearScreenPrivates();
    ClearWindowPrivateSizes();
    ClearGCPrivateSizes();
    ClearColormapPrivates();
    ResetFontPrivateIndex();
    DestroyAllCallbackLists();
    if (gScreenSetup.initOutput) gScreenSetup.initOutput(argc, argv);
    if (ScreenCount == 0) FatalServerError("%s", SjisText("スクリーンがみつかりません"));
    InitEnabledExtensions(argc, argv);
    // The server's client record is older than this generation's extensions, so its privates are
    // laid out only after they have been initialised.
    if (!LayOutClientPrivates(ServerClient))
      FatalServerError("%s", SjisText("serverClient devprivatesの確保ができませんでした"));
    CreateScratchPixmapCaches();
    // The order within a screen counts: the stipple is drawn with a scratch GC, so the GCs come
    // first.
    for (int i = 0; i < ScreenCount; ++i) {
      ScreenRecord* s = ScreenTable[i];
      if (s->CreateScreenResources && !s->CreateScreenResources(s))
        FatalServerError("%s", SjisText("スクリーンリソースの作成ができませんでした"));
      if (!CreateScratchGCs(s)) FatalServerError("%s", SjisText("scratch GCの作成ができませんでした"));
      if (!CreateScreenStipple(s)) FatalServerError("%s", SjisText("デフォルトのstippleの作成ができませんでした"));
      if (!CreateScreenRootWindow(s)) FatalServerError("%s", SjisText("ルートウィンドウの作成ができませんでした"));
    }
    InitInput(argc, argv);
    if (!StartInputDevices()) FatalServerError("%s", SjisText("デバイスの初期化ができませんでした"));
    // The desktop look adds its fonts element to the default path.
    if ((gCoreSettings.serverOptions & 0x40) && gHostApplication.initDesktopFonts) gHostApplication.initDesktopFonts();
    InitFontPathTypes();
    // A path from the command line wins over the profile's. A path that cannot be set is only
    // logged; it is the default font failing to open that ends the server.
    const char* fontPath = gOptions.fontPath ? gOptions.fontPath : gCoreSettings.fontPath;
    if (SetFontPathString(fontPath) != 0) {
      AppendLogText(SjisText("デフォルトのフォントパスの設定ができませんでした:\r\n"));
      AppendLogText(fontPath);
      AppendLogText("\r\n");
    }
    const char* defaultFont = gOptions.defaultFont ? gOptions.defaultFont : gCoreSettings.defaultFont;
    if (!OpenDefaultFont(defaultFont)) {
      char fmt[256];
      LoadStringRes(4010, fmt, sizeof fmt);
      // The string resource serves as the format, so it must hold a single %s for the font name;
      // the English text stands in when it is empty.
      FatalServerError(fmt[0] ? fmt : "cannot open default font %s", defaultFont);
    }
    const char* cursorFont = gOptions.cursorFont ? gOptions.cursorFont : gCoreSettings.cursorFont;
    if (!MakeRootCursor(cursorFont, gCoreSettings.displayMode ? 68 : 0)) {
      char fmt[256];
      LoadStringRes(4005, fmt, sizeof fmt);
      FatalServerError(fmt[0] ? fmt : "cannot open cursor font %s", cursorFont);
    }
    for (int i = 0; i < ScreenCount; ++i) MapRootWindow(WindowTable[i]);
    EndWaitCursor();
    PlaceSpriteOnRoot(WindowTable[0]);
    if (!BuildSetupBlock()) FatalServerError("could not create connection block info");
    HostStartupNotifications(ServerGeneration == 1);
    if (gHostApplication.startDaz) gHostApplication.startDaz();

    for (;;) {
      DispatchRequests();
      // With option 0x20 a return from dispatching asks for termination, unless a restart was
      // requested.
      if ((gCoreSettings.serverOptions & 0x20) && !(DispatchExceptionFlags & DE_RESTART)) RequestServerTerminate();
      // Without the reset-when-last-leaves option the generation goes on;
      // only the root's properties are dropped.
      if (!(gCoreSettings.serverOptions & 0x10) && !(DispatchExceptionFlags & (DE_TERMINATE | DE_RESTART))) {
        RestartXdmcp();
        DropAllRootProperties();
        continue;
      }
      break;
    }

    // Cleared so that the next generation does not start with a restart pending; DE_TERMINATE
    // stays, as it is tested after the teardown.
    DispatchExceptionFlags &= static_cast<uint8_t>(~DE_RESTART);
    if (gHostPump.drainMessages) gHostPump.drainMessages();
    ShowWaitCursor();
    ShutdownExtensions();
    // Clients' resources go while the screens are still open, since windows, pixmaps and GCs are
    // destroyed through their screen's hooks.
    FreeEveryClientResources();
    CloseAllInputDevices();
    // Runs from the last screen down, lowering ScreenCount as each record is freed, so the count
    // never covers a screen that is gone. The scratch objects and the stipple go before
    // CloseScreen, because freeing them needs the screen.
    for (int i = ScreenCount - 1; i >= 0; --i) {
      ScreenRecord* s = ScreenTable[i];
      ReleaseScratchPixmap(s->scratchPixmapCache);
      s->scratchPixmapCache = nullptr;
      FreeScratchGCs(s);
      FreeScreenStipple(s);
      if (s->CloseScreen) s->CloseScreen(i, s);
      FreeScreenRecord(s);
      ScreenCount = i;
    }
    for (auto& w : WindowTable) w = nullptr;
    FreeFontPathTypes();
    if (DispatchExceptionFlags & DE_TERMINATE) {
      FreeConnectionBufferPools();
      // Tests the same flag as the creation of the listeners: a server started with LF_OPTIMIZE
      // opened none here.
      if (!(LaunchFlags & LF_OPTIMIZE)) CloseListeners(gCoreSettings.transportMask, 0);
      // The configuration library hears that the server ends (its profile
      // is free again).
      VizAnnounceExit(gCoreSettings.profileName);
      FreeSetupBlock();
      return 0;
    }
    FreeSetupBlock();
    ResetColorNameDatabase();
    // What the generation held is free: its pages go back now, and the next
    // generation's objects, which live as long as it does, are placed from
    // the arena's base instead of wherever the last free left the search.
    // Otherwise each reset scatters them a little higher, and the pages
    // between them stay. The lowest few megabytes of free pages stay in
    // place, where those objects go first: a client that comes straight back
    // (a session that starts again) does not fault them in anew, and the
    // next trim (the pass that gives back what clients left, five seconds
    // on) returns what it does not use.
    ArenaTrimKeeping(kResetKeptArenaBytes);
  }
}
