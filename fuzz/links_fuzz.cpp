// The link actions, expressions and the link pass under arbitrary sequences of operations on a
// few objects, destroyed and made again along the way.
// Property: after every frame each object stands where an independent model of the link list
// puts it: the nodes in the order pinned, each placing its child at its parent's position plus
// its offsets and, once its direction is linked, the parent's direction plus the direction
// offset, in list order so that a chain sees the moves made before it in the same pass; a node
// whose parent or child is gone is dropped. "Child Count" and "Get X Offset" agree with the
// model whenever they are asked, nothing faults, and the heap comes back whole.
#include <array>
#include <map>

#include "harness.h"

namespace {

struct Node {
    win16::SEGPTR parent, child;
    std::int16_t offsetX, offsetY;
    bool linkDirection = false;
    std::int16_t directionOffset = 0;
};

class LinksModel {
  public:
    std::map<win16::SEGPTR, fuzz::Pose> poses;  // the objects alive now
    win16::SEGPTR parent = 0, child = 0;        // the selections, as set

    bool alive(win16::SEGPTR record) const { return record != 0 && poses.count(record) != 0; }
    win16::SEGPTR chosen(win16::SEGPTR record) const { return alive(record) ? record : 0; }

    void pin(std::int16_t x, std::int16_t y) {
        if (chosen(parent) != 0 && chosen(child) != 0) {
            nodes_.push_back(Node{parent, child, x, y});
        }
    }
    template <class Change>
    void changeChildLinks(Change change) {
        for (Node& n : nodes_) {
            if (chosen(child) != 0 && n.child == child && sound(n)) {
                change(n);
            }
        }
    }
    void unpin(win16::SEGPTR Node::*end, win16::SEGPTR selection) {
        const win16::SEGPTR selected = chosen(selection);
        std::erase_if(nodes_, [&](const Node& n) { return selected != 0 && n.*end == selected; });
    }
    void pass() {
        std::erase_if(nodes_, [&](const Node& n) { return !sound(n); });
        for (const Node& n : nodes_) {
            const fuzz::Pose from = poses[n.parent];
            fuzz::Pose& to = poses[n.child];
            to.x = fuzz::wrap16(from.x + n.offsetX);
            to.y = fuzz::wrap16(from.y + n.offsetY);
            if (n.linkDirection) {
                to.direction = fuzz::wrap16(from.direction + n.directionOffset);
            }
        }
    }
    std::uint32_t childCount() const {
        std::uint32_t count = 0;
        for (const Node& n : nodes_) {
            count += chosen(parent) != 0 && n.parent == parent && sound(n);
        }
        return count;
    }
    std::int32_t offsetX() const {
        for (const Node& n : nodes_) {
            if (chosen(child) != 0 && n.child == child && sound(n)) {
                return n.offsetX;
            }
        }
        return 0;
    }

  private:
    bool sound(const Node& n) const { return alive(n.parent) && alive(n.child); }
    std::vector<Node> nodes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace act = vnhost::action;
    namespace xpr = vnhost::expression;
    const fuzz::Scene scene;
    vnhost::Runtime& host = scene.host();
    vnhost::MorphelObject& m = host.createMorphel("m");
    LinksModel model;
    std::array<vnhost::HostObject*, 4> objects{};
    std::array<win16::SEGPTR, 4> records{};
    const auto make = [&](std::size_t i, std::int16_t x) {
        objects[i] = &host.createObject("o", x, 0);
        records[i] = objects[i]->record();
        model.poses[records[i]] = fuzz::Pose{x, 0, 0};
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
        make(i, static_cast<std::int16_t>(i * 10));
    }
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i] % 12;
        const std::size_t which = data[i + 1] % 4;
        const auto value = static_cast<std::int8_t>(data[i + 1]);
        const win16::SEGPTR chosen = data[i + 1] & 0x80 ? 0 : records[which];
        switch (op) {
            case 0:
                m.action(act::SetParent, chosen);
                model.parent = chosen;
                break;
            case 1:
                m.action(act::SetChild, chosen);
                model.child = chosen;
                break;
            case 2:
                m.action(act::PinChild, static_cast<win16::DWORD>(value), 3);
                model.pin(value, 3);
                break;
            case 3:
                m.action(act::LinkDirection, static_cast<win16::DWORD>(value));
                model.changeChildLinks([&](Node& n) {
                    n.linkDirection = true;
                    n.directionOffset = value;
                });
                break;
            case 4:
                m.action(act::ChangeX, static_cast<win16::DWORD>(value));
                model.changeChildLinks([&](Node& n) { n.offsetX = value; });
                break;
            case 5:
                m.action(act::ChangeY, static_cast<win16::DWORD>(value));
                model.changeChildLinks([&](Node& n) { n.offsetY = value; });
                break;
            case 6:
                m.action(act::UnpinChild);
                model.unpin(&Node::child, model.child);
                break;
            case 7:
                m.action(act::UnpinParent);
                model.unpin(&Node::parent, model.parent);
                break;
            case 8:
                m.handle();
                model.pass();
                for (const vnhost::HostObject* o : objects) {
                    fuzz::require(o == nullptr || fuzz::poseOf(*o) == model.poses[o->record()],
                                  "every object stands where the model's link pass puts it");
                }
                break;
            case 9:
                if (objects[which] != nullptr) {
                    model.poses.erase(records[which]);
                    host.destroy(*objects[which]);
                    objects[which] = nullptr;
                } else {
                    make(which, 0);
                }
                break;
            case 10:
                fuzz::require(m.expression(xpr::ChildCount) == model.childCount(),
                              "Child Count counts the model's links of the parent");
                break;
            default:
                fuzz::require(
                    static_cast<std::int32_t>(m.expression(xpr::OffsetX)) == model.offsetX(),
                    "Get X Offset is the model's first link of the child");
                m.expression(xpr::GetChild, {value});
                m.expression(xpr::GetParent);
                break;
        }
    }
    host.destroy(m);
    return 0;
}
