// The command interpreter. Its pending command and number live in this call's frame, so that a
// host running routines of the same object from inside raiseEvent cannot disturb them.
#include "pattern/interpreter.h"

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"

namespace yx {
namespace {

namespace oh = object_header;

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isNumberCharacter(unsigned char c) {
    return isDigit(c) || c == '+' || c == '-';
}

class NumberText {
  public:
    // A number longer than the buffer keeps its first characters; the rest are dropped.
    void append(char c) {
        if (length_ < kNumberCapacity) {
            text_[length_++] = c;
        }
    }
    std::int16_t value() const { return commandValue(text_, length_); }
    void clear() { length_ = 0; }

  private:
    char text_[kNumberCapacity] = {};
    int length_ = 0;
};

void moveOrTurn(const MappedRecord& o, unsigned char command, std::int16_t n) {
    switch (command) {
        case 'a':
            o.set(oh::direction, n);
            break;
        case 'b':
            o.set(oh::direction, add16(o.get(oh::direction), n));
            break;
        case 'd':
            o.set(oh::y, add16(o.get(oh::y), n));
            break;
        case 'u':
            o.set(oh::y, sub16(o.get(oh::y), n));
            break;
        case 'l':
            o.set(oh::x, sub16(o.get(oh::x), n));
            break;
        case 'r':
            o.set(oh::x, add16(o.get(oh::x), n));
            break;
        default:
            return;
    }
    markChanged(o);
}

bool movesOrTurns(unsigned char command) {
    return command == 'a' || command == 'b' || command == 'd' || command == 'u' || command == 'l' ||
           command == 'r';
}

// The pattern object for the commands between two events, mapped at the first move or turn
// that needs it. An event may re-choose or destroy it, so each event forgets the mapping.
class PatternObject {
  public:
    explicit PatternObject(SEGPTR run) : run_(run) {}
    const MappedRecord& record() {
        if (!mapped_) {
            record_ =
                chosenObject(run_, run_data::patternObject, oh::kMovable, win16::Access::Write);
            mapped_ = true;
        }
        return record_;
    }
    void forget() { mapped_ = false; }

  private:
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

std::int16_t commandValue(const char* number, int length) {
    if (length == 0) {
        return 1;
    }
    int i = 0;
    const bool negative = number[0] == '-';
    if (number[0] == '+' || number[0] == '-') {
        i = 1;
    }
    WORD value = 0;
    for (; i < length && isDigit(static_cast<unsigned char>(number[i])); ++i) {
        value = static_cast<WORD>(value * 10 + (number[i] - '0'));
    }
    return static_cast<std::int16_t>(negative ? static_cast<WORD>(0 - value) : value);
}

// The text is mapped once, and again after each event: the host may have freed it meanwhile, and
// a text that is gone must fault, not be read. A command's number is worked out only for a
// command that takes one.
bool interpretCommands(SEGPTR run, SEGPTR text, DWORD textOffset, WORD length) {
    const auto mapText = [&] {
        return length == 0 ? FarSpan()
                           : FarSpan::map(text, textOffset, length, win16::Access::Read);
    };
    SpanReader bytes(mapText());
    PatternObject object(run);
    unsigned char pending = 0;
    NumberText number;
    for (DWORD i = 0; i <= length; ++i) {
        const unsigned char c = i < length ? bytes.byteAt(i) : 0;
        if (isNumberCharacter(c)) {
            number.append(static_cast<char>(c));
            continue;
        }
        if (pending == 'e') {
            if (!raisePatternEvent(run, number.value())) {
                return false;
            }
            bytes = SpanReader(mapText());
            object.forget();
        } else if (movesOrTurns(pending) && object.record().live()) {
            moveOrTurn(object.record(), pending, number.value());
        }
        pending = c;
        number.clear();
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
