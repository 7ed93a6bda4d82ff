// The selector table behind far pointers and far procedures: data segments with their limits,
// code segments with their registered routines, global memory and faults. It keeps the inline
// tables of memory.h and farcall.h in step with itself on every allocation, registration and
// free, and tells a listener (win16/native_seam.h) of the same changes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "failures_internal.h"
#include "ne/format.h"
#include "selectors_internal.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16 {

namespace detail {
SegmentEntry segmentTable[kSelectorCount];
CodeSegmentEntry codeSegmentTable[kSelectorCount];
SELECTOR currentDataSegment = 0;
}  // namespace detail

std::string Hex4(DWORD v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return text;
}

std::string FarText(SEGPTR p) {
    return Hex4(SELECTOROF(p)) + ":" + Hex4(OFFSETOF(p));
}

namespace {

// Selectors look like those of a local descriptor table: index << 3, table bit and ring 3.
// Indexes start at 16 so that every selector, and so every instance handle, is 32 or more.
constexpr WORD kIndexCount = 8192;
constexpr WORD kFirstIndex = 16;
constexpr WORD kLowBits = 7;

enum class Kind { Unused, Data, Code, Freed };

// What messages say of a registered routine; its code is in the segment's ProcEntry.
struct ProcNames {
    std::string signature;
    std::string name;
};

struct Descriptor {
    Kind kind = Kind::Unused;
    // The segment's bytes: `owned`, or where the listener placed them.
    BYTE* bytes = nullptr;
    std::unique_ptr<BYTE[]> owned;
    DWORD size = 0;
    std::string owner;
    std::vector<ProcEntry> procs;  // by offset, as the inline table sees them
    // The registered routines' names by offset: a few among the many offsets of `procs`.
    std::map<WORD, ProcNames> names;
    WORD aliasOf = 0;           // the index of the block an alias shares its bytes with
    std::vector<WORD> aliases;  // the indexes of the aliases of a block
    // How the block may move: GlobalFix's count keeps any block in place; the lock count keeps a
    // discardable block or a module's automatic data segment in place.
    bool moveable = false;
    bool lockHolds = false;
    WORD fixes = 0;
    WORD locks = 0;
    bool heapLock = false;  // one of the locks is LocalInit's
    HTASK task = 0;         // the task that made it, which frees it when it ends; 0 for none
};

struct Table {
    std::vector<Descriptor> entries = std::vector<Descriptor>(kIndexCount);
    // Freed selectors are handed out again only after every other one has been used, so that a
    // stale far pointer keeps faulting for as long as possible.
    WORD nextIndex = kFirstIndex;
    FaultAction faultAction = FaultAction::Terminate;
    SelectorListener* listener = nullptr;
};

Table& table() {
    return ProcessLifetime<Table>();
}

SELECTOR SelectorOf(WORD index) {
    return static_cast<SELECTOR>(index << 3 | kLowBits);
}

WORD IndexOf(SELECTOR sel) {
    return static_cast<WORD>(sel >> 3);
}

Descriptor* Lookup(SELECTOR sel) {
    if ((sel & kLowBits) != kLowBits || IndexOf(sel) < kFirstIndex) {
        return nullptr;
    }
    return &table().entries[IndexOf(sel)];
}

// The inline tables learn of a descriptor's new state here, and only here.
void UpdateInlineTables(WORD index) {
    const Descriptor& d = table().entries[index];
    const bool data = d.kind == Kind::Data && d.bytes != nullptr;
    detail::segmentTable[SelectorOf(index)] =
        data ? SegmentEntry{d.bytes, d.size + 1} : SegmentEntry{};
    detail::codeSegmentTable[SelectorOf(index)] =
        d.kind == Kind::Code ? CodeSegmentEntry{d.procs.data(), static_cast<DWORD>(d.procs.size())}
                             : CodeSegmentEntry{};
}

void TellListener(WORD index) {
    SelectorListener* listener = table().listener;
    const Descriptor& d = table().entries[index];
    if (listener == nullptr) {
        return;
    }
    if (d.kind == Kind::Data) {
        listener->DataSegmentLive(SelectorOf(index), d.bytes, d.size);
    } else if (d.kind == Kind::Code) {
        listener->CodeSegmentLive(SelectorOf(index));
    } else {
        listener->SelectorFreed(SelectorOf(index));
    }
}

void Publish(WORD index) {
    UpdateInlineTables(index);
    TellListener(index);
}

// A new data segment's bytes, zeroed: where the listener places them, or the table's own.
void PlaceBytes(WORD index, Descriptor& d) {
    SelectorListener* listener = table().listener;
    BYTE* placed = listener != nullptr && d.kind == Kind::Data && d.size != 0
                       ? listener->PlaceDataSegment(SelectorOf(index), d.size)
                       : nullptr;
    d.owned = placed == nullptr && d.size != 0 ? std::make_unique<BYTE[]>(d.size) : nullptr;
    d.bytes = placed != nullptr ? placed : d.owned.get();
    if (placed != nullptr) {
        std::memset(placed, 0, d.size);
    }
}

// The aliases of a block follow its bytes (an alias never reaches past the block), when the
// table's bytes move to the listener's place.
void RepointAliases(const Descriptor& d) {
    for (const WORD alias : d.aliases) {
        Descriptor& a = table().entries[alias];
        a.bytes = d.bytes;
        a.size = std::min(a.size, d.size);
        Publish(alias);
    }
}

// A block's aliases after its bytes moved: copies of its old descriptor, as the processor keeps
// them. On the checked road they reach nothing; the listener is not told, so its descriptors
// still name the old place.
void LeaveAliasesBehind(const Descriptor& d) {
    for (const WORD alias : d.aliases) {
        Descriptor& a = table().entries[alias];
        a.bytes = nullptr;
        a.size = 0;
        UpdateInlineTables(alias);
    }
}

// A live block's bytes moved to where a new listener places them.
void MoveBytes(WORD index, Descriptor& d) {
    BYTE* placed = table().listener->PlaceDataSegment(SelectorOf(index), d.size);
    if (placed == nullptr || placed == d.bytes) {
        return;
    }
    std::memcpy(placed, d.bytes, d.size);
    d.owned.reset();
    d.bytes = placed;
    UpdateInlineTables(index);
}

// The index of a selector not in use, taken for a descriptor of `kind`; 0 when none is left.
WORD TakeIndex(Kind kind, const char* owner) {
    Table& t = table();
    for (WORD tries = 0; tries < kIndexCount - kFirstIndex; ++tries) {
        const WORD index = t.nextIndex;
        t.nextIndex = static_cast<WORD>(index + 1 == kIndexCount ? kFirstIndex : index + 1);
        Descriptor& d = t.entries[index];
        if (d.kind == Kind::Data || d.kind == Kind::Code) {
            continue;
        }
        d = Descriptor{};
        d.kind = kind;
        d.owner = owner;
        return index;
    }
    return 0;
}

SELECTOR AllocSelector(Kind kind, DWORD size, const char* owner) {
    const WORD index = TakeIndex(kind, owner);
    if (index == 0) {
        return 0;
    }
    Descriptor& d = table().entries[index];
    d.size = size;
    PlaceBytes(index, d);
    Publish(index);
    return SelectorOf(index);
}

void Free(SELECTOR sel) {
    Descriptor& d = *Lookup(sel);
    for (const WORD alias : std::exchange(d.aliases, {})) {
        Free(SelectorOf(alias));
    }
    if (d.aliasOf != 0) {
        std::erase(table().entries[d.aliasOf].aliases, IndexOf(sel));
        d.aliasOf = 0;
    }
    const std::string owner = std::move(d.owner);
    d = Descriptor{};
    d.kind = Kind::Freed;
    d.owner = owner;
    Publish(IndexOf(sel));
}

// Whether the block may move now; `heapGrowing` drops the lock that LocalInit took on it.
bool MayMove(const Descriptor& d, bool heapGrowing) {
    const WORD locks = static_cast<WORD>(d.locks - (heapGrowing && d.heapLock ? 1 : 0));
    return d.moveable && d.aliasOf == 0 && d.fixes == 0 && (!d.lockHolds || locks == 0);
}

// Moves the bytes of the data block at `index` to the listener's other place for it.
void MoveData(WORD index, Descriptor& d) {
    SelectorListener* listener = table().listener;
    BYTE* to = listener->MovedPlace(SelectorOf(index), d.size, d.bytes);
    if (to == nullptr) {
        return;
    }
    std::memcpy(to, d.bytes, d.size);
    BYTE* from = std::exchange(d.bytes, to);
    Publish(index);
    LeaveAliasesBehind(d);
    listener->PlaceLeft(from, d.size);
}

// The memory behind an access by the selector table itself, or null when the access is bad.
BYTE* Resolve(SEGPTR base, DWORD offset, DWORD bytes) {
    Descriptor* d = base == 0 ? nullptr : Lookup(SELECTOROF(base));
    if (d == nullptr || d->kind != Kind::Data) {
        return nullptr;
    }
    const DWORD start = OFFSETOF(base) + offset;
    if (start < offset || start + bytes > d->size || start + bytes < start) {
        return nullptr;
    }
    return d->bytes + start;
}

std::string WhyBad(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    const std::string what = DescribeAccess(base, offset, bytes, access);
    if (base == 0) {
        return what + ": null pointer";
    }
    const Descriptor* d = Lookup(SELECTOROF(base));
    if (d == nullptr || d->kind == Kind::Unused) {
        return what + ": selector " + Hex4(SELECTOROF(base)) + " was never allocated";
    }
    if (d->kind == Kind::Freed) {
        return what + ": selector " + Hex4(SELECTOROF(base)) + " is freed (it held " + d->owner +
               ")";
    }
    if (d->kind == Kind::Code) {
        return what + ": selector " + Hex4(SELECTOROF(base)) + " is a code segment (" + d->owner +
               ")";
    }
    return what + ": past the limit of selector " + Hex4(SELECTOROF(base)) + " (" +
           std::to_string(d->size) + " bytes, " + d->owner + ")";
}

// The text of packed widths, as ProcSignature writes it.
std::string WidthsText(DWORD widths) {
    static constexpr char kCodes[] = {'?', 'W', 'L', 'V'};
    std::string text{kCodes[widths & 3], '('};
    for (widths >>= 2; widths != 0; widths >>= 2) {
        text += kCodes[widths & 3];
    }
    return text + ")";
}

}  // namespace

void SetFaultAction(FaultAction action) {
    table().faultAction = action;
}

void RaiseFault(const std::string& why) {
    const std::string message = "general-protection fault: " + why;
    if (table().faultAction == FaultAction::Throw) {
        throw GeneralProtectionFault(message);
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void FarAccessFault(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    RaiseFault(WhyBad(base, offset, bytes, access));
}

BYTE* detail::MapFarChecked(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    BYTE* memory = Resolve(base, offset, bytes);
    if (memory == nullptr) {
        FarAccessFault(base, offset, bytes, access);
    }
    return memory;
}

void SetSelectorListener(SelectorListener* listener) {
    table().listener = listener;
    for (WORD index = kFirstIndex; listener != nullptr && index < kIndexCount; ++index) {
        Descriptor& d = table().entries[index];
        if (d.kind == Kind::Data && d.aliasOf == 0) {
            MoveBytes(index, d);
        }
    }
    for (WORD index = kFirstIndex; listener != nullptr && index < kIndexCount; ++index) {
        const Descriptor& d = table().entries[index];
        if (d.kind == Kind::Data && d.aliasOf == 0) {
            TellListener(index);
            RepointAliases(d);
        } else if (d.kind == Kind::Code) {
            TellListener(index);
        }
    }
}

std::string DescribeAccess(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    const char* verb = access == Access::Read ? "read" : "write";
    return std::string(verb) + " of " + std::to_string(bytes) + " byte" + (bytes == 1 ? "" : "s") +
           " at " + FarText(base) + (offset ? " + " + std::to_string(offset) : "");
}

std::string DescribeBadAccess(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    return WhyBad(base, offset, bytes, access);
}

std::string DescribeSelector(SELECTOR sel) {
    const std::string name = "selector " + Hex4(sel);
    const Descriptor* d = Lookup(sel);
    if (d == nullptr || d->kind == Kind::Unused) {
        return name + " was never allocated";
    }
    if (d->kind == Kind::Freed) {
        return name + " is freed (it held " + d->owner + ")";
    }
    if (d->kind == Kind::Code) {
        return name + " is a code segment (" + d->owner + ")";
    }
    return name + " is " + d->owner + " of " + std::to_string(d->size) + " bytes";
}

BOOL IsBadReadPtr(SEGPTR p, UINT bytes) {
    return MapFarIfLive(p, 0, bytes, Access::Read) == nullptr ? 1 : 0;
}

BOOL IsBadWritePtr(SEGPTR p, UINT bytes) {
    return MapFarIfLive(p, 0, bytes, Access::Write) == nullptr ? 1 : 0;
}

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
    if (bytes == 0 || bytes > ne::segment::kMaxSize) {
        return 0;
    }
    const SELECTOR sel = AllocSelector(Kind::Data, bytes, "a global block");
    if (sel == 0) {
        return 0;
    }
    Descriptor& d = *Lookup(sel);
    d.moveable = (flags & GMEM_MOVEABLE) != 0;
    d.lockHolds = (flags & GMEM_DISCARDABLE) != 0;
    d.task = GetCurrentTask();
    if (!(flags & GMEM_ZEROINIT)) {
        // Uninitialised memory is handed out filled, not zeroed, so that code relying on zeros it
        // did not ask for shows up.
        std::memset(Lookup(sel)->bytes, 0xCC, bytes);
    }
    return sel;
}

SEGPTR GlobalLock(HGLOBAL mem) {
    Descriptor* d = Lookup(mem);
    if (d == nullptr || d->kind != Kind::Data) {
        return 0;
    }
    if (d->lockHolds) {
        ++d->locks;
    }
    return MAKELP(mem, 0);
}

namespace {

// Lowers one of a live block's counts; nonzero while it is still above 0.
BOOL LowerCount(HGLOBAL mem, WORD Descriptor::*count) {
    Descriptor* d = Lookup(mem);
    if (d == nullptr || d->kind != Kind::Data || d->*count == 0) {
        return 0;
    }
    --(d->*count);
    return d->*count != 0 ? 1 : 0;
}

}  // namespace

BOOL GlobalUnlock(HGLOBAL mem) {
    return LowerCount(mem, &Descriptor::locks);
}

void GlobalFix(HGLOBAL mem) {
    Descriptor* d = Lookup(mem);
    if (d != nullptr && d->kind == Kind::Data) {
        ++d->fixes;
    }
}

BOOL GlobalUnfix(HGLOBAL mem) {
    return LowerCount(mem, &Descriptor::fixes);
}

HGLOBAL LockSegment(UINT segment) {
    const SELECTOR sel = segment == kCurrentSegment ? CurrentDataSegment() : segment;
    Descriptor* d = Lookup(sel);
    if (d == nullptr || d->kind != Kind::Data) {
        return 0;
    }
    ++d->locks;
    return sel;
}

void UnlockSegment(UINT segment) {
    LowerCount(segment == kCurrentSegment ? CurrentDataSegment() : segment, &Descriptor::locks);
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    const Descriptor* d = Lookup(mem);
    if (d == nullptr || d->kind != Kind::Data) {
        return mem;
    }
    ForgetLocalHeap(mem);
    Free(mem);
    return 0;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags) {
    Descriptor* d = Lookup(mem);
    if (d == nullptr || d->kind != Kind::Data || d->aliasOf != 0 || bytes == 0 ||
        bytes > ne::segment::kMaxSize) {
        return 0;
    }
    const WORD index = IndexOf(mem);
    SelectorListener* listener = table().listener;
    BYTE* placed = listener != nullptr ? listener->PlaceDataSegment(mem, bytes) : nullptr;
    std::unique_ptr<BYTE[]> owned = placed == nullptr ? std::make_unique<BYTE[]>(bytes) : nullptr;
    BYTE* to = placed != nullptr ? placed : owned.get();
    if (to != d->bytes) {
        std::memmove(to, d->bytes, std::min(bytes, d->size));
    }
    if (bytes > d->size) {
        std::memset(to + d->size, flags & GMEM_ZEROINIT ? 0 : 0xCC, bytes - d->size);
    }
    d->owned = std::move(owned);
    const bool moved = std::exchange(d->bytes, to) != to;
    d->size = bytes;
    Publish(index);
    if (moved) {
        LeaveAliasesBehind(*d);
    }
    return mem;
}

DWORD GlobalSize(HGLOBAL mem) {
    const Descriptor* d = Lookup(mem);
    return d != nullptr && d->kind == Kind::Data ? d->size : 0;
}

DWORD GlobalHandle(SELECTOR sel) {
    const Descriptor* d = Lookup(sel);
    return d != nullptr && d->kind == Kind::Data ? MAKELONG(sel, sel) : 0;
}

SELECTOR AllocSelector(SELECTOR source) {
    const Descriptor* from = Lookup(source);
    if (CallFails(PlatformCall::AllocSelector) || from == nullptr || from->kind != Kind::Data) {
        return 0;
    }
    const WORD index = TakeIndex(Kind::Data, ("an alias of " + from->owner).c_str());
    if (index == 0) {
        return 0;
    }
    Descriptor& d = table().entries[index];
    d.owned.reset();
    d.bytes = from->bytes;
    d.size = from->size;
    d.aliasOf = IndexOf(source);
    d.task = GetCurrentTask();
    Lookup(source)->aliases.push_back(index);
    Publish(index);
    return SelectorOf(index);
}

SELECTOR FreeSelector(SELECTOR sel) {
    const Descriptor* d = Lookup(sel);
    if (d == nullptr || d->kind != Kind::Data || d->aliasOf == 0) {
        return sel;
    }
    Free(sel);
    return 0;
}

SELECTOR AllocDataSegment(DWORD bytes, const char* owner) {
    return AllocSelector(Kind::Data, bytes, owner);
}

void MarkModuleSegment(SELECTOR segment, bool moveable, bool automaticData) {
    Descriptor* d = Lookup(segment);
    if (d != nullptr && (d->kind == Kind::Data || d->kind == Kind::Code)) {
        d->moveable = moveable;
        d->lockHolds = automaticData;
    }
}

void LockForLocalHeap(SELECTOR segment) {
    Descriptor* d = Lookup(segment);
    if (d != nullptr && d->kind == Kind::Data && !d->heapLock) {
        d->heapLock = true;
        ++d->locks;
    }
}

void MoveUnfixedBlocks(SELECTOR growingHeap) {
    Table& t = table();
    if (t.listener == nullptr) {
        return;
    }
    for (WORD index = kFirstIndex; index < kIndexCount; ++index) {
        Descriptor& d = t.entries[index];
        if (!MayMove(d, SelectorOf(index) == growingHeap)) {
            continue;
        }
        if (d.kind == Kind::Data && d.bytes != nullptr) {
            MoveData(index, d);
        } else if (d.kind == Kind::Code) {
            t.listener->MoveCodeSegment(SelectorOf(index));
        }
    }
}

void FreeTaskBlocks(HTASK task) {
    for (WORD index = kFirstIndex; index < kIndexCount; ++index) {
        const Descriptor& d = table().entries[index];
        if (d.task != task || d.kind != Kind::Data) {
            continue;
        }
        if (d.aliasOf == 0) {
            ForgetLocalHeap(SelectorOf(index));
        }
        Free(SelectorOf(index));
    }
}

SELECTOR AllocCodeSegment(const char* owner) {
    return AllocSelector(Kind::Code, 0, owner);
}

void FreeCodeSegment(SELECTOR code) {
    const Descriptor* d = Lookup(code);
    if (d != nullptr && d->kind == Kind::Code) {
        Free(code);
    }
}

FARPROC RegisterRawProc(SELECTOR code, WORD offset, RawCode fn, const char* signature,
                        SELECTOR dataSegment, const char* name, PascalInvoker invoke) {
    Descriptor* d = Lookup(code);
    if (d == nullptr || d->kind != Kind::Code || offset == 0) {
        RaiseFault(std::string("registering ") + name + " at " + FarText(MAKELP(code, offset)) +
                   ": not a live code segment");
    }
    if (offset >= d->procs.size()) {
        d->procs.resize(offset + 1u, ProcEntry{nullptr, 0, 0});
    }
    d->procs[offset] =
        ProcEntry{fn, signature != nullptr ? PackWidths(signature) : kAnyWidths, dataSegment};
    d->names[offset] = ProcNames{signature != nullptr ? signature : "any widths", name};
    UpdateInlineTables(IndexOf(code));
    if (table().listener != nullptr) {
        table().listener->RoutineRegistered(code, offset, fn, invoke, signature, dataSegment, name);
    }
    return MAKELP(code, offset);
}

FARPROC RegisterRealProc(SELECTOR code, WORD offset, const char* signature, SELECTOR dataSegment,
                         const char* name) {
    return RegisterRawProc(code, offset, nullptr, signature, dataSegment, name);
}

ResolvedProc ResolveProc(FARPROC proc, DWORD widths) {
    const std::string signature = WidthsText(widths);
    const std::string what = std::string("far call to ") + FarText(proc) + " as " + signature;
    if (proc == 0) {
        RaiseFault(what + ": null procedure");
    }
    const Descriptor* d = Lookup(SELECTOROF(proc));
    if (d == nullptr || d->kind == Kind::Unused || d->kind == Kind::Data) {
        RaiseFault(what + ": not a code segment");
    }
    if (d->kind == Kind::Freed) {
        RaiseFault(what + ": selector " + Hex4(SELECTOROF(proc)) + " is freed (it held " +
                   d->owner + ")");
    }
    const WORD offset = OFFSETOF(proc);
    const auto named = d->names.find(offset);
    if (named == d->names.end()) {
        RaiseFault(what + ": no routine there in " + d->owner);
    }
    if (named->second.signature != signature) {
        RaiseFault(what + ": " + named->second.name + " is " + named->second.signature);
    }
    return ResolvedProc{d->procs[offset].code, d->procs[offset].dataSegment};
}

std::string RoutineAround(FARPROC at) {
    const Descriptor* d = Lookup(SELECTOROF(at));
    if (d == nullptr || d->kind != Kind::Code) {
        return "";
    }
    auto after = d->names.upper_bound(OFFSETOF(at));
    if (after == d->names.begin()) {
        return "";
    }
    const auto& [offset, named] = *std::prev(after);
    const auto past = static_cast<unsigned>(OFFSETOF(at) - offset);
    char distance[16];
    std::snprintf(distance, sizeof distance, " + 0x%X", past);
    return named.name + (past != 0 ? distance : "");
}

const char* ProcName(FARPROC proc) {
    const Descriptor* d = Lookup(SELECTOROF(proc));
    if (d == nullptr || d->kind != Kind::Code) {
        return "?";
    }
    const auto named = d->names.find(OFFSETOF(proc));
    return named == d->names.end() ? "?" : named->second.name.c_str();
}

}  // namespace win16
