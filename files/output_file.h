// Where an output goes, and how it gets there without harm.
//
// A regular file is written to an unnamed file beside it and put in place
// only when complete: a failed or killed run leaves the old content, and no
// temporary file. A replaced file keeps its owner and group (where the
// process may set them) and its permission bits; one with several hard
// links, or in a folder where nothing can be made, is staged elsewhere
// (TMPDIR) and copied into, so that all of its names see the new content:
// room for it is reserved in the file first, and the copy runs with SIGINT,
// SIGTERM and SIGHUP held, so that only SIGKILL or a power cut during those
// few milliseconds can leave it part-written. A file the process may not
// write is refused unless the caller allows it. A
// symlink is followed to the file it names, and stays as it is. A FIFO,
// character device or socket is written straight into, as is standard
// output.
#ifndef QOVA_FILES_OUTPUT_FILE_H
#define QOVA_FILES_OUTPUT_FILE_H

#include "status/status.h"

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace qova::files {

// True if `path` is written straight into rather than replaced: a FIFO, a
// character device or a socket, or an open file named through /proc (such
// as /dev/stdout).
bool is_stream_target(const std::filesystem::path &path);

// Whether existing files the process may not write (mode 444, say) are
// replaced: not unless `replace`; `how` names what allows it, for the
// refusal's message ("--force"), or is empty.
struct ProtectedFiles {
    bool replace = false;
    std::string how;
};

class OutputFile {
public:
    // A failure if the output cannot be opened or staged, or is refused as
    // write-protected.
    static Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path &path,
                                                      const ProtectedFiles &protected_files = {});
    static std::unique_ptr<OutputFile> standard_output();
    // An unnamed temporary file whose content commit() hands to *bytes.
    static Result<std::unique_ptr<OutputFile>> to_bytes(std::string *bytes);
    ~OutputFile();  // drops what was staged unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return stream_; }
    // Flushes and puts the output in place; on any failure (a full disk or a
    // closed pipe shows here at the latest) nothing is left of the new output.
    Status commit();

    // Removes named temporary files of unfinished outputs on SIGINT, SIGTERM
    // and SIGHUP (unnamed ones need nothing).
    static void install_signal_cleanup();

private:
    enum class Mode {
        Stream,    // straight into standard output, a FIFO, a device or a socket
        Replace,   // staged beside, then renamed over (or linked in as new)
        CopyInto,  // staged anywhere, then copied into the existing file
        Bytes      // an unnamed file, read back into the caller's bytes
    };
    OutputFile() = default;
    Status finish();
    Status read_back();
    Status open_stream(const std::filesystem::path &path);
    Status stage_beside();
    Status stage_for_copy();
    Status put_in_place();
    Status copy_into_target();

    Mode mode_ = Mode::Stream;
    std::filesystem::path final_;  // the file to write, symlinks followed
    bool exists_ = false;          // final_ is an existing regular file
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t permissions_ = 0;
    int fd_ = -1;           // the staged file's (or the stream's) descriptor
    bool unnamed_ = false;  // the staged file has no name yet
    std::string temp_;      // the staged file's name, if it has one
    int target_fd_ = -1;    // CopyInto: the existing file, opened at once
    std::FILE *stream_ = nullptr;
    bool standard_output_ = false;
    int slot_ = -1;
    std::string *bytes_ = nullptr;  // Bytes: where the content goes
};

}  // namespace qova::files

#endif
