// The command line in the tool's own words.
#include "command_line.h"

#include <algorithm>
#include <cstdio>

#include "command.h"
#include "morphel/words.h"

namespace morphel {
namespace {

// The command as far as it is written: "morphel pattern".
std::string commandPath(const CLI::App* app) {
    // Climbs to the root, the one app without a parent, and adds the names on the way back down.
    return app->get_parent() == nullptr ? app->get_name()
                                        : commandPath(app->get_parent()) + " " + app->get_name();
}

// An option of `app` or of a command above it (they may follow the command), or none.
const CLI::Option* optionNamed(const CLI::App* app, const std::string& name) {
    for (; app != nullptr; app = app->get_parent()) {
        if (const CLI::Option* o = app->get_option_no_throw(name)) {
            return o;
        }
    }
    return nullptr;
}

// The option most likely meant by one that is not there: the nearest long name, or for "-v"
// the long name that starts with its letter.
std::string optionMeant(const CLI::App* app, const std::string& written) {
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* o : app->get_options()) {
            for (const std::string& n : o->get_lnames()) {
                names.push_back("--" + n);
            }
        }
    }
    // A dash and one letter is too short for a useful distance, so the letter is matched with the
    // one after the two dashes. The command's own options come before those of its parents, and
    // the first match wins; with no match the nearest name is tried below.
    if (written.size() == 2) {
        for (const std::string& n : names) {
            if (n[2] == written[1]) {
                return n;
            }
        }
    }
    const std::string guess = closest(written, names);
    // The nearest name can still be far off, so it is offered only when near enough; an empty
    // result makes the caller list the options instead.
    return nearEnough(written, guess) ? guess : "";
}

// "--frames N, --trace FILE and --strict": the options of `app` itself, as its help shows them.
std::string optionList(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app->get_options()) {
        // Positional words and the help option are left out. A flag takes no items and so is
        // listed without a type name.
        if (!o->get_positional() && o != app->get_help_ptr()) {
            const std::string type =
                o->get_items_expected_max() > 0 ? " " + o->get_type_name() : "";
            names.push_back(o->get_name() + type);
        }
    }
    return listed(names);
}

std::vector<std::string> commandNames(const CLI::App* app) {
    std::vector<std::string> names;
    // The empty filter asks the parser for all subcommands; the call without an argument would
    // give only those already parsed, and checkWords needs the names before that.
    for (const CLI::App* sub : app->get_subcommands({})) {
        names.push_back(sub->get_name());
    }
    return names;
}

}  // namespace

std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last of several names is joined with "and", those between with a comma. A single
        // name stands alone, and an empty list gives an empty string.
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// Walks the words once, with `at` as the deepest command reached and `positionals` as the count of
// plain words it has taken. Unknown words throw during the walk; what is missing can be told only
// after it.
void checkWords(int argc, char** argv, const CLI::App& app) {
    const CLI::App* at = &app;
    std::size_t positionals = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string help = " (" + commandPath(at) + " --help says more)";
        if (arg.size() > 1 && arg[0] == '-') {
            // Only the part before an equals sign is looked up, so "--trace=a.csv" is checked as
            // "--trace". A lone dash does not get here and counts as a plain word.
            const std::string name = arg.substr(0, arg.find('='));
            const CLI::Option* o = optionNamed(at, name);
            if (o == nullptr) {
                const std::string meant = optionMeant(at, name);
                throw Mistake("'" + name + "' is no option of '" + commandPath(at) + "'" +
                              (meant.empty() ? "; its options are " + optionList(at)
                                             : "; did you mean " + meant + "?") +
                              help);
            }
            // In "--trace a.csv" the next word is the option's value and is skipped, or it would
            // be taken for a command or a positional. With an equals sign the value is in the same
            // word, and nothing is skipped.
            if (o->get_items_expected_max() > 0 && name == arg && i + 1 < argc) {
                ++i;
            }
            continue;
        }
        const std::vector<std::string> commands = commandNames(at);
        if (std::find(commands.begin(), commands.end(), arg) != commands.end()) {
            at = at->get_subcommand(arg);
            // The count belongs to one command, so it starts again when a subcommand is entered.
            positionals = 0;
            continue;
        }
        const auto takes =
            at->get_options([](const CLI::Option* o) { return o->get_positional(); });
        // Subcommand names were tried first, so a word counts as a positional only when it names
        // none of them.
        if (positionals < takes.size()) {
            ++positionals;
            continue;
        }
        if (commands.empty()) {
            throw Mistake("'" + commandPath(at) + "' takes one " + takes.front()->get_type_name() +
                          ", and '" + arg + "' is one word too many" + help);
        }
        // This command has subcommands and no room for another positional, so the word is treated
        // as a mistyped command.
        const std::string guess = closest(arg, commands);
        throw Mistake("'" + arg + "' is no command of '" + commandPath(at) + "'; " +
                      (nearEnough(arg, guess) ? "did you mean " + guess + "? " : "") +
                      "the commands are " + listed(commands) + help);
    }
    const std::vector<std::string> commands = commandNames(at);
    // Asking for help or the version anywhere lifts the two checks for missing words, so "morphel
    // pattern --help" gets through to the parser. Unknown words have already thrown by then.
    const bool helped = std::any_of(argv + 1, argv + argc, [](const char* a) {
        return std::string(a) == "--help" || std::string(a) == "-h" ||
               std::string(a) == "--version";
    });
    if (!commands.empty() && !helped) {
        throw Mistake("say what '" + commandPath(at) + "' is to do: " + commandPath(at) +
                      " COMMAND, with COMMAND one of " + listed(commands) + " (" + commandPath(at) +
                      " --help says what each does)");
    }
    const auto takes = at->get_options([](const CLI::Option* o) { return o->get_positional(); });
    if (positionals < takes.size() && !helped) {
        // Positionals are filled in order, so the count of those given is also the index of the
        // first one missing.
        const CLI::Option* missing = takes[positionals];
        throw Mistake("'" + commandPath(at) + "' needs " + missing->get_description() + ": " +
                      commandPath(at) + " " + missing->get_type_name() + " (" + commandPath(at) +
                      " --help says more)");
    }
}

int usage(CLI::App& app, const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return app.exit(e);  // --help and --version
    }
    // The parser's messages open with the option's name: "--trace: 1 required FILE missing".
    const std::string said = e.what();
    // Without a colon the whole message becomes the name; it then matches no option and the
    // parser's text is printed unchanged.
    const std::string name = said.substr(0, said.find(':'));
    const CLI::Option* o = name.rfind("--", 0) == 0 ? optionNamed(&app, name) : nullptr;
    // The failed option may belong to a command up to two levels down, such as one inside a group.
    // The first match is kept.
    for (const CLI::App* sub : app.get_subcommands({})) {
        o = o != nullptr ? o : optionNamed(sub, name);
        for (const CLI::App* inner : sub->get_subcommands({})) {
            o = o != nullptr ? o : optionNamed(inner, name);
        }
    }
    std::string words = said;
    // Only a wrong number of values is reworded, as in "--trace needs its value: --trace FILE".
    // Other refusals, such as a value a check turned down, keep the parser's message.
    if (o != nullptr && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        words = name + " needs its value: " + name + " " + o->get_type_name();
    }
    std::fprintf(stderr, "morphel: %s (morphel --help, or morphel COMMAND --help, says more)\n",
                 words.c_str());
    return kMistake;
}

}  // namespace morphel
