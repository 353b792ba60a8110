// The font library's part of the font path: the built-in element types,
// the temporary FON directories, the bitmap scaler's directories, the
// screen resolution of the path's resolution pieces and font substitution.
#include "fonts/font_hooks.h"

#include "core/font/fontpath.h"
#include "core/os/settings.h"
#include "fonts/desktop_fonts.h"
#include "fonts/dirfile.h"
#include "fonts/fonfile.h"
#include "fonts/fserve.h"
#include "fonts/renderers.h"
#include "fonts/substitution.h"
#include "fonts/winfonts.h"
#include "fonts/xlfd.h"

namespace {

void RegisterBuiltinTypes() {
  static bool staleRemoved = false;
  if (!staleRemoved) {
    RemoveStaleTemporaryFonDirectories();
    staleRemoved = true;
  }
  FreeLearnedAliases();
  RegisterFontRenderers();
  FontDirRegisterType();
  FSRegisterType();
  WinFontRegisterType();
  if (gCoreSettings.serverOptions & 0x40) QMXFontRegisterType();
  GlobalAliasRegisterType();
}

// The fonts are closed: their temporary FON files go with the directory.
void TypesFreed() { RemoveTemporaryFonDirectory(); }

// The bitmap scaler searches the directories of the path in path order. The
// list is made anew from the path that stands after an installation, so that
// the elements kept from the old path stay on it, and so does the old path
// when an installation fails.
void RebuildBitmapSources() {
  FontDirPathHook();
  for (int i = 0; i < gFontPathCount; ++i) {
    FontPathElement* e = gFontPath[i];
    if (e->type < 0 || e->type >= gFontPathTypeCount || gFontPathTypes[e->type].freeElement != FontDirFreeElement)
      continue;
    auto* dir = static_cast<FontDirectory*>(e->privateData);
    if (dir && dir->nonScalable.used > 0) RegisterBitmapSource(e);
  }
}

int PathResolution() {
  int count = 0;
  const FontResolution* res = ScreenResolutionsForFonts(&count);
  return count > 0 ? res[0].yResolution : 100;
}

}  // namespace

void InstallFontLibraryHooks() {
  gFontLibraryHooks = {
      .registerTypes = RegisterBuiltinTypes,
      .typesFreed = TypesFreed,
      .pathInstalled = RebuildBitmapSources,
      .pathResolution = PathResolution,
      .substitutionStart = FontSubstitutionStart,
  };
}
