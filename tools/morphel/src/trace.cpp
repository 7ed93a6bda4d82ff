// The trace writers.
#include "morphel/trace.h"

#include "morphel/output.h"

namespace morphel {
namespace {

// CSV records end with CR LF.
constexpr const char* kRecordEnd = "\r\n";

// Fields are quoted one by one before joining, so a comma inside a field stays distinct from a
// separator. The stream should be in binary mode on Windows, where text mode would add a second CR
// before the LF.
void csvRecord(std::FILE* out, const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields) {
        line += (line.empty() ? "" : ",") + csvField(f);
    }
    std::fprintf(out, "%s%s", line.c_str(), kRecordEnd);
}

std::vector<std::string> numbers(const std::vector<std::int32_t>& values) {
    std::vector<std::string> out;
    for (const std::int32_t v : values) {
        out.push_back(std::to_string(v));
    }
    return out;
}

// `a` is a copy, so the caller's vector is unchanged. The order matters: fixed fields come first,
// then the values that belong under the column names.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Text with a comma, quote or line break is wrapped in quotes and its own quotes are doubled:
// a,"b" becomes "a,""b""". Other text passes unchanged.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

// Both display texts are fetched once here, so naming an event later needs neither the shell nor
// the module.
EventNames::EventNames(const Module& module) {
    const EditorShell shell(module);
    const auto shown = [&](WORD code) {
        const std::string display = shell.displayString(Family::Conditions, code);
        // Drops a leading number and its spaces: "12 Some text" becomes "Some text". A text of
        // digits and spaces alone is kept whole rather than emptied.
        const std::size_t text = display.find_first_not_of("0123456789 ");
        return text == std::string::npos ? display : display.substr(text);
    };
    event_ = shown(condition::PatternEvent);
    end_ = shown(condition::PatternEnd);
}

// Every code other than `PatternEnd` is named with the pattern event's text.
std::string EventNames::operator()(WORD code, std::int32_t value) const {
    if (code == condition::PatternEnd) {
        return end_;
    }
    // The copy keeps the placeholder in `event_` for the next call. With "Event %s" and value 3
    // the result is "Event 3"; a text without the placeholder is returned as it is.
    std::string name = event_;
    const std::size_t place = name.find("%s");
    return place == std::string::npos ? name : name.replace(place, 2, std::to_string(value));
}

// Keeps the leading columns that fit, counting two blanks before each; a width of 0 sets no limit.
// With width 20 and names of 3, 3 and 5 letters the line grows 5, 10, 15, 22, so the third is
// dropped.
void TableSink::begin(const std::vector<std::string>& columns) {
    std::size_t used = std::string("frame").size();
    columns_.clear();
    for (const std::string& c : columns) {
        used += 2 + c.size();
        if (width_ > 0 && used > width_) {
            // Stopping here, instead of trying shorter names further on, keeps `columns_` a prefix
            // of the full list. `frame` relies on that when it uses one index for both names and
            // values.
            break;
        }
        columns_.push_back(c);
    }
    if (columns_.size() < columns.size()) {
        std::fprintf(out_, "(%zu of the %zu columns are left out to fit %zu characters; %s)\n",
                     columns.size() - columns_.size(), columns.size(), width_,
                     whereTheRestAre_.c_str());
    }
    std::fprintf(out_, "frame");
    for (const std::string& c : columns_) {
        std::fprintf(out_, "  %s", c.c_str());
    }
    std::fprintf(out_, "\n");
    flushOrThrow(out_, name_);
}

// Needs `begin` first, and a row with at least as many values as columns kept. Five places match
// the width of the heading "frame".
void TableSink::frame(const TraceRow& row, const std::vector<TraceEvent>& events) {
    std::fprintf(out_, "%5d", row.frame);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // Each value is right-aligned to its column's name; a longer number is not cut and shifts
        // the rest of its line.
        std::fprintf(out_, "  %*d", static_cast<int>(columns_[i].size()), row.values[i]);
    }
    std::fprintf(out_, "\n");
    for (const TraceEvent& e : events) {
        std::fprintf(out_, "       ^ %s raised %s\n", e.morphel.c_str(), e.name.c_str());
    }
    flushOrThrow(out_, name_);
}

void FramesCsvSink::begin(const std::vector<std::string>& columns) {
    csvRecord(out_, std::vector<std::string>{"frame"} + columns);
    flushOrThrow(out_, name_);
}

void FramesCsvSink::frame(const TraceRow& row, const std::vector<TraceEvent>&) {
    csvRecord(out_, std::vector<std::string>{std::to_string(row.frame)} + numbers(row.values));
    flushOrThrow(out_, name_);
}

// The four fixed headings must stay in step with the fields that `frame` puts before the values.
void EventsCsvSink::begin(const std::vector<std::string>& columns) {
    csvRecord(out_, std::vector<std::string>{"frame", "object", "event", "id"} + columns);
    flushOrThrow(out_, name_);
}

// Writes one record per event, numbered by the event's own frame, so a frame without events adds
// none.
void EventsCsvSink::frame(const TraceRow&, const std::vector<TraceEvent>& events) {
    for (const TraceEvent& e : events) {
        csvRecord(out_, std::vector<std::string>{std::to_string(e.frame), e.morphel, e.name,
                                                 std::to_string(e.value)} +
                            numbers(e.values));
    }
    flushOrThrow(out_, name_);
}

}  // namespace morphel
