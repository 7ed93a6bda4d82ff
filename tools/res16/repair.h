// What the Win16 resource step mends in the resource compiler's 16-bit output (wrc 8.0):
// a stray 12-byte entry header, claiming 4 bytes of data, written before every dialog; and
// version blocks whose children do not start where the platform's rule puts them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ne/version_block.h"
#include "res16_file.h"

namespace res16 {

// The entries of a compiled file, each stray dialog header dropped: a dialog entry with 4 bytes
// of data that is followed at once by another header for the same dialog. Throws ne::FormatError.
std::vector<Entry> ReadCompilerOutput(std::span<const std::uint8_t> bytes);

// A version block whose padding may sit elsewhere than the platform's rule says: each value
// and each run of children may start up to 3 zero bytes later than the rule's place, and the
// reading that accounts for every byte of every block is taken (the rule's own place first).
// Throws ne::FormatError naming the offset when no reading fits.
ne::VersionBlock ReadMisplacedVersionBlock(std::span<const std::uint8_t> bytes);

// Rewrites every version entry by the platform's rule.
void RepairVersionBlocks(std::vector<Entry>& entries);

}  // namespace res16
