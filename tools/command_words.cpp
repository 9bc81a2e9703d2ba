#include "command_words.h"

#include "arguments.h"

#include <algorithm>
#include <map>

namespace qova::tool {

namespace {

std::size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Of `names`, the one nearest to `word` within a few edits; else "".
std::string nearest_name(const std::string &word, const std::vector<std::string> &names) {
    std::string nearest;
    std::size_t best = std::min<std::size_t>(4, word.size() / 2 + 1);  // suggest only what is near
    for (const std::string &name : names) {
        const std::size_t distance = edit_distance(word, name);
        if (distance < best) best = distance, nearest = name;
    }
    return nearest;
}

// The long and short names of a command's options, as typed ("--strength").
std::vector<std::string> option_names(const CLI::App &command) {
    std::vector<std::string> names;
    for (const CLI::Option *o : command.get_options()) {
        for (const std::string &n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string &n : o->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// The subcommand of `parent` that `word` names; else a UsageError with the
// nearest one. `path` is the commands before it ("" or "plot").
const CLI::App *named_command(const CLI::App &parent, const std::string &word, const std::string &path) {
    std::string names;
    std::vector<std::string> all;
    for (const CLI::App *sub : parent.get_subcommands({})) {
        if (sub->get_name() == word) return sub;
        names += (names.empty() ? "" : ", ") + sub->get_name();
        all.push_back(sub->get_name());
    }
    const std::string nearest = nearest_name(word, all);
    const std::string prefix = path.empty() ? "" : path + " ";
    throw UsageError("unknown command '" + prefix + word + "'" +
                     (nearest.empty() ? "" : "; did you mean '" + prefix + nearest + "'?") + " (commands: " + names +
                     ")");
}

// The command the first words name (plot takes a command of its own), the
// number of words naming it in *first and their text in *path; `app` if none.
const CLI::App *command_named(const CLI::App &app, const std::vector<std::string> &words, std::size_t *first,
                              std::string *path) {
    const CLI::App *command = &app;
    while (*first < words.size() && !command->get_subcommands({}).empty()) {
        if (words[*first].empty() || words[*first][0] == '-') break;
        const CLI::App *found = named_command(*command, words[*first], *path);
        *path += (path->empty() ? "" : " ") + words[*first];
        command = found;
        ++*first;
    }
    return command;
}

// The option a word names, and whether its value is in the word itself.
const CLI::Option *option_of(const CLI::App &command, const std::string &word, bool *attached) {
    if (word.size() < 2 || word[0] != '-') return nullptr;
    const std::size_t equals = word.find('=');
    *attached = equals != std::string::npos;
    if (const CLI::Option *o = command.get_option_no_throw(word.substr(0, equals))) return o;
    *attached = true;  // "-j4"
    return word[1] != '-' ? command.get_option_no_throw(word.substr(0, 2)) : nullptr;
}

[[noreturn]] void refuse_unknown_option(const CLI::App &command, const std::string &word, const std::string &path) {
    const std::string nearest = nearest_name(word.substr(0, word.find('=')), option_names(command));
    std::string message = "unknown option '" + word + "' for ";
    message += path;
    if (!nearest.empty()) {
        message += "; did you mean '" + nearest + "'?";
    } else {
        message += "; to name a file that starts with -, put it after -- or write ./";
        message += word;
    }
    throw UsageError(message);
}

// A single-valued option given a second time is refused, naming how it was
// typed each time.
void refuse_twice(const CLI::Option *option, const std::string &word,
                  std::map<const CLI::Option *, std::string> *given_once) {
    if (option->get_type_size() == 0 || option->get_items_expected_max() != 1) return;
    const std::string typed = word.substr(0, word.find('='));
    const auto [first_typed, fresh] = given_once->emplace(option, typed);
    if (!fresh)
        throw UsageError(first_typed->second + (first_typed->second == typed ? "" : " (" + typed + ")") +
                         " is given twice; give it once" +
                         (option->check_name("--output") ? " (several inputs go into one output folder)" : ""));
}

}  // namespace

// The words after the program's name, as CLI11 is to read them. A first word
// that names no command is refused with the nearest command. Within a
// command, a word that looks like an option but is none is refused with how
// to name such a file; after --, every word is an input but the command's
// own options, which are moved before it, so that -- may stand anywhere.
std::vector<std::string> checked_words(const CLI::App &app, std::vector<std::string> words) {
    if (words.empty())
        throw UsageError("no command given (commands: saturation, hue, bandpass, plot, lut, demo; see qova --help)");
    if (words[0].size() > 1 && words[0][0] == '-' && !app.get_option_no_throw(words[0].substr(0, words[0].find('=')))) {
        const std::string nearest = nearest_name(words[0], option_names(app));
        throw UsageError("unknown option '" + words[0] + "'" +
                         (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") + " (see qova --help)");
    }
    if (words[0].empty() || words[0][0] == '-') return words;
    std::size_t first = 0;
    std::string path;
    const CLI::App *command = command_named(app, words, &first, &path);
    if (command == &app) return words;
    std::vector<std::string> before(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first)), after;
    std::map<const CLI::Option *, std::string> given_once;  // single-valued options and how they were first typed
    bool ended = false;
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--" && !ended) {
            ended = true;
            continue;
        }
        bool attached = false;
        const CLI::Option *option = option_of(*command, word, &attached);
        if (!option && !ended && word.size() > 1 && word[0] == '-') refuse_unknown_option(*command, word, path);
        if (!option) {
            (ended ? after : before).push_back(word);
            continue;
        }
        refuse_twice(option, word, &given_once);
        before.push_back(word);
        if (option->get_type_size() != 0 && !attached && i + 1 < words.size()) before.push_back(words[++i]);
    }
    if (ended) {
        before.push_back("--");
        before.insert(before.end(), after.begin(), after.end());
    }
    return before;
}

std::vector<std::vector<std::string>> chain_steps(const std::vector<std::string> &words) {
    // plot and lut take a chain after them.
    const bool plot = !words.empty() && (words[0] == "plot" || words[0] == "lut");
    std::vector<std::vector<std::string>> steps(1);
    for (std::size_t i = plot ? 1 : 0; i < words.size(); ++i) {
        if (words[i] == "--") {
            steps.back().insert(steps.back().end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        if (words[i] != "+") {
            steps.back().push_back(words[i]);
            continue;
        }
        if (steps.back().empty())
            throw UsageError(steps.size() == 1 ? "+ joins two operations: give one before it"
                                               : "+ joins two operations: give one between two +");
        steps.emplace_back();
    }
    if (steps.size() > 1 && steps.back().empty()) throw UsageError("+ joins two operations: give one after it");
    for (std::size_t k = 1; k < steps.size(); ++k)
        if (steps[k].front() == "plot" || steps[k].front() == "lut")
            throw UsageError(steps[k].front() + " is not a step of a chain: qova " + steps[k].front() +
                             " OPERATION ... + OPERATION ... " +
                             (steps[k].front() == "plot" ? "draws a chain" : "makes one LUT of a chain"));
    if (plot) steps.back().insert(steps.back().begin(), words[0]);
    return steps;
}

}  // namespace qova::tool
