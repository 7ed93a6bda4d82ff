/* The Wine check of the NE file: a Win32 program that Wine runs, which loads YXACTIVE.VNX with
   Wine's own 16-bit loader, calls its exports with WOWCallback16Ex on Wine's 16-bit stack, and
   checks the registration, the version block, the resources as Wine's USER and KERNEL read
   them, the catalogue queries, a run object in 16-bit global memory with the host's callbacks
   (HOSTCB.DLL, built by the same chain) and the unload. One line per check; the exit status is
   the number of failed checks (0: all passed). Run in the folder that holds the NE files. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "resource_ids.h"
#include "wine_facts.h"

/* In these types a DWORD that names 16-bit code or data is a far address, selector in the high
   word and offset in the low one. Win32 code cannot dereference it: code is reached through
   callback16, data through the flat pointer that mapSL gives. */
typedef WORD(WINAPI* LoadLibrary16Fn)(LPCSTR);
typedef void(WINAPI* FreeLibrary16Fn)(WORD);
typedef DWORD(WINAPI* GetProcAddress16Fn)(WORD, LPCSTR);
typedef BOOL(WINAPI* Callback16Fn)(DWORD, DWORD, DWORD, PVOID, PDWORD);
typedef DWORD(WINAPI* GlobalAllocLock16Fn)(WORD, DWORD, WORD*);
typedef LPVOID(WINAPI* MapSLFn)(DWORD);

/* Set once by bindWine, which has to succeed before call16, alloc16 or proc16 is used, since they
   call through these pointers without a test. */
static LoadLibrary16Fn loadLibrary16;
static FreeLibrary16Fn freeLibrary16;
static GetProcAddress16Fn getProcAddress16;
static Callback16Fn callback16;
static GlobalAllocLock16Fn globalAllocLock16;
static MapSLFn mapSL;
static int failures;

/* A failed check is printed and counted, and the run goes on. Nothing is returned, so a caller
   that cannot continue after a failure has to test the condition again itself, as main does after
   each load. */
static void check(int ok, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printf("%s: ", ok ? "ok" : "FAIL");
    vprintf(format, args);
    printf("\n");
    va_end(args);
    failures += ok ? 0 : 1;
}

/* A PASCAL far call: `widths` gives each argument's width in call order, W (16 bits) or
   L (32 bits); the stack image has the first argument highest. Returns DX:AX. */
static DWORD call16(DWORD proc, const char* widths, ...) {
    /* The widths of one call may add up to 64 bytes at most, and nothing here tests that. The
       longest list in use, "LLWLLL" for GETDESC, takes 22. */
    BYTE image[64];
    DWORD size = 0;
    const char* w;
    va_list args;
    DWORD result = 0;
    /* The total is needed before any argument is stored, because the image is filled from its end
       downwards. For "WL" the size is 6: the W goes to offset 4 and the L to offset 0. */
    for (w = widths; *w; ++w) {
        size += *w == 'W' ? 2 : 4;
    }
    va_start(args, widths);
    {
        DWORD top = size;
        for (w = widths; *w; ++w) {
            /* Each argument is fetched as 32 bits whatever its width letter says. A WORD or int
               passed by a caller arrives as a 32-bit int, so it fits; a W then keeps the low half. */
            const DWORD value = va_arg(args, DWORD);
            if (*w == 'W') {
                top -= 2;
                *(WORD*)(image + top) = (WORD)value;
            } else {
                top -= 4;
                *(DWORD*)(image + top) = value;
            }
        }
    }
    va_end(args);
    callback16(proc, 0 /* WCB16_PASCAL */, size, image, &result);
    /* A routine that returns a WORD sets AX alone and may leave anything in DX, so callers of such
       routines cut this value to 16 bits with a cast or a mask before they compare it. */
    return result;
}

/* One block of 16-bit global memory under its two addresses: segptr is what 16-bit code is given,
   bytes is where this program reads and writes the same memory. */
typedef struct {
    DWORD segptr;
    BYTE* bytes;
} Block16;

/* The block comes back locked and its handle is dropped, so it is not freed before the process
   ends and both addresses stay good until then. It is zero-filled, which callers rely on for the
   fields they do not set. If the allocation fails, segptr is 0 and bytes is NULL. */
static Block16 alloc16(DWORD size) {
    WORD handle = 0;
    Block16 b;
    b.segptr = globalAllocLock16(GMEM_MOVEABLE | GMEM_ZEROINIT, size, &handle);
    b.bytes = b.segptr ? (BYTE*)mapSL(b.segptr) : NULL;
    return b;
}

static Block16 text16(const char* text) {
    Block16 b = alloc16((DWORD)strlen(text) + 1);
    if (b.bytes) {
        memcpy(b.bytes, text, strlen(text) + 1);
    }
    return b;
}

/* Put together byte by byte, low byte first, so a field may lie at any offset, odd ones included. */
static WORD word16(const BYTE* p) {
    return (WORD)(p[0] | p[1] << 8);
}
static DWORD dword16(const BYTE* p) {
    return word16(p) | (DWORD)word16(p + 2) << 16;
}
static void setWord16(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static void setDword16(BYTE* p, DWORD v) {
    setWord16(p, (WORD)v);
    setWord16(p + 2, (WORD)(v >> 16));
}

/* Prints a line only when the export is missing, so that the lookups themselves add no output. It
   takes names only: an ordinal passed as `name` would be read as a string by the message. */
static DWORD proc16(WORD module, const char* name) {
    const DWORD p = getProcAddress16(module, name);
    if (p == 0) {
        check(0, "the export %s is there", name);
    }
    return p;
}

/* A routine found by GetProcAddress, as the type it has. */
#define BIND(type, address) ((type)(void (*)(void))(address))

/* The three loader calls are asked for by ordinal, a small number in place of the name pointer.
   Without wow32.dll its two routines stay NULL. The result is true only when all six pointers are
   set, and main gives up otherwise. */
static int bindWine(void) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    HMODULE wow = LoadLibraryA("wow32.dll");
    loadLibrary16 = BIND(LoadLibrary16Fn, GetProcAddress(kernel, (LPCSTR)35));
    freeLibrary16 = BIND(FreeLibrary16Fn, GetProcAddress(kernel, (LPCSTR)36));
    getProcAddress16 = BIND(GetProcAddress16Fn, GetProcAddress(kernel, (LPCSTR)37));
    mapSL = BIND(MapSLFn, GetProcAddress(kernel, "MapSL"));
    callback16 = wow ? BIND(Callback16Fn, GetProcAddress(wow, "WOWCallback16Ex")) : NULL;
    globalAllocLock16 =
        wow ? BIND(GlobalAllocLock16Fn, GetProcAddress(wow, "WOWGlobalAllocLock16")) : NULL;
    return loadLibrary16 && freeLibrary16 && getProcAddress16 && mapSL && callback16 &&
           globalAllocLock16;
}

/* The registration record and the three routine tables. Returns the DGROUP selector. */
static WORD checkRegistration(WORD module, DWORD tables[3][32]) {
    const DWORD byName = proc16(module, "GETRUNOBJECTINFOS");
    const DWORD byOrdinal = getProcAddress16(module, (LPCSTR)ORDINAL_GETRUNOBJECTINFOS);
    const Block16 infos = alloc16(RUN_INFOS_SIZE);
    /* These arrays run in parallel, one place per family: 0 conditions, 1 actions, 2 expressions.
       `tables` is filled in the same order, and action and expression later pick families 1 and 2
       by number. No family may have more than the 32 entries that a row of `tables` holds. */
    const unsigned* ordinals[3] = {kConditionOrdinals, kActionOrdinals, kExpressionOrdinals};
    const unsigned counts[3] = {CONDITION_COUNT, ACTION_COUNT, EXPRESSION_COUNT};
    const unsigned countAt[3] = {RI_CONDITION_COUNT, RI_ACTION_COUNT, RI_EXPRESSION_COUNT};
    const unsigned tableAt[3] = {RI_CONDITION_TABLE, RI_ACTION_TABLE, RI_EXPRESSION_TABLE};
    const char* families[3] = {"condition", "action", "expression"};
    WORD dgroup = 0;
    int f;
    check(byName != 0 && byName == byOrdinal,
          "GetProcAddress16 finds GETRUNOBJECTINFOS by name "
          "and by ordinal %d at the same address (%08lx)",
          ORDINAL_GETRUNOBJECTINFOS, byName);
    check(getProcAddress16(module, (LPCSTR)ORDINAL_RUNTIMESTUB) != 0,
          "ordinal %d (RUNTIMESTUB) is there", ORDINAL_RUNTIMESTUB);
    /* The module fills the record through its far address; the loop then reads the counts and
       table addresses back through infos.bytes. */
    call16(byName, "LL", 0, infos.segptr);
    for (f = 0; f < 3; ++f) {
        const DWORD table = dword16(infos.bytes + tableAt[f]);
        const BYTE* entries = (const BYTE*)mapSL(table);
        unsigned code;
        int same = 1;
        check(word16(infos.bytes + countAt[f]) == counts[f], "GETRUNOBJECTINFOS gives %u %ss",
              counts[f], families[f]);
        /* The selector half of the table's address. The tables are taken to lie in the module's
           data segment, so any of them would do; the value of the last family is the one returned. */
        dgroup = HIWORD(table);
        for (code = 0; code < counts[f]; ++code) {
            const DWORD expected = getProcAddress16(module, (LPCSTR)(ULONG_PTR)ordinals[f][code]);
            tables[f][code] = dword16(entries + 4 * code);
            /* The loader's own answer is the yardstick. Without the test for 0, a missing export
               beside an empty table entry would count as a match. */
            same = same && expected != 0 && tables[f][code] == expected;
        }
        /* Entries are 4 bytes each, so the closing 0 is looked for right after the last one: with
           3 entries, at offset 12. */
        check(same && dword16(entries + 4 * counts[f]) == 0,
              "the %s table holds the far address of each export in code order, closed by 0",
              families[f]);
    }
    return dgroup;
}

static void checkStartup(WORD module, WORD dgroup) {
    const BYTE* data = (const BYTE*)mapSL(MAKELONG(0, dgroup));
    const WORD stored = word16(data + DGROUP_LIBRARY_INSTANCE);
    /* A module handle and the selector of the same segment may differ in the lowest bit alone, so
       both are compared with that bit set: 1236 and 1237 (hexadecimal) name the same instance. */
    check(stored == module || (stored | 1) == (module | 1),
          "the start-up routine ran: the library keeps its instance %04x (loaded as %04x)", stored,
          module);
}

static void checkVersion(void) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA("YXACTIVE.VNX", &ignored);
    static BYTE block[8192];
    UINT length = 0;
    void* value = NULL;
    unsigned i;
    /* The size is tested before the read, so a version block larger than the buffer fails the
       check and is not copied. */
    check(size != 0 && size <= sizeof block && GetFileVersionInfoA("YXACTIVE.VNX", 0, size, block),
          "GetFileVersionInfoA reads the version block (%lu bytes)", size);
    /* The low word is the language and the high word the code page: 1252 is 04E4 in hexadecimal,
       which gives the 040904E4 in the string paths below. */
    check(VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length) && length >= 4 &&
              *(DWORD*)value == MAKELONG(0x0409, 1252),
          "VerQueryValueA reads the translation 0409/04E4");
    for (i = 0; i < sizeof kVersionStrings / sizeof kVersionStrings[0]; ++i) {
        char path[128];
        snprintf(path, sizeof path, "\\StringFileInfo\\040904E4\\%s", kVersionStrings[i].key);
        check(VerQueryValueA(block, path, &value, &length) &&
                  strcmp((const char*)value, kVersionStrings[i].text) == 0,
              "VerQueryValueA reads %s \"%s\"", kVersionStrings[i].key, kVersionStrings[i].text);
    }
}

/* The USER and KERNEL modules, the far addresses of their routines, and one 256-byte text buffer
   that the string and menu checks share. Each call that returns text overwrites the buffer, so a
   text has to be compared before the next such call. */
typedef struct {
    WORD user;
    DWORD getSelectorBase, selectorAccessRights;
    DWORD loadString, loadMenu, getMenuItemCount, getMenuItemID, getMenuString, getSubMenu,
        destroyMenu, loadCursor;
    WORD kernel;
    DWORD findResource, sizeofResource;
    Block16 buffer;
} Wine16;

/* Walks a menu depth first against a flat list in which a popup's items follow its own line one
   level deeper: a popup with two items takes lines of levels 0, 1, 1. `at` is shared by all depths
   of the recursion, so after a popup the outer loop goes on at the line behind its last item. */
static int menuMatches(const Wine16* w, WORD menu, const MenuLine* lines, int count, int* at,
                       int level) {
    /* Read as signed, so that the -1 given for a bad menu runs the loop zero times. That returns
       1, as does a menu that ends before the list, so callers also test the handle and that `at`
       reached the count. */
    const int items = (short)call16(w->getMenuItemCount, "W", menu);
    int position;
    for (position = 0; position < items; ++position) {
        /* A menu with more items than the list has gets NULL here, which the comparison below
           tests first and treats as a mismatch. */
        const MenuLine* line = *at < count ? &lines[(*at)++] : NULL;
        const WORD id = (WORD)call16(w->getMenuItemID, "WW", menu, position);
        WORD popup;
        /* An item without text, such as a separator, may leave the buffer as it was; emptied
           first, it compares as "" and not as the text of the item before. */
        w->buffer.bytes[0] = 0;
        call16(w->getMenuString, "WWLWW", menu, position, w->buffer.segptr, 256, MF_BYPOSITION);
        if (line == NULL || line->level != level || line->id != id ||
            strcmp((const char*)w->buffer.bytes, line->text) != 0) {
            printf("  menu item %d at level %d: \"%s\" (%04x)\n", position, level,
                   (const char*)w->buffer.bytes, id);
            return 0;
        }
        /* The result is 0 for an item that opens no popup. The popup's own text was compared
           above, before the recursion reuses the buffer. */
        popup = (WORD)call16(w->getSubMenu, "WW", menu, position);
        if (popup != 0 && !menuMatches(w, popup, lines, count, at, level + 1)) {
            return 0;
        }
    }
    return 1;
}

static void checkMenu(const Wine16* w, WORD module, unsigned id, const MenuLine* lines, int count,
                      const char* what) {
    /* The resource id travels where a far pointer to a name could stand: a zero high word marks it
       as a number. */
    const WORD menu = (WORD)call16(w->loadMenu, "WL", module, (DWORD)id);
    int at = 0;
    check(menu != 0 && menuMatches(w, menu, lines, count, &at, 0) && at == count,
          "Wine's USER loads the %s menu %u as the stand-in does (%d items)", what, id, count);
    call16(w->destroyMenu, "W", menu);
}

static void checkResources(Wine16* w, WORD module) {
    /* The RT_ constants are small numbers dressed as pointers, hence the casts back to integers.
       The cursor is looked up as a group, the directory that LoadCursor reads to choose an image. */
    static const struct {
        unsigned type, id;
        const char* what;
    } found[] = {{(unsigned)(ULONG_PTR)RT_BITMAP, IDB_LARGE_PICTURE, "the large picture"},
                 {(unsigned)(ULONG_PTR)RT_BITMAP, IDB_ICON, "the icon"},
                 {(unsigned)(ULONG_PTR)RT_BITMAP, IDB_EDITOR_PICTURE, "the editor picture"},
                 {(unsigned)(ULONG_PTR)RT_GROUP_CURSOR, IDC_OBJECT_CURSOR, "the cursor"},
                 {(unsigned)(ULONG_PTR)RT_DIALOG, IDD_SETUP, "the setup dialog"},
                 {(unsigned)(ULONG_PTR)RT_VERSION, 1, "the version block"},
                 {(unsigned)(ULONG_PTR)RT_RCDATA, IDR_RAW_DATA_A, "raw data A"},
                 {(unsigned)(ULONG_PTR)RT_RCDATA, IDR_RAW_DATA_B, "raw data B"}};
    unsigned i;
    for (i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
        const int length =
            (short)call16(w->loadString, "WWLW", module, kStrings[i].id, w->buffer.segptr, 256);
        /* The length is compared as well as the text: a string that fails to load gives length 0
           and may leave an earlier string in the buffer. */
        check(length == (int)strlen(kStrings[i].text) &&
                  strcmp((const char*)w->buffer.bytes, kStrings[i].text) == 0,
              "Wine's USER loads string %u \"%s\"", kStrings[i].id, kStrings[i].text);
    }
    checkMenu(w, module, IDM_ACTIONS, kActionMenu, sizeof kActionMenu / sizeof *kActionMenu,
              "action");
    checkMenu(w, module, IDM_CONDITIONS, kConditionMenu,
              sizeof kConditionMenu / sizeof *kConditionMenu, "condition");
    checkMenu(w, module, IDM_EXPRESSIONS, kExpressionMenu,
              sizeof kExpressionMenu / sizeof *kExpressionMenu, "expression");
    for (i = 0; i < sizeof found / sizeof found[0]; ++i) {
        /* FindResource takes the name before the type, so the id comes first. The handle it gives
           is needed for the size, which counts as 0 when nothing was found. */
        const WORD resource =
            (WORD)call16(w->findResource, "WLL", module, (DWORD)found[i].id, (DWORD)found[i].type);
        const DWORD size = resource ? call16(w->sizeofResource, "WW", module, resource) : 0;
        check(resource != 0 && size != 0, "Wine's KERNEL finds %s (type %u, id %u, %lu bytes)",
              found[i].what, found[i].type, found[i].id, size);
    }
    check(call16(w->loadCursor, "WL", module, (DWORD)IDC_OBJECT_CURSOR) != 0,
          "Wine's USER loads the cursor %u", IDC_OBJECT_CURSOR);
}

static void checkCatalogue(const Wine16* w, WORD module) {
    static const char* queries[3] = {"GETCONDITIONMENU", "GETACTIONMENU", "GETEXPRESSIONMENU"};
    const MenuLine* lines[3] = {kConditionQueryMenu, kActionQueryMenu, kExpressionQueryMenu};
    const int counts[3] = {sizeof kConditionQueryMenu / sizeof *kConditionQueryMenu,
                           sizeof kActionQueryMenu / sizeof *kActionQueryMenu,
                           sizeof kExpressionQueryMenu / sizeof *kExpressionQueryMenu};
    int q;
    for (q = 0; q < 3; ++q) {
        /* The module builds this menu at run time, where checkMenu reads one from the resources;
           both are walked by menuMatches. The menu is the caller's to destroy, which is done below
           once it has been compared. */
        const WORD menu = (WORD)call16(proc16(module, queries[q]), "LLL", 0, 0, 0);
        int at = 0;
        check(menu != 0 && menuMatches(w, menu, lines[q], counts[q], &at, 0) && at == counts[q],
              "%s builds its menu through Wine's USER as on the stand-in (%d items)", queries[q],
              counts[q]);
        if (menu) {
            call16(w->destroyMenu, "W", menu);
        }
    }
}

/* The editor's picture goes through the run-time library's four drawing routines, imported by
   ordinal from VNRT.DLL; the description through USER's wsprintf. */
static void checkEditor(WORD module) {
    const Block16 view = alloc16(EV_EXTENT);
    const Block16 position = alloc16(DRAW_POSITION_SIZE);
    const Block16 output = alloc16(256);
    const Block16 name = text16("Ship");
    char expected[256] = "";
    unsigned i;
    setWord16(view.bytes + EV_IMAGE_CONTEXT, 5);
    setWord16(view.bytes + EV_DRAW_TARGET, 1);
    check((call16(proc16(module, "EDITORDISPLAY"), "LLLLL", view.segptr, 0, 0, 0, position.segptr) &
           0xFFFF) == 1,
          "EDITORDISPLAY makes, draws and releases its image through VNRT's imports");
    for (i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
        if (kStrings[i].id == IDS_DESCRIPTION) {
            /* The description string is itself the format, so the C library's result for the same
               text and name is what GETDESC has to produce. */
            snprintf(expected, sizeof expected, kStrings[i].text, "Ship");
        }
    }
    call16(proc16(module, "GETDESC"), "LLWLLL", 0, output.segptr, 0, name.segptr, 0, 0);
    /* An empty `expected` means that the list had no description string. It would equal the
       zero-filled output of a call that wrote nothing, so it is ruled out first. */
    check(expected[0] != 0 && strcmp((const char*)output.bytes, expected) == 0,
          "GETDESC formats \"%s\" through USER's wsprintf", (const char*)output.bytes);
}

/* What the run-object checks share. checkRegistration fills `tables`, main the callback module and
   the far addresses, and checkRunObject allocates `run`, which action and expression then pass as
   their first argument. */
typedef struct {
    WORD module;
    DWORD tables[3][32];
    DWORD handle, create, destroy;
    Block16 run;
    WORD callbacks;
    DWORD eventCount, eventCode, eventParameter;
} Runtime;

static DWORD action(const Runtime* rt, unsigned code, DWORD first, DWORD second) {
    return call16(rt->tables[1][code], "LLL", rt->run.segptr, first, second);
}
static DWORD expression(const Runtime* rt, unsigned code) {
    return call16(rt->tables[2][code], "LL", rt->run.segptr, 0);
}

/* Every object made here points to the run header it is given by far address, so the objects of
   one run share a header and with it the two callbacks. */
static Block16 hostObject(DWORD runHeader, short x, short y) {
    const Block16 b = alloc16(OH_MOVABLE_EXTENT);
    setDword16(b.bytes + OH_RUN_HEADER, runHeader);
    setWord16(b.bytes + OH_X, (WORD)x);
    setWord16(b.bytes + OH_Y, (WORD)y);
    return b;
}

/* Coordinates are signed 16-bit values: FFF9 reads as -7, not 65529. */
static short xOf(const Block16* b) {
    return (short)word16(b->bytes + OH_X);
}
static short yOf(const Block16* b) {
    return (short)word16(b->bytes + OH_Y);
}

static void checkEvent(const Runtime* rt, WORD index, WORD code, DWORD parameter,
                       const char* what) {
    /* The count is tested as well as the values, because the callback module answers 0 for an
       index past the end, which could pass for a real code or parameter of 0. */
    const WORD count = (WORD)call16(rt->eventCount, "");
    check(count > index && (WORD)call16(rt->eventCode, "W", index) == code &&
              call16(rt->eventParameter, "W", index) == parameter,
          "%s: the host's raiseEvent got code %u with %lu (%u events)", what, code, parameter,
          count);
}

/* A pattern file in the current folder, for ACTLOADPATTERN to read through KERNEL's _lopen. */
static int writePattern(const char* name, const char* text) {
    FILE* f = fopen(name, "wb");
    if (!f) {
        return 0;
    }
    fputs(text, f);
    /* Buffered text may reach the disk only when the file is closed, so the result of fclose
       decides whether the file was written. */
    return fclose(f) == 0;
}

/* The steps build on each other: the object's position carries over from one to the next, and
   events are numbered across the whole run, so the indexes 0, 1 and 2 below hold only in this
   order. */
static void checkRunObject(Runtime* rt) {
    const Block16 header = alloc16(RH_EXTENT);
    const Block16 ship = hostObject(header.segptr, 100, 200);
    const Block16 parent = hostObject(header.segptr, 10, 20);
    const Block16 child = hostObject(header.segptr, 0, 0);
    const DWORD size = call16(proc16(rt->module, "GETRUNOBJECTDATASIZE"), "LL", 0, 0) & 0xFFFF;
    Block16 command;
    Block16 file;
    int frame;
    /* Both callbacks go into the header before the run object is created and run, since the module
       reaches the host's routines through these far addresses. */
    setDword16(header.bytes + RH_RAISE_EVENT, proc16(rt->callbacks, "RAISEEVENT"));
    setDword16(header.bytes + RH_GET_PARAMETER, proc16(rt->callbacks, "GETEXPRESSIONPARAMETER"));
    check(size == RUN_DATA_SIZE, "GETRUNOBJECTDATASIZE gives %lu", size);
    rt->run = alloc16(size);
    setDword16(rt->run.bytes + OH_RUN_HEADER, header.segptr);
    check((call16(rt->create, "LLL", rt->run.segptr, 0, 0) & 0xFFFF) == 0,
          "CREATERUNOBJECT on a run object in 16-bit global memory");

    /* The object starts at (100, 200). "r100" takes it to x = 200 and leaves y alone, then "e7"
       raises an event with parameter 7, the first of the run. */
    action(rt, ACT_SET_PATTERN_OBJECT, ship.segptr, 0);
    command = text16("r100e7");
    action(rt, ACT_RUN_COMMAND, command.segptr, 0);
    check(xOf(&ship) == 200 && yOf(&ship) == 200,
          "Run Command \"r100e7\" moves the object in its own global block to (%d, %d)", xOf(&ship),
          yOf(&ship));
    checkEvent(rt, 0, PATTERN_EVENT_CODE, 7, "Run Command");

    check(writePattern("WINECHK.PAT", "(r5)(d4e9)"), "the pattern file is written");
    file = text16("WINECHK.PAT");
    action(rt, ACT_LOAD_PATTERN, file.segptr, 0);
    action(rt, ACT_RUN_PATTERN, 0, 0);
    /* Each call plays one group: (r5) takes x from 200 to 205, then (d4e9) takes y from 200 to 204
       and raises 9. A third call, further down, finds no group left and raises the end event,
       index 2. */
    for (frame = 0; frame < 2; ++frame) {
        call16(rt->handle, "L", rt->run.segptr);
    }
    check(xOf(&ship) == 205 && yOf(&ship) == 204,
          "the frame handler plays the loaded pattern, a group a frame (the object is at (%d, %d))",
          xOf(&ship), yOf(&ship));
    checkEvent(rt, 1, PATTERN_EVENT_CODE, 9, "the pattern's event");
    call16(rt->handle, "L", rt->run.segptr);
    check((WORD)call16(rt->eventCode, "W", 2) == PATTERN_END_CODE,
          "the pattern's end is raised as an event");

    action(rt, ACT_SET_PARENT, parent.segptr, 0);
    action(rt, ACT_SET_CHILD, child.segptr, 0);
    /* The offset is signed and passed as 32 bits. With the parent at (10, 20), (5, -7) puts the
       child at (15, 13) on the next frame. */
    action(rt, ACT_PIN_CHILD, 5, (DWORD)-7);
    call16(rt->handle, "L", rt->run.segptr);
    check(xOf(&child) == 15 && yOf(&child) == 13,
          "a pinned child follows its parent at the offset in the link pass (%d, %d)", xOf(&child),
          yOf(&child));
    check(expression(rt, XPR_CHILD_COUNT) == 1, "the parent counts one child");

    action(rt, ACT_SET_DISTANCE_OBJECTS, parent.segptr, child.segptr);
    /* The child is still pinned, but it is moved back only in a frame, and none is run before the
       distance is read. The differences are 3 and 4, so the distance is the root of 9 + 16, which
       is 5. */
    setWord16(child.bytes + OH_X, 13);
    setWord16(child.bytes + OH_Y, 24);
    check(expression(rt, XPR_DISTANCE) == 5, "the distance of (10, 20) and (13, 24) is %lu",
          expression(rt, XPR_DISTANCE));

    check((call16(rt->destroy, "LL", rt->run.segptr, 0) & 0xFFFF) == 0, "DESTROYRUNOBJECT");
}

/* The selectors of the local descriptor table that alias `base` as a 32-bit (big) segment. */
static int bigAliases(const Wine16* w, DWORD base, WORD* found) {
    /* The bit in the high byte of the access rights that marks a 32-bit segment. DGROUP's own
       selector has the same base, and this bit is what tells the alias from it. */
    const WORD kBig = 0x4000;
    int count = 0;
    DWORD sel;
    /* The low three bits of 0F select the local table and privilege level 3, and each step of 8
       goes to the next descriptor. The counter is a DWORD because a 16-bit one would wrap after
       FFFF and not end the loop. */
    for (sel = 0x0F; sel < 0x10000; sel += 8) {
        if (call16(w->getSelectorBase, "W", sel) == base &&
            (call16(w->selectorAccessRights, "WWW", sel, 0, 0) & kBig) != 0) {
            *found = (WORD)sel;
            ++count;
        }
    }
    return count;
}

/* The start-up routine made one 32-bit alias of DGROUP for the private stack; the module's exit
   procedure WEP frees it when Wine unloads the module. */
static void checkUnload(const Wine16* w, WORD module, WORD dgroup) {
    /* Base and alias have to be found before the unload, after which DGROUP's selector no longer
       describes the module's data. */
    const DWORD base = call16(w->getSelectorBase, "W", dgroup);
    WORD alias = 0;
    const int aliases = bigAliases(w, base, &alias);
    check(aliases == 1, "the start-up routine made one 32-bit alias of DGROUP (%04x)", alias);
    freeLibrary16(module);
    /* A freed selector may be handed out again, so it passes unless it still has both the old base
       and the 32-bit bit. Exactly one alias must have been found before, or the test of selector 0
       would pass without showing anything. */
    check(aliases == 1 && !(call16(w->getSelectorBase, "W", alias) == base &&
                            (call16(w->selectorAccessRights, "WWW", alias, 0, 0) & 0x4000)),
          "WEP ran at unload: the alias is freed");
}

int main(void) {
    Wine16 w;
    Runtime rt;
    WORD dgroup;
    if (!bindWine()) {
        printf("FAIL: Wine's 16-bit entry points (kernel32 35-37, MapSL, wow32) are missing\n");
        return 1;
    }
    memset(&rt, 0, sizeof rt);
    /* Windows always has USER loaded; Wine loads it on demand, so it is loaded first here. */
    w.user = loadLibrary16("USER.EXE");
    w.kernel = loadLibrary16("KERNEL");
    rt.module = loadLibrary16("YXACTIVE.VNX");
    check(rt.module >= 32, "Wine's loader accepts YXACTIVE.VNX (instance %04x)", rt.module);
    /* Values below 32 are the loader's error codes. Nothing further can be tested without the
       module, and the failure just counted makes the exit status 1. */
    if (rt.module < 32) {
        return failures;
    }
    dgroup = checkRegistration(rt.module, rt.tables);
    checkStartup(rt.module, dgroup);
    checkVersion();

    w.loadString = proc16(w.user, "LOADSTRING");
    w.loadMenu = proc16(w.user, "LOADMENU");
    w.getMenuItemCount = proc16(w.user, "GETMENUITEMCOUNT");
    w.getMenuItemID = proc16(w.user, "GETMENUITEMID");
    w.getMenuString = proc16(w.user, "GETMENUSTRING");
    w.getSubMenu = proc16(w.user, "GETSUBMENU");
    w.destroyMenu = proc16(w.user, "DESTROYMENU");
    w.loadCursor = proc16(w.user, "LOADCURSOR");
    w.findResource = proc16(w.kernel, "FINDRESOURCE");
    w.getSelectorBase = proc16(w.kernel, "GETSELECTORBASE");
    w.selectorAccessRights = proc16(w.kernel, "SELECTORACCESSRIGHTS");
    w.sizeofResource = proc16(w.kernel, "SIZEOFRESOURCE");
    w.buffer = alloc16(256);
    checkResources(&w, rt.module);
    checkCatalogue(&w, rt.module);
    checkEditor(rt.module);

    rt.callbacks = loadLibrary16("HOSTCB.DLL");
    check(rt.callbacks >= 32, "the host-callback module loads (%04x)", rt.callbacks);
    /* Without the callback module the run-object checks are left out, but the unload is still
       checked. */
    if (rt.callbacks >= 32) {
        rt.eventCount = proc16(rt.callbacks, "EVENTCOUNT");
        rt.eventCode = proc16(rt.callbacks, "EVENTCODE");
        rt.eventParameter = proc16(rt.callbacks, "EVENTPARAMETER");
        rt.handle = proc16(rt.module, "HANDLERUNOBJECT");
        rt.create = proc16(rt.module, "CREATERUNOBJECT");
        rt.destroy = proc16(rt.module, "DESTROYRUNOBJECT");
        checkRunObject(&rt);
    }

    /* This comes last because it unloads the module: the far addresses in rt.tables and the DGROUP
       selector mean nothing afterwards. */
    checkUnload(&w, rt.module, dgroup);
    printf("%d failed\n", failures);
    return failures;
}
