// A run over files: each input paired with its output (the trees of input
// folders with -r), then the jobs run, as many images at once as the
// threads allow, each problem said in one line naming its file.
#ifndef QOVA_TOOLS_BATCH_H
#define QOVA_TOOLS_BATCH_H

#include "files/job.h"

#include <optional>
#include <string>
#include <vector>

namespace qova::tool {

// One input's job, or why it cannot run.
struct Task {
    std::string name;   // the input in messages ("standard input" for -)
    std::string typed;  // the input as the user gave it
    files::JobRequest request;
    std::optional<std::string> problem;
    bool in_tree = false;  // of a folder's tree: its output's folders are made as needed
};

// The files of a run as typed.
struct BatchFiles {
    std::vector<std::string> inputs;
    std::string output;
    std::string format;      // --format as typed, for messages
    bool recursive = false;  // -r: input folders stand for the images in their trees
};

// Pairs each input with its output. What makes the whole command line wrong
// throws a UsageError; a problem of one input stays with its task. With -r,
// an input folder stands for the images in its tree, each written to the
// same place under the output folder.
std::vector<Task> plan_tasks(const BatchFiles &files, const std::optional<codecs::FileFormat> &format);

struct BatchSettings {
    unsigned jobs = 1;
    bool timing = false;         // each image's stage times
    bool skip_existing = false;  // outputs newer than their inputs are left alone
    bool summary = false;        // a last line of what became of the images
};

// Runs the tasks; the exit status (1 if any failed). The inputs that failed
// are added to *failed_inputs.
int run_tasks(const std::vector<Task> &tasks, const files::JobOperation &operation, files::JobOptions options,
              const BatchSettings &batch, std::vector<std::string> *failed_inputs);

}  // namespace qova::tool

#endif
