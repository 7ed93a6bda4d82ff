// The pattern player: steps, stalls, the end event, the group scans, the actions from every
// state, and actions run from inside the player's own callbacks.
#include <string>
#include <vector>

#include "fixture.h"
#include "host/run_data.h"

namespace {

namespace rd = yx::run_data;
using win16::DWORD;

// The common setup: one morphel whose pattern object is a ship at (0, 0) facing direction 0. Tests
// drive it by calling actions and then handle(), one call for each frame.
class Player : public ModuleTest {
  protected:
    Player() : morphel(host().createMorphel("m")), ship(host().createObject("ship", 0, 0, 0)) {
        morphel.action(act::SetPatternObject, ship.record());
    }

    // Loads `text` as a pattern through a file of exactly those bytes.
    void load(const std::string& text) {
        morphel.actionWithText(act::LoadPattern, writeTestFile("pattern.txt", text));
    }
    // The offset in the text where the next group is expected, as a signed 16-bit value.
    // position() below is a different measure: the number of that group, counted from 1.
    std::int16_t pos() const { return field(morphel, rd::patternPos); }
    std::int16_t size() const { return field(morphel, rd::patternSize); }
    win16::WORD state() const { return field(morphel, rd::patternState); }
    // Counts over the host's whole event log, so a test that plays several patterns must clear the
    // logs between them.
    std::size_t endEvents() const {
        std::size_t n = 0;
        for (const auto& e : host().events()) {
            n += e.code == yx::kPatternEndCode ? 1 : 0;
        }
        return n;
    }
    DWORD countCommands() { return morphel.expression(xpr::CountCommands); }
    DWORD position() { return morphel.expression(xpr::Position); }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& ship;
};

TEST_F(Player, PlaysOneGroupPerFrameThenRaisesTheEndAndGoesIdle) {
    load("(u5)(r3)");
    morphel.action(act::RunPattern);
    std::vector<std::int32_t> stateDuringEnd;
    // The callback runs in the middle of handle(), so the condition it reads is the player's state
    // at the moment of the call, not after the step.
    host().setEventLines([&](vnhost::MorphelObject& m, win16::WORD code, std::int32_t value) {
        EXPECT_EQ(code, yx::kPatternEndCode);
        EXPECT_EQ(value, 0);
        stateDuringEnd.push_back(m.condition(cnd::PatternRunning));
    });
    EXPECT_EQ(position(), 1u);
    morphel.handle();
    // "(u5)" is four characters, so the first frame leaves the offset at 4 and the second at 8,
    // the size of the text. Only a third frame finds nothing left and raises the end.
    EXPECT_EQ(pos(), 4);
    EXPECT_EQ(ship.y(), -5);
    EXPECT_EQ(position(), 2u);
    morphel.handle();
    EXPECT_EQ(pos(), 8);
    EXPECT_EQ(ship.x(), 3);
    EXPECT_EQ(position(), 3u);
    EXPECT_EQ(endEvents(), 0u);
    ship.clearChanged();
    morphel.handle();
    EXPECT_EQ(endEvents(), 1u);
    EXPECT_EQ(stateDuringEnd, std::vector<std::int32_t>{1}) << "still Running during the call";
    EXPECT_EQ(state(), yx::kIdle);
    EXPECT_FALSE(ship.changed()) << "the last step does not touch the pattern object";
    morphel.handle();
    EXPECT_EQ(endEvents(), 1u) << "Idle does nothing";
}

// `frames` is how many frames still advance before the stall, `stalledAt` the offset it stays at,
// and `groups` the count of commands, which leaves out an unclosed last group.
struct StallCase {
    const char* text;
    int frames;
    std::int16_t x, y;
    std::int16_t stalledAt;
    DWORD groups;
};

TEST_F(Player, StallsWhereNoGroupOpensWithoutAnEndEvent) {
    const StallCase cases[] = {
        {"(u5) (r3)", 1, 0, -5, 4, 2},  // a blank between groups
        {"(u5)(r3", 2, 3, -5, 8, 1},    // unclosed last group: position past the size
        {"(u1)(", 2, 0, -1, 6, 1},      // a final "(" plays as an empty group
        {"x(u1)", 0, 0, 0, 0, 1},       // nothing but a group may stand first
        {"(u5(r3) ", 1, 3, -5, 7, 1},   // a "(" inside a group does nothing
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Loading a pattern neither moves the ship nor clears the host's log, so both are reset
        // for each case.
        ship.setPosition(0, 0);
        host().clearLogs();
        load(c.text);
        morphel.action(act::RunPattern);
        // Five frames more than the pattern needs, to show that a stall is permanent: nothing
        // moves, the offset stays and the player remains Running.
        for (int i = 0; i < c.frames + 5; ++i) {
            morphel.handle();
        }
        EXPECT_EQ(ship.x(), c.x);
        EXPECT_EQ(ship.y(), c.y);
        EXPECT_EQ(pos(), c.stalledAt);
        EXPECT_EQ(state(), yx::kRunning);
        EXPECT_EQ(endEvents(), 0u);
        EXPECT_EQ(countCommands(), c.groups);
    }
}

TEST_F(Player, AnEmptyGroupCostsAFrameAndMovesNothing) {
    load("()(r1)");
    morphel.action(act::RunPattern);
    morphel.handle();
    // The two brackets alone advance the offset by 2, and the ship is not even marked as changed.
    EXPECT_EQ(pos(), 2);
    EXPECT_FALSE(ship.changed());
    morphel.handle();
    EXPECT_EQ(ship.x(), 1);
}

TEST_F(Player, SetPositionFindsTheOpeningOfGroupG) {
    load("(u5)(r3");
    const struct {
        std::int32_t g;
        std::int16_t pos;
    } cases[] = {{2, 4}, {1, 0}, {0, 0}, {-1, 0}, {3, 0}, {65537, 0}};
    // Group 2 is found at offset 4 although it is never closed. The other numbers name the first
    // group or none at all, and the offset reads 0 for them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.g);
        yx::Set(morphel.record(), rd::patternPos, std::int16_t{0});
        morphel.action(act::SetPosition, slot(c.g));
        EXPECT_EQ(pos(), c.pos);
    }
    morphel.action(act::SetPosition, 2);
    EXPECT_EQ(position(), 2u) << "Get Position after Set Position g is g";
    EXPECT_EQ(state(), yx::kIdle) << "the state is not changed";
}

// The event number is a signed 16-bit value, compared with all 32 bits of the parameter.
TEST_F(Player, PatternEventComparesAll32Bits) {
    // 65543 is 65536 + 7, equal to 7 only in its low 16 bits, so it must not match. "e-5" matches
    // its sign-extended form 0xFFFFFFFB but not 65531, and 32768 wraps to -32768, which is
    // 0xFFFF8000.
    const struct {
        const char* text;
        DWORD parameter;
        DWORD holds;
    } cases[] = {
        {"e7", 7, 1},      {"e7", 65543, 0},          {"e-5", 0xFFFFFFFB, 1},
        {"e-5", 65531, 0}, {"e32768", 0xFFFF8000, 1}, {"e32768", 32768, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " against " + std::to_string(c.parameter));
        morphel.actionWithText(act::RunCommand, c.text);
        EXPECT_EQ(morphel.condition(cnd::PatternEvent, c.parameter), c.holds);
    }
    EXPECT_EQ(morphel.condition(cnd::PatternEnd), 1u);
}

TEST_F(Player, AFrameKeepsTheLastEventItRaisedUntilTheNextFrame) {
    // Two events in one group: the later one, 7, is what remains after the frame. The next frame
    // raises none and leaves 0.
    load("(e2e7)(r1)");
    morphel.action(act::RunPattern);
    morphel.handle();
    EXPECT_EQ(field(morphel, rd::lastEventId), 7);
    morphel.handle();
    EXPECT_EQ(field(morphel, rd::lastEventId), 0);
}

TEST_F(Player, RunWithoutAPatternEndsAtOnce) {
    // With no text the offset already equals the size, so the first step is the end step.
    morphel.action(act::RunPattern);
    morphel.handle();
    EXPECT_EQ(endEvents(), 1u);
    EXPECT_EQ(state(), yx::kIdle);
    morphel.action(act::RunPattern);
    morphel.handle();
    EXPECT_EQ(endEvents(), 2u) << "Run after the end raises the end again";
}

TEST_F(Player, StopThenRunGoesOnAndRestartBeginsAgain) {
    load("(r1)(r2)(r4)");
    morphel.action(act::RunPattern);
    morphel.handle();
    morphel.action(act::StopPattern);
    morphel.handle();
    EXPECT_EQ(ship.x(), 1);
    morphel.action(act::RunPattern);
    morphel.handle();
    // Stop keeps the offset, so the next Run plays r2 and x goes from 1 to 3. Restart goes back to
    // r1, giving 4; going on with r4 would have given 7.
    EXPECT_EQ(ship.x(), 3);
    morphel.action(act::RestartPattern);
    morphel.handle();
    EXPECT_EQ(ship.x(), 4);
}

// Every action from every state: the state, position and reference flag it leaves.
TEST_F(Player, EveryActionWorksFromEveryState) {
    struct Expect {
        win16::WORD state;  // 99: the state it started in
        std::int16_t pos;   // -99: unchanged
        win16::WORD reset;  // 99: unchanged
    };
    constexpr win16::WORD kSame = 99;
    constexpr std::int16_t kUnchanged = -99;
    const std::string other = writeTestFile("other.txt", "(r1)");
    const std::string saved = testFile("saved.txt");
    const struct {
        const char* name;
        std::function<void()> act;
        Expect expect;
    } actions[] = {
        {"Run", [&] { morphel.action(act::RunPattern); }, {yx::kRunning, kUnchanged, kSame}},
        {"Stop", [&] { morphel.action(act::StopPattern); }, {yx::kIdle, kUnchanged, 1}},
        {"Restart", [&] { morphel.action(act::RestartPattern); }, {yx::kRunning, 0, 1}},
        {"Set Position 1", [&] { morphel.action(act::SetPosition, 1); }, {kSame, 0, kSame}},
        {"Load", [&] { morphel.actionWithText(act::LoadPattern, other); }, {yx::kIdle, 0, 1}},
        {"Record", [&] { morphel.action(act::RecordPattern); }, {yx::kRecording, 0, 1}},
        {"Save",
         [&] { morphel.actionWithText(act::SavePattern, saved); },
         {yx::kIdle, kUnchanged, 1}},
    };
    const win16::WORD starts[] = {yx::kIdle, yx::kRunning, yx::kRecording};
    for (const win16::WORD start : starts) {
        for (const auto& a : actions) {
            SCOPED_TRACE(std::string(a.name) + " from state " + std::to_string(start));
            // Both ways of preparing a state leave the offset at 4: two recorded frames without
            // movement write "()()", and otherwise group 2 of the loaded text opens there. One
            // expected value then serves every start.
            if (start == yx::kRecording) {
                morphel.action(act::RecordPattern);
                morphel.handle();
                morphel.handle();
            } else {
                load("(u5)(r3)(d1)");
                morphel.action(act::SetPosition, 2);
                if (start == yx::kRunning) {
                    morphel.action(act::RunPattern);
                }
            }
            ASSERT_EQ(state(), start);
            ASSERT_EQ(pos(), 4);
            // Cleared by hand because the setup actions set it; afterwards a 1 can only come from
            // the action under test.
            yx::Set(morphel.record(), rd::resetReference, win16::WORD{0});
            a.act();
            EXPECT_EQ(state(), a.expect.state == kSame ? start : a.expect.state);
            EXPECT_EQ(pos(), a.expect.pos == kUnchanged ? 4 : a.expect.pos);
            EXPECT_EQ(field(morphel, rd::resetReference), a.expect.reset == kSame ? 0 : 1);
        }
    }
}

TEST_F(Player, ActionsInsideAnEventCallbackSeeTheGroupsAdvanceAdded) {
    // During the callback the offset is 1, past the opening bracket, and 3 is added after it for
    // "e1" and its closing bracket. Stop leaves 1 + 3 = 4, Restart gives 0 + 3 = 3, and group 3
    // opens at 8, giving 11.
    const struct {
        const char* name;
        std::function<void()> act;
        std::int16_t pos;
    } cases[] = {
        // (e1) is two characters long: its advance of 3 lands on what the action set, plus 3.
        {"Restart", [&] { morphel.action(act::RestartPattern); }, 3},
        {"Set Position 3", [&] { morphel.action(act::SetPosition, 3); }, 11},
        {"Stop", [&] { morphel.action(act::StopPattern); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load("(e1)(r3)(d2)");
        morphel.action(act::RunPattern);
        host().setEventLines([&](vnhost::MorphelObject&, win16::WORD code, std::int32_t) {
            if (code == yx::kPatternEventCode) {
                c.act();
            }
        });
        morphel.handle();
        EXPECT_EQ(pos(), c.pos);
        // The lambda refers to this loop's case, so it is removed before the case goes out of
        // scope.
        host().setEventLines(nullptr);
    }
}

TEST_F(Player, ATextReplacedInsideAnEventCallbackKeepsItsNewPosition) {
    const std::string next = writeTestFile("next.txt", "(d1)(d2)");
    load("(r1e1r1)");
    morphel.action(act::RunPattern);
    // Unlike the position changes in the test above, replacing the text must suppress the group's
    // advance: the offset stays 0. The r1 after the event still runs, so x ends at 2.
    host().setEventLines([&](vnhost::MorphelObject&, win16::WORD, std::int32_t) {
        morphel.actionWithText(act::LoadPattern, next);
        morphel.action(act::RunPattern);
    });
    morphel.handle();
    EXPECT_EQ(ship.x(), 2) << "the group goes on from its own copy";
    EXPECT_EQ(pos(), 0);
    host().setEventLines(nullptr);
    morphel.handle();
    EXPECT_EQ(ship.y(), 1) << "the new text plays from its first group";

    load("(e1)(r3)");
    morphel.action(act::RunPattern);
    // Starting a recording also replaces the text, so the same rule holds. The next frame records
    // "()" from offset 0, and the first byte of the buffer is checked to be its bracket.
    host().setEventLines([&](vnhost::MorphelObject&, win16::WORD, std::int32_t) {
        morphel.action(act::RecordPattern);
    });
    morphel.handle();
    host().setEventLines(nullptr);
    EXPECT_EQ(pos(), 0);
    morphel.handle();
    EXPECT_EQ(pos(), 2) << "the recording starts at the front of its buffer";
    EXPECT_EQ(
        win16::ReadByte(win16::MAKELP(module_.instance(), field(morphel, rd::patternText)), 0),
        '(');
}

TEST_F(Player, RunInsideTheEndCallbackIsUndoneByTheStepsOwnIdle) {
    load("(r1)");
    morphel.action(act::RunPattern);
    // The first frame plays the group and the second raises the end. The callback's Run takes
    // effect at once, but the step sets Idle after the callback returns, so Idle is what remains.
    host().setEventLines([&](vnhost::MorphelObject&, win16::WORD, std::int32_t) {
        morphel.action(act::RunPattern);
    });
    morphel.handle();
    morphel.handle();
    EXPECT_EQ(state(), yx::kIdle);
}

TEST_F(Player, AGroupLongerThanTheCommandBufferIsCutButSkippedWhole) {
    load("(" + std::string(1500, 'r') + ")(d1)");
    morphel.action(act::RunPattern);
    morphel.handle();
    // Only 1023 characters fit the buffer, and each bare r moves 1. The offset still advances over
    // all 1500 and both brackets, to 1502, so the next frame plays (d1) and not the rest of the
    // cut group.
    EXPECT_EQ(ship.x(), 1023);
    EXPECT_EQ(field(morphel, rd::commandLength), 1023);
    EXPECT_EQ(pos(), 1502);
    morphel.handle();
    EXPECT_EQ(ship.y(), 1);
}

TEST_F(Player, APositionThatWrapsPast32767NeverReadsOutsideTheText) {
    load("(" + std::string(32766, 'x'));
    ASSERT_EQ(size(), 32767);
    morphel.action(act::RunPattern);
    morphel.handle();
    EXPECT_EQ(pos(), -32768) << "1 + 32766 + 1 wraps in 16 bits";
    // Further frames with a negative offset must neither raise the end nor change the state. The
    // group has no closing bracket, so the count is 0.
    for (int i = 0; i < 3; ++i) {
        morphel.handle();
    }
    EXPECT_EQ(state(), yx::kRunning);
    EXPECT_EQ(endEvents(), 0u);
    EXPECT_EQ(position(), 1u);
    EXPECT_EQ(countCommands(), 0u);

    // One x fewer and a closing bracket: the offset becomes 1 + 32765 + 1 = 32767, the largest
    // 16-bit value and equal to the size, so the second frame ends the pattern normally.
    load("(" + std::string(32765, 'x') + ")");
    morphel.action(act::RunPattern);
    morphel.handle();
    morphel.handle();
    EXPECT_EQ(endEvents(), 1u) << "a group that ends at byte 32767 ends the pattern";
}

}  // namespace
