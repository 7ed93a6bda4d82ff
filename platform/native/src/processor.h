// The processor's facts that the native runtime's files share: its exception numbers, as a
// signal's context gives them, and the bits of EFLAGS that the runtime sets or clears.
#pragma once

#include <cstdint>

namespace win16::native {

namespace trap {
inline constexpr long kDivide = 0;
inline constexpr long kDebug = 1;
inline constexpr long kBreakpoint = 3;
inline constexpr long kOverflow = 4;
inline constexpr long kBound = 5;
inline constexpr long kInvalidOpcode = 6;
inline constexpr long kNoCoprocessor = 7;
inline constexpr long kSegmentNotPresent = 11;
inline constexpr long kStackFault = 12;
inline constexpr long kGeneralProtection = 13;
inline constexpr long kPageFault = 14;
inline constexpr long kFloatingPoint = 16;
inline constexpr long kAlignmentCheck = 17;
inline constexpr long kSimdFloatingPoint = 19;
}  // namespace trap

namespace eflags {
inline constexpr std::uint64_t kTrap = 0x100;
inline constexpr std::uint64_t kDirection = 0x400;
inline constexpr std::uint64_t kNestedTask = 0x4000;
inline constexpr std::uint64_t kAlignmentCheck = 0x40000;
// What 16-bit code may set and the host's code must not inherit (switch.S puts the host's flags
// back with HOST_FLAGS, which has none of them).
inline constexpr std::uint64_t kLeftBy16BitCode =
    kTrap | kDirection | kNestedTask | kAlignmentCheck;
}  // namespace eflags

}  // namespace win16::native
