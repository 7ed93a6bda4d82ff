// Calls between the 64-bit host and 16-bit code on real segments: far calls from the host into
// a 16-bit routine (FAR PASCAL: arguments pushed first to last, the callee pops them, the
// result in DX:AX), and services, host routines that 16-bit code reaches by a far call to a
// stub. A far call made while a service runs continues the 16-bit stack below the service's
// caller, so calls nest in both directions. The state is the process's own: one thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/windows.h"

namespace win16::native {

// The selector of the platform's 16-bit thunk segment, where every far call returns to and
// every service stub lives.
SELECTOR ThunkSegment();

// The offset of the free top of the 16-bit stack that the next far call pushes below: the host
// stack's top, or below the 16-bit caller of the service that runs now.
DWORD StackTopOffset();

// Calls the routine at `target` with the `argBytes` bytes at `pascalArgs` as its arguments, laid
// out as on its stack (the last argument first), with DS and ES set to `dataSegment` (0 leaves
// them null). Returns DX:AX. `what` names the call in messages. A processor fault inside the
// 16-bit code ends the call (and every 16-bit frame above the innermost host frame) and is
// raised here as a general-protection fault (win16/debug.h); so is a target that is not a live
// 16-bit code segment, a full stack, or a routine that leaves the stack unbalanced.
DWORD CallFar(FARPROC target, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment,
              const std::string& what);

// A service's entry: runs `code` with the arguments read from `pascalArgs` (as on the 16-bit
// stack, the last argument first) and returns the result as DX:AX.
using ServiceInvoker = DWORD (*)(RawCode code, const BYTE* pascalArgs);

// Makes a 16-bit stub that, called FAR PASCAL with `argBytes` bytes of arguments, runs `invoke`
// on `code` on the host and returns its DX:AX, popping the arguments. Returns the stub's far
// address, valid for the life of the process; 0 when no stub is left.
FARPROC AddService(const char* name, RawCode code, ServiceInvoker invoke, WORD argBytes);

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

template <class R, class... A>
DWORD Invoke(RawCode code, const BYTE* args) {
    return InvokePascal<R, A...>(code, args, std::index_sequence_for<A...>{});
}

}  // namespace detail

template <class R, class... A>
FARPROC AddService(const char* name, R (*fn)(A...)) {
    static_assert(((sizeof(A) == 2 || sizeof(A) == 4) && ...), "16-bit words and longs only");
    return AddService(name, reinterpret_cast<RawCode>(fn), &detail::Invoke<R, A...>,
                      static_cast<WORD>((0 + ... + sizeof(A))));
}

// The arguments of a FAR PASCAL call as they lie on the stack, for CallFar.
template <class... A>
std::array<BYTE, (0 + ... + sizeof(A))> PascalArgs(A... args) {
    std::array<BYTE, (0 + ... + sizeof(A))> bytes{};
    std::size_t i = 0;
    const auto place = [&](auto v) {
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

}  // namespace win16::native
