// Pattern checks and pattern paths: the lint's reading of a file, and the module's play of it on
// a scratch run object of its own, compared.
#include "morphel/pattern_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "morphel/trace.h"
#include "morphel/words.h"

namespace morphel {
namespace {

// A file holds at most one group for every two of its bytes, so the player has ended or stopped
// within this many frames.
constexpr int kScratchFrames = static_cast<int>(kLargestPatternFile / 2) + 3;

// Called once a regular file and a folder have been ruled out; what none of the tests knows gets
// the general words at the end.
std::string kindOf(const struct stat& info) {
    return S_ISFIFO(info.st_mode)   ? "a FIFO"
           : S_ISCHR(info.st_mode)  ? "a device"
           : S_ISBLK(info.st_mode)  ? "a device"
           : S_ISSOCK(info.st_mode) ? "a socket"
                                    : "not a regular file";
}

// Reads the whole of an open regular file.
bool readAll(int fd, std::string& bytes) {
    char chunk[8192];
    for (;;) {
        // read() may give fewer bytes than asked for, so only 0 means the end. A call broken off
        // by a signal is made again. On failure errno is left for the caller, and bytes may hold
        // the part already read.
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// A scratch run object of the module's own, with an object for its pattern to move: what the
// module does with a file is learnt here, through its exports, and never from the text.
class Scratch {
  public:
    Scratch(const std::string& path, const Module& module, const std::string& objectName,
            std::int16_t x = 0, std::int16_t y = 0)
        : runtime_(std::make_unique<Runtime>(module)),
          object_(runtime_->createObject(objectName, x, y, 0)),
          morphel_(runtime_->createMorphel("scratch")) {
        morphel_.action(action::SetPatternObject, object_.record());
        morphel_.actionWithText(action::LoadPattern, path);
        morphel_.action(action::RunPattern);
    }
    // While a fault of the module unwinds, its state is not known: nothing calls it again.
    ~Scratch() {
        // The count is compared with the one taken at construction, so only an exception thrown
        // since then matters. release() gives the runtime up without destroying it, which keeps
        // its destructor from running.
        if (std::uncaught_exceptions() > unwinding_) {
            static_cast<void>(runtime_.release());
        } else {
            // The event handlers hold references to locals of the caller that are declared after
            // the Scratch and so die before it. The handler is dropped first, or an event raised
            // while the runtime is taken down would write to them.
            runtime_->setEventLines(nullptr);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    Runtime& runtime() { return *runtime_; }
    HostObject& object() { return object_; }
    MorphelObject& morphel() { return morphel_; }
    int position() { return static_cast<int>(morphel_.expression(expression::Position)); }

  private:
    // Must stay above the two references: members are built in the order of declaration, and both
    // objects are made by this runtime.
    std::unique_ptr<Runtime> runtime_;
    HostObject& object_;
    MorphelObject& morphel_;
    int unwinding_ = std::uncaught_exceptions();
};

std::string groupsPlayed(int groups) {
    return std::to_string(groups) + " group(s) played";
}

// What the module did, said when it is not what the text reads.
std::string moduleSays(const ModulePlay& play) {
    return play.endFrame > 0
               ? "its end event came in frame " + std::to_string(play.endFrame)
               : "it raised no end event and stopped at group " + std::to_string(play.position);
}

// The text's findings come first, then the module's play. When the play is not known the list ends
// there, since a count of groups would mean nothing.
void addLines(PatternReport& r, const ModulePlay& play) {
    r.lines = folded(r.lint.findings);
    if (!r.known) {
        r.lines.push_back(
            "the module's heap had no room for a copy of the text to play: what it does with "
            "the file is not known");
        return;
    }
    if (!r.agrees) {
        r.lines.push_back("the module disagrees with this reading of the text: " +
                          moduleSays(play));
    }
    r.lines.push_back(groupsPlayed(r.groups) + "; " +
                      (r.plays ? "the end event comes in frame " + std::to_string(r.endFrame)
                               : std::string("the end event never comes")));
}

}  // namespace

PatternFile readPatternFile(const std::string& path) {
    PatternFile file;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // ENOTDIR counts as missing too: in a/b, where a is a plain file, there is no b to find.
        // Any other error means that something kept the path from being looked at.
        file.state = errno == ENOENT || errno == ENOTDIR ? PatternFile::State::Missing
                                                         : PatternFile::State::Unreadable;
        file.reason = file.state == PatternFile::State::Missing
                          ? "the file is missing" + missingFileHint(path)
                          : std::string("the file cannot be read (") + std::strerror(errno) + ")";
        return file;
    }
    if (S_ISDIR(info.st_mode)) {
        file.state = PatternFile::State::Folder;
        file.reason = "it is a folder, not a file";
        return file;
    }
    // Only a regular file is opened, since opening a FIFO could wait for a writer and a device may
    // act on it. The path can change after stat(), so O_NONBLOCK keeps even then from waiting, and
    // fstat() looks again at what was really opened before the flag is taken off and the bytes are
    // read.
    const int fd = S_ISREG(info.st_mode)
                       ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                       : -1;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 && readAll(fd, file.bytes)) {
        close(fd);
        return file;
    }
    // Kept before close(), which may change errno.
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    // info describes the opened file if fstat() got that far, else the path as stat() saw it, so a
    // file swapped for a FIFO in between is still named for what it is.
    if (!S_ISREG(info.st_mode)) {
        file.state = PatternFile::State::Special;
        file.reason = "it is " + kindOf(info) + ", and Load Pattern opens regular files only";
    } else {
        file.state = PatternFile::State::Unreadable;
        file.reason = std::string("the file cannot be read (") + std::strerror(error) + ")";
    }
    // A read that failed halfway has left some bytes; no caller may take them for the file.
    file.bytes.clear();
    return file;
}

ModulePlay playOnScratch(const std::string& path, const Module& module) {
    Scratch scratch(path, module, "scratch");
    ModulePlay play;
    play.commands = static_cast<int>(scratch.morphel().expression(expression::CountCommands));
    // Declared ahead of the handler, which reads it by reference: an event gets the number of the
    // frame being handled when it arrives. The handler is set after the Scratch has loaded and
    // started the pattern, so events raised by that do not count.
    int frame = 0;
    scratch.runtime().setEventLines([&](MorphelObject&, WORD code, std::int32_t) {
        if (code == condition::PatternEnd) {
            play.endFrame = frame;
        } else {
            play.didAnything = true;
        }
    });
    const HostObject& o = scratch.object();
    int still = 0;
    // Ends at the end event, after two frames in a row that leave the position where it was, or at
    // the frame limit. A frame that moves the position sets the count back to 0.
    for (frame = 1; frame <= kScratchFrames && play.endFrame == 0 && still < 2; ++frame) {
        const int before = scratch.position();
        // Copied, because o is the live object and handle() may move it.
        const std::int16_t x = o.x(), y = o.y(), direction = o.direction();
        scratch.morphel().handle();
        play.didAnything =
            play.didAnything || o.x() != x || o.y() != y || o.direction() != direction;
        still = scratch.position() == before ? still + 1 : 0;
    }
    play.position = scratch.position();
    return play;
}

PatternReport checkPattern(const std::string& fileBytes, const std::string& path,
                           const Module& module) {
    PatternReport r;
    r.lint = lintPatternFile(fileBytes);
    // A refused file is never given to the module: the report holds the text's findings alone.
    r.loads = !r.lint.refused;
    r.stop = r.lint.stop;
    if (!r.loads) {
        r.lines = folded(r.lint.findings);
        return r;
    }
    const ModulePlay play = playOnScratch(path, module);
    r.plays = play.endFrame > 0;
    r.endFrame = play.endFrame;
    // The end comes in the frame after the last group: three groups play in frames 1 to 3 and the
    // event comes in frame 4, so 4 - 1 = 3. Without an end, the position names the group it
    // stopped at, so stopping at group 3 means 2 were played.
    r.groups = r.plays ? play.endFrame - 1 : play.position - 1;
    r.playsNothing = !r.plays && !play.didAnything;
    // No commands, though the text has closed groups, and no effect at all: the text was never
    // loaded, so the play says nothing about the file. A text without closed groups has 0 commands
    // rightly and stays known.
    r.known = !(play.commands == 0 && r.lint.closedGroups > 0 && r.playsNothing);
    // An unknown play counts as agreeing, so that it is not reported as a quarrel with the text.
    // Otherwise the number of commands, the end and the groups played must all match.
    r.agrees = !r.known || (play.commands == r.lint.closedGroups && r.plays == r.lint.ends &&
                            r.groups == r.lint.groupsPassed);
    if (!r.agrees) {
        // Where the two differ, the module's play decides: the reason read from the text is
        // replaced, or emptied if the end did come.
        r.stop = r.plays ? "" : "the module stops at group " + std::to_string(play.position);
    }
    addLines(r, play);
    return r;
}

RunResult tracePattern(const std::string& path, const Module& module, std::int16_t x,
                       std::int16_t y) {
    // "walk/left.txt" gives "left.txt". Without a slash rfind() gives npos, and npos + 1 wraps to
    // 0, so the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    Scratch scratch(path, module, name, x, y);
    const EventNames names(module);
    RunResult result;
    int frame = 0;
    bool ended = false;
    const HostObject& o = scratch.object();
    scratch.runtime().setEventLines([&](MorphelObject&, WORD code, std::int32_t value) {
        result.events.push_back(
            TraceEvent{frame, "", code, value, names(code, value), {}, o.x(), o.y(), true});
        ended = ended || code == condition::PatternEnd;
    });
    // A reference into the vector: adding another track while it is in use could move the tracks
    // and leave it dangling.
    ObjectTrack& track = result.tracks.emplace_back();
    track.name = name;
    const auto sample = [&](int at) {
        track.states.push_back(
            ObjectState{at, o.x(), o.y(), o.direction(), o.hotSpotX(), o.hotSpotY(), false});
    };
    // The start is a state of its own, frame 0, so a run of N frames holds N + 1 states and
    // states[i] is that of frame i.
    sample(0);
    for (frame = 1; frame <= kScratchFrames && !ended; ++frame) {
        const int before = scratch.position();
        scratch.morphel().handle();
        sample(frame);
        result.frames = frame;
        // The still frame has been sampled and counted already. The end is tested first, so a
        // frame that raised it is not taken for a stall.
        if (!ended && scratch.position() == before) {
            break;  // stalled: the position in the text no longer moves
        }
    }
    return result;
}

}  // namespace morphel
