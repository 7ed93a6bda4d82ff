// Far procedures: a routine registered under a code selector gets a 32-bit far address, and every
// call through such an address goes through one typed call that checks the address and the
// routine's argument and result widths, and loads the routine's data segment for the call.
#pragma once

#include <cstddef>
#include <type_traits>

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
}  // namespace detail

// The widths of a far procedure as text: result, then the arguments in call order, each W (16
// bits), L (32 bits) or V (no result); for instance "W(LLL)" for an action routine.
template <class F>
struct ProcSignature;
template <class R, class... A>
struct ProcSignature<R(A...)> {
    static constexpr char text[sizeof...(A) + 4] = {detail::WidthCode<R>(), '(',
                                                    detail::WidthCode<A>()..., ')', '\0'};
};

using RawCode = void (*)();

// A code segment owns the routines registered under it; freeing it makes their far addresses
// fault. `owner` names it in fault messages.
SELECTOR AllocCodeSegment(const char* owner);
void FreeCodeSegment(SELECTOR code);

// Registers `fn` at `offset` of `code`; a call to it runs with `dataSegment` as DS (0: none).
// Returns its far address.
FARPROC RegisterRawProc(SELECTOR code, WORD offset, RawCode fn, const char* signature,
                        SELECTOR dataSegment, const char* name);

template <class F>
FARPROC RegisterProc(SELECTOR code, WORD offset, F* fn, SELECTOR dataSegment, const char* name) {
    return RegisterRawProc(code, offset, reinterpret_cast<RawCode>(fn), ProcSignature<F>::text,
                           dataSegment, name);
}

struct ResolvedProc {
    RawCode code;
    SELECTOR dataSegment;
};
// Faults for a null or unknown address, a freed code segment or a signature that differs.
ResolvedProc ResolveProc(FARPROC proc, const char* signature);
// The name a far address was registered under, for messages; "?" when unknown.
const char* ProcName(FARPROC proc);

// Loads a data segment for the length of a scope, as the prologue and epilogue of an exported
// procedure do.
class DataSegmentScope {
  public:
    explicit DataSegmentScope(SELECTOR segment);
    ~DataSegmentScope();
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
        const ResolvedProc target = ResolveProc(proc, ProcSignature<R(A...)>::text);
        DataSegmentScope ds(target.dataSegment);
        return reinterpret_cast<R (*)(A...)>(target.code)(args...);
    }
};

// Calls the far procedure `proc` as a routine of type F, for instance
// CallProc<WORD(DWORD, DWORD, DWORD)>(action, run, p1, p2).
template <class F, class... Args>
auto CallProc(FARPROC proc, Args... args) {
    return FarCaller<F>::Call(proc, args...);
}

}  // namespace win16
