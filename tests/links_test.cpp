// Object links: pinning, the link pass, changing and removing links, the five expressions, and
// links to objects that the host destroyed.
#include <string>
#include <vector>

#include "fixture.h"
#include "host/run_data.h"
#include "win16/farcall.h"

namespace {

namespace rd = yx::run_data;
using win16::DWORD;

// Pins objects to one another through a Morphel object, runs frames and checks where the children
// end up. Set Parent and Set Child make selections that stay in force, and later actions and
// expressions work on them: the offsets and Get Parent go by the chosen child, Child Count and Get
// Child by the chosen parent. The fixed values 11 and 22 tell which object an expression has
// returned.
class Links : public ModuleTest {
  protected:
    Links()
        : morphel(host().createMorphel("m")),
          parent(host().createObject("parent", 100, 200, 30)),
          child(host().createObject("child", 0, 0, 0)) {
        parent.setFixedValue(11);
        child.setFixedValue(22);
    }
    // Leaves both objects selected, and tests rely on that when they follow it with a bare Pin
    // Child, Unpin Child or expression.
    void pin(vnhost::HostObject& p, vnhost::HostObject& c, std::int32_t dx, std::int32_t dy) {
        morphel.action(act::SetParent, p.record());
        morphel.action(act::SetChild, c.record());
        morphel.action(act::PinChild, slot(dx), slot(dy));
    }
    // Casts the 32-bit result to signed, so that a negative offset can be compared as written.
    std::int32_t expr(win16::WORD code, std::vector<std::int32_t> parameters = {}) {
        return static_cast<std::int32_t>(morphel.expression(code, std::move(parameters)));
    }

    vnhost::MorphelObject& morphel;
    vnhost::HostObject& parent;
    vnhost::HostObject& child;
};

TEST_F(Links, WithNoLinksNothingMovesAndEveryExpressionIsZero) {
    morphel.action(act::SetParent, parent.record());
    morphel.action(act::SetChild, child.record());
    // Both objects are selected but never pinned, so these actions have no link to work on.
    for (win16::WORD code :
         {act::LinkDirection, act::ChangeX, act::ChangeY, act::UnpinChild, act::UnpinParent}) {
        morphel.action(code, 5);
    }
    morphel.handle();
    EXPECT_FALSE(child.changed());
    for (win16::WORD code : {xpr::GetParent, xpr::ChildCount, xpr::OffsetX, xpr::OffsetY}) {
        EXPECT_EQ(expr(code), 0) << code;
    }
    EXPECT_EQ(expr(xpr::GetChild, {1}), 0);
}

TEST_F(Links, AChildFollowsItsParentAtTheOffsetEveryFrame) {
    // An offset keeps its low 16 bits, read as signed: 65535 becomes -1, and 0x12345 becomes
    // 0x2345, which is 9029 and puts the child at x = 9129.
    const struct {
        std::int32_t dx, dy;
        std::int16_t stored;
    } cases[] = {{-5, -7, -5}, {65535, 3, -1}, {0x12345, 0, 0x2345}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        pin(parent, child, c.dx, c.dy);
        morphel.handle();
        EXPECT_EQ(child.x(), static_cast<std::int16_t>(100 + c.stored));
        EXPECT_EQ(child.y(), static_cast<std::int16_t>(200 + c.dy));
        EXPECT_EQ(child.direction(), 0) << "direction not linked";
        EXPECT_TRUE(child.changed());
        EXPECT_EQ(expr(xpr::OffsetX), c.stored) << "sign-extended";
        EXPECT_EQ(expr(xpr::OffsetY), c.dy) << "sign-extended";
        EXPECT_EQ(expr(xpr::GetParent), 11);
        // With offset -5 the sum is -32773, which wraps to 32763.
        parent.setPosition(-32768, 32767);
        child.clearChanged();
        morphel.handle();
        EXPECT_EQ(child.x(), static_cast<std::int16_t>(-32768 + c.stored)) << "16-bit wrap";
        EXPECT_TRUE(child.changed()) << "marked every frame";
        // The expressions read the child's first link, so this case's link must go before the next
        // one is pinned.
        morphel.action(act::UnpinChild);
        parent.setPosition(100, 200);
    }
    EXPECT_EQ(static_cast<DWORD>(expr(xpr::OffsetX)), 0u);
}

TEST_F(Links, TheSamePinTwiceMakesTwoLinksThatChangeAndGoTogether) {
    pin(parent, child, 1, 1);
    // The selections from pin() still hold, so this adds a second link between the same two
    // objects.
    morphel.action(act::PinChild, 2, 2);
    EXPECT_EQ(expr(xpr::ChildCount), 2);
    // Changes both links. Had the later one kept its 2, it would place the child at 102 instead of
    // 109.
    morphel.action(act::ChangeX, 9);
    morphel.handle();
    EXPECT_EQ(child.x(), 109);
    EXPECT_EQ(child.y(), 202) << "the later link places last";
    EXPECT_EQ(expr(xpr::OffsetY), 1) << "the expressions read the first link";
    morphel.action(act::UnpinChild);
    EXPECT_EQ(expr(xpr::ChildCount), 0);
    // Each link takes one block on the local heap, so zero blocks means that both links were
    // freed.
    EXPECT_EQ(heap().usedBlocks, 0);
}

TEST_F(Links, AChildOfTwoParentsEndsAtTheSecondWhileTheExpressionsReadTheFirst) {
    vnhost::HostObject& second = host().createObject("second", 500, 600, 0);
    second.setFixedValue(33);
    pin(parent, child, 1, 2);
    // Links are applied in pin order, so this one overwrites the place given by the first: 500 + 3
    // and 600 + 4.
    pin(second, child, 3, 4);
    morphel.handle();
    EXPECT_EQ(child.x(), 503);
    EXPECT_EQ(child.y(), 604);
    EXPECT_EQ(expr(xpr::GetParent), 11);
    EXPECT_EQ(expr(xpr::OffsetX), 1);
}

// A pass reads each parent where it stands at that moment. With K-L first, L has already moved to
// 110 when M is placed, so M reaches 120 in the same frame. With L-M first, M is placed from L's
// old position 10 and gets 20, then catches up one frame later.
TEST_F(Links, AChainFollowsInTheSameFrameOrOneFrameLateByPinOrder) {
    for (const bool leaderFirst : {true, false}) {
        SCOPED_TRACE(leaderFirst ? "K-L pinned first" : "L-M pinned first");
        vnhost::MorphelObject& chain = host().createMorphel("chain");
        vnhost::HostObject& k = host().createObject("k", 0, 0, 0);
        vnhost::HostObject& l = host().createObject("l", 0, 0, 0);
        vnhost::HostObject& m = host().createObject("m", 0, 0, 0);
        const auto pinPair = [&](vnhost::HostObject& p, vnhost::HostObject& c) {
            chain.action(act::SetParent, p.record());
            chain.action(act::SetChild, c.record());
            chain.action(act::PinChild, 10, 0);
        };
        if (leaderFirst) {
            pinPair(k, l);
            pinPair(l, m);
        } else {
            pinPair(l, m);
            pinPair(k, l);
        }
        // Settles the chain with K still at 0; in both orders L ends this frame at 10.
        chain.handle();
        k.setPosition(100, 0);
        chain.handle();
        EXPECT_EQ(l.x(), 110);
        EXPECT_EQ(m.x(), leaderFirst ? 120 : 20);
        chain.handle();
        EXPECT_EQ(m.x(), 120);
        // Removes this round's links along with their owner, so the next round starts with a new
        // list.
        host().destroy(chain);
    }
}

TEST_F(Links, UnpinParentLeavesTheChildWhereItWasAndItsOtherLinksWorking) {
    vnhost::HostObject& other = host().createObject("other", 1000, 1000, 0);
    other.setFixedValue(44);
    pin(parent, child, 1, 1);
    pin(other, child, 0, 5);
    morphel.handle();
    morphel.action(act::SetParent, parent.record());
    // Removes the chosen parent's link and keeps the one the same child has to the other object.
    morphel.action(act::UnpinParent);
    parent.setPosition(0, 0);
    morphel.handle();
    EXPECT_EQ(child.x(), 1000) << "placed by the remaining link only";
    EXPECT_EQ(child.y(), 1005);
    // The first link gave 11 here before; 44 shows that it is gone and the other link now comes
    // first.
    EXPECT_EQ(expr(xpr::GetParent), 44);
    morphel.action(act::SetParent, other.record());
    morphel.action(act::UnpinParent);
    EXPECT_EQ(expr(xpr::GetParent), 0);
}

// Link Direction acts on links that already exist, so it has to come after the pin.
TEST_F(Links, TheChildTakesTheParentsDirectionPlusTheOffset) {
    pin(parent, child, 0, 0);
    morphel.action(act::LinkDirection, 5);
    morphel.handle();
    EXPECT_EQ(child.direction(), 35) << "30 + 5, not reduced to 0..31";
    // An offset of 0 does not switch the direction off: the child goes on taking the parent's, as
    // the later change to 8 shows.
    morphel.action(act::LinkDirection, 0);
    morphel.handle();
    EXPECT_EQ(child.direction(), 30) << "what the host stand-in passes: the parent's exactly";
    morphel.action(act::PinChild, 0, 0);
    parent.setDirection(8);
    morphel.handle();
    EXPECT_EQ(child.direction(), 8) << "the first link sets it; the new one has no direction";
}

// Each pass starts from the position the last one wrote, so two frames add the offset twice: 100 +
// 3 + 3 and 200 - 1 - 1.
TEST_F(Links, AnObjectPinnedToItselfMovesEveryFrame) {
    pin(parent, parent, 3, -1);
    morphel.handle();
    morphel.handle();
    EXPECT_EQ(parent.x(), 106);
    EXPECT_EQ(parent.y(), 198);
}

TEST_F(Links, GetChildFetchesItsIndexFirstAndCountsFromOne) {
    vnhost::HostObject& second = host().createObject("second", 0, 0, 0);
    second.setFixedValue(55);
    pin(parent, child, 0, 0);
    pin(parent, second, 0, 0);
    // The index is compared as a full 32-bit number, unlike the offsets. 65537 and 65538 have 1
    // and 2 in their low 16 bits and would find a child if they were cut down. An index outside 1
    // to the number of children gives 0.
    const struct {
        std::int32_t index;
        std::int32_t fixed;
    } cases[] = {{1, 22}, {2, 55}, {0, 0}, {-1, 0}, {3, 0}, {65537, 0}, {65538, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        host().clearLogs();
        EXPECT_EQ(expr(xpr::GetChild, {c.index}), c.fixed);
        ASSERT_EQ(host().parameterRequests().size(), 1u);
        const vnhost::ParameterRequest& r = host().parameterRequests()[0];
        EXPECT_EQ(r.run, morphel.record());
        EXPECT_EQ(r.zero, 0);
    }
    // With no parent there is no child to look for, yet the index must still be asked for once.
    morphel.action(act::SetParent, 0);
    host().clearLogs();
    EXPECT_EQ(expr(xpr::GetChild, {1}), 0);
    EXPECT_EQ(host().parameterRequests().size(), 1u) << "fetched even with no parent chosen";
}

TEST_F(Links, GetChildHandsTheHostItsContextBitForBit) {
    pin(parent, child, 0, 0);
    // The routine is called straight from the host's table, so the test holds the context itself
    // and can compare it with the one that comes back in the parameter request.
    const DWORD context = host().beginExpression({1});
    const DWORD got = win16::CallProc<yx::ExpressionRoutine>(host().expressions()[xpr::GetChild],
                                                             morphel.record(), context);
    host().endExpression(context);
    EXPECT_EQ(got, 22u);
    ASSERT_EQ(host().parameterRequests().size(), 1u);
    EXPECT_EQ(host().parameterRequests()[0].context, context);
}

TEST_F(Links, PinningWithoutBothSelectionsOrWithoutRoomAddsNothing) {
    morphel.action(act::SetChild, child.record());
    // The fixture selects nothing, so at this point just the child is chosen.
    morphel.action(act::PinChild, 1, 1);
    EXPECT_EQ(field(morphel, rd::linkList), 0) << "no parent chosen";
    morphel.action(act::SetParent, parent.record());
    morphel.action(act::SetChild, 0);
    morphel.action(act::PinChild, 1, 1);
    EXPECT_EQ(field(morphel, rd::linkList), 0) << "no child chosen";
    pin(parent, child, 1, 1);
    // Makes the next Pin Child run out of local memory.
    win16::FailLocalAllocAfter(1);
    morphel.action(act::PinChild, 2, 2);
    EXPECT_EQ(expr(xpr::ChildCount), 1) << "the list stays as it was";
    morphel.handle();
    // 100 + 1 comes from the first link; the failed pin would have given 102.
    EXPECT_EQ(child.x(), 101);
}

TEST_F(Links, ALinkToADestroyedObjectIsDroppedAndFreedAtTheNextPass) {
    vnhost::HostObject& doomed = host().createObject("doomed", 0, 0, 0);
    pin(parent, child, 1, 1);
    pin(doomed, child, 2, 2);
    // The destroyed object will be the parent in one link and the child in another, so both ends
    // of a link are tested. This call also leaves the surviving parent selected for the count
    // below.
    pin(parent, doomed, 3, 3);
    EXPECT_EQ(heap().usedBlocks, 3);
    host().destroy(doomed);
    EXPECT_EQ(expr(xpr::ChildCount), 1) << "a link to a destroyed object no longer counts";
    // The count leaves out the dead link straight away, but its memory is given back in the link
    // pass.
    morphel.handle();
    EXPECT_EQ(heap().usedBlocks, 1);
    EXPECT_EQ(child.x(), 101);
    // Neither selection now matches the remaining link, so what removes it must be its own
    // destroyed child.
    morphel.action(act::SetChild, parent.record());
    morphel.action(act::SetParent, 0);
    host().destroy(child);
    morphel.handle();
    EXPECT_EQ(heap().usedBlocks, 0);
}

TEST_F(Links, DestroyingTheMorphelObjectFreesEveryLink) {
    // A second Morphel object is destroyed here, which leaves the one the fixture refers to alive.
    vnhost::MorphelObject& other = host().createMorphel("other");
    for (int i = 0; i < 5; ++i) {
        other.action(act::SetParent, parent.record());
        other.action(act::SetChild, child.record());
        other.action(act::PinChild, i, i);
    }
    EXPECT_EQ(heap().usedBlocks, 5);
    // No unpin and no frame comes before this, so destroying the owner has to free the links by
    // itself.
    host().destroy(other);
    EXPECT_EQ(heap().usedBlocks, 0);
}

TEST_F(Links, LinksAreAppliedBeforeThePatternStep) {
    morphel.action(act::SetPatternObject, parent.record());
    pin(parent, child, -10, 0);
    morphel.actionWithText(act::LoadPattern, writeTestFile("p.txt", "(r5)(r5)"));
    morphel.action(act::RunPattern);
    // The pass places the child at 100 - 10 = 90, then the pattern moves the parent to 105. The
    // child therefore trails a parent moved by a pattern by one frame.
    morphel.handle();
    EXPECT_EQ(parent.x(), 105);
    EXPECT_EQ(child.x(), 90) << "placed from where the parent stood before its group";
    morphel.handle();
    EXPECT_EQ(child.x(), 95);
}

// A parent is only read: a record that ends with the shared header will do, as long as the link
// does not take its direction. A child is moved and needs the full record.
TEST_F(Links, AParentNeedsOnlyTheSharedHeaderUnlessTheLinkTakesItsDirection) {
    vnhost::HostObject& header = host().createObject("header", 40, 50, 0, yx::object_header::kSize);
    header.setFixedValue(66);
    pin(header, child, 1, 2);
    EXPECT_EQ(expr(xpr::ChildCount), 1);
    EXPECT_EQ(expr(xpr::GetChild, {1}), 22);
    EXPECT_EQ(expr(xpr::GetParent), 66);
    morphel.handle();
    EXPECT_EQ(child.x(), 41);
    EXPECT_EQ(child.y(), 52);
    EXPECT_TRUE(child.changed());

    // From here on the link needs a direction, which the short record does not hold, so it stops
    // counting at once and is freed in the next pass.
    morphel.action(act::LinkDirection, 3);
    EXPECT_EQ(expr(xpr::ChildCount), 0) << "the parent has no direction to give";
    // If the position were still applied, the child would move to (1, 2).
    header.setPosition(0, 0);
    morphel.handle();
    EXPECT_EQ(child.x(), 41) << "the link is dropped, not applied in part";
    EXPECT_EQ(child.direction(), 0);
    EXPECT_EQ(heap().usedBlocks, 0);
}

TEST_F(Links, AChildWithOnlyTheSharedHeaderIsNotPinned) {
    vnhost::HostObject& header = host().createObject("header", 0, 0, 0, yx::object_header::kSize);
    pin(parent, header, 1, 1);
    // The pin is refused when it is made, so no link is left for the pass to drop.
    EXPECT_EQ(field(morphel, rd::linkList), 0);
    morphel.handle();
    EXPECT_EQ(header.x(), 0);
}

}  // namespace
