#include "output_file.h"

#include "codecs/temporary_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

namespace fs = std::filesystem;

namespace qova::files {

namespace {

// Temporary paths the signal handler may remove: fixed slots, so the handler
// touches no allocator and no lock.
constexpr int kSlots = 256;
constexpr std::size_t kPathMax = 4096;
struct Slot {
    std::atomic<bool> claimed{false};  // owned by an OutputFile
    std::atomic<bool> armed{false};    // path filled in: the handler may remove it
    char path[kPathMax];
};
Slot g_slots[kSlots];

int claim_slot(const std::string &path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].claimed.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].armed = true;
        return i;
    }
    return -1;
}

void release_slot(int slot) {
    if (slot < 0) return;
    g_slots[slot].armed = false;
    g_slots[slot].claimed = false;
}

// A fresh name in the folder: ".qova-" and twelve random letters or digits
// (a count, where the system gives no random bytes; taken names are retried).
std::string fresh_name(const fs::path &dir) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> count{0};
    unsigned char random[12] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        unsigned n = count.fetch_add(1) ^ static_cast<unsigned>(getpid());
        for (unsigned char &c : random) {
            c = static_cast<unsigned char>(n % 62U);
            n /= 62U;
        }
    }
    std::string name = ".qova-";
    for (const unsigned char c : random) name += kLetters[c % (sizeof kLetters - 1)];
    return (dir / name).string();
}

// Makes a name in the folder with `make` (a file or a link, refused with
// EEXIST when the name is taken). The name is known to the signal handler
// before it exists, so that no signal finds it made and unknown.
bool make_named(const fs::path &dir, const std::function<bool(const std::string &)> &make, std::string *path,
                int *slot) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = fresh_name(dir);
        const int claimed = claim_slot(name);
        if (make(name)) {
            *path = std::move(name);
            *slot = claimed;
            return true;
        }
        const int saved = errno;
        release_slot(claimed);
        errno = saved;
        if (saved != EEXIST) return false;
    }
    return false;
}

// While an output is copied into an existing file, a stopping signal waits
// for the copy to end: the file then holds the whole old or the whole new
// content. The handler notes the signal, and the copy's end delivers it.
std::atomic<int> g_holding{0};
std::atomic<int> g_held_signal{0};

extern "C" void remove_temporaries(int sig) {
    if (g_holding.load() > 0) {
        g_held_signal.store(sig);
        return;
    }
    for (Slot &s : g_slots)
        if (s.armed.load()) unlink(s.path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Holds SIGINT, SIGTERM and SIGHUP for its lifetime: blocked on this thread,
// and deferred by the handler where another thread takes them.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, sig);
        g_holding.fetch_add(1);
        pthread_sigmask(SIG_BLOCK, &stopping, &before_);
    }
    ~HeldSignals() {
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);  // a signal blocked here arrives now
        if (g_holding.fetch_sub(1) == 1) {
            if (const int sig = g_held_signal.exchange(0)) remove_temporaries(sig);
        }
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t before_{};
};

// Room for `size` bytes in the file, reserved without touching its content
// or its size. Where the file system cannot reserve, its free space must do.
Status reserve_room(int fd, off_t size) {
    if (size <= 0) return Status();
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return Status();
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        struct stat st {};
        struct statvfs volume {};
        if (fstat(fd, &st) != 0 || fstatvfs(fd, &volume) != 0) return Status();  // nothing known: the copy will tell
        const auto held = static_cast<unsigned long long>(st.st_blocks) * 512ULL;
        const auto free = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
        if (static_cast<unsigned long long>(size) <= held + free) return Status();
        errno = ENOSPC;
    }
    return Status::output(std::string("no room for the new image (") + std::to_string(size) +
                          " bytes): " + std::strerror(errno) + "; the old file is untouched");
}

mode_t creation_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

bool is_stream_node(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode); }

// Names of open files that the kernel makes up: /proc/self/fd/1 and what
// leads there, such as /dev/stdout or /dev/fd/1. They name an open file, not
// a place that a new file could be renamed into.
bool is_kernel_name(fs::path path) {
    const auto in_proc = [](const fs::path &p) {
        std::error_code ec;
        const std::string folder = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec).string();
        return !ec && (folder == "/proc" || folder.compare(0, 6, "/proc/") == 0);
    };
    for (int hops = 0; hops < 40; ++hops) {
        if (in_proc(path)) return true;
        struct stat st {};
        std::error_code ec;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return false;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return false;
}

// `path` with its symlinks followed to the name they lead to, which need not
// exist yet. Folders along the way are left for the kernel to resolve.
Status follow_links(fs::path *path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Status();
        std::error_code ec;
        const fs::path target = fs::read_symlink(*path, ec);
        if (ec) {
            return Status::output("cannot read the link: " + ec.message());
        }
        *path = target.is_absolute() ? target : path->parent_path() / target;
    }
    return Status::output(std::strerror(ELOOP));
}

// Connects to a socket node; -1 with errno set on failure.
int connect_socket(const fs::path &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return fd;
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

// Writes all of `size` bytes at `offset`; false with errno set.
bool write_all(int fd, const char *data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

bool is_stream_target(const fs::path &path) {
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    return exists && (is_stream_node(st.st_mode) || (!S_ISDIR(st.st_mode) && is_kernel_name(path)));
}

void OutputFile::install_signal_cleanup() {
    creation_mode();  // read the umask once, before any thread starts
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, remove_temporaries);
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const fs::path &path, const ProtectedFiles &protected_files) {
    std::unique_ptr<OutputFile> out(new OutputFile);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Status::output("is a folder");
    if (exists && S_ISBLK(st.st_mode))
        return Status::output("is a block device: the tool writes files, FIFOs, character devices and sockets");
    if ((exists && is_stream_node(st.st_mode)) || is_kernel_name(path)) {
        if (Status opened = out->open_stream(path); !opened.ok()) return opened;
        return {std::move(out)};
    }
    out->final_ = path;
    if (Status followed = follow_links(&out->final_); !followed.ok()) return followed;
    // As cp and a shell's redirection do, a file its owner made read-only is
    // not replaced unless the caller says so.
    if (exists && !protected_files.replace && faccessat(AT_FDCWD, out->final_.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES)
        return Status::output("is write-protected; not replaced" +
                              (protected_files.how.empty() ? "" : " (" + protected_files.how + " replaces it)"));
    out->exists_ = exists;
    out->owner_ = st.st_uid;
    out->group_ = st.st_gid;
    out->permissions_ = exists ? st.st_mode & 07777 : creation_mode();
    // Several names for one file: each must see the new content.
    const Status staged = exists && st.st_nlink > 1 ? out->stage_for_copy() : out->stage_beside();
    if (!staged.ok()) {
        if (out->final_ == path) return staged;
        return Status::output("a link to " + out->final_.string() + ", which cannot be written: " + staged.message());
    }
    out->stream_ = fdopen(out->fd_, "w+b");
    if (!out->stream_) return Status::output(std::strerror(errno));  // the destructor drops what was staged
    return {std::move(out)};
}

std::unique_ptr<OutputFile> OutputFile::standard_output() {
    std::unique_ptr<OutputFile> out(new OutputFile);
    out->stream_ = stdout;
    out->standard_output_ = true;
    return out;
}

Status OutputFile::open_stream(const fs::path &path) {
    mode_ = Mode::Stream;
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TRUNC);
    if (fd_ < 0 && errno == ENXIO) fd_ = connect_socket(path);  // a socket cannot be opened, only connected to
    if (fd_ < 0) {
        return Status::output(std::strerror(errno));
    }
    if (isatty(fd_)) {
        return Status::output("refusing to write an image to a terminal");
    }
    stream_ = fdopen(fd_, "wb");
    return stream_ ? Status() : Status::output(std::strerror(errno));
}

// An unnamed file in the target's folder, to be renamed over it (or linked
// in as a new name). Where the file system refuses unnamed files, a named
// one that the signal handler knows; where the folder refuses any new file,
// an existing target is staged for copying instead.
Status OutputFile::stage_beside() {
    mode_ = Mode::Replace;
    const fs::path dir = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
        return Status();
    }
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        const auto create = [this](const std::string &name) {
            fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd_ >= 0;
        };
        if (make_named(dir, create, &temp_, &slot_)) return Status();
    }
    if (exists_ && (errno == EACCES || errno == EPERM || errno == EROFS)) return stage_for_copy();
    return Status::output(std::strerror(errno));
}

// Staged beside the target or else in the temporary folder; the target is
// opened now, so that a file that cannot be written fails before any work.
Status OutputFile::stage_for_copy() {
    mode_ = Mode::CopyInto;
    target_fd_ = open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (target_fd_ < 0) {
        return Status::output(std::strerror(errno));
    }
    const fs::path dir = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
    fd_ = codecs::open_unnamed_file(dir);
    if (fd_ < 0) fd_ = codecs::open_unnamed_file(codecs::temporary_folder());
    if (fd_ < 0)
        return Status::output(system_error("cannot make a temporary file in " + codecs::temporary_folder().string()));
    return Status();
}

OutputFile::~OutputFile() {
    if (stream_ && !standard_output_) {
        std::fclose(stream_);
    } else if (!stream_ && fd_ >= 0) {
        close(fd_);
    }
    if (target_fd_ >= 0) close(target_fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
    release_slot(slot_);
}

Status OutputFile::finish() {
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int saved = errno;
    if (standard_output_) stream_ = nullptr;
    if (!written) return Status::output(std::string("cannot write: ") + std::strerror(saved));
    if (standard_output_) return Status();
    Status done;
    if (mode_ == Mode::Bytes) done = read_back();
    if (mode_ == Mode::Replace) done = put_in_place();
    if (mode_ == Mode::CopyInto) done = copy_into_target();
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    fd_ = -1;
    if (done.ok() && !closed) return Status::output(std::string("cannot write: ") + std::strerror(errno));
    return done;
}

// Owner, group and permission bits as the replaced file had them (a new
// file: the process's, and what the umask allows), then the name.
Status OutputFile::put_in_place() {
    if (exists_ && fchown(fd_, owner_, group_) != 0 && errno != EPERM) {
        return Status::output(system_error("cannot keep the owner"));
    }
    if (fchmod(fd_, permissions_) != 0) {  // after fchown, which may clear set-id bits
        return Status::output(system_error("cannot set the permissions"));
    }
    if (unnamed_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const auto link_as = [&](const std::string &name) {
            return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                   (errno == ENOENT && linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0);
        };
        // A new file is linked in under its own name, which fails if some
        // other process made one meanwhile; else under a temporary name
        // that is then renamed over the target.
        if (!exists_ && link_as(final_.string())) return Status();
        if (!exists_ && errno != EEXIST) {
            return Status::output(system_error("cannot put the output in place"));
        }
        const fs::path dir = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
        if (!make_named(dir, link_as, &temp_, &slot_)) {
            return Status::output(system_error("cannot put the output in place"));
        }
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        return Status::output(system_error("cannot rename into place"));
    }
    release_slot(slot_);
    slot_ = -1;
    temp_.clear();
    return Status();
}

// The complete output over the existing file's content, then cut to its
// size. Room for all of it is reserved first, so that a full disk leaves the
// old content whole, and the copy runs with the stopping signals held.
Status OutputFile::copy_into_target() {
    char buffer[1 << 16];
    off_t at = 0;
    const off_t size = lseek(fd_, 0, SEEK_END);
    if (size < 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        return Status::output(system_error("cannot read the staged output"));
    }
    if (Status room = reserve_room(target_fd_, size); !room.ok()) return room;
    const HeldSignals held;
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return Status::output(system_error("cannot read the staged output"));
        }
        if (n == 0) break;
        if (!write_all(target_fd_, buffer, static_cast<std::size_t>(n), at)) {
            return Status::output(system_error("cannot write"));
        }
        at += n;
    }
    if (ftruncate(target_fd_, at) != 0 || close(target_fd_) != 0) {
        target_fd_ = -1;
        return Status::output(system_error("cannot write"));
    }
    target_fd_ = -1;
    return Status();
}

Result<std::unique_ptr<OutputFile>> OutputFile::to_bytes(std::string *bytes) {
    const Result<std::FILE *> file = codecs::anonymous_temporary_file();
    if (!file.ok()) return file.status();
    std::unique_ptr<OutputFile> out(new OutputFile);
    out->mode_ = Mode::Bytes;
    out->stream_ = file.value();
    out->fd_ = fileno(out->stream_);
    out->bytes_ = bytes;
    return {std::move(out)};
}

Status OutputFile::commit() { return finish(); }

Status OutputFile::read_back() {
    if (std::fseek(stream_, 0, SEEK_END) != 0) {
        return Status::output(std::string("cannot read the output back: ") + std::strerror(errno));
    }
    const long size = std::ftell(stream_);
    std::rewind(stream_);
    bytes_->resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size < 0 || std::fread(bytes_->data(), 1, bytes_->size(), stream_) != bytes_->size()) {
        return Status::output("cannot read the output back");
    }
    return Status();
}

}  // namespace qova::files
