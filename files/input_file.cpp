/*
 * Opens the job's input as a stdio stream that readers can seek. A named regular file is used as
 * opened. A seekable standard input is duplicated, so closing the stream leaves descriptor 0 open.
 * Anything else is copied into an anonymous temporary file and rewound. Encoded bytes in memory
 * are wrapped with fmemopen and not copied.
 */
#include "input_file.h"

#include "codecs/temporary_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qova::files {

namespace {

// A copy of what `fd` delivers in an anonymous temporary file.
Result<FilePointer> spool(int fd) {
    const Result<std::FILE *> made = codecs::anonymous_temporary_file();
    if (!made.ok()) return Status::input("cannot copy the input: " + made.status().message());
    FilePointer copy(made.value());
    char buffer[1 << 16];
    // Reads in 64 KiB chunks until read returns 0 at end of input, and retries a read that a
    // signal interrupted.
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::input(std::string("cannot read: ") + std::strerror(errno));
        }
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), copy.get()) != static_cast<std::size_t>(n)) {
            return Status::input(std::string("cannot make a temporary copy of the input: ") + std::strerror(errno));
        }
    }
    // The flush pushes the buffered tail into the file, and the seek rewinds it. Without the seek,
    // readers would start at the end and find no image.
    if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0)
        return Status::input(std::string("cannot make a temporary copy of the input: ") + std::strerror(errno));
    return {std::move(copy)};
}

}  // namespace

Result<FilePointer> open_input(const std::filesystem::path &path) {
    int fd = STDIN_FILENO;
    FilePointer file;
    if (!path.empty()) {
        std::error_code ec;
        // An error from is_directory counts as not a folder, so fopen then reports the real cause.
        if (std::filesystem::is_directory(path, ec)) return Status::input("is a folder, not an image");
        file.reset(std::fopen(path.c_str(), "rb"));
        if (!file) return Status::input(std::string("cannot open: ") + std::strerror(errno));
        fd = fileno(file.get());
    }
    struct stat st {};
    // Only a regular file whose offset can be moved counts as seekable; a pipe or terminal fails
    // the test and is spooled.
    const bool seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
    if (seekable && file) return {std::move(file)};
    if (seekable) {
        const int copy = dup(STDIN_FILENO);
        file.reset(copy >= 0 ? fdopen(copy, "rb") : nullptr);
        if (file) return {std::move(file)};
        // When fdopen fails, the duplicate is closed here and standard input is spooled instead.
        if (copy >= 0) close(copy);
    }
    return spool(fd);  // a pipe, a FIFO, a terminal
}

Result<FilePointer> open_bytes(const std::string &bytes) {
    if (bytes.empty()) return Status::input("no image in empty bytes");
    // The stream reads the caller's string in place, so the string must outlive it; "rb" keeps the
    // const_cast from ever being written through.
    FilePointer file(fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb"));
    if (!file) return Status::input(std::string("cannot read the bytes: ") + std::strerror(errno));
    return {std::move(file)};
}

}  // namespace qova::files
