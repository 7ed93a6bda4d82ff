// Look-ups in a parsed NE image.
#include "ne/image.h"

#include <algorithm>

namespace ne {

// A binary search, so the entries must be in ascending order of ordinal, which is how the reader
// stores them. An ordinal in a gap gives null.
const Entry* Image::findEntry(std::uint16_t ordinal) const {
    const auto at = std::lower_bound(
        entries.begin(), entries.end(), ordinal,
        [](const Entry& entry, std::uint16_t wanted) { return entry.ordinal < wanted; });
    return at != entries.end() && at->ordinal == ordinal ? &*at : nullptr;
}

const Resource* Image::findResource(std::uint16_t type, std::uint16_t number) const {
    for (const ResourceType& group : resources) {
        // Named types are passed over: the reader gives them number 0, which must not match as an
        // id.
        if (!group.type.text.empty() || group.type.number != type) {
            continue;
        }
        for (const Resource& resource : group.resources) {
            if (resource.name.text.empty() && resource.name.number == number) {
                return &resource;
            }
        }
    }
    return nullptr;
}

std::uint32_t Image::localHeapStart() const {
    if (header.autoDataSegment == 0 || header.autoDataSegment > segments.size()) {
        return 0;
    }
    const Segment& data = segments[header.autoDataSegment - 1];
    // The sum is 32-bit because it can pass 64 KB. Allocation 0x1000, data 0x800 and stack 0x1400
    // give 0x2400.
    return std::max<std::uint32_t>(data.allocation, static_cast<std::uint32_t>(data.data.size())) +
           header.stackSize;
}

}  // namespace ne
