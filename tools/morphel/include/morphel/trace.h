// The trace of a run as it is played: the table on the terminal, the frames as CSV, the events
// as CSV. Each writes a frame the moment it is played and reports a lost write at once.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "morphel/scene.h"

namespace morphel {

// The table: one line a frame, each event under the frame it was raised in.
class TableSink : public FrameSink {
  public:
    TableSink(std::FILE* out, std::string name) : out_(out), name_(std::move(name)) {}
    void begin(const std::vector<std::string>& columns) override;
    void frame(const TraceRow& row, const std::vector<TraceEvent>& events) override;

  private:
    std::FILE* out_;
    std::string name_;  // what the stream is, for a write error
    std::vector<std::string> columns_;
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
