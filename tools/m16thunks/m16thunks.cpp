// The thunk generator of the 16-bit build: prints, as GNU assembler source, the FAR PASCAL entry
// thunk of every export of a module, the near import thunk of every platform routine that the
// module's object calls, the far addresses of the imports, and the image of the module's data
// segment with far-address fixups where the stand-in's loader patches far addresses.
//
// m16thunks --def MODULE.def --imports imports.def --undefined SYMBOLS --out FILE.s
// SYMBOLS lists the names left undefined in the module's merged object, one a line. The export
// signatures, the platform declarations and the data image are compiled into the generator
// from the same headers and sources as the module (see cmake/Win16Build.cmake).
// m16thunks --layout FILE.inc writes the private stacks' sizes and records (win16/private_stack.h)
// as assembler symbols for the run time and the thunks.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_definition.h"
#include "routine_tables.h"
#include "win16/module.h"
#include "win16/private_stack.h"

namespace {

using m16::NamedRoutine;
using m16::Routine;
using m16::Value;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module's definition and the platform's import list, as the NE linker reads them; the
// platform routines that the module's C++ calls carry their widths as the import line's note.
nelink::ModuleDefinition readDefinition(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    if (!(text << in.rdbuf())) {
        throw Error("cannot read " + path);
    }
    try {
        return nelink::ParseModuleDefinition(text.str(), path);
    } catch (const nelink::DefinitionError& e) {
        throw Error(e.what());
    }
}

const nelink::ImportDefinition* findImport(const nelink::ModuleDefinition& def,
                                           const std::string& name) {
    for (const nelink::ImportDefinition& i : def.imports) {
        if (i.name == name) {
            return &i;
        }
    }
    return nullptr;
}

std::set<std::string> readSymbols(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw Error("cannot read " + path);
    }
    std::set<std::string> symbols;
    for (std::string symbol; in >> symbol;) {
        symbols.insert(symbol);
    }
    return symbols;
}

std::size_t bytesOf(const Value& v) {
    return v.size == 2 ? 2 : 4;
}

// The exit procedure is the run time's own (runtime.S): it must be safe whatever state the
// start-up routine left, so it calls nothing of the module.
bool isRunTimeExport(const NamedRoutine& r) {
    return std::string(r.name) == "WEP";
}

// The refusal of an entry, shared by every entry thunk whose caller pushes `callerBytes`.
std::string refusalLabel(std::size_t callerBytes) {
    return "__m16_refuse_" + std::to_string(callerBytes);
}

// The FAR PASCAL entry thunk of export `name`, which returns the bytes of arguments that its
// caller pushes: the task's private stack found and its entry frame made by __m16_enter (or the
// entry refused with 0 in DX:AX, see win16/private_stack.h), the arguments (the last at BP+6 on
// the caller's stack) stored below the frame for the C++ routine, that stack taken, the result
// in AX or DX:AX, and the caller's argument bytes popped by the far return. The arguments go
// from the caller's stack (SS, through BP) to the private one (DS) before the switch. What every
// entry does alike is __m16_enter's; the routine is near-called from here, not jumped to with a
// shared ending as its return address, which is 24 bytes less a thunk but a return that the
// processor cannot predict.
std::size_t printEntryThunk(std::ostream& out, const NamedRoutine& r) {
    const Routine& routine = r.routine;
    std::size_t callerBytes = 0;
    for (const Value& v : routine.arguments) {
        if (v.isPointer || (v.size != 2 && v.size != 4)) {
            throw Error(std::string("export ") + r.name +
                        " takes an argument that is not a word or a long");
        }
        callerBytes += bytesOf(v);
    }
    out << "\n    .globl __export_" << r.name << "\n__export_" << r.name << ":\n"
        << "    pushw %bp\n    movw %sp, %bp\n    pushw %ds\n    pushw %gs\n"
        << "    calll __m16_enter\n    jc " << refusalLabel(callerBytes) << "\n";
    // The C++ routine takes its first argument at the lowest address: store from the last.
    std::size_t offset = 6;
    std::size_t below = 0;
    for (auto v = routine.arguments.rbegin(); v != routine.arguments.rend(); ++v) {
        below += 4;
        out << "    mov"
            << (v->size == 4  ? "l"
                : v->isSigned ? "swl"
                              : "zwl")
            << " " << offset << "(%bp), %ecx\n    movl %ecx, -" << below << "(%edx)\n";
        offset += bytesOf(*v);
    }
    out << "    SWITCH_TO_PRIVATE_STACK " << below << "\n    calll " << r.name << "\n";
    if (routine.result.size == 4) {
        out << "    movl %eax, %edx\n    shrl $16, %edx\n";
    }
    out << "    LEAVE_PRIVATE_STACK " << below << "\n    RETURN_TO_CALLER " << callerBytes << "\n";
    return callerBytes;
}

// The shared refusal, 0 in DX:AX, on the caller's stack as the thunk's prologue left it.
void printRefusal(std::ostream& out, std::size_t callerBytes) {
    out << "\n"
        << refusalLabel(callerBytes) << ":\n"
        << "    xorw %ax, %ax\n    xorw %dx, %dx\n    RETURN_TO_CALLER " << callerBytes << "\n";
}

// Checks the C++ declaration against Windows' widths, one value.
void checkWidth(char width, const Value& v, const std::string& what) {
    const bool fits = width == 'W'   ? (v.size == 2 || v.isInt)
                      : width == 'L' ? (v.size == 2 || v.size == 4)
                      : width == 'V' ? true
                                     : false;
    if (!fits) {
        throw Error(what + ": the C++ declaration does not fit Windows' width " + width);
    }
}

// The near import thunk of platform routine `name`: cdecl in, the arguments pushed as words and
// longs in PASCAL order (a near pointer as DS:offset, a resource number as 0:number), the far
// call made on the caller's stack, and the result widened as the C++ declaration wants it.
void printImportThunk(std::ostream& out, const std::string& name, const Routine& routine,
                      const std::string& widths) {
    const std::string what = "import " + name;
    if (widths.size() < 3 || widths[1] != '(' || widths.back() != ')' ||
        widths.size() - 3 != routine.arguments.size()) {
        throw Error(what + ": the widths '" + widths + "' do not match the C++ declaration's " +
                    std::to_string(routine.arguments.size()) + " arguments");
    }
    int pointers = 0;
    out << "\n    .globl " << routine.mangledName << "\n"
        << routine.mangledName << ":\n"
        << "    pushl %ebp\n    movl %esp, %ebp\n";
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < routine.arguments.size(); ++i) {
        const Value& v = routine.arguments[i];
        const char width = widths[2 + i];
        checkWidth(width, v, what + " argument " + std::to_string(i + 1));
        const std::size_t at = 8 + 4 * i;
        if (width == 'W') {
            out << "    pushw " << at << "(%ebp)\n";
            bytes += 2;
        } else if (v.isPointer) {
            ++pointers;
            out << "    pushw %ds\n    pushw " << at << "(%ebp)\n";
            bytes += 4;
        } else if (v.size == 2) {
            out << "    movzwl " << at << "(%ebp), %eax\n    pushl %eax\n";
            bytes += 4;
        } else {
            out << "    pushl " << at << "(%ebp)\n";
            bytes += 4;
        }
    }
    if (pointers > 1) {
        throw Error(what + ": more than one pointer argument, which the generator cannot name");
    }
    checkWidth(widths[0], routine.result, what + " result");
    if (widths[0] != 'V' && routine.result.size == 0) {
        throw Error(what + ": Windows gives a result that the C++ declaration drops");
    }
    out << "    movl %esp, %eax\n    pushl $" << bytes << "\n    pushl %eax\n"
        << "    pushl __m16_import_" << name << "\n    calll __m16_call_far\n";
    if (widths[0] == 'V' && routine.result.size != 0) {
        out << "    xorl %eax, %eax\n";
    } else if (widths[0] == 'W') {  // the compiled caller relies on a widened word
        out << "    mov" << (routine.result.isSigned ? "swl" : "zwl") << " %ax, %eax\n";
    }
    out << "    leavel\n    retl\n";
}

// The far address that the stand-in's loader writes at a relocation, as a name for the linker.
std::string farName(const win16::Relocation& r, const nelink::ModuleDefinition& def) {
    if (r.module == nullptr) {
        for (const nelink::ExportDefinition& e : def.exports) {
            if (e.ordinal == r.ordinal) {
                return "__far_" + e.name;
            }
        }
        throw Error("the data image names export ordinal " + std::to_string(r.ordinal) +
                    ", which the module definition lacks");
    }
    for (const nelink::ImportDefinition& i : def.imports) {
        if (i.module == r.module && i.ordinal == r.ordinal) {
            return "__far_" + i.name;
        }
    }
    throw Error(std::string("the data image names ") + r.module + "." + std::to_string(r.ordinal) +
                ", which the module definition does not import");
}

// A module without an image of its own gets Windows' 16 bytes of instance data.
void printDataImage(std::ostream& out, const win16::DataImage* given,
                    const nelink::ModuleDefinition& def) {
    static const win16::BYTE kInstanceData[16] = {};
    const win16::DataImage image =
        given != nullptr ? *given : win16::DataImage{kInstanceData, 16, nullptr, 0};
    std::map<unsigned, std::string> fixups;
    for (unsigned i = 0; i < image.relocationCount; ++i) {
        fixups[image.relocations[i].offset] = farName(image.relocations[i], def);
    }
    out << "\n    .section .dgroup.image, \"aw\", @progbits\n";
    for (unsigned at = 0; at < image.size;) {
        if (const auto f = fixups.find(at); f != fixups.end()) {
            out << "    .long " << f->second << "\n";
            at += 4;
            continue;
        }
        out << "    .byte " << unsigned{image.bytes[at]} << "\n";
        ++at;
    }
}

struct Options {
    std::string def, imports, undefined, out, layout;
};

Options readOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        std::string* slot = flag == "--def"         ? &o.def
                            : flag == "--imports"   ? &o.imports
                            : flag == "--undefined" ? &o.undefined
                            : flag == "--out"       ? &o.out
                            : flag == "--layout"    ? &o.layout
                                                    : nullptr;
        if (slot == nullptr) {
            throw std::invalid_argument(flag);
        }
        *slot = argv[i + 1];
    }
    const bool layoutOnly = !o.layout.empty() && o.def.empty() && o.imports.empty() &&
                            o.undefined.empty() && o.out.empty();
    const bool thunks = o.layout.empty() && !o.def.empty() && !o.imports.empty() &&
                        !o.undefined.empty() && !o.out.empty();
    if (argc % 2 == 0 || (!layoutOnly && !thunks)) {
        throw std::invalid_argument("");
    }
    return o;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) {
        throw Error("cannot write " + path);
    }
}

void writeLayout(const std::string& path) {
    namespace ps = win16::private_stack;
    std::ostringstream out;
    out << "# Generated by m16thunks from win16/private_stack.h: do not edit.\n"
        << "    .set M16_TASK_STACKS, " << ps::kTasks << "\n"
        << "    .set M16_STACK_BYTES, " << ps::kStackBytes << "\n"
        << "    .set M16_ENTRY_ROOM, " << ps::kEntryRoom << "\n"
        << "    .set SLOT_TASK, " << ps::record::kTask << "\n"
        << "    .set SLOT_FRAME, " << ps::record::kFrame << "\n"
        << "    .set SLOT_TOP, " << ps::record::kTop << "\n"
        << "    .set SLOT_FLOOR, " << ps::record::kFloor << "\n"
        << "    .set SLOT_SIZE, " << ps::record::kSize << "\n";
    writeFile(path, out.str());
}

void generate(const Options& o) {
    const nelink::ModuleDefinition def = readDefinition(o.def);
    const nelink::ModuleDefinition platform = readDefinition(o.imports);
    const std::set<std::string> undefined = readSymbols(o.undefined);
    std::ostringstream out;
    out << "# Generated by m16thunks from " << o.def << " and " << o.imports
        << ": do not edit.\n    .code16\n    .include \"stack_layout.inc\"\n"
        << "    .include \"private_stack.inc\"\n    .section .text\n";
    std::set<std::size_t> refusals;
    for (std::size_t i = 0; i < m16::kExportedRoutineCount; ++i) {
        if (!isRunTimeExport(m16::kExportedRoutines[i])) {
            refusals.insert(printEntryThunk(out, m16::kExportedRoutines[i]));
        }
    }
    for (const std::size_t callerBytes : refusals) {
        printRefusal(out, callerBytes);
    }
    std::set<std::string> provided;
    std::set<std::string> slots;
    for (std::size_t i = 0; i < m16::kPlatformRoutineCount; ++i) {
        const NamedRoutine& r = m16::kPlatformRoutines[i];
        if (undefined.count(r.routine.mangledName) != 0) {
            const nelink::ImportDefinition* import = findImport(platform, r.name);
            if (import == nullptr) {
                throw Error(std::string("the platform routine ") + r.name + " is not in " +
                            o.imports);
            }
            printImportThunk(out, r.name, r.routine, import->note);
            provided.insert(r.routine.mangledName);
            slots.insert(r.name);
        }
    }
    for (const std::string& symbol : undefined) {
        const std::string prefix = "__m16_import_";
        if (symbol.rfind(prefix, 0) == 0) {
            const std::string name = symbol.substr(prefix.size());
            if (findImport(platform, name) == nullptr) {
                throw Error(symbol + " is used but " + name + " is not in " + o.imports);
            }
            slots.insert(name);
        } else if (symbol.rfind("_ZN5win16", 0) == 0 && provided.count(symbol) == 0) {
            throw Error("the module calls " + symbol +
                        ", which has no import thunk: add it, with its widths, to " + o.imports);
        }
    }
    out << "\n    .section .data\n    .balign 4\n";
    for (const nelink::ImportDefinition& i : platform.imports) {
        if (slots.count(i.name) != 0) {
            out << "    .globl __m16_import_" << i.name << "\n__m16_import_" << i.name
                << ":\n    .long __far_" << i.name << "\n";
        }
    }
    printDataImage(out, m16::kModuleDataImage, def);
    out << "\n    .section .note.GNU-stack, \"\", @progbits\n";
    writeFile(o.out, out.str());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = readOptions(argc, argv);
        if (o.layout.empty()) {
            generate(o);
        } else {
            writeLayout(o.layout);
        }
        return 0;
    } catch (const std::invalid_argument&) {
        std::cerr << "usage: m16thunks --def MODULE.def --imports imports.def --undefined SYMBOLS "
                     "--out FILE.s\n       m16thunks --layout FILE.inc\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "m16thunks: " << e.what() << "\n";
        return 1;
    }
}
