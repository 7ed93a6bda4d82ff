// Pattern files: the text-mode translation on the tricky files, what Load and Save leave behind,
// and the files and heaps that cannot serve.
#include <string>

#include "fixture.h"
#include "host/run_data.h"

namespace {

namespace rd = yx::run_data;

class Files : public ModuleTest {
  protected:
    Files() : morphel(host().createMorphel("m")), ship(host().createObject("ship", 0, 0, 0)) {
        morphel.action(act::SetPatternObject, ship.record());
    }
    void load(const std::string& path) { morphel.actionWithText(act::LoadPattern, path); }
    void save(const std::string& path) { morphel.actionWithText(act::SavePattern, path); }
    std::int16_t size() const { return field(morphel, rd::patternSize); }
    std::int16_t pos() const { return field(morphel, rd::patternPos); }
    std::string text() const {
        std::string bytes(static_cast<std::size_t>(size() > 0 ? size() : 0), '\0');
        win16::CopyFromFar(bytes.data(),
                           win16::MAKELP(module_.instance(), field(morphel, rd::patternText)), 0,
                           static_cast<win16::DWORD>(bytes.size()));
        return bytes;
    }
    bool endRaised() const {
        for (const auto& e : host().events()) {
            if (e.code == yx::kPatternEndCode) {
                return true;
            }
        }
        return false;
    }
    void play(int frames) {
        morphel.action(act::RunPattern);
        for (int i = 0; i < frames; ++i) {
            morphel.handle();
        }
    }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& ship;
};

struct LoadCase {
    const char* name;
    std::string file;
    std::string loaded;  // the whole buffer, patternSize bytes
    std::int16_t x, y;
    std::int16_t stopsAt;
};

TEST_F(Files, LoadingTranslatesLikeTheTextModeOfThePlatform) {
    const LoadCase cases[] = {
        {"CR LF after a group", "(r5)\r\n", "(r5)\n\n", 5, 0, 4},
        {"CR LF inside a group leaves the last byte twice", "(r5\r\nd2)", "(r5\nd2))", 5, 2, 7},
        {"a lone LF", "(r5)\n", "(r5)\n", 5, 0, 4},
        {"Ctrl-Z", std::string("(u1)\x1a(d1)", 9), std::string("(u1)\x1a(d1)", 9), 0, -1, 4},
        {"Ctrl-Z after CR LF", std::string("(u1)\r\n\x1a(d1)", 11),
         std::string("(u1)\n\n\x1a(d1)", 11), 0, -1, 4},
        {"a final CR stays", "(u1)\r", "(u1)\r", 0, -1, 4},
        {"a CR before anything but LF stays", "(u1\r)", "(u1\r)", 0, -1, 5},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ship.setPosition(0, 0);
        host().clearLogs();
        load(writeTestFile("p.txt", c.file));
        EXPECT_EQ(size(), static_cast<std::int16_t>(c.file.size()));
        EXPECT_EQ(text(), c.loaded);
        EXPECT_EQ(pos(), 0);
        EXPECT_EQ(morphel.condition(cnd::PatternLoaded), 1u);
        play(4);
        EXPECT_EQ(ship.x(), c.x);
        EXPECT_EQ(ship.y(), c.y);
        EXPECT_EQ(pos(), c.stopsAt);
        const bool wellFormed = c.stopsAt == size();
        EXPECT_EQ(endRaised(), wellFormed);
        EXPECT_EQ(morphel.condition(cnd::PatternRunning), wellFormed ? 0u : 1u);
    }
}

TEST_F(Files, SaveWritesThePlayedPartWithLineFeedsAsCrLf) {
    load(writeTestFile("in.txt", "(r1)(u\n2)"));
    const std::string right_after_load = testFile("empty.txt");
    save(right_after_load);
    EXPECT_EQ(readTestFile(right_after_load), "");
    play(2);
    const std::string out = testFile("out.txt");
    save(out);
    EXPECT_EQ(readTestFile(out), "(r1)(u\r\n2)");
    EXPECT_EQ(field(morphel, rd::patternState), yx::kIdle);
    EXPECT_EQ(text(), "(r1)(u\n2)") << "saving keeps the text";
}

TEST_F(Files, AnUnclosedLastGroupSavesTheWholeTextAndNothingPastIt) {
    load(writeTestFile("in.txt", "(r1)(r2"));
    play(2);
    ASSERT_EQ(pos(), 8) << "one past the text";
    const std::string out = testFile("out.txt");
    save(out);
    EXPECT_EQ(readTestFile(out), "(r1)(r2");
}

TEST_F(Files, AMissingFileLeavesNoTextButPatternLoaded) {
    load(writeTestFile("first.txt", "(r1)"));
    load(testFile("missing.txt"));
    EXPECT_EQ(size(), -1);
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(morphel.condition(cnd::PatternLoaded), 1u);
    EXPECT_EQ(morphel.expression(xpr::CountCommands), 0u);
    play(3);
    EXPECT_EQ(morphel.condition(cnd::PatternRunning), 1u);
    EXPECT_FALSE(endRaised());
    EXPECT_EQ(heap().usedBlocks, 0) << "the old text was freed";
}

TEST_F(Files, AnEmptyFileHoldsNoBufferAndEndsAtOnce) {
    load(writeTestFile("empty.txt", ""));
    EXPECT_EQ(size(), 0);
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(heap().usedBlocks, 0);
    play(1);
    EXPECT_TRUE(endRaised());
    EXPECT_EQ(morphel.condition(cnd::PatternRunning), 0u);
}

TEST_F(Files, FilesTooLargeForA16BitSizeAreRefusedUnread) {
    load(writeTestFile("largest.txt", std::string(32767, 'x')));
    EXPECT_EQ(size(), 32767);
    load(writeTestFile("too-large.txt", std::string(32768, 'x')));
    EXPECT_EQ(size(), -1);
    EXPECT_EQ(heap().usedBlocks, 0);
    load(writeTestFile("wraps.txt", std::string(65536 + 5, 'x')));
    EXPECT_EQ(size(), -1) << "not cut to its low 16 bits";
}

TEST_F(Files, AFileWhoseBufferTheHeapCannotSupplyLeavesNoText) {
    load(writeTestFile("old.txt", "(r1)"));
    win16::FailLocalAllocAfter(1);
    load(writeTestFile("new.txt", "(r2)"));
    EXPECT_EQ(size(), -1);
    EXPECT_EQ(field(morphel, rd::patternText), 0);
    EXPECT_EQ(heap().usedBlocks, 0);
    play(2);
    EXPECT_EQ(ship.x(), 0);
}

TEST_F(Files, SavingWhereNoFileCanBeMadeEndsThePatternAndKeepsTheText) {
    load(writeTestFile("in.txt", "(r1)"));
    play(1);
    save(testFile("no/such/folder/out.txt"));
    EXPECT_EQ(field(morphel, rd::patternState), yx::kIdle);
    EXPECT_EQ(field(morphel, rd::resetReference), 1);
    EXPECT_EQ(text(), "(r1)");
}

TEST_F(Files, LoadLeavesTheObjectsOtherFieldsAlone) {
    morphel.actionWithText(act::RunCommand, "e4");
    morphel.action(act::DirectionsIgnore);
    load(writeTestFile("in.txt", "(r1)"));
    EXPECT_EQ(field(morphel, rd::lastEventId), 4);
    EXPECT_EQ(field(morphel, rd::directionMode), yx::kIgnore);
    EXPECT_EQ(field(morphel, rd::patternObject), ship.record());
}

}  // namespace
