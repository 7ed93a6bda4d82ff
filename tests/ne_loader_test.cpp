// The NE loader: a small hand-written module (native16/NETEST.def, netest.S) loaded on real
// segments, its start-up routine, exports, imports and fixups, WEP, and malformed files refused,
// among them copies of the module's own NE file damaged at chosen bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "fault_message.h"
#include "host/data_segment.h"
#include "native/ne_loader.h"
#include "native/real_segments.h"
#include "native/segments.h"
#include "native/watchdog.h"
#include "ne/bytes.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "resources/resource_ids.h"
#include "vnhost/codes.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/strict.h"
#include "win16/windows.h"

namespace {

using namespace win16;

// Loads NE files and compares what their 16-bit code returns with what the host sees through the
// same handles and selectors. NeLoader turns on real segments and throwing faults before a test
// body runs. DamagedModule adds a parsed copy of a second module, so that a case can be written as
// a few bytes at an offset taken from the reader's layout. A refused load is judged by two results
// together, LoadLibrary's small return value and the text of LastLoadError. The last groups of
// tests start the morphel tool as a child process and judge its exit status and output.
constexpr WORD kWepFreeLibrary = 0;
constexpr WORD kDataMarker = 0x1234;  // the first word of netest.S's data segment
constexpr WORD kHeapSize = 512;       // NETEST.def's HEAPSIZE

// A path that cannot be opened gives an empty vector and no error, so a caller that depends on the
// content has to check it, as the truncation test does with the size.
std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that dies at the end of its statement, so the bytes are flushed and
// the file is closed before the path goes to a loader. Writing the same name again replaces the
// earlier file, which lets the truncation loop use one name for all its lengths.
std::string WriteFile(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
}

class NeLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        // Real segments have to be on before the first load of a test. Skipping in SetUp also
        // keeps the test body from running.
        if (!native::UseRealSegments()) {
            GTEST_SKIP() << "this process may not write LDT entries (valgrind cannot run them)";
        }
        // The WEP test provokes faults on purpose and carries on after them, so a fault has to
        // come back to the caller and not end the process.
        SetFaultAction(FaultAction::Throw);
    }
    // In the Win16 convention a result below 32 is an error code, for instance 2 for a missing
    // file and 11 for an invalid one. The check is an EXPECT because an ASSERT needs a function
    // that returns void, so a failed handle still reaches the caller. Each call raises the usage
    // count and needs its own FreeLibrary.
    HINSTANCE load() {
        const HINSTANCE h = LoadLibrary(NETEST_PATH);
        EXPECT_GE(h, 32) << LastLoadError();
        return h;
    }
};

TEST_F(NeLoader, TheStartUpRoutineGetsTheInstanceHeapSizeAndDataSegmentInRegisters) {
    const HINSTANCE h = load();
    // One DWORD carries both registers: the instance handle in the low word and the heap size, 512
    // or 0x0200, in the high word.
    const DWORD found = CallProc<DWORD()>(GetProcAddress(h, "STARTREGISTERS"));
    EXPECT_EQ(LOWORD(found), h) << "DI";
    EXPECT_EQ(HIWORD(found), kHeapSize) << "CX";
    FreeLibrary(h);
}

TEST_F(NeLoader, ExportsAreFoundByNameInEitherTableAndByOrdinal) {
    const HINSTANCE h = load();
    const FARPROC sub = GetProcAddress(h, "SUBWORDS");
    // The WORD type selects the lookup by ordinal. The lower-case spelling two checks below has to
    // give the same address, since names are matched without regard to case.
    EXPECT_EQ(sub, GetProcAddress(h, WORD{2}));
    EXPECT_EQ(sub, GetProcAddress(h, "subwords"));
    EXPECT_EQ(GetProcAddress(h, "TEXTLENGTH"), GetProcAddress(h, WORD{4}));
    EXPECT_EQ(GetProcAddress(h, "NOSUCHNAME"), 0u);
    EXPECT_EQ(GetProcAddress(h, WORD{7}), 0u) << "a gap in the entry table";
    // Subtraction shows the order of the arguments: passed the wrong way round, 3 - 10 would come
    // back as 65529 in a WORD.
    EXPECT_EQ((CallProc<WORD(WORD, WORD)>(sub, 10, 3)), 7);
    EXPECT_STREQ(ProcName(sub), "SUBWORDS") << "named as the shared-object loader names exports";
    FreeLibrary(h);
}

TEST_F(NeLoader, TheExportsAreListedWithTheTableOfTheirNames) {
    const HINSTANCE h = load();
    const std::vector<ExportInfo> exports = EnumExports(h);
    // Seven exports although ordinal 7 is a gap, so at least one ordinal lies above 7 and the
    // count must not be taken for the highest ordinal.
    ASSERT_EQ(exports.size(), 7u);
    EXPECT_EQ(exports[0].name, "WEP");
    // Index 1 is still a resident name and index 2 no longer is, which pins the point where the
    // list passes from one name table to the other.
    EXPECT_TRUE(exports[1].residentName);
    EXPECT_EQ(exports[1].ordinal, 2);
    EXPECT_EQ(exports[2].name, "STARTREGISTERS");
    EXPECT_FALSE(exports[2].residentName);
    FreeLibrary(h);
}

TEST_F(NeLoader, AnImportByOrdinalReachesKernel) {
    const HINSTANCE h = load();
    const HGLOBAL text = GlobalAlloc(GMEM_ZEROINIT, 16);
    // Six bytes are the five letters and the closing zero, at which the count stops, so the
    // expected length is 5.
    CopyToFar(GlobalLock(text), 0, "hello", 6);
    EXPECT_EQ(CallProc<WORD(DWORD)>(GetProcAddress(h, "TEXTLENGTH"), GlobalLock(text)), 5);
    GlobalFree(text);
    FreeLibrary(h);
}

TEST_F(NeLoader, AFarPointerToAnOwnEntryGoesThroughTheEntryTable) {
    const HINSTANCE h = load();
    // The pointer that the module returns was filled in by a fixup. Its being equal to the
    // looked-up address shows that both ways of resolving an entry end at one selector and offset.
    EXPECT_EQ(CallProc<DWORD()>(GetProcAddress(h, "OWNSUBWORDS")), GetProcAddress(h, "SUBWORDS"));
    FreeLibrary(h);
}

TEST_F(NeLoader, TheDataSegmentIsTheSameBytesForTheCheckedRoadAndThe16BitCode) {
    const HINSTANCE h = load();
    const FARPROC read = GetProcAddress(h, "READDATA");
    // The instance handle serves as the selector of the module's data segment, so MAKELP(h, 0)
    // points at its first word. The marker is read from both sides, then changed from the host: a
    // private copy on either side would leave the 16-bit read at 0x1234.
    EXPECT_EQ(ReadWord(MAKELP(h, 0), 0), kDataMarker);
    EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), kDataMarker);
    WriteWord(MAKELP(h, 0), 0, 0x5678);
    EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), 0x5678);
    FreeLibrary(h);
}

// The hook is registered as a plain function pointer, which can capture nothing, so its results go
// into globals. The argument starts at 0xFFFF so that a hook that did not run cannot pass for one
// called with exit type 0.
WORD wepCalls = 0;
WORD wepArgument = 0xFFFF;
WORD RecordWep(WORD exitType) {
    ++wepCalls;
    wepArgument = exitType;
    return 0;
}

TEST_F(NeLoader, WepRunsOnceAtTheLastFreeAndTheModulesSelectorsFaultAfter) {
    const HINSTANCE h = load();
    EXPECT_EQ(load(), h) << "a second load raises the usage count";
    // The hook needs a far address that the 16-bit WEP can call, so it gets a code segment of its
    // own, apart from the module's segments, which are gone at the end of the test.
    const SELECTOR host = AllocCodeSegment("the test's callbacks");
    CallProc<void(DWORD)>(GetProcAddress(h, "SETWEPHOOK"),
                          RegisterProc<WORD(WORD)>(host, 0x10, &RecordWep, 0, "RecordWep"));
    // The address is taken while the module is loaded, because the call after the last free needs
    // the old selector.
    const FARPROC sub = GetProcAddress(h, "SUBWORDS");
    // Counting starts right before the frees. Two loads make a usage count of 2: the first
    // FreeLibrary brings it to 1 and must not run WEP, the second brings it to 0 and must run it
    // once.
    wepCalls = 0;
    FreeLibrary(h);
    EXPECT_EQ(wepCalls, 0);
    FreeLibrary(h);
    EXPECT_EQ(wepCalls, 1);
    EXPECT_EQ(wepArgument, kWepFreeLibrary);
    EXPECT_NE(FaultOf([&] { ReadWord(MAKELP(h, 0), 0); }).find("is freed"), std::string::npos);
    EXPECT_NE(FaultOf([&] { CallProc<WORD(WORD, WORD)>(sub, 1, 1); }), "");
    // The last FreeLibrary calls the hook through this segment, so it has to outlive the module.
    FreeCodeSegment(host);
}

// Discarded, the code segment is not present and its bytes are gone: the next call raises the
// not-present fault, which loads it from the file with its relocations (READDATA loads DS
// through a segment fixup) and runs the call.
TEST_F(NeLoader, DiscardedCodeIsLoadedAgainWithItsRelocationsAtItsNextCall) {
    const HINSTANCE h = load();
    const FARPROC read = GetProcAddress(h, "READDATA");
    native::DiscardCodeSegments();
    EXPECT_FALSE(native::SegmentOf(SELECTOROF(read)).present);
    EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), kDataMarker);
    EXPECT_TRUE(native::SegmentOf(SELECTOROF(read)).present);
    // One good reload does not show that the next is as good, so the call is repeated with the
    // discard rule on. Reading the marker depends on DS, so a relocation lost in any round would
    // show in that round.
    StrictMode discard;
    discard.discard = true;
    SetStrictMode(discard);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), kDataMarker) << call;
    }
    EXPECT_EQ(CallProc<DWORD()>(GetProcAddress(h, "OWNSUBWORDS")), GetProcAddress(h, "SUBWORDS"));
    // Strict mode outlasts the test, so it goes back to its default for those that follow. The
    // checks above are EXPECTs, which do not return early, so this line is reached even when one
    // of them fails.
    SetStrictMode(StrictMode{});
    FreeLibrary(h);
}

// Modules that a host keeps in statics are freed, WEP and all, while the process's statics go,
// after those of the platform's tables that were made after them (here a shared object loaded
// before real segments were turned on, then an NE file): the platform must outlive them all.
struct LoadedUntilExit {
    // The handle is kept unchecked, because the test looks at it before it exits. The destructor
    // is the point of the type: it runs among the process's other static destructors.
    explicit LoadedUntilExit(const char* path) : instance(LoadLibrary(path)) {}
    ~LoadedUntilExit() { FreeLibrary(instance); }
    HINSTANCE instance;
};

// A plain TEST, since the NeLoader fixture would turn on real segments before the shared object is
// loaded, and the test needs the opposite order. In the child std::exit runs the static
// destructors, last made first, so the NE file is freed before the shared object. A crash in
// either one would spoil the exit status of 0.
TEST(PlatformAtExit, ModulesKeptUntilExitAreFreedWhileThePlatformIsStillThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose statics come in order
    EXPECT_EXIT(
        {
            static LoadedUntilExit sharedObject(YXACTIVE_MODULE_PATH);
            if (!native::UseRealSegments()) {
                // Without LDT entries there is nothing to try, so the child ends with the status
                // that the parent takes for success.
                std::exit(0);
            }
            static LoadedUntilExit neFile(NETEST_PATH);
            const FARPROC sub = GetProcAddress(neFile.instance, "SUBWORDS");
            std::exit(
                sharedObject.instance >= 32 && CallProc<WORD(WORD, WORD)>(sub, 5, 2) == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Every prefix of the file is refused with a reason, never read past.
TEST_F(NeLoader, ATruncatedFileIsRefusedWithTheTableAndOffset) {
    const std::vector<char> whole = ReadFile(NETEST_PATH);
    ASSERT_GT(whole.size(), 0x100u);
    // The lengths are 2, 9, 16 and so on. A step of 7 shares no factor with 8, so the cuts fall at
    // every position within an 8-byte table record. The first length leaves just the two bytes of
    // the MZ signature.
    for (std::size_t size = 2; size < whole.size(); size += 7) {
        const std::string path =
            WriteFile("NETEST-cut.DLL", std::vector<char>(whole.begin(), whole.begin() + size));
        EXPECT_EQ(LoadLibrary(path.c_str()), 11) << size;
        EXPECT_NE(LastLoadError().find(path), std::string::npos) << size << LastLoadError();
        // Looking for 0x asks for an offset in the message without fixing which table each length
        // happens to cut.
        EXPECT_NE(LastLoadError().find("0x"), std::string::npos) << size << LastLoadError();
    }
}

TEST_F(NeLoader, AnImportThePlatformDoesNotProvideIsRefusedByName) {
    std::vector<char> bytes = ReadFile(NETEST_PATH);
    // The import record of KERNEL.90 (lstrlen): far address, import by ordinal, at offset 8 of the
    // data segment, module 1 (KERNEL, the only one), ordinal 90.
    const std::vector<char> record = {3, 1, 8, 0, 1, 0, 90, 0};
    auto at = std::search(bytes.begin(), bytes.end(), record.begin(), record.end());
    // The search depends on the exact bytes of the built module. If its relocations change, the
    // test stops here and does not write through the end iterator.
    ASSERT_NE(at, bytes.end());
    // The ordinal is stored low byte first: 0xE7 is 231, and 3 * 256 + 231 = 999.
    at[6] = static_cast<char>(0xE7);  // ordinal 999
    at[7] = 3;
    const std::string path = WriteFile("NETEST-import.DLL", bytes);
    EXPECT_EQ(LoadLibrary(path.c_str()), 11);
    EXPECT_NE(LastLoadError().find("imports KERNEL.999, which KERNEL does not provide"),
              std::string::npos)
        << LastLoadError();
}

TEST_F(NeLoader, AMissingFileIsNotFound) {
    // A file that cannot be opened gives 2, unlike the 11 of one that opens but is malformed.
    EXPECT_EQ(LoadLibrary("/nonexistent/NETEST.DLL"), 2);
    EXPECT_EQ(LastLoadError(),
              "/nonexistent/NETEST.DLL: cannot be opened: No such file or directory");
}

// Splits a value into the low byte and then the high byte, the order NE tables use: 999 becomes
// 0xE7, 0x03.
std::vector<std::uint8_t> Word(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// The module's NE file as built, the tables the reader found in it, and copies of it damaged at
// chosen bytes in a folder of their own, beside the run-time library that its imports load.
class DamagedModule : public NeLoader {
  protected:
    void SetUp() override {
        // A skip in the base returns from the base function alone. The rest of this SetUp still
        // runs, and so does TearDown, but the test body does not.
        NeLoader::SetUp();
        const std::vector<char> file = ReadFile(YXACTIVE_NE_PATH);
        bytes_.assign(file.begin(), file.end());
        // bytes_ stays as it was read from here on. Cases patch copies of it, so the offsets in
        // read_ hold for each copy.
        read_ = ne::ReadImage(bytes_);
        // Of this process alone: other test processes damage their own copies at the same time.
        folder_ = ::testing::TempDir() + "damaged-" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(folder_);
        // Expected messages are compared whole and contain this path, so it has to be spelled
        // without symbolic links or doubled separators. canonical() needs an existing folder, so
        // it comes after the folder is made.
        folder_ = std::filesystem::canonical(folder_).string() + "/";
        const std::string runTime =
            std::filesystem::path(YXACTIVE_NE_PATH).parent_path() / "VNRT.DLL";
        std::filesystem::copy_file(runTime, folder_ + "VNRT.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::size_t header(std::size_t field) const { return read_.layout.headerOffset + field; }
    // Reads a word low byte first; the shift binds tighter than the OR. The caller keeps at + 1
    // inside the file.
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }

    // The file offset of relocation record `i` of segment `segment`.
    std::size_t relocationRecord(std::size_t segment, std::size_t i) const {
        return read_.layout.relocationRecords[segment - 1] + i * ne::relocation::kRecordSize;
    }
    // The first relocation that imports from module `module` (numbered from 1): segment, index.
    std::pair<std::size_t, std::size_t> firstImportFrom(std::size_t module) const {
        for (std::size_t n = 1; n <= read_.image.segments.size(); ++n) {
            const auto& relocations = read_.image.segments[n - 1].relocations;
            for (std::size_t i = 0; i < relocations.size(); ++i) {
                // For an import by ordinal the targetSegment field holds the number of the module
                // imported from.
                if (relocations[i].targetType == ne::relocation::kTargetImportOrdinal &&
                    relocations[i].targetSegment == module) {
                    return {n, i};
                }
            }
        }
        ADD_FAILURE() << "no import from module " << module;
        return {0, 0};
    }
    // Turns a position in the module list into the 1-based number that relocations use. A name
    // that is not listed gives one more than the number of modules, which firstImportFrom then
    // reports as a failure.
    std::size_t moduleNumber(const std::string& name) const {
        const auto& modules = read_.image.modules;
        return static_cast<std::size_t>(std::find(modules.begin(), modules.end(), name) -
                                        modules.begin()) +
               1;
    }
    // Changes that give every resource of type `type` (or only resource `id` of it) another
    // number, one that nothing looks for.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> renumbered(
        std::uint16_t type, std::optional<std::uint16_t> id = std::nullopt) const {
        using namespace ne::resource;
        // Adding 0x100 leaves the integer flag in place, so id 5 becomes id 0x105 and the record
        // stays well formed. The module still loads, and only a lookup by the old number fails.
        constexpr std::uint16_t kElsewhere = 0x100;
        std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> changes;
        std::size_t at = read_.layout.resourceTable + kFirstType;
        // A type id of 0 ends the table. Each type record is followed by its own name records, and
        // the inner loop leaves the offset at the next type record.
        for (std::uint16_t t = u16(at + kTypeId); t != 0; t = u16(at + kTypeId)) {
            const std::size_t count = u16(at + kTypeCount);
            at += kTypeRecordSize;
            for (std::size_t i = 0; i < count; ++i, at += kNameRecordSize) {
                const std::uint16_t number = u16(at + kResourceId);
                // The stored numbers carry the integer flag, so it is added to both wanted numbers
                // before comparing. Without an id every resource of the type matches.
                if (t == (type | kIntegerId) && (!id || number == (*id | kIntegerId))) {
                    changes.push_back({at + kResourceId, Word(number + kElsewhere)});
                }
            }
        }
        EXPECT_FALSE(changes.empty()) << "no resource of type " << type;
        return changes;
    }

    // A copy of the file with `changes` written over it, each bytes at a file offset.
    std::string damaged(
        const std::string& name,
        const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& changes) const {
        // Changes are written in place, so the length and all other offsets stay those of the
        // original. Each change has to fit within the file.
        std::vector<char> copy(bytes_.begin(), bytes_.end());
        for (const auto& [at, with] : changes) {
            std::copy(with.begin(), with.end(), copy.begin() + static_cast<long>(at));
        }
        const std::string path = folder_ + name;
        std::ofstream(path, std::ios::binary).write(copy.data(), static_cast<long>(copy.size()));
        return path;
    }

    std::vector<std::uint8_t> bytes_;
    ne::ReadResult read_;
    std::string folder_;
};

// Every refusal names the file, the table and the offset, and what is wrong there.
TEST_F(DamagedModule, EachRefusalSaysWhatIsWrongAndWhere) {
    using ne::Hex;
    namespace h = ne::header;
    const ne::Layout& l = read_.layout;
    const std::string size = Hex(bytes_.size());
    const std::size_t kernel = moduleNumber("KERNEL");
    const std::size_t vnrt = moduleNumber("VNRT");
    const auto [kernelSegment, kernelIndex] = firstImportFrom(kernel);
    const std::size_t kernelRecord = relocationRecord(kernelSegment, kernelIndex);
    const auto [vnrtSegment, vnrtIndex] = firstImportFrom(vnrt);
    const std::size_t vnrtRecord = relocationRecord(vnrtSegment, vnrtIndex);
    // VNRT's name in the imported-name table, its last letter.
    const std::size_t vnrtName =
        l.importedNames + u16(l.moduleReferences + 2 * (vnrt - 1)) + std::string("VNRT").size();
    // The entry of segment 2, the data segment. In the NE format a minimum allocation of 0 means
    // 64 KB, so with heap and stack added the segment no longer fits.
    const std::size_t dataSegmentEntry = l.segmentTable + ne::segment::kEntrySize;
    // The first name record after the first type record. Its first word is the data's place and
    // its second the length, both counted in units of the alignment shift, so a place of 0xFFFF
    // lands beyond the end.
    const std::size_t firstResource =
        l.resourceTable + ne::resource::kFirstType + ne::resource::kTypeRecordSize;
    // Each row gives the changes and the whole message expected after the path. Offsets and sizes
    // are computed from the undamaged file, so rebuilding the module does not break the rows.
    const struct {
        const char* name;
        std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> changes;
        std::string why;
    } cases[] = {
        {"mz", {{0, {'N', 'Z'}}}, "not an NE or ELF file"},
        {"ne", {{header(0), {'N', 'F'}}}, "NE header at " + Hex(header(0)) + ": no NE signature"},
        {"header-offset",
         {{ne::dos::kNewHeaderOffset, Word(static_cast<std::uint16_t>(bytes_.size()))}},
         "NE header at " + size + ": 64 bytes run past the end of the file (" + size + " bytes)"},
        {"segment-count",
         {{header(h::kSegmentCount), Word(0x7FFF)}},
         "segment table at " + Hex(l.segmentTable) + ": " + std::to_string(0x7FFF * 8) +
             " bytes run past the end of the file (" + size + " bytes)"},
        {"data-segment-missing",
         {{header(h::kAutoDataSegment), Word(9)}},
         "NE header at " + Hex(header(h::kAutoDataSegment)) +
             ": segment 9 does not exist (the file has 2)"},
        {"data-segment-is-code",
         {{header(h::kAutoDataSegment), Word(1)}},
         "NE header at " + Hex(header(h::kAutoDataSegment)) +
             ": the automatic data segment 1 is a code segment"},
        {"data-segment-too-large",
         {{dataSegmentEntry + ne::segment::kMinAllocation, Word(0)}},
         "segment table at " + Hex(dataSegmentEntry) + ": segment 2 needs " +
             std::to_string(0x10000 + read_.image.header.heapSize + read_.image.header.stackSize) +
             " bytes, more than 64 KB"},
        {"resource-data",
         {{firstResource, Word(0xFFFF)}},
         "resource data listed at " + Hex(firstResource) + " at " +
             Hex(std::size_t{0xFFFF} << read_.image.resourceAlignmentShift) + ": " +
             std::to_string(std::size_t{u16(firstResource + 2)}
                            << read_.image.resourceAlignmentShift) +
             " bytes run past the end of the file (" + size + " bytes)"},
        {"module-name",
         {{l.residentNames, {0}}},
         "resident-name table at " + Hex(l.residentNames) + ": the table has no module name"},
        {"entry-segment",
         {{l.entryTable + ne::entry::kBundleType, {9}}},
         "entry table at " + Hex(l.entryTable + 1) + ": segment 9 does not exist (the file has 2)"},
        {"import-ordinal",
         {{kernelRecord + ne::relocation::kTargetValue, Word(999)}},
         ne::RelocationTable(kernelSegment) + " at " + Hex(kernelRecord) +
             ": imports KERNEL.999, which KERNEL does not provide"},
        {"import-module",
         {{vnrtName, {'X'}}},
         ne::RelocationTable(vnrtSegment) + " at " + Hex(vnrtRecord) +
             ": imports from VNRX, which cannot be loaded (" + folder_ +
             "VNRX.DLL: cannot be opened: No such file or directory)"},
        {"import-path",
         {{vnrtName - 2, {'/'}}},
         ne::RelocationTable(vnrtSegment) + " at " + Hex(vnrtRecord) + ": imports from module " +
             std::to_string(vnrt) + ", whose name V/RT is no module's name"},
        {"import-unprintable",
         {{vnrtName - 2, {0x1B}}},
         ne::RelocationTable(vnrtSegment) + " at " + Hex(vnrtRecord) + ": imports from module " +
             std::to_string(vnrt) + ", whose name V\\x1BRT is no module's name"},
        {"system-fixup",
         {{kernelRecord + ne::relocation::kFlags, {ne::relocation::kTargetOsFixup}}},
         ne::RelocationTable(kernelSegment) + " at " + Hex(kernelRecord) +
             ": an operating-system fixup, which this platform has none of"},
    };
    for (const auto& c : cases) {
        const std::string path = damaged(std::string(c.name) + ".VNX", c.changes);
        EXPECT_EQ(LoadLibrary(path.c_str()), 11) << c.name;
        EXPECT_EQ(LastLoadError(), path + ": " + c.why) << c.name;
    }
}

}  // namespace

namespace {

// What a command printed (standard output and error) and its exit status.
struct Outcome {
    std::string output;
    int status;
};

Outcome RunCommand(const std::string& command) {
    // The status stays -1 when no pipe could be opened, and is also -1 for a process ended by a
    // signal, so neither can pass for an exit status of the tool.
    Outcome outcome{"", -1};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[4096];
    // Reads up to the end of the output before pclose waits, so a child with much to print is not
    // left blocked on a full pipe.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        outcome.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A module that loads but whose catalogue cannot be read is the module's fault, said before the
// scene is read: the scene is not blamed for a name the module no longer gives.
TEST_F(DamagedModule, TheToolBlamesTheModuleForACatalogueItCannotRead) {
    const std::string lead = "morphel: the module's catalogue cannot be read: ";
    namespace ri = yx::routine_info;
    const std::size_t data = read_.layout.segmentData[read_.image.header.autoDataSegment - 1];
    // Adds up the start of the data segment in the file, the table's place in the segment, the
    // records before Pattern Event and the field within its record. Zeroing that word takes the
    // parameter away while the display string still shows one.
    const std::size_t patternEvent = data + yx::dgroup::conditionInfos +
                                     ri::kSize * vnhost::condition::PatternEvent +
                                     ri::paramType1.offset;
    // The condition's name stands between the two texts and is left out of the check. An empty
    // ending matches any output.
    const struct {
        const char* name;
        std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> changes;
        std::string starts, ends;
    } cases[] = {
        {"strings", renumbered(ne::resource::kTypeString), lead + "condition 0 (",
         ") has no display string\n"},
        {"menu", renumbered(ne::resource::kTypeMenu, IDM_ACTIONS),
         lead + "the module gives no action menu\n", ""},
        {"infos",
         {{patternEvent, Word(0)}},
         lead + "condition " + std::to_string(vnhost::condition::PatternEvent) + " (",
         ") shows 1 parameter(s) in its display string but has 0\n"},
    };
    for (const auto& c : cases) {
        const std::string path = damaged(std::string(c.name) + ".VNX", c.changes);
        const Outcome run = RunCommand(std::string(MORPHEL_PATH) + " --module " + path + " run " +
                                       EXAMPLES_DIR + "/patrol.toml");
        EXPECT_EQ(run.status, 2) << c.name;
        // rfind with position 0 can match only at the very start, so nothing may be printed before
        // the message.
        EXPECT_EQ(run.output.rfind(c.starts, 0), 0u) << run.output;
        EXPECT_TRUE(run.output.ends_with(c.ends)) << run.output;
    }
}

}  // namespace

namespace {

// A hang limit written wrongly stops the tool before the module runs, naming the variable.
TEST(Watchdog, AHangLimitWrittenWronglyExitsTwoAndNamesItsVariable) {
    const std::string limit = "1 to " + std::to_string(win16::native::kMostHangLimitMs);
    // The quotes around the value in the command let an empty one arrive as a variable that is set
    // but empty. Comparing the whole output below also shows that no catalogue was printed.
    for (const std::string value : {"0", "ten", "3600001", "-5"}) {
        const Outcome run =
            RunCommand(std::string(win16::native::kHangLimitVariable) + "='" + value + "' " +
                       MORPHEL_PATH + " --module " + YXACTIVE_NE_PATH + " catalogue");
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_EQ(run.output, std::string(win16::native::kHangLimitVariable) + "=" + value +
                                  ": not a number of milliseconds from " + limit + "\n");
    }
    // The empty value has to be accepted, like a limit that is not given, and 30 lies within the
    // range.
    for (const std::string value : {"30", ""}) {
        const Outcome fine =
            RunCommand(std::string(win16::native::kHangLimitVariable) + "='" + value + "' " +
                       MORPHEL_PATH + " --module " + YXACTIVE_NE_PATH + " catalogue");
        EXPECT_EQ(fine.status, 0) << value << ": " << fine.output;
    }
}

}  // namespace
