// The recorder: the recorded form of each frame, the reference rules, growth, the limits of the
// heap and of 16-bit sizes, and recordings that play, save and load back unchanged.
#include <string>
#include <vector>

#include "fixture.h"
#include "host/run_data.h"

namespace {

namespace rd = yx::run_data;

// Records the movement of a ship object frame by frame and checks the text that the morphel object
// builds from it. A frame is one call of handle(): it compares the pattern object with a stored
// reference position and direction, and appends one group in parentheses to a buffer on the
// module's local heap. The first frame after a recording starts only takes the reference and
// writes an empty group. Tests therefore move the ship first and call handle() after, and read
// patternPos as the length of the text so far. The same buffer then serves playback, saving and
// loading, which move or reset patternPos.
struct Frame {
    std::int16_t dx, dy, turn;
};

class Recorder : public ModuleTest {
  protected:
    Recorder() : morphel(host().createMorphel("m")), ship(host().createObject("ship", 0, 0, 0)) {
        morphel.action(act::SetPatternObject, ship.record());
    }

    // The ship moves before handle() runs, because the frame records the state it finds. The casts
    // keep the sums within 16 bits, so a step past 32767 wraps as the recorder's own differences
    // do.
    void step(const Frame& f) {
        ship.setPosition(static_cast<std::int16_t>(ship.x() + f.dx),
                         static_cast<std::int16_t>(ship.y() + f.dy));
        ship.setDirection(static_cast<std::int16_t>(ship.direction() + f.turn));
        morphel.handle();
    }
    // The buffer is known only by its offset in the module's data, so the instance is joined to it
    // to make a far pointer. The result is the recorded text only while patternPos marks its end;
    // after a load or a restart patternPos is a play position.
    std::string recorded() const {
        const std::int16_t length = field(morphel, rd::patternPos);
        std::string bytes(static_cast<std::size_t>(length), '\0');
        win16::CopyFromFar(bytes.data(),
                           win16::MAKELP(module_.instance(), field(morphel, rd::patternText)), 0,
                           static_cast<win16::DWORD>(length));
        return bytes;
    }
    std::int16_t capacity() const { return field(morphel, rd::patternSize); }
    bool recording() { return morphel.condition(cnd::PatternRecording) == 1; }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& ship;
};

// The state the reference is taken from, the state one frame later, the direction mode, and the
// group that this one change must give.
struct WorkedCase {
    std::int16_t x0, y0, dir0, x1, y1, dir1;
    win16::WORD mode;
    const char* group;
};

TEST_F(Recorder, WritesEachFrameInTheRecordedForm) {
    // The vertical part comes before the horizontal one and the turn comes last. A step of +1 has
    // no number, while -1 is written with its 1, hence (dr) against (u1l1). A relative turn is the
    // plain difference, so 30 to 2 gives b-28 and not b4. From 3 to 35 counts as no turn, but from
    // -1 to 31 does. Negating -32768 in 16 bits leaves it unchanged, which gives u-32768, and
    // 32767 to -32768 wraps to a step of +1.
    const WorkedCase cases[] = {
        {100, 200, 0, 103, 195, 16, act::DirectionsAbsolute, "(u5r3a16)"},
        {100, 200, 0, 103, 195, 16, act::DirectionsRelative, "(u5r3b16)"},
        {100, 200, 0, 103, 195, 16, act::DirectionsIgnore, "(u5r3)"},
        {100, 200, 4, 101, 201, 4, act::DirectionsAbsolute, "(dr)"},
        {100, 200, 4, 99, 199, 4, act::DirectionsRelative, "(u1l1)"},
        {100, 200, 30, 100, 200, 2, act::DirectionsRelative, "(b-28)"},
        {100, 200, 30, 100, 200, 2, act::DirectionsAbsolute, "(a2)"},
        {100, 200, 4, 100, 200, 4, act::DirectionsAbsolute, "()"},
        {0, 0, 0, -1, 0, 31, act::DirectionsRelative, "(l1b31)"},
        {0, 0, 0, -1, 0, 31, act::DirectionsAbsolute, "(l1a31)"},
        {0, 0, 3, 0, 0, 35, act::DirectionsAbsolute, "()"},
        {0, 0, -1, 0, 0, 31, act::DirectionsAbsolute, "(a31)"},
        {0, 0, 0, 0, -32768, 0, act::DirectionsAbsolute, "(u-32768)"},
        {0, 0, 0, -32768, 0, 0, act::DirectionsAbsolute, "(l-32768)"},
        {32767, 0, 0, -32768, 0, 0, act::DirectionsAbsolute, "(r)"},
    };
    for (const WorkedCase& c : cases) {
        SCOPED_TRACE(c.group);
        morphel.action(c.mode);
        ship.setPosition(c.x0, c.y0);
        ship.setDirection(c.dir0);
        // Starting again drops the text of the case before, so each case begins with an empty text
        // and a reference still to be taken.
        morphel.action(act::RecordPattern);
        morphel.handle();
        ship.setPosition(c.x1, c.y1);
        ship.setDirection(c.dir1);
        morphel.handle();
        EXPECT_EQ(recorded(), std::string("()") + c.group);
    }
}

TEST_F(Recorder, ThreeFramesGiveTheirGroupsAfterTheFirstEmptyOne) {
    morphel.action(act::RecordPattern);
    for (const Frame& f : {Frame{0, 0, 0}, Frame{2, 1, 0}, Frame{-1, 0, 0}}) {
        step(f);
    }
    EXPECT_EQ(recorded(), "()(dr2)(l1)") << "the first frame takes the reference";
}

TEST_F(Recorder, AnUnseenTurnKeepsTheOldReferenceDirection) {
    ship.setDirection(3);
    morphel.action(act::RecordPattern);
    morphel.handle();
    // 35 is 3 again on a circle of 32 directions, so no turn is seen and the reference must stay 3
    // rather than become 35.
    ship.setDirection(35);
    morphel.handle();
    EXPECT_EQ(field(morphel, rd::lastDir), 3);
    EXPECT_EQ(recorded(), "()()");
}

TEST_F(Recorder, ATurnMadeInIgnoreCountsAsSeenWhenRelativeComesIn) {
    morphel.action(act::DirectionsIgnore);
    morphel.action(act::RecordPattern);
    step({0, 0, 0});
    // No turn is written here, but the reference still moves to 5. The next turn, from 5 to 7,
    // then gives b2; a reference left at 0 would give b7.
    step({0, 0, 5});
    morphel.action(act::DirectionsRelative);
    step({0, 0, 2});
    EXPECT_EQ(recorded(), "()()(b2)");
}

TEST_F(Recorder, ANewPatternObjectIsMeasuredFromTheOldReference) {
    vnhost::HostObject& other = host().createObject("other", 15, 0, 0);
    morphel.action(act::RecordPattern);
    step({0, 0, 0});
    morphel.action(act::SetPatternObject, other.record());
    morphel.handle();
    EXPECT_EQ(recorded(), "()(r15)");
}

TEST_F(Recorder, WithoutAPatternObjectAFrameWritesNothing) {
    morphel.action(act::SetPatternObject, 0);
    morphel.action(act::RecordPattern);
    morphel.handle();
    EXPECT_EQ(field(morphel, rd::patternPos), 0);
    // The reference is still to be taken, so the first frame that does have an object will start
    // from that object's place.
    EXPECT_EQ(field(morphel, rd::resetReference), 1);
}

TEST_F(Recorder, GrowsOnlyWhenAGroupNoLongerFits) {
    morphel.action(act::RecordPattern);
    // 256 empty groups of two bytes fill the first buffer of 512 bytes exactly; the next group is
    // the first that needs more room.
    for (int i = 0; i < 256; ++i) {
        morphel.handle();
    }
    EXPECT_EQ(field(morphel, rd::patternPos), 512);
    EXPECT_EQ(capacity(), 512) << "a group that ends at byte 512 fits";
    morphel.handle();
    EXPECT_EQ(capacity(), 512 + 1024);
    std::string expected;
    for (int i = 0; i < 257; ++i) {
        expected += "()";
    }
    EXPECT_EQ(recorded(), expected);
    EXPECT_EQ(heap().usedBlocks, 1) << "the old buffer was freed";
}

TEST_F(Recorder, ARecordingThatCannotGrowEndsWithItsTextWhole) {
    morphel.action(act::RecordPattern);
    for (int i = 0; i < 256; ++i) {
        morphel.handle();
    }
    // The next allocation fails, and the next frame is the one that must grow. Its group is
    // dropped whole, so the text never ends in half a group.
    win16::FailLocalAllocAfter(1);
    morphel.handle();
    EXPECT_FALSE(recording());
    EXPECT_EQ(field(morphel, rd::patternPos), 512);
    EXPECT_EQ(capacity(), 512);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        expected += "()";
    }
    EXPECT_EQ(recorded(), expected);
}

// Growth takes a new buffer before it frees the old one, so the one 64 KB heap runs out before a
// recording reaches 32767 bytes; either way the recording ends with its text whole.
TEST_F(Recorder, ARecordingThatFillsTheHeapEndsWithItsTextWhole) {
    morphel.action(act::RecordPattern);
    int frames = 0;
    // The bound only stops a recording that never ends: 20000 frames would need 40000 bytes, more
    // than a 16-bit size can hold.
    while (recording() && frames < 20000) {
        morphel.handle();
        ++frames;
    }
    ASSERT_FALSE(recording());
    const std::int16_t length = field(morphel, rd::patternPos);
    EXPECT_EQ(frames, length / 2 + 1) << "every frame but the last wrote its group";
    EXPECT_LE(length, capacity());
    EXPECT_EQ(morphel.expression(xpr::CountCommands), static_cast<win16::DWORD>(length / 2));
    std::string expected;
    for (int i = 0; i < length / 2; ++i) {
        expected += "()";
    }
    EXPECT_EQ(recorded(), expected);
    EXPECT_EQ(heap().usedBlocks, 1);
}

TEST_F(Recorder, AFirstBufferThatCannotBeHadLeavesNoRecordingAndNoText) {
    // A loaded pattern gives the recording an old text to release, so the zero blocks in use at
    // the end show that it was freed as well.
    morphel.actionWithText(act::LoadPattern, writeTestFile("old.txt", "(r1)"));
    win16::FailLocalAllocAfter(1);
    morphel.action(act::RecordPattern);
    EXPECT_FALSE(recording());
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(capacity(), 0);
    EXPECT_EQ(field(morphel, rd::patternPos), 0);
    EXPECT_EQ(morphel.condition(cnd::PatternLoaded), 1u) << "Pattern Loaded keeps its value";
    // A frame without a buffer must neither write nor allocate.
    morphel.handle();
    EXPECT_EQ(heap().usedBlocks, 0);
}

TEST_F(Recorder, ARecordingPlaysBackBeforeItIsSavedAndStallsAtItsEnd) {
    morphel.action(act::RecordPattern);
    step({0, 0, 0});
    step({2, 0, 0});
    step({0, 3, 0});
    EXPECT_EQ(morphel.expression(xpr::CountCommands), 3u) << "the rest of the buffer is zeros";
    ship.setPosition(0, 0);
    morphel.action(act::RestartPattern);
    // Three frames play the three groups. The other two find only the zeros behind the text, so
    // the ship stays at (2, 3) and patternPos at 10, which is 2 + 4 + 4 bytes.
    for (int i = 0; i < 5; ++i) {
        morphel.handle();
    }
    EXPECT_EQ(ship.x(), 2);
    EXPECT_EQ(ship.y(), 3);
    EXPECT_EQ(field(morphel, rd::patternPos), 10) << "()(r2)(d3)";
    EXPECT_EQ(morphel.condition(cnd::PatternRunning), 1u) << "no end event inside the buffer";
}

TEST_F(Recorder, ARecordingSavedAndLoadedComesBackByteForByteInEveryMode) {
    // The directions run 0, 4, -1, 32, 32, so the turns pass both ends of the range 0 to 31, and
    // the last step needs numbers of three digits.
    const Frame frames[] = {{0, 0, 0}, {3, -2, 4}, {-1, 1, -5}, {0, 0, 33}, {-300, 700, 0}};
    for (const win16::WORD mode :
         {act::DirectionsAbsolute, act::DirectionsRelative, act::DirectionsIgnore}) {
        SCOPED_TRACE(mode);
        ship.setPosition(10, 10);
        ship.setDirection(0);
        morphel.action(mode);
        morphel.action(act::RecordPattern);
        for (const Frame& f : frames) {
            step(f);
        }
        // Taken before the load, which sets patternPos to 0 and would make recorded() return
        // nothing.
        const std::string text = recorded();
        const std::string file = testFile("round-trip.txt");
        morphel.actionWithText(act::SavePattern, file);
        EXPECT_EQ(readTestFile(file), text);
        morphel.actionWithText(act::LoadPattern, file);
        // A loaded buffer is exactly as long as its text, with no zeros behind it. That is why
        // playback reaches an end here, while a fresh recording stalls inside its larger buffer.
        EXPECT_EQ(capacity(), static_cast<std::int16_t>(text.size()));
        EXPECT_EQ(field(morphel, rd::patternPos), 0);
        EXPECT_EQ(field(morphel, rd::patternState), yx::kIdle);

        // Played back from the recording's starting point, it retraces every position.
        ship.setPosition(10, 10);
        ship.setDirection(0);
        morphel.action(act::RunPattern);
        // Only positions are followed: they are written as steps in every mode, while Ignore
        // leaves the turns out.
        std::int16_t x = 10, y = 10;
        for (const Frame& f : frames) {
            morphel.handle();
            x = static_cast<std::int16_t>(x + f.dx);
            y = static_cast<std::int16_t>(y + f.dy);
            EXPECT_EQ(ship.x(), x);
            EXPECT_EQ(ship.y(), y);
        }
        morphel.handle();
        EXPECT_EQ(morphel.condition(cnd::PatternRunning), 0u) << "the end event came";
    }
}

TEST_F(Recorder, SetPositionWhileRecordingWritesOnFromTheChosenGroup) {
    morphel.action(act::RecordPattern);
    for (const Frame& f : {Frame{0, 0, 0}, Frame{2, 0, 0}, Frame{0, 3, 0}}) {
        step(f);
    }
    ASSERT_EQ(recorded(), "()(r2)(d3)");
    // Writing goes back to byte 2, where (r2) starts, and the new group takes its place. The step
    // is still measured from the last recorded frame, at (2, 3), and patternPos ends at 6, so (d3)
    // is no longer part of the text.
    morphel.action(act::SetPosition, 2);
    step({-1, 0, 0});
    EXPECT_EQ(recorded(), "()(l1)");
}

// The link pass comes first in a frame, so a pinned pattern object is recorded where its link
// has just placed it, in the same frame.
TEST_F(Recorder, APinnedPatternObjectIsRecordedAfterItsLinkPlacedIt) {
    vnhost::HostObject& leader = host().createObject("leader", 100, 0, 0);
    morphel.action(act::SetParent, leader.record());
    morphel.action(act::SetChild, ship.record());
    morphel.action(act::PinChild, 0, 0);
    morphel.action(act::RecordPattern);
    // The link puts the ship at 100 before the reference is taken. Were the recorder first, it
    // would take 0 here and write (r100) in the next frame.
    morphel.handle();
    leader.setPosition(105, 0);
    morphel.handle();
    EXPECT_EQ(recorded(), "()(r5)");
}

// A direction mode that no action sets (the field holds 3) records no turn, as Ignore does, and
// still takes the new direction as the reference.
TEST_F(Recorder, ADirectionModeOutsideTheThreeActsAsIgnore) {
    yx::Set(morphel.record(), rd::directionMode, std::uint8_t{3});
    morphel.action(act::RecordPattern);
    step({0, 0, 0});
    step({0, 0, 5});
    EXPECT_EQ(field(morphel, rd::lastDir), 5);
    morphel.action(act::DirectionsRelative);
    step({0, 0, 2});
    EXPECT_EQ(recorded(), "()()(b2)");
}

}  // namespace
