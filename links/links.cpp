// The link list, the link pass, and the eight actions and five expressions of object linking.
//
// Choices where the host's contract leaves room:
// - Pinning while the parent or the child selection is null (or names an object that is gone,
//   or whose record does not reach as far as a link reads or writes it) adds no node, so no node
//   ever holds a null reference.
// - Pinning when the heap has no room for a node adds nothing; the list stays as it was.
// - A node whose parent or child has been destroyed is skipped by every routine that reads the
//   list and is unlinked and freed by the next link pass, so that a destroyed record is never
//   read or written and its link is not leaked.
#include "links/links.h"

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"

namespace yx {
namespace {

namespace rd = run_data;
namespace ln = link_node;
namespace oh = object_header;

SEGPTR nodeAt(WORD node) {
    return win16::NearToFar(node);
}

MappedRecord mapNode(WORD node) {
    return MappedRecord(nodeAt(node), ln::kSize, win16::Access::Write);
}

// A parent is only read: its position, and its direction when the link takes it. A child is
// moved.
bool takesDirection(const MappedRecord& link) {
    return link.get(ln::linkDirection) == 1;
}
RecordRange parentRange(bool takesDirection) {
    return takesDirection ? oh::kPositionAndDirection : oh::kPosition;
}
constexpr RecordRange kChildRange = oh::kMovable;

bool isSound(const MappedRecord& link) {
    return isLive(link.get(ln::parent), parentRange(takesDirection(link))) &&
           isLive(link.get(ln::child), kChildRange);
}

// The selections as every list routine sees them: the object, or 0 when none is chosen or it is
// not there for what a link does with it.
SEGPTR chosenParent(SEGPTR run) {
    const SEGPTR object = Get(run, rd::selectedParent);
    return isLive(object, oh::kPosition) ? object : 0;
}
SEGPTR chosenChild(SEGPTR run) {
    const SEGPTR object = Get(run, rd::selectedChild);
    return isLive(object, kChildRange) ? object : 0;
}

// Visits the sound nodes in list order; visit returns true to stop. Returns the node it
// stopped at, or 0.
template <class Visit>
WORD forEachNode(SEGPTR run, Visit visit) {
    for (WORD node = Get(run, rd::linkList); node != 0;) {
        const MappedRecord link = mapNode(node);
        const WORD next = link.get(ln::next);
        if (isSound(link) && visit(link)) {
            return node;
        }
        node = next;
    }
    return 0;
}

bool matches(const MappedRecord& link, Field<SEGPTR> end, SEGPTR selection) {
    return selection != 0 && link.get(end) == selection;
}

// Unlinks and frees every node for which `drop` holds; the others keep their order. After each
// node freed, a call out, `calledOut` runs.
template <class Drop, class CalledOut>
void removeNodes(SEGPTR run, Drop drop, CalledOut calledOut) {
    WORD previous = 0;
    for (WORD node = Get(run, rd::linkList); node != 0;) {
        const MappedRecord link = mapNode(node);
        const WORD next = link.get(ln::next);
        if (drop(link)) [[unlikely]] {
            if (previous == 0) {
                Set(run, rd::linkList, next);
            } else {
                Set(nodeAt(previous), ln::next, next);
            }
            win16::LocalFree(node);
            calledOut();
        } else {
            previous = node;
        }
        node = next;
    }
}

template <class Drop>
void removeNodes(SEGPTR run, Drop drop) {
    removeNodes(run, drop, [] {});
}

// Places the child of `link` at its parent, turned with it when the link takes the direction
// (kTurns), with the records tested through `parents` and `children`; false when one is gone.
// Each record is used in one stretch (node, parent, child), which on segments means one segment
// load for each. Parent and child may be the same record: the parent's fields are read into
// locals before the child is written, so that the two records are never used by turns.
template <bool kTurns>
bool applyLink(const MappedRecord& link, RecordTest& parents, RecordTest& children) {
    const auto [parentRecord, childRecord, offsetX, offsetY] =
        link.getAll(ln::parent, ln::child, ln::offsetX, ln::offsetY);
    const MappedRecord parent = MappedRecord::ifLive(parents, parentRecord, parentRange(kTurns));
    const MappedRecord child = MappedRecord::ifLive(children, childRecord, kChildRange);
    if (!parent.live() || !child.live()) [[unlikely]] {
        return false;
    }
    if constexpr (kTurns) {
        const auto [x, y, direction] = parent.getAll(oh::x, oh::y, oh::direction);
        setAndMarkChanged(child, oh::x, add16(x, offsetX), oh::y, add16(y, offsetY), oh::direction,
                          add16(direction, link.get(ln::directionOffset)));
    } else {
        const auto [x, y] = parent.getAll(oh::x, oh::y);
        setAndMarkChanged(child, oh::x, add16(x, offsetX), oh::y, add16(y, offsetY));
    }
    return true;
}

// Writes `value` into `field` of every link of the selected child, and makes each of them take
// its parent's direction when `turns`.
void setChildLinks(SEGPTR run, Field<std::int16_t> field, std::int16_t value, bool turns) {
    const SEGPTR selected = chosenChild(run);
    forEachNode(run, [&](const MappedRecord& link) {
        if (matches(link, ln::child, selected)) {
            if (turns) {
                link.set(ln::linkDirection, WORD{1});
            }
            link.set(field, value);
        }
        return false;
    });
}

// Unlinks and frees every link whose `end` is `selected`.
void unpin(SEGPTR run, Field<SEGPTR> end, SEGPTR selected) {
    removeNodes(run, [&](const MappedRecord& link) { return matches(link, end, selected); });
}

WORD firstLinkOfSelectedChild(SEGPTR run) {
    const SEGPTR selected = chosenChild(run);
    return forEachNode(
        run, [&](const MappedRecord& link) { return matches(link, ln::child, selected); });
}

// An object's fixed value, or 0 when its record does not reach that far.
DWORD fixedValueOf(SEGPTR object) {
    const MappedRecord record = objectRecord(object, oh::kFixedValue, win16::Access::Read);
    return record.live() ? static_cast<DWORD>(record.get(oh::fixedValue)) : 0;
}

}  // namespace

void linkPass(SEGPTR run) {
    RecordTest parents(win16::Access::Read);
    RecordTest children(win16::Access::Write);
    removeNodes(
        run,
        [&](const MappedRecord& node) {
            if (takesDirection(node)) [[unlikely]] {
                return !applyLink<true>(node, parents, children);
            }
            return !applyLink<false>(node, parents, children);
        },
        [&] {
            parents.forget();
            children.forget();
        });
}

void freeLinks(SEGPTR run) {
    for (WORD node = Get(run, rd::linkList); node != 0;) {
        const WORD next = Get(nodeAt(node), ln::next);
        win16::LocalFree(node);
        node = next;
    }
}

}  // namespace yx

using namespace yx;
namespace rd = yx::run_data;
namespace ln = yx::link_node;

extern "C" win16::WORD ACTSETPARENT(SEGPTR run, DWORD object, DWORD) {
    Set(run, rd::selectedParent, object);
    return 0;
}

extern "C" win16::WORD ACTSETCHILD(SEGPTR run, DWORD object, DWORD) {
    Set(run, rd::selectedChild, object);
    return 0;
}

extern "C" win16::WORD ACTPINCHILD(SEGPTR run, DWORD offsetX, DWORD offsetY) {
    const SEGPTR parent = chosenParent(run);
    const SEGPTR child = chosenChild(run);
    if (parent == 0 || child == 0) {
        return 0;
    }
    const WORD node = win16::LocalAlloc(win16::LPTR, ln::kSize);
    if (node == 0) {
        return 0;
    }
    const MappedRecord link = mapNode(node);
    link.set(ln::parent, parent);
    link.set(ln::child, child);
    link.set(ln::offsetX, low16(offsetX));
    link.set(ln::offsetY, low16(offsetY));
    link.set(ln::linkDirection, WORD{0});
    link.set(ln::directionOffset, std::int16_t{0});
    link.set(ln::next, WORD{0});
    WORD tail = Get(run, rd::linkList);
    if (tail == 0) {
        Set(run, rd::linkList, node);
        return 0;
    }
    while (Get(nodeAt(tail), ln::next) != 0) {
        tail = Get(nodeAt(tail), ln::next);
    }
    Set(nodeAt(tail), ln::next, node);
    return 0;
}

// The first slot carries no declared parameter; whatever the host puts there becomes the
// direction offset (the host stand-in passes 0).
extern "C" win16::WORD ACTLINKDIR(SEGPTR run, DWORD offset, DWORD) {
    setChildLinks(run, ln::directionOffset, low16(offset), true);
    return 0;
}

extern "C" win16::WORD ACTLINKX(SEGPTR run, DWORD offset, DWORD) {
    setChildLinks(run, ln::offsetX, low16(offset), false);
    return 0;
}

extern "C" win16::WORD ACTLINKY(SEGPTR run, DWORD offset, DWORD) {
    setChildLinks(run, ln::offsetY, low16(offset), false);
    return 0;
}

extern "C" win16::WORD ACTUNPINCHILD(SEGPTR run, DWORD, DWORD) {
    unpin(run, ln::child, chosenChild(run));
    return 0;
}

extern "C" win16::WORD ACTUNPINPARENT(SEGPTR run, DWORD, DWORD) {
    unpin(run, ln::parent, chosenParent(run));
    return 0;
}

extern "C" DWORD EXPGETPARENT(SEGPTR run, DWORD) {
    const WORD node = firstLinkOfSelectedChild(run);
    return node == 0 ? 0 : fixedValueOf(Get(nodeAt(node), ln::parent));
}

extern "C" DWORD EXPGETOFFSETX(SEGPTR run, DWORD) {
    const WORD node = firstLinkOfSelectedChild(run);
    return node == 0 ? 0 : static_cast<DWORD>(std::int32_t{Get(nodeAt(node), ln::offsetX)});
}

extern "C" DWORD EXPGETOFFSETY(SEGPTR run, DWORD) {
    const WORD node = firstLinkOfSelectedChild(run);
    return node == 0 ? 0 : static_cast<DWORD>(std::int32_t{Get(nodeAt(node), ln::offsetY)});
}

extern "C" DWORD EXPCHILDCOUNT(SEGPTR run, DWORD) {
    const SEGPTR selected = chosenParent(run);
    DWORD count = 0;
    forEachNode(run, [&](const MappedRecord& link) {
        count += matches(link, ln::parent, selected) ? 1 : 0;
        return false;
    });
    return count;
}

// The index is fetched from the host before the list is looked at, whatever the selection; a run
// object that the host destroyed meanwhile has no children.
extern "C" DWORD EXPGETCHILD(SEGPTR run, DWORD expressionContext) {
    const std::optional<std::int32_t> asked = getExpressionParameter(run, expressionContext);
    if (!asked) {
        return 0;
    }
    const std::int32_t wanted = *asked;
    const SEGPTR selected = chosenParent(run);
    std::int32_t counter = 0;
    const WORD node = forEachNode(run, [&](const MappedRecord& link) {
        return matches(link, ln::parent, selected) && ++counter == wanted;
    });
    return node == 0 ? 0 : fixedValueOf(Get(nodeAt(node), ln::child));
}
