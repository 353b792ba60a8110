// Fills the font path's hook record (gFontLibraryHooks, core/font/fontpath.h)
// with the font library's routines; InstallLayerHooks calls it at start-up.
#pragma once

void InstallFontLibraryHooks();
