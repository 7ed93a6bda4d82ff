// The stand-in's debugging services, which the real platform kept in its debug kernel and tool
// helper: what a general-protection fault does, heap walking, and failures made on purpose so
// that every failure path of a module can be driven for real.
// Target win16.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "win16/windows.h"

namespace win16 {

// What a bad far pointer or far call costs. By default the process reports the fault on
// standard error and stops, as the real platform stops the application. Tests choose Throw and
// observe the fault as an exception instead.
enum class FaultAction { Terminate, Throw };

class GeneralProtectionFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

void SetFaultAction(FaultAction action);

// Why the last LoadLibrary that returned an error code refused the module, "FILE: reason": what
// is wrong with the file and, for an NE file, the table and file offset where it is ("... NE
// header at 0x0080: no NE signature"); "FILE: not an NE or ELF file" for a file of neither kind,
// told before any dynamic loader sees it. Empty after a load that succeeded.
const std::string& LastLoadError();
[[noreturn]] void RaiseFault(const std::string& why);

// The local heap of a data segment, walked: bytes free (block headers not counted) and the number
// of blocks in use. Both 0 for a segment without a heap.
struct LocalHeapInfo {
    DWORD freeBytes = 0;
    WORD usedBlocks = 0;
    WORD largestFree = 0;
};
LocalHeapInfo GetLocalHeapInfo(SELECTOR segment);

// The platform calls that can be told to fail, each as its own documented failure: LocalAlloc
// 0, LoadMenu and CreatePopupMenu 0, AppendMenu FALSE, LoadString 0, FindResource, LoadResource
// and LockResource 0, the file calls HFILE_ERROR (a failed _lwrite or _lclose of a file being
// replaced leaves the old file as it was; a failed _lclose still releases the handle), and
// AllocSelector 0.
enum class PlatformCall {
    LocalAlloc,
    LoadMenu,
    CreatePopupMenu,
    AppendMenu,
    LoadString,
    FindResource,
    LoadResource,
    LockResource,
    Lopen,
    Lcreat,
    Lread,
    Lwrite,
    Llseek,
    Lclose,
    AllocSelector,
};
// Makes the n-th call of `call` from now on fail (1 = the next one); 0 turns it off. The failure
// is made once; the calls before and after it behave as usual. Calls that the platform makes
// inside its own calls count too (LoadMenu finds, loads and locks its resource).
void FailCallAfter(PlatformCall call, DWORD n);
// How many calls of `call` have been made since the process started.
DWORD PlatformCalls(PlatformCall call);
// Turns off every failure that FailCallAfter set.
void ClearCallFailures();

// The call's name, for messages.
const char* PlatformCallName(PlatformCall call);
inline constexpr PlatformCall kEveryPlatformCall[] = {
    PlatformCall::LocalAlloc,   PlatformCall::LoadMenu,     PlatformCall::CreatePopupMenu,
    PlatformCall::AppendMenu,   PlatformCall::LoadString,   PlatformCall::FindResource,
    PlatformCall::LoadResource, PlatformCall::LockResource, PlatformCall::Lopen,
    PlatformCall::Lcreat,       PlatformCall::Lread,        PlatformCall::Lwrite,
    PlatformCall::Llseek,       PlatformCall::Lclose,       PlatformCall::AllocSelector};

// Loaded resources not yet freed, and files not yet closed, so that a test can see that none was
// left behind.
int ResourcesInUse();
int FilesOpen();

// FailCallAfter and PlatformCalls for LocalAlloc.
void FailLocalAllocAfter(DWORD n);
DWORD LocalAllocCalls();

// Resources told to fail: every FindResource, LoadResource or LockResource of resource `id`
// fails until the failures are cleared.
enum class ResourceStep { Find, Load, Lock };
void FailResource(ResourceStep step, WORD id);
// Makes every LoadResource of resource `id` load a copy of `bytes` in place of the module's own,
// so that a module's handling of other resource contents can be driven.
void SubstituteResource(WORD id, std::vector<BYTE> bytes);
// Ends every failure and substitution told so far.
void ClearResourceFailures();

struct ResourceInfo {
    WORD type;
    WORD id;
    DWORD size;
};
// The numbered resources of a module, in the order of its resource file.
std::vector<ResourceInfo> EnumResources(HINSTANCE instance);

// The export table of a loaded module, in the module's order: what the loader keeps of each
// entry point besides its address.
struct ExportInfo {
    WORD ordinal;
    std::string name;
    bool residentName;
};
std::vector<ExportInfo> EnumExports(HINSTANCE instance);

// Makes the n-th menu creation from now on (LoadMenu or CreatePopupMenu) fail; 0 turns it off.
void FailMenuCreationAfter(DWORD n);
// Menus alive now, so that a test can see that none was left behind.
int MenusInUse();

// The readers behind the resource services, on bytes from anywhere: for checking that a
// malformed resource is refused rather than read past its end.
bool ReadResourceImage(const BYTE* bytes, DWORD size, std::vector<ResourceInfo>& out);
// A menu made from a menu template; 0 for a malformed one.
// Resources come in the 32-bit .res formats (a module's shared object) or the 16-bit ones (an NE
// file): texts in UTF-16 or in 8-bit characters, and templates laid out differently.
enum class ResourceForm { Win32, Win16 };
HMENU LoadMenuTemplate(const BYTE* bytes, DWORD size, ResourceForm form = ResourceForm::Win32);

// A dialog template as read from a module.
struct DialogControl {
    WORD id;
    std::string text;
    std::string windowClass;
    WORD classOrdinal;  // the predefined class's number, 0 when the template names the class
    DWORD style;
    short x, y, width, height;
};
struct DialogTemplate {
    DWORD style = 0;
    short x = 0, y = 0, width = 0, height = 0;
    std::string caption;
    WORD pointSize = 0;
    std::string font;
    bool hasMenu = false;
    bool hasClass = false;
    std::vector<DialogControl> controls;
};
// False when the module has no such dialog or its template is malformed.
bool ReadDialogTemplate(HINSTANCE instance, WORD id, DialogTemplate& out);
bool ReadDialogTemplateBytes(const BYTE* bytes, DWORD size, DialogTemplate& out,
                             ResourceForm form = ResourceForm::Win32);

// What the user does in the next dialogs that DialogBoxParam runs: the control ids pressed, in
// order. When they run out before the dialog ends, the user presses Escape (Cancel, id 2).
void SetDialogInput(std::vector<WORD> presses);

}  // namespace win16
