// The host's run-time player, as far as the Morphel object needs it: it loads the extension,
// registers it, gives every object a record with the host's header, implements the two
// callbacks of its run header, and calls the extension's routines by code through the routine
// tables, as the real player does. Tests, the demo and the tools drive the system through it.
// Target vnhost.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "win16/windows.h"

namespace vnhost {

using win16::DWORD;
using win16::FARPROC;
using win16::SEGPTR;
using win16::WORD;

// A loaded extension module; unloading calls its exit procedure.
class Module {
  public:
    // Throws std::runtime_error with the loader's reason (win16::LastLoadError): the file, and
    // what is wrong with it and where. Under the strict mode's tasks (win16/strict.h) the module
    // is first loaded by a task of its own, which ends once this one has it too, as when the
    // first copy of a host exits while another goes on.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    win16::HINSTANCE instance() const { return instance_; }
    // Throws std::runtime_error when the module has no such export.
    FARPROC proc(const char* name) const;

  private:
    win16::HINSTANCE instance_;
};

// An object of the game whose record the extension may read and write: the host's header and
// the fields past it that a moved object carries.
class HostObject {
  public:
    HostObject(std::string name, SEGPTR runHeader, DWORD recordSize);
    virtual ~HostObject();
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    const std::string& name() const { return name_; }
    // The object reference that the host passes for an object parameter.
    SEGPTR record() const { return record_; }

    std::int16_t x() const;
    std::int16_t y() const;
    std::int16_t direction() const;
    std::int16_t hotSpotX() const;
    std::int16_t hotSpotY() const;
    std::int32_t fixedValue() const;
    void setPosition(std::int16_t x, std::int16_t y);
    void setDirection(std::int16_t direction);
    void setHotSpot(std::int16_t x, std::int16_t y);
    void setFixedValue(std::int32_t value);
    // Both change marks set; the host takes up the change and clears them.
    bool changed() const;
    void clearChanged();
    // False for a record that ends with the shared header: it has no direction or change marks.
    bool isMovable() const { return recordSize_ >= yx::object_header::kMovableExtent; }

  private:
    std::string name_;
    DWORD recordSize_;
    win16::HGLOBAL memory_;
    SEGPTR record_;
};

class Runtime;

// One Morphel object: its run object, created and destroyed through the run-object services.
class MorphelObject : public HostObject {
  public:
    MorphelObject(Runtime& runtime, std::string name);
    ~MorphelObject() override;

    DWORD condition(WORD code, DWORD first = 0, DWORD second = 0);
    WORD action(WORD code, DWORD first = 0, DWORD second = 0);
    // An action whose first parameter is text: handed over as a far pointer to a zero-terminated
    // copy that lives for the call.
    WORD actionWithText(WORD code, const std::string& text);
    // An expression; `parameters` are what the host evaluates for getExpressionParameter.
    DWORD expression(WORD code, std::vector<std::int32_t> parameters = {});
    // The frame handler, once per frame.
    WORD handle();

  private:
    Runtime& runtime_;
};

struct RaisedEvent {
    std::string object;
    WORD code;
    std::int32_t parameter;
};

struct ParameterRequest {
    SEGPTR run;
    WORD zero;
    DWORD context;
};

class Runtime {
  public:
    // Under the strict mode's tasks a second copy of the host runs beside this one, in a task of
    // its own, for as long as this one lives: it enters the module again and again and yields
    // inside it (its Run Command raises an event), while this one yields inside raiseEvent and
    // the setup dialog's help, as an event action showing a message box does.
    explicit Runtime(const Module& module);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // An object whose record is `recordSize` bytes: the full movable extent by default, as for
    // an object that the extension moves, turns or records; at least the shared header
    // (object_header::kSize, 132) for an object it only reads. A record too short for the
    // header, or a direction for a record that has none, is a std::invalid_argument.
    HostObject& createObject(const std::string& name, std::int16_t x = 0, std::int16_t y = 0,
                             std::int16_t direction = 0,
                             DWORD recordSize = yx::object_header::kMovableExtent);
    MorphelObject& createMorphel(const std::string& name);
    // Destroys an object: a Morphel object through DESTROYRUNOBJECT, then its record is freed.
    void destroy(HostObject& object);
    // Destroys every object, the newest first, as the end of a game does; the runtime stays
    // registered, and objects may be made on it again.
    void destroyAll();

    // Called inside raiseEvent, after the event is logged: the host tests the event lines that
    // use that condition of that object here, and may run its routines.
    using EventLines = std::function<void(MorphelObject& object, WORD code, std::int32_t value)>;
    void setEventLines(EventLines lines) { eventLines_ = std::move(lines); }

    const std::vector<RaisedEvent>& events() const { return events_; }
    const std::vector<ParameterRequest>& parameterRequests() const { return requests_; }
    void clearLogs();

    const Module& module() const { return module_; }
    SEGPTR runHeader() const { return runHeader_; }
    SEGPTR runInfos() const { return runInfos_; }
    WORD registrationResult() const { return registrationResult_; }
    // The routine tables' entries as the registration record gave them.
    const std::vector<FARPROC>& conditions() const { return conditions_; }
    const std::vector<FARPROC>& actions() const { return actions_; }
    const std::vector<FARPROC>& expressions() const { return expressions_; }

    // The host's side of an expression's parameters, keyed by the expressionContext it passes.
    DWORD beginExpression(std::vector<std::int32_t> parameters);
    void endExpression(DWORD context);

  private:
    friend class MorphelObject;
    class SecondCopy;
    struct Alone {};
    // A runtime without a second copy beside it.
    Runtime(const Module& module, Alone);
    static void raiseEvent(SEGPTR run, WORD code, DWORD parameter);
    static DWORD getExpressionParameter(SEGPTR run, WORD zero, DWORD context);
    MorphelObject* findMorphel(SEGPTR run);

    const Module& module_;
    // The run-object services, looked up once.
    FARPROC dataSize_, create_, destroy_, handle_;
    win16::SELECTOR code_ = 0;
    win16::HGLOBAL runHeaderMemory_ = 0;
    win16::HGLOBAL runInfosMemory_ = 0;
    SEGPTR runHeader_ = 0;
    SEGPTR runInfos_ = 0;
    WORD registrationResult_ = 0;
    std::vector<FARPROC> conditions_, actions_, expressions_;
    std::list<std::unique_ptr<HostObject>> objects_;
    EventLines eventLines_;
    std::vector<RaisedEvent> events_;
    std::vector<ParameterRequest> requests_;
    std::map<DWORD, std::deque<std::int32_t>> pendingParameters_;
    DWORD nextContext_ = 0x00C0FFEE;
    std::unique_ptr<SecondCopy> secondCopy_;
};

// The byte the host keeps in the registration record at offset 23, which the extension must
// leave alone.
inline constexpr std::uint8_t kHostByte23 = 0x5A;

}  // namespace vnhost
