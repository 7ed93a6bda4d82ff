// catalogue_gen: writes, from the routine catalogue's table (editor/catalogue_table.inc), the
// parts of the build that cannot include it: the catalogue's three menus and its display strings
// as resource script, and the host stand-in's routine codes as a C++ header.
//
//   catalogue_gen --menus FILE.rc --strings FILE.rc --codes FILE.h
//
// A table that the script cannot carry is one line "catalogue_gen: ..." naming the routine, and
// exit status 1, with nothing written; a usage error exits with 2. A file that would get what it
// holds already is left alone.
#include <string>
#include <string_view>

#include "catalogue_script.h"
#include "file_io.h"
#include "tool_main.h"

namespace {

constexpr const char* kUsage =
    "usage: catalogue_gen --menus FILE.rc --strings FILE.rc --codes FILE.h\n";

struct Arguments {
    std::string menus, strings, codes;
};

bool parse(int argc, char** argv, Arguments& a) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        std::string* slot = flag == "--menus"     ? &a.menus
                            : flag == "--strings" ? &a.strings
                            : flag == "--codes"   ? &a.codes
                                                  : nullptr;
        if (slot == nullptr) {
            return false;
        }
        *slot = argv[i + 1];
    }
    return argc % 2 == 1 && !a.menus.empty() && !a.strings.empty() && !a.codes.empty();
}

// Every text is made, and so checked, before any file is written.
void run(const Arguments& a) {
    const catalogue_script::Rows rows = yx::catalogue::kRows;
    const std::string menus = catalogue_script::Menus(rows);
    const std::string strings = catalogue_script::DisplayStrings(rows);
    const std::string codes = catalogue_script::CodesHeader(rows);
    tools::UpdateTextFile(a.menus, menus);
    tools::UpdateTextFile(a.strings, strings);
    tools::UpdateTextFile(a.codes, codes);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    const bool usable = parse(argc, argv, arguments);
    return tools::RunTool("catalogue_gen", usable, kUsage, [&] { run(arguments); });
}
