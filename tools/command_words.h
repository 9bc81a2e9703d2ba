// The command line's words checked before CLI11 reads them: unknown commands
// and options refused with the nearest name, options given twice refused,
// and the command's own options moved before a --.
#ifndef QOVA_TOOLS_COMMAND_WORDS_H
#define QOVA_TOOLS_COMMAND_WORDS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace qova::tool {

// The words after the program's name, as CLI11 is to read them; a UsageError
// for what cannot be read.
std::vector<std::string> checked_words(const CLI::App &app, std::vector<std::string> words);

// A chain's steps as typed, split at each lone + before any --:
// "saturation --strength 20 + hue --strength 30 IN -o OUT" gives
// {"saturation", "--strength", "20"} and {"hue", "--strength", "30", "IN",
// "-o", "OUT"}. After "plot" the steps follow it, and the last keeps it in
// front. One step for a command line without +; a UsageError for an empty
// step.
std::vector<std::vector<std::string>> chain_steps(const std::vector<std::string> &words);

}  // namespace qova::tool

#endif
