// The command interpreter. Its pending command and number live in this call's frame, so that a
// host running routines of the same object from inside raiseEvent cannot disturb them.
#include "pattern/interpreter.h"

#include <iterator>

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"

namespace yx {
namespace {

namespace oh = object_header;

// A command's number, folded as its characters come: a sign first, then digits, among its first
// kNumberCapacity characters (the rest are dropped), reduced into the signed 16-bit range; 1 for
// a command without one, 0 for a sign that no digit follows. A sign after the first character
// ends the digits that count, as if the text were full.
class CommandNumber {
  public:
    // Takes `c` when it is part of a number; false when it is not.
    bool take(unsigned char c) {
        const unsigned digit = c - unsigned{'0'};
        if (digit <= 9) [[likely]] {
            if (count_ < kNumberCapacity) {
                ++count_;
                value_ = static_cast<WORD>(value_ * 10 + digit);
            }
            return true;
        }
        if (c != '+' && c != '-') {
            return false;
        }
        if (count_ == 0) {
            count_ = 1;
            negative_ = c == '-';
        } else {
            count_ = kNumberCapacity;
        }
        return true;
    }
    std::int16_t value() const {
        return static_cast<std::int16_t>(count_ == 0 ? 1 : negative_ ? 0 - value_ : value_);
    }

  private:
    int count_ = 0;
    WORD value_ = 0;
    bool negative_ = false;
};

// What a command does to the pattern object: no move or turn at all, or one field set to the
// command's number (not relative) or moved by the number times the factor.
struct Motion {
    bool moves;
    Field<std::int16_t> field;
    bool relative;
    std::int16_t factor;
};

// The motions of the letters from "a" to "u", each at its letter's place.
constexpr Motion kNoMotion{false, oh::x, false, 0};
constexpr Motion kMotions[] = {
    {true, oh::direction, false, 1},  // a
    {true, oh::direction, true, 1},   // b
    kNoMotion,
    {true, oh::y, true, 1},  // d
    kNoMotion,
    kNoMotion,
    kNoMotion,
    kNoMotion,
    kNoMotion,
    kNoMotion,
    kNoMotion,
    {true, oh::x, true, -1},  // l
    kNoMotion,
    kNoMotion,
    kNoMotion,
    kNoMotion,
    kNoMotion,
    {true, oh::x, true, 1},  // r
    kNoMotion,
    kNoMotion,
    {true, oh::y, true, -1},  // u
};

const Motion& motionOf(unsigned char command) {
    const unsigned letter = command - unsigned{'a'};
    return letter < std::size(kMotions) ? kMotions[letter] : kNoMotion;
}

// The field read and written with the change marks in one stretch. The factor's product wraps
// in 16 bits as the difference would: moving against -32768 moves by it.
void move(const MappedRecord& o, const Motion& motion, std::int16_t n) {
    const auto by = static_cast<std::int16_t>(motion.factor * n);
    changeAndMarkChanged(o, motion.field, [&](std::int16_t now) {
        return add16(motion.relative ? now : std::int16_t{0}, by);
    });
}

// The pattern object for the commands between two events, mapped at the first move or turn
// that needs it. An event may re-choose or destroy it, so each event forgets the mapping.
class PatternObject {
  public:
    explicit PatternObject(SEGPTR run) : run_(run) {}
    const MappedRecord& record() {
        if (!mapped_) [[unlikely]] {
            map();
        }
        return record_;
    }
    void forget() { mapped_ = false; }

  private:
    void map() {
        record_ = chosenObject(run_, run_data::patternObject, oh::kMovable, win16::Access::Write);
        mapped_ = true;
    }

    SEGPTR run_;
    MappedRecord record_;
    bool mapped_ = false;
};

// False when the host destroyed the run object in the event.
bool raisePatternEvent(SEGPTR run, std::int16_t n) {
    Set(run, run_data::lastEventId, n);
    return raiseEvent(run, kPatternEventCode, n);
}

}  // namespace

// The text is mapped once, and again after each event: the host may have freed it meanwhile, and
// a text that is gone must fault, not be read. A command's number is folded as it comes and
// used only by a command that takes one.
bool interpretCommands(SEGPTR run, SEGPTR text, DWORD textOffset, WORD length) {
    const auto mapText = [&] {
        return length == 0 ? FarSpan()
                           : FarSpan::map(text, textOffset, length, win16::Access::Read);
    };
    SpanReader bytes(mapText());
    PatternObject object(run);
    unsigned char pending = 0;
    CommandNumber number;
    for (DWORD i = 0; i <= length; ++i) {
        const unsigned char c = i < length ? bytes.byteAt(i) : 0;
        if (number.take(c)) {
            continue;
        }
        if (pending == 'e') [[unlikely]] {
            if (!raisePatternEvent(run, number.value())) {
                return false;
            }
            bytes = SpanReader(mapText());
            object.forget();
        } else if (const Motion& motion = motionOf(pending);
                   motion.moves && object.record().live()) {
            move(object.record(), motion, number.value());
        }
        pending = c;
        number = CommandNumber();
    }
    return true;
}

}  // namespace yx

extern "C" win16::WORD ACTSETPATTERN(yx::SEGPTR run, yx::DWORD object, yx::DWORD) {
    yx::Set(run, yx::run_data::patternObject, object);
    return 0;
}

extern "C" win16::WORD ACTPATTERNCOMMAND(yx::SEGPTR run, yx::DWORD text, yx::DWORD) {
    // Nothing follows the text, so a run object destroyed in its event changes nothing here.
    static_cast<void>(
        yx::interpretCommands(run, text, 0, static_cast<yx::WORD>(win16::lstrlen(text))));
    return 0;
}
