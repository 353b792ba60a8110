// The atoms the window manager and the clipboard share. The window manager
// interns them at every start (ywmInternAtoms); until then they are None.
#pragma once

#include "core/protocol/atom.h"

// The table, interned in this order.
enum WmAtom : int {
  kAtomINCR,
  kAtomTARGETS,
  kAtomWIN_CLIPBOARD,
  kAtomCLIPBOARD,
  kAtomWM_STATE,
  kAtomWM_CHANGE_STATE,
  kAtomWM_PROTOCOLS,
  kAtomWM_SAVE_YOURSELF,
  kAtomWM_TAKE_FOCUS,
  kAtomWM_DELETE_WINDOW,
  kAtomMOTIF_WM_HINTS,
  kAtomMOTIF_WM_INFO,
  kAtomMOTIF_WM_MENU,
  kAtomMOTIF_WM_MESSAGES,
  kAtomWM_COLORMAP_WINDOWS,
  kAtomNET_WM_NAME,
  kAtomNET_WM_ICON_NAME,
  kAtomMULTIPLE,
  kAtomTIMESTAMP,
  kAtomLENGTH,
  kAtomSUN_SELN_YIELD,
  kAtomSUN_DRAGDROP_INTEREST,
  kAtomORV_RESUME_ZONE,
  kWmAtomCount
};
extern Atom WmAtoms[kWmAtomCount];
