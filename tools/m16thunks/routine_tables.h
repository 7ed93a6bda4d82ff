// The tables that the build generates for one module and compiles into its thunk generator:
// every export with its C++ signature, every platform routine with a width signature in
// imports.def, and the module's data image.
#pragma once

#include <cstddef>

#include "routine_types.h"
#include "win16/module.h"

namespace m16 {
extern const NamedRoutine kExportedRoutines[];
extern const std::size_t kExportedRoutineCount;
extern const NamedRoutine kPlatformRoutines[];
extern const std::size_t kPlatformRoutineCount;
extern const win16::DataImage* const kModuleDataImage;
}  // namespace m16
