// KERNEL and USER as 16-bit code imports them: each routine by its ordinal (and name), with
// Windows' own argument and result widths, reached through a service stub that runs the
// stand-in's implementation of it.
#pragma once

#include <string>

#include "win16/windows.h"

namespace win16::native {

// Whether `module` (as a module-reference table names it) is one of the platform's own.
bool IsPlatformModule(const std::string& module);

// The far address 16-bit code calls for the routine, made on first use; 0 when the platform does
// not provide it.
FARPROC PlatformImport(const std::string& module, WORD ordinal);
FARPROC PlatformImport(const std::string& module, const std::string& name);

}  // namespace win16::native
