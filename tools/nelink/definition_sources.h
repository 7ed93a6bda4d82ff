// What the build writes from a module definition, so that the .def stays the one place where
// exports and ordinals are written and this one reader the only one that reads it: the stand-in
// loader's export table and module header, the ordinals and imports as C++ constants, the thunk
// generator's tables, and a module definition cut down to some of its exports.
#pragma once

#include <string>
#include <vector>

#include "module_definition.h"

namespace nelink {

// The C++ that declares a module's exports and its data image, and names them.
struct ModuleSources {
    std::vector<std::string> headers;  // included by the generated sources, in this order
    std::string dataImage;             // the data image, a C++ expression; empty for none
    // Where the local heap starts in the data segment, a C++ expression; empty: after the data
    // image.
    std::string heapStart;
};

// The export table (each export by name and ordinal, with its C++ signature and its RESIDENTNAME
// mark) and the module header that the stand-in loader reads. `resources` names the embedded
// compiled resources (`resources` and `resourcesSize`); empty for none.
std::string ExportTableSource(const ModuleDefinition& def, const ModuleSources& sources,
                              const std::string& resources);

// A header with `ns`::ordinal::NAME for every export, `ns`::ordinal::kAll (every export's name
// and ordinal), and `ns`::imported::NAME (module and ordinal) for every import.
std::string OrdinalsHeader(const ModuleDefinition& def, const std::string& ns);

// The thunk generator's tables: every export with its C++ type, every routine of the platform's
// import list that carries Windows' widths, and the data image (nullptr when there is none).
std::string ThunkTablesSource(const ModuleDefinition& def, const ModuleDefinition& platform,
                              const ModuleSources& sources);

// `def` with only the exports named in `kept`, at their ordinals; what else it says is kept.
// Throws DefinitionError naming `fileName` when `def` does not export one of them.
std::string SubsetDefinition(const ModuleDefinition& def, const std::vector<std::string>& kept,
                             const std::string& fileName);

}  // namespace nelink
