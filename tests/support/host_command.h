// A host's own program run through the shell: its exit status and what it
// said on standard error (standard output is dropped).
#ifndef QOVA_TESTS_SUPPORT_HOST_COMMAND_H
#define QOVA_TESTS_SUPPORT_HOST_COMMAND_H

#include "support/image_files.h"
#include "support/temp_dir.h"

#include <sys/wait.h>
#include <cstdlib>
#include <string>

struct HostRun {
    int status;  // the exit status; -1 if the process died of a signal
    std::string err;
};

// `line` is a shell command line; standard error goes to a file in `dir`.
inline HostRun run_host_line(const std::string &line, const TempDir &dir) {
    const std::filesystem::path err = dir.path() / "host-stderr.txt";
    const std::string full = line + " > /dev/null 2> '" + err.string() + "'";
    const int status = std::system(full.c_str());
    return HostRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err)};
}

#endif
