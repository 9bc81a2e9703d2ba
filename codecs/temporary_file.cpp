/*
 * Provides temporary streams that disappear once they are closed. temporary_folder picks $TMPDIR
 * when it is non-empty, otherwise /tmp. open_unnamed_file tries O_TMPFILE first and falls back to
 * a named file that it unlinks straight away. anonymous_temporary_file chains the two and wraps
 * the descriptor in a stdio stream.
 */
#include "temporary_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qova::codecs {

std::filesystem::path temporary_folder() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

int open_unnamed_file(const std::filesystem::path &folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only errors meaning the kernel or file system lacks O_TMPFILE lead to the fallback; any
    // other failure, such as a permission error, returns -1 with errno as it is.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // The file system has no unnamed files: a named one, gone from its folder
    // before anything is written to it.
    std::string pattern = (folder / ".qova-XXXXXX").string();
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) unlink(pattern.c_str());
    return named;
}

Result<std::FILE *> anonymous_temporary_file() {
    const std::filesystem::path folder = temporary_folder();
    const int fd = open_unnamed_file(folder);
    // On success the stream owns the descriptor. The failure message is built before close so that
    // close cannot alter the errno being reported.
    if (std::FILE *file = fd >= 0 ? fdopen(fd, "w+b") : nullptr) return file;
    const Status failure =
        Status::output("cannot make a temporary file in " + folder.string() + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
    return failure;
}

}  // namespace qova::codecs
