// "Load Pattern" and "Save Pattern": the file opened with KERNEL's file calls by the name that the
// event line gives, read or written in the platform's text form, and closed.
//
// The file name is handed to the platform exactly as the event line gives it: opening the file
// that the game names is what these actions are for. KERNEL's calls have no text mode, so the
// translation that a C run time would make is made here, in fixed buffers.
#include "host/data_segment.h"
#include "host/exports.h"
#include "host/far_memory.h"
#include "host/objects.h"
#include "host/run_data.h"
#include "pattern/text.h"

namespace yx {
namespace {

namespace rd = run_data;
using std::int16_t;
using win16::BYTE;
using win16::HFILE;
using win16::HFILE_ERROR;
using win16::LONG;

constexpr int16_t kNoText = -1;
constexpr BYTE kCtrlZ = 26;
constexpr BYTE kCr = '\r';
constexpr BYTE kLf = '\n';
// The piece of a loaded text translated at a time.
constexpr WORD kReadPiece = 256;

// The file's length in bytes with the offset back at its start; -1 when there is no file or it
// cannot be measured.
LONG fileLength(HFILE file) {
    if (file == HFILE_ERROR) {
        return -1;
    }
    const LONG length = win16::_llseek(file, 0, win16::FILE_END);
    return length >= 0 && win16::_llseek(file, 0, win16::FILE_BEGIN) == 0 ? length : -1;
}

// The platform's text mode on reading, in place over the first `length` bytes of `text`: a CR
// right before an LF is dropped, up to the first Ctrl-Z. The translated text fills the front;
// every byte after its end keeps the byte that the file holds at that position. The text never
// grows, so each piece is written back over bytes already read.
void translateFromTextFile(SEGPTR text, WORD length) {
    const FarSpan bytes = FarSpan::map(text, 0, length, win16::Access::Write);
    BYTE piece[kReadPiece];
    BYTE translated[kReadPiece + 1];
    WORD out = 0;
    bool crHeld = false;  // a CR whose fate the next byte decides
    bool ended = false;
    for (WORD at = 0; at < length && !ended;) {
        const WORD count = length - at < kReadPiece ? static_cast<WORD>(length - at) : kReadPiece;
        bytes.copyOut(at, piece, count);
        WORD made = 0;
        for (WORD i = 0; i < count && !ended; ++i) {
            if (crHeld && piece[i] != kLf) {
                translated[made++] = kCr;
            }
            crHeld = piece[i] == kCr;
            ended = piece[i] == kCtrlZ;
            if (!crHeld && !ended) {
                translated[made++] = piece[i];
            }
        }
        if (crHeld && at + count == length) {
            translated[made++] = kCr;  // the file's last byte
        }
        bytes.copyIn(out, translated, made);
        out = static_cast<WORD>(out + made);
        at = static_cast<WORD>(at + count);
    }
}

// Reads the file into a fresh buffer of its length and installs it. A file that did not open,
// one too large for a 16-bit size, and one whose buffer the heap cannot supply all leave the
// run object with no text (patternSize -1), which nothing reads.
void loadText(SEGPTR run, HFILE file) {
    const LONG length = fileLength(file);
    if (length < 0 || length > rd::kLargestText) {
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
    const WORD got = win16::_lread(file, patternBuffer(run), static_cast<WORD>(length));
    translateFromTextFile(patternBuffer(run), got == static_cast<WORD>(HFILE_ERROR) ? 0 : got);
}

// The platform's text mode on writing: every LF goes out as CR LF, a piece of the text at a
// time through the data segment's buffer. A piece that does not go out whole ends the writing:
// the platform then keeps the old file.
void writeTextFile(HFILE file, SEGPTR text, WORD count) {
    constexpr WORD kPiece = dgroup::kTextModeBufferSize / 2;  // room for every byte as CR LF
    BYTE piece[kPiece];
    BYTE translated[dgroup::kTextModeBufferSize];
    const SEGPTR buffer = win16::NearToFar(static_cast<WORD>(dgroup::textModeBuffer.offset));
    for (WORD at = 0; at < count;) {
        const WORD taken = count - at < kPiece ? static_cast<WORD>(count - at) : kPiece;
        // Each piece maps again: the write before it was a call out of the library.
        FarSpan::map(text, at, taken, win16::Access::Read).copyOut(0, piece, taken);
        WORD made = 0;
        for (WORD i = 0; i < taken; ++i) {
            if (piece[i] == kLf) {
                translated[made++] = kCr;
            }
            translated[made++] = piece[i];
        }
        FarSpan::map(buffer, 0, made, win16::Access::Write).copyIn(0, translated, made);
        if (win16::_lwrite(file, buffer, made) != made) {
            return;
        }
        at = static_cast<WORD>(at + taken);
    }
}

// The bytes that Save writes: the text before patternPos, never past patternSize. A position
// that wrapped below 0 (an unclosed group that ended at the last byte of a 32767-byte text) and
// one past the end (an unclosed last group) both mean that the player passed the whole text.
WORD bytesToSave(SEGPTR run) {
    const int16_t size = Get(run, rd::patternSize);
    const int16_t pos = Get(run, rd::patternPos);
    if (size <= 0) {
        return 0;
    }
    return static_cast<WORD>(pos < 0 || pos > size ? size : pos);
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
    const HFILE file = win16::_lopen(name, win16::OF_READ);
    loadText(run, file);
    Set(run, rd::patternLoaded, WORD{1});
    Set(run, rd::patternPos, std::int16_t{0});
    endWithIdle(run);
    if (file != HFILE_ERROR) {
        win16::_lclose(file);
    }
    return 0;
}

extern "C" win16::WORD ACTSAVEPATTERN(SEGPTR run, DWORD name, DWORD) {
    const HFILE file = win16::_lcreat(name, win16::ATTR_NORMAL);
    if (file != HFILE_ERROR) {
        const WORD count = bytesToSave(run);
        if (count > 0) {
            writeTextFile(file, patternBuffer(run), count);
        }
        win16::_lclose(file);
    }
    endWithIdle(run);
    return 0;
}
