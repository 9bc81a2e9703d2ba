#include "batch.h"

#include "arguments.h"
#include "files/output_file.h"
#include "progress.h"

#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace qova::tool {

namespace fs = std::filesystem;
using files::format_for;
using files::is_stream_target;
using files::JobOperation;
using files::JobOptions;
using files::JobResult;
using files::JobTiming;
using files::run_job;

namespace {

constexpr int kExitFailed = 1;
constexpr char kStandardStream[] = "-";

void report(const std::string &name, const std::string &message) { say("qova: " + name + ": " + message); }

fs::path output_in_folder(const fs::path &folder, const fs::path &input,
                          const std::optional<codecs::FileFormat> &format) {
    fs::path name = input.filename();
    if (name.empty()) name = input.parent_path().filename();  // "dir/"
    fs::path out = folder / name;
    if (format) out.replace_extension(codecs::format_extension(*format));
    return out;
}

// Whether a file name's extension is one of an image format the tool reads.
bool image_name(const fs::path &file) {
    std::string extension = file.extension().string();
    for (char &ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return !extension.empty() && format_for(fs::path("x" + extension)).has_value();
}

// The images in a folder's tree, by name within it, in name order: files
// with an image format's extension, hidden files and folders left out,
// symbolic links to folders not followed, and the output folder left out
// where it lies within (its images are this run's or an earlier run's
// results). A folder that cannot be read is one problem of the run.
std::vector<fs::path> images_under(const fs::path &folder, const fs::path &output, std::vector<std::string> *problems) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) problems->push_back(folder.string() + ": cannot read the folder: " + ec.message());
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (name.string().front() == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::error_code same;
        if (it->is_directory(ec) && fs::equivalent(it->path(), output, same)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && image_name(name)) found.push_back(it->path().lexically_relative(folder));
    }
    if (ec) problems->push_back(folder.string() + ": cannot read the folder: " + ec.message());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

namespace {

// Where a run writes: standard output, a folder, or one file (`output`,
// absolute, for the last two).
struct Target {
    fs::path output;
    bool to_stdout = false;
    bool to_folder = false;
};

// The output as the command line names it, checked against the inputs.
Target target_of(const BatchFiles &line) {
    if (line.output.empty()) throw UsageError("-o needs an output file, folder or - (standard output), not ''");
    for (const std::string &input : line.inputs)
        if (input.empty()) throw UsageError("an input name is empty");
    const bool from_stdin = std::find(line.inputs.begin(), line.inputs.end(), kStandardStream) != line.inputs.end();
    Target target;
    target.to_stdout = line.output == kStandardStream;
    if (from_stdin && line.inputs.size() > 1) throw UsageError("standard input (-) can only be the one input");
    if (target.to_stdout && line.inputs.size() > 1) throw UsageError("-o - writes one image: give one input");
    if (target.to_stdout && isatty(STDOUT_FILENO)) throw UsageError("refusing to write an image to a terminal (-o -)");

    std::error_code ec;
    target.output = target.to_stdout ? fs::path() : fs::absolute(line.output);
    const bool named_folder = line.output.back() == '/';
    const bool folder_input = line.recursive && std::any_of(line.inputs.begin(), line.inputs.end(), [](const auto &in) {
                                  std::error_code error;
                                  return fs::is_directory(in, error);
                              });
    if (folder_input && target.to_stdout)
        throw UsageError("-r writes a tree of images: -o needs an output folder, not -");
    target.to_folder = !target.to_stdout &&
                       (line.inputs.size() > 1 || folder_input || named_folder || fs::is_directory(target.output, ec));
    // A folder named with a final / is made (its parent must exist); else
    // it must be there already.
    if (target.to_folder && named_folder && !fs::exists(target.output, ec) &&
        !fs::create_directory(target.output, ec) && ec)
        throw UsageError(line.output + ": cannot make the output folder: " + ec.message());
    if (target.to_folder && !fs::is_directory(target.output, ec)) {
        const char *why = fs::exists(target.output, ec) ? ": is not a folder (several inputs need an output folder)"
                          : format_for(target.output)
                              ? ": several inputs need an output folder, not a file name"
                              : ": output folder does not exist (end its name with / to have it made)";
        throw UsageError(line.output + why);
    }
    if (target.to_folder && from_stdin) throw UsageError("standard input (-) needs an output file name, not a folder");
    return target;
}

// One output file: its format known and its folder there.
void check_output_file(const BatchFiles &line, const Target &target, const std::optional<codecs::FileFormat> &format) {
    const bool to_file = !target.to_folder && !target.to_stdout;
    const bool stream_target = to_file && is_stream_target(target.output);
    const auto named_format = to_file ? format_for(target.output) : std::nullopt;
    if (format && named_format && *format != *named_format)
        throw UsageError("--format " + line.format + " does not match the output name " + line.output);
    if (!to_file || stream_target) return;
    std::error_code ec;
    const fs::path folder = target.output.parent_path();
    if (!fs::exists(folder, ec))
        throw UsageError(line.output + ": its folder " + fs::path(line.output).parent_path().string() +
                         " does not exist");
    if (!fs::is_directory(folder, ec))
        throw UsageError(line.output + ": " + fs::path(line.output).parent_path().string() + " is not a folder");
    if (!format && !named_format)
        throw UsageError(line.output + ": unknown output format (name it " + codecs::written_extensions() +
                         ", or give --format)");
}

// The tasks, each input (or image of a tree) given its output, which no two
// may share.
class TaskList {
public:
    TaskList(const BatchFiles &line, const Target &target, const std::optional<codecs::FileFormat> &format)
        : line_(line), target_(target), format_(format) {}

    void add_input(const std::string &name) {
        std::error_code error;
        if (name == kStandardStream || !fs::is_directory(name, error)) {
            add(name, {});
            return;
        }
        Task folder;
        folder.name = folder.typed = name;
        if (!line_.recursive) {
            folder.problem = "is a folder, not an image (-r goes through folders)";
            tasks.push_back(std::move(folder));
            return;
        }
        std::vector<std::string> problems;
        const std::vector<fs::path> images = images_under(name, target_.output, &problems);
        for (const fs::path &image : images) add((fs::path(name) / image).string(), image);
        if (images.empty() && problems.empty())
            problems.push_back("no images in it or its subfolders (" + codecs::written_extensions() + ")");
        for (const std::string &problem : problems) {
            folder.problem = problem;
            tasks.push_back(folder);
        }
    }

    std::vector<Task> tasks;

private:
    // `within`: an image's place under a tree's folder, else empty.
    void add(const std::string &name, const fs::path &within) {
        Task t;
        t.name = name == kStandardStream ? "standard input" : name;
        t.typed = name;
        t.request.input = name == kStandardStream ? fs::path() : fs::absolute(name);
        t.request.format = format_;
        const fs::path &output = target_.output;
        if (!within.empty()) {  // an image of a tree, at its place under the output folder
            t.request.output = output / within;
            if (format_) t.request.output.replace_extension(codecs::format_extension(*format_));
            t.request.shown_output = (fs::path(line_.output) / t.request.output.lexically_relative(output)).string();
        } else if (target_.to_folder) {
            t.request.output = output_in_folder(output, t.request.input.lexically_normal(), format_);
            t.request.shown_output = (fs::path(line_.output) / t.request.output.filename()).string();
        } else if (!target_.to_stdout) {
            t.request.output = output;
            t.request.shown_output = line_.output;
        }
        t.in_tree = !within.empty();
        if (!t.request.output.empty()) {
            const auto [it, fresh] = taken_.emplace(t.request.output.lexically_normal(), name);
            if (!fresh) t.problem = "its output " + t.request.shown_output + " is already taken by " + it->second;
        }
        tasks.push_back(std::move(t));
    }

    const BatchFiles &line_;
    const Target &target_;
    const std::optional<codecs::FileFormat> &format_;
    std::map<fs::path, std::string> taken_;  // output, the input writing it
};

}  // namespace

std::vector<Task> plan_tasks(const BatchFiles &line, const std::optional<codecs::FileFormat> &format) {
    const Target target = target_of(line);
    check_output_file(line, target, format);
    TaskList list(line, target, format);
    for (const std::string &name : line.inputs) list.add_input(name);
    return std::move(list.tasks);
}

namespace {

// The stages run at once on several threads, so their times (summed over
// the threads) are given as shares of their sum, beside the wall time.
void report_timing(const std::string &name, const JobTiming &t, unsigned threads) {
    const double busy = t.read + t.operate + t.write;
    const auto share = [busy](double part) { return busy > 0 ? 100 * part / busy : 0.0; };
    char line[256];
    std::snprintf(line, sizeof line,
                  "%.3f s wall; on %u thread%s, busy %.3f s: decode %.3f s (%.0f%%), operator %.3f s (%.0f%%), "
                  "encode %.3f s (%.0f%%)",
                  t.total, threads, threads == 1 ? "" : "s", busy, t.read, share(t.read), t.operate, share(t.operate),
                  t.write, share(t.write));
    report(name, line);
}

// Whether a task's output is newer than its input: made by an earlier run.
bool done_before(const Task &t) {
    if (t.request.input.empty() || t.request.output.empty()) return false;
    std::error_code ec;
    const fs::file_time_type made = fs::last_write_time(t.request.output, ec);
    if (ec) return false;
    const fs::file_time_type input = fs::last_write_time(t.request.input, ec);
    return !ec && made > input;
}

// A batch frees each image's buffers and takes them again for the next. Left
// to itself, malloc gives back the top of its heap once 128 KiB are free
// there and faults the pages in again for the next image, until one buffer
// passes the mmap threshold and raises both limits: a batch of small images
// paid for twice its page faults (500 JPEGs of 320 x 240: 88,000 against
// 1,900). These are limits malloc reaches by itself after a large image; a
// single image is left as it was, its peak being what counts there.
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// What became of a batch's images.
void say_summary(std::size_t done, std::size_t skipped, std::size_t failed) {
    const auto images = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " image" : " images"); };
    say("qova: " + images(done) + " done, " + std::to_string(skipped) + " skipped (done before), " +
        std::to_string(failed) + " failed");
}

}  // namespace

// -j caps the threads in all: images at once times threads for each image.
// One image gets them all; a batch takes as many images at once as it can,
// and ends with what became of its images.
int run_tasks(const std::vector<Task> &tasks, const JobOperation &operation, JobOptions options,
              const BatchSettings &batch, std::vector<std::string> *failed_inputs) {
    std::vector<const Task *> runnable;
    std::mutex failed_lock;
    std::atomic<std::size_t> done{0}, skipped{0}, failed{0};
    const auto note_failed = [&](const Task &t, const std::string &why) {
        report(t.name, why);
        const std::lock_guard<std::mutex> guard(failed_lock);
        failed_inputs->push_back(t.typed);
        ++failed;
    };
    for (const Task &t : tasks) {
        if (t.problem)
            note_failed(t, *t.problem);
        else if (batch.skip_existing && done_before(t))
            ++skipped;
        else
            runnable.push_back(&t);
    }
    if (runnable.size() > 1) keep_freed_memory();
    const unsigned jobs = batch.jobs;
    const unsigned workers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(runnable.size())));
    options.run.stages.threads = std::max(1u, jobs / workers);
    Progress progress(runnable.size(), workers);
    std::atomic<std::size_t> next{0};
    const auto worker = [&](std::size_t slot) {
        fs::path made;  // the folder this worker made (or found) last: images of one folder come in turn
        for (std::size_t i; (i = next++) < runnable.size();) {
            const Task &t = *runnable[i];
            std::error_code ec;
            const fs::path folder = t.request.output.parent_path();
            if (t.in_tree && folder != made && (fs::create_directories(folder, ec), ec)) {
                progress.image_done(slot);
                note_failed(t, "cannot make the folder " + fs::path(t.request.shown_output).parent_path().string() +
                                   ": " + ec.message());
                continue;
            }
            if (t.in_tree) made = folder;
            const auto rows = [&](int64_t read, int64_t total) { progress.rows(slot, read, total); };
            const JobResult result = run_job(t.request, operation, options, rows);
            progress.image_done(slot);
            for (const std::string &w : result.warnings) report(t.name, "warning: " + w);
            if (!result.status.ok()) {
                note_failed(t, result.status.message());
                continue;
            }
            ++done;
            if (batch.timing) report_timing(t.name, result.timing, options.run.stages.threads);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(worker, w);
    worker(0);
    for (std::thread &t : pool) t.join();
    progress.finish();
    if (batch.summary) say_summary(done, skipped, failed);
    return failed > 0 ? kExitFailed : 0;
}

}  // namespace qova::tool
