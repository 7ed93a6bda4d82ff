// The few C library routines that the compiler calls on its own (structure copies and clears)
// and that the module's sources use, for the 16-bit build, which links no C library.
#include <cstddef>

extern "C" {

// Loops, not string instructions: on segments of this kind a REP MOVSB costs as much to start as
// a loop takes for 200 bytes, and most copies here are short.
void* memcpy(void* to, const void* from, std::size_t bytes) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (; bytes >= 4; bytes -= 4, out += 4, in += 4) {
        *reinterpret_cast<unsigned*>(out) = *reinterpret_cast<const unsigned*>(in);
    }
    for (; bytes != 0; --bytes) {
        *out++ = *in++;
    }
    return to;
}

void* memmove(void* to, const void* from, std::size_t bytes) {
    if (static_cast<char*>(to) <= static_cast<const char*>(from) ||
        static_cast<char*>(to) >= static_cast<const char*>(from) + bytes) {
        return memcpy(to, from, bytes);
    }
    // An overlap with the destination above the source: copied from the last byte down.
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    while (bytes != 0) {
        --bytes;
        out[bytes] = in[bytes];
    }
    return to;
}

void* memset(void* to, int value, std::size_t bytes) {
    auto* out = static_cast<unsigned char*>(to);
    for (; bytes != 0; --bytes) {
        *out++ = static_cast<unsigned char>(value);
    }
    return to;
}

void* memchr(const void* in, int value, std::size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(in);
    for (; bytes != 0; ++p, --bytes) {
        if (*p == static_cast<unsigned char>(value)) {
            return const_cast<unsigned char*>(p);
        }
    }
    return nullptr;
}

int memcmp(const void* a, const void* b, std::size_t bytes) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; bytes != 0; ++x, ++y, --bytes) {
        if (*x != *y) {
            return *x < *y ? -1 : 1;
        }
    }
    return 0;
}

std::size_t strlen(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // extern "C"
