// The trace of a run as it is played: the table on the terminal, the frames as CSV, the events
// as CSV. Each writes a frame the moment it is played and reports a lost write at once.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "morphel/scene.h"
#include "morphel/vnhost_names.h"

namespace morphel {

// The names of the two conditions the module raises, as its catalogue has the event editor
// show them: "Pattern Event with id 7", "Reached End of Pattern". One name for each event,
// everywhere the tool shows it.
class EventNames {
  public:
    explicit EventNames(const Module& module);
    std::string operator()(WORD code, std::int32_t value) const;

  private:
    std::string event_, end_;  // display templates, "%s" where the id goes
};

// The table: one line a frame, each event under the frame it was raised in.
class TableSink : public FrameSink {
  public:
    // With a `width`, only the columns that fit in it are shown, and a first line says how many
    // were left out and `whereTheRestAre`.
    TableSink(std::FILE* out, std::string name, std::size_t width = 0,
              std::string whereTheRestAre = "")
        : out_(out),
          name_(std::move(name)),
          width_(width),
          whereTheRestAre_(std::move(whereTheRestAre)) {}
    void begin(const std::vector<std::string>& columns) override;
    void frame(const TraceRow& row, const std::vector<TraceEvent>& events) override;

  private:
    std::FILE* out_;
    std::string name_;  // what the stream is, for a write error
    std::size_t width_;
    std::string whereTheRestAre_;
    std::vector<std::string> columns_;  // those shown
};

// The frames as CSV (RFC 4180): frame, then the trace's columns.
class FramesCsvSink : public FrameSink {
  public:
    FramesCsvSink(std::FILE* out, std::string name) : out_(out), name_(std::move(name)) {}
    void begin(const std::vector<std::string>& columns) override;
    void frame(const TraceRow& row, const std::vector<TraceEvent>& events) override;

  private:
    std::FILE* out_;
    std::string name_;
};

// The events as CSV (RFC 4180): frame, object, event, id, then the trace's columns as the host
// saw them while the event was being raised.
class EventsCsvSink : public FrameSink {
  public:
    EventsCsvSink(std::FILE* out, std::string name) : out_(out), name_(std::move(name)) {}
    void begin(const std::vector<std::string>& columns) override;
    void frame(const TraceRow& row, const std::vector<TraceEvent>& events) override;

  private:
    std::FILE* out_;
    std::string name_;
};

// One CSV field, quoted when it holds a comma, a quote, a CR or an LF, quotes doubled.
std::string csvField(const std::string& text);

}  // namespace morphel
