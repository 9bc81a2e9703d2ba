// qova: the colour operators on image files.
#include "arguments.h"
#include "batch.h"
#include "command_words.h"
#include "demo.h"
#include "files/job.h"
#include "files/output_file.h"
#include "lut_command.h"
#include "plot_command.h"
#include "progress.h"
#include "qova.h"
#include "resources.h"

#include <CLI/CLI.hpp>

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace qova::tool;
using namespace qova::files;
namespace codecs = qova::codecs;
using qova::ChromaTable;
using qova::Operation;
using qova::OperatorInfo;
using qova::OperatorKind;
using qova::ParameterInfo;
using qova::Result;

namespace {

// Exit statuses: 1 for a run in which something failed, 2 for a command line that cannot be read.
// main picks one by the exception it catches.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The name that stands for standard input; files_command looks for it to refuse --plot.
constexpr char kStandardStream[] = "-";

// The options as typed; numbers are read by arguments.h, so that every
// problem is reported the same way.
struct CommandLine {
    // One CommandLine is bound to the options of every command, so fields such as output and jobs
    // are shared by all commands. Only the options of the command that is parsed fill them.
    std::vector<std::string> inputs;
    std::string output, format, quality, jobs, max_pixels, subsampling, background;
    // std::map keeps each entry in place as others are added. The references CLI11 holds to
    // values[p.name] and turned_off[p.name] therefore stay valid while later commands add their
    // own.
    std::map<std::string, std::string> values;  // the operation's parameters as typed, by name
    std::map<std::string, bool> turned_off;     // its flags given as --no-NAME, by name
    std::string table;
    std::string max_memory, plot;
    std::string lut_size, lut_level;
    bool timing = false, strip = false, lossless = false, assume_srgb = false, fail = false;
    bool recursive = false, skip_existing = false, force = false;
    // The demo folder used when its argument is left out.
    std::string demo_dir = "qova-demo";
};

// Help that shows each option with its value's name only ("--strength
// PERCENT"), and the inputs as "IN...".
class Help : public CLI::Formatter {
public:
    // Positionals are shown by their type name, so the inputs appear as "IN..." rather than
    // "inputs".
    std::string make_option_name(const CLI::Option *opt, bool is_positional) const override {
        return is_positional ? opt->get_type_name() : CLI::Formatter::make_option_name(opt, false);
    }
    std::string make_option_opts(const CLI::Option *opt) const override {
        // Flags take no value, so only options with a value get " NAME" after them.
        if (opt->get_positional() || opt->get_type_size() == 0) return "";
        return " " + opt->get_type_name();
    }
    std::string make_option_usage(const CLI::Option *opt) const override { return opt->get_type_name(); }
};

// Each operator's file command gets these. The values stay text here and are read by job_options
// and files_command only when given() shows they were typed.
void add_file_options(CLI::App *cmd, CommandLine &line) {
    cmd->add_option("inputs", line.inputs,
                    "images to read (" + codecs::format_list() +
                        "); - reads standard input; a name that starts with - goes after -- (or write ./-name)")
        ->required()
        ->type_name("IN...");
    cmd->add_option("-o,--output", line.output,
                    "output file (one input), existing folder (several), - for standard output, or a FIFO or "
                    "device to write into (required)")
        ->required()
        ->type_name("OUT");
    cmd->add_option("-j,--jobs", line.jobs,
                    "threads in all, for images at once or parts of one (default: number of cores)")
        ->type_name("N");
    cmd->add_option("--format", line.format,
                    "output format: " + codecs::format_names() + " (default: the output name's, else the input's)")
        ->type_name("FORMAT");
    cmd->add_option("--quality", line.quality,
                    "JPEG, WebP, HEIC and AVIF output quality, 1..100 (default: a JPEG input's own for JPEG output, "
                    "else 90 for JPEG and WebP, 50 for HEIC and AVIF)")
        ->type_name("Q");
    cmd->add_flag("--lossless", line.lossless, "WebP, HEIC and AVIF output lossless (else lossy at --quality)");
    cmd->add_option("--subsampling", line.subsampling,
                    "chroma subsampling of JPEG, HEIC and AVIF output: 444, 422 or 420 (default for JPEG: the input "
                    "JPEG's, else 444 at quality 90 and above, 420 below)")
        ->type_name("S");
    cmd->add_option("--background", line.background,
                    "colour under transparent pixels for outputs without alpha (default white)")
        ->type_name("COLOUR");
    cmd->add_flag("--strip", line.strip, "drop all metadata but the colour profile (and a rotated orientation)");
    cmd->add_option("--max-pixels", line.max_pixels, "refuse images with more pixels than this (default 1000000000)")
        ->type_name("N");
    cmd->add_option("--max-memory", line.max_memory,
                    "refuse images whose decoding must hold more than this in memory, in bytes or with K, M or G "
                    "(default: a quarter of physical memory, at most 2G)")
        ->type_name("SIZE");
    cmd->add_flag("--fail", line.fail,
                  "fail a file on any warning (damaged data concealed, a missing end marker, metadata left out) "
                  "instead of writing it");
    cmd->add_flag("--timing", line.timing, "print where each image's time went (decode, operator, encode)");
    cmd->add_flag("-r,--recursive", line.recursive,
                  "go through input folders and their subfolders, the output folder mirroring each tree");
    cmd->add_flag("--skip-existing", line.skip_existing,
                  "leave alone an output newer than its input, so that an interrupted batch resumes");
    cmd->add_flag("-f,--force", line.force, "replace outputs that are write-protected (else refused, as cp does)");
}

// What a parameter's value is called in the help: --strength PERCENT.
std::string value_name(const ParameterInfo &p) {
    // Poles take a comma list. Otherwise the unit names the value: "%" gives PERCENT, "nm" gives
    // NM, anything else N.
    if (p.type == ParameterInfo::Type::Poles) return "DEG,...";
    const std::string unit = p.unit;
    return unit == "%" ? "PERCENT" : unit == "nm" ? "NM" : "N";
}

// The options that set an operation, for its command and its plot: one for
// each of its parameters, and the band filter's files.
void add_operator_options(CLI::App *cmd, CommandLine &line, const OperatorInfo &info) {
    for (const ParameterInfo &p : info.parameters) {
        if (p.type == ParameterInfo::Type::Flag) {  // on by default: the option turns it off
            // A flag parameter becomes --no-NAME, and turned_off[NAME] records whether it was
            // given.
            cmd->add_flag("--no-" + std::string(p.name), line.turned_off[p.name], p.when_off);
            continue;
        }
        // With an alias, CLI11 reads the comma-joined string as two long names for one option.
        const std::string name = std::string("--") + p.name + (p.alias ? std::string(",--") + p.alias : "");
        CLI::Option *option =
            cmd->add_option(name, line.values[p.name], help_of(p, true, true))->type_name(value_name(p));
        if (p.required) option->required();
    }
    // Only the band filter's commands get --assume-srgb and --table, so checked_words refuses them
    // as unknown under the other operators.
    if (info.kind != OperatorKind::Bandpass) return;
    cmd->add_flag("--assume-srgb", line.assume_srgb,
                  "take every file's colours as sRGB (else a file's ICC profile or PNG gAMA/cHRM is honoured)");
    cmd->add_option("--table", line.table, "chromaticity table to use instead of the shipped cie_table.txt")
        ->type_name("FILE");
}

// The options of a plot: images are optional, the output is the picture.
void add_plot_options(CLI::App *cmd, CommandLine &line) {
    cmd->add_option("inputs", line.inputs,
                    "images whose colours to show (" + codecs::format_list() + "); none draws the operation alone")
        ->type_name("[IN...]");
    cmd->add_option("-o,--output", line.output, "the picture: .svg, .pdf or .png (required)")
        ->required()
        ->type_name("OUT");
    cmd->add_option("-j,--jobs", line.jobs, "threads for reading the images (default: number of cores)")
        ->type_name("N");
    cmd->add_option("--max-pixels", line.max_pixels, "refuse images with more pixels than this (default 1000000000)")
        ->type_name("N");
    cmd->add_option("--max-memory", line.max_memory,
                    "refuse images whose decoding must hold more than this in memory (default: a quarter of "
                    "physical memory, at most 2G)")
        ->type_name("SIZE");
}

// The options of a LUT: the file, and the lattice's fineness.
void add_lut_options(CLI::App *cmd, CommandLine &line) {
    cmd->add_option("-o,--output", line.output, "the LUT: .cube (a 3D LUT) or .png (a Hald CLUT) (required)")
        ->required()
        ->type_name("OUT");
    cmd->add_option("--size", line.lut_size, "points per side of a .cube, 2..256 (default 33; 17, 33 and 65 are usual)")
        ->type_name("N");
    cmd->add_option("--level", line.lut_level, "level of a Hald CLUT, 2..16: an N^3 x N^3 image (default 8)")
        ->type_name("N");
}

// Whether the command has the option and it was given.
bool given(const CLI::App &sub, const std::string &name) {
    // get_option_no_throw returns null for an option the command lacks, such as --format under
    // plot, so this can be asked of any command.
    const CLI::Option *option = sub.get_option_no_throw(name);
    return option && option->count() > 0;
}

// The job options the command line asks for. An option given with an empty
// value is read (and refused) like any other value.
JobOptions job_options(const CommandLine &line, const CLI::App &sub) {
    // Each setting keeps JobOptions' default unless its option was given. Values are read with
    // their bounds, so --quality must fall within 1..100.
    JobOptions options;
    if (given(sub, "--quality")) options.quality = static_cast<int>(whole_number("--quality", line.quality, 1, 100));
    if (given(sub, "--subsampling")) options.encode.sampling = parse_subsampling(line.subsampling);
    options.encode.lossless = line.lossless;
    if (given(sub, "--background")) options.run.background = parse_colour("--background", line.background);
    if (given(sub, "--max-pixels"))
        options.limits.max_pixels = static_cast<uint64_t>(whole_number("--max-pixels", line.max_pixels, 1, INT64_MAX));
    if (given(sub, "--max-memory")) options.limits.max_memory = parse_size("--max-memory", line.max_memory);
    options.limits.memory_hint = " (--max-memory)";
    options.run.strip = line.strip;
    options.run.assume_srgb = line.assume_srgb;
    options.fail_on_warnings = line.fail;
    options.replace_protected = line.force;
    return options;
}

// The chromaticity table, loaded once: the one the command line names (a
// problem with it is a usage error), else the one shipped with the tool.
std::shared_ptr<const ChromaTable> load_chromaticities(const std::string &table_option) {
    // A table the user named that fails to load is a usage error (exit 2). A missing or unreadable
    // shipped table throws runtime_error, which main reports with exit 1.
    if (!table_option.empty()) {
        Result<std::shared_ptr<const ChromaTable>> table = qova::load_table(table_option);
        if (!table.ok()) throw UsageError(table.status().message());
        return table.value();
    }
    const auto shipped = find_shipped_file("cie_table.txt");
    if (!shipped) throw std::runtime_error("cannot find the shipped cie_table.txt; name one with --table FILE");
    Result<std::shared_ptr<const ChromaTable>> table = qova::load_table(shipped->string());
    if (!table.ok()) throw std::runtime_error(table.status().message());
    return table.value();
}

// The operation the command line sets: each parameter as typed, or its default.
Operation operation_from(const CommandLine &line, const CLI::App &sub, OperatorKind kind) {
    // Starts from the kind's defaults, so only parameters typed on the command line change. A flag
    // is cleared through its member pointer when --no-NAME was given.
    Operation op = Operation::of(kind);
    for (const ParameterInfo &p : op.info().parameters) {
        const std::string option = std::string("--") + p.name;
        if (p.type == ParameterInfo::Type::Flag) {
            if (line.turned_off.count(p.name) && line.turned_off.at(p.name)) op.*p.flag = false;
        } else if (given(sub, option)) {
            // values.at cannot miss here: add_operator_options made an entry for every non-flag
            // parameter, and given() shows this one was typed. A value that does not read becomes
            // a usage error.
            const qova::Status set = set_from_text(op, p, line.values.at(p.name), option);
            if (!set.ok()) throw UsageError(set.message());
        }
    }
    return op;
}

// The parse error of `app` as one line, with the commands parsed so far.
UsageError parse_problem(const CLI::App &app, const CLI::ParseError &e) {
    // Walks the first parsed subcommand at each level. "qova plot hue" without -o gives "plot hue
    // ", so the message ends "(see qova plot hue --help)".
    std::string path;  // the commands parsed, deepest last: "plot hue "
    for (const CLI::App *at = &app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        path += at->get_name() + " ";
    }
    std::string what = e.what();
    // Two CLI11 messages are reworded; any other passes through as CLI11 wrote it. "qova plot"
    // alone gives "no command given after 'plot'".
    if (what == "inputs is required")
        what = "no input given: name one or more images, or - for standard input";
    else if (what == "A subcommand is required")
        what = path.empty() ? "no command given (commands: saturation, hue, bandpass, plot, lut, demo)"
                            : "no command given after '" + path.substr(0, path.size() - 1) +
                                  "' (commands: saturation, hue, bandpass)";
    return UsageError(what + " (see qova " + path + "--help)");
}

// A step of a chain before the last: an operator's name and its own options.
// Inputs and the options of the files go after the last step; `full` (the
// whole command line's commands) tells them apart from mistyped options.
// The band filter's --assume-srgb and --table hold for the whole run.
Operation step_operation(const std::vector<std::string> &words, const CLI::App &full, CommandLine *run_line) {
    // A separate app holding only the operators' own options, bound to a fresh CommandLine. An
    // earlier step therefore cannot fill the run's files or the last step's parameters.
    CLI::App steps{"", "qova"};
    CommandLine line;
    for (const OperatorInfo &info : qova::operators())
        add_operator_options(steps.add_subcommand(info.name, info.summary), line, info);
    steps.require_subcommand(1);
    const std::string hint =
        " goes after the last operation of a chain (qova OPERATION ... + OPERATION ... IN... -o OUT)";
    if (!words.empty()) {
        const auto named = [&words](const CLI::App &parent) -> const CLI::App * {
            for (const CLI::App *sub : parent.get_subcommands({}))
                if (sub->get_name() == words[0]) return sub;
            return nullptr;
        };
        // Each option word before -- is checked first. One that the full command's same operator
        // takes but a step does not, such as -o or --jobs, is refused with the hint saying where
        // it belongs, rather than as unknown.
        const CLI::App *own = named(steps), *whole = named(full);
        for (std::size_t i = 1; own && whole && i < words.size() && words[i] != "--"; ++i) {
            const std::string name = words[i].substr(0, words[i].find('='));
            if (name.size() > 1 && name[0] == '-' && !own->get_option_no_throw(name) &&
                whole->get_option_no_throw(name))
                throw UsageError(name + hint);
        }
    }
    try {
        std::vector<std::string> checked = checked_words(steps, words);
        // CLI11's parse of a vector takes the words last first, hence the reversal.
        std::reverse(checked.begin(), checked.end());
        steps.parse(checked);
    } catch (const CLI::ExtrasError &e) {
        const std::string what = e.what();
        const std::size_t colon = what.find(": ");
        throw UsageError((colon == std::string::npos ? std::string("an input") : what.substr(colon + 2)) + hint);
    } catch (const CLI::ParseError &e) {
        throw parse_problem(steps, e);
    }
    const CLI::App &sub = *steps.get_subcommands().front();
    const OperatorKind kind = *qova::operator_named(sub.get_name());
    if (kind == OperatorKind::Bandpass) {
        // The band filter's run-wide settings are merged into the run's CommandLine. --assume-srgb
        // from any step turns it on, and --table may come from several steps only if all name the
        // same file.
        run_line->assume_srgb = run_line->assume_srgb || line.assume_srgb;
        if (given(sub, "--table")) {
            if (line.table.empty()) throw UsageError("--table needs a file name, not ''");
            if (!run_line->table.empty() && run_line->table != line.table)
                throw UsageError("--table names two tables; a run takes one");
            run_line->table = line.table;
        }
    }
    // The operation is read from this step's own CommandLine and command.
    return operation_from(line, sub, kind);
}

// The whole command line's commands: one per operator, the same under
// "plot", and "demo".
struct Commands {
    CLI::App app{
        "qova: colour operators on image files.\n"
        "Each subcommand reads IN... and writes the result to OUT. Operations joined with + run one after\n"
        "another in one pass: qova saturation --strength 20 + hue --strength 30 IN... -o OUT",
        "qova"};
    CLI::App *plot = nullptr;
    CLI::App *lut = nullptr;
    CLI::App *demo = nullptr;

    // Binds every command's options to the one `line`; all commands are built before any word is
    // parsed.
    explicit Commands(CommandLine &line) {
        app.formatter(std::make_shared<Help>());
        // Exactly one command is required at the top, and plot and lut each require one operator
        // under them.
        app.require_subcommand(1);
        app.set_version_flag("--version", std::to_string(QOVA_VERSION_MAJOR) + "." +
                                              std::to_string(QOVA_VERSION_MINOR) + "." +
                                              std::to_string(QOVA_VERSION_PATCH));
        add_operators(&app, line, Use::Files);
        plot = app.add_subcommand("plot", "Draw what an operation does to every colour, and to an image's");
        plot->require_subcommand(1);
        add_operators(plot, line, Use::Plot);
        lut = app.add_subcommand("lut", "Write an operation as a 3D LUT for video and grading tools");
        lut->require_subcommand(1);
        add_operators(lut, line, Use::Lut);
        demo = app.add_subcommand("demo", "Run every operator on the bundled sample and make a contact sheet");
        // Demo takes no operator, only an optional folder; run handles it before looking for an
        // operator command.
        demo->add_option("dir", line.demo_dir, "folder for the results (default qova-demo)")->type_name("[DIR]");
    }

private:
    enum class Use { Files, Plot, Lut };

    // Each use adds one subcommand per operator with the same parameter options. They differ in
    // description and in the further options: plot's, lut's, or the file options plus --plot.
    // pictures.at and luts.at throw std::out_of_range for a kind missing from their maps.
    static void add_operators(CLI::App *parent, CommandLine &line, Use use) {
        // What each picture shows, by kind.
        const std::map<OperatorKind, const char *> pictures = {
            {OperatorKind::Saturation,
             "Draw the saturation change: its transfer curve, the images' saturations before and after"},
            {OperatorKind::Hue, "Draw the hue polarisation: its transfer curve, the images' hues before and after"},
            {OperatorKind::Bandpass,
             "Draw the band filter on the chromaticity diagram, its weight and the images' dominant wavelengths"},
        };
        // What a LUT of each keeps, by kind: interpolation between its points
        // smooths what changes sharply between neighbouring colours.
        const std::map<OperatorKind, const char *> luts = {
            {OperatorKind::Saturation,
             "Write the saturation change as a LUT (smooth: a 33-point .cube is within a level of it for most "
             "colours)"},
            {OperatorKind::Hue,
             "Write the hue polarisation as a LUT (coarse near the greys and where hues part between two poles: "
             "use 65 points, and see docs/video.md for the error)"},
            {OperatorKind::Bandpass,
             "Write the band filter as a LUT (coarse where the weight steps between wavelengths: use 65 points, "
             "and see docs/video.md for the error)"},
        };
        for (const OperatorInfo &info : qova::operators()) {
            CLI::App *cmd = parent->add_subcommand(info.name, use == Use::Plot  ? pictures.at(info.kind)
                                                              : use == Use::Lut ? luts.at(info.kind)
                                                                                : info.summary);
            add_operator_options(cmd, line, info);
            if (use == Use::Plot) {
                add_plot_options(cmd, line);
                continue;
            }
            if (use == Use::Lut) {
                add_lut_options(cmd, line);
                continue;
            }
            add_file_options(cmd, line);
            cmd->add_option(
                   "--plot", line.plot,
                   "also draw what the operation does to the images' colours (.svg, .pdf or .png; see qova plot)")
                ->type_name("FILE");
        }
    }
};

// The chain as a LUT file, titled with the chain as the tool spells it.
int lut_command(const CommandLine &line, const CLI::App &sub, const qova::Chain &chain) {
    LutRequest request;
    request.output = line.output;
    // The extension picks the format first, so --size and --level can be checked against it; each
    // is refused with the other format.
    request.format = check_lut_output(line.output);
    if (request.format == LutFormat::Cube && given(sub, "--level"))
        throw UsageError("--level sets a Hald CLUT (.png); a .cube takes --size");
    if (request.format == LutFormat::Hald && given(sub, "--size"))
        throw UsageError("--size sets a .cube; a Hald CLUT (.png) takes --level");
    if (given(sub, "--size")) request.points = static_cast<int>(whole_number("--size", line.lut_size, 2, 256));
    const int level = given(sub, "--level") ? static_cast<int>(whole_number("--level", line.lut_level, 2, 16)) : 8;
    // A Hald CLUT's points per side are its level squared, so the default level 8 gives 64. A
    // .cube keeps LutRequest's 33 unless --size is given.
    if (request.format == LutFormat::Hald) request.points = level * level;
    std::string title;
    // The title lists the steps joined by " + ", each followed by NAME=VALUE for every parameter
    // whose text_of is non-empty.
    for (const Operation &op : chain) {
        title += (title.empty() ? "" : " + ") + std::string(op.info().name);
        for (const ParameterInfo &p : op.info().parameters)
            if (const std::string value = text_of(op, p); !value.empty())
                title += std::string(" ") + p.name + "=" + value;
    }
    const bool filters =
        std::any_of(chain.begin(), chain.end(), [](const Operation &op) { return op.kind == OperatorKind::Bandpass; });
    // The chromaticity table is loaded only when some step is a band filter; otherwise the steps
    // get a null table.
    return run_lut(chain, filters ? load_chromaticities(line.table) : nullptr, request, title);
}

int demo_command(const CommandLine &line, const qova::Chain &chain) {
    // Earlier steps joined with + have no place in the demo, so a non-empty chain is refused.
    if (!chain.empty()) throw UsageError("demo runs on its own, not in a chain");
    if (line.demo_dir.empty()) throw UsageError("demo needs a folder name, not ''");
    const fs::path dir = fs::absolute(line.demo_dir);
    const auto sample = find_shipped_file("sample.jpg");
    if (!sample) {
        std::cerr << "qova: cannot find the bundled sample.jpg\n";
        return kExitFailed;
    }
    // The demo runs with default job options, not the typed ones, and with the shipped table
    // through load_chromaticities("").
    const JobOptions defaults;
    return run_demo(dir, *sample, load_chromaticities(""), defaults);
}

// The last command, `sub`, with the chain's earlier steps: its files run
// through them, or their plot is drawn.
int files_command(const CommandLine &line, const CLI::App &sub, const JobOptions &options, const qova::Chain &chain,
                  bool plotting) {
    const bool filters =
        std::any_of(chain.begin(), chain.end(), [](const Operation &op) { return op.kind == OperatorKind::Bandpass; });
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. --jobs is
    // read within 1..1024.
    const unsigned jobs = given(sub, "--jobs") ? static_cast<unsigned>(whole_number("--jobs", line.jobs, 1, 1024))
                                               : std::max(1u, std::thread::hardware_concurrency());
    // One PlotRequest serves both the plot command, which draws into -o, and --plot, which draws
    // into its own file after the batch.
    PlotRequest drawing;
    drawing.inputs = line.inputs;
    drawing.output = plotting ? line.output : line.plot;
    drawing.assume_srgb = line.assume_srgb;
    drawing.threads = jobs;
    drawing.limits = options.limits;
    if (plotting) {
        drawing.format = check_plot_output(drawing.output, "-o");
        return run_plot(chain, filters ? load_chromaticities(line.table) : nullptr, drawing);
    }
    std::optional<codecs::FileFormat> format;
    // A --format that names no format is refused here. When --format is left out, plan_tasks
    // receives an empty format.
    if (given(sub, "--format") && !(format = format_named(line.format)))
        throw UsageError("--format needs one of " + codecs::format_names() + ", not '" + line.format + "'");
    if (given(sub, "--plot")) {
        drawing.format = check_plot_output(line.plot, "--plot");
        // These checks run before any task, so a bad --plot is refused before any output is
        // written.
        if (std::find(line.inputs.begin(), line.inputs.end(), kStandardStream) != line.inputs.end())
            throw UsageError("--plot reads the inputs again, so it cannot take standard input (-)");
    }
    const std::vector<Task> tasks =
        plan_tasks(BatchFiles{line.inputs, line.output, line.format, line.recursive}, format);
    JobOperation operation{chain, nullptr};
    if (filters) operation.table = load_chromaticities(line.table);
    // Each step's warning is said once for the run, before any file is processed.
    for (const Operation &op : chain)
        if (const auto warning = op.warning()) say("qova: warning: --" + *warning);
    const int status =
        run_tasks(tasks, operation, options,
                  BatchSettings{jobs, line.timing, line.skip_existing, line.recursive || line.skip_existing},
                  &drawing.already_failed);
    if (!given(sub, "--plot")) return status;
    // The exit status is the worse of the batch's and the plot's, so a failing plot fails the run
    // even when every file succeeded.
    return std::max(status, run_plot(chain, operation.table, drawing));
}

int run(int argc, char **argv) {
    CommandLine line;
    Commands commands(line);
    // A chain's steps before the last are read on their own; the last, with
    // the files, by the whole command line.
    const std::vector<std::vector<std::string>> steps = chain_steps(std::vector<std::string>(argv + 1, argv + argc));
    qova::Chain chain;
    // Earlier steps are parsed before the whole command line, each into its own CommandLine; only
    // their --table and --assume-srgb reach `line`.
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) chain.push_back(step_operation(steps[k], commands.app, &line));
    // Saved because parsing the last step into the same `line` can overwrite them, and the last
    // step's own --table must be compared with the run's.
    const std::string run_table = line.table;
    const bool run_assume_srgb = line.assume_srgb;
    try {
        std::vector<std::string> words = checked_words(commands.app, steps.back());
        std::reverse(words.begin(), words.end());  // CLI11 takes them last first
        commands.app.parse(words);
    } catch (const CLI::Success &e) {  // --help, --version
        // exit prints the help or the version and returns CLI11's status for success.
        return commands.app.exit(e);
    } catch (const CLI::ParseError &e) {
        throw parse_problem(commands.app, e);
    }

    // Installed after parsing, so --help, --version and usage errors return before it.
    OutputFile::install_signal_cleanup();
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a failed write
    // Demo is handled first because it has no operator subcommand for the lookup below.
    if (commands.demo->parsed()) return demo_command(line, chain);

    // The command that runs: an operator's, a plot's or a LUT's.
    const bool plotting = commands.plot->parsed(), lut = commands.lut->parsed();
    // The operator's command sits under plot or lut, else at the top; a top-level command here is
    // an operator's, since demo has already returned.
    const CLI::App &sub = plotting ? *commands.plot->get_subcommands().front()
                          : lut    ? *commands.lut->get_subcommands().front()
                                   : *commands.app.get_subcommands().front();
    // Dereferenced without a check: every command that reaches this point is named after an
    // operator.
    const OperatorKind kind = *qova::operator_named(sub.get_name());
    if (kind == OperatorKind::Bandpass && given(sub, "--table") && line.table.empty())
        throw UsageError("--table needs a file name, not ''");
    // A --table from an earlier step stands for the whole run; the last step may repeat it but not
    // name a different file.
    if (!run_table.empty()) {
        if (given(sub, "--table") && line.table != run_table)
            throw UsageError("--table names two tables; a run takes one");
        line.table = run_table;
    }
    line.assume_srgb = line.assume_srgb || run_assume_srgb;
    const JobOptions options = job_options(line, sub);
    // The last step goes after the earlier ones, so the chain runs in the order typed.
    chain.push_back(operation_from(line, sub, kind));
    if (lut) return lut_command(line, sub, chain);
    return files_command(line, sub, options, chain, plotting);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "qova: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception &e) {
        std::cerr << "qova: " << e.what() << "\n";
        return kExitFailed;
    }
}
