// The command line in the tool's own words: what the parser would refuse, named with the nearest
// word the tool knows and the words it takes.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace morphel {

// "a, b and c".
std::string listed(const std::vector<std::string>& names);

// Reads the command line as the parser will, and throws Mistake naming the first word it would
// refuse: an unknown command or option, with the nearest one and the known ones, a command with
// no subcommand, a missing file name.
void checkWords(int argc, char** argv, const CLI::App& app);

// What the parser still refuses once the words are known (a value that is missing or not one of
// those allowed), said on the standard error; the exit status. --help and --version end here
// too, with their text and status 0.
int usage(CLI::App& app, const CLI::ParseError& e);

}  // namespace morphel
