// What every fuzz target shares: the module loaded once through the stand-in loader, one
// run-time player for the whole run on which each input makes its own objects, the check that an
// input destroys its objects and gives back all of the library's heap that it took, the scratch
// file that inputs become, and small models of the pattern text, written apart from the module,
// that the properties compare the module with.
//
// The targets' own code (this header, the models, the harnesses) is built without the fuzzer's
// coverage hooks (fuzz/CMakeLists.txt): the fuzzer is guided by the coverage of the module and
// the stand-ins, and a model's own branches would only slow every input down.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"

namespace fuzz {

// The module under test: YX_MODULE names another build of it (the replay of the seeds against
// a module with a fault put in on purpose).
inline vnhost::Module& module() {
    static vnhost::Module m(std::getenv("YX_MODULE") ? std::getenv("YX_MODULE")
                                                     : YXACTIVE_MODULE_PATH);
    return m;
}

// The run-time player of every input, made once, as a host makes its player once for a game
// and objects come and go on it: making a player registers the module and looks up its entry
// points, a fixed cost that is not what any property is about. It is never destroyed: a run ends
// by exit(), from the fuzzer or from a broken property in the middle of an input, and destroying
// the player's objects then would call into the host stand-in's tables after they are gone.
inline vnhost::Runtime& player() {
    static vnhost::Runtime& host = *new vnhost::Runtime(module());
    return host;
}

// Exit status of a replay whose property broke.
constexpr int kPropertyBroken = 86;

// Stops the run when a property does not hold: the fuzzer keeps the input (abort), and a replay
// of the seeds reports it by its exit status.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
#ifdef YX_FUZZ_REPLAY
        std::exit(kPropertyBroken);
#else
        std::abort();
#endif
    }
}

// Where an object stands and which way it points.
struct Pose {
    std::int16_t x = 0, y = 0, direction = 0;
    bool operator==(const Pose&) const = default;
};

inline Pose poseOf(const vnhost::HostObject& object) {
    return {object.x(), object.y(), object.direction()};
}

inline std::int16_t wrap16(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// The seven commands of a command text on a pose, with the events they raise, written from the
// rules of the pattern language: a command letter and up to 11 number characters (the rest are
// dropped), the value 1 when there is no number, a sign, then digits up to the first non-digit,
// wrapped to 16 bits.
class CommandModel {
  public:
    explicit CommandModel(Pose pose) : pose_(pose) {}
    // Called with each event's value as it is raised, before the rest of the text is read.
    std::function<void(std::int16_t)> onEvent;

    void run(const std::string& text) {
        char pending = 0;
        std::string number;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            const char c = i < text.size() ? text[i] : '\0';
            if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
                if (number.size() < 11) {
                    number += c;
                }
                continue;
            }
            carryOut(pending, valueOf(number));
            pending = c;
            number.clear();
        }
    }
    const Pose& pose() const { return pose_; }
    const std::vector<std::int16_t>& events() const { return events_; }

  private:
    static std::int16_t valueOf(const std::string& number) {
        if (number.empty()) {
            return 1;
        }
        const bool negative = number[0] == '-';
        std::size_t i = number[0] == '-' || number[0] == '+' ? 1 : 0;
        std::int32_t value = 0;
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            value = (value * 10 + (number[i] - '0')) % 65536;
        }
        return wrap16(negative ? -value : value);
    }
    void carryOut(char command, std::int16_t n) {
        switch (command) {
            case 'a':
                pose_.direction = n;
                break;
            case 'b':
                pose_.direction = wrap16(pose_.direction + n);
                break;
            case 'd':
                pose_.y = wrap16(pose_.y + n);
                break;
            case 'u':
                pose_.y = wrap16(pose_.y - n);
                break;
            case 'l':
                pose_.x = wrap16(pose_.x - n);
                break;
            case 'r':
                pose_.x = wrap16(pose_.x + n);
                break;
            case 'e':
                events_.push_back(n);
                if (onEvent) {
                    onEvent(n);
                }
                break;
            default:
                break;
        }
    }
    Pose pose_;
    std::vector<std::int16_t> events_;
};

// What the platform's text mode reads from a file: CR LF as LF up to the first Ctrl-Z, and the
// file's own bytes behind the translated text.
inline std::string textModeRead(const std::string& file) {
    std::string out = file;
    std::size_t w = 0;
    for (std::size_t r = 0; r < file.size() && file[r] != 26; ++r) {
        if (!(file[r] == '\r' && r + 1 < file.size() && file[r + 1] == '\n')) {
            out[w++] = file[r];
        }
    }
    return out;
}

// The values of the events of one condition code that the host saw, in order.
inline std::vector<std::int16_t> eventsOf(const vnhost::Runtime& host, win16::WORD code) {
    std::vector<std::int16_t> values;
    for (const auto& e : host.events()) {
        if (e.code == code) {
            values.push_back(wrap16(e.parameter));
        }
    }
    return values;
}

// Where this process keeps its scratch file or folder `name`: on a memory file system where there
// is one, since every input writes there.
inline std::filesystem::path scratchPlace(const char* name) {
    std::error_code error;
    const std::filesystem::path place = std::filesystem::is_directory("/dev/shm", error)
                                            ? std::filesystem::path("/dev/shm")
                                            : std::filesystem::temp_directory_path();
    return place / (std::string("yx-fuzz-") + std::to_string(getpid()) + "-" + name);
}

// A file of this process that inputs become, for the module to load: written over by each input,
// and removed when the process ends.
class ScratchFile {
  public:
    explicit ScratchFile(const char* name) : path_(scratchPlace(name).string()) {}
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    // Makes `data` the file's whole content; returns the file's path.
    const std::string& write(const std::uint8_t* data, std::size_t size) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path_;
    }

  private:
    std::string path_;
};

// A folder of this process, where the code that an input runs may write files of names it makes
// up (a damaged module does): made empty for each input, and removed with all it holds after it,
// so that a run that stops at a failing input leaves nothing behind.
class ScratchFolder {
  public:
    explicit ScratchFolder(const char* name) : path_(scratchPlace(name)) {}
    ~ScratchFolder() { remove(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void empty() const {
        remove();
        std::filesystem::create_directories(path_);
    }
    void remove() const {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

  private:
    std::filesystem::path path_;
};

// One input's objects on the player. Made first in an input, it clears the player's logs; when it
// goes out of scope it drops the event lines, destroys every object made on the player since, and
// checks that the library's heap is as it was when the scene was made.
class Scene {
  public:
    Scene() : host_(player()), start_(win16::GetLocalHeapInfo(module().instance())) {
        host_.clearLogs();
    }
    ~Scene() {
        host_.setEventLines(nullptr);
        host_.destroyAll();
        const win16::LocalHeapInfo end = win16::GetLocalHeapInfo(module().instance());
        require(end.usedBlocks == start_.usedBlocks && end.freeBytes == start_.freeBytes,
                "the heap is given back whole");
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    vnhost::Runtime& host() const { return host_; }

  private:
    vnhost::Runtime& host_;
    win16::LocalHeapInfo start_;
};

}  // namespace fuzz
