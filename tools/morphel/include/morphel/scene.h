// Scenes: a small game written in TOML (objects with host movements, Morphel objects, and event
// lines whose conditions and actions are written the way the event editor shows them), checked
// against the module's own catalogue before any frame runs, then played frame by frame through
// the module, with a trace of chosen fields, expressions and every event raised.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "morphel/diagnostics.h"
#include "morphel/vnhost_names.h"

namespace morphel {

// The limits of a scene, stated once. Frames: the scene's `frames` and --frames share the range.
inline constexpr int kFewestFrames = 1;
inline constexpr int kMostFrames = 1000000;
inline constexpr int kDefaultFrames = 60;
// The size of an object's box in the pictures when the scene gives none.
inline constexpr int kDefaultBoxSize = 16;

// "frames must be a whole number from 1 to 1000000", for the scene and the command line alike.
std::string framesRangeMessage(const std::string& what);

// The whole of `text` read as a signed whole number, or nothing when any of it is not one or it
// does not fit a long long.
std::optional<long long> wholeNumber(const std::string& text);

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
    int width = kDefaultBoxSize, height = kDefaultBoxSize;  // for the pictures only
    int line = 0;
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
    int line = 0;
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
    int frames = kDefaultFrames;
    std::vector<ObjectSpec> objects;
    std::vector<std::string> morphels;
    std::vector<EventLine> lines;
    std::vector<TraceField> fields;
    std::vector<Call> expressions;
    std::vector<Call> conditions;  // traced as 0 or 1
};

struct SceneOptions {
    // Pattern files may be named by an absolute path or with "..": off, a scene can touch only
    // files in its own folder and below.
    bool allowAnyPath = false;
};

// Reads and checks a scene against the module's catalogue. Throws SceneError for a mistake;
// what is allowed but surprising (a value that wraps at 16 bits) goes to `diagnostics`.
Scene loadScene(const std::string& path, const Module& module, Diagnostics& diagnostics,
                const SceneOptions& options = {});
Scene parseScene(const std::string& text, const std::string& file, const std::string& folder,
                 const Module& module, Diagnostics& diagnostics, const SceneOptions& options = {});

struct TraceRow {
    int frame;
    std::vector<std::int32_t> values;  // the fields, then the expressions
};

struct TraceEvent {
    int frame;
    std::string morphel;  // empty when the author named none (a pattern drawn alone)
    WORD code;
    std::int32_t value;
    std::string name;                  // as the event editor shows it (trace.h, EventNames)
    std::vector<std::int32_t> values;  // as the host saw them during the call
    std::int16_t x, y;                 // where the morphel's pattern object stood, if any
    bool placed;
};

// Where an object stood at the end of one frame.
struct ObjectState {
    int frame;
    std::int16_t x, y, direction, hotSpotX, hotSpotY;
    bool jumped;  // put here by the host or a new pin, not moved along a path
};

struct ObjectTrack {
    std::string name;
    int width = kDefaultBoxSize, height = kDefaultBoxSize;
    std::vector<ObjectState> states;  // frame 0 is the start; missing frames: destroyed
};

// A pin the module made, and the frames at whose end it held.
struct PinSpan {
    std::string morphel, parent, child;
    int from, to;
};

// Receives each frame as it is played.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual void begin(const std::vector<std::string>& columns) = 0;
    // The frame's row and the events raised during it, in order.
    virtual void frame(const TraceRow& row, const std::vector<TraceEvent>& events) = 0;
};

struct RunOptions {
    int frames = 0;             // 0: the scene's own count
    bool keepTrace = false;     // keep every row and event in the result
    bool keepPictures = false;  // keep the objects' tracks and the pins for the pictures
    std::vector<FrameSink*> sinks;
    // When given, a signal handler's word: the signal's number, once one has come. The run stops
    // before the next frame.
    const volatile std::sig_atomic_t* stopSignal = nullptr;
};

// Why a run ended before its last frame, and where.
struct RunStop {
    enum class Kind { None, Signal, Fault, Output, Mistake } kind = Kind::None;
    int frame = 0;       // the frame in which it stopped
    int signal = 0;      // for Signal
    std::string output;  // for Output: the file or stream that could not be written
    std::string reason;  // in words
};

struct RunResult {
    int frames = 0;  // the frames played whole and recorded in every output
    RunStop stop;
    // After a fault the module's state is not known: nothing may call it again, not even to
    // destroy its objects or unload it.
    bool moduleFaulted() const { return stop.kind == RunStop::Kind::Fault; }
    std::vector<std::string> columns;  // the fields, the expressions, then the conditions
    std::vector<TraceRow> rows;
    std::vector<TraceEvent> events;
    std::vector<ObjectTrack> tracks;
    std::vector<PinSpan> pins;
};

// Plays the scene. What goes wrong while it plays (a pattern file that cannot be loaded, a save
// that did not reach the disk, a limit of the module reached) and what the module did where an
// author expects something else go to `diagnostics` with their frame and line, and the game
// plays on as the host would. A run that cannot go on (a signal, a fault of the module, a sink
// that cannot write, a mistake that shows only while running) stops, says so in the result's
// `stop`, and keeps every frame played whole until then. Throws std::runtime_error when the
// module cannot be used at all.
RunResult runScene(const Scene& scene, const Module& module, Diagnostics& diagnostics,
                   const RunOptions& options = {});

}  // namespace morphel
