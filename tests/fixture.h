// The fixture of every test: the real module loaded through the stand-in loader, a run-time
// player, faults observed as exceptions, and a check that each test gives back all of the
// library's heap that it took.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"

// The module every test loads: the file YX_MODULE names (the NE file, to run the suite on real
// 16-bit segments), or the module's shared object.
std::string ModuleUnderTest();
// The bytes of the module's file, and whether it is the NE file (else the shared object).
std::vector<std::uint8_t> ModuleFileBytes();
bool ModuleIsNeFile();

class ModuleTest : public ::testing::Test {
  protected:
    ModuleTest();
    void TearDown() override;

    vnhost::Runtime& host() { return *runtime_; }
    const vnhost::Runtime& host() const { return *runtime_; }
    win16::LocalHeapInfo heap() const { return win16::GetLocalHeapInfo(module_.instance()); }
    static void clearInjectedFailures();
    // Ends the runtime early, destroying every object, as the tests of unloading need.
    void endRuntime() { runtime_.reset(); }

    // A copy of one of the module's resources, found, loaded and locked as the module does.
    std::vector<std::uint8_t> resourceBytes(win16::WORD type, win16::WORD id) const;

    // A field of an object's record, read as the library stores it.
    template <class T>
    static T field(const vnhost::HostObject& object, yx::Field<T> f) {
        return yx::Get(object.record(), f);
    }

    vnhost::Module module_;

  private:
    std::optional<vnhost::Runtime> runtime_;
    win16::LocalHeapInfo heapAtStart_;
    int menusAtStart_ = 0;
    int resourcesAtStart_ = 0;
};

// Codes, shortened for the tests.
namespace cnd = vnhost::condition;
namespace act = vnhost::action;
namespace xpr = vnhost::expression;

// An integer parameter as the host passes it in a 32-bit slot.
inline win16::DWORD slot(std::int32_t value) {
    return static_cast<win16::DWORD>(value);
}

// A file in a folder of its own for each test, with the bytes given.
std::string testFile(const std::string& name);
std::string writeTestFile(const std::string& name, const std::string& bytes);
std::string readTestFile(const std::string& path);

// What a shell command line did: its exit status (-1 when a signal ended the shell itself) and
// its output.
struct Outcome {
    int status;
    std::string output;
};
// Runs a shell command line, stderr and stdout together unless the line redirects them.
Outcome shell(const std::string& line);
