// The dump of an NE file's tables.
#include "ne_dump.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "ne/bytes.h"
#include "ne/format.h"
#include "ne/version_block.h"

namespace nelink {
namespace {

// Writes an NE file's parsed contents as text, from the image and the layout that the reader
// supplies. Dump first indexes the export names by ordinal, then text() calls one method per
// table, and each appends to out_ through line(). Flag words go through flags() and the FlagName
// tables, while relocations and entries take their names from the ordinal index. Version resources
// are also decoded, and one that cannot be read costs a single line, not the whole dump.
struct FlagName {
    std::uint16_t flag;
    const char* name;
};

// The order of a table is the order in which flags() prints its names.
constexpr FlagName kModuleFlags[] = {
    {ne::header::kFlagSingleData, "single-data"},
    {ne::header::kFlagMultipleData, "multiple-data"},
    {ne::header::kFlagProtectedModeOnly, "protected-mode"},
    {ne::header::kFlagWindowsApi, "windows-api"},
    {ne::header::kFlagLibrary, "library"},
};

constexpr FlagName kSegmentFlags[] = {
    {ne::segment::kFlagData, "data"},
    {ne::segment::kFlagMoveable, "moveable"},
    {ne::segment::kFlagShareable, "shareable"},
    {ne::segment::kFlagPreload, "preload"},
    {ne::segment::kFlagReadOnly, "read-only"},
    {ne::segment::kFlagRelocations, "relocations"},
    {ne::segment::kFlagDiscardable, "discardable"},
};

constexpr FlagName kResourceFlags[] = {
    {ne::resource::kFlagMoveable, "moveable"},
    {ne::resource::kFlagPure, "pure"},
    {ne::resource::kFlagPreload, "preload"},
    {ne::resource::kFlagDiscardable, "discardable"},
};

constexpr FlagName kEntryFlags[] = {
    {ne::entry::kFlagExported, "exported"},
    {ne::entry::kFlagSharedData, "shared-data"},
};

// A type that is not listed here is still printed, by its number alone.
const std::map<std::uint16_t, const char*> kResourceTypes = {
    {ne::resource::kTypeCursor, "CURSOR"},
    {ne::resource::kTypeBitmap, "BITMAP"},
    {ne::resource::kTypeMenu, "MENU"},
    {ne::resource::kTypeDialog, "DIALOG"},
    {ne::resource::kTypeString, "STRING"},
    {ne::resource::kTypeRawData, "RCDATA"},
    {ne::resource::kTypeGroupCursor, "GROUP_CURSOR"},
    {ne::resource::kTypeVersion, "VERSION"},
};

// Holds references into the ReadResult, which must therefore outlive the object.
class Dump {
  public:
    explicit Dump(const ne::ReadResult& read) : image_(read.image), layout_(read.layout) {
        // emplace keeps the first name stored for an ordinal, so a resident name wins over a
        // non-resident one with the same ordinal.
        for (const ne::Name& n : image_.residentNames) {
            names_.emplace(n.ordinal, n.text);
        }
        for (const ne::Name& n : image_.nonResidentNames) {
            names_.emplace(n.ordinal, n.text);
        }
    }

    // Call once per object: out_ is never cleared, so a second call would return the dump twice
    // over.
    std::string text() {
        header();
        segments();
        entries();
        nameTable("Resident-name table", layout_.residentNames, image_.residentNames);
        nameTable("Non-resident-name table", layout_.nonResidentNames, image_.nonResidentNames);
        modules();
        resources();
        return out_;
    }

  private:
    const ne::Image& image_;
    const ne::Layout& layout_;
    std::string out_;
    // Ordinal 0 does get into the map from the name tables; entryName is what holds it back.
    std::map<std::uint16_t, std::string> names_;  // ordinal 0 (module, description) left out

    // The implicit this counts as argument 1, so the format is argument 2 and the values start at
    // 3. Strings must be passed with c_str(); a temporary lives until the call returns. Text
    // beyond 511 characters is cut.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        out_ += text;
        out_ += '\n';
    }

    // Prints the raw value, then the name of each flag found, then the bits that no name covers.
    // The array is taken by reference so that its length N is deduced.
    template <std::size_t N>
    static std::string flags(std::uint16_t value, const FlagName (&table)[N]) {
        std::string text = ne::Hex(value);
        std::uint16_t known = 0;
        for (const FlagName& f : table) {
            // A flag may span several bits and counts only when all are set: with a flag of 3, a
            // value of 1 does not match and shows up under "other:". A zero flag would match every
            // value, so it is skipped.
            if ((value & f.flag) == f.flag && f.flag != 0) {
                text += std::string(" ") + f.name;
                known |= f.flag;
            }
        }
        if ((value & ~known) != 0) {
            text += " other:" + ne::Hex(value & ~known);
        }
        return text;
    }

    // Gives an empty string for an ordinal without a name.
    std::string entryName(std::uint16_t ordinal) const {
        const auto found = ordinal == 0 ? names_.end() : names_.find(ordinal);
        return found == names_.end() ? "" : found->second;
    }

    void header() {
        const ne::Header& h = image_.header;
        line("DOS stub: %zu bytes", image_.dosStub.size());
        line("NE header at %s", ne::Hex(layout_.headerOffset).c_str());
        line("  linker version %u.%u, CRC %s", h.linkerVersion, h.linkerRevision,
             ne::Hex(layout_.fileCrc, 8).c_str());
        line("  flags %s", flags(h.flags, kModuleFlags).c_str());
        line("  automatic data segment %u, local heap %u bytes, stack %u bytes", h.autoDataSegment,
             h.heapSize, h.stackSize);
        line("  start-up CS:IP %u:%s, SS:SP %u:%s", h.entryCs, ne::Hex(h.entryIp).c_str(),
             h.stackSs, ne::Hex(h.stackSp).c_str());
        // The Windows version holds the major number in the high byte and the minor in the low
        // byte: 0x030A prints as 3.10. Two digits keep minor 1 (3.01) apart from minor 10.
        line("  alignment shift %u, target OS %u, other flags %s, expected Windows %u.%02u",
             h.alignmentShift, h.targetOs, ne::Hex(h.otherFlags, 2).c_str(),
             h.expectedWindowsVersion >> 8, h.expectedWindowsVersion & 0xFF);
        line("  moveable entries %u", layout_.moveableEntryCount);
    }

    // Describes what a relocation points at. The meaning of targetSegment depends on the type: a
    // segment number, the moveable marker, a module number or, in the default case, the number of
    // an OS fixup.
    std::string target(const ne::Relocation& r) const {
        using namespace ne::relocation;
        switch (r.targetType) {
            case kTargetInternal:
                // With the moveable marker, targetValue is an entry ordinal and not an offset, so
                // it can be looked up by name.
                if (r.targetSegment == kMoveableSegment) {
                    return "entry " + std::to_string(r.targetValue) + " " +
                           entryName(r.targetValue);
                }
                // A segment fixup patches in only the segment, so an offset would say nothing and
                // is left out.
                return "segment " + std::to_string(r.targetSegment) +
                       (r.sourceType == kSourceSegment ? "" : ":" + ne::Hex(r.targetValue));
            case kTargetImportOrdinal:
                // Module numbers start at 1, so 1 means modules[0]. modules() prints the same
                // numbering.
                return image_.modules[r.targetSegment - 1] + "." + std::to_string(r.targetValue);
            case kTargetImportName:
                return image_.modules[r.targetSegment - 1] + "." + r.importedName;
            default:
                return "OS fixup " + std::to_string(r.targetSegment);
        }
    }

    static const char* sourceName(std::uint8_t type) {
        switch (type) {
            case ne::relocation::kSourceLowByte:
                return "low byte";
            case ne::relocation::kSourceSegment:
                return "segment";
            case ne::relocation::kSourceFarAddress:
                return "far address";
            default:
                return "offset";
        }
    }

    // Two passes keep the segment table in one piece, with the relocation lists after it. Segments
    // are numbered from 1, as relocations refer to them.
    void segments() {
        line("Segment table at %s: %zu segments", ne::Hex(layout_.segmentTable).c_str(),
             image_.segments.size());
        for (std::size_t i = 0; i < image_.segments.size(); ++i) {
            const ne::Segment& s = image_.segments[i];
            // layout_.segmentData runs parallel to image_.segments, so one index serves both.
            line("  %zu: file %s, %zu bytes stored, %u allocated, flags %s", i + 1,
                 ne::Hex(layout_.segmentData[i]).c_str(), s.data.size(), s.allocation,
                 flags(s.flags, kSegmentFlags).c_str());
        }
        for (std::size_t i = 0; i < image_.segments.size(); ++i) {
            const ne::Segment& s = image_.segments[i];
            if (s.relocations.empty()) {
                continue;
            }
            line("Relocations of segment %zu: %zu", i + 1, s.relocations.size());
            for (const ne::Relocation& r : s.relocations) {
                // The width of 11 fits "far address", the longest source name, and keeps the
                // targets aligned.
                line("  %s %-11s %s%s", ne::Hex(r.sourceOffset).c_str(), sourceName(r.sourceType),
                     target(r).c_str(), r.additive ? " (additive)" : "");
            }
        }
    }

    void entries() {
        line("Entry table at %s: %zu entries, %zu bytes", ne::Hex(layout_.entryTable).c_str(),
             image_.entries.size(), layout_.entryTableLength);
        for (const ne::Entry& e : image_.entries) {
            line("  @%u %s %u:%s flags %s %s", e.ordinal, e.moveable ? "moveable" : "fixed",
                 e.segment, ne::Hex(e.offset).c_str(), flags(e.flags, kEntryFlags).c_str(),
                 entryName(e.ordinal).c_str());
        }
    }

    // Prints names with ordinal 0 too, which the entry lines never show.
    void nameTable(const char* title, std::size_t offset, const std::vector<ne::Name>& names) {
        line("%s at %s: %zu names", title, ne::Hex(offset).c_str(), names.size());
        for (const ne::Name& n : names) {
            line("  \"%s\" @%u", n.text.c_str(), n.ordinal);
        }
    }

    void modules() {
        line("Module-reference table at %s: %zu modules (imported-name table at %s)",
             ne::Hex(layout_.moduleReferences).c_str(), image_.modules.size(),
             ne::Hex(layout_.importedNames).c_str());
        for (std::size_t i = 0; i < image_.modules.size(); ++i) {
            line("  %zu: %s", i + 1, image_.modules[i].c_str());
        }
    }

    // Text, when present, wins over the number. Only types are looked up by name; a resource whose
    // own number equals that of a known type must not be labelled with it.
    static std::string id(const ne::ResourceId& rid, bool type) {
        if (!rid.text.empty()) {
            return "\"" + rid.text + "\"";
        }
        const auto known = type ? kResourceTypes.find(rid.number) : kResourceTypes.end();
        return std::to_string(rid.number) +
               (known == kResourceTypes.end() ? "" : std::string(" ") + known->second);
    }

    void resources() {
        line("Resource table at %s: alignment shift %u, %zu types",
             ne::Hex(layout_.resourceTable).c_str(), image_.resourceAlignmentShift,
             image_.resources.size());
        // Counts across all types, because resourceData is one flat list in the same order. If the
        // first type has 2 resources, the second type starts at index 2.
        std::size_t index = 0;
        for (const ne::ResourceType& type : image_.resources) {
            line("  type %s: %zu", id(type.type, true).c_str(), type.resources.size());
            for (const ne::Resource& r : type.resources) {
                line("    %s at %s, %zu bytes, flags %s", id(r.name, false).c_str(),
                     ne::Hex(layout_.resourceData[index++]).c_str(), r.data.size(),
                     flags(r.flags, kResourceFlags).c_str());
            }
            if (type.type.text.empty() && type.type.number == ne::resource::kTypeVersion) {
                for (const ne::Resource& r : type.resources) {
                    version(r);
                }
            }
        }
    }

    // Each version number packs two 16-bit parts into 32 bits: a fileVersionMs of 0x0003000A
    // prints as 3.10.
    void version(const ne::Resource& r) {
        try {
            const ne::VersionBlock root = ne::ParseVersionBlock(r.data);
            const ne::FixedFileInfo fixed = ne::ReadFixedFileInfo(root);
            line("  version %s: file %u.%u.%u.%u, product %u.%u.%u.%u, OS %s, type %u",
                 root.key.c_str(), fixed.fileVersionMs >> 16, fixed.fileVersionMs & 0xFFFF,
                 fixed.fileVersionLs >> 16, fixed.fileVersionLs & 0xFFFF,
                 fixed.productVersionMs >> 16, fixed.productVersionMs & 0xFFFF,
                 fixed.productVersionLs >> 16, fixed.productVersionLs & 0xFFFF,
                 ne::Hex(fixed.fileOs, 8).c_str(), fixed.fileType);
            versionChildren(root, "");
        } catch (const ne::FormatError& e) {
            line("  version block unreadable: %s", e.what());
        }
    }

    // Walks the tree depth first and builds a path such as \StringFileInfo\040904E4\FileVersion.
    // The root's own key is not part of it.
    void versionChildren(const ne::VersionBlock& block, const std::string& path) {
        for (const ne::VersionBlock& child : block.children) {
            const std::string at = path + "\\" + child.key;
            // A block with neither children nor value also goes this way and prints nothing.
            if (!child.children.empty() || child.value.empty()) {
                versionChildren(child, at);
            } else if (child.key == "Translation") {
                // Each translation is a pair of 16-bit values, 4 bytes in all. A tail shorter than
                // that is skipped: 10 bytes give the pairs at 0 and 4.
                for (std::size_t i = 0; i + 4 <= child.value.size(); i += 4) {
                    const ne::ByteView v(child.value);
                    line("    %s = %04X %04X", at.c_str(), v.u16(i, "Translation"),
                         v.u16(i + 2, "Translation"));
                }
            } else {
                line("    %s = \"%s\"", at.c_str(), ne::VersionString(child).c_str());
            }
        }
    }
};

}  // namespace

std::string DumpImage(const ne::ReadResult& read) {
    return Dump(read).text();
}

}  // namespace nelink
