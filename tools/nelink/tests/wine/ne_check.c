/* A Win32 program, run under Wine, that checks an NE file through the platform's own services:
   the version block with GetFileVersionInfoA/VerQueryValueA, and the module itself loaded with
   LoadLibrary16, its entries found with GetProcAddress16 and called with WOWCallback16Ex.
   ne_check FILE CHECK...; each CHECK is one of
     string:KEY=VALUE         \StringFileInfo\040904E4\KEY reads VALUE
     translation:LANG:CODEPAGE  the first translation, in hexadecimal
     export:NAME@ORDINAL      the entry is found by name and by ordinal, at one address
     farexport:FUNC=NAME      FUNC (no arguments) returns in DX:AX the address of export NAME
     farimport:FUNC=MODULE@ORDINAL  FUNC returns the address of that import
   Prints "ok ..." or "FAIL ..." a check; the exit status is the number of failures. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef DWORD(WINAPI* LoadLibrary16Proc)(LPCSTR);
typedef DWORD(WINAPI* FreeLibrary16Proc)(WORD); /* returns nothing; DWORD keeps the cast clean */
typedef DWORD(WINAPI* GetProcAddress16Proc)(WORD, LPCSTR);
typedef BOOL(WINAPI* Callback16Proc)(DWORD, DWORD, DWORD, PVOID, PDWORD);

/* kernel32's unnamed exports for 16-bit modules, and WOWCallback16Ex's PASCAL flag. */
enum { kLoadLibrary16 = 35, kFreeLibrary16 = 36, kGetProcAddress16 = 37, kPascal = 0 };
/* LoadLibrary16 returns an instance handle on success and an error code below 32 on failure. */
enum { kFirstValidInstance = 32 };
static const char kStringTable[] = "\\StringFileInfo\\040904E4\\";

static int failures = 0;

static void report(int ok, const char* check, const char* detail) {
    printf("%s %s%s%s\n", ok ? "ok" : "FAIL", check, detail[0] ? ": " : "", detail);
    failures += ok ? 0 : 1;
}

/* Returns a malloc'ed block that the caller frees, or NULL when the file has no version
   information, memory runs out or the read fails. */
static BYTE* versionInfo(const char* file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    BYTE* info = size ? (BYTE*)malloc(size) : NULL;
    if (info && !GetFileVersionInfoA(file, 0, size, info)) {
        free(info);
        info = NULL;
    }
    return info;
}

static void checkString(BYTE* info, const char* check, const char* want) {
    char path[256], detail[512];
    const char* equals = strchr(want, '=');
    char* value = NULL;
    UINT length = 0;
    /* sizeof counts the prefix's closing zero, so the sum is the space the whole path needs. The
       prefix takes 26 bytes with its zero, so a key of 229 characters still fits and one of 230 is
       refused. */
    if (!info || !equals || (size_t)(equals - want) + sizeof kStringTable >= sizeof path) {
        report(0, check, info ? "malformed check" : "no version information");
        return;
    }
    snprintf(path, sizeof path, "%s%.*s", kStringTable, (int)(equals - want), want);
    /* On success value points into info, so it must not be freed and lives only as long as that
       block. */
    if (!VerQueryValueA(info, path, (void**)&value, &length)) {
        report(0, check, "VerQueryValueA found nothing");
        return;
    }
    snprintf(detail, sizeof detail, "read \"%s\"", value);
    /* The comparison starts after the first equals sign, so the wanted value may contain further
       ones. */
    report(strcmp(value, equals + 1) == 0, check, detail);
}

static void checkTranslation(BYTE* info, const char* check, const char* want) {
    WORD* pair = NULL;
    UINT length = 0;
    unsigned lang = 0, codepage = 0;
    char detail[64];
    /* The conditions run in order: pair and length are set only once the query has succeeded, and
       length must cover two words before both are read below. */
    if (!info || sscanf(want, "%x:%x", &lang, &codepage) != 2 ||
        !VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&pair, &length) || length < 4) {
        report(0, check, "no translation");
        return;
    }
    snprintf(detail, sizeof detail, "read %04X:%04X", pair[0], pair[1]);
    report(pair[0] == lang && pair[1] == codepage, check, detail);
}

/* The 16-bit services and the loaded module, filled in by openWin16. The check functions may be
   called only after that has returned 1. */
struct Win16 {
    LoadLibrary16Proc load;
    FreeLibrary16Proc release;
    GetProcAddress16Proc find;
    Callback16Proc call;
    WORD module;
};

static int openWin16(struct Win16* w, const char* file) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    HMODULE wow = LoadLibraryA("wow32.dll");
    char detail[64];
    /* These kernel32 exports have no names, so they are looked up by ordinal; MAKEINTRESOURCEA
       passes the number where a name pointer is expected. */
    w->load = (LoadLibrary16Proc)GetProcAddress(kernel, MAKEINTRESOURCEA(kLoadLibrary16));
    w->release = (FreeLibrary16Proc)GetProcAddress(kernel, MAKEINTRESOURCEA(kFreeLibrary16));
    w->find = (GetProcAddress16Proc)GetProcAddress(kernel, MAKEINTRESOURCEA(kGetProcAddress16));
    w->call = wow ? (Callback16Proc)GetProcAddress(wow, "WOWCallback16Ex") : NULL;
    if (!w->load || !w->release || !w->find || !w->call) {
        report(0, "load", "the 16-bit services are missing");
        return 0;
    }
    /* Reports the load as a check of its own, so a module that fails to load counts once here and
       once more for each check that needed it. */
    w->module = (WORD)w->load(file);
    snprintf(detail, sizeof detail, "instance %u", w->module);
    report(w->module >= kFirstValidInstance, "load", detail);
    return w->module >= kFirstValidInstance;
}

static void checkExport(struct Win16* w, const char* check, const char* want) {
    char name[128], detail[128];
    unsigned ordinal = 0;
    DWORD byName, byOrdinal;
    /* The width 127 leaves room for the closing zero in a buffer of 128. Both the name and the
       ordinal must be present. */
    if (sscanf(want, "%127[^@]@%u", name, &ordinal) != 2) {
        report(0, check, "malformed check");
        return;
    }
    byName = w->find(w->module, name);
    byOrdinal = w->find(w->module, MAKEINTRESOURCEA(ordinal));
    snprintf(detail, sizeof detail, "by name %04lX:%04lX, by ordinal %04lX:%04lX", byName >> 16,
             byName & 0xFFFF, byOrdinal >> 16, byOrdinal & 0xFFFF);
    /* Two failed lookups both give 0 and would compare equal, so a found address is required as
       well. */
    report(byName != 0 && byName == byOrdinal, check, detail);
}

static void checkFarCall(struct Win16* w, const char* check, const char* function, DWORD expected) {
    const DWORD routine = w->find(w->module, function);
    DWORD result = 0;
    char detail[128];
    /* Calls the routine with no argument bytes. The result arrives as one DWORD with DX in the
       high word and AX in the low one, so the segment is result >> 16. */
    if (!routine || !w->call(routine, kPascal, 0, NULL, &result)) {
        report(0, check, "cannot call it");
        return;
    }
    snprintf(detail, sizeof detail, "returned %04lX:%04lX, expected %04lX:%04lX", result >> 16,
             result & 0xFFFF, expected >> 16, expected & 0xFFFF);
    /* An expected address of 0 means its lookup failed; without the first test, a routine that
       returns a null pointer would then pass. */
    report(expected != 0 && result == expected, check, detail);
}

static void checkFar(struct Win16* w, const char* check, const char* want, int imported) {
    char function[128], target[128];
    unsigned ordinal = 0;
    DWORD expected = 0;
    /* An export target has no ordinal and gives 2 conversions, while an import gives 3, so 2 is
       the least accepted here. */
    if (sscanf(want, "%127[^=]=%127[^@]@%u", function, target, &ordinal) < 2) {
        report(0, check, "malformed check");
        return;
    }
    if (imported) {
        const WORD other = (WORD)w->load(target);
        /* The expected address is asked of the exporting module itself, by ordinal. If that module
           does not load, expected stays 0 and checkFarCall reports a failure. */
        expected = other >= kFirstValidInstance ? w->find(other, MAKEINTRESOURCEA(ordinal)) : 0;
    } else {
        expected = w->find(w->module, target);
    }
    checkFarCall(w, check, function, expected);
}

int main(int argc, char** argv) {
    struct Win16 w = {0};
    BYTE* info;
    /* loaded is -1 before the first attempt, 0 after a failed one and 1 once the module is in, so
       the load is tried at most once. */
    int i, loaded = -1;
    if (argc < 3) {
        fprintf(stderr, "usage: ne_check FILE CHECK...\n");
        return 100;
    }
    info = versionInfo(argv[1]);
    for (i = 2; i < argc; ++i) {
        const char* check = argv[i];
        /* Everything after the first colon belongs to the check, so the second colon of
           translation:LANG:CODEPAGE is kept for sscanf. */
        const char* want = strchr(check, ':') ? strchr(check, ':') + 1 : "";
        if (strncmp(check, "string:", 7) == 0) {
            checkString(info, check, want);
        } else if (strncmp(check, "translation:", 12) == 0) {
            checkTranslation(info, check, want);
        } else {
            /* The module is loaded only when a check needs it, so version checks alone work
               without the 16-bit services. */
            if (loaded < 0) {
                loaded = openWin16(&w, argv[1]);
            }
            if (!loaded) {
                report(0, check, "the module did not load");
            } else if (strncmp(check, "export:", 7) == 0) {
                checkExport(&w, check, want);
            } else if (strncmp(check, "farexport:", 10) == 0) {
                checkFar(&w, check, want, 0);
            } else if (strncmp(check, "farimport:", 10) == 0) {
                checkFar(&w, check, want, 1);
            } else {
                report(0, check, "unknown check");
            }
        }
    }
    /* Both -1 and 0 are excluded: in neither case is there a module to release, and w.release may
       not be set. */
    if (loaded > 0) {
        w.release(w.module);
    }
    free(info);
    return failures;
}
