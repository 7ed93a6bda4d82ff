// Damaged copies of the module's NE file, each loaded and played in a child process of its own, as
// a host would load a file that a disk or a download spoilt. An input is a list of damages to the
// module's own NE file, four bytes each: a 24-bit place and a byte. A place inside the file sets
// the byte there; a place past its end cuts the file short at (place - size). The child loads the
// copy on real segments, lists the catalogue as the editor does and plays a short scene (Run
// Command, a pattern file loaded and played, a pin, a recording saved, every expression).
// Property: every child ends in one of three ways: the module is refused in words (the loader's
// reason, or the host's when the module lacks what it looks up), the scene plays to its end, or
// the platform reports a fault (a loop of 16-bit code among them, as a hang). Never does a child
// die of a signal without a word, hang (kHangSeconds), or end with a message of the C++ library.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "forked_coverage.h"
#include "harness.h"
#include "native.h"
#include "native/watchdog.h"
#include "vnhost/editor.h"

namespace {

namespace act = vnhost::action;
namespace xpr = vnhost::expression;

constexpr unsigned kHangSeconds = 5;
// A damaged file's 16-bit code that loops is told as a hang well within the child's timer, even
// where several far calls of one scene loop (and an input that hangs costs less time).
constexpr unsigned kHangLimitMs = 200;
constexpr std::size_t kDamageBytes = 4;

// How a child ends, as its exit status.
enum Outcome : int {
    kPlayed = 0,
    kRefusedInWords = 10,
    kRefusedWithoutWords = 11,
    kFaultReported = 12,
    kLibraryMessage = 13,
    kCannotStart = 14,
};

std::vector<std::uint8_t> readWhole(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* in = std::fopen(path, "rb")) {
        std::uint8_t block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) {
            bytes.insert(bytes.end(), block, block + n);
        }
        std::fclose(in);
    }
    return bytes;
}

std::vector<std::uint8_t> damaged(const std::vector<std::uint8_t>& file, const std::uint8_t* data,
                                  std::size_t size) {
    std::vector<std::uint8_t> copy = file;
    for (std::size_t i = 0; i + kDamageBytes <= size; i += kDamageBytes) {
        const std::size_t place =
            (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % (2 * file.size());
        if (place < copy.size()) {
            copy[place] = data[i + 3];
        } else if (place - file.size() < copy.size()) {
            copy.resize(place - file.size());
        }
    }
    return copy;
}

// The files of one child, by their names in the folder where it runs: the damaged copy, the
// scene's pattern files, and what the child says.
constexpr char kCopy[] = "damaged.vnx";
constexpr char kPattern[] = "pattern.pat";
constexpr char kSaved[] = "saved.pat";
constexpr char kMessages[] = "said.txt";
constexpr char kPatternText[] = "(r1)(d1e1)(l1b2)";

// What every child shares, made once in the parent before the first fork: the module's own NE
// file, the run-time library that its imports bind to (the host's own, in memory first), and the
// folder where each child runs, which also takes whatever files a damaged module writes under
// names it makes up.
// The coverage comes last: it finds the counters of the libraries loaded before it.
struct Fixture {
    std::vector<std::uint8_t> original;
    vnhost::Module runTimeLibrary;
    const fuzz::ScratchFolder& folder;
    fuzz::ForkedCoverage coverage;

    std::string file(const char* name) const { return (folder.path() / name).string(); }
};

Fixture& fixture() {
    fuzz::requireRealSegments();
    // The folder goes at the end of the run; the run-time library stays loaded, as the players of
    // the other targets stay (fuzz::player says why).
    static const fuzz::ScratchFolder folder("ne-damage");
    static Fixture& f = *new Fixture{readWhole(YXACTIVE_NE_PATH), vnhost::Module(VNRT_PATH), folder,
                                     fuzz::ForkedCoverage()};
    if (f.original.empty()) {
        std::fprintf(stderr, "cannot read the module's NE file %s\n", YXACTIVE_NE_PATH);
        std::abort();
    }
    return f;
}

// The folder as the next child finds it: the damaged copy and the scene's pattern file alone.
void prepare(const Fixture& f, const std::vector<std::uint8_t>& copy) {
    f.folder.empty();
    const auto write = [&](const char* name, const void* bytes, std::size_t size) {
        std::ofstream(f.file(name), std::ios::binary)
            .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    };
    write(kCopy, copy.data(), copy.size());
    write(kPattern, kPatternText, sizeof kPatternText - 1);
}

// The catalogue as the event editor asks for it (each menu made and destroyed, a title and a
// display string), the description and the frame-editor picture.
void listTheCatalogue(const vnhost::Module& module) {
    const vnhost::EditorShell shell(module);
    for (const vnhost::Family family :
         {vnhost::Family::Conditions, vnhost::Family::Actions, vnhost::Family::Expressions}) {
        if (const win16::HMENU menu = shell.menu(family)) {
            win16::DestroyMenu(menu);
        }
        shell.title(family, 1, 0);
        shell.displayString(family, 1);
    }
    shell.describe("Morphel");
    shell.cursor();
    win16::WORD result = 0;
    shell.display(0, 0, 2, 2, result);
}

void playAShortScene(const vnhost::Module& module) {
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship", 10, 20, 0);
    vnhost::HostObject& tail = host.createObject("tail");
    host.setEventLines([&](vnhost::MorphelObject& raised, win16::WORD, std::int32_t) {
        raised.action(act::SetPosition, 1);
    });
    m.action(act::SetPatternObject, ship.record());
    m.actionWithText(act::RunCommand, "u5r3a16e2b-3");
    m.action(act::SetParent, ship.record());
    m.action(act::SetChild, tail.record());
    m.action(act::PinChild, 3, 4);
    m.action(act::LinkDirection, 1);
    m.action(act::SetDistanceObjects, ship.record(), tail.record());
    m.action(act::SetHotSpotObject, tail.record());
    m.actionWithText(act::LoadPattern, kPattern);
    m.action(act::RunPattern);
    for (int frame = 0; frame < 5; ++frame) {
        m.handle();
    }
    m.action(act::RecordPattern);
    ship.setPosition(40, 50);
    m.handle();
    m.handle();
    m.actionWithText(act::SavePattern, kSaved);
    for (win16::WORD code = 0; code <= xpr::Position; ++code) {
        m.expression(code, {1});
    }
    host.setEventLines(nullptr);
}

// Whether a message is the C++ library's own (libstdc++'s words for a failed check of its
// containers and strings, or the name of its exception), not the platform's or the host's.
bool isTheCxxLibrarys(const std::string& message) {
    for (const char* words : {"basic_string::", "vector::", "deque::", "map::at", "__pos (which is",
                              "__n (which is", "std::bad_", "bad_function_call", "bad optional"}) {
        if (message.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A refusal: the loader's, when it refused the file, else the host's own (an export, a table
// entry or a resource that the module lacks).
Outcome refused(const std::string& message, bool byTheLoader) {
    const std::string& reason = byTheLoader ? win16::LastLoadError() : message;
    std::fprintf(stderr, "%s\nthe reason: %s\n", message.c_str(), reason.c_str());
    if (isTheCxxLibrarys(message) || isTheCxxLibrarys(reason)) {
        return kLibraryMessage;
    }
    return reason.empty() ? kRefusedWithoutWords : kRefusedInWords;
}

// The child's part: load, list, play; how it ended.
Outcome loadAndPlay() {
    win16::SetFaultAction(win16::FaultAction::Throw);
    try {
        std::optional<vnhost::Module> module;
        try {
            module.emplace(kCopy);
        } catch (const win16::GeneralProtectionFault&) {
            throw;
        } catch (const std::exception& refusal) {
            return refused(refusal.what(), true);
        }
        listTheCatalogue(*module);
        playAShortScene(*module);
    } catch (const win16::GeneralProtectionFault& fault) {
        std::fprintf(stderr, "%s\n", fault.what());
        return kFaultReported;
    } catch (const std::exception& refusal) {
        return refused(refusal.what(), false);
    }
    return kPlayed;
}

[[noreturn]] void endChild(Outcome outcome) {
    std::fflush(stderr);
    fixture().coverage.report();
    _exit(outcome);
}

// A fault that the platform raised where its report cannot travel back to the host as an
// exception (inside a platform routine that 16-bit code called, inside a destructor) ends the
// C++ run time's way; it was reported all the same, and a host that stops at a fault (the
// platform's other choice) prints it and ends there.
std::terminate_handler cxxTerminate = nullptr;
[[noreturn]] void terminatedByAFault() {
    if (std::current_exception() != nullptr) {
        try {
            throw;
        } catch (const win16::GeneralProtectionFault& fault) {
            std::fprintf(stderr, "%s (raised where no caller could take it)\n", fault.what());
            endChild(kFaultReported);
        } catch (...) {
        }
    }
    cxxTerminate();
    std::abort();
}

// The child starts with the platform's default action for every signal that a fault raises, as
// the host's process has them, so that a fault that nothing reports kills it by its signal; and
// with the timer that ends a hang.
[[noreturn]] void child(const Fixture& f) {
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGALRM}) {
        std::signal(signal, SIG_DFL);
    }
    alarm(kHangSeconds);
    if (std::getenv(win16::native::kHangLimitVariable) == nullptr) {
        win16::native::SetHangLimitMs(kHangLimitMs);
    }
    cxxTerminate = std::set_terminate(&terminatedByAFault);
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    const int messages = open(f.file(kMessages).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(messages, STDERR_FILENO);
    if (chdir(f.folder.path().c_str()) != 0) {
        std::perror("the child's folder");
        endChild(kCannotStart);
    }
    endChild(loadAndPlay());
}

std::string lastWords(const Fixture& f) {
    const std::vector<std::uint8_t> said = readWhole(f.file(kMessages).c_str());
    const std::string text(said.begin(), said.end());
    return text.size() > 600 ? "..." + text.substr(text.size() - 600) : text;
}

void judge(int status, const std::string& said) {
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "the child ended by signal %d (%s); it said: %s\n", WTERMSIG(status),
                     strsignal(WTERMSIG(status)), said.c_str());
        fuzz::require(WTERMSIG(status) != SIGALRM, "no damaged file hangs the module");
    }
    fuzz::require(!WIFSIGNALED(status), "no damaged file dies without a word");
    const int code = WEXITSTATUS(status);
    if (code != kPlayed && code != kRefusedInWords && code != kFaultReported) {
        std::fprintf(stderr, "the child ended with status %d; it said: %s\n", code, said.c_str());
    }
    fuzz::require(code != kRefusedWithoutWords, "every refusal says what is wrong");
    fuzz::require(code != kLibraryMessage, "no message of the C++ library reaches the host");
    fuzz::require(code == kPlayed || code == kRefusedInWords || code == kFaultReported,
                  "a child ends refused, played or with a fault reported");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    prepare(f, damaged(f.original, data, size));
    f.coverage.clear();
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        child(f);
    }
    fuzz::require(pid > 0, "a child can be made");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    f.coverage.takeUp();
    const std::string said = lastWords(f);
    f.folder.remove();
    judge(status, said);
    return 0;
}
