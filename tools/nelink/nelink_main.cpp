// nelink --def FILE.def [--imports FILE]... [--res FILE.res] [--map FILE] --out FILE OBJECT.o
// Links one ELF32 i386 relocatable object into a Windows 3.x NE file. Prints nothing on success;
// an error is one line "nelink: ..." and exit status 1; a usage error exits with 2.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "linker.h"
#include "ne/writer.h"

namespace {

// Runs one link from the command line: parse fills Arguments, readInputs loads the definition,
// import lists, resources and object into a LinkInput, and main links it and writes the NE file,
// then the map if one is asked for. Failures after the arguments are accepted travel as exceptions
// to main, which removes the outputs and prints the message.
constexpr int kUsageError = 2;
constexpr const char* kUsage =
    "usage: nelink --def FILE.def [--imports FILE]... [--res FILE.res] [--map FILE] --out FILE\n"
    "              OBJECT.o\n"
    "  Links one ELF32 i386 relocatable object (from ld -r) into a Windows 3.x NE file.\n"
    "  --def      the module definition: name, description, segments, heap, exports, imports\n"
    "  --imports  a further list of IMPORTS lines (NAME = MODULE.ORDINAL); may repeat\n"
    "  --res      the 16-bit compiled resources (wrc -m16 -O res16, then res16)\n"
    "  --map      a link map to write: segment sizes, sections and symbols as SEGMENT:OFFSET\n"
    "  --out      the NE file to write\n";

// An empty string means that the option was not given; res and map may stay empty.
struct Arguments {
    std::string def;
    std::vector<std::string> imports;
    std::string res;
    std::string out;
    std::string map;
    std::string object;
};

// An option takes the next argument as its value whatever it looks like, and for a repeated option
// other than --imports the last value wins. An option at the end without a value falls through to
// the failure branch.
bool parse(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--def" && hasValue) {
            a.def = argv[++i];
        } else if (arg == "--imports" && hasValue) {
            a.imports.emplace_back(argv[++i]);
        } else if (arg == "--res" && hasValue) {
            a.res = argv[++i];
        } else if (arg == "--map" && hasValue) {
            a.map = argv[++i];
        } else if (arg == "--out" && hasValue) {
            // Only one object is accepted: a second plain argument finds a.object filled and makes
            // the call a usage error.
            a.out = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && a.object.empty()) {
            a.object = arg;
        } else {
            return false;
        }
    }
    return !a.def.empty() && !a.out.empty() && !a.object.empty();
}

// The view points into bytes, which stays alive through the parse; the result holds its own
// strings.
nelink::ModuleDefinition readDefinition(const std::string& path) {
    const std::vector<std::uint8_t> bytes = tools::ReadWholeFile(path);
    return nelink::ParseModuleDefinition(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
}

// Extra imports are appended in command-line order and kept apart from the definition's own.
nelink::LinkInput readInputs(const Arguments& a) {
    nelink::LinkInput input;
    input.definition = readDefinition(a.def);
    for (const std::string& path : a.imports) {
        nelink::ModuleDefinition list = readDefinition(path);
        // Refuses a full module definition passed as --imports, whose exports would otherwise be
        // dropped silently.
        nelink::RequireImportList(list, path);
        input.extraImports.insert(input.extraImports.end(), list.imports.begin(),
                                  list.imports.end());
    }
    if (!a.res.empty()) {
        // The resource and object readers get bytes without a file name, so the path is put in
        // front of their message here. Definition errors already carry theirs.
        try {
            input.resources = res16::ReadFile(tools::ReadWholeFile(a.res));
        } catch (const ne::FormatError& e) {
            throw ne::FormatError(a.res + ": " + e.what());
        }
    }
    try {
        input.object = nelink::elf::ReadObject(tools::ReadWholeFile(a.object));
    } catch (const ne::FormatError& e) {
        throw ne::FormatError(a.object + ": " + e.what());
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    // A usage error returns before the try block, so existing output files are left alone.
    if (!parse(argc, argv, arguments)) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    try {
        const nelink::LinkResult result = nelink::Link(readInputs(arguments));
        // The image is written before the map; if writing the map fails, the handler removes both.
        tools::WriteWholeFile(arguments.out, ne::WriteImage(result.image));
        if (!arguments.map.empty()) {
            const std::string map = nelink::MapText(result);
            tools::WriteWholeFile(arguments.map, std::vector<std::uint8_t>(map.begin(), map.end()));
        }
    } catch (const std::exception& e) {
        // No stale file may pass for this link's output.
        std::remove(arguments.out.c_str());
        if (!arguments.map.empty()) {
            std::remove(arguments.map.c_str());
        }
        std::fprintf(stderr, "nelink: %s\n", e.what());
        return 1;
    }
    return 0;
}
