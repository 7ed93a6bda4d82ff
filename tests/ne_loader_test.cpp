// The NE loader: a small hand-written module (native16/NETEST.def, netest.S) loaded on real
// segments, its start-up routine, exports, imports and fixups, WEP, and malformed files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_message.h"
#include "native/ne_loader.h"
#include "native/real_segments.h"
#include "native/segments.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/strict.h"
#include "win16/windows.h"

namespace {

using namespace win16;

constexpr WORD kWepFreeLibrary = 0;
constexpr WORD kDataMarker = 0x1234;  // the first word of netest.S's data segment
constexpr WORD kHeapSize = 512;       // NETEST.def's HEAPSIZE

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string WriteFile(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
}

class NeLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!native::UseRealSegments()) {
            GTEST_SKIP() << "this process may not write LDT entries (valgrind cannot run them)";
        }
        SetFaultAction(FaultAction::Throw);
    }
    HINSTANCE load() {
        const HINSTANCE h = LoadLibrary(NETEST_PATH);
        EXPECT_GE(h, 32) << LastLoadError();
        return h;
    }
};

TEST_F(NeLoader, TheStartUpRoutineGetsTheInstanceHeapSizeAndDataSegmentInRegisters) {
    const HINSTANCE h = load();
    const DWORD found = CallProc<DWORD()>(GetProcAddress(h, "STARTREGISTERS"));
    EXPECT_EQ(LOWORD(found), h) << "DI";
    EXPECT_EQ(HIWORD(found), kHeapSize) << "CX";
    FreeLibrary(h);
}

TEST_F(NeLoader, ExportsAreFoundByNameInEitherTableAndByOrdinal) {
    const HINSTANCE h = load();
    const FARPROC sub = GetProcAddress(h, "SUBWORDS");
    EXPECT_EQ(sub, GetProcAddress(h, WORD{2}));
    EXPECT_EQ(sub, GetProcAddress(h, "subwords"));
    EXPECT_EQ(GetProcAddress(h, "TEXTLENGTH"), GetProcAddress(h, WORD{4}));
    EXPECT_EQ(GetProcAddress(h, "NOSUCHNAME"), 0u);
    EXPECT_EQ(GetProcAddress(h, WORD{7}), 0u) << "a gap in the entry table";
    EXPECT_EQ((CallProc<WORD(WORD, WORD)>(sub, 10, 3)), 7);
    EXPECT_STREQ(ProcName(sub), "SUBWORDS") << "named as the shared-object loader names exports";
    FreeLibrary(h);
}

TEST_F(NeLoader, TheExportsAreListedWithTheTableOfTheirNames) {
    const HINSTANCE h = load();
    const std::vector<ExportInfo> exports = EnumExports(h);
    ASSERT_EQ(exports.size(), 7u);
    EXPECT_EQ(exports[0].name, "WEP");
    EXPECT_TRUE(exports[1].residentName);
    EXPECT_EQ(exports[1].ordinal, 2);
    EXPECT_EQ(exports[2].name, "STARTREGISTERS");
    EXPECT_FALSE(exports[2].residentName);
    FreeLibrary(h);
}

TEST_F(NeLoader, AnImportByOrdinalReachesKernel) {
    const HINSTANCE h = load();
    const HGLOBAL text = GlobalAlloc(GMEM_ZEROINIT, 16);
    CopyToFar(GlobalLock(text), 0, "hello", 6);
    EXPECT_EQ(CallProc<WORD(DWORD)>(GetProcAddress(h, "TEXTLENGTH"), GlobalLock(text)), 5);
    GlobalFree(text);
    FreeLibrary(h);
}

TEST_F(NeLoader, AFarPointerToAnOwnEntryGoesThroughTheEntryTable) {
    const HINSTANCE h = load();
    EXPECT_EQ(CallProc<DWORD()>(GetProcAddress(h, "OWNSUBWORDS")), GetProcAddress(h, "SUBWORDS"));
    FreeLibrary(h);
}

TEST_F(NeLoader, TheDataSegmentIsTheSameBytesForTheCheckedRoadAndThe16BitCode) {
    const HINSTANCE h = load();
    const FARPROC read = GetProcAddress(h, "READDATA");
    EXPECT_EQ(ReadWord(MAKELP(h, 0), 0), kDataMarker);
    EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), kDataMarker);
    WriteWord(MAKELP(h, 0), 0, 0x5678);
    EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), 0x5678);
    FreeLibrary(h);
}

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
    const SELECTOR host = AllocCodeSegment("the test's callbacks");
    CallProc<void(DWORD)>(GetProcAddress(h, "SETWEPHOOK"),
                          RegisterProc<WORD(WORD)>(host, 0x10, &RecordWep, 0, "RecordWep"));
    const FARPROC sub = GetProcAddress(h, "SUBWORDS");
    wepCalls = 0;
    FreeLibrary(h);
    EXPECT_EQ(wepCalls, 0);
    FreeLibrary(h);
    EXPECT_EQ(wepCalls, 1);
    EXPECT_EQ(wepArgument, kWepFreeLibrary);
    EXPECT_NE(FaultOf([&] { ReadWord(MAKELP(h, 0), 0); }).find("is freed"), std::string::npos);
    EXPECT_NE(FaultOf([&] { CallProc<WORD(WORD, WORD)>(sub, 1, 1); }), "");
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
    StrictMode discard;
    discard.discard = true;
    SetStrictMode(discard);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(CallProc<WORD(WORD)>(read, 0), kDataMarker) << call;
    }
    EXPECT_EQ(CallProc<DWORD()>(GetProcAddress(h, "OWNSUBWORDS")), GetProcAddress(h, "SUBWORDS"));
    SetStrictMode(StrictMode{});
    FreeLibrary(h);
}

// Modules that a host keeps in statics are freed, WEP and all, while the process's statics go,
// after those of the platform's tables that were made after them (here a shared object loaded
// before real segments were turned on, then an NE file): the platform must outlive them all.
struct LoadedUntilExit {
    explicit LoadedUntilExit(const char* path) : instance(LoadLibrary(path)) {}
    ~LoadedUntilExit() { FreeLibrary(instance); }
    HINSTANCE instance;
};

TEST(PlatformAtExit, ModulesKeptUntilExitAreFreedWhileThePlatformIsStillThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose statics come in order
    EXPECT_EXIT(
        {
            static LoadedUntilExit sharedObject(YXACTIVE_MODULE_PATH);
            if (!native::UseRealSegments()) {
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
    for (std::size_t size = 2; size < whole.size(); size += 7) {
        const std::string path =
            WriteFile("NETEST-cut.DLL", std::vector<char>(whole.begin(), whole.begin() + size));
        EXPECT_EQ(LoadLibrary(path.c_str()), 11) << size;
        EXPECT_NE(LastLoadError().find(path), std::string::npos) << size << LastLoadError();
        EXPECT_NE(LastLoadError().find("0x"), std::string::npos) << size << LastLoadError();
    }
}

TEST_F(NeLoader, AnImportThePlatformDoesNotProvideIsRefusedByName) {
    std::vector<char> bytes = ReadFile(NETEST_PATH);
    // The import record of KERNEL.90 (lstrlen): far address, import by ordinal, at offset 8 of the
    // data segment, module 1 (KERNEL, the only one), ordinal 90.
    const std::vector<char> record = {3, 1, 8, 0, 1, 0, 90, 0};
    auto at = std::search(bytes.begin(), bytes.end(), record.begin(), record.end());
    ASSERT_NE(at, bytes.end());
    at[6] = static_cast<char>(0xE7);  // ordinal 999
    at[7] = 3;
    const std::string path = WriteFile("NETEST-import.DLL", bytes);
    EXPECT_EQ(LoadLibrary(path.c_str()), 11);
    EXPECT_NE(LastLoadError().find("imports KERNEL.999, which KERNEL does not provide"),
              std::string::npos)
        << LastLoadError();
}

TEST_F(NeLoader, AMissingFileIsNotFound) {
    EXPECT_EQ(LoadLibrary("/nonexistent/NETEST.DLL"), 2);
    EXPECT_NE(LastLoadError(), "");
}

}  // namespace
