// The tool's own files and streams: every file it writes (traces, pictures, pages, the demo's
// patterns) is written to a temporary file beside its target and renamed over the target only
// when every write went through, so that a failed write keeps the old file; every write error is
// reported at once, with the file and the system's reason.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace morphel {

// A write that failed: what was being written and why, and the output it was for (the name
// given to the file or stream), so that a run that stops on it can still finish the others.
class OutputError : public std::runtime_error {
  public:
    OutputError(std::string output, const std::string& message)
        : std::runtime_error(message), output_(std::move(output)) {}
    const std::string& output() const { return output_; }

  private:
    std::string output_;
};

// A file being written. The target is untouched until commit(). A target that is a device or a
// pipe (/dev/stdout) is written directly.
class OutputFile {
  public:
    // Creates the temporary file at once, so that an unwritable place is reported before any
    // work is done. Throws OutputError.
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes the temporary file when commit() was not reached
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_; }
    const std::string& path() const { return path_; }
    // Hands what was written so far to the system; throws OutputError when a write failed.
    void flush();
    // Flushes, closes and renames the file into place. Throws OutputError.
    void commit();

  private:
    std::string path_;    // as the user gave it, for messages
    std::string target_;  // absolute, so that a change of folder does not move it
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// Flushes a stream the tool writes to (stdout, or a file's stream) and throws OutputError
// naming `what` and the system's reason when anything written to it was lost.
void flushOrThrow(std::FILE* stream, const std::string& what);

// Writes `bytes` to `path` through an OutputFile. Throws OutputError.
void writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace morphel
