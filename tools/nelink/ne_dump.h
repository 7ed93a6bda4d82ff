// The text nedump prints for an NE file: its header and every table, one item a line.
#pragma once

#include <string>

#include "ne/reader.h"

namespace nelink {

std::string DumpImage(const ne::ReadResult& read);

}  // namespace nelink
