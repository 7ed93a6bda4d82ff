// The module-definition (.def) file as the NE linker reads it: LIBRARY (or NAME, for an
// application), DESCRIPTION, EXETYPE,
// CODE and DATA attributes, HEAPSIZE, STACKSIZE, EXPORTS (`NAME @ordinal [RESIDENTNAME]`) and
// IMPORTS (`name = MODULE.ordinal`); `;` starts a comment. An import list is a file with
// IMPORTS only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelink {

// A line the parser cannot take: the message is "FILE:LINE: what".
class DefinitionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ExportDefinition {
    std::string name;
    std::uint16_t ordinal = 0;
    bool residentName = false;
};

struct ImportDefinition {
    std::string name;  // as the object refers to it: __far_NAME
    std::string module;
    std::uint16_t ordinal = 0;
    std::string where;  // FILE:LINE, for messages
    std::string note;   // what follows the line's ';', trimmed: a platform routine's widths
};

struct ModuleDefinition {
    std::string library;       // the module's name, from LIBRARY or NAME
    bool application = false;  // NAME: a program, which runs as a task of its own
    std::string description;
    std::string exeType;
    std::vector<std::string> code;  // CODE attributes, upper case
    std::vector<std::string> data;  // DATA attributes, upper case
    std::uint16_t heapSize = 0;
    std::uint16_t stackSize = 0;
    std::vector<ExportDefinition> exports;  // in file order; ordinals and names are unique
    std::vector<ImportDefinition> imports;  // in file order
};

// Parses `text`, read from `fileName` (used in messages). Throws DefinitionError.
ModuleDefinition ParseModuleDefinition(std::string_view text, std::string_view fileName);

// Throws DefinitionError unless `def` defines a module: a LIBRARY line and at least one export
// (an import list, which the parser also takes, has neither).
void RequireModule(const ModuleDefinition& def, std::string_view fileName);
// Throws DefinitionError unless `def` is an import list: IMPORTS lines only.
void RequireImportList(const ModuleDefinition& def, std::string_view fileName);

}  // namespace nelink
