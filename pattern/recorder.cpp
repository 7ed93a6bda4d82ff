// The recorder, "Record Pattern" and the three direction modes.
//
// Recording buffers are zero-filled when they are allocated, so the bytes past the recorded
// text read as zeros: a recorded pattern played or counted before it is saved stalls at the end
// of the recorded text, and the scans count only the recorded groups.
//
// When the buffer cannot grow (the heap is full, or the text would pass 32767 bytes, the largest
// signed 16-bit size) the recording ends: the group of that frame is not written, the text
// recorded so far stays whole, and the state goes Idle, so "Pattern Recording" turns false.
#include "pattern/recorder.h"

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"
#include "pattern/text.h"

namespace yx {
namespace {

namespace rd = run_data;
namespace oh = object_header;
using std::int16_t;

constexpr int16_t kFirstCapacity = 512;
constexpr int kGrowth = 1024;

// One frame's group: "(", a move on each axis and a turn of at most 7 characters each (a letter
// and a 16-bit number such as "-32768"), and ")".
constexpr int kLongestGroup = 23;

class GroupText {
  public:
    void append(char c) {
        if (length_ < kLongestGroup) {
            text_[length_++] = c;
        }
    }
    void appendNumber(int16_t value) {
        int rest = value;
        if (rest < 0) {
            append('-');
            rest = -rest;
        }
        char digits[5];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        while (count > 0) {
            append(digits[--count]);
        }
    }
    const char* data() const { return text_; }
    int size() const { return length_; }

  private:
    char text_[kLongestGroup] = {};
    int length_ = 0;
};

// One axis: `less` for a negative difference, `more` for a positive one; the number is left out
// only for a difference of exactly 1.
void appendMove(GroupText& group, int16_t difference, char less, char more) {
    if (difference == 0) {
        return;
    }
    group.append(difference < 0 ? less : more);
    if (difference != 1) {
        // The negation is 16-bit too: -32768 has no positive form and stays -32768.
        group.appendNumber(difference < 0 ? static_cast<int16_t>(-difference) : difference);
    }
}

// The run object's fields that a frame of recording uses, from the text's near reference to the
// pattern object, mapped once for the frame and again after each call out.
constexpr RecordRange kRecorderFields{rd::patternText.offset, End(rd::patternObject)};

MappedRecord recorderFields(SEGPTR run) {
    return MappedRecord(run, kRecorderFields, win16::Access::Write);
}

void appendTurn(const MappedRecord& fields, GroupText& group, int16_t direction) {
    const int16_t lastDir = fields.get(rd::lastDir);
    // Remainders take the sign of the value divided, so -1 and 31 count as different.
    if (direction % 32 == lastDir % 32) {
        return;
    }
    switch (fields.get(rd::directionMode)) {
        case kAbsolute:
            group.append('a');
            group.appendNumber(direction);
            break;
        case kRelative:
            group.append('b');
            group.appendNumber(sub16(direction, lastDir));
            break;
        default:
            break;
    }
    fields.set(rd::lastDir, direction);
}

void endRecording(const MappedRecord& fields) {
    fields.setAll(rd::patternState, WORD{kIdle}, rd::resetReference, WORD{1});
}

// Makes room for `needed` bytes of text; false when there is none to be had. Allocating calls
// out of the library: the run object's fields are to be mapped again after a true.
bool makeRoom(SEGPTR run, const MappedRecord& fields, int needed) {
    const int16_t size = fields.get(rd::patternSize);
    if (needed <= size) [[likely]] {
        return true;
    }
    const int grown = size + kGrowth > rd::kLargestText ? rd::kLargestText : size + kGrowth;
    if (needed > grown) {
        return false;
    }
    const auto kept = static_cast<DWORD>(fields.get(rd::patternPos));
    const WORD buffer = win16::LocalAlloc(win16::LPTR, static_cast<WORD>(grown));
    if (buffer == 0) {
        return false;
    }
    if (kept != 0) {
        const FarSpan old = FarSpan::map(patternBuffer(run), 0, kept, win16::Access::Read);
        FarSpan::map(win16::NearToFar(buffer), 0, kept, win16::Access::Write)
            .copyFrom(0, old, 0, kept);
    }
    replacePatternText(run, buffer, static_cast<int16_t>(grown));
    return true;
}

// The group text with its terminating zero, as commandBuffer holds it.
void storeGroup(const MappedRecord& fields, const GroupText& group) {
    const auto length = static_cast<DWORD>(group.size());
    const FarSpan& buffer = fields.span();
    const DWORD at = rd::commandBuffer.offset - fields.first();
    buffer.copyIn(at, group.data(), length);
    buffer.storeByte(at + length, 0);
    fields.set(rd::commandLength, static_cast<int16_t>(length));
}

}  // namespace

void recorderStep(SEGPTR run) {
    MappedRecord fields = recorderFields(run);
    const MappedRecord object =
        objectRecord(fields.get(rd::patternObject), oh::kMovable, win16::Access::Read);
    const int16_t pos = fields.get(rd::patternPos);
    if (!object.live()) {
        return;
    }
    if (pos < 0 || pos > fields.get(rd::patternSize)) {
        endRecording(fields);
        return;
    }
    const auto [x, y, direction] = object.getAll(oh::x, oh::y, oh::direction);
    if (fields.get(rd::resetReference) == 1) {
        fields.setAll(rd::lastX, x, rd::lastY, y, rd::lastDir, direction, rd::resetReference,
                      WORD{0});
    }
    GroupText group;
    group.append('(');
    appendMove(group, sub16(y, fields.get(rd::lastY)), 'u', 'd');
    appendMove(group, sub16(x, fields.get(rd::lastX)), 'l', 'r');
    appendTurn(fields, group, direction);
    group.append(')');
    storeGroup(fields, group);
    if (!makeRoom(run, fields, pos + group.size())) {
        endRecording(recorderFields(run));
        return;
    }
    fields = recorderFields(run);
    FarSpan::map(patternBuffer(run), static_cast<DWORD>(pos), static_cast<DWORD>(group.size()),
                 win16::Access::Write)
        .copyIn(0, group.data(), static_cast<DWORD>(group.size()));
    fields.setAll(rd::patternPos, static_cast<int16_t>(pos + group.size()), rd::lastX, x, rd::lastY,
                  y);
}

}  // namespace yx

using namespace yx;
namespace rd = yx::run_data;

// A first buffer that cannot be had leaves no recording and no text: the old text is dropped
// as always, and the state is Idle, so "Pattern Recording" stays false.
extern "C" win16::WORD ACTRECORDPATTERN(SEGPTR run, DWORD, DWORD) {
    replacePatternText(run, 0, 0);
    Set(run, rd::patternPos, std::int16_t{0});
    Set(run, rd::resetReference, WORD{1});
    const WORD buffer = win16::LocalAlloc(win16::LPTR, kFirstCapacity);
    if (buffer == 0) {
        Set(run, rd::patternState, WORD{kIdle});
        return 0;
    }
    replacePatternText(run, buffer, kFirstCapacity);
    Set(run, rd::patternState, WORD{kRecording});
    return 0;
}

extern "C" win16::WORD ACTDIRABS(SEGPTR run, DWORD, DWORD) {
    Set(run, rd::directionMode, std::uint8_t{kAbsolute});
    return 0;
}

extern "C" win16::WORD ACTDIRREL(SEGPTR run, DWORD, DWORD) {
    Set(run, rd::directionMode, std::uint8_t{kRelative});
    return 0;
}

extern "C" win16::WORD ACTDIRIGNORE(SEGPTR run, DWORD, DWORD) {
    Set(run, rd::directionMode, std::uint8_t{kIgnore});
    return 0;
}
