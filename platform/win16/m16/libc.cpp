// The few C library routines that the compiler calls on its own (structure copies and clears)
// and that the module's sources use, for the 16-bit build, which links no C library. ES equals
// DS in all of the module's code, so the string instructions reach the module's own data.
#include <cstddef>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t bytes) {
    void* const result = to;
    asm volatile("cld\n\trep movsb (%%esi), %%es:(%%edi)"
                 : "+D"(to), "+S"(from), "+c"(bytes)
                 :
                 : "memory");
    return result;
}

void* memmove(void* to, const void* from, std::size_t bytes) {
    if (static_cast<char*>(to) <= static_cast<const char*>(from) ||
        static_cast<char*>(to) >= static_cast<const char*>(from) + bytes) {
        return memcpy(to, from, bytes);
    }
    // An overlap with the destination above the source: copied from the last byte down.
    char* lastTo = static_cast<char*>(to) + bytes - 1;
    const char* lastFrom = static_cast<const char*>(from) + bytes - 1;
    asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
                 : "+D"(lastTo), "+S"(lastFrom), "+c"(bytes)
                 :
                 : "memory");
    return to;
}

void* memset(void* to, int value, std::size_t bytes) {
    void* const result = to;
    asm volatile("cld\n\trep stosb %%al, %%es:(%%edi)"
                 : "+D"(to), "+c"(bytes)
                 : "a"(value)
                 : "memory");
    return result;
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
