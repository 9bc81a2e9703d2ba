// Folder trees: -r goes through input folders, the output folder mirrors
// each tree, --skip-existing leaves alone what an earlier run made, and a
// batch stopped halfway resumes to a complete tree with nothing made twice.
#include "support/file_bytes.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <map>

namespace fs = std::filesystem;

namespace {

// Every file under `folder`, by name within it, in order.
std::vector<std::string> files_under(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The pixels the tool makes of one file alone.
std::vector<uint16_t> alone(const TempDir &dir, const fs::path &in) {
    const fs::path out = dir.path() / "alone.png";
    const ToolRun run = run_qova("saturation --strength 40 " + quoted(in) + " -o " + quoted(out), dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return bytes::decode(read_text(out)).samples;
}

TEST(Tree, TheOutputFolderMirrorsEachTree) {
    const TempDir dir;
    const fs::path in = dir.path() / "photos", out = dir.path() / "out";
    // The hidden folder `.thumbnails` is created here so the test can check that it is left out of
    // the mirrored tree; `out` must already exist.
    for (const fs::path &sub : {in / "2024" / "june", in / ".thumbnails", out}) fs::create_directories(sub);
    dir.write("photos/x.png", bytes::noise_png(9, 7, 3, 8, 1));
    dir.write("photos/2024/y.PNG", bytes::noise_png(9, 7, 4, 16, 2));
    dir.write("photos/2024/june/z.jpg", bytes::stb_jpeg(16, 8, std::vector<uint8_t>(16 * 8 * 3, 120), 90));
    // A non-image file inside the tree is passed over. It counts neither as done nor as failed, as
    // the exact summary below shows.
    dir.write("photos/2024/notes.txt", "not an image");
    dir.write("photos/.thumbnails/t.png", bytes::noise_png(4, 4, 3, 8, 3));
    // Files and folders whose names start with a dot never show up in the expected output.
    dir.write("photos/.hidden.png", bytes::noise_png(4, 4, 3, 8, 4));
    fs::create_directory_symlink(in / "2024", in / "again");  // not followed: no loop, nothing twice
    const fs::path loose = dir.write("loose.png", bytes::noise_png(5, 5, 3, 8, 5));

    // With --format png, every output is a PNG, so z.jpg comes out as z.png. A loose file given
    // beside the folder goes to the output folder's root.
    const ToolRun run =
        run_qova("saturation --strength 40 -r --format png " + quoted(in) + " " + quoted(loose) + " -o " + quoted(out),
                 dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Only four files are made: y.PNG becomes y.png with a lower-case extension, and nothing
    // appears under `again`, `.thumbnails`, `.hidden.png` or `notes.txt`.
    EXPECT_EQ(files_under(out), (std::vector<std::string>{"2024/june/z.png", "2024/y.png", "loose.png", "x.png"}));
    EXPECT_EQ(run.err, "qova: 4 images done, 0 skipped (done before), 0 failed\n");
    // Each batch output must match the same file run on its own, so walking a tree changes nothing
    // about the pixels. z.jpg is left out of this check.
    for (const auto &[made, from] : std::map<std::string, std::string>{
             {"2024/y.png", "photos/2024/y.PNG"}, {"x.png", "photos/x.png"}, {"loose.png", "loose.png"}})
        EXPECT_EQ(bytes::decode(read_text(out / made)).samples, alone(dir, dir.path() / from)) << made;
}

TEST(Tree, ProblemsOfATreeAreItsFilesAlone) {
    const TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out", empty = dir.path() / "empty";
    for (const fs::path &sub : {in, out, empty}) fs::create_directories(sub);
    dir.write("in/a.png", bytes::noise_png(6, 6, 3, 8, 1));
    // With --format jpg, both a.png and a.tif map to out/a.jpg. The one met first, a.png, keeps
    // the name and a.tif is reported as a failure.
    dir.write("in/a.tif", bytes::noise_png(6, 6, 3, 8, 2));  // a PNG by content: read all the same
    dir.write("in/b.png", "not a png");
    const ToolRun run = run_qova(
        "hue --strength 30 -r --format jpg " + quoted(in) + " " + quoted(empty) + " -o " + quoted(out), dir.path());
    // Exit code 1 means some inputs failed while others were still made.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::string a_tif = (fs::path(in) / "a.tif").string();
    EXPECT_NE(run.err.find("qova: " + a_tif + ": its output " + (out / "a.jpg").string() + " is already taken by " +
                           (fs::path(in) / "a.png").string()),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find((fs::path(in) / "b.png").string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(empty.string() + ": no images in it or its subfolders"), std::string::npos) << run.err;
    // The three failures are a.tif's taken output, the unreadable b.png, and the empty folder,
    // which counts as a failure of its own.
    EXPECT_NE(run.err.find("qova: 1 image done, 0 skipped (done before), 3 failed"), std::string::npos) << run.err;
    EXPECT_EQ(files_under(out), std::vector<std::string>{"a.jpg"});

    // Command-line misuse exits with 2, while a folder given without -r exits with 1, like a bad
    // input.
    struct Case {
        std::string args, says;
        int status;
    } cases[] = {
        {"saturation --strength 5 " + quoted(in) + " -o " + quoted(out),
         "in: is a folder, not an image (-r goes through folders)", 1},
        {"saturation --strength 5 -r " + quoted(in) + " -o -", "-r writes a tree of images: -o needs an output folder",
         2},
        {"saturation --strength 5 -r " + quoted(in) + " -o " + quoted(dir.path() / "missing"),
         "output folder does not exist", 2},
    };
    for (const Case &c : cases) {
        const ToolRun r = run_qova(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

// An output newer than its input is left alone; one older, or missing, is
// made again.
TEST(Tree, SkipExistingLeavesAloneWhatIsDone) {
    const TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in / "sub");
    fs::create_directories(out);
    for (const char *name : {"in/a.png", "in/sub/b.png", "in/sub/c.png"})
        dir.write(name, bytes::noise_png(8, 8, 3, 8, 7));
    const std::string args = "saturation --strength 40 -r --skip-existing " + quoted(in) + " -o " + quoted(out);
    // The first run makes all three outputs, which gives the later times something to be measured
    // against.
    ASSERT_EQ(run_qova(args, dir.path()).exit_code, 0);

    const auto now = fs::file_time_type::clock::now();
    // The output is set two hours old and its input one hour old, so the input is newer and a.png
    // must be made again.
    fs::last_write_time(out / "a.png", now - std::chrono::hours(2));
    fs::last_write_time(in / "a.png", now - std::chrono::hours(1));  // changed since a.png was made
    fs::remove(out / "sub" / "c.png");                               // never made
    // An output dated in the future is newer than its input, so it is skipped and its time must
    // stay exactly as set.
    fs::last_write_time(out / "sub" / "b.png", now + std::chrono::hours(1));
    const ToolRun again = run_qova(args, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "qova: 2 images done, 1 skipped (done before), 0 failed\n");
    // a.png was written during the second run, so its time is now recent rather than two hours
    // back.
    EXPECT_GT(fs::last_write_time(out / "a.png"), now - std::chrono::minutes(1));
    EXPECT_EQ(fs::last_write_time(out / "sub" / "b.png"), now + std::chrono::hours(1));
    EXPECT_EQ(files_under(out), (std::vector<std::string>{"a.png", "sub/b.png", "sub/c.png"}));
}

// An output exactly as old as its input is not known to be made from it (a
// file system with coarse times, or an input copied in with its time kept):
// it is made again. One a nanosecond newer is left alone.
TEST(Tree, SkipExistingNeedsAnOutputStrictlyNewer) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(8, 8, 3, 8, 7)), out = dir.path() / "out.png";
    const std::string args = "saturation --strength 40 --skip-existing " + quoted(in) + " -o " + quoted(out);
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(3);
    for (const auto &[after, skipped] :
         {std::pair{std::chrono::nanoseconds(0), false}, std::pair{std::chrono::nanoseconds(1), true}}) {
        // Writing the placeholder resets both the contents and the time. The times are set only
        // after it, because the write itself would overwrite them.
        dir.write("out.png", "stale");
        fs::last_write_time(in, then);
        fs::last_write_time(out, then + after);
        const ToolRun run = run_qova(args, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, skipped ? "qova: 0 images done, 1 skipped (done before), 0 failed\n"
                                   : "qova: 1 image done, 0 skipped (done before), 0 failed\n");
        // The contents stay "stale" exactly when the run skipped the file. For example, with an
        // output 1 ns newer than its input, the summary shows 1 skipped and out.png is untouched.
        EXPECT_EQ(read_text(out) == "stale", skipped) << after.count() << " ns newer";
    }
}

// An output folder inside the tree it mirrors is not read as part of it:
// run again and again, the tree's images are made once each, never their
// results' results.
TEST(Tree, AnOutputFolderInsideTheTreeIsLeftOut) {
    const TempDir dir;
    const fs::path nest = dir.path() / "nest";
    fs::create_directories(nest / "sub");
    dir.write("nest/a.png", bytes::noise_png(8, 8, 3, 8, 1));
    dir.write("nest/sub/b.png", bytes::noise_png(8, 8, 3, 8, 2));
    // The same folder is given in two spellings, the second through `..` with a trailing slash, so
    // that the tool's recognition of its own output folder does not depend on how the path is
    // written.
    for (const char *output : {"nest/graded", "nest/sub/../graded/"}) {
        // The output folder is cleared between spellings so that each spelling starts from an
        // empty output.
        fs::remove_all(nest / "graded");
        // Three runs in a row: if graded were read as input, the later runs would add outputs such
        // as graded/a.png inside graded.
        for (int run_number = 0; run_number < 3; ++run_number) {
            const ToolRun run = run_qova("hue --strength 30 -r --skip-existing " + quoted(nest) + " -o " +
                                             quoted(dir.path() / output) + (run_number == 0 ? "/" : ""),
                                         dir.path());
            EXPECT_EQ(run.exit_code, 0) << run.err;
        }
        EXPECT_EQ(files_under(nest / "graded"), (std::vector<std::string>{"a.png", "sub/b.png"})) << output;
    }
}

// Stopped by SIGTERM halfway, a batch leaves only complete outputs; run again
// with --skip-existing it makes the rest and none of the first ones again.
TEST(Tree, AStoppedBatchResumesToACompleteTree) {
    const TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(out);
    // 24 images spread over three subfolders (i % 3). At 300×200 each takes long enough that the
    // run can be caught halfway.
    const int kImages = 24;
    for (int i = 0; i < kImages; ++i) {
        fs::create_directories(in / std::to_string(i % 3));
        dir.write("in/" + std::to_string(i % 3) + "/" + std::to_string(i) + ".png",
                  bytes::noise_png(300, 200, 3, 8, static_cast<unsigned>(i)));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stderr goes to /dev/null so the tool's messages and progress do not mix into
        // the test's output.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // -j 1 makes images one at a time, so a stop leaves some done and some not.
        execl(QOVA_TOOL, "qova", "saturation", "--strength", "40", "-r", "-j", "1", in.c_str(), "-o", out.c_str(),
              static_cast<char *>(nullptr));
        // The code reached only if execl fails; 127 marks the failure for the parent.
        _exit(127);
    }
    int status = 0;
    bool running = true;
    while (running && files_under(out).size() < kImages / 3) running = waitpid(pid, &status, WNOHANG) == 0;
    // A child that has already exited is not signalled; its status was collected by waitpid above.
    if (running) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    // The inode and modification time are recorded so the resumed run can be checked for rewriting
    // none of these files.
    struct Made {
        ino_t inode;
        timespec modified;
    };
    std::map<std::string, Made> first;
    for (const std::string &name : files_under(out)) {
        // Staging files contain ".qova-" in their names. None may remain after SIGTERM.
        EXPECT_EQ(name.find(".qova-"), std::string::npos) << "a staging file left: " << name;
        struct stat st {};
        ASSERT_EQ(stat((out / name).c_str(), &st), 0);
        first[name] = Made{st.st_ino, st.st_mtim};
        // A full 300-pixel width shows the file decodes as a complete image, not a cut-off one.
        EXPECT_EQ(bytes::decode(read_text(out / name)).width, 300) << name << " is incomplete";
    }
    const ToolRun resumed =
        run_qova("saturation --strength 40 -r --skip-existing -j 1 " + quoted(in) + " -o " + quoted(out), dir.path());
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(files_under(out).size(), static_cast<std::size_t>(kImages));
    for (const auto &[name, made] : first) {
        struct stat st {};
        ASSERT_EQ(stat((out / name).c_str(), &st), 0);
        // The same inode and the same nanoseconds of modification time show that --skip-existing
        // did not write the file again.
        EXPECT_EQ(st.st_ino, made.inode) << name << " was made twice";
        EXPECT_EQ(st.st_mtim.tv_nsec, made.modified.tv_nsec) << name << " was made twice";
    }
    // The outputs mirror the input tree, so each name also locates its input under `in`. Every
    // output, from either run, must equal the single-file result.
    for (const std::string &name : files_under(out))
        EXPECT_EQ(bytes::decode(read_text(out / name)).samples, alone(dir, in / name)) << name;
}

}  // namespace
