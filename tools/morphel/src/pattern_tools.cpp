// Pattern checks and pattern paths.
#include "morphel/pattern_tools.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "host/run_data.h"
#include "morphel/host.h"
#include "morphel/output.h"

namespace morphel {
namespace {

constexpr std::size_t kLongestGroup = yx::run_data::kCommandCapacity;
constexpr int kFrameLimit = 100000;
const std::string kActing = "abdelru0123456789+-";

std::string shown(unsigned char c) {
    switch (c) {
        case ' ':
            return "a blank";
        case '\n':
            return "a line feed (LF)";
        case '\r':
            return "a carriage return (CR)";
        case 26:
            return "a Ctrl-Z";
        case '\t':
            return "a tab";
        default:
            break;
    }
    char text[32];
    if (c < 32 || c > 126) {
        std::snprintf(text, sizeof text, "the byte 0x%02X", c);
    } else {
        std::snprintf(text, sizeof text, "'%c'", c);
    }
    return text;
}

// The loader's text-mode reading, with what it did noted.
std::string translate(const std::string& file, std::vector<std::string>& notes) {
    std::string text = file;
    std::size_t out = 0, in = 0;
    for (; in < file.size() && file[in] != 26; ++in) {
        if (file[in] == '\r' && in + 1 < file.size() && file[in + 1] == '\n') {
            notes.push_back("file byte " + std::to_string(in) +
                            ": a CR LF pair; loading drops the CR and keeps the LF");
            continue;
        }
        text[out++] = file[in];
    }
    if (in < file.size()) {
        notes.push_back(
            "file byte " + std::to_string(in) +
            ": a Ctrl-Z; loading stops translating there and keeps it and what follows");
    }
    if (out < in) {
        std::string tail;
        for (std::size_t i = out; i < in; ++i) {
            tail += shown(static_cast<unsigned char>(text[i])) + (i + 1 < in ? ", " : "");
        }
        notes.push_back("the text is " + std::to_string(out) + " bytes once translated, but the " +
                        "buffer keeps the file's length; text bytes " + std::to_string(out) +
                        " to " + std::to_string(in - 1) +
                        " keep the file's own bytes there: " + tail);
    }
    return text;
}

struct Walk {
    int groups = 0;
    bool ends = false;
    std::string stop;
};

Walk walkGroups(const std::string& text, std::vector<std::string>& notes) {
    Walk w;
    std::set<unsigned char> idle;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] != '(') {
            w.stop = "text byte " + std::to_string(pos) + ": " +
                     shown(static_cast<unsigned char>(text[pos])) +
                     " where a group should open; the player stops there for good, Running, "
                     "with no end event";
            notes.push_back(w.stop);
            return w;
        }
        const std::size_t close = text.find(')', pos + 1);
        const std::size_t end = close == std::string::npos ? text.size() : close;
        if (end - pos - 1 > kLongestGroup) {
            notes.push_back("group " + std::to_string(w.groups + 1) + " at text byte " +
                            std::to_string(pos) + " holds " + std::to_string(end - pos - 1) +
                            " characters; only the first " + std::to_string(kLongestGroup) +
                            " are carried out");
        }
        for (std::size_t i = pos + 1; i < end; ++i) {
            if (kActing.find(text[i]) == std::string::npos) {
                idle.insert(static_cast<unsigned char>(text[i]));
            }
        }
        ++w.groups;
        if (close == std::string::npos) {
            w.stop = "group " + std::to_string(w.groups) + " at text byte " + std::to_string(pos) +
                     " is never closed; it plays, and then the player stays Running past the "
                     "end, with no end event";
            notes.push_back(w.stop);
            return w;
        }
        pos = close + 1;
    }
    if (!idle.empty()) {
        std::string list;
        for (const unsigned char c : idle) {
            list += (list.empty() ? "" : ", ") + shown(c);
        }
        notes.push_back("characters that do nothing inside groups: " + list);
    }
    w.ends = true;
    return w;
}

// Sets `object` as m's pattern object, loads the file into m and starts playing it.
void playOn(MorphelObject& m, const HostObject& object, const std::string& path) {
    m.action(action::SetPatternObject, object.record());
    m.actionWithText(action::LoadPattern, path);
    m.action(action::RunPattern);
}

// Plays the file through the module: the frame whose step raises the end event, or 0.
int playThroughModule(const std::string& path, const Module& module, int frames) {
    Runtime runtime(module);
    HostObject& object = runtime.createObject("object");
    MorphelObject& m = runtime.createMorphel("m");
    int ended = 0, frame = 0;
    runtime.setEventLines([&](MorphelObject&, WORD code, std::int32_t) {
        if (code == condition::PatternEnd && ended == 0) {
            ended = frame;
        }
    });
    playOn(m, object, path);
    for (frame = 1; frame <= frames && ended == 0; ++frame) {
        m.handle();
    }
    runtime.setEventLines(nullptr);
    return ended;
}

}  // namespace

PatternFile readPatternFile(const std::string& path) {
    PatternFile file;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        file.state = PatternFile::State::Missing;
        file.reason = "the file is missing";
        return file;
    }
    if (std::filesystem::is_directory(status)) {
        file.state = PatternFile::State::Folder;
        file.reason = "it is a folder, not a file";
        return file;
    }
    std::ifstream in(path, std::ios::binary);
    if (in) {
        file.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (!in && !in.eof()) {
        file.state = PatternFile::State::Unreadable;
        file.reason = std::string("the file cannot be read (") + std::strerror(errno) + ")";
    }
    return file;
}

PatternReport analysePattern(const std::string& fileBytes) {
    PatternReport report;
    if (fileBytes.size() > kLargestPatternFile) {
        report.loads = false;
        report.stop = "the file holds " + std::to_string(fileBytes.size()) +
                      " bytes; Load Pattern refuses files of " +
                      std::to_string(kLargestPatternFile + 1) +
                      " bytes or more and leaves no text: Run Pattern then stays Running with no "
                      "movement and no end event";
        report.lines.push_back(report.stop);
        return report;
    }
    if (fileBytes.empty()) {
        report.lines.push_back("the file is empty: Run Pattern raises the end event at once");
    }
    const std::string text = translate(fileBytes, report.lines);
    const Walk walk = walkGroups(text, report.lines);
    report.groups = walk.groups;
    report.plays = walk.ends;
    report.stop = walk.stop;
    report.endFrame = walk.ends ? walk.groups + 1 : 0;
    return report;
}

PatternReport checkPattern(const std::string& fileBytes, const Module& module,
                           const std::string& scratchFolder) {
    PatternReport report = analysePattern(fileBytes);
    if (!report.loads) {
        return report;
    }
    // The module loads files by name. The process's own name for the copy keeps checks that run
    // side by side from playing each other's file.
    const std::string scratch =
        scratchFolder + "/morphel-pattern-check-" + std::to_string(getpid()) + ".pat";
    writeWholeFile(scratch, fileBytes);
    const int ended = playThroughModule(scratch, module, report.groups + 3);
    std::filesystem::remove(scratch);
    if (ended != report.endFrame) {
        report.lines.push_back("the module disagrees: its end event came in frame " +
                               std::to_string(ended));
        report.plays = ended != 0;
    }
    report.lines.push_back(std::to_string(report.groups) + " group(s) played; " +
                           (report.plays
                                ? "the end event comes in frame " + std::to_string(report.endFrame)
                                : std::string("the end event never comes")));
    return report;
}

RunResult tracePattern(const std::string& path, const Module& module, std::int16_t x,
                       std::int16_t y) {
    RunResult result;
    Runtime runtime(module);
    HostObject& object = runtime.createObject("object", x, y, 0);
    MorphelObject& m = runtime.createMorphel("m");
    int frame = 0;
    bool ended = false;
    runtime.setEventLines([&](MorphelObject&, WORD code, std::int32_t value) {
        result.events.push_back(
            TraceEvent{frame, "m", code, value, {}, object.x(), object.y(), true});
        ended = ended || code == condition::PatternEnd;
    });
    playOn(m, object, path);
    ObjectTrack& track = result.tracks.emplace_back();
    track.name = "object";
    const auto sample = [&](int at) {
        track.states.push_back(ObjectState{at, object.x(), object.y(), object.direction(),
                                           object.hotSpotX(), object.hotSpotY()});
    };
    sample(0);
    for (frame = 1; frame <= kFrameLimit && !ended; ++frame) {
        const DWORD before = m.expression(expression::Position);
        m.handle();
        sample(frame);
        result.frames = frame;
        if (!ended && m.expression(expression::Position) == before) {
            break;  // stalled: the position in the text no longer moves
        }
    }
    runtime.setEventLines(nullptr);
    return result;
}

}  // namespace morphel
