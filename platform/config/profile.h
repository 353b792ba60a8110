// The configuration record that the configuration library fills from a
// named profile, and the table of its keys. Every field is a plain value:
// records are copied and compared as bytes, so strings are NUL-padded
// arrays (code page 932) and nothing points outside the record.
//
// Key names and defaults live in the server's string table: the key of
// field n at id kKey..., its default five ids later (no default string
// means 0 or empty). Delays are kept as the profile gives them (seconds
// unless the key says milliseconds); the host multiplies them when it
// copies the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win32/types.h"

// The device layer's rendering choices, 16 words.
struct DrawingOptions {
  int32_t mode;           // "GraphicsMode": 2 each operation its own mode, else the mode of all
  int32_t operation[12];  // "DrawingOperation0".."11": 0 exact, 1 GDI, 2 custom
  int32_t features;       // 0x1: operation 9 not 0, 0x4: operation 10 not 0, other bits as stored
  int32_t resourceUsage;  // "ResourceUsage", GDI budget level 0..5
  int32_t limit;          // from operation 11: 0 -> 0x7FFF, 1 -> 0, 2 -> 1
};
static_assert(sizeof(DrawingOptions) == 64);

constexpr size_t kProfileNameMax = 79;
constexpr size_t kResumeTargetSize = 256;

struct ProfileSettings {
  char profileName[kProfileNameMax + 1];

  // Clipboard
  char clipboardSelection[32];
  int32_t manualCutAndPaste;
  char clipboardTarget[32];
  int32_t clipboardTimeout;  // seconds

  // Fonts
  char defaultFont[1024];
  char cursorFont[1024];
  char fontPath[4096];
  int32_t fontsOptions;
  int32_t minFontSize;
  int32_t maxFontSize;
  int32_t automaticAliasing;
  int32_t substitutionMode;
  int32_t maxSuggestions;
  char globalAliasFile[MAX_PATH];
  int32_t deferGlyphs;

  // Display and windows
  int32_t displayNumber;
  int32_t displayWidth;
  int32_t displayHeight;
  int32_t displayMode;
  int32_t windowManagementOptions;
  int32_t ywmOptions;
  int32_t colormapPolicy;
  int32_t quitTimeout;  // seconds
  int32_t windowX;
  int32_t windowY;
  int32_t followDisplayChanges;
  int32_t neighbourStacking;
  int32_t iconSource;
  char frameIcon[MAX_PATH];
  char localWindowManager[MAX_PATH];
  int32_t monitorResolution;

  // Keyboard and pointer
  char keyMap[MAX_PATH];
  char keymapDir[MAX_PATH];
  int32_t vkEnterKeycode;
  int32_t vkAltGrKeycode;
  int32_t localNumLockMode;
  int32_t keymapLock;
  int32_t middleButtonSpeed;  // milliseconds
  int32_t wheel[5];           // on, page back, page forward, line back, line forward
  int32_t wheelButtons;       // 1: a wheel notch is a click of button 4 (away) or 5 (toward)
  int32_t threeButtonEmulation;  // 0 never, 1 always, 2 only for a pointer without a middle button

  // Colour
  int32_t colorMode;
  int32_t colorOptions;
  int32_t sysHardPlanes;
  int32_t storeColorsDelay;  // milliseconds
  int32_t staticColors;
  int32_t colormapFollowsCreate;
  int32_t paletteEmulation;
  int32_t keepSystemColors;
  int32_t paletteYield;
  int32_t imageOptions;
  COLORREF iconForeground;
  COLORREF iconBackground;
  char rgbDatabase[MAX_PATH];

  // Rendering
  DrawingOptions drawing;
  int32_t complexClipSize;
  int32_t fastClip;
  int32_t copyBatch;
  int32_t visibleRegionCache;
  int32_t desktopCapture;
  int32_t directBits;
  int32_t arcCache;
  int32_t pixel32;
  int32_t imageByteOrder;  // of Z images on the wire: 0 LSBFirst, 1 MSBFirst
  int32_t gdiLimit;
  int32_t tuningState;  // 6 asks for an automatic tuning at the next start

  // Server
  int32_t serverOptions;
  int32_t backingStore;
  int32_t saveUnders;
  int32_t defaultVisualClass;
  int32_t screenSaverPattern;
  int32_t screenSaverTimeout;   // seconds
  int32_t screenSaverInterval;  // seconds
  int32_t extensions;
  int32_t untrustedExtensions;
  int32_t securityMode;
  char securityPolicyFile[MAX_PATH];
  int32_t requestCoalescing;
  int32_t writeTimeout;  // seconds
  int32_t debugOptions;
  char logFile[MAX_PATH];

  // Network, access and display management
  int32_t protocols;
  int32_t netOptions;
  int32_t accessControl;
  char hosts[MAX_PATH];
  char specialHost[256];
  char authorization[MAX_PATH];
  int32_t displayManagementOptions;
  int32_t xdmcpMode;
  char displayHost[256];
  int32_t xdmcpTimeout;  // seconds
  char xdmcpDisplayId[64];
  char xdmcpKey[64];  // secret: never logged; its profile is written owner-only
  char xremoteHost[256];
  char xremoteCommand[MAX_PATH];
  int32_t xremoteOptions;
  char xremoteTerm[64];
  int32_t xremoteTimeout;  // seconds

  // Host behaviour
  int32_t idleMode;
  int32_t fastBackingStoreDelay;     // seconds
  int32_t installIconColormapDelay;  // seconds
  int32_t settingsLock;
  int32_t noAutoStart;
  char copyAreaTool[MAX_PATH];
  char serverRestart[MAX_PATH];
  char launcher16[MAX_PATH];
  char remoteStarter[MAX_PATH];
  char appExtensionDir[MAX_PATH];
  char helpFile[MAX_PATH];

  // Session resume, DAZ and the input-method server
  int32_t resumeEnabled;
  int32_t resumeAutoStart;
  int32_t resumeDisable;
  char resumeTarget[kResumeTargetSize];
  char resumeProgram[MAX_PATH];
  int32_t resumeMode;
  int32_t resumeStatus;
  int32_t dazEnabled;
  int32_t dazOptions;
  int32_t imMode;
  int32_t imServerType;
  char imLocale[32];
  int32_t imOptions;

  // Kept, with no behaviour in the server
  char xtavrinDir[MAX_PATH];
  char xtavrinPrivateDir[MAX_PATH];
  char oldAppName[64];
  int32_t messageQueue;
  char xtavrinAnthem[MAX_PATH];
  int32_t cpMode;
  char fontFileEditor[MAX_PATH];
  char textFileEditor[MAX_PATH];
  char textEditor[MAX_PATH];
};

// String-table ids of the keys; each default is at id + 5.
enum ProfileKeyId : uint16_t {
  kKeyClipboardSelection = 5300,
  kKeyManualCutAndPaste = 5310,
  kKeyDefaultFont = 5320,
  kKeyCursorFont = 5330,
  kKeyFontPath = 5340,
  kKeyDisplayWidth = 5350,
  kKeyDisplayHeight = 5360,
  kKeyDisplayMode = 5370,
  kKeyWriteTimeout = 5380,
  kKeyMiddleButtonSpeed = 5390,
  kKeyKeyMap = 5400,
  kKeyColorMode = 5410,
  kKeyVkEnterKeycode = 5420,
  kKeyVkAltGrKeycode = 5430,
  kKeyLocalNumLockMode = 5440,
  kKeyGraphicsMode = 5450,
  kKeyResourceUsage = 5460,
  kKeyFontsOptions = 5470,
  kKeyMinFontSize = 5480,
  kKeyMaxFontSize = 5490,
  kKeyXTavrinDir = 5500,
  kKeyScreenSaverPattern = 5510,
  kKeyBackingStore = 5520,
  kKeyDefaultVisualClass = 5530,
  kKeyServerOptions = 5540,
  kKeyRGBDatabase = 5550,
  kKeyQuitTimeout = 5560,
  kKeyScreenSaverTimeout = 5570,
  kKeyScreenSaverInterval = 5580,
  kKeyOldAppName = 5590,
  kKeyMessageQueue = 5600,
  kKeyWindowManagementOptions = 5610,
  kKeyXTavrinAnthem = 5620,
  kKeyColormapPolicy = 5630,
  kKeyIdleMode = 5640,
  kKeyAccessControl = 5650,
  kKeyHosts = 5660,
  kKeySpecialHost = 5670,
  kKeyDisplayManagementOptions = 5680,
  kKeyXdmcpMode = 5690,
  kKeyDisplayHost = 5700,
  kKeyXdmcpTimeout = 5710,
  kKeyAuthorization = 5720,
  kKeyColorOptions = 5730,
  kKeyClipboardTimeout = 5740,
  kKeyIconForeground = 5750,
  kKeyIconBackground = 5760,
  kKeyExtensions = 5770,
  kKeyClipboardTarget = 5780,
  kKeySysHardPlanes = 5790,
  kKeyProtocols = 5800,
  kKeyFastBackingStoreDelay = 5810,
  kKeyInstallIconColormapDelay = 5820,
  kKeyStoreColorsDelay = 5830,
  kKeyCopyAreaTool = 5840,
  kKeyServerRestart = 5850,
  kKeyDrawingOperation0 = 5860,  // ... kKeyDrawingOperation0 + 10 * i for operation i
  kKeyCPMode = 5980,
  kKeyHelpFile = 5990,
  kKeyXTavrinPrivateDir = 6000,
  kKeyDebugOptions = 6010,
  kKeyMonitorResolution = 6020,
  kKeyAutomaticAliasing = 6030,
  kKeySubstitutionMode = 6040,
  kKeyMaxSuggestions = 6050,
  kKeyFontFileEditor = 6060,
  kKeyTextFileEditor = 6070,
  kKeyTextEditor = 6080,
  kKeySecurityMode = 6090,
  kKeyXdmcpDisplayId = 6100,
  kKeyXdmcpKey = 6110,
  kKeyLogFile = 6120,
  kKeyGlobalAliasFile = 6130,
  kKeyKeymapDir = 6140,
  kKeyNetOptions = 6150,
  kKeyDeferGlyphs = 6160,
  kKeyComplexClipSize = 6170,
  kKeyFastClip = 6180,
  kKeyYWMOptions = 6190,
  kKeyXremoteHost = 6200,
  kKeyXremoteCommand = 6210,
  kKeyXremoteOptions = 6220,
  kKeyXremoteTerm = 6230,
  kKeyXremoteTimeout = 6240,
  // Keys of ours, for record fields the profile needs a name for.
  kKeyDisplayNumber = 6250,
  kKeyResumeDisable = 6260,
  kKeySettingsLock = 6270,
  kKeyTuningState = 6280,
  kKeyResumeEnabled = 6290,
  kKeyResumeAutoStart = 6300,
  kKeyResumeTarget = 6310,
  kKeyResumeProgram = 6320,
  kKeyResumeMode = 6330,
  kKeyResumeStatus = 6340,
  kKeyImMode = 6350,
  kKeyImServerType = 6360,
  kKeyImLocale = 6370,
  kKeyImOptions = 6380,
  kKeyDazEnabled = 6390,
  kKeyDazOptions = 6400,
  kKeyNoAutoStart = 6410,
  kKeyFollowDisplayChanges = 6420,
  kKeyWindowX = 6430,
  kKeyWindowY = 6440,
  kKeyLocalWindowManager = 6450,
  kKeyRemoteStarter = 6460,
  kKeyLauncher16 = 6470,
  kKeyAppExtensionDir = 6480,
  kKeyFrameIcon = 6490,
  kKeyWheelEnabled = 6500,
  kKeyWheelPageBackward = 6510,
  kKeyWheelPageForward = 6520,
  kKeyWheelLineBackward = 6530,
  kKeyWheelLineForward = 6540,
  kKeyKeymapLock = 6550,
  kKeyUntrustedExtensions = 6560,
  kKeyRequestCoalescing = 6570,
  kKeyColormapFollowsCreate = 6580,
  kKeyStaticColors = 6590,
  kKeyPixel32 = 6600,
  kKeySaveUnders = 6610,
  kKeyCopyBatch = 6620,
  kKeyVisibleRegionCache = 6630,
  kKeyDesktopCapture = 6640,
  kKeyDirectBits = 6650,
  kKeyArcCache = 6660,
  kKeyPaletteEmulation = 6670,
  kKeyKeepSystemColors = 6680,
  kKeyPaletteYield = 6690,
  kKeyNeighbourStacking = 6700,
  kKeyIconSource = 6710,
  kKeySecurityPolicyFile = 6720,
  kKeyImageOptions = 6730,
  kKeyGdiLimit = 6740,
  kKeyDrawingFeatures = 6750,
  kKeyWheelButtons = 6760,
  kKeyThreeButtonEmulation = 6770,
  kKeyImageByteOrder = 6780,
};
constexpr int kProfileDefaultOffset = 5;

enum class ProfileValueKind : uint8_t {
  Int,     // decimal (or 0x hex) 32-bit integer within [min, max]
  String,  // text up to the field's size - 1 bytes
  Choice,  // one of a fixed list, matched without regard to case
  Rgb,     // "r g b", each 0..255, kept as a COLORREF
  Secret,  // text that is never logged
};

struct ProfileKey {
  uint16_t id;
  ProfileValueKind kind;
  uint32_t offset;  // into ProfileSettings
  uint32_t size;    // bytes of the field
  int32_t min;
  int32_t max;
  const char* const* choices;  // null-terminated, for Choice
};

// Every key, in string-table order.
std::span<const ProfileKey> ProfileKeys();
// The key of an id, or null.
const ProfileKey* FindProfileKey(uint16_t id);
// Its name from the string table (ASCII), or null when the table lacks it.
const char* ProfileKeyName(const ProfileKey& key);
