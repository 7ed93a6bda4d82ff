// KERNEL's resource services over a module's compiled resources, the module's file name, and
// USER's string and cursor loading.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "byte_cursor.h"
#include "failures_internal.h"
#include "module_internal.h"
#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16 {
namespace {

// Serves a module's resources from its entry table, with hooks that let tests fail a step or swap
// the bytes by resource number. FindResource turns an entry into a handle, LoadResource copies its
// bytes into a new global block, LockResource gives the block's far address and FreeResource
// releases it; a table of loaded blocks ties these steps together. Strings and cursors are looked
// up in the entries directly, so those hooks do not affect them. ParseResourceFile builds such
// entries from a 32-bit image.
struct Failures {
    std::set<std::pair<ResourceStep, WORD>> resources;
    std::map<WORD, std::vector<BYTE>> substitutes;
};

Failures& failures() {
    return ProcessLifetime<Failures>();
}

// Matches the number alone, so resources of different types with the same id fail together.
bool failing(ResourceStep step, WORD id) {
    return failures().resources.count({step, id}) != 0;
}

// What a loaded resource came from, so that a lock can be failed by resource number.
struct LoadedResources {
    std::map<HGLOBAL, WORD> resourceOf;
};

std::map<HGLOBAL, WORD>& loadedResources() {
    return ProcessLifetime<LoadedResources>().resourceOf;
}

// Handles name a resource as 1 + its index in the module's table.
const ResourceEntry* entryOf(HINSTANCE instance, HRSRC resource) {
    const std::vector<ResourceEntry>* all = ModuleResources(instance);
    return all != nullptr && resource >= 1 && resource <= all->size() ? &(*all)[resource - 1]
                                                                      : nullptr;
}

// A resource's bytes: the module's own, or what a test told to load in their place.
std::pair<const BYTE*, DWORD> contentOf(const ResourceEntry& e) {
    // Substitutes also go by number alone, whatever the type. The pointer returned for one leads
    // into the table and lasts until that substitute is replaced or cleared.
    const auto substitute = failures().substitutes.find(e.id);
    if (substitute == failures().substitutes.end()) {
        return {e.data, e.size};
    }
    return {substitute->second.data(), static_cast<DWORD>(substitute->second.size())};
}

// Copies `text` into far memory as a zero-terminated string cut to `size` bytes.
int copyOut(const std::string& text, SEGPTR buffer, int size) {
    if (size <= 0) {
        return 0;
    }
    // One byte is kept for the closing zero: ten characters into a size of 8 copy 7 and return 7.
    const int count = std::min(static_cast<int>(text.size()), size - 1);
    CopyToFar(buffer, 0, text.data(), static_cast<DWORD>(count));
    WriteByte(buffer, static_cast<DWORD>(count), 0);
    return count;
}

}  // namespace

// The entries point into the given bytes, which must outlive them. On false, entries read before
// the damage stay in the vector.
bool ParseResourceFile(const BYTE* bytes, DWORD size, std::vector<ResourceEntry>& entries) {
    ByteCursor in(bytes, size);
    while (in.good() && !in.atEnd()) {
        const std::size_t start = in.position();
        const DWORD dataSize = in.dword();
        const DWORD headerSize = in.dword();
        const auto type = in.nameOrOrdinal();
        const auto name = in.nameOrOrdinal();
        // The type and name must end within the header's stated size; otherwise the subtraction in
        // the skip below would go under zero.
        if (!in.good() || headerSize < 24 || in.position() - start > headerSize) {
            return false;
        }
        // Passes over the header fields not read here. For an entry at 100 with a header of 32
        // bytes and names ending at 116, it skips 16 to reach the data at 132.
        in.skip(start + headerSize - in.position());
        const BYTE* data = in.here();
        in.skip(dataSize);
        in.alignTo4();
        if (!in.good()) {
            return false;
        }
        // An ordinal of 0 stands for a name given as a string. It also drops the empty entry that
        // opens a 32-bit .res file.
        if (type.ordinal != 0 && name.ordinal != 0) {
            entries.push_back(ResourceEntry{type.ordinal, name.ordinal, data, dataSize});
        }
    }
    return in.good();
}

const ResourceEntry* FindEntry(HINSTANCE instance, WORD type, WORD id) {
    const std::vector<ResourceEntry>* all = ModuleResources(instance);
    if (all == nullptr) {
        return nullptr;
    }
    // The first entry wins if a type and id occur twice.
    const auto it = std::find_if(all->begin(), all->end(), [&](const ResourceEntry& e) {
        return e.type == type && e.id == id;
    });
    return it == all->end() ? nullptr : &*it;
}

HRSRC FindResource(HINSTANCE instance, WORD id, WORD type) {
    const ResourceEntry* e = FindEntry(instance, type, id);
    if (CallFails(PlatformCall::FindResource) || e == nullptr || failing(ResourceStep::Find, id)) {
        return 0;
    }
    // The first entry becomes handle 1, which leaves 0 free to mean not found; entryOf reverses
    // this.
    return static_cast<HRSRC>(e - ModuleResources(instance)->data() + 1);
}

// Each call makes a block of its own, so loading a resource twice needs two calls to FreeResource.
HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource) {
    const ResourceEntry* e = entryOf(instance, resource);
    // An entry that is empty in the module is refused even when a substitute exists for it.
    if (CallFails(PlatformCall::LoadResource) || e == nullptr ||
        failing(ResourceStep::Load, e->id) || e->size == 0) {
        return 0;
    }
    const auto [data, size] = contentOf(*e);
    // Moveable and discardable, as Windows loads resources: only LockResource keeps it in place.
    const HGLOBAL block = size == 0 ? 0 : GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, size);
    if (block != 0) {
        CopyToFar(MAKELP(block, 0), 0, data, size);
        // Only blocks noted here are accepted by LockResource and FreeResource.
        loadedResources()[block] = e->id;
    }
    return block;
}

SEGPTR LockResource(HGLOBAL resource) {
    const auto it = loadedResources().find(resource);
    if (CallFails(PlatformCall::LockResource) || it == loadedResources().end() ||
        failing(ResourceStep::Lock, it->second)) {
        return 0;
    }
    return GlobalLock(resource);
}

BOOL FreeResource(HGLOBAL resource) {
    if (loadedResources().erase(resource) == 0) {
        // As in Windows, 0 means freed, so a handle that is not a loaded resource is returned
        // unchanged as the sign of failure.
        return static_cast<BOOL>(resource);
    }
    GlobalFree(resource);
    return 0;
}

DWORD SizeofResource(HINSTANCE instance, HRSRC resource) {
    const ResourceEntry* e = entryOf(instance, resource);
    // Gives the substitute's size if there is one, so that a caller copying a loaded block, as
    // LoadMenu does, uses the size that was loaded.
    return e == nullptr ? 0 : contentOf(*e).second;
}

int GetModuleFileName(HINSTANCE instance, SEGPTR buffer, int size) {
    const std::string* path = ModulePath(instance);
    return path == nullptr ? 0 : copyOut(*path, buffer, size);
}

int LoadString(HINSTANCE instance, WORD id, SEGPTR buffer, int size) {
    // Strings stand in blocks of sixteen, block n holding the numbers 16 (n - 1) to 16 n - 1,
    // each a count of UTF-16 characters and the characters.
    const ResourceEntry* block = FindEntry(instance, RT_STRING, static_cast<WORD>((id >> 4) + 1));
    if (CallFails(PlatformCall::LoadString) || block == nullptr) {
        return 0;
    }
    // In the 16-bit form each count is a byte and the characters are bytes.
    const bool wide = ModuleResourceForm(instance) == ResourceForm::Win32;
    ByteCursor in(block->data, block->size);
    const auto count = [&] { return wide ? in.word() : in.byte(); };
    // String 37 is in block (37 >> 4) + 1 = 3, after the five strings 32 to 36. Each is passed
    // over by its count, so a wide string of 3 characters takes 2 bytes for the count and 6 more.
    for (int i = 0; i < (id & 15); ++i) {
        in.skip((wide ? 2u : 1u) * count());
    }
    const WORD length = count();
    std::string text;
    for (WORD i = 0; i < length && in.good(); ++i) {
        const WORD c = wide ? in.word() : in.byte();
        // Characters from 256 up do not fit a byte and become question marks; lower ones keep
        // their value.
        text += c < 256 ? static_cast<char>(c) : '?';
    }
    // A missing string has a count of 0 in its block. It returns 0 and leaves the buffer
    // untouched, as does a block that ends too early.
    return in.good() && length != 0 ? copyOut(text, buffer, size) : 0;
}

HCURSOR LoadCursor(HINSTANCE instance, WORD id) {
    const ResourceEntry* group = FindEntry(instance, RT_GROUP_CURSOR, id);
    if (group == nullptr) {
        return 0;
    }
    // The handle comes from the entry's index, so index 4 gives 0x2005; no cursor image is read
    // and nothing needs freeing.
    return static_cast<HCURSOR>(group - ModuleResources(instance)->data() + 0x2001);
}

bool ReadResourceImage(const BYTE* bytes, DWORD size, std::vector<ResourceInfo>& out) {
    // Parsed into a local list first, so that a malformed image adds nothing to out.
    std::vector<ResourceEntry> entries;
    if (!ParseResourceFile(bytes, size, entries)) {
        return false;
    }
    for (const ResourceEntry& e : entries) {
        out.push_back(ResourceInfo{e.type, e.id, e.size});
    }
    return true;
}

// The failure lasts for every later call until ClearResourceFailures.
void FailResource(ResourceStep step, WORD id) {
    failures().resources.insert({step, id});
}

int ResourcesInUse() {
    return static_cast<int>(loadedResources().size());
}

void SubstituteResource(WORD id, std::vector<BYTE> bytes) {
    failures().substitutes[id] = std::move(bytes);
}

// Blocks already loaded keep the bytes they were given.
void ClearResourceFailures() {
    failures().resources.clear();
    failures().substitutes.clear();
}

std::vector<ResourceInfo> EnumResources(HINSTANCE instance) {
    std::vector<ResourceInfo> out;
    if (const std::vector<ResourceEntry>* all = ModuleResources(instance)) {
        for (const ResourceEntry& e : *all) {
            // Lists the module's own size, even where a substitute is set.
            out.push_back(ResourceInfo{e.type, e.id, e.size});
        }
    }
    return out;
}

}  // namespace win16
