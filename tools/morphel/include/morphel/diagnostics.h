// What the tool says about a scene while it reads and plays it: warnings and errors with the
// file, line, frame and object they are about, printed to stderr the moment they are found.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace morphel {

struct Diagnostic {
    enum class Severity { Warning, Error } severity = Severity::Warning;
    std::string file;
    int line = 0;   // 0: not about one line
    int frame = 0;  // 0: found before the first frame
    std::string object;
    std::string message;

    // "scene.toml:12: frame 6: m: warning: ...", leaving out what is not known.
    std::string text() const;
};

class Diagnostics {
  public:
    // Each diagnostic is printed to `out` as it comes, when `out` is given.
    explicit Diagnostics(std::FILE* out = nullptr) : out_(out) {}

    // A diagnostic with a `repeatKey` is printed the first time only; later ones with the same
    // key are counted, and finish() says how many there were.
    void report(const Diagnostic& d, const std::string& repeatKey = "");
    void finish();

    int warnings() const { return warnings_; }
    int errors() const { return errors_; }
    const std::vector<Diagnostic>& all() const { return all_; }
    // The exit status the run earns: 1 for an error, or for a warning when `strict`; else 0.
    int status(bool strict) const;

  private:
    struct Repeat {
        Diagnostic first;
        int more = 0;
    };
    void print(const std::string& text) const;

    std::FILE* out_;
    std::vector<Diagnostic> all_;
    std::map<std::string, Repeat> repeats_;
    std::vector<std::string> repeatOrder_;
    int warnings_ = 0, errors_ = 0;
};

}  // namespace morphel
