// KERNEL's file calls over the host's file system. Two rules keep a module's files as safe as on
// the original platform, where a full disk cuts a write short: a file created or cut for writing
// is written beside its target and takes the target's place only when it is closed whole, and
// only regular files open, so that a FIFO or a device never makes the caller wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "failures_internal.h"
#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16 {
namespace {

// DOS gives handles 0 to 4 to the standard devices; a program's own files start after them.
constexpr HFILE kFirstHandle = 5;

struct OpenFile {
    int fd;
    // For a file made by _lcreat: the file written, and the target that it replaces when closed.
    std::string temporary;
    std::string target;
    bool whole = true;  // every write so far went through in full
};

std::map<HFILE, OpenFile>& openFiles() {
    return ProcessLifetime<std::map<HFILE, OpenFile>>();
}

OpenFile* fileOf(HFILE file) {
    const auto it = openFiles().find(file);
    return it == openFiles().end() ? nullptr : &it->second;
}

HFILE addHandle(OpenFile file) {
    HFILE handle = kFirstHandle;
    while (openFiles().count(handle) != 0) {
        ++handle;
    }
    openFiles().emplace(handle, std::move(file));
    return handle;
}

bool isRegular(const struct stat& info) {
    return S_ISREG(info.st_mode);
}

// Opens without waiting (a FIFO with no writer, a device) and keeps the descriptor only for a
// regular file. The check after the open is the one that counts; the one before spares a device
// from being opened at all.
int openRegular(const std::string& path, int access) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !isRegular(info)) {
        return -1;
    }
    const int fd = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &info) != 0 || !isRegular(info) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int accessOf(int mode) {
    switch (mode & 3) {
        case OF_READ:
            return O_RDONLY;
        case OF_WRITE:
            return O_WRONLY;
        case OF_READWRITE:
            return O_RDWR;
        default:
            return -1;
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The modes the host's own new files get: read and write for all, less the process's umask.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file that a replacement writes: the target itself when it exists (a link is followed, so
// that the file it names is the one replaced), or the name given. Empty when the target may not
// be replaced: not a regular file, or not writable, as creating over it fails on the platform.
// `mode` is what the file is to get: a replaced file keeps its own, a new one gets the usual.
std::string replacementTarget(const std::string& name, mode_t& mode) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) {
        mode = newFileMode();
        return errno == ENOENT ? name : std::string();
    }
    if (!isRegular(info) || access(name.c_str(), W_OK) != 0) {
        return {};
    }
    mode = info.st_mode & 07777;
    char resolved[PATH_MAX];
    return realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Puts the written file in the target's place; false when that cannot be done, and then the
// written file is gone and the target is as it was.
bool replaceTarget(const OpenFile& file) {
    const bool closed = close(file.fd) == 0;
    if (closed && file.whole && rename(file.temporary.c_str(), file.target.c_str()) == 0) {
        return true;
    }
    unlink(file.temporary.c_str());
    return false;
}

}  // namespace

HFILE _lopen(SEGPTR name, int mode) {
    const std::string path = ReadFarString(name);
    const int access = accessOf(mode);
    if (CallFails(PlatformCall::Lopen) || access < 0) {
        return HFILE_ERROR;
    }
    const int fd = openRegular(path, access);
    return fd < 0 ? HFILE_ERROR : addHandle(OpenFile{fd, {}, {}});
}

HFILE _lcreat(SEGPTR name, int attribute) {
    const std::string path = ReadFarString(name);
    mode_t mode = 0;
    const std::string target = CallFails(PlatformCall::Lcreat) ? "" : replacementTarget(path, mode);
    if (target.empty()) {
        return HFILE_ERROR;
    }
    std::string temporary = folderOf(target) + "/." + baseOf(target) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return HFILE_ERROR;
    }
    if (attribute & ATTR_READONLY) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    }
    if (fchmod(fd, mode) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return HFILE_ERROR;
    }
    return addHandle(OpenFile{fd, temporary, target});
}

UINT _lread(HFILE file, SEGPTR buffer, UINT count) {
    const OpenFile* open = fileOf(file);
    if (CallFails(PlatformCall::Lread) || open == nullptr) {
        return static_cast<UINT>(HFILE_ERROR);
    }
    BYTE* into = count == 0 ? nullptr : MapFar(buffer, 0, count, Access::Write);
    UINT done = 0;
    while (done < count) {
        const ssize_t got = read(open->fd, into + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return done == 0 ? static_cast<UINT>(HFILE_ERROR) : done;
        }
        if (got == 0) {
            break;
        }
        done = static_cast<UINT>(done + got);
    }
    return done;
}

UINT _lwrite(HFILE file, SEGPTR buffer, UINT count) {
    OpenFile* open = fileOf(file);
    if (open == nullptr) {
        return static_cast<UINT>(HFILE_ERROR);
    }
    if (CallFails(PlatformCall::Lwrite)) {
        open->whole = false;
        return static_cast<UINT>(HFILE_ERROR);
    }
    if (count == 0) {
        const off_t at = lseek(open->fd, 0, SEEK_CUR);
        return at >= 0 && ftruncate(open->fd, at) == 0 ? 0 : static_cast<UINT>(HFILE_ERROR);
    }
    const BYTE* from = MapFar(buffer, 0, count, Access::Read);
    UINT done = 0;
    while (done < count) {
        const ssize_t put = write(open->fd, from + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done = static_cast<UINT>(done + put);
    }
    if (done < count) {
        open->whole = false;
    }
    return done == 0 ? static_cast<UINT>(HFILE_ERROR) : done;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    const OpenFile* open = fileOf(file);
    if (CallFails(PlatformCall::Llseek) || open == nullptr || origin < FILE_BEGIN ||
        origin > FILE_END) {
        return HFILE_ERROR;
    }
    const int whence = origin == FILE_BEGIN     ? SEEK_SET
                       : origin == FILE_CURRENT ? SEEK_CUR
                                                : SEEK_END;
    const off_t at = lseek(open->fd, offset, whence);
    return at < 0 || at > std::numeric_limits<LONG>::max() ? LONG{HFILE_ERROR}
                                                           : static_cast<LONG>(at);
}

HFILE _lclose(HFILE file) {
    const auto it = openFiles().find(file);
    if (it == openFiles().end()) {
        return HFILE_ERROR;
    }
    OpenFile closing = std::move(it->second);
    openFiles().erase(it);
    const bool failing = CallFails(PlatformCall::Lclose);
    if (closing.temporary.empty()) {
        return close(closing.fd) == 0 && !failing ? 0 : HFILE_ERROR;
    }
    closing.whole = closing.whole && !failing;
    return replaceTarget(closing) ? 0 : HFILE_ERROR;
}

int FilesOpen() {
    return static_cast<int>(openFiles().size());
}

}  // namespace win16
