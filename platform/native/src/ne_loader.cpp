// The NE loader on real segments.
#include "native/ne_loader.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "native/call16.h"
#include "native/real_segments.h"
#include "native/segments.h"
#include "ne/bytes.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "platform_imports.h"
#include "strict_points.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"
#include "win16/strict.h"

namespace win16::native {
namespace {

// A relocation as applied at one place, kept so that a discarded segment can be loaded again
// without looking anything up.
struct Fixup {
    // An offset into the segment, as given by ne::FixupPlaces; a relocation that applies at
    // several places yields one Fixup per place.
    WORD place;
    // Points into the module's own image, so the image's segments must not be changed or moved
    // while the module is loaded.
    const ne::Relocation* relocation;
    FARPROC target;
};

// Held through a unique_ptr, so the record keeps its address when the list grows or it moves into
// the list. The pointers that Find returns and those inside fixups and resources depend on that.
struct NeModule {
    std::string name;
    std::string path;
    // Kept for the whole life of the module: reloads copy segment bytes from it, and fixups and
    // resources point into it.
    ne::Image image;
    ne::Layout layout;                       // where each table is, for messages
    std::vector<SELECTOR> selectors;         // by segment number - 1
    std::vector<std::vector<Fixup>> fixups;  // by segment number - 1
    // The selector of the automatic data segment, set by PlaceSegments; it is the key that Find
    // searches by.
    HINSTANCE instance = 0;
    // Loads not yet matched by a free; the module goes when FreeNeLibrary brings it down to 0.
    int usage = 0;
    // Holds one entry per import relocation bound through ModuleImport, repeats included, because
    // each of those bindings took its own reference.
    std::vector<HINSTANCE> imports;  // freed with the module
    std::vector<FARPROC> stubs;      // the stubs made for imports from shared objects
    std::vector<ResourceEntry> resources;
};

std::vector<std::unique_ptr<NeModule>>& modules() {
    return ProcessLifetime<std::vector<std::unique_ptr<NeModule>>>();
}

// Returns null for a handle that is no NE module here, which the exported functions below rely on
// to tell foreign handles from their own.
NeModule* Find(HINSTANCE instance) {
    for (const auto& m : modules()) {
        if (m->instance == instance) {
            return m.get();
        }
    }
    return nullptr;
}

// Letter case is ignored, so KERNEL and Kernel would name the same module.
NeModule* FindByName(const std::string& name) {
    for (const auto& m : modules()) {
        if (strcasecmp(m->name.c_str(), name.c_str()) == 0) {
            return m.get();
        }
    }
    return nullptr;
}

// A refusal with its reason: what LoadLibrary returns, the reason kept for LastLoadError.
class Refusal : public std::runtime_error {
  public:
    Refusal(HINSTANCE code, const std::string& why) : std::runtime_error(why), code_(code) {}
    HINSTANCE Code() const { return code_; }

  private:
    HINSTANCE code_;
};

// A refusal of something the reader let through, named by its table and file offset.
[[noreturn]] void Refuse(const NeModule& m, std::string_view table, std::size_t offset,
                         const std::string& why) {
    throw Refusal(kLoadInvalidImage, m.path + ": " + ne::TableMessage(table, offset, why));
}

// Why a relocation's target cannot be bound, before it is known which record asked for it.
class Unbound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string FullPath(const std::string& path) {
    char resolved[PATH_MAX];
    // When the path cannot be resolved, it is used as it was given.
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "lib/A.DLL" gives "lib" and a bare "A.DLL" gives ".". "/A.DLL" gives an empty string, which
    // still works because ModuleImport puts a slash after it.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Refusal(kLoadFileNotFound, path + ": cannot be opened: " + std::strerror(errno));
    }
    in.seekg(0, std::ios::end);
    // A failed tellg returns -1, which becomes a size of 0 here. After a short read the resize
    // below cuts the vector to the bytes that really arrived.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool IsCode(const ne::Segment& s) {
    return (s.flags & ne::segment::kFlagData) == 0;
}

// The bytes a segment gets: its allocation, and for the automatic data segment the local heap
// and the stack after it, as Windows sizes it.
DWORD AllocationOf(const NeModule& m, std::size_t number) {
    if (number == m.image.header.autoDataSegment) {
        return m.image.localHeapStart() + m.image.header.heapSize;
    }
    const ne::Segment& s = m.image.segments[number - 1];
    // The larger of the two, so that the copy in PlaceSegments fits: an allocation of 0x100 with
    // 0x180 bytes of file data gets 0x180.
    return std::max<DWORD>(s.allocation, static_cast<DWORD>(s.data.size()));
}

// Gives the segments their selectors in segment order, then settles the instance. If it throws
// midway, selectors holds just the segments placed so far, and Release frees exactly those.
void PlaceSegments(NeModule& m) {
    for (std::size_t n = 1; n <= m.image.segments.size(); ++n) {
        const ne::Segment& s = m.image.segments[n - 1];
        const DWORD bytes = AllocationOf(m, n);
        const std::string owner =
            "module " + m.name + " segment " + std::to_string(n) + (IsCode(s) ? " (code)" : "");
        // Checked before allocating, because a 16-bit offset cannot reach past 64 KB; the sum for
        // the automatic data segment is a DWORD and can exceed that.
        if (bytes > ne::segment::kMaxSize) {
            Refuse(m, ne::table::kSegmentTable,
                   m.layout.segmentTable + (n - 1) * ne::segment::kEntrySize,
                   "segment " + std::to_string(n) + " needs " + std::to_string(bytes) +
                       " bytes, more than 64 KB");
        }
        const SELECTOR sel =
            IsCode(s) ? AllocCodeSegment(owner.c_str()) : AllocDataSegment(bytes, owner.c_str());
        if (sel == 0) {
            throw Refusal(kLoadInvalidImage,
                          m.path + ": no selector left for segment " + std::to_string(n));
        }
        // Recorded before the copy, so that a failure from here on still frees the selector.
        m.selectors.push_back(sel);
        // Copies the bytes held in the file; the remainder of a larger allocation is not written
        // here.
        std::copy(s.data.begin(), s.data.end(), LinearAddress(sel, 0, bytes));
    }
    const WORD dgroup = m.image.header.autoDataSegment;
    // Zero is tested first, since segment numbers start at 1 and dgroup - 1 would otherwise index
    // before the first segment.
    if (dgroup == 0 || IsCode(m.image.segments[dgroup - 1])) {
        Refuse(m, ne::table::kNeHeader, m.layout.headerOffset + ne::header::kAutoDataSegment,
               dgroup == 0
                   ? "the module names no automatic data segment"
                   : "the automatic data segment " + std::to_string(dgroup) + " is a code segment");
    }
    // A module's handle is the selector of its data segment: with dgroup 3 it is selectors[2].
    // Start and CallWep pass the same value on as the data segment.
    m.instance = m.selectors[dgroup - 1];
    for (std::size_t n = 1; n <= m.image.segments.size(); ++n) {
        MarkModuleSegment(m.selectors[n - 1],
                          (m.image.segments[n - 1].flags & ne::segment::kFlagMoveable) != 0,
                          n == dgroup);
    }
}

// The far address of an entry of this module; 0 for a gap.
FARPROC EntryAddress(const NeModule& m, WORD ordinal) {
    const ne::Entry* e = m.image.findEntry(ordinal);
    // Segment 0, or a number beyond the placed segments, has no selector to build an address from,
    // so it counts as no entry.
    if (e == nullptr || e->segment == 0 || e->segment > m.selectors.size()) {
        return 0;
    }
    return MAKELP(m.selectors[e->segment - 1], e->offset);
}

// An import from a module that is not the platform's: the module of that name in memory, or else
// NAME.DLL beside the importer, is loaded and the routine found in it. A routine of a shared object
// gets a stub that calls it on the host; one of an NE module is called directly.
FARPROC ModuleImport(NeModule& m, const std::string& module, WORD ordinal,
                     const std::string& name) {
    const HINSTANCE loaded = GetModuleHandle(module.c_str());
    // LoadLibrary is called even when the module is already in memory, to take a reference that
    // Release gives back. A loaded module is named by its own path, so a copy from another folder
    // is reused instead of a file beside the importer.
    const HINSTANCE from =
        LoadLibrary(loaded != 0 ? ModulePath(loaded)->c_str()
                                : (FolderOf(m.path) + "/" + module + ".DLL").c_str());
    // Values below 32 are error codes, not handles. LastLoadError is read at once, while it still
    // tells of this load.
    if (from < 32) {
        throw Unbound("imports from " + module + ", which cannot be loaded (" + LastLoadError() +
                      ")");
    }
    // Recorded before the lookup, so that the reference is given back even if the routine turns
    // out to be missing.
    m.imports.push_back(from);
    const FARPROC proc =
        name.empty() ? GetProcAddress(from, ordinal) : GetProcAddress(from, name.c_str());
    // A routine of an NE module is already a 16-bit far address and needs no stub. A 0 goes back
    // as it is, and ImportAddress turns it into the refusal.
    if (IsNeModule(from) || proc == 0) {
        return proc;
    }
    const ExportEntry* e = SharedObjectExport(from, proc);
    // An export without an invoker cannot be called from 16-bit code, so it is reported like a
    // missing one.
    if (e == nullptr || e->invoke == nullptr) {
        return 0;
    }
    // The argument size comes from the signature because a Pascal routine removes its own
    // arguments from the stack; a wrong count would leave the caller's stack pointer off.
    const FARPROC stub =
        AddService(e->name, e->code, e->invoke, PascalArgumentBytes(e->signature), from);
    m.stubs.push_back(stub);
    return stub;
}

// A name from the file as messages show it: a byte that is not a printable character as \xNN.
std::string Shown(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        // Where char is signed, byte 0xE9 would otherwise widen to a negative int and print as
        // \xFFFFFFE9, too long for the buffer, instead of \xE9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// A module's name, as a module reference gives it, becomes a file name beside the importer:
// it may hold no separator of a path and nothing unprintable.
bool IsModuleName(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Stricter than Shown, which lets a space through: here 0x20 is refused as well.
        return byte > 0x20 && byte < 0x7F && c != '/' && c != '\\' && c != ':';
    });
}

FARPROC ImportAddress(NeModule& m, const ne::Relocation& r) {
    // For an import, targetSegment is no segment but a number in the module reference table,
    // counted from 1.
    const std::string& module = m.image.modules[r.targetSegment - 1];
    const bool byName = r.targetType == ne::relocation::kTargetImportName;
    // Checked before the name is used for a lookup or a path; the message escapes it with Shown
    // because it may hold unprintable bytes.
    if (!IsModuleName(module)) {
        throw Unbound("imports from module " + std::to_string(r.targetSegment) + ", whose name " +
                      Shown(module) + " is no module's name");
    }
    FARPROC proc = 0;
    if (IsPlatformModule(module)) {
        proc =
            byName ? PlatformImport(module, r.importedName) : PlatformImport(module, r.targetValue);
    } else {
        // An empty name makes ModuleImport look the routine up by ordinal, which is then in
        // targetValue.
        proc = ModuleImport(m, module, r.targetValue, byName ? r.importedName : "");
    }
    if (proc == 0) {
        throw Unbound("imports " + module + "." +
                      (byName ? Shown(r.importedName) : std::to_string(r.targetValue)) +
                      ", which " + module + " does not provide");
    }
    return proc;
}

// Turns a relocation into the far address to be written. An import may load another module on the
// way, so this can run that module's start-up routine.
FARPROC TargetOf(NeModule& m, const ne::Relocation& r) {
    switch (r.targetType) {
        case ne::relocation::kTargetInternal:
            // With this marker targetValue is an entry ordinal, resolved through the entry table.
            // Otherwise it is an offset in a numbered segment: segment 2 with value 0x0010 gives
            // selectors[1]:0x0010.
            if (r.targetSegment == ne::relocation::kMoveableSegment) {
                return EntryAddress(m, r.targetValue);
            }
            return MAKELP(m.selectors[r.targetSegment - 1], r.targetValue);
        case ne::relocation::kTargetImportOrdinal:
        case ne::relocation::kTargetImportName:
            return ImportAddress(m, r);
        default:
            throw Unbound("an operating-system fixup, which this platform has none of");
    }
}

// Writes one fixup over the bytes at one place. An additive fixup adds to what is there, so
// applying it twice to the same bytes would add the offset twice.
void Patch(BYTE* at, const ne::Relocation& r, FARPROC target) {
    using namespace ne::relocation;
    const WORD offset = OFFSETOF(target);
    switch (r.sourceType) {
        case kSourceLowByte:
            // Keeps the low byte of the sum: 0x05 in place and an additive offset of 0x1234 give
            // 0x1239, stored as 0x39.
            at[0] = static_cast<BYTE>(r.additive ? at[0] + offset : offset);
            return;
        case kSourceSegment:
            // A selector is replaced even when the relocation is additive, since adding to a
            // selector would name some other segment.
            StoreWord(at, SELECTOROF(target));
            return;
        case kSourceOffset16:
            // The sum wraps within 16 bits: 0xFFF0 plus 0x0020 is stored as 0x0010.
            StoreWord(at, static_cast<WORD>(r.additive ? LoadWord(at) + offset : offset));
            return;
        case kSourceFarAddress:
            // A far pointer lies in memory with its offset first and its selector in the next
            // word. A carry out of an additive offset is dropped and does not reach the selector.
            StoreWord(at, static_cast<WORD>(r.additive ? LoadWord(at) + offset : offset));
            StoreWord(at + 2, SELECTOROF(target));
            return;
        default:
            return;
    }
}

// The bytes at base must be the unpatched ones from the file, because of additive fixups.
void ApplyFixups(BYTE* base, const std::vector<Fixup>& fixups) {
    for (const Fixup& f : fixups) {
        Patch(base + f.place, *f.relocation, f.target);
    }
}

// Needs the selectors from PlaceSegments for all segments first, since a relocation in segment 1
// may point into the last one.
void ApplyRelocations(NeModule& m) {
    for (std::size_t n = 1; n <= m.image.segments.size(); ++n) {
        const ne::Segment& s = m.image.segments[n - 1];
        // Added even for a segment without relocations, so that fixups and selectors share the
        // same index.
        std::vector<Fixup>& fixups = m.fixups.emplace_back();
        for (std::size_t i = 0; i < s.relocations.size(); ++i) {
            const ne::Relocation& r = s.relocations[i];
            FARPROC target = 0;
            try {
                target = TargetOf(m, r);
            } catch (const Unbound& e) {
                // Here the record is known, so the reason gains its file offset: the segment's
                // first record plus i records.
                Refuse(m, ne::RelocationTable(n),
                       m.layout.relocationRecords[n - 1] + i * ne::relocation::kRecordSize,
                       e.what());
            }
            // The target is looked up once and shared by all places of the record.
            for (const std::uint16_t place : ne::FixupPlaces(s, r)) {
                fixups.push_back(Fixup{place, &r, target});
            }
        }
        ApplyFixups(LinearAddress(m.selectors[n - 1], 0, 1), fixups);
    }
}

bool IsDiscardableCode(const ne::Segment& s) {
    return IsCode(s) && (s.flags & ne::segment::kFlagDiscardable) != 0;
}

// Every entry becomes a routine of any widths, named by its name in either name table.
void RegisterEntries(NeModule& m) {
    // Indexed by ordinal: a last ordinal of 12 gives 13 slots. This relies on the entries being in
    // ascending order, so that names[e.ordinal] below stays in range.
    std::vector<std::string> names(m.image.entries.empty() ? 0
                                                           : m.image.entries.back().ordinal + 1u);
    for (const auto* table : {&m.image.residentNames, &m.image.nonResidentNames}) {
        // Item 0 of a name table is not an export: in the resident table it is the module's own
        // name, which Load reads.
        for (std::size_t i = 1; i < table->size(); ++i) {
            const ne::Name& n = (*table)[i];
            if (n.ordinal < names.size()) {
                // The non-resident table is read second, so its name wins when both tables name
                // the same ordinal.
                names[n.ordinal] = n.text;
            }
        }
    }
    for (const ne::Entry& e : m.image.entries) {
        // Gaps and entries in data segments are skipped, because they are not routines to be
        // called.
        if (e.segment == 0 || e.segment > m.selectors.size() ||
            !IsCode(m.image.segments[e.segment - 1])) {
            continue;
        }
        // Named as the shared-object loader names its exports; an entry without a name by its
        // module and ordinal.
        const std::string name =
            names[e.ordinal].empty() ? m.name + "." + std::to_string(e.ordinal) : names[e.ordinal];
        RegisterRealProc(m.selectors[e.segment - 1], e.offset, nullptr, m.instance, name.c_str());
    }
}

void CollectResources(NeModule& m) {
    for (const ne::ResourceType& type : m.image.resources) {
        for (const ne::Resource& r : type.resources) {
            // Entries are kept when type and name are both numbers; a resource with a text type or
            // name is left out. The data pointer refers to the image and is not a copy.
            if (type.type.text.empty() && r.name.text.empty()) {
                m.resources.push_back(ResourceEntry{type.type.number, r.name.number, r.data.data(),
                                                    static_cast<DWORD>(r.data.size())});
            }
        }
    }
}

// A module's start-up routine and exit procedure are the code that runs on a 286 too, before
// the module refuses to go on there.
void AsTheProcessorIs(const std::string& what, const std::function<void()>& call) {
    if (Strict().cpu286) {
        RunAsOnA286(what, call);
    } else {
        call();
    }
}

// LibEntry as Windows 3.1 calls it: DI the instance, DS the automatic data segment, CX its heap
// size, ES:SI the command line (none for a library). Nonzero in AX lets the load go on.
bool Start(NeModule& m) {
    const ne::Header& h = m.image.header;
    // Segment 0 means the module has no start-up routine, which counts as success.
    if (h.entryCs == 0) {
        return true;
    }
    EntryRegisters regs;
    regs.ds = m.instance;
    regs.cx = h.heapSize;
    regs.di = m.instance;
    const FARPROC start = MAKELP(m.selectors[h.entryCs - 1], h.entryIp);
    const std::string what = "the start-up routine of " + m.name;
    DWORD started = 0;
    AsTheProcessorIs(what, [&] { started = CallFar(start, nullptr, 0, regs, what); });
    // The result is AX alone: a returned 0x00010000 has AX 0 and fails the load, whatever DX
    // holds.
    return LOWORD(started) != 0;
}

// Searches resident names first, ignoring case. The first match decides, so a name whose ordinal
// is a gap gives 0 without a further search.
FARPROC NamedEntry(const NeModule& m, const char* name) {
    for (const auto* table : {&m.image.residentNames, &m.image.nonResidentNames}) {
        for (std::size_t i = 1; i < table->size(); ++i) {
            if (strcasecmp((*table)[i].text.c_str(), name) == 0) {
                return EntryAddress(m, (*table)[i].ordinal);
            }
        }
    }
    return 0;
}

// WEP(WEP_FREE_DLL), as the last FreeLibrary calls it.
void CallWep(const NeModule& m) {
    if (const FARPROC wep = NamedEntry(m, "WEP")) {
        const auto args = PascalArgs<WORD>(0);
        DataSegmentScope ds(m.instance);
        const std::string what = "WEP of " + m.name;
        AsTheProcessorIs(what, [&] {
            CallFar(wep, args.data(), static_cast<WORD>(args.size()), m.instance, what);
        });
    }
}

// Undoes a full or a partial load, since it walks what was recorded and not what the image lists.
// Stubs go before the modules they call into.
void Release(NeModule& m) {
    for (const FARPROC stub : m.stubs) {
        RemoveService(stub);
    }
    for (const HINSTANCE dependency : m.imports) {
        FreeLibrary(dependency);
    }
    // Bounded by selectors, not by the image's segments: if placing segment 3 failed, just 1 and 2
    // are freed.
    for (std::size_t n = 1; n <= m.selectors.size(); ++n) {
        if (IsCode(m.image.segments[n - 1])) {
            FreeCodeSegment(m.selectors[n - 1]);
        } else {
            GlobalFree(m.selectors[n - 1]);
        }
    }
}

// Returns the handle of a new or an already loaded module, and throws Refusal for a load that is
// turned down.
HINSTANCE Load(const std::string& path) {
    auto m = std::make_unique<NeModule>();
    m->path = FullPath(path);
    const std::vector<std::uint8_t> bytes = ReadWhole(path);
    try {
        ne::ReadResult read = ne::ReadImage(bytes);
        m->image = std::move(read.image);
        m->layout = std::move(read.layout);
    } catch (const ne::FormatError& e) {
        throw Refusal(kLoadInvalidImage, m->path + ": " + e.what());
    }
    if (m->image.residentNames.empty()) {
        Refuse(*m, ne::table::kResidentNames, m->layout.residentNames,
               "the table has no module name");
    }
    m->name = m->image.residentNames[0].text;
    // The name is inside the file, so the file is read before this can be asked. A second file
    // with the same module name yields the module in memory, and the new image is dropped.
    if (NeModule* loaded = FindByName(m->name)) {
        ++loaded->usage;
        return loaded->instance;
    }
    if (!UseRealSegments()) {
        throw Refusal(kLoadInvalidImage,
                      m->path +
                          ": 16-bit code cannot run here (this process may not write LDT "
                          "entries or set FS's base)");
    }
    // From here on there are selectors, references and stubs to give back, so a failure must pass
    // through Release.
    try {
        PlaceSegments(*m);
        ApplyRelocations(*m);
        RegisterEntries(*m);
        CollectResources(*m);
        // The module joins the list before its start-up routine runs, so that lookups by handle
        // and reloads of its segments work during that call. From here m is null and the list owns
        // the module.
        modules().push_back(std::move(m));
        NeModule& placed = *modules().back();
        if (!Start(placed)) {
            // The module's exit procedure must be safe whatever state its start-up left.
            CallWep(placed);
            throw Refusal(kLoadInvalidImage, placed.path + ": its start-up routine (segment " +
                                                 std::to_string(placed.image.header.entryCs) +
                                                 " at " + ne::Hex(placed.image.header.entryIp) +
                                                 ") failed: it returned 0");
        }
        placed.usage = 1;
        return placed.instance;
    } catch (...) {
        // A set m means the failure came before the module joined the list; a null m means its
        // list entry must be removed too.
        NeModule* failed = m != nullptr ? m.get() : modules().back().get();
        Release(*failed);
        if (m == nullptr) {
            modules().pop_back();
        }
        throw;
    }
}

}  // namespace

HINSTANCE LoadNeLibrary(const std::string& path) {
    try {
        const HINSTANCE instance = Load(path);
        // Cleared after the load, because loading dependencies may have set a message of its own
        // along the way.
        SetLastLoadError("");
        return instance;
    } catch (const Refusal& r) {
        SetLastLoadError(r.what());
        return r.Code();
    }
}

// False says the handle is no NE module; true covers both a module still in use and one now gone.
bool FreeNeLibrary(HINSTANCE instance) {
    NeModule* m = Find(instance);
    if (m == nullptr) {
        return false;
    }
    if (--m->usage > 0) {
        return true;
    }
    // Runs while the module is still listed, so that the exit procedure can look up its own
    // handle.
    CallWep(*m);
    // The position is searched for after the exit procedure, because that code may load or free
    // modules and so invalidate an earlier iterator.
    for (auto it = modules().begin(); it != modules().end(); ++it) {
        if (it->get() == m) {
            // Taken off the list before Release, which frees dependencies and can come back into
            // this function and change the list.
            std::unique_ptr<NeModule> gone = std::move(*it);
            modules().erase(it);
            Release(*gone);
            break;
        }
    }
    return true;
}

// The returned pointer refers to the module's record and is valid until the module is freed.
const std::string* NeModulePath(HINSTANCE instance) {
    const NeModule* m = Find(instance);
    return m == nullptr ? nullptr : &m->path;
}

HINSTANCE NeModuleNamed(const std::string& name) {
    const NeModule* m = FindByName(name);
    return m == nullptr ? 0 : m->instance;
}

// Null means no NE module, while an empty list means a module without numbered resources; the list
// goes away with the module.
const std::vector<ResourceEntry>* NeModuleResources(HINSTANCE instance) {
    const NeModule* m = Find(instance);
    return m == nullptr ? nullptr : &m->resources;
}

FARPROC NeProcAddress(HINSTANCE instance, const char* name) {
    const NeModule* m = Find(instance);
    return m == nullptr ? 0 : NamedEntry(*m, name);
}

void DiscardCodeSegments() {
    for (const auto& m : modules()) {
        for (std::size_t n = 1; n <= m->selectors.size(); ++n) {
            const ne::Segment& s = m->image.segments[n - 1];
            BYTE* code = LinearAddress(m->selectors[n - 1], 0, 1);
            if (!IsDiscardableCode(s) || code == nullptr) {
                continue;
            }
            // Its bytes go too, so that only a load from the file brings the code back.
            std::memset(code, kHaltInstruction, s.data.size());
            // The selector stays allocated, so far addresses into the segment remain valid and
            // work again after a reload.
            SetSegmentPresent(IndexOf(m->selectors[n - 1]), false);
        }
    }
}

// False tells the caller that the selector is not a discarded segment of a module here, or that it
// could not be made present again.
bool ReloadDiscardedSegment(SELECTOR code) {
    const SegmentInfo info = SegmentOf(code);
    // A segment already present is refused, as copying the file's bytes over it would undo nothing
    // that was discarded.
    if (info.kind != SegmentKind::Code16 || info.present) {
        return false;
    }
    for (const auto& m : modules()) {
        for (std::size_t n = 1; n <= m->selectors.size(); ++n) {
            const ne::Segment& s = m->image.segments[n - 1];
            if (m->selectors[n - 1] != code || !IsDiscardableCode(s)) {
                continue;
            }
            // The file's bytes must come first, since additive fixups add to them and the segment
            // now holds halt instructions. The segment is marked present last, so that it cannot
            // run half patched.
            std::memcpy(info.base, s.data.data(), s.data.size());
            ApplyFixups(info.base, m->fixups[n - 1]);
            return SetSegmentPresent(IndexOf(code), true);
        }
    }
    return false;
}

FARPROC NeProcAddress(HINSTANCE instance, WORD ordinal) {
    const NeModule* m = Find(instance);
    return m == nullptr ? 0 : EntryAddress(*m, ordinal);
}

// Lists names, resident ones first with their flag true. An entry without a name does not appear,
// and an ordinal is not checked against the entry table.
std::vector<ExportInfo> NeExports(HINSTANCE instance) {
    std::vector<ExportInfo> out;
    const NeModule* m = Find(instance);
    if (m == nullptr) {
        return out;
    }
    for (const auto* table : {&m->image.residentNames, &m->image.nonResidentNames}) {
        for (std::size_t i = 1; i < table->size(); ++i) {
            const ne::Name& n = (*table)[i];
            out.push_back(ExportInfo{n.ordinal, n.text, table == &m->image.residentNames});
        }
    }
    return out;
}

bool IsNeModule(HINSTANCE instance) {
    return Find(instance) != nullptr;
}

}  // namespace win16::native
