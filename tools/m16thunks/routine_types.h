// What the thunk generator learns from a routine's C++ declaration: the width and signedness of
// its result and of each argument, and, for a platform routine, the name the compiler gives it
// (Itanium C++ mangling of a function in namespace win16). The generator is a host program; the
// declarations it reads are the same ones the 16-bit compile sees.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace m16 {

// One value crossing the call: its size in bytes (0 for no result), whether it is signed, and
// whether it is a near pointer of the module's data segment.
struct Value {
    std::size_t size = 0;
    bool isSigned = false;
    bool isPointer = false;
    bool isInt = false;  // C++ int: Windows' int (16 bits) or, where Windows says so, a long
};

struct Routine {
    Value result;
    std::vector<Value> arguments;
    std::string mangledName;  // for a platform routine; empty for a module export
};

namespace detail {

template <class T>
Value valueOf() {
    if constexpr (std::is_void_v<T>) {
        return {};
    } else if constexpr (std::is_pointer_v<T>) {
        return {sizeof(T), false, true, false};
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "a routine that crosses the far call passes integers and pointers only");
        return {sizeof(T), std::is_signed_v<T>, false, std::is_same_v<T, int>};
    }
}

template <class T>
std::string mangledType() {
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_pointer_t<T>;
        return std::string("P") + (std::is_const_v<Pointee> ? "K" : "") +
               mangledType<std::remove_const_t<Pointee>>();
    } else if constexpr (std::is_same_v<T, void>) {
        return "v";
    } else if constexpr (std::is_same_v<T, char>) {
        return "c";
    } else if constexpr (std::is_same_v<T, signed char>) {
        return "a";
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        return "h";
    } else if constexpr (std::is_same_v<T, short>) {
        return "s";
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        return "t";
    } else if constexpr (std::is_same_v<T, int>) {
        return "i";
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return "j";
    } else {
        static_assert(sizeof(T) == 0,
                      "a platform routine's argument type the generator cannot name");
        return "";
    }
}

template <class F>
struct RoutineOf;
template <class R, class... A>
struct RoutineOf<R(A...)> {
    static Routine make(const char* platformName) {
        Routine r{valueOf<R>(), {valueOf<A>()...}, {}};
        if (platformName != nullptr) {
            const std::string name(platformName);
            std::string parameters = (mangledType<A>() + ... + std::string());
            r.mangledName = "_ZN5win16" + std::to_string(name.size()) + name + "E" +
                            (parameters.empty() ? "v" : parameters);
        }
        return r;
    }
};

}  // namespace detail

// The routine `F` as a module export.
template <class F>
Routine exportedRoutine() {
    return detail::RoutineOf<F>::make(nullptr);
}

// The platform routine win16::`name` of type `F`.
template <class F>
Routine platformRoutine(const char* name) {
    return detail::RoutineOf<F>::make(name);
}

struct NamedRoutine {
    const char* name;
    Routine routine;
};

}  // namespace m16
