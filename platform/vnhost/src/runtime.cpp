// The host stand-in's run-time player.
#include "vnhost/runtime.h"

#include <cstring>
#include <stdexcept>

#include "vnhost/codes.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/strict.h"
#include "win16/tasks.h"

namespace vnhost {
namespace {

namespace oh = yx::object_header;
using yx::Get;
using yx::Set;

// Every run object of every runtime, so that a callback finds the object it is about.
std::map<SEGPTR, MorphelObject*>& morphels() {
    // A static inside the function is made on first use, so the map exists whenever the first
    // object registers.
    static std::map<SEGPTR, MorphelObject*> all;
    return all;
}
std::map<SEGPTR, Runtime*>& runtimes() {
    static std::map<SEGPTR, Runtime*> all;
    return all;
}

// A callback brings only the object's record. The run header stored in that record is the key to
// the runtime, which is why HostObject sets the field at construction.
Runtime* runtimeOf(SEGPTR run) {
    const auto it = runtimes().find(Get(run, oh::runHeader));
    if (it == runtimes().end()) {
        throw std::logic_error("a callback came for a run object of no runtime");
    }
    return it->second;
}

// Offsets of the host's own code segment for its two callbacks.
constexpr WORD kRaiseEventOffset = 0x10;
// Both callbacks are registered in one code segment, so their offsets must differ.
constexpr WORD kGetParameterOffset = 0x20;

// Each entry is a 4-byte far pointer, so entry 3 is read at offset 12. A count of 0 gives an empty
// table.
std::vector<FARPROC> readTable(SEGPTR table, WORD count) {
    std::vector<FARPROC> entries;
    for (WORD i = 0; i < count; ++i) {
        entries.push_back(win16::ReadDword(table, 4u * i));
    }
    return entries;
}

// The code is the index into the table: with 5 entries, 0 to 4 are accepted and 5 throws. The
// family is there for the message.
FARPROC entryOf(const std::vector<FARPROC>& table, WORD code, const char* family) {
    if (code >= table.size()) {
        throw std::out_of_range(std::string("no ") + family + " with code " + std::to_string(code));
    }
    return table[code];
}

// A zero-terminated copy of a text parameter in global memory, for the length of a call.
class HostText {
  public:
    explicit HostText(const std::string& text)
        : memory_(win16::GlobalAlloc(win16::GMEM_FIXED, static_cast<DWORD>(text.size() + 1))) {
        if (memory_ == 0) {
            throw std::runtime_error("no global memory for a text parameter");
        }
        win16::CopyToFar(pointer(), 0, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    ~HostText() { win16::GlobalFree(memory_); }
    HostText(const HostText&) = delete;
    HostText& operator=(const HostText&) = delete;
    SEGPTR pointer() const { return win16::GlobalLock(memory_); }

  private:
    win16::HGLOBAL memory_;
};

// The module's first load in a task of its own, which frees it and ends once the running task
// has it too: whatever the start-up routine made in that task goes with it.
win16::HINSTANCE LoadInAnotherTaskFirst(const std::string& path) {
    // The order keeps the module in memory throughout: the first Yield lets the loader task load
    // it, this task then loads it too, and only after that does waiting let the loader free its
    // hold. The wait also has to come before returning, because the task's function refers to the
    // locals here.
    win16::HINSTANCE first = 0;
    const win16::HTASK loader = win16::StartTask("the host that loads the module first", [&] {
        first = win16::LoadLibrary(path.c_str());
        win16::Yield();
        if (first >= 32) {
            win16::FreeLibrary(first);
        }
    });
    win16::Yield();
    const win16::HINSTANCE instance = win16::LoadLibrary(path.c_str());
    win16::WaitForTask(loader);
    return instance;
}

}  // namespace

// A result below 32 is an error code and not a handle. Throwing from the constructor skips the
// destructor, so FreeLibrary never gets such a code.
Module::Module(const std::string& path)
    : instance_(win16::Strict().tasks ? LoadInAnotherTaskFirst(path)
                                      : win16::LoadLibrary(path.c_str())) {
    if (instance_ < 32) {
        const std::string& why = win16::LastLoadError();
        throw std::runtime_error(!why.empty() ? why
                                              : path + ": the loader refused it with error " +
                                                    std::to_string(instance_));
    }
}

Module::~Module() {
    win16::FreeLibrary(instance_);
}

// Throws instead of returning 0, so callers pass the result straight to CallProc without a check.
FARPROC Module::proc(const char* name) const {
    const FARPROC proc = win16::GetProcAddress(instance_, name);
    if (proc == 0) {
        throw std::runtime_error(std::string("the module has no export ") + name);
    }
    return proc;
}

// Members are initialised in the order of their declaration, so memory_ has to be declared before
// record_, which is made from it.
HostObject::HostObject(std::string name, SEGPTR runHeader, DWORD recordSize)
    : name_(std::move(name)),
      recordSize_(recordSize),
      memory_(win16::GlobalAlloc(win16::GMEM_FIXED, recordSize)),
      record_(win16::GlobalLock(memory_)) {
    if (memory_ == 0) {
        throw std::runtime_error("no global memory for the object " + name_);
    }
    // The host fills its header; what lies past it is whatever the allocation held.
    std::memset(win16::MapFar(record_, 0, oh::kSize, win16::Access::Write), 0, oh::kSize);
    Set(record_, oh::runHeader, runHeader);
}

HostObject::~HostObject() {
    win16::GlobalFree(memory_);
}

std::int16_t HostObject::x() const {
    return Get(record_, oh::x);
}
std::int16_t HostObject::y() const {
    return Get(record_, oh::y);
}
std::int16_t HostObject::direction() const {
    return Get(record_, oh::direction);
}
std::int16_t HostObject::hotSpotX() const {
    return Get(record_, oh::hotSpotX);
}
std::int16_t HostObject::hotSpotY() const {
    return Get(record_, oh::hotSpotY);
}
std::int32_t HostObject::fixedValue() const {
    return Get(record_, oh::fixedValue);
}

void HostObject::setPosition(std::int16_t x, std::int16_t y) {
    Set(record_, oh::x, x);
    Set(record_, oh::y, y);
}

void HostObject::setDirection(std::int16_t direction) {
    Set(record_, oh::direction, direction);
}

void HostObject::setHotSpot(std::int16_t x, std::int16_t y) {
    Set(record_, oh::hotSpotX, x);
    Set(record_, oh::hotSpotY, y);
}

void HostObject::setFixedValue(std::int32_t value) {
    Set(record_, oh::fixedValue, value);
}

// Both flags must be exactly 1; one alone does not count as a change.
bool HostObject::changed() const {
    return Get(record_, oh::changeFlagA) == 1 && Get(record_, oh::changeFlagB) == 1;
}

void HostObject::clearChanged() {
    Set(record_, oh::changeFlagA, std::uint8_t{0});
    Set(record_, oh::changeFlagB, std::uint8_t{0});
}

// The module is asked for the record size first, because the base class allocates the record. The
// object is entered in the map before CREATERUNOBJECT runs, so that an event raised during
// creation already finds it.
MorphelObject::MorphelObject(Runtime& runtime, std::string name)
    : HostObject(std::move(name), runtime.runHeader(),
                 win16::CallProc<WORD(DWORD, DWORD)>(runtime.dataSize_, 0, 0)),
      runtime_(runtime) {
    morphels()[record()] = this;
    win16::CallProc<WORD(SEGPTR, DWORD, DWORD)>(runtime.create_, record(), 0, 0);
}

// The module's routine runs while the record is still allocated and still in the map, so its
// callbacks work as usual. The base class frees the memory afterwards.
MorphelObject::~MorphelObject() {
    win16::CallProc<WORD(SEGPTR, DWORD)>(runtime_.destroy_, record(), 0);
    morphels().erase(record());
}

DWORD MorphelObject::condition(WORD code, DWORD first, DWORD second) {
    return win16::CallProc<yx::ConditionRoutine>(entryOf(runtime_.conditions(), code, "condition"),
                                                 record(), first, second);
}

WORD MorphelObject::action(WORD code, DWORD first, DWORD second) {
    return win16::CallProc<yx::ActionRoutine>(entryOf(runtime_.actions(), code, "action"), record(),
                                              first, second);
}

// The text block is freed when this returns, so the pointer is good for the length of the action
// only.
WORD MorphelObject::actionWithText(WORD code, const std::string& text) {
    const HostText parameter(text);
    return action(code, parameter.pointer(), 0);
}

// The context number ties the module's parameter requests to this call. With {5, 7} the first
// request gets 5, the second 7 and a third 0.
DWORD MorphelObject::expression(WORD code, std::vector<std::int32_t> parameters) {
    const DWORD context = runtime_.beginExpression(std::move(parameters));
    // Drops the parameters on every way out, including the exception entryOf throws for a code
    // that is too large.
    struct End {
        Runtime& runtime;
        DWORD context;
        ~End() { runtime.endExpression(context); }
    } end{runtime_, context};
    return win16::CallProc<yx::ExpressionRoutine>(
        entryOf(runtime_.expressions(), code, "expression"), record(), context);
}

WORD MorphelObject::handle() {
    return win16::CallProc<yx::RunObjectRoutine>(runtime_.handle_, record());
}

// The second copy of the host: a task with a runtime and a Morphel object of its own whose Run
// Command raises an event, over and over until it is told to stop; its raiseEvent yields, so it
// is always inside the module when the turn leaves it.
class Runtime::SecondCopy {
  public:
    // The task refers to the module and to this object, so both must stay alive until the
    // destructor has waited for it.
    explicit SecondCopy(const Module& module)
        : task_(win16::StartTask("a second copy of the host", [this, &module] { run(module); })) {}
    // The task sees the flag once its current action has returned. Waiting then lets it destroy
    // its own runtime before this object goes.
    ~SecondCopy() {
        stop_ = true;
        win16::WaitForTask(task_);
    }
    SecondCopy(const SecondCopy&) = delete;
    SecondCopy& operator=(const SecondCopy&) = delete;

  private:
    void run(const Module& module) {
        // Alone selects the constructor that starts no second copy; the other one would have each
        // copy start a further one.
        Runtime runtime(module, Alone{});
        MorphelObject& object = runtime.createMorphel("the second copy's object");
        const HostText command("(e1)");
        // The loop has no Yield of its own: the turn passes to other tasks inside raiseEvent,
        // called from the action.
        while (!stop_) {
            object.action(action::RunCommand, command.pointer(), 0);
        }
    }

    // Declared before task_ so that it is initialised before the task that reads it is started.
    bool stop_ = false;
    win16::HTASK task_;
};

// Once the delegated constructor has finished, the object counts as constructed, so the destructor
// cleans up even if starting the second copy throws.
Runtime::Runtime(const Module& module) : Runtime(module, Alone{}) {
    if (win16::Strict().tasks) {
        secondCopy_ = std::make_unique<SecondCopy>(module);
    }
}

// The four exports are looked up before anything is allocated, so a module lacking one is refused
// early.
Runtime::Runtime(const Module& module, Alone)
    : module_(module),
      dataSize_(module.proc("GETRUNOBJECTDATASIZE")),
      create_(module.proc("CREATERUNOBJECT")),
      destroy_(module.proc("DESTROYRUNOBJECT")),
      handle_(module.proc("HANDLERUNOBJECT")) {
    code_ = win16::AllocCodeSegment("the host's run-time player");
    // GHND gives zeroed memory, so header and infos fields that are not set below read as 0.
    runHeaderMemory_ = win16::GlobalAlloc(win16::GHND, yx::run_header::kUsedExtent);
    runInfosMemory_ = win16::GlobalAlloc(win16::GHND, yx::run_infos::kSize);
    if (code_ == 0 || runHeaderMemory_ == 0 || runInfosMemory_ == 0) {
        throw std::runtime_error("no memory for the run-time player");
    }
    runHeader_ = win16::GlobalLock(runHeaderMemory_);
    runInfos_ = win16::GlobalLock(runInfosMemory_);
    // From here on runtimeOf can resolve this header, which has to hold before the first object is
    // created.
    runtimes()[runHeader_] = this;
    Set(runHeader_, yx::run_header::raiseEvent,
        win16::RegisterProc<yx::RaiseEventCallback>(code_, kRaiseEventOffset, &Runtime::raiseEvent,
                                                    0, "host raiseEvent"));
    Set(runHeader_, yx::run_header::getExpressionParameter,
        win16::RegisterProc<yx::GetExpressionParameterCallback>(code_, kGetParameterOffset,
                                                                &Runtime::getExpressionParameter, 0,
                                                                "host getExpressionParameter"));

    namespace ri = yx::run_infos;
    // This field belongs to the host, so it is filled in before the module is called with the
    // record. The tables are read after that call, because the module supplies them and their
    // counts.
    Set(runInfos_, ri::hostField23, kHostByte23);
    registrationResult_ =
        win16::CallProc<WORD(DWORD, SEGPTR)>(module.proc("GETRUNOBJECTINFOS"), 0, runInfos_);
    conditions_ = readTable(Get(runInfos_, ri::conditionTable), Get(runInfos_, ri::conditionCount));
    actions_ = readTable(Get(runInfos_, ri::actionTable), Get(runInfos_, ri::actionCount));
    expressions_ =
        readTable(Get(runInfos_, ri::expressionTable), Get(runInfos_, ri::expressionCount));
}

// The second copy stops first, as its task still runs in the module. Objects go next, because
// their destructors call the module, which may call back through the header, the map and the code
// segment; those are released only afterwards.
Runtime::~Runtime() {
    secondCopy_.reset();
    destroyAll();
    runtimes().erase(runHeader_);
    win16::GlobalFree(runInfosMemory_);
    win16::GlobalFree(runHeaderMemory_);
    win16::FreeCodeSegment(code_);
}

// A record must hold at least the object header. One shorter than the movable extent is accepted
// only with direction 0, since it has no room to keep another.
HostObject& Runtime::createObject(const std::string& name, std::int16_t x, std::int16_t y,
                                  std::int16_t direction, DWORD recordSize) {
    if (recordSize < oh::kSize || (recordSize < oh::kMovableExtent && direction != 0)) {
        throw std::invalid_argument("the object " + name + " cannot have a record of " +
                                    std::to_string(recordSize) + " bytes with that direction");
    }
    auto object = std::make_unique<HostObject>(name, runHeader_, recordSize);
    object->setPosition(x, y);
    // Direction and change flags are written only for a movable object, which then starts out
    // unchanged.
    if (object->isMovable()) {
        object->setDirection(direction);
        object->clearChanged();
    }
    objects_.push_back(std::move(object));
    return *objects_.back();
}

// The reference is taken before the move, which empties the local pointer but leaves the object at
// its address.
MorphelObject& Runtime::createMorphel(const std::string& name) {
    auto object = std::make_unique<MorphelObject>(*this, name);
    MorphelObject& created = *object;
    objects_.push_back(std::move(object));
    return created;
}

// Matches by address, so an object that is not in the list is left alone. After a match the
// caller's reference is dead.
void Runtime::destroy(HostObject& object) {
    objects_.remove_if([&](const std::unique_ptr<HostObject>& o) { return o.get() == &object; });
}

// Destroys the newest object first, so one created later, such as a child, goes before those it
// may depend on.
void Runtime::destroyAll() {
    while (!objects_.empty()) {
        objects_.pop_back();
    }
}

void Runtime::clearLogs() {
    events_.clear();
    requests_.clear();
}

// Each call gets a fresh number, so an expression evaluated inside another keeps its parameters
// apart. The deque lets them be taken from the front in order.
DWORD Runtime::beginExpression(std::vector<std::int32_t> parameters) {
    const DWORD context = nextContext_++;
    pendingParameters_[context] = std::deque<std::int32_t>(parameters.begin(), parameters.end());
    return context;
}

void Runtime::endExpression(DWORD context) {
    pendingParameters_.erase(context);
}

MorphelObject* Runtime::findMorphel(SEGPTR run) {
    const auto it = morphels().find(run);
    return it == morphels().end() ? nullptr : it->second;
}

// The event is logged before the yield, so it is on record by the time other tasks run; the
// listener is told after it. A record not in the map is logged as "?" and not passed to the
// listener.
void Runtime::raiseEvent(SEGPTR run, WORD code, DWORD parameter) {
    Runtime& self = *runtimeOf(run);
    MorphelObject* object = self.findMorphel(run);
    // The parameter arrives unsigned and is read as signed: 0xFFFFFFFF is logged as -1.
    const auto value = static_cast<std::int32_t>(parameter);
    self.events_.push_back(RaisedEvent{object ? object->name() : "?", code, value});
    if (win16::YieldDue()) {
        win16::Yield();
    }
    if (object != nullptr && self.eventLines_) {
        self.eventLines_(*object, code, value);
    }
}

// The request is logged even if it cannot be met. An unknown context, or one whose parameters are
// used up, gets 0.
DWORD Runtime::getExpressionParameter(SEGPTR run, WORD zero, DWORD context) {
    Runtime& self = *runtimeOf(run);
    self.requests_.push_back(ParameterRequest{run, zero, context});
    auto it = self.pendingParameters_.find(context);
    if (it == self.pendingParameters_.end() || it->second.empty()) {
        return 0;
    }
    const std::int32_t value = it->second.front();
    it->second.pop_front();
    return static_cast<DWORD>(value);
}

}  // namespace vnhost
