// The configuration library's ordinals over the profile files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <cstring>
#include <map>
#include <string>

#include "platform/config/config.h"
#include "platform/config/profile_file.h"
#include "platform/win32/msgbox.h"

using namespace xtconfig;

namespace {

std::string gAnnouncedName;
// An empty announced name is valid and means the unnamed profile, so this flag is needed to tell
// it from no announcement at all.
bool gAnnounced = false;
// Set only after a successful load; the tuning runs fall back on it until a start is announced.
std::string gLastLoadedName;
DWORD gServerProcess = 0;
HWND gServerWindow = nullptr;
CloseListenerProc gCloseListener = nullptr;
std::map<std::string, int> gLocks;  // lock path -> descriptor held

// The profile the tuning runs work on.
std::string TuningProfile() { return gAnnounced ? gAnnouncedName : gLastLoadedName; }

// The shipped profile is never written: a profile read from it is saved
// into the user's own file, which holds only what differs from it.
bool PrepareWritable(ProfileLocation* loc) {
  if (!loc->shipped) return true;
  // With the path empty, VizSaveProfile does not take the shipped file for the user's own.
  loc->readPath.clear();
  loc->shipped = false;
  return true;
}

// Writes the values of the keys `first` + step * i (i < count) and `more`.
bool SaveKeys(const char* name, const ProfileSettings& record, uint16_t first, int count, int step,
              std::initializer_list<uint16_t> more) {
  ProfileLocation loc;
  if (!ResolveProfile(name, &loc) || !PrepareWritable(&loc)) return false;
  std::vector<std::pair<std::string, std::string>> values;
  auto add = [&](uint16_t id) {
    const ProfileKey* k = FindProfileKey(id);
    const char* n = k ? ProfileKeyName(*k) : nullptr;
    if (n) values.push_back({n, FormatValue(*k, record)});
  };
  // With first + 10 * i and a count of 12 this covers the offsets 0, 10 and so on up to 110.
  for (int i = 0; i < count; ++i) add(static_cast<uint16_t>(first + step * i));
  for (uint16_t id : more) add(id);
  return WriteProfileValues(loc.writePath, values);
}

}  // namespace

void VizDefaultProfile(ProfileSettings* record) {
  if (record) FillDefaults(record);
}

int VizLoadProfile(ProfileSettings* record, const char* name) {
  if (!record) return 0;
  // The result tells whether the shipped profile could be read, which decides the shipped case
  // further down.
  bool shippedRead = FillInherited(record);
  ProfileLocation loc;
  if (!ResolveProfile(name, &loc)) {
    FillDefaults(record);
    xtplat::PlatformLog("profile \"%.80s\": not a profile name", name ? name : "");
    return 0;
  }
  if (loc.readPath.empty()) {
    FillDefaults(record);
    xtplat::PlatformLog("profile \"%s\": no file %s", name && *name ? name : "default", loc.writePath.c_str());
    return 0;
  }
  // For the shipped profile the inherited values already are its values, so it is not read a
  // second time.
  if (loc.shipped ? !shippedRead : !ReadProfileFile(loc.readPath, record)) {
    FillDefaults(record);
    xtplat::PlatformLog("profile \"%s\": %s cannot be read", name && *name ? name : "default", loc.readPath.c_str());
    return 0;
  }
  std::string n = name ? name : "";
  std::memcpy(record->profileName, n.c_str(), n.size() + 1);
  gLastLoadedName = n;
  return 1;
}

int VizSettingsDialog(const ProfileSettings* current, ProfileSettings* edited, const char* name, HWND, ApplySettingsProc apply,
                      TuneProc, int) {
  if (!current || !edited) return 0;
  ProfileSettings fresh;
  if (!VizLoadProfile(&fresh, name)) return 0;
  // All bytes count, profileName included, so the same values under another name are a change too.
  if (std::memcmp(&fresh, current, sizeof fresh) == 0) return 0;
  *edited = fresh;
  return apply ? apply(edited) : 0;
}

void VizReportServer(const char*, DWORD processId, HWND mainWindow) {
  gServerProcess = processId;
  gServerWindow = mainWindow;
}

void VizAnnounceStart(const char* name, DWORD processId) {
  gAnnouncedName = name ? name : "";
  gAnnounced = true;
  gServerProcess = processId;
}

void VizAnnounceExit(const char* name) {
  ProfileLocation loc;
  if (!ResolveProfile(name, &loc)) return;
  auto it = gLocks.find(loc.lockPath);
  // Without an entry this process does not hold the profile, so another server's mark is left
  // alone.
  if (it == gLocks.end()) return;
  close(it->second);
  unlink(loc.lockPath.c_str());
  gLocks.erase(it);
}

void VizOptimize(TuneProc tune) {
  std::string name = TuningProfile();
  ProfileSettings rec;
  if (!tune || !VizLoadProfile(&rec, name.c_str())) return;
  // The tuner works on rec.drawing in place, so the save has to come after it.
  tune(1, nullptr, 0, &rec.drawing, 0, 0, 0);
  SaveKeys(name.c_str(), rec, kKeyDrawingOperation0, 12, 10, {kKeyDrawingFeatures});
}

void VizResumeState(const char* name, const char* zone) {
  xtplat::PlatformLog("profile \"%s\": session-resume state \"%s\"", name ? name : "", zone ? zone : "");
}

int VizAskResumeTarget(HWND, char* target, const char*) {
  if (target) target[0] = 0;
  return 0;
}

int VizAskXdmcpHost(HWND) { return 0; }

int VizProfileInUse(const char* name) {
  ProfileLocation loc;
  if (!ResolveProfile(name, &loc)) return 0;
  // A second open of the file would conflict with our own flock, and we would report ourselves as
  // the other server.
  if (gLocks.count(loc.lockPath)) return 0;
  size_t slash = loc.lockPath.rfind('/');
  int fd = open(loc.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Without a directory to mark in, nothing can be using the profile here.
    xtplat::PlatformLog("profile: cannot mark %s in use in %s", name && *name ? name : "default",
                        loc.lockPath.substr(0, slash).c_str());
    return 0;
  }
  // The lock is the mark, not the file: the kernel drops it when its holder ends, so a leftover
  // file blocks nobody.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 1;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0 && write(fd, pid.data(), pid.size()) < 0) {
  }
  // The descriptor must stay open, since closing it gives up the lock.
  gLocks[loc.lockPath] = fd;
  return 0;
}

int VizAutoTune(HWND window, TuneProc tune) {
  std::string name = TuningProfile();
  ProfileSettings rec;
  if (!tune || !VizLoadProfile(&rec, name.c_str())) return 0;
  // The order of the interactive run; operation 3 measures 11 with it.
  static const int kOrder[] = {9, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int op : kOrder) tune(0, window, op, &rec.drawing, 0, 0, 0);
  // SaveKeys formats from the record, so the state has to be set before the call.
  rec.tuningState = 0;
  return SaveKeys(name.c_str(), rec, kKeyDrawingOperation0, 12, 10, {kKeyDrawingFeatures, kKeyTuningState}) ? 1 : 0;
}

int VizCreateTcpListener(const char* name, CreateListenerProc create, CloseListenerProc close, int* display) {
  if (!create) return -1;
  int d = display ? *display : -1;
  if (d < 0) {
    ProfileSettings rec;
    // The result can be ignored: a failed load leaves defaults, which still give a display number.
    VizLoadProfile(&rec, name);
    d = rec.displayNumber;
  }
  gCloseListener = close;
  // Stored before the attempt, so the caller learns the number even when no listener is made.
  if (display) *display = d;
  int socket = create(d);
  xtplat::PlatformLog("profile \"%s\": TCP listener for display %d%s", name && *name ? name : "default", d,
                      socket < 0 ? " not made" : "");
  return socket;
}

int VizSaveProfile(const ProfileSettings* record, const char* name) {
  if (!record) return 0;
  ProfileLocation loc;
  if (!ResolveProfile(name, &loc) || !PrepareWritable(&loc)) return 0;
  ProfileSettings defaults, onFile;
  FillInherited(&defaults);
  // Starting from the inherited values makes a key the file lacks compare as inherited.
  FillInherited(&onFile);
  bool haveFile = !loc.readPath.empty() && ReadProfileFile(loc.readPath, &onFile);
  std::vector<std::pair<std::string, std::string>> values;
  for (const ProfileKey& k : ProfileKeys()) {
    const char* n = ProfileKeyName(k);
    if (!n) continue;
    std::string v = FormatValue(k, *record);
    // The second test matters when a value returns to the inherited one: inherited 0, file 1,
    // record 0 passes only there, and without it the old 1 would stay in the file.
    if (v != FormatValue(k, defaults) || (haveFile && v != FormatValue(k, onFile))) values.push_back({n, v});
  }
  return WriteProfileValues(loc.writePath, values) ? 1 : 0;
}

bool VizProfileFileChanged(const char* name) {
  ProfileLocation loc;
  if (!ResolveProfile(name, &loc) || loc.readPath.empty()) return false;
  return FileChangedSinceRead(loc.readPath);
}

namespace xtplat {

const char* ProfileDirectory() {
  // Keeps the returned text alive until the same thread calls again.
  static thread_local std::string dir;
  dir = ProfileDir();
  return dir.c_str();
}

void SetShippedProfilePath(const char* path) { SetShippedOverride(path); }

}  // namespace xtplat
