// Printing and counting the tool's warnings and errors.
#include "morphel/diagnostics.h"

namespace morphel {

// Turns reports into printed lines, counts errors and warnings, and holds back repeats that share
// a key. The first report of a key is printed at once and later ones are only tallied, until
// finish adds one summary for each key that came again. Held-back repeats still count towards the
// exit status.
std::string Diagnostic::text() const {
    std::string t;
    if (!file.empty()) {
        t += file + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
    }
    if (frame > 0) {
        t += "frame " + std::to_string(frame) + ": ";
    }
    if (!object.empty()) {
        t += object + ": ";
    }
    t += severity == Severity::Error ? "error: " : "warning: ";
    return t + message;
}

void Diagnostics::report(const Diagnostic& d, const std::string& repeatKey) {
    (d.severity == Diagnostic::Severity::Error ? errors_ : warnings_) += 1;
    if (!repeatKey.empty()) {
        const auto [it, first] = repeats_.try_emplace(repeatKey, Repeat{d, 0});
        // An entry already there is left as it was, so the summary quotes the first report.
        if (!first) {
            ++it->second.more;
            return;
        }
        repeatOrder_.push_back(repeatKey);
    }
    all_.push_back(d);
    print(d.text());
}

void Diagnostics::finish() {
    for (const std::string& key : repeatOrder_) {
        const Repeat& r = repeats_.at(key);
        if (r.more > 0) {
            Diagnostic summary = r.first;
            // Frame 0 leaves the frame out of the text, as the repeats may come from several.
            summary.frame = 0;
            summary.message =
                "the same happened " + std::to_string(r.more) + " more time(s): " + r.first.message;
            all_.push_back(summary);
            print(summary.text());
        }
    }
    repeatOrder_.clear();
}

int Diagnostics::status(bool strict) const {
    return errors_ > 0 || (strict && warnings_ > 0) ? 1 : 0;
}

void Diagnostics::print(const std::string& text) const {
    if (out_ != nullptr) {
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    }
}

}  // namespace morphel
