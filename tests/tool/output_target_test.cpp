// Where -o points: FIFOs, devices, sockets, symlinks, hard links, files of
// other owners and files in folders that refuse new entries. Each is written
// as the user means it and left as it was; a run killed while writing leaves
// no file of its own anywhere.
#include "support/file_bytes.h"
#include "support/image_files.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Everything one reader gets from `fd` until its writer closes.
std::string drain(int fd) {
    std::string all;
    char buffer[1 << 14];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

// Reads a FIFO on a thread of its own. finish() returns what came, also when
// no writer ever opened the FIFO (the reader then sees one that closes at
// once).
class FifoReader {
public:
    explicit FifoReader(fs::path fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              const int fd = open(fifo_.c_str(), O_RDONLY);
              got_ = drain(fd);
              close(fd);
              done_ = true;
          }) {}
    std::string finish() {
        // A writer that opens and closes ends a reader still waiting to open
        // (the open fails while no reader waits, so it is tried until done).
        while (!done_) {
            const int nudge = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (nudge >= 0) close(nudge);
            std::this_thread::yield();
        }
        thread_.join();
        return got_;
    }

private:
    fs::path fifo_;
    std::string got_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct stat stat_of(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class OutputTargets : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = dir_.write("in.png", bytes::noise_png(40, 30));
        old_ = bytes::noise_png(7, 5, 9);  // what targets hold before the run
    }
    ToolExit run(const fs::path &out, const std::vector<std::string> &extra = {}, const ToolSetup &setup = {}) {
        std::vector<std::string> args{"saturation", "--strength", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {input_.string(), "-o", out.string()});
        return run_tool(args, scratch_.path(), setup);
    }
    TempDir dir_, scratch_;
    fs::path input_;
    std::string old_;
};

TEST_F(OutputTargets, FifoGetsTheImageAndStaysAFifo) {
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string starts;
    } cases[] = {
        {"pipe", {}, kPngSignature},                    // no extension: the input's format
        {"pipe.jpg", {}, "\xFF\xD8\xFF"},               // the name's
        {"pipe.png", {"--format", "jpg"}, ""},          // a mismatch is refused
        {"pipe", {"--format", "jpg"}, "\xFF\xD8\xFF"},  // --format's
        {"pipe.tif", {}, "II*"},                        // staged whole, then written in
    };
    for (const auto &c : cases) {
        const fs::path fifo = dir_.path() / c.name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        FifoReader reader(fifo);
        const ToolExit result = run(fifo, c.options);
        const std::string got = reader.finish();
        if (c.starts.empty()) {
            EXPECT_EQ(result.exit_code, 2) << c.name << result.err;
        } else {
            EXPECT_EQ(result.exit_code, 0) << c.name << result.err;
            EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << c.name;
        }
        EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode)) << c.name;
        fs::remove(fifo);
    }
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"in.png"});
}

TEST_F(OutputTargets, DevicesAndKernelNamesAreWrittenInto) {
    // /dev/null and a copy of it made here, when the process may make one.
    std::vector<fs::path> devices{"/dev/null"};
    const fs::path made = dir_.path() / "null";
    if (mknod(made.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) devices.push_back(made);
    for (const fs::path &device : devices) {
        for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--format", "png"}}) {
            const ToolExit result = run(device, options);
            EXPECT_EQ(result.exit_code, 0) << device << result.err;
            EXPECT_TRUE(S_ISCHR(stat_of(device).st_mode)) << device;
        }
    }
    // /dev/stdout leads to wherever standard output goes.
    ToolSetup to_file;
    to_file.standard_output = scratch_.path() / "captured";
    const ToolExit result = run("/dev/stdout", {}, to_file);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(bytes::decode(read_text(to_file.standard_output)).width, 40);
    // A non-root user may write /dev/null too.
    ToolSetup nobody;
    nobody.as_nobody = true;
    nobody.tool = scratch_.path() / "qova";
    if (geteuid() == 0) {
        fs::permissions(scratch_.path(), fs::perms::all);
        fs::permissions(dir_.path(), fs::perms::all);
        fs::copy_file(QOVA_TOOL, nobody.tool);
        fs::permissions(input_, fs::perms::all);
        EXPECT_EQ(run("/dev/null", {}, nobody).exit_code, 0);
    }
    EXPECT_TRUE(S_ISCHR(stat_of("/dev/null").st_mode));

    // A regular file in a folder under /dev is replaced like any other: a
    // run killed while writing leaves it whole.
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) {
        const fs::path shm = fs::path("/dev/shm") / dir_.path().filename().concat(".png");
        std::ofstream(shm, std::ios::binary) << old_;
        const std::string big = bytes::noise_png(300, 300, 4);
        const fs::path big_input = dir_.write("big.png", big);
        ToolSetup limited;
        limited.file_size_limit = 8192;
        limited.wrapped = false;
        const ToolExit killed =
            run_tool({"hue", "--strength", "5", big_input.string(), "-o", shm.string()}, scratch_.path(), limited);
        EXPECT_EQ(killed.signal, SIGXFSZ) << killed.err;
        EXPECT_TRUE(read_text(shm) == old_) << "the old content stays whole";
        fs::remove(shm);
    }
}

TEST_F(OutputTargets, SocketIsConnectedTo) {
    const fs::path path = dir_.path() / "socket";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string got;
    std::thread reader([&] {
        const int fd = accept(listener, nullptr, nullptr);
        got = drain(fd);
        close(fd);
    });
    const ToolExit result = run(path, {"--format", "png"});
    reader.join();
    close(listener);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(bytes::decode(got).width, 40);
    EXPECT_TRUE(S_ISSOCK(stat_of(path).st_mode));
}

TEST_F(OutputTargets, SymlinksLeadToTheirTargets) {
    const fs::path sub = dir_.path() / "sub";
    fs::create_directory(sub);
    const fs::path target = dir_.write("sub/target.png", old_);
    const struct {
        const char *link;
        fs::path to;
        fs::path written;
    } cases[] = {
        {"absolute.png", target, target},
        {"relative.png", "sub/target.png", target},
        {"chain.png", "absolute.png", target},
        {"dangling.png", "sub/new.png", sub / "new.png"},  // the target is made, in the target's folder
    };
    for (const auto &c : cases) fs::create_symlink(c.to, dir_.path() / c.link);
    for (const auto &c : cases) {
        fs::resize_file(target, 0);
        const ToolExit result = run(dir_.path() / c.link);
        EXPECT_EQ(result.exit_code, 0) << c.link << result.err;
        EXPECT_TRUE(fs::is_symlink(dir_.path() / c.link)) << c.link;
        EXPECT_EQ(fs::read_symlink(dir_.path() / c.link), c.to) << c.link;
        EXPECT_EQ(bytes::decode(read_text(c.written)).width, 40) << c.link;
    }
    EXPECT_EQ(names_in(sub), (std::vector<std::string>{"new.png", "target.png"}));
}

TEST_F(OutputTargets, ReplacedFilesKeepLinksOwnerAndMode) {
    const fs::path first = dir_.write("first.png", old_), second = dir_.path() / "second.png";
    fs::create_hard_link(first, second);
    const ino_t inode = stat_of(first).st_ino;
    ASSERT_EQ(chmod(first.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(first.c_str(), 1234, 5678), 0);
    }

    const ToolExit result = run(second);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const struct stat after = stat_of(first);
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
    }
    EXPECT_EQ(bytes::decode(read_text(first)).width, 40) << "every name sees the new content";
    EXPECT_EQ(read_text(first), read_text(second));

    // One name only: renamed over, owner and mode kept all the same.
    const fs::path single = dir_.write("single.png", old_);
    ASSERT_EQ(chmod(single.c_str(), 0604), 0);
    if (root) {
        ASSERT_EQ(chown(single.c_str(), 4321, 8765), 0);
    }
    EXPECT_EQ(run(single).exit_code, 0);
    const struct stat replaced = stat_of(single);
    EXPECT_EQ(replaced.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(replaced.st_uid, 4321u);
        EXPECT_EQ(replaced.st_gid, 8765u);
    }
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"first.png", "in.png", "second.png", "single.png"}));
}

TEST_F(OutputTargets, FileInAReadOnlyFolderIsWrittenThroughTmpdir) {
    // As a user who may write the file but not its folder (root may write
    // anywhere, so the run drops to nobody when it can).
    const fs::path folder = dir_.path() / "locked", staging = dir_.path() / "staging";
    fs::create_directory(folder);
    fs::create_directory(staging);
    const fs::path target = dir_.write("locked/photo.png", old_);
    ToolSetup setup;
    setup.environment = {{"TMPDIR", staging.string()}};
    setup.wrapped = false;  // a wrapper keeps files of its own in TMPDIR
    if (geteuid() == 0) {
        setup.as_nobody = true;
        setup.tool = scratch_.path() / "qova";
        fs::copy_file(QOVA_TOOL, setup.tool);
        for (const fs::path &p : {scratch_.path(), dir_.path(), staging, input_}) fs::permissions(p, fs::perms::all);
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const ToolExit result = run(target, {}, setup);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(bytes::decode(read_text(target)).width, 40);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"photo.png"});
    EXPECT_TRUE(fs::is_empty(staging));
    // A new file there cannot be made: one line, nothing left.
    const ToolExit refused = run(folder / "new.png", {}, setup);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("cannot create " + (folder / "new.png").string() + ": Permission denied"),
              std::string::npos)
        << refused.err;
    chmod(folder.c_str(), 0755);
}

TEST_F(OutputTargets, BlockDevicesAreRefused) {
    if (geteuid() == 0) {
        const fs::path block = dir_.path() / "block";
        if (mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) {  // a loop device number
            const ToolExit result = run(block, {"--format", "png"});
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_NE(result.err.find("is a block device"), std::string::npos) << result.err;
            EXPECT_TRUE(S_ISBLK(stat_of(block).st_mode));
        }
    }
}

// The kernel ends the run when a file it writes reaches the size limit:
// a kill at a chosen moment, with no handler of the tool's running.
TEST_F(OutputTargets, RunKilledWhileWritingLeavesNoFile) {
    const fs::path big = dir_.write("big.png", bytes::noise_png(600, 400, 3));  // about 720 kB out
    const fs::path out_dir = dir_.path() / "out";
    fs::create_directory(out_dir);
    const fs::path existing = dir_.write("out/existing.png", old_);
    for (const rlim_t limit : {rlim_t{4096}, rlim_t{65536}, rlim_t{400000}}) {
        for (const char *name : {"new.png", "existing.png", "new.tif"}) {
            ToolSetup setup;
            setup.file_size_limit = limit;
            setup.wrapped = false;  // the tool's own death, not a wrapper's
            const ToolExit result = run_tool({"hue", "--strength", "30", big.string(), "-o", (out_dir / name).string()},
                                             scratch_.path(), setup);
            EXPECT_EQ(result.signal, SIGXFSZ) << name << " at " << limit << ": " << result.err;
            EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"existing.png"}) << name << " at " << limit;
            EXPECT_EQ(read_text(existing), old_) << "the old content stays whole";
        }
    }
}

// A TIFF for a pipe is staged whole in TMPDIR and then written into the
// pipe: killed while the pipe is full, it leaves nothing there either.
TEST_F(OutputTargets, StagingHonoursTmpdirAndLeavesNothing) {
    const fs::path staging = dir_.path() / "staging", fifo = dir_.path() / "pipe.tif";
    fs::create_directory(staging);
    const fs::path big = dir_.write("big.png", bytes::noise_png(600, 400, 3));
    for (const int sig : {SIGKILL, SIGINT}) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", staging.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(QOVA_TOOL, "qova", "saturation", "--strength", "10", big.c_str(), "-o", fifo.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // Open the pipe without reading it, and wait until it is full: the
        // tool is then blocked writing, with its staged copy complete.
        const int fd = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const int capacity = fcntl(fd, F_GETPIPE_SZ);
        for (int queued = 0; queued < capacity;) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, -1);
            ioctl(fd, FIONREAD, &queued);
            if (queued < capacity) sched_yield();
        }
        kill(pid, sig);
        // A sanitizer may hold a caught signal back until the blocked write
        // returns: the reader goes away, and the write fails.
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        const bool by_signal = WIFSIGNALED(status) && WTERMSIG(status) == sig;
        const bool by_broken_pipe = sig != SIGKILL && WIFEXITED(status) && WEXITSTATUS(status) == 1;
        EXPECT_TRUE(by_signal || by_broken_pipe) << status;
        EXPECT_TRUE(fs::is_empty(staging));
        fs::remove(fifo);
    }
    // A TMPDIR that does not exist shows that it is the one used.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ToolSetup missing;
    missing.environment = {{"TMPDIR", (dir_.path() / "missing").string()}};
    missing.wrapped = false;  // a wrapper may need TMPDIR itself
    const ToolExit result = run(fifo, {}, missing);
    reader.finish();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("cannot make a temporary file in " + (dir_.path() / "missing").string()),
              std::string::npos)
        << result.err;
}

// Written through the copy path (a hard-linked target), a shorter output
// over a longer file ends where the new output ends: every name holds
// exactly what a fresh file gets.
TEST_F(OutputTargets, ShorterOutputCopiedOverALongerFileEndsWithIt) {
    const fs::path fresh = dir_.path() / "fresh.png";
    ASSERT_EQ(run(fresh).exit_code, 0);
    const std::string expected = read_text(fresh);
    const std::string longer = bytes::noise_png(300, 200, 3);
    ASSERT_GT(longer.size(), 4 * expected.size());
    const fs::path first = dir_.write("first.png", longer), second = dir_.path() / "second.png";
    fs::create_hard_link(first, second);
    const ToolExit result = run(second);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(stat_of(first).st_nlink, 2u);
    EXPECT_EQ(fs::file_size(first), expected.size());
    EXPECT_EQ(read_text(first), expected);
    EXPECT_EQ(read_text(second), expected);
}

// Where the file system refuses unnamed files, the output is staged under a
// name of its own beside the target: that name is gone after a success, a
// bad input, a refusal by --fail and a run stopped by a signal.
TEST_F(OutputTargets, NamedStagingFileIsRemovedOnEveryFailure) {
    ToolSetup setup;
    const char *asan = std::getenv("ASAN_OPTIONS");
    setup.environment = {{"LD_PRELOAD", QOVA_NO_UNNAMED_FILES},
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    setup.wrapped = false;  // the preload is for the tool, not a wrapper
    const fs::path out = dir_.path() / "out";
    fs::create_directory(out);
    const std::string whole = read_text(input_);
    const fs::path cut = dir_.write("cut.png", whole.substr(0, whole.size() * 2 / 3));
    const fs::path cut_jpeg = dir_.write("cut.jpg", bytes::stb_jpeg(64, 64, std::vector<uint8_t>(64 * 64 * 3, 90), 90));
    {
        std::string j = read_text(cut_jpeg);
        std::ofstream(cut_jpeg, std::ios::binary) << j.substr(0, j.size() - 2);  // no end marker: a warning
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> left;
    } cases[] = {
        {{"saturation", "--strength", "20", input_.string(), "-o", (out / "good.png").string()}, 0, {"good.png"}},
        {{"saturation", "--strength", "20", input_.string(), "-o", (out / "good.png").string()}, 0, {"good.png"}},
        {{"saturation", "--strength", "20", cut.string(), "-o", (out / "bad.png").string()}, 1, {"good.png"}},
        {{"saturation", "--strength", "20", cut.string(), "-o", (out / "good.png").string()}, 1, {"good.png"}},
        {{"saturation", "--strength", "20", "--fail", cut_jpeg.string(), "-o", (out / "warned.jpg").string()},
         1,
         {"good.png"}},
    };
    for (const Case &c : cases) {
        const ToolExit result = run_tool(c.args, scratch_.path(), setup);
        EXPECT_EQ(result.exit_code, c.status) << c.args[4] << ": " << result.err;
        EXPECT_EQ(names_in(out), c.left) << c.args[4];
    }
    EXPECT_EQ(bytes::decode(read_text(out / "good.png")).width, 40);

    // Stopped by SIGTERM while its staged output is being written.
    const fs::path big = dir_.write("big.png", bytes::noise_png(1600, 1200, 3));
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto &[name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(QOVA_TOOL, "qova", "hue", "--strength", "30", "-j", "1", big.c_str(), "-o", (out / "big.png").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    bool staged = false;
    int status = 0;
    while (!staged && waitpid(pid, &status, WNOHANG) == 0) {
        for (const std::string &name : names_in(out)) staged |= name.rfind(".qova-", 0) == 0;
        if (!staged) sched_yield();
    }
    if (staged) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(staged) << "the run ended before its staged file was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"good.png"});
}

// A small file system of its own, mounted for the test (as root) and
// unmounted after; mounted() is false where the system refuses.
class SmallTmpfs {
public:
    SmallTmpfs(const fs::path &at, const char *size) : at_(at) {
        fs::create_directory(at_);
        mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A hard-linked output on a full disk: the new image is staged whole, but
// there is no room to copy it in. Both names keep the old content.
TEST_F(OutputTargets, FullDiskLeavesAHardLinkedFileWhole) {
    const fs::path disk = dir_.path() / "disk";
    const SmallTmpfs tmpfs(disk, "2m");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    const fs::path big = dir_.write("big.png", bytes::noise_png(600, 400, 3));  // about 720 kB out
    const fs::path old = disk / "old.png", other = disk / "other.png";
    std::ofstream(old, std::ios::binary) << old_;
    fs::create_hard_link(old, other);
    std::ofstream(disk / "filler", std::ios::binary) << std::string(1100 * 1024, 'x');  // about 900 kB left

    const ToolExit result = run_tool({"hue", "--strength", "30", big.string(), "-o", old.string()}, scratch_.path());
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("no room for the new image"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the old file is untouched"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(read_text(old), old_);
    EXPECT_EQ(read_text(other), old_);
    EXPECT_EQ(names_in(disk), (std::vector<std::string>{"filler", "old.png", "other.png"}));
}

// A hard-linked output copied into while SIGINT, SIGTERM or SIGHUP arrives:
// the signal waits for the copy, so every name holds the old image or the
// whole new one, never a part. The signal is sent the moment the file's
// size first changes (the copy has begun), and also before (staging). How
// far the run got depends on the machine; what the file holds must not.
TEST_F(OutputTargets, SignalDuringTheCopyLeavesOldOrWholeNew) {
    const fs::path big = dir_.write("big.png", bytes::noise_png(1200, 900, 3));  // about 3 MB out
    const fs::path expected_file = dir_.path() / "expected.png";
    ASSERT_EQ(
        run_tool({"hue", "--strength", "30", big.string(), "-o", expected_file.string()}, scratch_.path()).exit_code,
        0);
    const std::string expected = read_text(expected_file);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool at_copy : {true, false}) {
            const fs::path target = dir_.write("target.png", old_), other = dir_.path() / "other.png";
            fs::remove(other);
            fs::create_hard_link(target, other);
            const pid_t pid = fork();
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 2);
                execl(QOVA_TOOL, "qova", "hue", "--strength", "30", big.c_str(), "-o", target.c_str(),
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            bool ended = false;
            if (at_copy) {
                struct stat st {};
                while (!(ended = waitpid(pid, &status, WNOHANG) != 0) && stat(target.c_str(), &st) == 0 &&
                       static_cast<std::size_t>(st.st_size) == old_.size()) {}
            } else {
                usleep(20000);
            }
            kill(pid, sig);
            if (!ended) waitpid(pid, &status, 0);
            const std::string got = read_text(target);
            EXPECT_TRUE(got == old_ || got == expected)
                << strsignal(sig) << (at_copy ? " at the copy" : " early") << ": " << got.size() << " bytes";
            EXPECT_EQ(read_text(other), got);
        }
    }
}

// A file its owner made read-only is not replaced, as cp and a shell's
// redirection refuse it, unless --force says so.
TEST_F(OutputTargets, WriteProtectedFileIsRefusedWithoutForce) {
    ToolSetup setup;
    const fs::path target = dir_.write("locked.png", old_);
    if (geteuid() == 0) {  // root may write anything: the run drops to nobody
        setup.as_nobody = true;
        setup.tool = scratch_.path() / "qova";
        fs::copy_file(QOVA_TOOL, setup.tool);
        for (const fs::path &p : {scratch_.path(), dir_.path(), input_}) fs::permissions(p, fs::perms::all);
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const ToolExit refused = run(target, {}, setup);
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("is write-protected; not replaced (--force replaces it)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(read_text(target), old_);

    const ToolExit forced = run(target, {"--force"}, setup);
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(bytes::decode(read_text(target)).width, 40);
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0444u);
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in.png", "locked.png"}));
}

// A link whose target cannot be made is named in the message with it.
TEST_F(OutputTargets, LinkIntoAMissingFolderNamesBoth) {
    const fs::path link = dir_.path() / "link.png";
    fs::create_symlink("missing/new.png", link);
    const ToolExit result = run(link);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.err.find("cannot create " + link.string() + ": a link to " + (dir_.path() / "missing/new.png").string() +
                        ", which cannot be written: No such file or directory"),
        std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
