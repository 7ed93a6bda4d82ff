// The NE writer: lays an ne::Image out as a file (DOS stub, NE header, its tables in the usual
// order, then each segment's data with its relocation records and each resource, aligned by the
// image's shifts). ReadImage of the result gives the image back.
// Target win16_ne, the NE format library of the tools and the NE loader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ne/image.h"

namespace ne {

// An image that no NE file can hold (a table past 64 KB, a name over 255 characters, entries
// out of order...); the message says which.
class LayoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The stub that a DOS user sees run: it prints that the file needs Windows and exits with 1.
std::vector<std::uint8_t> DefaultDosStub();

// The whole file. An empty Image::dosStub gets DefaultDosStub(); the stub's e_lfanew is set.
// Relocation records are written for (and only for) segments with segment::kFlagRelocations;
// an image without resources and with resource shift 0 gets no resource table (its offset is
// the resident-name table's).
// Throws LayoutError.
std::vector<std::uint8_t> WriteImage(const Image& image);

}  // namespace ne
