// Scenes: a small game written in TOML (objects with host movements, Morphel objects, and event
// lines whose conditions and actions are written the way the event editor shows them), checked
// against the module's own catalogue before any frame runs, then played frame by frame through
// the module, with a trace of chosen fields, expressions and every event raised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "morphel/host.h"

namespace morphel {

// A mistake in a scene, with the file and line it stands on.
class SceneError : public std::runtime_error {
  public:
    SceneError(const std::string& file, int line, const std::string& message);
};

struct Keyframe {
    int frame;
    std::int16_t x, y;
};

struct ObjectSpec {
    std::string name;
    std::int16_t x = 0, y = 0, direction = 0, hotSpotX = 0, hotSpotY = 0;
    std::int32_t fixedValue = 0;
    std::int16_t dx = 0, dy = 0, turn = 0;  // the host's movement per frame
    std::vector<Keyframe> keyframes;        // positions the host sets at given frames
};

struct Call;

struct Argument {
    enum class Kind { Object, Integer, Text, Expression } kind = Kind::Integer;
    std::string text;  // the object name or the text
    std::int32_t value = 0;
    std::vector<Call> expression;  // one element for an expression argument
};

struct Call {
    enum class Kind { Action, Condition, Expression, Host } kind = Kind::Action;
    std::string morphel;  // or, for Host, the host action's verb
    WORD code = 0;
    std::vector<Argument> arguments;
    bool negated = false;
    std::string source;  // as written, for messages and trace headers
    int line = 0;
};

struct Trigger {
    enum class Kind { Start, Always, Frame, Every, Raised } kind = Kind::Always;
    int frame = 0;
    Call raised;  // for Raised: the condition whose event runs the line
};

struct EventLine {
    Trigger trigger;
    std::vector<Call> conditions;
    std::vector<Call> actions;
    int line = 0;
};

struct TraceField {
    std::string object;
    std::string field;  // x, y, direction, hotspot_x, hotspot_y, fixed
};

struct Scene {
    std::string file;
    std::string folder;  // pattern files are opened from here
    int frames = 0;
    std::vector<ObjectSpec> objects;
    std::vector<std::string> morphels;
    std::vector<EventLine> lines;
    std::vector<TraceField> fields;
    std::vector<Call> expressions;
};

// Reads and checks a scene against the module's catalogue. Throws SceneError.
Scene loadScene(const std::string& path, const Module& module);
Scene parseScene(const std::string& text, const std::string& file, const std::string& folder,
                 const Module& module);

struct TraceRow {
    int frame;
    std::vector<std::int32_t> values;  // the fields, then the expressions
};

struct TraceEvent {
    int frame;
    std::string morphel;
    WORD code;
    std::int32_t value;
    std::vector<std::int32_t> values;  // as the host saw them during the call
    std::int16_t x, y;                 // where the morphel's pattern object stood, if any
    bool placed;
};

struct Pin {
    std::string parent, child;
};

struct RunResult {
    std::vector<std::string> columns;  // the fields, then the expressions
    std::vector<TraceRow> rows;
    std::vector<TraceEvent> events;
    // Every object's position at the end of each frame, for pictures.
    std::map<std::string, std::vector<std::pair<std::int16_t, std::int16_t>>> paths;
    std::map<std::string, std::vector<std::int16_t>> directions;  // alongside the paths
    std::vector<Pin> pins;
};

// Plays the scene for `frames` frames (0: the scene's own count). Throws SceneError for a
// mistake that shows only while running, std::runtime_error when the module cannot be used.
RunResult runScene(const Scene& scene, const Module& module, int frames = 0);

void writeTraceCsv(const RunResult& result, std::FILE* out);
void writeTraceTable(const RunResult& result, std::FILE* out);
// A picture of the run: each object's path, the pins, the events; false when it cannot be written.
bool writeRunSvg(const RunResult& result, const std::string& path, const std::string& title);

}  // namespace morphel
