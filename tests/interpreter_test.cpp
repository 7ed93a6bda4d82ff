// The command interpreter through "Set Pattern Object" and "Run Command".
#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/run_data.h"

namespace {

namespace rd = yx::run_data;
using win16::SEGPTR;

// Feeds command texts to Run Command and reads the outcome off a ship that the constructor has
// chosen as the pattern object. Moves and turns take effect during the call itself, with no frame
// in between, while "e" calls the event lines a test has set. A test that needs another pattern
// object, or none, has to change the choice itself.
class Interpreter : public ModuleTest {
  protected:
    Interpreter()
        : morphel(host().createMorphel("m")), ship(host().createObject("ship", 100, 200, 4)) {
        morphel.action(act::SetPatternObject, ship.record());
    }
    void run(const std::string& text) { morphel.actionWithText(act::RunCommand, text); }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& ship;
};

// The number is glued to "r" and run from x = 0, so the ship's x afterwards is the value the
// interpreter read, as 16 bits.
struct ValueCase {
    const char* number;
    std::int16_t value;
};

TEST_F(Interpreter, NumbersFollowTheValueRule) {
    // A missing number counts as 1, but a sign with no digit right after it gives 0. The first
    // character that cannot continue the number ends it, so "3-4" is 3. Larger values wrap: 32768
    // becomes -32768 and 65535 becomes -1. In "000000000005" the 5 is the twelfth character, so it
    // is dropped and the result is 0.
    const ValueCase cases[] = {
        {"", 1},
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"3-4", 3},
        {"5+", 5},
        {"-", 0},
        {"--5", 0},
        {"+-5", 0},
        {"32767", 32767},
        {"32768", -32768},
        {"65535", -1},
        // A number keeps its first 11 characters; the rest are dropped unread.
        {"12345678901", 7221},  // 12345678901 mod 65536
        {"123456789012345", 7221},
        {"000000000005", 0},
        {"-0000000000009", 0},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.number);
        ship.setPosition(0, 0);
        run(std::string("r") + c.number);
        EXPECT_EQ(ship.x(), c.value);
    }
}

// The state expected once the text has run. The mark depends on a move or turn command having run,
// not on a difference in position: "u0" sets it, "U5" does not.
struct CommandCase {
    const char* text;
    std::int16_t x, y, direction;
    bool marked;
};

// Sums wrap at 16 bits: "b32767" gives 4 + 32767 = 32771, stored as -32765, and "l-32768" gives
// 100 + 32768 = 32868, stored as -32668. A number counts only directly after its letter, so in
// "5u" and "u 5" the 5 is skipped and u moves by 1. Parentheses are skipped as well, so "(u5)(r3)"
// runs both groups in one call.
TEST_F(Interpreter, EachCommandMovesOrTurnsAndMarksTheChange) {
    // The ship starts at (100, 200), direction 4.
    const CommandCase cases[] = {
        {"a40", 100, 200, 40, true},       {"b-3", 100, 200, 1, true},
        {"b+3", 100, 200, 7, true},        {"b32767", 100, 200, -32765, true},
        {"d5", 100, 205, 4, true},         {"u5", 100, 195, 4, true},
        {"l5", 95, 200, 4, true},          {"r5", 105, 200, 4, true},
        {"r65535", 99, 200, 4, true},      {"l-32768", -32668, 200, 4, true},
        {"u0", 100, 200, 4, true},         {"u-", 100, 200, 4, true},
        {"U5", 100, 200, 4, false},        {"x9Q(", 100, 200, 4, false},
        {"", 100, 200, 4, false},          {"5u", 100, 199, 4, true},
        {"u 5", 100, 199, 4, true},        {"u5r3a16", 103, 195, 16, true},
        {"(u5r3a16)", 103, 195, 16, true}, {"(u5)(r3)", 103, 195, 4, true},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.text);
        ship.setPosition(100, 200);
        ship.setDirection(4);
        // A case that marks the ship would otherwise leave the mark standing for the next one.
        ship.clearChanged();
        EXPECT_EQ(morphel.actionWithText(act::RunCommand, c.text), 0);
        EXPECT_EQ(ship.x(), c.x);
        EXPECT_EQ(ship.y(), c.y);
        EXPECT_EQ(ship.direction(), c.direction);
        EXPECT_EQ(ship.changed(), c.marked);
    }
    // No text in the table holds an "e", so the log must still be empty after the whole loop.
    EXPECT_TRUE(host().events().empty());
}

TEST_F(Interpreter, EventsReachTheHostSignExtendedWithTheNumberAlreadyStored) {
    std::vector<std::int16_t> storedDuringCall;
    std::vector<std::int16_t> yDuringCall;
    // Samples the stored number and the ship from inside the callback, because the order of store,
    // move and call cannot be seen afterwards.
    host().setEventLines([&](vnhost::MorphelObject& m, win16::WORD, std::int32_t) {
        storedDuringCall.push_back(field(m, rd::lastEventId));
        yDuringCall.push_back(ship.y());
    });
    // The bare u moves by 1, from 200 to 199; then come event -5 and, for the last e, event 1.
    run("ue-5e");
    EXPECT_EQ(field(morphel, rd::lastEventId), 1) << "kept after the call until the next frame";
    run("e0");
    ASSERT_EQ(host().events().size(), 3u);
    EXPECT_EQ(host().events()[0].code, yx::kPatternEventCode);
    // -5 is 0xFFFB in 16 bits; widening it without the sign would give 0x0000FFFB.
    EXPECT_EQ(static_cast<win16::DWORD>(host().events()[0].parameter), 0xFFFFFFFBu);
    EXPECT_EQ(host().events()[1].parameter, 1) << "e without a number";
    EXPECT_EQ(host().events()[2].parameter, 0);
    EXPECT_EQ(storedDuringCall, (std::vector<std::int16_t>{-5, 1, 0}));
    EXPECT_EQ(yDuringCall[0], 199) << "the host sees the moves made before the event";
    // After "e0" the field is already 0, so a nonzero number has to be stored first to show that
    // the frame clears it.
    run("e6");
    morphel.handle();
    EXPECT_EQ(field(morphel, rd::lastEventId), 0);
}

TEST_F(Interpreter, TheHostMayRunRoutinesOfTheSameObjectInsideTheCallback) {
    std::vector<win16::DWORD> eventHeld;
    host().setEventLines([&](vnhost::MorphelObject& m, win16::WORD, std::int32_t value) {
        eventHeld.push_back(m.condition(cnd::PatternEvent, slot(value)));
        // Only event 1 runs a text of its own; event 7 does not, which ends the nesting.
        if (value == 1) {
            m.actionWithText(act::RunCommand, "r100e7");
        }
    });
    ship.setPosition(0, 0);
    run("e1r25");
    EXPECT_EQ(ship.x(), 125) << "the outer text goes on with its own pending command";
    ASSERT_EQ(host().events().size(), 2u);
    EXPECT_EQ(host().events()[1].parameter, 7);
    EXPECT_EQ(eventHeld, (std::vector<win16::DWORD>{1, 1}));
    // The inner event stored its number last, and returning to the outer text does not bring the 1
    // back.
    EXPECT_EQ(field(morphel, rd::lastEventId), 7);
}

// An event line that raises the event it answers: the callbacks nest kMostNestedCallbacks deep
// and no deeper, on both builds alike, and the heaviest export still runs at the bottom (on the
// NE file, the private stack has room for it there). The next event starts from the top again.
TEST_F(Interpreter, AnEventLineThatRaisesItsOwnEventNestsOnlySoDeep) {
    const std::string pattern = writeTestFile("nest.pat", "(r1)(r2)");
    const std::string saved = testFile("nest-saved.pat");
    morphel.actionWithText(act::LoadPattern, pattern);
    morphel.action(act::RunPattern);
    // One frame runs the group "(r1)" and leaves the pattern part way through, so Save Pattern has
    // a running pattern to work on at the bottom.
    morphel.handle();
    int depth = 0;
    int deepest = 0;
    std::vector<win16::DWORD> parentAtBottom;
    host().setEventLines([&](vnhost::MorphelObject& m, win16::WORD, std::int32_t) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (depth == yx::kMostNestedCallbacks) {
            m.actionWithText(act::SavePattern, saved);
            parentAtBottom.push_back(m.expression(xpr::GetChild, {1}));
        }
        // The e1 comes first, so each level goes all the way down before its own r1 runs. At the
        // deepest level e1 makes no further callback, but the r1 after it still moves the ship.
        m.actionWithText(act::RunCommand, "e1r1");
        --depth;
    });
    ship.setPosition(0, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        host().clearLogs();
        run("e1");
        EXPECT_EQ(deepest, yx::kMostNestedCallbacks);
        // One event is logged for each callback; the e1 refused at the bottom leaves no entry.
        EXPECT_EQ(host().events().size(), std::size_t{yx::kMostNestedCallbacks});
        // The position is not reset between rounds, so the second round ends at twice the distance
        // of the first.
        EXPECT_EQ(ship.x(), round * yx::kMostNestedCallbacks) << "every Run Command ran on";
        // Elsewhere Get Child asks for its index even with no parent chosen, so an empty log here
        // comes from the depth.
        EXPECT_TRUE(host().parameterRequests().empty())
            << "the expression's parameter is not fetched from that deep";
    }
    EXPECT_EQ(readTestFile(saved), "(r1)");
    EXPECT_EQ(parentAtBottom, (std::vector<win16::DWORD>{0, 0}));
}

TEST_F(Interpreter, WithoutAPatternObjectOnlyEventsWork) {
    // A zero record takes back the choice made by the fixture's constructor.
    morphel.action(act::SetPatternObject, 0);
    ship.clearChanged();
    run("r5e2");
    EXPECT_EQ(ship.x(), 100);
    EXPECT_FALSE(ship.changed());
    ASSERT_EQ(host().events().size(), 1u);
    EXPECT_EQ(host().events()[0].parameter, 2);
}

TEST_F(Interpreter, RunCommandLeavesThePlayersFieldsAlone) {
    const auto pos = field(morphel, rd::patternPos);
    const auto state = field(morphel, rd::patternState);
    // 3 is neither the length of the text below (8) nor that of one of its groups (4), so a stored
    // length would show.
    yx::Set(morphel.record(), rd::commandLength, std::int16_t{3});
    run("(r1)(r2)");
    EXPECT_EQ(field(morphel, rd::patternPos), pos);
    EXPECT_EQ(field(morphel, rd::patternState), state);
    EXPECT_EQ(field(morphel, rd::commandLength), 3);
}

TEST_F(Interpreter, AnUnterminatedOrFreedTextFaultsInsteadOfReadingOn) {
    // The block has room for the two characters and no terminator. The far pointer is passed
    // directly, so nothing can add one.
    const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_FIXED, 2);
    const SEGPTR text = win16::GlobalLock(block);
    win16::WriteByte(text, 0, 'r');
    win16::WriteByte(text, 1, '5');
    EXPECT_THROW(morphel.action(act::RunCommand, text), win16::GeneralProtectionFault);
    win16::GlobalFree(block);
    EXPECT_THROW(morphel.action(act::RunCommand, text), win16::GeneralProtectionFault);
    // The number is not finished until the character after it has been read, so the fault comes
    // before r5 can move the ship.
    EXPECT_EQ(ship.x(), 100);
}

TEST_F(Interpreter, ADestroyedPatternObjectCountsAsNone) {
    host().destroy(ship);
    // The r5 is skipped without a fault, and the event after it still reaches the host.
    run("r5e3");
    ASSERT_EQ(host().events().size(), 1u);
}

// An event may change which object the commands after it move: the pattern object is looked up
// again after every event, never carried across one.
TEST_F(Interpreter, AnEventThatChoosesAnotherPatternObjectMovesThatOneFromThenOn) {
    vnhost::HostObject& other = host().createObject("other", 0, 0, 0);
    host().setEventLines([&](vnhost::MorphelObject& m, win16::WORD, std::int32_t) {
        m.action(act::SetPatternObject, other.record());
    });
    // The r1 moves the ship to 101; the r10 comes after the event and moves the other object from
    // 0 to 10.
    run("r1e7r10");
    EXPECT_EQ(ship.x(), 101);
    EXPECT_EQ(other.x(), 10);
}

// The host destroys the pattern object in the event and makes a new object, whose record may
// take the freed memory: the commands after the event must touch neither.
TEST_F(Interpreter, AnEventThatDestroysThePatternObjectLeavesTheRestOfTheTextWithNone) {
    vnhost::HostObject* newcomer = nullptr;
    host().setEventLines([&](vnhost::MorphelObject&, win16::WORD, std::int32_t) {
        host().destroy(ship);
        newcomer = &host().createObject("newcomer", 0, 0, 0);
    });
    run("r1e7r10d3");
    ASSERT_NE(newcomer, nullptr);
    // Had r10 and d3 reached the new object, it would stand at (10, 3).
    EXPECT_EQ(newcomer->x(), 0);
    EXPECT_EQ(newcomer->y(), 0);
    EXPECT_FALSE(newcomer->changed());
}

}  // namespace
