// The module's own NE file, as the build makes it, read table by table by our reader and checked
// against its sources: the module definition, the platform's import list and the Win16
// resources.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file_io.h"
#include "module_definition.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "ne/version_block.h"
#include "res16_file.h"

namespace nelink::testing {
namespace {

// Reads the built module and both definition files once for all tests, which only look at them.
// The paths are macros set by the build.
class RealModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        read_ = new ne::ReadResult(ne::ReadImage(tools::ReadWholeFile(YXACTIVE_NE)));
        def_ = new ModuleDefinition(
            ParseModuleDefinition(tools::ReadFileText(YXACTIVE_DEF), YXACTIVE_DEF));
        platform_ = new ModuleDefinition(
            ParseModuleDefinition(tools::ReadFileText(PLATFORM_IMPORTS), PLATFORM_IMPORTS));
    }
    static void TearDownTestSuite() {
        delete read_;
        delete def_;
        delete platform_;
    }
    static const ne::Image& image() { return read_->image; }

    static ne::ReadResult* read_;
    static ModuleDefinition* def_;
    static ModuleDefinition* platform_;
};

ne::ReadResult* RealModule::read_ = nullptr;
ModuleDefinition* RealModule::def_ = nullptr;
ModuleDefinition* RealModule::platform_ = nullptr;

TEST_F(RealModule, HeaderIsASingleDataLibraryWithItsHeapAndStartUpInCode) {
    const ne::Header& h = image().header;
    // The mask keeps just the two flags, so both must be set while other header flags stay free to
    // vary.
    EXPECT_EQ(h.flags & (ne::header::kFlagLibrary | ne::header::kFlagSingleData),
              ne::header::kFlagLibrary | ne::header::kFlagSingleData);
    EXPECT_EQ(h.autoDataSegment, 2);
    EXPECT_EQ(h.heapSize, def_->heapSize);
    EXPECT_EQ(h.entryCs, 1);
    // Entry CS 1 is the first segment, at index 0 here. The start-up offset must lie strictly
    // inside its stored bytes.
    EXPECT_LT(h.entryIp, image().segments.at(0).data.size());
    // A library has no stack of its own and runs on its caller's, so SS:SP stays zero.
    EXPECT_EQ(h.stackSs, 0);
    EXPECT_EQ(h.stackSp, 0);
    EXPECT_EQ(h.expectedWindowsVersion, ne::header::kWindows31);
}

TEST_F(RealModule, SegmentsAreCodeAndDgroupWithTheDefinitionsAttributes) {
    ASSERT_EQ(image().segments.size(), 2u);
    using namespace ne::segment;
    const ne::Segment& code = image().segments[0];
    const ne::Segment& data = image().segments[1];
    // Whether a segment has relocations follows from its contents, so that bit is masked out. The
    // remaining flags must match exactly, and an extra one fails.
    EXPECT_EQ(code.flags & ~kFlagRelocations, kFlagPreload | kFlagMoveable | kFlagDiscardable);
    EXPECT_EQ(data.flags & ~kFlagRelocations, kFlagData | kFlagPreload | kFlagMoveable);
    // The local heap is added to the automatic data segment when the module is loaded, so the two
    // together must fit in one segment.
    EXPECT_LE(data.allocation + def_->heapSize, kMaxSize);
}

TEST_F(RealModule, TheEntryTableHoldsEveryExportOfTheDefinitionAndNothingElse) {
    // Equal counts, together with a lookup of every definition below, leave no room for an extra
    // entry as long as the ordinals differ.
    ASSERT_EQ(image().entries.size(), def_->exports.size());
    std::set<std::uint16_t> offsets;
    for (const ExportDefinition& e : def_->exports) {
        const ne::Entry* entry = image().findEntry(e.ordinal);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_TRUE(entry->moveable) << e.name;
        EXPECT_EQ(entry->segment, 1) << e.name;
        EXPECT_EQ(entry->flags, ne::entry::kFlagExported | ne::entry::kFlagSharedData) << e.name;
        // insert reports false for an offset already seen, so two exports that lead to the same
        // code are caught here.
        EXPECT_TRUE(offsets.insert(entry->offset).second) << e.name << " shares its thunk";
    }
    // Required by number as well, because the comparison above would still agree if the export
    // vanished from both the definition and the file.
    EXPECT_NE(image().findEntry(46), nullptr) << "RUNTIMESTUB";
}

TEST_F(RealModule, NameTablesFollowTheDefinition) {
    // Each table opens with a name of ordinal 0 that is not an export: the module name in the
    // resident table, the description in the other. Exports follow in the definition's order,
    // which the comparison also checks.
    std::vector<ne::Name> resident{{def_->library, 0}};
    std::vector<ne::Name> nonResident{{def_->description, 0}};
    for (const ExportDefinition& e : def_->exports) {
        (e.residentName ? resident : nonResident).push_back(ne::Name{e.name, e.ordinal});
    }
    EXPECT_EQ(image().residentNames, resident);
    EXPECT_EQ(image().nonResidentNames, nonResident);
}

TEST_F(RealModule, ImportsAreKernelUserAndVnrtByTheirDeclaredOrdinals) {
    // Compared as sets, so the order of the module table does not matter.
    EXPECT_EQ(std::set<std::string>(image().modules.begin(), image().modules.end()),
              (std::set<std::string>{"KERNEL", "USER", "VNRT"}));
    // An import may be declared in either definition, so both lists are merged. Pairs of module
    // and ordinal are compared because the NE file keeps no function name for an import by
    // ordinal.
    std::set<std::pair<std::string, std::uint16_t>> declared;
    for (const ModuleDefinition* d : {def_, platform_}) {
        for (const ImportDefinition& i : d->imports) {
            declared.emplace(i.module, i.ordinal);
        }
    }
    std::size_t imports = 0;
    for (const ne::Segment& s : image().segments) {
        for (const ne::Relocation& r : s.relocations) {
            if (r.targetType == ne::relocation::kTargetImportOrdinal) {
                ++imports;
                EXPECT_EQ(r.sourceType, ne::relocation::kSourceFarAddress);
                // For an import, targetSegment is a one-based index into the module table, hence
                // the - 1.
                EXPECT_EQ(declared.count({image().modules.at(r.targetSegment - 1), r.targetValue}),
                          1u)
                    << image().modules.at(r.targetSegment - 1) << "." << r.targetValue;
            } else {
                // Any other kind, such as an import by name, fails here.
                EXPECT_EQ(r.targetType, ne::relocation::kTargetInternal);
            }
        }
    }
    // Without this, a file with no imports at all would pass the loop above.
    EXPECT_GT(imports, 0u);
}

TEST_F(RealModule, ResourcesAreThoseOfTheWin16ResourceFile) {
    const std::vector<res16::Entry> entries =
        res16::ReadFile(tools::ReadWholeFile(WIN16_RESOURCES));
    std::size_t count = 0;
    for (const ne::ResourceType& t : image().resources) {
        count += t.resources.size();
    }
    EXPECT_EQ(count, entries.size());
    for (const res16::Entry& e : entries) {
        const ne::Resource* r = image().findResource(e.type.number, e.name.number);
        ASSERT_NE(r, nullptr) << e.type.number << " " << e.name.number;
        // Data in the NE file is padded to the alignment unit and may be longer than the source.
        // The size check must come first, since std::equal reads e.data.size() bytes from r.
        ASSERT_GE(r->data.size(), e.data.size());
        EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), r->data.begin()));
    }
    const ne::Resource* version = image().findResource(ne::resource::kTypeVersion, 1);
    ASSERT_NE(version, nullptr);
    const ne::VersionBlock root = ne::ParseVersionBlock(version->data);
    // The table's name is language 0x0409, US English, followed by code page 0x04E4, which is
    // 1252.
    const ne::VersionBlock* name =
        ne::FindVersionBlock(root, "\\StringFileInfo\\040904E4\\OriginalFilename");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(ne::VersionString(*name), "YXACTIVE.VNX");
}

}  // namespace
}  // namespace nelink::testing
