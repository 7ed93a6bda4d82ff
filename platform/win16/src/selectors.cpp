// The selector table behind far pointers and far procedures: data segments with their limits,
// code segments with their registered routines, global memory, faults and the current DS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "selectors_internal.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"

namespace win16 {
namespace {

// Selectors look like those of a local descriptor table: index << 3, table bit and ring 3.
// Indexes start at 16 so that every selector, and so every instance handle, is 32 or more.
constexpr WORD kFirstIndex = 16;
constexpr WORD kIndexCount = 8192;
constexpr DWORD kSegmentMax = 0x10000;

enum class Kind { Unused, Data, Code, Freed };

struct Registered {
    RawCode code;
    std::string signature;
    SELECTOR dataSegment;
    std::string name;
};

struct Descriptor {
    Kind kind = Kind::Unused;
    std::unique_ptr<BYTE[]> bytes;
    DWORD size = 0;
    std::string owner;
    std::map<WORD, Registered> procs;
};

struct Table {
    std::vector<Descriptor> entries = std::vector<Descriptor>(kIndexCount);
    // Freed selectors are handed out again only after every other one has been used, so that a
    // stale far pointer keeps faulting for as long as possible.
    WORD nextIndex = kFirstIndex;
    FaultAction faultAction = FaultAction::Terminate;
    SELECTOR currentDs = 0;
};

Table& table() {
    static Table t;
    return t;
}

SELECTOR SelectorOf(WORD index) {
    return static_cast<SELECTOR>(index << 3 | 7);
}

Descriptor* Lookup(SELECTOR sel) {
    if ((sel & 7) != 7) {
        return nullptr;
    }
    const WORD index = sel >> 3;
    if (index < kFirstIndex || index >= kIndexCount) {
        return nullptr;
    }
    return &table().entries[index];
}

SELECTOR AllocSelector(Kind kind, DWORD size, const char* owner) {
    Table& t = table();
    for (WORD tries = 0; tries < kIndexCount - kFirstIndex; ++tries) {
        const WORD index = t.nextIndex;
        t.nextIndex = static_cast<WORD>(index + 1 == kIndexCount ? kFirstIndex : index + 1);
        Descriptor& d = t.entries[index];
        if (d.kind == Kind::Data || d.kind == Kind::Code) {
            continue;
        }
        d.kind = kind;
        d.size = size;
        d.owner = owner;
        d.bytes = size ? std::make_unique<BYTE[]>(size) : nullptr;
        d.procs.clear();
        return SelectorOf(index);
    }
    return 0;
}

std::string Hex4(WORD v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::string FarText(SEGPTR p) {
    return Hex4(SELECTOROF(p)) + ":" + Hex4(OFFSETOF(p));
}

// The memory behind an access, or null when the access is bad. This is the path every access
// takes, so it builds no message; WhyBad does that once an access has failed.
BYTE* Resolve(SEGPTR base, DWORD offset, DWORD bytes) {
    Descriptor* d = base == 0 ? nullptr : Lookup(SELECTOROF(base));
    if (d == nullptr || d->kind != Kind::Data) {
        return nullptr;
    }
    const DWORD start = OFFSETOF(base) + offset;
    if (start < offset || start + bytes > d->size || start + bytes < start) {
        return nullptr;
    }
    return d->bytes.get() + start;
}

std::string WhyBad(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    const char* verb = access == Access::Read ? "read" : "write";
    const std::string what = std::string(verb) + " of " + std::to_string(bytes) + " byte" +
                             (bytes == 1 ? "" : "s") + " at " + FarText(base) +
                             (offset ? " + " + std::to_string(offset) : "");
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

BYTE* MapFar(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    BYTE* memory = Resolve(base, offset, bytes);
    if (memory == nullptr) {
        RaiseFault(WhyBad(base, offset, bytes, access));
    }
    return memory;
}

BOOL IsBadReadPtr(SEGPTR p, UINT bytes) {
    return Resolve(p, 0, bytes) == nullptr ? 1 : 0;
}

BOOL IsBadWritePtr(SEGPTR p, UINT bytes) {
    return Resolve(p, 0, bytes) == nullptr ? 1 : 0;
}

SELECTOR CurrentDataSegment() {
    return table().currentDs;
}

DataSegmentScope::DataSegmentScope(SELECTOR segment) : saved_(table().currentDs) {
    table().currentDs = segment;
}

DataSegmentScope::~DataSegmentScope() {
    table().currentDs = saved_;
}

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
    if (bytes == 0 || bytes > kSegmentMax) {
        return 0;
    }
    const SELECTOR sel = AllocSelector(Kind::Data, bytes, "a global block");
    if (sel != 0 && !(flags & GMEM_ZEROINIT)) {
        // Uninitialised memory is handed out filled, not zeroed, so that code relying on zeros it
        // did not ask for shows up.
        std::memset(Lookup(sel)->bytes.get(), 0xCC, bytes);
    }
    return sel;
}

SEGPTR GlobalLock(HGLOBAL mem) {
    const Descriptor* d = Lookup(mem);
    return d != nullptr && d->kind == Kind::Data ? MAKELP(mem, 0) : 0;
}

BOOL GlobalUnlock(HGLOBAL) {
    return 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    Descriptor* d = Lookup(mem);
    if (d == nullptr || d->kind != Kind::Data) {
        return mem;
    }
    ForgetLocalHeap(mem);
    d->kind = Kind::Freed;
    d->bytes.reset();
    return 0;
}

SELECTOR AllocDataSegment(DWORD bytes, const char* owner) {
    return AllocSelector(Kind::Data, bytes, owner);
}

SELECTOR AllocCodeSegment(const char* owner) {
    return AllocSelector(Kind::Code, 0, owner);
}

void FreeCodeSegment(SELECTOR code) {
    Descriptor* d = Lookup(code);
    if (d != nullptr && d->kind == Kind::Code) {
        d->kind = Kind::Freed;
        d->procs.clear();
    }
}

FARPROC RegisterRawProc(SELECTOR code, WORD offset, RawCode fn, const char* signature,
                        SELECTOR dataSegment, const char* name) {
    Descriptor* d = Lookup(code);
    if (d == nullptr || d->kind != Kind::Code || offset == 0) {
        RaiseFault(std::string("registering ") + name + " at " + FarText(MAKELP(code, offset)) +
                   ": not a live code segment");
    }
    d->procs[offset] = Registered{fn, signature, dataSegment, name};
    return MAKELP(code, offset);
}

ResolvedProc ResolveProc(FARPROC proc, const char* signature) {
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
    const auto it = d->procs.find(OFFSETOF(proc));
    if (it == d->procs.end()) {
        RaiseFault(what + ": no routine there in " + d->owner);
    }
    if (it->second.signature != signature) {
        RaiseFault(what + ": " + it->second.name + " is " + it->second.signature);
    }
    return ResolvedProc{it->second.code, it->second.dataSegment};
}

const char* ProcName(FARPROC proc) {
    const Descriptor* d = Lookup(SELECTOROF(proc));
    if (d == nullptr || d->kind != Kind::Code) {
        return "?";
    }
    const auto it = d->procs.find(OFFSETOF(proc));
    return it == d->procs.end() ? "?" : it->second.name.c_str();
}

}  // namespace win16
