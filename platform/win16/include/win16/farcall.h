// Far procedures: a routine registered under a code selector gets a 32-bit far address, and every
// call through such an address goes through one typed call that checks the address and the
// routine's argument and result widths, and loads the routine's data segment for the call.
//
// The check is inline: a flat table of the live code segments, each with its routines by offset,
// that the selector table keeps up to date; the caller's widths are one constant compared with
// the routine's. A call that fails the test leaves the inline path for the selector table's full
// check, which builds the fault message.
// Target win16: the stand-in's form; the 16-bit build's is m16's, and no compile sees both.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "win16/memory.h"
#include "win16/windows.h"

namespace win16 {

namespace detail {
template <class T>
constexpr char WidthCode() {
    if constexpr (std::is_void_v<T>) {
        return 'V';
    } else {
        static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4),
                      "a far procedure passes and returns 16-bit words and 32-bit longs only");
        return sizeof(T) == 2 ? 'W' : 'L';
    }
}

constexpr DWORD WidthBits(char code) {
    return code == 'W' ? 1 : code == 'L' ? 2 : code == 'V' ? 3 : 0;
}
inline constexpr int kWidthSlots = 16;  // two bits each in a DWORD: the result, then 15 arguments
}  // namespace detail

// The widths of a far procedure as one number: two bits a slot (W 1, L 2, V 3), the result in
// the lowest slot and the arguments in call order after it, empty slots 0. 0 when `text` is not
// a signature as ProcSignature writes it; never 0 for one that is.
constexpr DWORD PackWidths(const char* text) {
    const DWORD result = detail::WidthBits(text[0]);
    if (result == 0 || text[1] != '(') {
        return 0;
    }
    DWORD packed = result;
    int slot = 1;
    const char* at = text + 2;
    for (; *at != ')'; ++at, ++slot) {
        const DWORD width = detail::WidthBits(*at);
        if (width == 0 || width == 3 || slot == detail::kWidthSlots) {
            return 0;
        }
        packed |= width << (2 * slot);
    }
    return at[1] == '\0' ? packed : 0;
}

// The widths of a far procedure as text: result, then the arguments in call order, each W (16
// bits), L (32 bits) or V (no result); for instance "W(LLL)" for an action routine. `widths` is
// the same as one number.
template <class F>
struct ProcSignature;
template <class R, class... A>
struct ProcSignature<R(A...)> {
    static constexpr char text[sizeof...(A) + 4] = {detail::WidthCode<R>(), '(',
                                                    detail::WidthCode<A>()..., ')', '\0'};
    static constexpr DWORD widths = PackWidths(text);
    static_assert(widths != 0, "a far procedure takes at most 15 arguments");
};

using RawCode = void (*)();

// A routine's entry from 16-bit code on real segments: runs `code` with its arguments read from a
// FAR PASCAL frame (`pascalArgs` points at the last argument, the first lies highest) and returns
// the result as DX:AX.
using PascalInvoker = DWORD (*)(RawCode code, const BYTE* pascalArgs);

namespace detail {
template <class T>
T ReadPascalArg(const BYTE* p) {
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>(LoadWord(p));
    } else {
        return static_cast<T>(LoadDword(p));
    }
}

// The offset of argument `i` of A... in a PASCAL frame: the later arguments lie below it.
template <class... A>
constexpr std::size_t PascalOffset(std::size_t i) {
    constexpr std::array<std::size_t, sizeof...(A)> sizes{sizeof(A)...};
    std::size_t offset = 0;
    for (std::size_t j = i + 1; j < sizes.size(); ++j) {
        offset += sizes[j];
    }
    return offset;
}

template <class R, class... A, std::size_t... I>
DWORD InvokePascal(RawCode code, const BYTE* args, std::index_sequence<I...>) {
    const auto fn = reinterpret_cast<R (*)(A...)>(code);
    if constexpr (std::is_void_v<R>) {
        fn(ReadPascalArg<A>(args + PascalOffset<A...>(I))...);
        return 0;
    } else {
        using U = std::make_unsigned_t<R>;
        return static_cast<U>(fn(ReadPascalArg<A>(args + PascalOffset<A...>(I))...));
    }
}
}  // namespace detail

template <class F>
struct PascalCall;
template <class R, class... A>
struct PascalCall<R(A...)> {
    static constexpr WORD argBytes = static_cast<WORD>((0 + ... + sizeof(A)));
    static DWORD Invoke(RawCode code, const BYTE* args) {
        return detail::InvokePascal<R, A...>(code, args, std::index_sequence_for<A...>{});
    }
};

// The arguments of a FAR PASCAL call as they lie on the stack, the last one first.
template <class... A>
std::array<BYTE, (0 + ... + sizeof(A))> PascalArgs(A... args) {
    std::array<BYTE, (0 + ... + sizeof(A))> bytes{};
    [[maybe_unused]] std::size_t i = 0;
    [[maybe_unused]] const auto place = [&](auto v) {
        const std::size_t at = detail::PascalOffset<A...>(i++);
        if constexpr (sizeof(v) == 2) {
            StoreWord(bytes.data() + at, static_cast<WORD>(v));
        } else {
            StoreDword(bytes.data() + at, static_cast<DWORD>(v));
        }
    };
    (place(args), ...);
    return bytes;
}

// A code segment owns the routines registered under it; freeing it makes their far addresses
// fault. `owner` names it in fault messages.
SELECTOR AllocCodeSegment(const char* owner);
void FreeCodeSegment(SELECTOR code);

// Registers `fn` at `offset` of `code`; a call to it runs with `dataSegment` as DS (0: none).
// `signature` is as ProcSignature writes it. Returns its far address. Faults when `code` is not
// a live code segment or `offset` is 0. A code segment's routines are kept by offset, so a
// segment holds as many entries as its highest offset. With `invoke`, 16-bit code on real
// segments can call the routine too (a stub at its far address, which takes 16 bytes: the
// routines of one segment then lie 16 bytes apart or more).
FARPROC RegisterRawProc(SELECTOR code, WORD offset, RawCode fn, const char* signature,
                        SELECTOR dataSegment, const char* name, PascalInvoker invoke = nullptr);

template <class F>
FARPROC RegisterProc(SELECTOR code, WORD offset, F* fn, SELECTOR dataSegment, const char* name) {
    return RegisterRawProc(code, offset, reinterpret_cast<RawCode>(fn), ProcSignature<F>::text,
                           dataSegment, name, &PascalCall<F>::Invoke);
}

// Registers a routine of 16-bit code at `offset` of `code` (a code segment on real segments whose
// bytes hold it), called FAR PASCAL with `dataSegment` in DS and ES. Returns its far address.
// A null `signature` takes calls of any widths, as a module's entry point whose widths its file
// does not record: the far call then checks that the routine popped exactly the arguments.
FARPROC RegisterRealProc(SELECTOR code, WORD offset, const char* signature, SELECTOR dataSegment,
                         const char* name);
// The widths of such a routine; PackWidths never gives it.
inline constexpr DWORD kAnyWidths = 0xFFFFFFFF;

// The far call into 16-bit code behind CallProc for a routine registered with RegisterRealProc:
// the arguments as PascalArgs lays them out; returns DX:AX.
DWORD CallRealProc(FARPROC proc, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment);

// A registered routine as a far call finds it.
struct ProcEntry {
    RawCode code;  // null for 16-bit code on real segments
    DWORD widths;  // 0 for an offset without a routine
    SELECTOR dataSegment;
};
// The routines of a live code segment, indexed by offset; one entry for every selector value. A
// selector that is not a live code segment has none.
struct CodeSegmentEntry {
    const ProcEntry* procs;
    DWORD count;
};

namespace detail {
// Written by the selector table only.
extern WIN16_SHARED_TABLE CodeSegmentEntry codeSegmentTable[kSelectorCount];
}  // namespace detail

// The routine at `proc` when it is registered with exactly `widths`; null otherwise. Never
// faults.
inline const ProcEntry* FindProc(FARPROC proc, DWORD widths) {
    const CodeSegmentEntry& segment = detail::codeSegmentTable[SELECTOROF(proc)];
    if (OFFSETOF(proc) >= segment.count) {
        return nullptr;
    }
    const ProcEntry& entry = segment.procs[OFFSETOF(proc)];
    return entry.widths == widths || entry.widths == kAnyWidths ? &entry : nullptr;
}

struct ResolvedProc {
    RawCode code;
    SELECTOR dataSegment;
};
// The full check of a far call: faults for a null or unknown address, a freed code segment or
// widths that differ from the routine's.
ResolvedProc ResolveProc(FARPROC proc, DWORD widths);
// The name a far address was registered under, for messages; "?" when unknown.
const char* ProcName(FARPROC proc);

// Loads a data segment for the length of a scope, as the prologue and epilogue of an exported
// procedure do.
class DataSegmentScope {
  public:
    explicit DataSegmentScope(SELECTOR segment) : saved_(detail::currentDataSegment) {
        detail::currentDataSegment = segment;
    }
    ~DataSegmentScope() { detail::currentDataSegment = saved_; }
    DataSegmentScope(const DataSegmentScope&) = delete;
    DataSegmentScope& operator=(const DataSegmentScope&) = delete;

  private:
    SELECTOR saved_;
};

template <class F>
struct FarCaller;
template <class R, class... A>
struct FarCaller<R(A...)> {
    static R Call(FARPROC proc, A... args) {
        constexpr DWORD widths = ProcSignature<R(A...)>::widths;
        const ProcEntry* entry = FindProc(proc, widths);
        const ResolvedProc target = entry != nullptr ? ResolvedProc{entry->code, entry->dataSegment}
                                                     : ResolveProc(proc, widths);
        DataSegmentScope ds(target.dataSegment);
        if (target.code == nullptr) {
            return CallReal(proc, target.dataSegment, args...);
        }
        return reinterpret_cast<R (*)(A...)>(target.code)(args...);
    }

    static R CallReal(FARPROC proc, SELECTOR dataSegment, A... args) {
        const auto frame = PascalArgs<A...>(args...);
        const DWORD result =
            CallRealProc(proc, frame.data(), static_cast<WORD>(frame.size()), dataSegment);
        if constexpr (!std::is_void_v<R>) {
            return static_cast<R>(sizeof(R) == 2 ? LOWORD(result) : result);
        }
    }
};

// Calls the far procedure `proc` as a routine of type F, for instance
// CallProc<WORD(DWORD, DWORD, DWORD)>(action, run, p1, p2).
template <class F, class... Args>
auto CallProc(FARPROC proc, Args... args) {
    return FarCaller<F>::Call(proc, args...);
}

}  // namespace win16
