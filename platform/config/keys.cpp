// The table of profile keys: where each value lives in the record and what
// kind of text it takes.
#include <climits>
#include <cstdint>

#include "platform/config/profile.h"
#include "platform/win32/msgbox.h"

namespace {

// "PRIMARY,CLIPBOARD" links both: what is selected and what is copied.
constexpr const char* kClipboardSelections[] = {
    "PRIMARY",     "SECONDARY",   "CLIPBOARD",   "PRIMARY,CLIPBOARD", "CUT_BUFFER0", "CUT_BUFFER1", "CUT_BUFFER2",
    "CUT_BUFFER3", "CUT_BUFFER4", "CUT_BUFFER5", "CUT_BUFFER6",       "CUT_BUFFER7", "(None)",      nullptr};
// The table stores only a bare pointer to such a list, with no count, so the closing nullptr is
// the sole mark of where it ends. New words go before it. The clipboardTarget row points here, and
// the clipboardSelection row uses the list above in the same way; these are the two rows of kind
// Choice.
constexpr const char* kClipboardTargets[] = {"STRING", "PIXMAP", "BITMAP", "COLORMAP", "MULTIPLE", nullptr};

// Builds the row of a number: where the field lies in the record, the lowest and highest value it
// takes, and no list of words. The size is fixed at four bytes and is not taken from the field, so
// the field has to be a 32-bit integer. A member path works as well as a plain name:
// drawing.operation[3] gives the offset of that one element inside the nested options. The
// initialiser is positional, so its order must follow the members of ProfileKey.
#define N(id, kind, field, lo, hi)                                                                            \
  ProfileKey {                                                                                                \
    id, ProfileValueKind::kind, static_cast<uint32_t>(offsetof(ProfileSettings, field)), sizeof(int32_t), lo, \
        hi, nullptr                                                                                           \
  }
// Builds the row of a text value. Here the size does come from the field: sizeof gives the whole
// capacity of the array, with the byte for the terminating zero counted in. The field must
// therefore be an array inside the record; for a pointer sizeof would give the size of the pointer
// and not the room for text. The two zeros fill the places of the number limits and are not a
// range. The last argument is a nullptr-terminated word list for a Choice, and nullptr for String
// and Secret rows.
#define S(id, kind, field, choices)                                                                  \
  ProfileKey {                                                                                       \
    id, ProfileValueKind::kind, static_cast<uint32_t>(offsetof(ProfileSettings, field)),            \
        static_cast<uint32_t>(sizeof(ProfileSettings::field)), 0, 0, choices                         \
  }

// A record field takes part in the walk of VizSaveProfile only through a row here. profileName has
// none, so it is never written as a value; VizLoadProfile sets it directly. Limits are inclusive
// in form, and a row from INT32_MIN to INT32_MAX sets no bound beyond the type. The twelve drawing
// operations have ids ten apart: kKeyDrawingOperation0 + 30 belongs to drawing.operation[3], and
// the last is + 110. SaveKeys is called with the same step of 10 and count of 12, so a change to
// that spacing or number has to be made in both places.
const ProfileKey kKeys[] = {
    S(kKeyClipboardSelection, Choice, clipboardSelection, kClipboardSelections),
    N(kKeyManualCutAndPaste, Int, manualCutAndPaste, INT32_MIN, INT32_MAX),
    S(kKeyDefaultFont, String, defaultFont, nullptr),
    S(kKeyCursorFont, String, cursorFont, nullptr),
    S(kKeyFontPath, String, fontPath, nullptr),
    N(kKeyDisplayWidth, Int, displayWidth, 0, 32767),
    N(kKeyDisplayHeight, Int, displayHeight, 0, 32767),
    N(kKeyDisplayMode, Int, displayMode, INT32_MIN, INT32_MAX),
    N(kKeyWriteTimeout, Int, writeTimeout, 0, 2147483),
    N(kKeyMiddleButtonSpeed, Int, middleButtonSpeed, 0, 60000),
    S(kKeyKeyMap, String, keyMap, nullptr),
    N(kKeyColorMode, Int, colorMode, 0, 3),
    N(kKeyVkEnterKeycode, Int, vkEnterKeycode, -1, 255),
    N(kKeyVkAltGrKeycode, Int, vkAltGrKeycode, -1, 255),
    N(kKeyLocalNumLockMode, Int, localNumLockMode, INT32_MIN, INT32_MAX),
    N(kKeyGraphicsMode, Int, drawing.mode, 0, 2),
    N(kKeyResourceUsage, Int, drawing.resourceUsage, 0, 5),
    N(kKeyFontsOptions, Int, fontsOptions, INT32_MIN, INT32_MAX),
    N(kKeyMinFontSize, Int, minFontSize, 1, 1000),
    N(kKeyMaxFontSize, Int, maxFontSize, 1, 1000),
    S(kKeyXTavrinDir, String, xtavrinDir, nullptr),
    N(kKeyScreenSaverPattern, Int, screenSaverPattern, 0, 3),
    N(kKeyBackingStore, Int, backingStore, 0, 3),
    N(kKeyDefaultVisualClass, Int, defaultVisualClass, -1, 5),
    N(kKeyServerOptions, Int, serverOptions, INT32_MIN, INT32_MAX),
    S(kKeyRGBDatabase, String, rgbDatabase, nullptr),
    N(kKeyQuitTimeout, Int, quitTimeout, 0, 2147483),
    N(kKeyScreenSaverTimeout, Int, screenSaverTimeout, 0, 2147483),
    N(kKeyScreenSaverInterval, Int, screenSaverInterval, 0, 2147483),
    S(kKeyOldAppName, String, oldAppName, nullptr),
    N(kKeyMessageQueue, Int, messageQueue, INT32_MIN, INT32_MAX),
    N(kKeyWindowManagementOptions, Int, windowManagementOptions, INT32_MIN, INT32_MAX),
    S(kKeyXTavrinAnthem, String, xtavrinAnthem, nullptr),
    N(kKeyColormapPolicy, Int, colormapPolicy, INT32_MIN, INT32_MAX),
    N(kKeyIdleMode, Int, idleMode, INT32_MIN, INT32_MAX),
    N(kKeyAccessControl, Int, accessControl, INT32_MIN, INT32_MAX),
    S(kKeyHosts, String, hosts, nullptr),
    S(kKeySpecialHost, String, specialHost, nullptr),
    N(kKeyDisplayManagementOptions, Int, displayManagementOptions, INT32_MIN, INT32_MAX),
    N(kKeyXdmcpMode, Int, xdmcpMode, 0, 2),
    S(kKeyDisplayHost, String, displayHost, nullptr),
    N(kKeyXdmcpTimeout, Int, xdmcpTimeout, 0, 2147483),
    S(kKeyAuthorization, String, authorization, nullptr),
    N(kKeyColorOptions, Int, colorOptions, INT32_MIN, INT32_MAX),
    N(kKeyClipboardTimeout, Int, clipboardTimeout, 0, 2147483),
    N(kKeyIconForeground, Rgb, iconForeground, INT32_MIN, INT32_MAX),
    N(kKeyIconBackground, Rgb, iconBackground, INT32_MIN, INT32_MAX),
    N(kKeyExtensions, Int, extensions, INT32_MIN, INT32_MAX),
    S(kKeyClipboardTarget, Choice, clipboardTarget, kClipboardTargets),
    N(kKeySysHardPlanes, Int, sysHardPlanes, 0, 32),
    N(kKeyProtocols, Int, protocols, INT32_MIN, INT32_MAX),
    N(kKeyFastBackingStoreDelay, Int, fastBackingStoreDelay, 0, 2147483),
    N(kKeyInstallIconColormapDelay, Int, installIconColormapDelay, 0, 2147483),
    N(kKeyStoreColorsDelay, Int, storeColorsDelay, 0, 2147483647),
    S(kKeyCopyAreaTool, String, copyAreaTool, nullptr),
    S(kKeyServerRestart, String, serverRestart, nullptr),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 0), Int, drawing.operation[0], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 1), Int, drawing.operation[1], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 2), Int, drawing.operation[2], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 3), Int, drawing.operation[3], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 4), Int, drawing.operation[4], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 5), Int, drawing.operation[5], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 6), Int, drawing.operation[6], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 7), Int, drawing.operation[7], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 8), Int, drawing.operation[8], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 9), Int, drawing.operation[9], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 10), Int, drawing.operation[10], 0, 2),
    N(static_cast<uint16_t>(kKeyDrawingOperation0 + 10 * 11), Int, drawing.operation[11], 0, 2),
    N(kKeyCPMode, Int, cpMode, INT32_MIN, INT32_MAX),
    S(kKeyHelpFile, String, helpFile, nullptr),
    S(kKeyXTavrinPrivateDir, String, xtavrinPrivateDir, nullptr),
    N(kKeyDebugOptions, Int, debugOptions, INT32_MIN, INT32_MAX),
    N(kKeyMonitorResolution, Int, monitorResolution, 0, 10000),
    N(kKeyAutomaticAliasing, Int, automaticAliasing, INT32_MIN, INT32_MAX),
    N(kKeySubstitutionMode, Int, substitutionMode, INT32_MIN, INT32_MAX),
    N(kKeyMaxSuggestions, Int, maxSuggestions, 0, 100000),
    S(kKeyFontFileEditor, String, fontFileEditor, nullptr),
    S(kKeyTextFileEditor, String, textFileEditor, nullptr),
    S(kKeyTextEditor, String, textEditor, nullptr),
    N(kKeySecurityMode, Int, securityMode, INT32_MIN, INT32_MAX),
    S(kKeyXdmcpDisplayId, String, xdmcpDisplayId, nullptr),
    S(kKeyXdmcpKey, Secret, xdmcpKey, nullptr),
    S(kKeyLogFile, String, logFile, nullptr),
    S(kKeyGlobalAliasFile, String, globalAliasFile, nullptr),
    S(kKeyKeymapDir, String, keymapDir, nullptr),
    N(kKeyNetOptions, Int, netOptions, INT32_MIN, INT32_MAX),
    N(kKeyDeferGlyphs, Int, deferGlyphs, INT32_MIN, INT32_MAX),
    N(kKeyComplexClipSize, Int, complexClipSize, 0, 2147483647),
    N(kKeyFastClip, Int, fastClip, INT32_MIN, INT32_MAX),
    N(kKeyYWMOptions, Int, ywmOptions, INT32_MIN, INT32_MAX),
    S(kKeyXremoteHost, String, xremoteHost, nullptr),
    S(kKeyXremoteCommand, String, xremoteCommand, nullptr),
    N(kKeyXremoteOptions, Int, xremoteOptions, INT32_MIN, INT32_MAX),
    S(kKeyXremoteTerm, String, xremoteTerm, nullptr),
    N(kKeyXremoteTimeout, Int, xremoteTimeout, 0, 2147483),
    N(kKeyDisplayNumber, Int, displayNumber, 0, 59535),
    N(kKeyResumeDisable, Int, resumeDisable, INT32_MIN, INT32_MAX),
    N(kKeySettingsLock, Int, settingsLock, INT32_MIN, INT32_MAX),
    N(kKeyTuningState, Int, tuningState, INT32_MIN, INT32_MAX),
    N(kKeyResumeEnabled, Int, resumeEnabled, INT32_MIN, INT32_MAX),
    N(kKeyResumeAutoStart, Int, resumeAutoStart, INT32_MIN, INT32_MAX),
    S(kKeyResumeTarget, String, resumeTarget, nullptr),
    S(kKeyResumeProgram, String, resumeProgram, nullptr),
    N(kKeyResumeMode, Int, resumeMode, INT32_MIN, INT32_MAX),
    N(kKeyResumeStatus, Int, resumeStatus, INT32_MIN, INT32_MAX),
    N(kKeyImMode, Int, imMode, 0, 3),
    N(kKeyImServerType, Int, imServerType, INT32_MIN, INT32_MAX),
    S(kKeyImLocale, String, imLocale, nullptr),
    N(kKeyImOptions, Int, imOptions, INT32_MIN, INT32_MAX),
    N(kKeyDazEnabled, Int, dazEnabled, INT32_MIN, INT32_MAX),
    N(kKeyDazOptions, Int, dazOptions, INT32_MIN, INT32_MAX),
    N(kKeyNoAutoStart, Int, noAutoStart, INT32_MIN, INT32_MAX),
    N(kKeyFollowDisplayChanges, Int, followDisplayChanges, INT32_MIN, INT32_MAX),
    N(kKeyWindowX, Int, windowX, -32768, 32767),
    N(kKeyWindowY, Int, windowY, -32768, 32767),
    S(kKeyLocalWindowManager, String, localWindowManager, nullptr),
    S(kKeyRemoteStarter, String, remoteStarter, nullptr),
    S(kKeyLauncher16, String, launcher16, nullptr),
    S(kKeyAppExtensionDir, String, appExtensionDir, nullptr),
    S(kKeyFrameIcon, String, frameIcon, nullptr),
    N(kKeyWheelEnabled, Int, wheel[0], INT32_MIN, INT32_MAX),
    N(kKeyWheelPageBackward, Int, wheel[1], 0, 255),
    N(kKeyWheelPageForward, Int, wheel[2], 0, 255),
    N(kKeyWheelLineBackward, Int, wheel[3], 0, 255),
    N(kKeyWheelLineForward, Int, wheel[4], 0, 255),
    N(kKeyKeymapLock, Int, keymapLock, INT32_MIN, INT32_MAX),
    N(kKeyUntrustedExtensions, Int, untrustedExtensions, INT32_MIN, INT32_MAX),
    N(kKeyRequestCoalescing, Int, requestCoalescing, INT32_MIN, INT32_MAX),
    N(kKeyColormapFollowsCreate, Int, colormapFollowsCreate, INT32_MIN, INT32_MAX),
    N(kKeyStaticColors, Int, staticColors, 0, 256),
    N(kKeyPixel32, Int, pixel32, INT32_MIN, INT32_MAX),
    N(kKeySaveUnders, Int, saveUnders, INT32_MIN, INT32_MAX),
    N(kKeyCopyBatch, Int, copyBatch, INT32_MIN, INT32_MAX),
    N(kKeyVisibleRegionCache, Int, visibleRegionCache, INT32_MIN, INT32_MAX),
    N(kKeyDesktopCapture, Int, desktopCapture, INT32_MIN, INT32_MAX),
    N(kKeyDirectBits, Int, directBits, INT32_MIN, INT32_MAX),
    N(kKeyArcCache, Int, arcCache, INT32_MIN, INT32_MAX),
    N(kKeyPaletteEmulation, Int, paletteEmulation, INT32_MIN, INT32_MAX),
    N(kKeyKeepSystemColors, Int, keepSystemColors, INT32_MIN, INT32_MAX),
    N(kKeyPaletteYield, Int, paletteYield, INT32_MIN, INT32_MAX),
    N(kKeyNeighbourStacking, Int, neighbourStacking, INT32_MIN, INT32_MAX),
    N(kKeyIconSource, Int, iconSource, 0, 2),
    S(kKeySecurityPolicyFile, String, securityPolicyFile, nullptr),
    N(kKeyImageOptions, Int, imageOptions, INT32_MIN, INT32_MAX),
    N(kKeyGdiLimit, Int, gdiLimit, INT32_MIN, INT32_MAX),
    N(kKeyDrawingFeatures, Int, drawing.features, INT32_MIN, INT32_MAX),
    N(kKeyWheelButtons, Int, wheelButtons, 0, 1),
    N(kKeyThreeButtonEmulation, Int, threeButtonEmulation, 0, 2),
    N(kKeyImageByteOrder, Int, imageByteOrder, 0, 1),
};

#undef N
#undef S

}  // namespace

// The span takes its length from the array itself, so a new row is picked up by every walk without
// a count to update. Nothing is copied: the span refers to the static table, which lives as long
// as the program. VizSaveProfile gathers its values in this row order.
std::span<const ProfileKey> ProfileKeys() { return kKeys; }

// Gives the row for an id, for callers that know which few keys they want, such as SaveKeys after
// a tuning run. The pointer leads into the static table, so it stays valid, must not be freed, and
// allows reading only.
const ProfileKey* FindProfileKey(uint16_t id) {
  // The scan starts at the first row and needs no sorting by id, so rows can be added anywhere.
  // Ids have to be unique, though: of two rows with the same id only the earlier would be found
  // here, while a walk over ProfileKeys would still visit both.
  for (const ProfileKey& k : kKeys)
    if (k.id == id) return &k;
  // An id without a row is answered with null and not logged, so the caller has to test for it.
  // SaveKeys does so and leaves that key out while it still writes the others.
  return nullptr;
}

// The id serves twice: it finds the row, and it is the number of the string that holds the key's
// name in the profile file. Both callers in the library test the result for null and skip a key
// without a name, since no Key=Value line can be made for it. VizSaveProfile uses the pointer
// after calls to FormatValue, so the text has to outlast those calls.
const char* ProfileKeyName(const ProfileKey& key) { return xtplat::StringTableUtf8(key.id); }
