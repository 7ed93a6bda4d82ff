// Pattern files: the text-mode translation on the tricky files, what Load and Save leave behind,
// the files and heaps that cannot serve, a full file system and a file-size limit made real, and
// the platform's file calls underneath.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "fixture.h"
#include "host/run_data.h"

namespace {

namespace rd = yx::run_data;
namespace fs = std::filesystem;

// How long a child may take before it counts as hung.
constexpr unsigned kChildSeconds = 10;

// Runs `body` in a child process, which reports what went wrong as text (empty when nothing
// did). A child that hangs is stopped by an alarm, so that a blocking open fails the test instead
// of stalling the run.
std::string inChild(const std::function<std::string()>& body) {
    // The child writes to report[1] and the parent reads from report[0]. Each side closes the end
    // it does not use.
    int report[2];
    if (pipe(report) != 0) {
        return "no pipe";
    }
    std::fflush(nullptr);  // so that the child has no copy of output still to be written
    const pid_t child = fork();
    // The child works on a copy of the parent's memory. A load or save in `body` changes that copy
    // alone, so the caller's fixture is as it was when the next child starts. What `body` does to
    // files stays visible to the parent.
    if (child == 0) {
        close(report[0]);
        // Set after the fork, so the timer runs in the child only. SIGALRM has no handler here and
        // ends the child, which the parent then sees through WIFSIGNALED.
        alarm(kChildSeconds);
        const std::string failure = body();
        [[maybe_unused]] const ssize_t written = write(report[1], failure.data(), failure.size());
        // Leaves without running destructors, exit handlers or the rest of the test, which belong
        // to the parent.
        _exit(0);
    }
    // read() reports the end of the pipe only once no process holds a write end. If the parent
    // kept this one open, the loop below would never finish.
    close(report[1]);
    std::string failure;
    char chunk[256];
    // The pipe is emptied before waitpid: a child with a report larger than the pipe's buffer
    // would block in write() while the parent waited for it to exit.
    for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;) {
        failure.append(chunk, static_cast<std::size_t>(got));
    }
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Checked before the report is used, because a child that a signal stopped has usually written
    // nothing, and an empty report would pass for success.
    if (WIFSIGNALED(status)) {
        return "the child was stopped by signal " + std::to_string(WTERMSIG(status)) +
               (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    }
    return failure;
}

// The flush comes before good(), so that an error in writing the buffered bytes counts in the
// result. It also sends a short text in a single write, which the id maps under /proc need.
bool writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    return out.good();
}

// A file that cannot be opened reads as an empty text, so a comparison with a text that is not
// empty fails, as it should.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Base names only, without descending into folders. A set makes the comparison independent of the
// order in which the directory lists its entries.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// In a child: a user and mount namespace of its own with a 16 KB tmpfs over `folder`. False
// where the system does not allow unprivileged namespaces.
bool mountSmallFileSystem(const std::string& folder) {
    // Both ids are read before unshare: in the new user namespace they show as the overflow id
    // until the maps are written.
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    // The order matters. An unprivileged process may write gid_map only after setgroups is denied,
    // and the mount needs the rights that the new user namespace gives. The mount lives in the
    // child's own mount namespace, so it goes away with the child and the parent never sees it.
    return writeWhole("/proc/self/setgroups", "deny") &&
           writeWhole("/proc/self/uid_map", "0 " + uid + " 1") &&
           writeWhole("/proc/self/gid_map", "0 " + gid + " 1") &&
           mount("none", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
}

// A pattern of `count` groups, 4 bytes each.
std::string groups(int count) {
    // The player takes one group a frame, so groups(1500) is 6000 bytes and takes 1500 frames to
    // play.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "(r2)";
    }
    return text;
}

// The fixture of the pattern file tests: a Morphel object whose pattern object is the ship, so a
// played command shows as a change of the ship's position. The loaded state is read straight from
// the object's run data. Both references point to objects made through host().
class Files : public ModuleTest {
  protected:
    Files() : morphel(host().createMorphel("m")), ship(host().createObject("ship", 0, 0, 0)) {
        morphel.action(act::SetPatternObject, ship.record());
    }
    void load(const std::string& path) { morphel.actionWithText(act::LoadPattern, path); }
    void save(const std::string& path) { morphel.actionWithText(act::SavePattern, path); }
    std::int16_t size() const { return field(morphel, rd::patternSize); }
    std::int16_t pos() const { return field(morphel, rd::patternPos); }
    std::string text() const {
        // A size of -1 means that no text is loaded. Without the clamp it would turn into a huge
        // unsigned length.
        std::string bytes(static_cast<std::size_t>(size() > 0 ? size() : 0), '\0');
        // patternText holds only an offset; together with the module's instance as the selector it
        // makes the far pointer that the copy needs.
        win16::CopyFromFar(bytes.data(),
                           win16::MAKELP(module_.instance(), field(morphel, rd::patternText)), 0,
                           static_cast<win16::DWORD>(bytes.size()));
        return bytes;
    }
    // Looks through the whole event log, so a test that plays more than one pattern must clear the
    // logs in between or it finds the end of an earlier one.
    bool endRaised() const {
        for (const auto& e : host().events()) {
            if (e.code == yx::kPatternEndCode) {
                return true;
            }
        }
        return false;
    }
    // Runs the pattern and then handles the object once for each frame. The last group's frame is
    // not yet the end: the end shows in the frame after it, so n groups are played with n + 1
    // frames.
    void play(int frames) {
        morphel.action(act::RunPattern);
        for (int i = 0; i < frames; ++i) {
            morphel.handle();
        }
    }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& ship;
};

struct LoadCase {
    const char* name;
    std::string file;
    std::string loaded;  // the whole buffer, patternSize bytes
    // Where the ship stands after the play, starting from (0, 0): r adds to x, d adds to y and u
    // takes from y.
    std::int16_t x, y;
    // The byte at which the player comes to rest. If it equals the size, the pattern has ended; if
    // it is less, the player is stuck there and the pattern stays running.
    std::int16_t stopsAt;
};

// The size stays the file's byte count although each CR LF shrinks to one LF, so the tail keeps
// bytes from before the translation. The 8 bytes of "(r5\r\nd2)" become the 7 of "(r5\nd2)", and
// the old last byte, ')', remains as the eighth. The player stops on it at byte 7. In the rows
// with Ctrl-Z, the bytes from there on stay as they were in the file.
TEST_F(Files, LoadingTranslatesLikeTheTextModeOfThePlatform) {
    const LoadCase cases[] = {
        {"CR LF after a group", "(r5)\r\n", "(r5)\n\n", 5, 0, 4},
        {"CR LF inside a group leaves the last byte twice", "(r5\r\nd2)", "(r5\nd2))", 5, 2, 7},
        {"a lone LF", "(r5)\n", "(r5)\n", 5, 0, 4},
        {"Ctrl-Z", std::string("(u1)\x1a(d1)", 9), std::string("(u1)\x1a(d1)", 9), 0, -1, 4},
        {"Ctrl-Z after CR LF", std::string("(u1)\r\n\x1a(d1)", 11),
         std::string("(u1)\n\n\x1a(d1)", 11), 0, -1, 4},
        {"a final CR stays", "(u1)\r", "(u1)\r", 0, -1, 4},
        {"a CR before anything but LF stays", "(u1\r)", "(u1\r)", 0, -1, 5},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves every row: without these two lines the moves would add up and
        // endRaised() could find the event of an earlier row.
        ship.setPosition(0, 0);
        host().clearLogs();
        load(writeTestFile("p.txt", c.file));
        EXPECT_EQ(size(), static_cast<std::int16_t>(c.file.size()));
        EXPECT_EQ(text(), c.loaded);
        EXPECT_EQ(pos(), 0);
        EXPECT_EQ(morphel.condition(cnd::PatternLoaded), 1u);
        play(4);
        EXPECT_EQ(ship.x(), c.x);
        EXPECT_EQ(ship.y(), c.y);
        EXPECT_EQ(pos(), c.stopsAt);
        // Of these rows only the last one, "(u1\r)", is played to its end: it stops at 5, its
        // size. The others keep a byte outside a group, where no end is raised.
        const bool wellFormed = c.stopsAt == size();
        EXPECT_EQ(endRaised(), wellFormed);
        EXPECT_EQ(morphel.condition(cnd::PatternRunning), wellFormed ? 0u : 1u);
    }
}

// Save writes the bytes before the play position, not the loaded text. Right after a load the
// position is 0 and the file comes out empty. After two groups it is 9, and those 9 bytes become
// 10 in the file as the LF grows to CR LF.
TEST_F(Files, SaveWritesThePlayedPartWithLineFeedsAsCrLf) {
    load(writeTestFile("in.txt", "(r1)(u\n2)"));
    const std::string right_after_load = testFile("empty.txt");
    save(right_after_load);
    EXPECT_EQ(readTestFile(right_after_load), "");
    play(2);
    const std::string out = testFile("out.txt");
    save(out);
    EXPECT_EQ(readTestFile(out), "(r1)(u\r\n2)");
    EXPECT_EQ(field(morphel, rd::patternState), yx::kIdle);
    EXPECT_EQ(text(), "(r1)(u\n2)") << "saving keeps the text";
}

// Looking for the missing ')' takes the position one past the text: 8 for the 7 bytes of
// "(r1)(r2". For the long text, 32764 + 3 = 32767 bytes, one past is 32768, which a signed 16-bit
// field holds as -32768. Save has to fall back on the size in both cases.
TEST_F(Files, AnUnclosedLastGroupSavesTheWholeTextAndNothingPastIt) {
    struct Case {
        const char* name;
        std::string text;
        std::int16_t playedTo;
    };
    // The second text ends at byte 32767 inside a group, so the position wraps past 32767.
    const Case cases[] = {
        {"one past the text", "(r1)(r2", 8},
        {"wrapped below 0", groups(8191) + "(r1", -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(writeTestFile("in.txt", c.text));
        // One frame for each closed group and one for the unclosed one: 7 / 4 + 1 = 2, and 32767 /
        // 4 + 1 = 8192.
        play(static_cast<int>(c.text.size() / 4) + 1);
        ASSERT_EQ(pos(), c.playedTo);
        const std::string out = testFile("out.txt");
        save(out);
        const std::string saved = readTestFile(out);
        EXPECT_EQ(saved.size(), c.text.size());
        // Compared as a truth value, so that a mismatch does not print two texts of 32 KB.
        EXPECT_TRUE(saved == c.text);
    }
}

TEST_F(Files, AFullFileSystemKeepsTheOldFileWhole) {
    const std::string disk = testFile("disk");
    fs::create_directories(disk);
    load(writeTestFile("new.pat", groups(1500)));  // 6000 bytes: two pages more than are free
    // Save writes only what was played, so the whole text must be behind the position before the
    // disk is tried.
    play(1501);
    ASSERT_EQ(pos(), 6000);
    const std::string old = groups(500);
    // The text is loaded and played before the fork, and the child inherits it. The small file
    // system must be mounted before the target is written, since the mount hides what the folder
    // held.
    const std::string failure = inChild([&]() -> std::string {
        if (!mountSmallFileSystem(disk)) {
            return "unshare";
        }
        const std::string target = disk + "/saved.pat";
        // With 4 KB pages the file system has four: the old text of 2000 bytes takes one and the
        // filler two. One is left, and a new file of 6000 bytes needs two.
        if (!writeWhole(target, old) || !writeWhole(disk + "/filler", std::string(8192, 'f'))) {
            return "the small file system did not take its first files";
        }
        save(target);
        if (readWhole(target) != old) {
            return "the old file was not kept: " + std::to_string(readWhole(target).size()) +
                   " bytes";
        }
        if (namesIn(disk) != std::set<std::string>{"saved.pat", "filler"}) {
            return "a file was left beside the target";
        }
        // With the filler gone there is room for the new file. This second save also shows that
        // the failed one left the text and the position in place.
        fs::remove(disk + "/filler");
        save(target);
        return readWhole(target) == groups(1500) ? "" : "a save with room did not replace it";
    });
    // "unshare" is the child's mark for a system without the needed namespaces, not a failure of
    // the save.
    if (failure == "unshare") {
        GTEST_SKIP() << "user namespaces are not allowed here; the file-size limit test stands in";
    }
    EXPECT_EQ(failure, "");
}

// The limit of 4096 bytes lies between the old file's 2000 bytes and the new text's 6000, so the
// save fails partway through its data. This needs no special rights, unlike the small file system.
TEST_F(Files, AFileSizeLimitKeepsTheOldFileWhole) {
    load(writeTestFile("new.pat", groups(1500)));
    play(1501);
    const std::string target = writeTestFile("saved.pat", groups(500));
    const std::string failure = inChild([&]() -> std::string {
        const rlimit limit{4096, 4096};
        // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write fail with
        // an error that the save can act on.
        signal(SIGXFSZ, SIG_IGN);
        // Set in the child only, because a lowered hard limit cannot be raised again without
        // privilege and would hold for the tests that follow.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return "no file-size limit";
        }
        save(target);
        if (readWhole(target) != groups(500)) {
            return "the old file was not kept";
        }
        if (namesIn(fs::path(target).parent_path().string()) !=
            std::set<std::string>{"saved.pat", "new.pat"}) {
            return "a file was left beside the target";
        }
        return "";
    });
    EXPECT_EQ(failure, "");
}

TEST_F(Files, AFifoADirectoryOrADeviceLoadsAsAFileThatCannotBeOpened) {
    const std::string fifo = testFile("fifo");
    // A FIFO left by an earlier run would make mkfifo fail.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = testFile("folder");
    fs::create_directories(folder);
    for (const std::string& name : {fifo, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        // A text is loaded first, so the checks also show that the failed load frees the old block
        // and clears its offset.
        load(writeTestFile("first.txt", "(r1)"));
        // Opening a FIFO to read waits for a writer, and /dev/zero has no end. Either could hang
        // the run, hence the child and its alarm.
        const std::string failure = inChild([&]() -> std::string {
            load(name);
            return size() == -1 && field(morphel, rd::patternText) == 0 && heap().usedBlocks == 0
                       ? ""
                       : "it loaded as a text of " + std::to_string(size()) + " bytes";
        });
        EXPECT_EQ(failure, "");
    }
}

TEST_F(Files, SavingToAFifoOrADirectoryWritesNothingAndWaitsForNothing) {
    const std::string fifo = testFile("fifo");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = testFile("folder");
    fs::create_directories(folder);
    load(writeTestFile("in.txt", "(r1)"));
    // Moves the position past the group, so that the save has bytes to write.
    play(2);
    for (const std::string& name : {fifo, folder}) {
        SCOPED_TRACE(name);
        // The body reports nothing itself: only a hang or a crash fails here. What the saves left
        // on disk is checked by the parent after the loop.
        EXPECT_EQ(inChild([&]() -> std::string {
                      save(name);
                      return "";
                  }),
                  "");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(namesIn(testFile("")), (std::set<std::string>{"fifo", "folder", "in.txt"}));
}

// A failed load still drops the old text and counts as loaded. With a size of -1 the player
// neither moves nor ends: the pattern stays running without an end event, unlike an empty file,
// whose size is 0.
TEST_F(Files, AMissingFileLeavesNoTextButPatternLoaded) {
    load(writeTestFile("first.txt", "(r1)"));
    load(testFile("missing.txt"));
    EXPECT_EQ(size(), -1);
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(morphel.condition(cnd::PatternLoaded), 1u);
    EXPECT_EQ(morphel.expression(xpr::CountCommands), 0u);
    play(3);
    EXPECT_EQ(morphel.condition(cnd::PatternRunning), 1u);
    EXPECT_FALSE(endRaised());
    EXPECT_EQ(heap().usedBlocks, 0) << "the old text was freed";
}

// A size of 0 with no block behind it is a loaded text of no bytes. The position is at the end
// from the start, so the first frame raises the end.
TEST_F(Files, AnEmptyFileHoldsNoBufferAndEndsAtOnce) {
    load(writeTestFile("empty.txt", ""));
    EXPECT_EQ(size(), 0);
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(heap().usedBlocks, 0);
    play(1);
    EXPECT_TRUE(endRaised());
    EXPECT_EQ(morphel.condition(cnd::PatternRunning), 0u);
}

// 32767 is the largest size that a signed 16-bit field can hold. The refusal one byte above it
// also frees the 32767 bytes loaded just before.
TEST_F(Files, FilesTooLargeForA16BitSizeAreRefusedUnread) {
    load(writeTestFile("largest.txt", std::string(32767, 'x')));
    EXPECT_EQ(size(), 32767);
    load(writeTestFile("too-large.txt", std::string(32768, 'x')));
    EXPECT_EQ(size(), -1);
    EXPECT_EQ(heap().usedBlocks, 0);
    // 65541 has 5 as its low 16 bits, so a size that was merely cut would look like a good text of
    // 5 bytes.
    load(writeTestFile("wraps.txt", std::string(65536 + 5, 'x')));
    EXPECT_EQ(size(), -1) << "not cut to its low 16 bits";
}

TEST_F(Files, AFileWhoseBufferTheHeapCannotSupplyLeavesNoText) {
    load(writeTestFile("old.txt", "(r1)"));
    // Armed only after the first load, so the old text has its buffer and the failure falls on the
    // new one. Neither text may be left: the ship would move under either.
    win16::FailLocalAllocAfter(1);
    load(writeTestFile("new.txt", "(r2)"));
    EXPECT_EQ(size(), -1);
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(heap().usedBlocks, 0);
    play(2);
    EXPECT_EQ(ship.x(), 0);
}

TEST_F(Files, SavingWhereNoFileCanBeMadeEndsThePatternAndKeepsTheText) {
    load(writeTestFile("in.txt", "(r1)"));
    play(1);
    // The folders do not exist, so no file can be created. The save still leaves the pattern idle
    // and the reference marked for a reset, with the text in memory unharmed.
    save(testFile("no/such/folder/out.txt"));
    EXPECT_EQ(field(morphel, rd::patternState), yx::kIdle);
    EXPECT_EQ(field(morphel, rd::resetReference), 1);
    EXPECT_EQ(text(), "(r1)");
}

TEST_F(Files, LoadLeavesTheObjectsOtherFieldsAlone) {
    // Gives the fields values that a load could disturb, before the load takes place.
    morphel.actionWithText(act::RunCommand, "e4");
    morphel.action(act::DirectionsIgnore);
    load(writeTestFile("in.txt", "(r1)"));
    EXPECT_EQ(field(morphel, rd::lastEventId), 4);
    EXPECT_EQ(field(morphel, rd::directionMode), yx::kIgnore);
    EXPECT_EQ(field(morphel, rd::patternObject), ship.record());
}

// The platform's file calls, as a module sees them: handles, return conventions and the
// replacement of a file made by _lcreat.
class PlatformFiles : public ModuleTest {
  protected:
    PlatformFiles()
        : block_(win16::GlobalAlloc(win16::GMEM_ZEROINIT, 1024)), far_(win16::GlobalLock(block_)) {}
    ~PlatformFiles() override { win16::GlobalFree(block_); }
    // A far copy of `text` at `at` in the test's block.
    win16::SEGPTR far(const std::string& text, win16::WORD at = 0) {
        // The count takes in the closing NUL, which ends a path for the file calls. Calls with the
        // default `at` overwrite each other's text, so a far pointer is good only until the next
        // one.
        win16::CopyToFar(far_, at, text.c_str(), static_cast<win16::DWORD>(text.size() + 1));
        return far_ + at;
    }
    // Takes a count because bytes that were read from a file have no closing NUL.
    std::string farBytes(win16::WORD at, win16::WORD count) const {
        std::string out(count, '\0');
        win16::CopyFromFar(out.data(), far_, at, count);
        return out;
    }
    // _lread and _lwrite return an unsigned count, so the signed error value is converted once for
    // the comparisons.
    static constexpr win16::UINT kError = static_cast<win16::UINT>(win16::HFILE_ERROR);

  private:
    // Must stay ahead of far_: members are initialised in the order of their declaration, and far_
    // is the locked address of this block.
    win16::HGLOBAL block_;
    win16::SEGPTR far_;
};

TEST_F(PlatformFiles, ReadingKeepsTheReturnConventions) {
    const std::string path = writeTestFile("in.txt", "hello");
    EXPECT_EQ(win16::_lopen(far(testFile("missing")), win16::OF_READ), win16::HFILE_ERROR);
    EXPECT_EQ(win16::_lopen(far(path), 3), win16::HFILE_ERROR) << "no such access";
    const win16::HFILE file = win16::_lopen(far(path), win16::OF_READ);
    ASSERT_GE(file, 5) << "handles 0 to 4 are the standard devices'";
    // The position goes to 5, the length of "hello", and then back 4 to 1. The refused seek leaves
    // it there, so the read that asks for 100 bytes gets the 4 of "ello".
    EXPECT_EQ(win16::_llseek(file, 0, win16::FILE_END), 5);
    EXPECT_EQ(win16::_llseek(file, -4, win16::FILE_CURRENT), 1);
    EXPECT_EQ(win16::_llseek(file, 0, 7), win16::HFILE_ERROR) << "no such origin";
    // The buffer lies at 512, apart from the path at 0. far("") puts only a NUL there, so the text
    // found afterwards came from the file.
    EXPECT_EQ(win16::_lread(file, far("", 512), 100), 4u);
    EXPECT_EQ(farBytes(512, 4), "ello");
    EXPECT_EQ(win16::_lread(file, far("", 512), 100), 0u) << "the end of the file";
    EXPECT_EQ(win16::_lwrite(file, far("x"), 1), kError) << "opened for reading";
    EXPECT_EQ(win16::_lclose(file), 0);
    EXPECT_EQ(win16::_lclose(file), win16::HFILE_ERROR) << "closed twice";
    EXPECT_EQ(win16::_lread(file, far(""), 1), kError);
}

TEST_F(PlatformFiles, ACreatedFileReplacesTheOldOneOnlyWhenClosedWhole) {
    const std::string path = writeTestFile("target.txt", "old text");
    // Differs from the 0644 that a new file gets under the common umask of 022, so the check below
    // can tell a kept mode from a fresh one.
    chmod(path.c_str(), 0640);
    const std::string link = testFile("link.txt");
    fs::remove(link);
    fs::create_symlink(path, link);
    const win16::HFILE file = win16::_lcreat(far(link), win16::ATTR_NORMAL);
    ASSERT_NE(file, win16::HFILE_ERROR);
    EXPECT_EQ(win16::_lwrite(file, far("new text, longer"), 16), 16u);
    EXPECT_EQ(readTestFile(path), "old text") << "until it is closed";
    // A write of 0 bytes cuts the file at the position: of the 16 bytes written, the first 9, "new
    // text,", remain.
    EXPECT_EQ(win16::_llseek(file, 9, win16::FILE_BEGIN), 9);
    EXPECT_EQ(win16::_lwrite(file, far(""), 0), 0u) << "a count of 0 sets the length";
    EXPECT_EQ(win16::_lclose(file), 0);
    EXPECT_EQ(readTestFile(path), "new text,");
    EXPECT_TRUE(fs::is_symlink(link)) << "the file that the link names was replaced";
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(namesIn(fs::path(path).parent_path().string()),
              (std::set<std::string>{"target.txt", "link.txt"}));

    const win16::HFILE cut = win16::_lcreat(far(path), win16::ATTR_NORMAL);
    // The first write after this succeeds and the second fails. That one failure is enough for the
    // close to refuse the replacement, although 5 bytes were written well.
    win16::FailCallAfter(win16::PlatformCall::Lwrite, 2);
    EXPECT_EQ(win16::_lwrite(cut, far("whole"), 5), 5u);
    EXPECT_EQ(win16::_lwrite(cut, far("lost"), 4), kError);
    EXPECT_EQ(win16::_lclose(cut), win16::HFILE_ERROR) << "the replacement did not take place";
    EXPECT_EQ(readTestFile(path), "new text,");
    EXPECT_EQ(namesIn(fs::path(path).parent_path().string()),
              (std::set<std::string>{"target.txt", "link.txt"}));
}

// A new file gets the modes every other new file of the process gets under the same umask; a
// replaced file keeps its own (the case above).
TEST_F(PlatformFiles, ANewFileGetsReadAndWriteForAllLessTheUmask) {
    // The mode is 0666 without the bits of the umask: 027 takes write from the group and
    // everything from others, which leaves 0640.
    const struct {
        mode_t umask, mode;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        const std::string path = testFile("new.pat");
        // The file of the row before must go, since a replaced file would keep its old mode.
        fs::remove(path);
        const mode_t saved = umask(c.umask);
        const win16::HFILE file = win16::_lcreat(far(path), win16::ATTR_NORMAL);
        // Put back before the assertion, which may leave the test, so that no other test runs
        // under this umask. The mode must therefore follow from the umask at _lcreat, not the one
        // at _lclose.
        umask(saved);
        ASSERT_NE(file, win16::HFILE_ERROR);
        EXPECT_EQ(win16::_lclose(file), 0);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
}

TEST_F(PlatformFiles, ANewReadOnlyFileIsMadeAndCannotBeCreatedOver) {
    const std::string path = testFile("new.txt");
    fs::remove(path);
    const win16::HFILE file = win16::_lcreat(far(path), win16::ATTR_READONLY);
    EXPECT_EQ(win16::_lwrite(file, far("kept"), 4), 4u) << "the handle itself may write";
    EXPECT_EQ(win16::_lclose(file), 0);
    EXPECT_EQ(readTestFile(path), "kept");
    // Root passes the permission checks of the file system, so the refusal is expected of other
    // users only.
    if (getuid() != 0) {
        EXPECT_EQ(win16::_lcreat(far(path), win16::ATTR_NORMAL), win16::HFILE_ERROR);
    }
    chmod(path.c_str(), 0600);
}

}  // namespace
