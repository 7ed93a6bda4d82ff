// Files written beside their target and renamed into place; write errors with their reason.
#include "morphel/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace morphel {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// The mask can be read only by setting one, so it is set to 0 and put back at once.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

// path_ stays as the caller gave it, for messages; target_ is made absolute, so a later change of
// working folder does not move the place of the rename.
OutputFile::OutputFile(std::string path)
    : path_(std::move(path)), target_(std::filesystem::absolute(path_).string()) {
    const std::filesystem::path target(target_);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code error;
    const auto status = std::filesystem::status(target, error);
    if (std::filesystem::is_directory(status)) {
        throw OutputError(path_, "cannot write " + path_ + ": it is a folder");
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        // A device or a pipe (/dev/stdout) is written as it is: there is nothing to replace.
        stream_ = std::fopen(target_.c_str(), "wb");
        if (stream_ == nullptr) {
            throw OutputError(path_, "cannot write " + path_ + ": " + reason(errno));
        }
        return;
    }
    // The temporary file stands in the target's own folder, since rename() cannot cross file
    // systems. For out.svg the pattern is .out.svg.XXXXXX, and mkstemp writes the letters it chose
    // into name itself.
    std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw OutputError(path_, "cannot write " + path_ + ": " + reason(errno));
    }
    // mkstemp makes the file private; a written file gets the modes any new file would get.
    fchmod(fd, 0666 & ~currentUmask());
    temporary_ = name;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        // A constructor that throws gets no destructor call, so the descriptor and the file are
        // cleaned up here, with errno kept first because both calls may change it.
        const int saved = errno;
        close(fd);
        std::remove(temporary_.c_str());
        throw OutputError(path_, "cannot write " + path_ + ": " + reason(saved));
    }
}

// Without a commit() that got to its end, the temporary file is removed and the target keeps what
// it held. After one, both members are empty and nothing is left to do.
OutputFile::~OutputFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
    }
}

void OutputFile::flush() {
    flushOrThrow(stream_, path_);
}

void OutputFile::commit() {
    // Stdio's buffer goes to the system, then to the disk, and only then is the file renamed, so
    // the target's name never stands for a half-written file.
    flush();
    const int synced = fsync(fileno(stream_)) == 0 ? 0 : errno;
    const int closed = std::fclose(stream_) == 0 ? 0 : errno;
    // Cleared before the throws below, or the destructor would close the stream a second time.
    stream_ = nullptr;
    // fsync gives EINVAL or EROFS for what cannot be synced, such as a pipe; that is no failed
    // write.
    if (synced != 0 && synced != EINVAL && synced != EROFS) {
        throw OutputError(path_, "cannot write " + path_ + ": " + reason(synced));
    }
    if (closed != 0) {
        throw OutputError(path_, "cannot write " + path_ + ": " + reason(closed));
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw OutputError(path_, "cannot put " + path_ + " in place: " + reason(errno));
    }
    temporary_.clear();
}

void flushOrThrow(std::FILE* stream, const std::string& what) {
    // ferror() can report an earlier failure without setting errno, so errno starts at 0 and EIO
    // stands in when it is still 0.
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        const int error = errno != 0 ? errno : EIO;
        throw OutputError(what, "cannot write " + what + ": " + reason(error));
    }
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    OutputFile file(path);
    // With no bytes the write is skipped, but the commit still puts an empty file in place.
    if (!bytes.empty() &&
        std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
        file.flush();
        throw OutputError(path, "cannot write " + path + ": " + reason(EIO));
    }
    file.commit();
}

}  // namespace morphel
