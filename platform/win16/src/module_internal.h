// What the loader knows of a loaded module that the resource, menu and dialog services read,
// beyond what it shares with the native runtime (win16/native_seam.h).
#pragma once

#include <vector>

#include "win16/debug.h"
#include "win16/native_seam.h"
#include "win16/windows.h"

namespace win16 {

// Reads the entries of a 32-bit .res image; false for a malformed one. Entries named by a
// string instead of a number are passed over: nothing here looks them up.
bool ParseResourceFile(const BYTE* bytes, DWORD size, std::vector<ResourceEntry>& entries);

// Null for an instance that is not a loaded module.
const std::vector<ResourceEntry>* ModuleResources(HINSTANCE instance);

// The form of a loaded module's resources: Win16 for an NE file.
ResourceForm ModuleResourceForm(HINSTANCE instance);

const ResourceEntry* FindEntry(HINSTANCE instance, WORD type, WORD id);

}  // namespace win16
