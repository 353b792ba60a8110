// The maker's registry-key opener (zavidez.dll): keys of the product's
// settings, icons and titles. A root of 0 means the library chooses: the
// current user's key when it exists, else the machine's.
#include "platform/win32/registry.h"

LONG YWMU_RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* out) {
  if (!out) return 87;  // ERROR_INVALID_PARAMETER
  *out = nullptr;
  if (root) return RegOpenKeyEx(root, subKey, options, access, out);
  if (RegOpenKeyEx(HKEY_CURRENT_USER, subKey, options, access, out) == 0) return 0;
  return RegOpenKeyEx(HKEY_LOCAL_MACHINE, subKey, options, access, out);
}
