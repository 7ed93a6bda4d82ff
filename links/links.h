// Object links: the list of parent/child links of one run object, in pin order, and the link
// pass that places every child at the start of each frame.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace yx {

namespace link_node {
inline constexpr Field<SEGPTR> parent{0};
inline constexpr Field<SEGPTR> child{End(parent)};
inline constexpr Field<std::int16_t> offsetX{End(child)};
inline constexpr Field<std::int16_t> offsetY{End(offsetX)};
inline constexpr Field<WORD> linkDirection{End(offsetY)};
inline constexpr Field<std::int16_t> directionOffset{End(linkDirection)};
inline constexpr Field<WORD> next{End(directionOffset)};  // near reference, 0 = last
inline constexpr DWORD kSize = End(next);
static_assert(kSize == 18);
}  // namespace link_node

// Places every child at its parent; drops and frees the links whose parent or child is gone.
void linkPass(SEGPTR run);
// Frees every link and writes nothing: for a run object that the host frees next, whose
// linkList stays as it is.
void freeLinks(SEGPTR run);

}  // namespace yx
