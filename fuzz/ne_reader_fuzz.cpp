// Fuzzes the NE reader with arbitrary files: each is read or refused with a FormatError, never
// read out of bounds; a file it reads has valid relocation chains, is written back by the writer
// (or refused with a LayoutError), and reads back as the same image. The same holds for any
// version block inside it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ne/bytes.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "ne/version_block.h"
#include "ne/writer.h"

namespace {

void checkVersionBlocks(const ne::Image& image) {
    for (const ne::ResourceType& type : image.resources) {
        if (!type.type.text.empty() || type.type.number != ne::resource::kTypeVersion) {
            continue;
        }
        for (const ne::Resource& r : type.resources) {
            try {
                const ne::VersionBlock block = ne::ParseVersionBlock(r.data);
                if (!(ne::ParseVersionBlock(ne::WriteVersionBlock(block)) == block)) {
                    std::abort();  // property: a written block reads back as itself
                }
            } catch (const ne::FormatError&) {
            } catch (const ne::LayoutError&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ne::ReadResult read;
    try {
        read = ne::ReadImage(std::span<const std::uint8_t>(data, size));
    } catch (const ne::FormatError&) {
        return 0;
    }
    for (const ne::Segment& s : read.image.segments) {
        for (const ne::Relocation& r : s.relocations) {
            ne::FixupPlaces(s, r);  // property: never throws for a read image
        }
    }
    checkVersionBlocks(read.image);
    std::vector<std::uint8_t> written;
    try {
        written = ne::WriteImage(read.image);
    } catch (const ne::LayoutError&) {
        return 0;
    }
    if (!(ne::ReadImage(written).image == read.image)) {
        std::abort();  // property: the writer keeps every table
    }
    return 0;
}
