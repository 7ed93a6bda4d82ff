// Far procedures in the 16-bit build: a call through a far address (a host callback, a routine
// of another module) is a real far call, made by the run time on the caller's stack with the
// arguments pushed in PASCAL order, each a 16-bit word or a 32-bit long; the result comes back
// in AX or DX:AX. The same call site as on the stand-in: CallProc<F>(proc, args...).
// Target m16: the 16-bit build's form; the stand-in's is win16's, and no compile sees both.
#pragma once

#include <type_traits>

#include "win16/windows.h"

// Far-calls `target` with the `bytes` bytes at `arguments` as its stack arguments (the last
// argument at the lowest address); returns DX:AX. Defined by the run time (runtime.S).
extern "C" win16::DWORD __m16_call_far(win16::FARPROC target, const void* arguments,
                                       win16::DWORD bytes);

namespace win16 {

namespace detail {
template <class T>
constexpr DWORD kFarBytes = [] {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4),
                  "a far procedure passes 16-bit words and 32-bit longs only");
    return static_cast<DWORD>(sizeof(T));
}();

// Lays `value` down just below `top`, the first argument highest, as the PASCAL caller pushes.
template <class T>
void pushArgument(BYTE*& top, T value) {
    top -= kFarBytes<T>;
    const auto bits = static_cast<DWORD>(value);
    for (DWORD i = 0; i < kFarBytes<T>; ++i) {
        top[i] = static_cast<BYTE>(bits >> (8 * i));
    }
}
}  // namespace detail

template <class F>
struct FarCaller;
template <class R, class... A>
struct FarCaller<R(A...)> {
    static R Call(FARPROC proc, A... args) {
        constexpr DWORD bytes = (DWORD{0} + ... + detail::kFarBytes<A>);
        BYTE image[bytes + 1];
        BYTE* top = image + bytes;
        (detail::pushArgument(top, args), ...);
        const DWORD result = __m16_call_far(proc, image, bytes);
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (sizeof(R) == 2) {
            return static_cast<R>(static_cast<WORD>(result));
        } else {
            static_assert(sizeof(R) == 4, "a far procedure returns a word or a long");
            return static_cast<R>(result);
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
