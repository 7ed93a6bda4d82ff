// Advanced position: the hot spot of a chosen object and the rounded distance between two.
#include "fixture.h"

namespace {

using win16::DWORD;

// Drives one morphel object through its action and expression calls and checks what that does to
// two plain host objects. Objects are handed over by record, and a choice holds until another
// action replaces it, so the order of the calls in a test matters. Expressions return 32-bit
// values, so a negative hot spot comes back sign-extended, while the host objects' own accessors
// give the signed 16-bit value.
class Position : public ModuleTest {
  protected:
    Position()
        : morphel(host().createMorphel("m")),
          a(host().createObject("a", 0, 0, 0)),
          b(host().createObject("b", 0, 0, 0)) {}
    DWORD distance() { return morphel.expression(xpr::Distance); }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& a;
    vnhost::HostObject& b;
};

TEST_F(Position, TheHotSpotIsReadAndSetOnTheChosenObjectOnly) {
    EXPECT_EQ(morphel.expression(xpr::HotSpotX), 0u) << "no object chosen";
    // Nothing is chosen yet, so this write has no target; the steps after it show that a later
    // choice works as usual.
    morphel.action(act::SetHotSpotX, 7);
    morphel.action(act::SetHotSpotObject, a.record());
    morphel.action(act::SetHotSpotX, slot(-3));
    // 65535 and -1 share the 16 bits 0xFFFF, so the object reads -1 and the expression 0xFFFFFFFF.
    morphel.action(act::SetHotSpotY, 65535);
    EXPECT_EQ(morphel.expression(xpr::HotSpotX), 0xFFFFFFFDu);
    EXPECT_EQ(a.hotSpotY(), -1);
    EXPECT_EQ(morphel.expression(xpr::HotSpotY), 0xFFFFFFFFu);
    EXPECT_FALSE(a.changed()) << "the setters set no change mark";
    morphel.action(act::SetHotSpotX, 10);
    b.setHotSpot(4, 5);
    morphel.action(act::SetHotSpotObject, b.record());
    EXPECT_EQ(a.hotSpotX(), 10) << "the first object keeps what was written";
    EXPECT_EQ(morphel.expression(xpr::HotSpotX), 4u);
    EXPECT_EQ(morphel.expression(xpr::HotSpotY), 5u);
}

TEST_F(Position, DistanceIsRoundedWithHalvesUp) {
    // Each difference is cut to 16 bits before it is squared. The fifth row sums to 2^31, one more
    // than a signed 32-bit value holds; its root, 46340.95, rounds to 46341.
    const struct {
        std::int16_t ax, ay, bx, by;
        DWORD expected;
    } cases[] = {
        {3, 4, 0, 0, 5},
        {0, 0, 1, 1, 1},  // 1.414...
        {0, 0, 2, 3, 4},  // 3.606...
        {0, 0, 1, 0, 1},
        {0, 0, -32768, -32768, 46341},  // both differences wrap to -32768: s = 2^31
        {16384, 0, -16384, 0, 32768},   // 32768 wraps to -32768
        {-32768, 0, 32767, 0, 1},       // -65535 wraps to 1
    };
    morphel.action(act::SetDistanceObjects, a.record(), b.record());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        a.setPosition(c.ax, c.ay);
        b.setPosition(c.bx, c.by);
        EXPECT_EQ(distance(), c.expected);
        morphel.action(act::SetDistanceObjects, b.record(), a.record());
        EXPECT_EQ(distance(), c.expected) << "which object is A does not matter";
        morphel.action(act::SetDistanceObjects, a.record(), b.record());
    }
}

TEST_F(Position, DistanceNeedsTwoChosenObjects) {
    // From (30, 40) to the origin is 50, so a missing partner that was taken to stand at (0, 0)
    // would show as 50 instead of 0.
    a.setPosition(30, 40);
    morphel.action(act::SetDistanceObjects, a.record(), a.record());
    EXPECT_EQ(distance(), 0u);
    morphel.action(act::SetDistanceObjects, a.record(), 0);
    EXPECT_EQ(distance(), 0u);
    morphel.action(act::SetDistanceObjects, 0, b.record());
    EXPECT_EQ(distance(), 0u);
    morphel.action(act::SetDistanceObjects, a.record(), b.record());
    EXPECT_EQ(distance(), 50u);
    // No action follows: the next read must notice by itself that the chosen record is gone. The
    // reference b is dead from here on.
    host().destroy(b);
    EXPECT_EQ(distance(), 0u) << "a destroyed object counts as none";
}

// Objects that the library only reads may have records that end with the shared header.
TEST_F(Position, TheHotSpotAndTheDistanceNeedOnlyTheSharedHeader) {
    vnhost::HostObject& c = host().createObject("c", 3, 4, 0, yx::object_header::kSize);
    vnhost::HostObject& d = host().createObject("d", 0, 0, 0, yx::object_header::kSize);
    c.setHotSpot(6, -7);
    morphel.action(act::SetHotSpotObject, c.record());
    EXPECT_EQ(morphel.expression(xpr::HotSpotX), 6u);
    EXPECT_EQ(morphel.expression(xpr::HotSpotY), 0xFFFFFFF9u);
    morphel.action(act::SetHotSpotX, 8);
    morphel.action(act::SetHotSpotY, 9);
    EXPECT_EQ(c.hotSpotX(), 8);
    EXPECT_EQ(c.hotSpotY(), 9);
    morphel.action(act::SetDistanceObjects, c.record(), d.record());
    EXPECT_EQ(distance(), 5u);
}

}  // namespace
