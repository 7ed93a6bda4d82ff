// What the loader knows of a loaded module that the resource, menu and dialog services read.
#pragma once

#include <string>
#include <vector>

#include "win16/debug.h"
#include "win16/module.h"
#include "win16/windows.h"

namespace win16 {

struct ResourceEntry {
    WORD type;
    WORD id;
    const BYTE* data;
    DWORD size;
};

// Reads the entries of a 32-bit .res image; false for a malformed one. Entries named by a
// string instead of a number are passed over: nothing here looks them up.
bool ParseResourceFile(const BYTE* bytes, DWORD size, std::vector<ResourceEntry>& entries);

// Null for an instance that is not a loaded module.
const std::vector<ResourceEntry>* ModuleResources(HINSTANCE instance);
const std::string* ModulePath(HINSTANCE instance);

// The form of a loaded module's resources: Win16 for an NE file.
ResourceForm ModuleResourceForm(HINSTANCE instance);

// The export of a loaded shared-object module at far address `proc`; null when there is none.
const ExportEntry* SharedObjectExport(HINSTANCE instance, FARPROC proc);

// What LastLoadError (debug.h) tells next.
void SetLastLoadError(const std::string& why);

const ResourceEntry* FindEntry(HINSTANCE instance, WORD type, WORD id);

}  // namespace win16
