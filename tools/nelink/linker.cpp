// The NE linker: placing sections in the two segments, resolving every relocation to a value or
// an NE fixup, and building the entry, name, module and resource tables.
#include "linker.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "ne/bytes.h"
#include "ne/format.h"

namespace nelink {
namespace {

// The linker version written in the header: that of the linkers of Windows 3.x's time.
constexpr std::uint8_t kLinkerVersion = 5;
constexpr std::uint8_t kLinkerRevision = 1;
// Offsets counted with this shift are in units of 1 << 4 = 16 bytes. The same value serves the
// segments and, when there are any, the resources.
constexpr std::uint16_t kAlignmentShift = 4;
// A segment's allocation of 0 would read as 64 KB, so an empty one gets this much.
constexpr std::uint32_t kLeastAllocation = 2;

// Every refusal in the linker goes through here. Because it never returns, callers can go on to
// use what they have just checked without an else branch.
[[noreturn]] void fail(const std::string& why) {
    throw LinkError(why);
}

// One attribute word and its effect on a segment's flags: the bits in set are turned on, then
// those in clear are turned off.
struct Attribute {
    const char* keyword;
    std::uint16_t set;
    std::uint16_t clear;
};

// The words come in opposing pairs on the same bit, so the last one written wins: PRELOAD followed
// by LOADONCALL leaves the preload bit clear. A word touches its own bit only; DISCARDABLE does
// not also make a segment moveable.
constexpr Attribute kSegmentAttributes[] = {
    {"PRELOAD", ne::segment::kFlagPreload, 0},
    {"LOADONCALL", 0, ne::segment::kFlagPreload},
    {"MOVEABLE", ne::segment::kFlagMoveable, 0},
    {"FIXED", 0, ne::segment::kFlagMoveable},
    {"DISCARDABLE", ne::segment::kFlagDiscardable, 0},
    {"NONDISCARDABLE", 0, ne::segment::kFlagDiscardable},
    {"SHARED", ne::segment::kFlagShareable, 0},
    {"PURE", ne::segment::kFlagShareable, 0},
    {"NONSHARED", 0, ne::segment::kFlagShareable},
    {"IMPURE", 0, ne::segment::kFlagShareable},
    {"READONLY", ne::segment::kFlagReadOnly, 0},
    {"EXECUTEONLY", ne::segment::kFlagReadOnly, 0},
    {"READWRITE", 0, ne::segment::kFlagReadOnly},
    {"EXECUTEREAD", 0, ne::segment::kFlagReadOnly},
};

// Where a section went.
struct Placement {
    std::uint16_t segment = 0;  // 0: not placed
    std::uint32_t offset = 0;
};

// A resolved symbol: an offset in a segment, an absolute value (segment 0), or undefined.
struct Resolved {
    // Needed beside the segment because an undefined symbol and an absolute one both have segment
    // 0.
    bool defined = false;
    std::uint16_t segment = 0;
    std::uint32_t offset = 0;
};

std::string at(const elf::Section& section, std::uint32_t offset) {
    return section.name + "+" + ne::Hex(offset, 1);
}

// compare clamps the length to the text, so a text shorter than the prefix is simply unequal and
// nothing is read past its end.
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Tells the undefined names that stand for a loader fixup from those that are just missing, so
// that a relative reference to either gets the fitting message.
bool isFixupSymbol(const std::string& name) {
    return startsWith(name, kSegmentSymbolPrefix) || startsWith(name, kFarSymbolPrefix);
}

// Reads a little-endian field and sign-extends it. The width is 2 or 4 and the caller has already
// checked that the field lies inside the bytes. With width 2, the bytes FE FF give 0xFFFE and so
// -2.
std::int64_t readSigned(const std::vector<std::uint8_t>& bytes, std::uint32_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return width == 2 ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value);
}

// Stores the low bytes of the value, least significant first, and drops the rest: 0xFFFFFFFE with
// width 2 becomes FE FF. Whether the value fits is for the caller to check beforehand.
void writeValue(std::vector<std::uint8_t>& bytes, std::uint32_t at, int width,
                std::uint32_t value) {
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Holds the state of a single link. It keeps references and pointers into the input, which must
// outlive it, and link() moves the image out at the end, so an instance is good for one call.
class Linker {
  public:
    explicit Linker(const LinkInput& input)
        : in_(input), def_(input.definition), object_(input.object) {}

    // The order matters. The definition creates the segments and their flags, placement gives the
    // offsets that symbols resolve to, and relocation needs the imports and the symbol index as
    // well. Relocation also records which modules are used, so the module table can only be built
    // after it.
    LinkResult link() {
        checkDefinition();
        collectImports();
        placeSections();
        indexSymbols();
        for (std::size_t i = 0; i < object_.sections.size(); ++i) {
            relocate(i);
        }
        buildEntries();
        buildHeader();
        buildNames();
        buildModules();
        buildResources();
        checkSizes();
        return LinkResult{std::move(image_), sizes_, placedSections(), placedSymbols()};
    }

  private:
    const LinkInput& in_;
    const ModuleDefinition& def_;
    const elf::Object& object_;
    ne::Image image_;
    SegmentSizes sizes_;
    // Runs parallel to object_.sections, with the same indexes. Entries that placeSections leaves
    // alone keep segment 0.
    std::vector<Placement> placements_;
    // The pointers refer to the entries of the input's import lists, which own them.
    std::map<std::string, const ImportDefinition*> imports_;
    std::vector<std::string> moduleOrder_;              // every imported module, as first declared
    std::map<std::string, std::uint16_t> usedModules_;  // module -> 1-based index, by first use
    std::map<std::string, std::size_t> globals_;        // defined global symbol -> index
    // Set by SINGLE or MULTIPLE on the DATA line, the later word winning. The exported entries and
    // the header flags both follow it, so it must be settled before either is built.
    bool singleData_ = true;

    // Segment numbers count from 1 as in the NE tables, while the vector counts from 0. Number 0
    // means no segment and must not be passed.
    ne::Segment& segment(std::uint16_t number) { return image_.segments[number - 1]; }

    // Applies the words in order on top of the starting flags. The line's name appears in the
    // error text and also decides whether SINGLE and MULTIPLE are accepted.
    std::uint16_t attributes(const std::vector<std::string>& words, std::uint16_t flags,
                             const char* line) {
        for (const std::string& word : words) {
            // These two words describe the module's data as a whole and not a segment flag, so
            // they go to singleData_ and skip the table. On a CODE line they fall through to the
            // unknown-attribute error.
            if (std::string_view(line) == "DATA" && (word == "SINGLE" || word == "MULTIPLE")) {
                singleData_ = word == "SINGLE";
                continue;
            }
            const auto* a =
                std::find_if(std::begin(kSegmentAttributes), std::end(kSegmentAttributes),
                             [&](const Attribute& x) { return word == x.keyword; });
            if (a == std::end(kSegmentAttributes)) {
                fail(std::string("module definition: unknown ") + line + " attribute " + word);
            }
            flags = static_cast<std::uint16_t>((flags | a->set) & ~a->clear);
        }
        return flags;
    }

    // Besides checking the definition this creates the two segments, so nothing may call segment()
    // before it.
    void checkDefinition() {
        if (def_.library.empty()) {
            fail("module definition: no LIBRARY or NAME line");
        }
        if (def_.application && def_.stackSize == 0) {
            fail("module definition: an application needs a STACKSIZE");
        }
        // A definition without an EXETYPE is accepted; only a different one is refused.
        if (!def_.exeType.empty() && def_.exeType != "WINDOWS") {
            fail("module definition: EXETYPE " + def_.exeType + " is not WINDOWS");
        }
        image_.segments.resize(2);
        segment(kCodeSegment).flags = attributes(def_.code, 0, "CODE");
        // The data flag is the starting value, not an attribute word, so DGROUP is marked as data
        // whatever the DATA line says.
        segment(kDataSegment).flags = attributes(def_.data, ne::segment::kFlagData, "DATA");
    }

    // Merges the definition's own imports with the extra lists. The same name may appear several
    // times as long as module and ordinal agree: a second M.5 is harmless, but M.6 after M.5 is an
    // error.
    void collectImports() {
        const auto add = [&](const ImportDefinition& i) {
            // fixupFor looks among the exports first, so an import of the same name could never be
            // reached through its __far_ symbol. The clash is refused here instead.
            for (const ExportDefinition& e : def_.exports) {
                if (e.name == i.name) {
                    fail("import " + i.name + " (" + i.where + ") is also an export of " +
                         def_.library);
                }
            }
            // emplace leaves an existing entry as it is and returns it, which lets the message
            // name both places of a conflict.
            const auto [known, added] = imports_.emplace(i.name, &i);
            if (!added &&
                (known->second->module != i.module || known->second->ordinal != i.ordinal)) {
                fail("import " + i.name + " is " + known->second->module + "." +
                     std::to_string(known->second->ordinal) + " at " + known->second->where +
                     " but " + i.module + "." + std::to_string(i.ordinal) + " at " + i.where);
            }
            // A module is recorded once, at its first mention. This order, not the order of use,
            // later decides the module table.
            if (std::find(moduleOrder_.begin(), moduleOrder_.end(), i.module) ==
                moduleOrder_.end()) {
                moduleOrder_.push_back(i.module);
            }
        };
        std::for_each(def_.imports.begin(), def_.imports.end(), add);
        std::for_each(in_.extraImports.begin(), in_.extraImports.end(), add);
    }

    // The segment a section belongs to (0: none), or an error for one that has no place.
    std::uint16_t segmentOf(const elf::Section& s) const {
        // Sections that take no memory at run time, such as debug information, are dropped, and so
        // are notes even when they are marked as allocated.
        if ((s.flags & elf::kFlagAlloc) == 0 || s.type == elf::kSectionNote) {
            return 0;
        }
        if ((s.flags & elf::kFlagExecutable) != 0) {
            if (s.type != elf::kSectionProgBits) {
                fail("section " + s.name + ": executable but holds no code bytes");
            }
            return kCodeSegment;
        }
        if (s.type != elf::kSectionProgBits && s.type != elf::kSectionNoBits) {
            fail("section " + s.name + " (type " + std::to_string(s.type) +
                 ") has no place in an NE segment");
        }
        // Whatever is allocated but not executable ends up here, so constants share DGROUP with
        // writable data.
        return kDataSegment;
    }

    // Appends one section to a segment. size is the running end of that segment and is updated for
    // the next call, so the order of calls is the layout.
    void place(std::size_t index, std::uint16_t number, std::uint32_t& size) {
        const elf::Section& s = object_.sections[index];
        // Rounds the end up to the section's alignment, which must be a power of two for the mask
        // to work. With size 0x13 and alignment 4, (0x13 + 3) & ~3 gives 0x14.
        size = (size + s.alignment - 1) & ~(s.alignment - 1);
        placements_[index] = Placement{number, size};
        size += s.size;
        // Tested before the copy below, so an oversized section adds no bytes to the segment.
        if (size > ne::segment::kMaxSize) {
            fail("segment " + std::string(kSegmentNames[number]) + " is over 64 KB with section " +
                 s.name + " (" + std::to_string(size) + " bytes)");
        }
        if (s.type != elf::kSectionNoBits) {
            std::vector<std::uint8_t>& data = segment(number).data;
            // Fills the alignment gap with zeros. The offset is never below the bytes already
            // stored, because stored sections are placed before zero-filled ones, so this cannot
            // cut anything off.
            data.resize(placements_[index].offset, 0);
            data.insert(data.end(), s.bytes.begin(), s.bytes.end());
        }
    }

    // Sorts the sections into three lists first and places them afterwards, since a zero-filled
    // section may come before a stored one in the object. Index 0, the null section, is skipped
    // and stays unplaced.
    void placeSections() {
        placements_.resize(object_.sections.size());
        std::vector<std::size_t> code, data, zeroed;
        for (std::size_t i = 1; i < object_.sections.size(); ++i) {
            const elf::Section& s = object_.sections[i];
            const std::uint16_t number = segmentOf(s);
            if (number == kCodeSegment) {
                code.push_back(i);
            } else if (number == kDataSegment) {
                std::vector<std::size_t>& list = s.type == elf::kSectionNoBits ? zeroed : data;
                // Inserting at the front puts the image section at offset 0 of DGROUP when it
                // holds stored bytes, wherever it stood in the object.
                list.insert(s.name == kDataImageSection ? list.begin() : list.end(), i);
            }
        }
        std::uint32_t codeSize = 0;
        std::uint32_t dataSize = 0;
        for (std::size_t i : code) {
            place(i, kCodeSegment, codeSize);
        }
        for (std::size_t i : data) {
            place(i, kDataSegment, dataSize);
        }
        sizes_.dataStored = static_cast<std::uint32_t>(segment(kDataSegment).data.size());
        // Zero-filled sections must follow all the stored ones: the segment's stored bytes are
        // then an unbroken prefix of its allocation, and the remainder needs no space in the file.
        for (std::size_t i : zeroed) {
            place(i, kDataSegment, dataSize);
        }
        sizes_.code = codeSize;
        // Includes any alignment gap after the stored bytes. With 0x13 bytes stored and an 8-byte
        // zero-filled section aligned to 4, that section runs from 0x14 to 0x1C and the count is
        // 9.
        sizes_.dataZeroed = dataSize - sizes_.dataStored;
        sizes_.heap = def_.heapSize;
        segment(kCodeSegment).allocation = std::max(codeSize, kLeastAllocation);
        segment(kDataSegment).allocation = std::max(dataSize, kLeastAllocation);
    }

    // Serves the lookups by name, for exports and the start-up routine; relocations reach their
    // symbols by index. Local symbols are left out because their names need not be unique, and for
    // a repeated name the first definition is kept.
    void indexSymbols() {
        for (std::size_t i = 1; i < object_.symbols.size(); ++i) {
            const elf::Symbol& s = object_.symbols[i];
            if ((s.binding == elf::kBindGlobal || s.binding == elf::kBindWeak) &&
                s.section != elf::kUndefined) {
                globals_.emplace(s.name, i);
            }
        }
    }

    // Turns a symbol into its final place. An undefined symbol is returned as such and is not an
    // error here, because the caller may be able to make a fixup of it.
    Resolved resolve(std::size_t index) const {
        const elf::Symbol& s = object_.symbols[index];
        if (s.section == elf::kUndefined) {
            return Resolved{};
        }
        if (s.section == elf::kAbsolute) {
            return Resolved{true, 0, s.value};
        }
        if (s.section == elf::kCommon) {
            fail("symbol " + s.name + " is a common symbol; compile with -fno-common");
        }
        // The reserved indexes for absolute and common symbols are handled above, before the index
        // is used as a section number. The range test comes first so that placements_ is never
        // read past its end.
        if (s.section >= placements_.size() || placements_[s.section].segment == 0) {
            fail("symbol " + s.name + " is defined in section " +
                 (s.section < object_.sections.size() ? object_.sections[s.section].name
                                                      : std::to_string(s.section)) +
                 ", which is in no segment");
        }
        const Placement& p = placements_[s.section];
        // In a relocatable object a symbol's value counts from its section, so the section's own
        // offset is added: a section at 0x120 and a value of 0x10 give 0x130.
        return Resolved{true, p.segment, p.offset + s.value};
    }

    std::optional<std::uint16_t> exportOrdinal(const std::string& name) const {
        for (const ExportDefinition& e : def_.exports) {
            if (e.name == name) {
                return e.ordinal;
            }
        }
        return std::nullopt;
    }

    // The entry table and the far fixups to exports both ask this, and they must agree: a fixup by
    // ordinal relies on the entry being written as moveable.
    bool codeMoveable() { return (segment(kCodeSegment).flags & ne::segment::kFlagMoveable) != 0; }

    // Hands out a provisional number on a module's first use. Fixups carry it until buildModules
    // replaces it with the final position.
    std::uint16_t moduleIndex(const std::string& module) {
        const auto known = usedModules_.find(module);
        if (known != usedModules_.end()) {
            return known->second;
        }
        const auto number = static_cast<std::uint16_t>(usedModules_.size() + 1);
        usedModules_.emplace(module, number);
        return number;
    }

    // The NE fixup for an undefined symbol, or an error naming it.
    ne::Relocation fixupFor(const elf::Symbol& symbol, const elf::Relocation& r,
                            const std::string& where) {
        // Only the kind and the target are filled in here; relocate adds the source offset once it
        // knows that the place holds no addend.
        ne::Relocation fixup;
        const std::string& name = symbol.name;
        const bool wide = r.type == elf::kReloc32;
        if (startsWith(name, kSegmentSymbolPrefix)) {
            const std::string which = name.substr(std::string_view(kSegmentSymbolPrefix).size());
            const std::uint16_t number = which == kSegmentNames[kCodeSegment]   ? kCodeSegment
                                         : which == kSegmentNames[kDataSegment] ? kDataSegment
                                                                                : 0;
            if (number == 0) {
                fail("symbol " + name + " (at " + where +
                     ") names no segment; use __seg_CODE "
                     "or __seg_DGROUP");
            }
            if (wide) {
                fail("symbol " + name + " (at " + where +
                     "): a selector is 16 bits; use a "
                     "16-bit reference");
            }
            fixup.sourceType = ne::relocation::kSourceSegment;
            fixup.targetType = ne::relocation::kTargetInternal;
            fixup.targetSegment = number;
            return fixup;
        }
        if (!startsWith(name, kFarSymbolPrefix)) {
            fail("undefined symbol " + name + " (referenced at " + where + ")");
        }
        if (!wide) {
            fail("symbol " + name + " (at " + where + "): a far address is 32 bits");
        }
        const std::string target = name.substr(std::string_view(kFarSymbolPrefix).size());
        fixup.sourceType = ne::relocation::kSourceFarAddress;
        // An export of this module wins over the imports and becomes an internal fixup, with no
        // reference to another module.
        if (const auto ordinal = exportOrdinal(target)) {
            fixup.targetType = ne::relocation::kTargetInternal;
            // With moveable code the fixup names the export's ordinal, so that the address goes
            // through the entry table. With fixed code it holds the segment and offset directly.
            if (codeMoveable()) {
                fixup.targetSegment = ne::relocation::kMoveableSegment;
                fixup.targetValue = *ordinal;
            } else {
                fixup.targetSegment = kCodeSegment;
                fixup.targetValue = static_cast<std::uint16_t>(exportOffset(target));
            }
            return fixup;
        }
        const auto import = imports_.find(target);
        if (import == imports_.end()) {
            fail("symbol " + name + " (at " + where + "): " + target +
                 " is neither an export "
                 "of " +
                 def_.library + " nor an import");
        }
        fixup.targetType = ne::relocation::kTargetImportOrdinal;
        // For an import this field holds a module index, not a segment number. It is still
        // provisional at this point.
        fixup.targetSegment = moduleIndex(import->second->module);
        fixup.targetValue = import->second->ordinal;
        return fixup;
    }

    // Patches each relocated place of one section in the segment's copy of the bytes. A defined
    // target is written as a number now; an undefined one becomes a fixup for the loader or an
    // error.
    void relocate(std::size_t index) {
        const Placement& p = placements_[index];
        const elf::Section& section = object_.sections[index];
        // The relocations of sections that were dropped, such as those of debug information, are
        // ignored, so they cannot fail the link.
        if (p.segment == 0) {
            return;
        }
        ne::Segment& seg = segment(p.segment);
        for (const elf::Relocation& r : object_.relocations[index]) {
            const std::string where = at(section, r.offset);
            if (r.type == elf::kRelocNone) {
                continue;
            }
            const bool wide = r.type == elf::kReloc32 || r.type == elf::kRelocPc32;
            const bool relative = r.type == elf::kRelocPc32 || r.type == elf::kRelocPc16;
            if (!wide && r.type != elf::kReloc16 && r.type != elf::kRelocPc16) {
                fail("relocation type " + std::to_string(r.type) + " at " + where +
                     " is not one an NE segment can hold");
            }
            const int width = wide ? 4 : 2;
            // Must come before the addend is read from the segment. Zero-filled sections have no
            // stored bytes to patch, and a field that starts inside the section may still end
            // beyond it.
            if (section.type == elf::kSectionNoBits || r.offset + width > section.size) {
                fail("relocation at " + where + " lies outside the bytes of " + section.name);
            }
            const std::uint32_t place = p.offset + r.offset;
            const elf::Symbol& symbol = object_.symbols[r.symbol];
            const Resolved target = resolve(r.symbol);
            // REL records have no addend field; the addend is what the place itself holds, so it
            // has to be read before anything is written there.
            const std::int64_t addend = readSigned(seg.data, place, width);
            if (!target.defined) {
                if (relative && !isFixupSymbol(symbol.name)) {
                    fail("undefined symbol " + symbol.name + " (referenced at " + where + ")");
                }
                if (relative) {
                    fail("relative reference at " + where + " to " + symbol.name +
                         ": a jump or call cannot reach another segment");
                }
                ne::Relocation fixup = fixupFor(symbol, r, where);
                // The word at the place is about to become the chain link of the fixup, so an
                // addend there would be lost without a word.
                if (addend != 0) {
                    fail("symbol " + symbol.name + " (at " + where + ") takes no addend");
                }
                fixup.sourceOffset = static_cast<std::uint16_t>(place);
                // Each fixup is a chain of one place, so its word holds the end mark. Only two
                // bytes are written even for a 32-bit far address; the upper two are already zero,
                // as the addend was.
                writeValue(seg.data, place, 2, ne::relocation::kEndOfChain);
                seg.relocations.push_back(fixup);
                seg.flags |= ne::segment::kFlagRelocations;
                continue;
            }
            // A near reference stores an offset without its segment. Absolute targets have segment
            // 0 and pass, and so do references from code to data.
            if (!relative && p.segment == kDataSegment && target.segment == kCodeSegment) {
                fail("near reference at " + where + " to " + symbol.name +
                     " in segment CODE: data cannot hold a near code pointer; use __far_" +
                     symbol.name);
            }
            // Computed in 64 bits so that a negative or too large result is still visible to the
            // range checks below.
            std::int64_t value = target.offset + addend;
            if (relative) {
                // An absolute target has segment 0 and is refused here too: its distance from the
                // place is not known at link time.
                if (target.segment != p.segment) {
                    fail("relative reference at " + where + " to " + symbol.name + " in segment " +
                         (target.segment == 0 ? "ABS" : kSegmentNames[target.segment]) +
                         ": a jump or call cannot leave segment " + kSegmentNames[p.segment]);
                }
                // Makes the value a distance from the place. For a 32-bit call whose field is at
                // 0x101, with target 0x200 and addend -4, 0x200 - 4 - 0x101 gives 0xFB; counted
                // from the end of the field, 0x105, that reaches 0x200.
                value -= place;
            }
            // A 16-bit absolute field may be meant as signed or unsigned, so both ranges are
            // accepted: -1 is stored as FF FF, as 0xFFFF would be. The relative check below allows
            // the signed range alone.
            if (!wide && !relative && (value < -0x8000 || value > 0xFFFF)) {
                fail("16-bit reference at " + where + " to " + symbol.name + " does not fit (" +
                     std::to_string(value) + ")");
            }
            if (!wide && relative && (value < -0x8000 || value > 0x7FFF)) {
                fail("16-bit relative reference at " + where + " to " + symbol.name +
                     " does not fit (" + std::to_string(value) + ")");
            }
            writeValue(seg.data, place, width, static_cast<std::uint32_t>(value));
        }
    }

    // The offset in CODE of a defined global symbol, or an error naming it.
    std::uint32_t codeSymbol(const std::string& symbol, const std::string& what) {
        // The index holds defined symbols only, so a name that is merely referenced counts as
        // missing. The text in what opens the message and tells which export or routine was
        // wanted.
        const auto found = globals_.find(symbol);
        if (found == globals_.end()) {
            fail(what + " has no symbol " + symbol);
        }
        const Resolved r = resolve(found->second);
        // Also refuses an absolute symbol, whose segment is 0.
        if (r.segment != kCodeSegment) {
            fail(what + ": symbol " + symbol + " is not in segment CODE");
        }
        return r.offset;
    }

    std::uint32_t exportOffset(const std::string& name) {
        return codeSymbol(kExportSymbolPrefix + name,
                          "export " + name + " (ordinal " +
                              std::to_string(exportOrdinal(name).value_or(0)) + ")");
    }

    // Sorts a copy by ordinal, leaving the definition's own order for the name tables. An export
    // without its __export_ symbol fails here even if nothing in the module refers to it.
    void buildEntries() {
        std::vector<ExportDefinition> exports = def_.exports;
        std::sort(exports.begin(), exports.end(),
                  [](const auto& a, const auto& b) { return a.ordinal < b.ordinal; });
        for (const ExportDefinition& e : exports) {
            ne::Entry entry;
            entry.ordinal = e.ordinal;
            entry.flags = ne::entry::kFlagExported | (singleData_ ? ne::entry::kFlagSharedData : 0);
            entry.moveable = codeMoveable();
            entry.segment = kCodeSegment;
            entry.offset = static_cast<std::uint16_t>(exportOffset(e.name));
            image_.entries.push_back(entry);
        }
    }

    void buildHeader() {
        ne::Header& h = image_.header;
        h.linkerVersion = kLinkerVersion;
        h.linkerRevision = kLinkerRevision;
        h.flags = (def_.application ? 0 : ne::header::kFlagLibrary) | ne::header::kFlagWindowsApi |
                  ne::header::kFlagProtectedModeOnly |
                  (singleData_ ? ne::header::kFlagSingleData : ne::header::kFlagMultipleData);
        h.autoDataSegment = kDataSegment;
        h.heapSize = def_.heapSize;
        h.stackSize = def_.stackSize;
        h.entryCs = kCodeSegment;
        h.entryIp = static_cast<std::uint16_t>(codeSymbol(
            def_.application ? kApplicationStartSymbol : kStartupSymbol, "the start-up routine"));
        if (def_.application) {
            // SP 0: the stack's top is the end of the automatic data segment, heap and stack.
            h.stackSs = kDataSegment;
            h.stackSp = 0;
        }
        h.alignmentShift = kAlignmentShift;
        h.targetOs = ne::header::kTargetWindows;
        h.expectedWindowsVersion = ne::header::kWindows31;
        // Without resources the shift stays 0.
        image_.resourceAlignmentShift = in_.resources.empty() ? 0 : kAlignmentShift;
    }

    // The first name in each table is not an export: the resident table opens with the module's
    // name and the other with its description, both with ordinal 0. They must therefore be added
    // before the exports.
    void buildNames() {
        image_.residentNames.push_back(ne::Name{def_.library, 0});
        image_.nonResidentNames.push_back(
            ne::Name{def_.description.empty() ? def_.library : def_.description, 0});
        for (const ExportDefinition& e : def_.exports) {
            (e.residentName ? image_.residentNames : image_.nonResidentNames)
                .push_back(ne::Name{e.name, e.ordinal});
        }
    }

    // Module references in the order the import lists declare the modules, used ones only.
    void buildModules() {
        // Maps provisional numbers to final ones. If A, B and C are declared and the code uses C
        // and then A, C was 1 and A was 2; the table becomes A, C, so 1 maps to 2 and 2 to 1.
        std::map<std::uint16_t, std::uint16_t> renumber;
        for (const std::string& module : moduleOrder_) {
            const auto used = usedModules_.find(module);
            if (used != usedModules_.end()) {
                image_.modules.push_back(module);
                renumber[used->second] = static_cast<std::uint16_t>(image_.modules.size());
            }
        }
        for (ne::Segment& s : image_.segments) {
            for (ne::Relocation& r : s.relocations) {
                // Internal fixups keep a segment number in the same field and must not be
                // renumbered.
                if (r.targetType == ne::relocation::kTargetImportOrdinal) {
                    r.targetSegment = renumber[r.targetSegment];
                }
            }
        }
    }

    // Groups the resources by type. Types appear in the order of their first resource, and the
    // resources of a type keep their input order.
    void buildResources() {
        for (const res16::Entry& e : in_.resources) {
            auto group = std::find_if(image_.resources.begin(), image_.resources.end(),
                                      [&](const ne::ResourceType& t) { return t.type == e.type; });
            if (group == image_.resources.end()) {
                image_.resources.push_back(ne::ResourceType{e.type, {}});
                // Adding a type can move the vector's storage, so the iterator is taken afresh.
                group = image_.resources.end() - 1;
            }
            group->resources.push_back(ne::Resource{e.name, e.flags, e.data});
        }
    }

    std::vector<Placed> placedSections() const {
        std::vector<Placed> out;
        for (std::size_t i = 0; i < placements_.size(); ++i) {
            if (placements_[i].segment != 0) {
                out.push_back(Placed{placements_[i].segment, placements_[i].offset,
                                     object_.sections[i].size, object_.sections[i].name});
            }
        }
        // The stable sort keeps the object's order for sections at the same offset, which happens
        // when one of them is empty.
        std::stable_sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) {
            return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
        });
        return out;
    }

    std::vector<Placed> placedSymbols() const {
        std::vector<Placed> out;
        for (std::size_t i = 1; i < object_.symbols.size(); ++i) {
            const elf::Symbol& s = object_.symbols[i];
            // Local symbols are kept, unlike in globals_, since the map should show them too.
            // Section symbols and unnamed ones would add nothing, and absolute or common symbols
            // have reserved indexes that no placed section matches.
            if (s.type == elf::kTypeSection || s.name.empty() || s.section == elf::kUndefined ||
                s.section >= placements_.size() || placements_[s.section].segment == 0) {
                continue;
            }
            const Placement& p = placements_[s.section];
            out.push_back(Placed{p.segment, p.offset + s.value, 0, s.name});
        }
        std::stable_sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) {
            return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
        });
        return out;
    }

    // The static data, the local heap and the stack share the one 64 KB DGROUP. place() has
    // checked the static data alone, so the sum is checked here; a total exactly at the limit
    // passes.
    void checkSizes() {
        const std::uint32_t data =
            segment(kDataSegment).allocation + def_.heapSize + def_.stackSize;
        if (data > ne::segment::kMaxSize) {
            const std::string heap = std::to_string(def_.heapSize) + "-byte local heap";
            fail("segment DGROUP is over 64 KB: " + std::to_string(sizes_.dataStored) +
                 " bytes of data, " + std::to_string(sizes_.dataZeroed) + " zero-filled" +
                 (def_.stackSize == 0 ? " and a " + heap
                                      : ", a " + heap + " and a " + std::to_string(def_.stackSize) +
                                            "-byte stack"));
        }
    }
};

}  // namespace

// The linker object lives for this call only, so its references into the input do not outlast it.
LinkResult Link(const LinkInput& input) {
    return Linker(input).link();
}

namespace {

// A C++ symbol as its declaration reads; any other name as it is.
std::string readable(const std::string& name) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, which the pointer releases with free; a null
    // result is harmless to it.
    const std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    // The text is copied into the returned string before the buffer is freed.
    return status == 0 && text != nullptr ? text.get() : name;
}

}  // namespace

std::string MapText(const LinkResult& result) {
    const SegmentSizes& z = result.sizes;
    std::string text = "segment 1 CODE: " + std::to_string(z.code) + " bytes\n" +
                       "segment 2 DGROUP: " + std::to_string(z.dataStored) + " bytes stored, " +
                       std::to_string(z.dataZeroed) + " zero-filled, " + std::to_string(z.heap) +
                       "-byte local heap\n\nsections\n";
    // Indexes the name table by segment number, which is 1 or 2 for whatever Link lists as placed.
    const auto at = [](const Placed& p) {
        return std::string(kSegmentNames[p.segment]) + ":" + ne::Hex(p.offset);
    };
    for (const Placed& p : result.sections) {
        text += "  " + at(p) + " " + p.name + " (" + std::to_string(p.size) + " bytes)\n";
    }
    text += "\nsymbols\n";
    // The list is already sorted by segment and offset, so the symbol to look for is the last one
    // at or below a given address.
    for (const Placed& p : result.symbols) {
        text += "  " + at(p) + " " + readable(p.name) + "\n";
    }
    return text;
}

}  // namespace nelink
