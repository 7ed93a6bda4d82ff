// The layout of a Windows 3.x NE ("new executable") file: the DOS stub's header, the NE header,
// and every table and record inside it. Each offset, size and flag is named here once; the
// reader, the writer, the linker and the dump take them from here.
// Target win16_ne, the NE format library of the tools and the NE loader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ne {

// The DOS header that opens every file; e_lfanew points at the NE header.
namespace dos {
inline constexpr std::uint16_t kMagic = 0x5A4D;  // "MZ"
inline constexpr std::size_t kHeaderSize = 0x40;
inline constexpr std::size_t kBytesInLastPage = 0x02;
inline constexpr std::size_t kPageCount = 0x04;
inline constexpr std::size_t kHeaderParagraphs = 0x08;
inline constexpr std::size_t kMinExtraParagraphs = 0x0A;
inline constexpr std::size_t kMaxExtraParagraphs = 0x0C;
inline constexpr std::size_t kInitialSp = 0x10;
// Windows takes a file for a new-format executable only when this is at least 0x40.
inline constexpr std::size_t kRelocationTableOffset = 0x18;
inline constexpr std::size_t kNewHeaderOffset = 0x3C;  // e_lfanew
inline constexpr std::size_t kPageSize = 512;
}  // namespace dos

// The NE header; its table offsets are relative to the header except the non-resident table's.
namespace header {
inline constexpr std::uint16_t kMagic = 0x454E;  // "NE"
inline constexpr std::size_t kSize = 0x40;
inline constexpr std::size_t kLinkerVersion = 0x02;
inline constexpr std::size_t kLinkerRevision = 0x03;
inline constexpr std::size_t kEntryTableOffset = 0x04;
inline constexpr std::size_t kEntryTableLength = 0x06;
inline constexpr std::size_t kFileCrc = 0x08;
inline constexpr std::size_t kFlags = 0x0C;
inline constexpr std::size_t kAutoDataSegment = 0x0E;
inline constexpr std::size_t kHeapSize = 0x10;
inline constexpr std::size_t kStackSize = 0x12;
inline constexpr std::size_t kEntryIp = 0x14;
inline constexpr std::size_t kEntryCs = 0x16;
inline constexpr std::size_t kStackSp = 0x18;
inline constexpr std::size_t kStackSs = 0x1A;
inline constexpr std::size_t kSegmentCount = 0x1C;
inline constexpr std::size_t kModuleReferenceCount = 0x1E;
inline constexpr std::size_t kNonResidentNamesLength = 0x20;
inline constexpr std::size_t kSegmentTableOffset = 0x22;
inline constexpr std::size_t kResourceTableOffset = 0x24;
inline constexpr std::size_t kResidentNamesOffset = 0x26;
inline constexpr std::size_t kModuleReferenceOffset = 0x28;
inline constexpr std::size_t kImportedNamesOffset = 0x2A;
inline constexpr std::size_t kNonResidentNamesFileOffset = 0x2C;  // from the start of the file
inline constexpr std::size_t kMoveableEntryCount = 0x30;
inline constexpr std::size_t kAlignmentShift = 0x32;
inline constexpr std::size_t kResourceSegmentCount = 0x34;
inline constexpr std::size_t kTargetOs = 0x36;
inline constexpr std::size_t kOtherFlags = 0x37;
inline constexpr std::size_t kGangLoadOffset = 0x38;
inline constexpr std::size_t kGangLoadLength = 0x3A;
inline constexpr std::size_t kMinCodeSwapSize = 0x3C;
inline constexpr std::size_t kExpectedWindowsVersion = 0x3E;

// Module flags (the word at kFlags).
inline constexpr std::uint16_t kFlagSingleData = 0x0001;
inline constexpr std::uint16_t kFlagMultipleData = 0x0002;
inline constexpr std::uint16_t kFlagProtectedModeOnly = 0x0008;
inline constexpr std::uint16_t kFlagWindowsApi = 0x0300;
inline constexpr std::uint16_t kFlagLibrary = 0x8000;

inline constexpr std::uint8_t kTargetWindows = 2;
inline constexpr std::uint16_t kWindows31 = 0x030A;
// A shift of 0 in the header stands for the traditional 512-byte sectors.
inline constexpr std::uint16_t kDefaultAlignmentShift = 9;
}  // namespace header

// One 8-byte entry per segment, numbered from 1.
namespace segment {
inline constexpr std::size_t kEntrySize = 8;
inline constexpr std::size_t kSector = 0;      // in units of 1 << alignment shift; 0: no file data
inline constexpr std::size_t kFileLength = 2;  // 0 with file data: 64 KB
inline constexpr std::size_t kFlags = 4;
inline constexpr std::size_t kMinAllocation = 6;  // 0: 64 KB
inline constexpr std::uint32_t kMaxSize = 0x10000;

inline constexpr std::uint16_t kFlagData = 0x0001;
inline constexpr std::uint16_t kFlagMoveable = 0x0010;
inline constexpr std::uint16_t kFlagShareable = 0x0020;
inline constexpr std::uint16_t kFlagPreload = 0x0040;
inline constexpr std::uint16_t kFlagReadOnly = 0x0080;  // execute-only for code
inline constexpr std::uint16_t kFlagRelocations = 0x0100;
inline constexpr std::uint16_t kFlagDiscardable = 0x1000;
}  // namespace segment

// The relocation records that follow a segment's data when it has kFlagRelocations: a count
// word, then 8-byte records.
namespace relocation {
inline constexpr std::size_t kRecordSize = 8;
inline constexpr std::size_t kSourceType = 0;
inline constexpr std::size_t kFlags = 1;
inline constexpr std::size_t kSourceOffset = 2;
inline constexpr std::size_t kTargetSegment = 4;  // a byte for an internal reference, else a word
inline constexpr std::size_t kTargetValue = 6;

// What the fixed-up place holds.
inline constexpr std::uint8_t kSourceLowByte = 0;
inline constexpr std::uint8_t kSourceSegment = 2;     // a selector
inline constexpr std::uint8_t kSourceFarAddress = 3;  // offset word, then selector word
inline constexpr std::uint8_t kSourceOffset16 = 5;

// What the place refers to (the low two bits of the flags), and whether it is added in.
inline constexpr std::uint8_t kTargetMask = 0x03;
inline constexpr std::uint8_t kTargetInternal = 0;
inline constexpr std::uint8_t kTargetImportOrdinal = 1;
inline constexpr std::uint8_t kTargetImportName = 2;
inline constexpr std::uint8_t kTargetOsFixup = 3;
inline constexpr std::uint8_t kFlagAdditive = 0x04;

// An internal reference to a moveable segment goes through the entry table: this segment
// number, then the entry's ordinal.
inline constexpr std::uint8_t kMoveableSegment = 0xFF;
// Without kFlagAdditive the place holds the offset of the next place to fix up; this ends it.
inline constexpr std::uint16_t kEndOfChain = 0xFFFF;
}  // namespace relocation

// A name in the resident, non-resident and imported-name tables and in the resource table: a
// length byte, then the text; in the resident and non-resident tables an ordinal word follows.
namespace name {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kText = 1;
inline constexpr std::size_t kOrdinalSize = 2;
}  // namespace name

// The entry table: bundles of a count byte and a type byte, then that many entries.
namespace entry {
inline constexpr std::size_t kBundleCount = 0;
inline constexpr std::size_t kBundleType = 1;
inline constexpr std::size_t kBundleHeaderSize = 2;
inline constexpr std::uint8_t kBundleUnused = 0x00;  // `count` ordinals with no entry
inline constexpr std::uint8_t kBundleConstant = 0xFE;
inline constexpr std::uint8_t kBundleMoveable = 0xFF;  // 1..0xFD: fixed entries in that segment
inline constexpr std::size_t kMaxBundleCount = 255;
// Every entry opens with its flags; a fixed one's segment is its bundle's type.
inline constexpr std::size_t kEntryFlags = 0;
inline constexpr std::size_t kFixedOffset = 1;
inline constexpr std::size_t kFixedEntrySize = 3;
inline constexpr std::size_t kMoveableInt3F = 1;
inline constexpr std::size_t kMoveableSegment = 3;
inline constexpr std::size_t kMoveableOffset = 4;
inline constexpr std::size_t kMoveableEntrySize = 6;
inline constexpr std::uint16_t kInt3F = 0x3FCD;

inline constexpr std::uint8_t kFlagExported = 0x01;
inline constexpr std::uint8_t kFlagSharedData = 0x02;
}  // namespace entry

// The resource table: the alignment shift, then per type a type record and its resources, a
// zero type ends it; the names of named types and resources follow.
namespace resource {
inline constexpr std::size_t kTableAlignmentShift = 0;
inline constexpr std::size_t kFirstType = 2;
inline constexpr std::size_t kEndOfTypesSize = 2;  // the zero type id

// A type record, followed by its resources' records; a reserved dword ends it.
inline constexpr std::size_t kTypeId = 0;
inline constexpr std::size_t kTypeCount = 2;
inline constexpr std::size_t kTypeRecordSize = 8;

// A resource's record; a reserved dword ends it.
inline constexpr std::size_t kDataSector = 0;  // in units of 1 << the table's alignment shift
inline constexpr std::size_t kDataLength = 2;  // in the same units
inline constexpr std::size_t kResourceFlags = 4;
inline constexpr std::size_t kResourceId = 6;
inline constexpr std::size_t kNameRecordSize = 12;

inline constexpr std::uint16_t kIntegerId = 0x8000;  // otherwise: offset of a name in the table
inline constexpr std::uint16_t kMaxAlignmentShift = 15;

inline constexpr std::uint16_t kFlagMoveable = 0x0010;
inline constexpr std::uint16_t kFlagPure = 0x0020;
inline constexpr std::uint16_t kFlagPreload = 0x0040;
inline constexpr std::uint16_t kFlagDiscardable = 0x1000;

inline constexpr std::uint16_t kTypeCursor = 1;
inline constexpr std::uint16_t kTypeBitmap = 2;
inline constexpr std::uint16_t kTypeMenu = 4;
inline constexpr std::uint16_t kTypeDialog = 5;
inline constexpr std::uint16_t kTypeString = 6;
inline constexpr std::uint16_t kTypeRawData = 10;
inline constexpr std::uint16_t kTypeGroupCursor = 12;
inline constexpr std::uint16_t kTypeVersion = 16;
}  // namespace resource

}  // namespace ne
