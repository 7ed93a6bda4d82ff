// "Load Pattern" and "Save Pattern": one open, one read or write, one close, in text form.
//
// The file name is handed to open exactly as the event line gives it: opening the file that the
// game names is what these actions are for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"
#include "pattern/text.h"

namespace yx {
namespace {

namespace rd = run_data;
using std::int16_t;

// The largest text that a signed 16-bit size can describe.
constexpr long kLargestText = 32767;
constexpr int16_t kNoText = -1;
constexpr char kCtrlZ = 26;

std::string fileName(SEGPTR text) {
    std::string name(static_cast<std::size_t>(win16::lstrlen(text)), '\0');
    win16::CopyFromFar(name.data(), text, 0, static_cast<DWORD>(name.size()));
    return name;
}

long fileLength(int fd) {
    struct stat info {};
    return fd >= 0 && fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The platform's text mode on reading, in place: a CR right before an LF is dropped, up to the
// first Ctrl-Z. The translated text fills the front; every byte after its end keeps the byte that
// the file holds at that position.
void translateFromTextFile(char* bytes, std::size_t length) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < length && bytes[in] != kCtrlZ; ++in) {
        if (bytes[in] == '\r' && in + 1 < length && bytes[in + 1] == '\n') {
            continue;
        }
        bytes[out++] = bytes[in];
    }
}

// The platform's text mode on writing: every LF goes out as CR LF.
std::string translateToTextFile(const char* bytes, std::size_t length) {
    std::string out;
    out.reserve(length + length / 8);
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n') {
            out += '\r';
        }
        out += bytes[i];
    }
    return out;
}

// Reads the file into a fresh buffer of its length and installs it. A file that did not open,
// one too large for a 16-bit size, and one whose buffer the heap cannot supply all leave the
// run object with no text (patternSize -1), which nothing reads.
void loadText(SEGPTR run, int fd) {
    const long length = fileLength(fd);
    if (length < 0 || length > kLargestText) {
        replacePatternText(run, 0, kNoText);
        return;
    }
    // The old text goes first, so that its room can serve the new one.
    replacePatternText(run, 0, 0);
    if (length == 0) {
        return;
    }
    const WORD buffer = win16::LocalAlloc(win16::LPTR, static_cast<WORD>(length));
    if (buffer == 0) {
        replacePatternText(run, 0, kNoText);
        return;
    }
    replacePatternText(run, buffer, static_cast<int16_t>(length));
    char* bytes = reinterpret_cast<char*>(win16::MapFar(
        win16::NearToFar(buffer), 0, static_cast<DWORD>(length), win16::Access::Write));
    const ssize_t got = read(fd, bytes, static_cast<std::size_t>(length));
    translateFromTextFile(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
}

void endWithIdle(SEGPTR run) {
    Set(run, rd::patternState, WORD{kIdle});
    Set(run, rd::resetReference, WORD{1});
}

}  // namespace
}  // namespace yx

using namespace yx;
namespace rd = yx::run_data;

extern "C" win16::WORD ACTLOADPATTERN(SEGPTR run, DWORD name, DWORD) {
    const int fd = open(fileName(name).c_str(), O_RDONLY);
    loadText(run, fd);
    Set(run, rd::patternLoaded, WORD{1});
    Set(run, rd::patternPos, std::int16_t{0});
    endWithIdle(run);
    if (fd >= 0) {
        close(fd);
    }
    return 0;
}

extern "C" win16::WORD ACTSAVEPATTERN(SEGPTR run, DWORD name, DWORD) {
    const int fd = open(fileName(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        // A position past the text (after an unclosed last group) writes the whole text and no
        // byte beyond it.
        const std::int16_t count = std::min(Get(run, rd::patternPos),
                                            std::max<std::int16_t>(Get(run, rd::patternSize), 0));
        if (count > 0) {
            std::vector<char> text(static_cast<std::size_t>(count));
            win16::CopyFromFar(text.data(), patternBuffer(run), 0, static_cast<DWORD>(count));
            const std::string file = translateToTextFile(text.data(), text.size());
            [[maybe_unused]] const ssize_t written = write(fd, file.data(), file.size());
        }
        close(fd);
    }
    endWithIdle(run);
    return 0;
}
