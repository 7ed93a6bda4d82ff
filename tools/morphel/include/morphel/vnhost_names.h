// The names of the host stand-in that the morphel tool works with: the tool drives the module
// only through the stand-in's run-time player and editor shell, as the host does.
#pragma once

#include "vnhost/codes.h"
#include "vnhost/editor.h"
#include "vnhost/runtime.h"

namespace morphel {

using vnhost::DWORD;
using vnhost::EditorShell;
using vnhost::Family;
using vnhost::FARPROC;
using vnhost::HostObject;
using vnhost::MenuEntry;
using vnhost::Module;
using vnhost::MorphelObject;
using vnhost::Picture;
using vnhost::Runtime;
using vnhost::SEGPTR;
using vnhost::SetupResult;
using vnhost::WORD;
namespace action = vnhost::action;
namespace condition = vnhost::condition;
namespace expression = vnhost::expression;

}  // namespace morphel
