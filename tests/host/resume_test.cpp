// Session resume at start-up: the library is asked once, on the first
// generation, for the profile's target; the end it reports from its own
// thread is acted on by the main thread.
#include <gtest/gtest.h>

#include <cstring>

#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/settings.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/settings.h"
#include "host/wndprocs.h"
#include "platform/vendor/resume.h"
#include "platform/win32/user.h"

namespace {

// Hands the test window's messages to the server's own handler, so dispatching them below runs the
// real code.
LRESULT ControlProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return ServerControlWndProc(w, m, wp, lp); }

TEST(SessionResume, StartsOnTheFirstGenerationAndEndsOnTheMainThread) {
  WNDCLASS wc{};
  wc.lpfnWndProc = ControlProc;
  wc.lpszClassName = "ResumeTestControl";
  RegisterClass(&wc);
  HWND control = CreateWindowEx(0, "ResumeTestControl", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(control);
  HWND savedControl = gHostApp.controlWindow;
  // The posted end of the session must reach a window this test owns and can pump, so its window
  // takes the control window's place until the end.
  gHostApp.controlWindow = control;
  ProfileSettings savedProfile = gProfileSettings;
  uint32_t savedFlags = LaunchFlags;
  LaunchFlags = 0;
  gCoreSettings.noAutoStart = false;
  gProfileSettings.tuningState = 0;
  gProfileSettings.resumeEnabled = 1;
  gProfileSettings.resumeMode = 3;
  std::strcpy(gProfileSettings.resumeProgram, "resume-agent");
  std::strcpy(gProfileSettings.resumeTarget, "far-host");

  // The call count runs on across calls, so each check is relative to its value here.
  int before = xtplat::LastResumeCall().count;
  HostStartupNotifications(true);
  xtplat::ResumeCall call = xtplat::LastResumeCall();
  ASSERT_EQ(call.count, before + 1);
  EXPECT_EQ(call.mode, 0);
  EXPECT_EQ(call.state, 3) << "the resume mode goes to the library";
  EXPECT_STREQ(call.target, "far-host");
  EXPECT_NE(std::strchr(call.display, ':'), nullptr) << call.display;
  DWORD handle = gHostState.resumeHandle;
  ASSERT_NE(handle, 0u);

  // The order matters: the wait lets the library's thread finish reporting while this thread pumps
  // nothing. The handle must therefore still be set, and only the message loop below may clear it.
  QuitResumeThread();
  xtplat::WaitForResumeOperations();
  EXPECT_EQ(gHostState.resumeHandle, handle) << "the library's thread leaves the handle to the main thread";
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_EQ(gHostState.resumeHandle, 0u);

  // Later generations, a resume mode of 1, no program, or a pending tuning
  // run start nothing.
  HostStartupNotifications(false);
  // True is passed again, so the refusal comes from the mode and not from the generation.
  gProfileSettings.resumeMode = 1;
  HostStartupNotifications(true);
  gProfileSettings.resumeMode = 0;
  gProfileSettings.resumeProgram[0] = 0;
  HostStartupNotifications(true);
  std::strcpy(gProfileSettings.resumeProgram, "resume-agent");
  gProfileSettings.tuningState = 6;
  HostStartupNotifications(true);
  EXPECT_TRUE(LaunchFlags & 0x80) << "a tuning run is asked for";
  // One check covers the four calls above: a start by any of them would have raised the count past
  // before + 1.
  EXPECT_EQ(xtplat::LastResumeCall().count, before + 1);

  gProfileSettings = savedProfile;
  LaunchFlags = savedFlags;
  gHostApp.controlWindow = savedControl;
  DestroyWindow(control);
}

}  // namespace
