// moddef: the build's one reader of module definitions. Each command reads a .def with the NE
// linker's parser, refuses what the parser refuses (and a definition that names no module or
// exports nothing), and writes what the build needs from it:
//
//   moddef module DEF --namespace NS --header H... [--data-image EXPR] [--resources SYMBOL]
//                 [--heap-start EXPR]
//                 --out DIR
//   moddef thunk-tables DEF --imports LIST --header H... [--data-image EXPR] --out FILE
//   moddef subset DEF --out FILE NAME...
//
// An error is one line "moddef: ..." and exit status 1; a usage error exits with 2. Each file is
// written whole or not at all, and not again when it holds what it would get.
#include <string>
#include <string_view>
#include <vector>

#include "definition_sources.h"
#include "file_io.h"
#include "tool_main.h"

namespace {

constexpr const char* kUsage =
    "usage: moddef module DEF --namespace NS --header H... [--data-image EXPR]\n"
    "                     [--resources SYMBOL] [--heap-start EXPR] --out DIR\n"
    "       moddef thunk-tables DEF --imports LIST --header H... [--data-image EXPR] --out FILE\n"
    "       moddef subset DEF --out FILE NAME...\n"
    "  module        DIR/module_exports.cpp, the export table and module header that the\n"
    "                stand-in loader reads, and DIR/module_ordinals.h, NS::ordinal::NAME for\n"
    "                each export and NS::imported::NAME for each import\n"
    "  thunk-tables  the 16-bit thunk generator's tables: each export's C++ type, and each\n"
    "                routine of the import LIST that carries Windows' widths\n"
    "  subset        DEF with only the exports NAME..., at their ordinals\n"
    "  --header      a header that declares the exports and the data image; may repeat\n"
    "  --data-image  the module's data image, a C++ expression\n"
    "  --resources   the symbol of the embedded compiled resources\n"
    "  --heap-start  where the local heap starts in the data segment, a C++ expression\n";

struct Arguments {
    std::string command;
    std::string def;
    std::string ns;
    std::string imports;
    std::string out;
    std::string resources;
    nelink::ModuleSources sources;
    std::vector<std::string> names;
};

bool parse(int argc, char** argv, Arguments& a) {
    if (argc < 3) {
        return false;
    }
    a.command = argv[1];
    a.def = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--namespace" && hasValue) {
            a.ns = argv[++i];
        } else if (arg == "--header" && hasValue) {
            a.sources.headers.emplace_back(argv[++i]);
        } else if (arg == "--data-image" && hasValue) {
            a.sources.dataImage = argv[++i];
        } else if (arg == "--heap-start" && hasValue) {
            a.sources.heapStart = argv[++i];
        } else if (arg == "--resources" && hasValue) {
            a.resources = argv[++i];
        } else if (arg == "--imports" && hasValue) {
            a.imports = argv[++i];
        } else if (arg == "--out" && hasValue) {
            a.out = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            a.names.emplace_back(arg);
        } else {
            return false;
        }
    }
    const bool written = !a.out.empty() && (a.command == "subset" || a.names.empty());
    return written && ((a.command == "module" && !a.ns.empty()) ||
                       (a.command == "thunk-tables" && !a.imports.empty()) ||
                       (a.command == "subset" && !a.names.empty()));
}

nelink::ModuleDefinition read(const std::string& path) {
    const std::string text = tools::ReadFileText(path);
    return nelink::ParseModuleDefinition(text, path);
}

nelink::ModuleDefinition readModule(const std::string& path) {
    nelink::ModuleDefinition def = read(path);
    nelink::RequireModule(def, path);
    return def;
}

nelink::ModuleDefinition readImportList(const std::string& path) {
    nelink::ModuleDefinition list = read(path);
    nelink::RequireImportList(list, path);
    return list;
}

void run(const Arguments& a) {
    const nelink::ModuleDefinition def = readModule(a.def);
    if (a.command == "module") {
        tools::UpdateTextFile(a.out + "/module_exports.cpp",
                              nelink::ExportTableSource(def, a.sources, a.resources));
        tools::UpdateTextFile(a.out + "/module_ordinals.h", nelink::OrdinalsHeader(def, a.ns));
    } else if (a.command == "thunk-tables") {
        tools::UpdateTextFile(a.out,
                              nelink::ThunkTablesSource(def, readImportList(a.imports), a.sources));
    } else {
        tools::UpdateTextFile(a.out, nelink::SubsetDefinition(def, a.names, a.def));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    const bool usable = parse(argc, argv, arguments);
    return tools::RunTool("moddef", usable, kUsage, [&] { run(arguments); });
}
