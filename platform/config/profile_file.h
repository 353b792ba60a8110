// Inside the configuration library: profile files and the record's values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/config/profile.h"

namespace xtconfig {

std::string ProfileDir();
std::string ShippedProfilePath();
void SetShippedOverride(const char* path);

struct ProfileLocation {
  std::string readPath;   // the file to read; empty when there is none
  std::string writePath;  // where the profile is written (never the shipped file)
  std::string lockPath;   // the in-use mark
  bool shipped;           // readPath is the shipped default profile
};
// False when the name cannot be a profile's.
bool ResolveProfile(const char* name, ProfileLocation* out);

enum class ValueStatus { Ok, NotANumber, OutOfRange, TooLong, NotAChoice, NotAColour };
ValueStatus StoreValue(const ProfileKey& key, const std::string& utf8, ProfileSettings* record);
std::string FormatValue(const ProfileKey& key, const ProfileSettings& record);
const char* StatusText(ValueStatus s);

// The string table's defaults.
void FillDefaults(ProfileSettings* record);
// What every profile inherits: the string table's defaults with the shipped
// profile's values over them; false when the shipped profile cannot be read.
bool FillInherited(ProfileSettings* record);
// Derived words of the drawing options.
void FinishRecord(ProfileSettings* record);
// Reads the file's values over what the record holds; false when the file
// cannot be read at all.
bool ReadProfileFile(const std::string& path, ProfileSettings* record);
bool FileChangedSinceRead(const std::string& path);
// Sets Key=Value lines in the file's [Settings] section, keeping the rest.
bool WriteProfileValues(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace xtconfig
