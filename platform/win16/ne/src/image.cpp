// Look-ups in a parsed NE image.
#include "ne/image.h"

#include <algorithm>

namespace ne {

const Entry* Image::findEntry(std::uint16_t ordinal) const {
    // The binary search relies on entries being in ascending order of ordinal. An ordinal in a gap
    // lands on its next higher neighbour, so the result is compared again: with 1, 2 and 5
    // present, 3 lands on 5 and gives null.
    const auto at = std::lower_bound(
        entries.begin(), entries.end(), ordinal,
        [](const Entry& entry, std::uint16_t wanted) { return entry.ordinal < wanted; });
    return at != entries.end() && at->ordinal == ordinal ? &*at : nullptr;
}

const Resource* Image::findResource(std::uint16_t type, std::uint16_t number) const {
    for (const ResourceType& group : resources) {
        // A type given by text never matches, whatever its number field holds.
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

}  // namespace ne
