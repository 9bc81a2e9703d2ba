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
std::vector<std::string> checked_words(const CLI::App &app, int argc, char **argv);

}  // namespace qova::tool

#endif
