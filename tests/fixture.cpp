// The shared test fixture.
#include "fixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

// An absolute path, so that a test that runs a command in another folder names the same file.
std::string ModuleUnderTest() {
    // An unset YX_MODULE and an empty one both fall back to YXACTIVE_MODULE_PATH. The null test
    // has to come first, because the second test reads the string's first character.
    const char* chosen = std::getenv("YX_MODULE");
    return std::filesystem::absolute(chosen != nullptr && *chosen != '\0' ? chosen
                                                                          : YXACTIVE_MODULE_PATH)
        .string();
}

std::vector<std::uint8_t> ModuleFileBytes() {
    std::ifstream in(ModuleUnderTest(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool ModuleIsNeFile() {
    // The static makes the file be read once for the whole process, so a YX_MODULE changed after
    // the first call no longer affects the answer.
    static const bool isNe = [] {
        const std::vector<std::uint8_t> file = ModuleFileBytes();
        // The size test guards the two reads: a file that is missing or empty gives no bytes and
        // so counts as not an NE file.
        return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
    }();
    return isNe;
}

// The order matters: module_ is loaded before the body runs because heap() needs its instance, and
// the runtime starts last, so the starting figures hold nothing that it takes.
ModuleTest::ModuleTest() : module_(ModuleUnderTest()) {
    win16::SetFaultAction(win16::FaultAction::Throw);
    clearInjectedFailures();
    heapAtStart_ = heap();
    menusAtStart_ = win16::MenusInUse();
    resourcesAtStart_ = win16::ResourcesInUse();
    runtime_.emplace(module_);
}

std::vector<std::uint8_t> ModuleTest::resourceBytes(win16::WORD type, win16::WORD id) const {
    const win16::HRSRC found = win16::FindResource(module_.instance(), id, type);
    if (found == 0) {
        return {};
    }
    const win16::HGLOBAL loaded = win16::LoadResource(module_.instance(), found);
    // The buffer gets its length before the copy, since CopyFromFar is told to fill exactly
    // bytes.size() bytes.
    std::vector<std::uint8_t> bytes(win16::SizeofResource(module_.instance(), found));
    win16::CopyFromFar(bytes.data(), win16::LockResource(loaded), 0,
                       static_cast<win16::DWORD>(bytes.size()));
    win16::FreeResource(loaded);
    return bytes;
}

// Runs before a test starts and again as it ends, so a failure armed by one test cannot reach the
// next or upset the closing checks.
void ModuleTest::clearInjectedFailures() {
    win16::FailLocalAllocAfter(0);
    win16::FailMenuCreationAfter(0);
    win16::ClearResourceFailures();
    win16::ClearCallFailures();
}

void ModuleTest::TearDown() {
    clearInjectedFailures();
    EXPECT_EQ(win16::MenusInUse(), menusAtStart_) << "menus left behind";
    EXPECT_EQ(win16::ResourcesInUse(), resourcesAtStart_) << "resources left loaded";
    EXPECT_EQ(win16::FilesOpen(), 0) << "files left open";
    // The runtime goes before the heap is measured, because live objects may still own blocks.
    // After endRuntime() this reset does nothing.
    runtime_.reset();
    const win16::LocalHeapInfo end = heap();
    EXPECT_EQ(end.usedBlocks, 0) << "blocks of the library's heap left behind";
    EXPECT_EQ(end.freeBytes, heapAtStart_.freeBytes);
}

namespace {
// One folder for each run of the suite, so that files left by an earlier or a concurrent run
// cannot stand in for the files that a test expects its own run to write; it goes at exit.
class RunFolder {
  public:
    RunFolder()
        : path_(std::filesystem::path(::testing::TempDir()) /
                ("yx-tests-" + std::to_string(getpid()))) {}
    ~RunFolder() {
        // With an error code remove_all reports a failed removal instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};
}  // namespace

std::string testFile(const std::string& name) {
    static const RunFolder run;
    // The folder is named after the running test, so this may be called only while a test runs;
    // outside one the pointer is null.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        run.path() / (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::string writeTestFile(const std::string& name, const std::string& bytes) {
    const std::string path = testFile(name);
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller gets the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Outcome shell(const std::string& line) {
    FILE* pipe = popen(line.c_str(), "r");
    std::string output;
    std::array<char, 256> chunk{};
    while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    // A pipe that never opened gives -1, which does not read as a normal exit, so the outcome's
    // status is -1 as well.
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
