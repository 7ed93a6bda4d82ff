// Far texts: their length and their copy, each over one mapping of the text's segment.
#include <cstring>

#include "selectors_internal.h"
#include "win16/memory.h"

namespace win16 {

int lstrlen(SEGPTR text) {
    const DWORD room = FarBytesFrom(text);
    const BYTE* bytes = room != 0 ? MapFarIfLive(text, 0, room, Access::Read) : nullptr;
    const void* zero = bytes != nullptr ? std::memchr(bytes, 0, room) : nullptr;
    if (zero == nullptr) {
        // At the first byte that a byte-by-byte search would read and cannot.
        FarAccessFault(text, room, 1, Access::Read);
    }
    return static_cast<int>(static_cast<const BYTE*>(zero) - bytes);
}

std::string ReadFarString(SEGPTR text) {
    std::string out(static_cast<std::size_t>(lstrlen(text)), '\0');
    CopyFromFar(out.data(), text, 0, static_cast<DWORD>(out.size()));
    return out;
}

}  // namespace win16
