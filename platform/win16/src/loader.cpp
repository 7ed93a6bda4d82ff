// The module loader: opens a module's shared object, gives it a 64 KB data segment laid out from
// its data image with the far addresses of its exports fixed up, registers its exports under a
// code segment of their own, runs its start-up code, and calls WEP when the last user frees it.
#include <dlfcn.h>
#include <elf.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module_internal.h"
#include "native/ne_loader.h"
#include "ne/format.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/module.h"
#include "win16/native_seam.h"
#include "win16/strict.h"

namespace win16 {
namespace {

// Turns a path into a running module and back, around one usage-counted list of loaded shared
// objects. LoadLibrary judges a file by its first bytes and hands NE files to the native runtime
// and ELF files to LoadSharedObject. That fills in a local record, places its segments, runs the
// start-up code and enters the record in the list only when all of this has worked. Imports are
// bound through LoadLibrary itself, so one load can nest others, and each import's use is given
// back when the importer is released.
struct LoadedModule {
    void* library = nullptr;
    const ModuleHeader* header = nullptr;
    HINSTANCE instance = 0;  // the data segment's selector, as on the real platform
    SELECTOR code = 0;
    int usage = 0;
    std::vector<FARPROC> exportAddresses;  // parallel to header->exports
    std::string path;
    std::vector<ResourceEntry> resources;
    std::vector<HINSTANCE> imports;  // freed with the module
};

struct LoadErrorText {
    std::string why;
};

std::string& lastLoadError() {
    return ProcessLifetime<LoadErrorText>().why;
}

std::vector<LoadedModule>& modules() {
    return ProcessLifetime<std::vector<LoadedModule>>();
}

// The result points into the vector, whose records move when a module is added or erased, so it
// must not be kept across a load or a free.
LoadedModule* Find(HINSTANCE instance) {
    for (LoadedModule& m : modules()) {
        if (m.instance == instance) {
            return &m;
        }
    }
    return nullptr;
}

// Compares the name in the module's header, not its file name, and ignores case.
LoadedModule* FindByName(const char* name) {
    for (LoadedModule& m : modules()) {
        if (strcasecmp(m.header->name, name) == 0) {
            return &m;
        }
    }
    return nullptr;
}

// Searches by value, since ordinals need not be consecutive or sorted. The index found also serves
// exportAddresses, which Place fills in the same order. 0 means that no export has the ordinal.
FARPROC ExportByOrdinal(const LoadedModule& m, WORD ordinal) {
    for (WORD i = 0; i < m.header->exportCount; ++i) {
        if (m.header->exports[i].ordinal == ordinal) {
            return m.exportAddresses[i];
        }
    }
    return 0;
}

// The checks that later code relies on without repeating them: Place copies the data image and
// walks the exports, and LoadSharedObject calls startup. The exports pointer must be set even when
// the count is 0.
bool ImageIsSound(const ModuleHeader& h) {
    return h.magic == kModuleMagic && h.name != nullptr && h.exports != nullptr &&
           h.data != nullptr && h.startup != nullptr && h.data->size <= kLocalHeapLast;
}

// Resolves links and relative parts, so that the stored path still holds after a change of working
// directory. When realpath fails, the path is kept as given.
std::string FullPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? resolved : path;
}

// "/a/b.so" gives "/a" and a bare "b.so" gives ".". "/b.so" gives "", which still works in
// ResolveImport because it adds "/" before the import's name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// What a file is by its first bytes, read before anything is handed to the dynamic loader.
enum class FileForm { Unreadable, Ne, Elf, Other };

FileForm FormOf(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return FileForm::Unreadable;
    }
    unsigned char magic[SELFMAG] = {};
    const std::size_t read = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    // The two bytes are joined low byte first, so 4D 5A reads as 0x5A4D whatever the host's byte
    // order. Two bytes are enough for this test, while the ELF test needs all four.
    if (read >= 2 && (magic[0] | magic[1] << 8) == ne::dos::kMagic) {
        return FileForm::Ne;
    }
    return read == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0 ? FileForm::Elf
                                                                       : FileForm::Other;
}

// The far address of an import, loading its module (the one of that name in memory, or else
// NAME.DLL beside the importer) on first use; throws the reason when it cannot be bound.
FARPROC ResolveImport(LoadedModule& m, const Relocation& r) {
    // GetModuleHandle takes no use of the module, so even one already in memory goes through
    // LoadLibrary again, by its own path, to have its usage raised.
    const HINSTANCE loaded = GetModuleHandle(r.module);
    const HINSTANCE from =
        LoadLibrary(loaded != 0 ? ModulePath(loaded)->c_str()
                                : (FolderOf(m.path) + "/" + r.module + ".DLL").c_str());
    // Results below 32 are error codes, not instances, as in 16-bit Windows. LastLoadError still
    // holds the nested load's reason here, and it is copied into the exception before the outer
    // refusal replaces it.
    if (from < 32) {
        throw std::runtime_error(std::string("it imports from ") + r.module +
                                 ", which cannot be loaded (" + LastLoadError() + ")");
    }
    // Noted before the export is looked up, so that Release gives the use back even when the
    // lookup fails. There is one entry for each fixup: three fixups into one module raise its
    // usage by three and later free it three times.
    m.imports.push_back(from);
    const FARPROC proc = GetProcAddress(from, r.ordinal);
    if (proc == 0) {
        throw std::runtime_error(std::string("it imports ") + r.module + "." +
                                 std::to_string(r.ordinal) + ", which " + r.module +
                                 " does not provide");
    }
    return proc;
}

// Also undoes a load that stopped halfway: selectors that were never allocated are still 0 and are
// passed over. The caller must have taken the module out of the list, or never have entered it.
void Release(LoadedModule& m) {
    for (const HINSTANCE dependency : m.imports) {
        FreeLibrary(dependency);
    }
    if (m.code != 0) {
        FreeCodeSegment(m.code);
    }
    if (m.instance != 0) {
        GlobalFree(m.instance);
    }
    // Last, because the header and its export table live inside the shared object, as do the bytes
    // its resource entries point to.
    dlclose(m.library);
}

// Lays out the data segment, registers the exports and fixes up the data image. Returns why it
// cannot, or "" when it has.
std::string Place(LoadedModule& m) {
    const ModuleHeader& h = *m.header;
    const std::string owner = std::string("module ") + h.name;
    m.instance = AllocDataSegment(ne::segment::kMaxSize, (owner + " data").c_str());
    m.code = AllocCodeSegment((owner + " code").c_str());
    if (m.instance == 0 || m.code == 0) {
        return "no selector is left for its segments";
    }
    const SEGPTR ds = MAKELP(m.instance, 0);
    // The whole segment is cleared first, so everything past the data image starts as zero.
    std::memset(MapFar(ds, 0, ne::segment::kMaxSize, Access::Write), 0, ne::segment::kMaxSize);
    CopyToFar(ds, 0, h.data->bytes, h.data->size);
    // All exports are registered before the first fixup, because a fixup without a module name
    // refers to one of these addresses.
    for (WORD i = 0; i < h.exportCount; ++i) {
        const ExportEntry& e = h.exports[i];
        m.exportAddresses.push_back(
            RegisterRawProc(m.code, e.ordinal, e.code, e.signature, m.instance, e.name));
    }
    for (WORD i = 0; i < h.data->relocationCount; ++i) {
        const Relocation& r = h.data->relocations[i];
        // A fixup writes four bytes, and all of them must lie in the image: with an image of 100
        // bytes, offset 96 is the last one accepted and 97 is refused.
        if (r.offset + 4u > h.data->size) {
            return "a fixup at offset " + std::to_string(r.offset) + " lies past its data image";
        }
        FARPROC target = 0;
        try {
            target = r.module == nullptr ? ExportByOrdinal(m, r.ordinal) : ResolveImport(m, r);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Only a fixup to the module itself can arrive here with 0, since ResolveImport throws
        // instead of returning it.
        if (target == 0) {
            return "a fixup names its own ordinal " + std::to_string(r.ordinal) +
                   ", which it does not export";
        }
        WriteDword(ds, r.offset, target);
    }
    return "";
}

// Refuses a module: the reason is kept for LastLoadError.
HINSTANCE Refuse(HINSTANCE code, const std::string& path, const std::string& why) {
    // A failed import nests its reason, as in "/a/x.so: it imports from Y, which cannot be loaded
    // (/a/Y.DLL: cannot be opened: ...)".
    SetLastLoadError(path + ": " + why);
    return code;
}

HINSTANCE LoadSharedObject(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror names the file itself.
        const std::string lead = std::string(path) + ": ";
        std::string why = dlerror();
        // The leading path is cut off because Refuse puts it in front again.
        if (why.rfind(lead, 0) == 0) {
            why.erase(0, lead.size());
        }
        return Refuse(kLoadInvalidImage, path, why);
    }
    const auto* header =
        static_cast<const ModuleHeader*>(dlsym(library, WIN16_MODULE_HEADER_SYMBOL));
    if (header == nullptr || !ImageIsSound(*header)) {
        dlclose(library);
        return Refuse(kLoadInvalidImage, path, "not a module's shared object");
    }
    // The name is known only once the object is open, so a second load opens it, drops that extra
    // handle and counts a use of the first. A different file with the same module name also yields
    // the module already loaded, and start-up code is not run again.
    if (LoadedModule* loaded = FindByName(header->name)) {
        dlclose(library);
        ++loaded->usage;
        return loaded->instance;
    }
    LoadedModule m;
    m.library = library;
    m.header = header;
    // Must be set before Place, which looks for imports in this path's folder.
    m.path = FullPath(path);
    if (header->resources != nullptr &&
        !ParseResourceFile(header->resources, header->resourceSize, m.resources)) {
        Release(m);
        return Refuse(kLoadInvalidImage, m.path, "its resources cannot be read");
    }
    if (const std::string why = Place(m); !why.empty()) {
        Release(m);
        return Refuse(kLoadInvalidImage, m.path, why);
    }
    WORD started = 0;
    {
        // Start-up code expects its own data segment to be the current one; the scope ends before
        // the result is judged.
        DataSegmentScope ds(m.instance);
        started = header->startup(m.instance, m.instance, header->heapSize, 0);
    }
    // WEP is not called for a module whose start-up failed; its segments and imports are just
    // released.
    if (started == 0) {
        Release(m);
        return Refuse(kLoadInvalidImage, m.path, "its start-up routine failed: it returned 0");
    }
    m.usage = 1;
    // Until this point the module cannot be found by name or instance, not even by its own
    // start-up code.
    modules().push_back(std::move(m));
    return modules().back().instance;
}

}  // namespace

HINSTANCE LoadLibrary(const char* path) {
    // Nested loads of imports clear the text too, so after a successful load it is empty.
    SetLastLoadError("");
    Strict();  // a strict mode written wrongly stops the program before any module runs
    switch (FormOf(path)) {
        case FileForm::Unreadable:
            return Refuse(kLoadFileNotFound, path,
                          std::string("cannot be opened: ") + std::strerror(errno));
        case FileForm::Ne:
            return native::LoadNeLibrary(path);
        case FileForm::Elf:
            return LoadSharedObject(path);
        case FileForm::Other:
            break;
    }
    return Refuse(kLoadInvalidImage, path, "not an NE or ELF file");
}

void FreeLibrary(HINSTANCE instance) {
    if (native::FreeNeLibrary(instance)) {
        return;
    }
    LoadedModule* m = Find(instance);
    // An unknown instance is ignored. Otherwise this gives back one use, and only the last one
    // goes on to the unloading below.
    if (m == nullptr || --m->usage > 0) {
        return;
    }
    // WEP is optional. It runs while the module is still in the list, because GetProcAddress finds
    // the module there.
    if (const FARPROC wep = GetProcAddress(instance, "WEP")) {
        CallProc<WORD(WORD)>(wep, 0);
    }
    // Out of the list first: releasing frees the module's imports, which changes the list.
    LoadedModule gone = std::move(*m);
    // The index is worked out from the pointer, which is still good because moving the record's
    // contents out left the vector itself alone.
    modules().erase(modules().begin() + (m - modules().data()));
    Release(gone);
}

const std::vector<ResourceEntry>* ModuleResources(HINSTANCE instance) {
    const LoadedModule* m = Find(instance);
    return m == nullptr ? native::NeModuleResources(instance) : &m->resources;
}

const std::string* ModulePath(HINSTANCE instance) {
    const LoadedModule* m = Find(instance);
    return m == nullptr ? native::NeModulePath(instance) : &m->path;
}

// Goes from a far address back to its export entry; null for an NE module as well as for an
// address that is not exported.
const ExportEntry* SharedObjectExport(HINSTANCE instance, FARPROC proc) {
    const LoadedModule* m = Find(instance);
    for (WORD i = 0; m != nullptr && i < m->header->exportCount; ++i) {
        if (m->exportAddresses[i] == proc) {
            return &m->header->exports[i];
        }
    }
    return nullptr;
}

ResourceForm ModuleResourceForm(HINSTANCE instance) {
    return native::IsNeModule(instance) ? ResourceForm::Win16 : ResourceForm::Win32;
}

void SetLastLoadError(const std::string& why) {
    lastLoadError() = why;
}

// Refers to the live text, which the next LoadLibrary empties; copy it to keep it.
const std::string& LastLoadError() {
    return lastLoadError();
}

// Takes no use of the module, so the result must not be passed to FreeLibrary on its own account.
HINSTANCE GetModuleHandle(const char* moduleName) {
    const LoadedModule* m = FindByName(moduleName);
    return m != nullptr ? m->instance : native::NeModuleNamed(moduleName);
}

// Unlike module names, export names must match in case.
FARPROC GetProcAddress(HINSTANCE instance, const char* name) {
    const LoadedModule* m = Find(instance);
    if (m == nullptr) {
        return native::NeProcAddress(instance, name);
    }
    for (WORD i = 0; i < m->header->exportCount; ++i) {
        if (std::strcmp(m->header->exports[i].name, name) == 0) {
            return m->exportAddresses[i];
        }
    }
    return 0;
}

std::vector<ExportInfo> EnumExports(HINSTANCE instance) {
    if (native::IsNeModule(instance)) {
        return native::NeExports(instance);
    }
    std::vector<ExportInfo> out;
    if (const LoadedModule* m = Find(instance)) {
        for (WORD i = 0; i < m->header->exportCount; ++i) {
            const ExportEntry& e = m->header->exports[i];
            out.push_back(ExportInfo{e.ordinal, e.name, e.residentName});
        }
    }
    return out;
}

FARPROC GetProcAddress(HINSTANCE instance, WORD ordinal) {
    const LoadedModule* m = Find(instance);
    return m == nullptr ? native::NeProcAddress(instance, ordinal) : ExportByOrdinal(*m, ordinal);
}

}  // namespace win16
