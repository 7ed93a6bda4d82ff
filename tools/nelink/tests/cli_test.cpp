// The nelink and nedump commands: quiet success, one-line errors with their exit statuses, no
// output left by a failed link, and winedump's independent reading of what nelink writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assemble.h"
#include "file_io.h"

namespace nelink::testing {
namespace {

// Runs the built command-line tools as a user would and compares their printed text, exit statuses
// and files with what a small module should give. The fixture fills a fresh scratch directory for
// each test with a definition, an import list and an assembled object; link() then runs nelink on
// them and writes to out(). Later steps read that output through nedump or winedump, or read the
// link map, so those tests stop at once if the link fails. The moddef tests use the same directory
// but need no link.
class Commands : public ::testing::Test {
  protected:
    Commands() {
        // The far address of vnrtDraw in the object is resolved by imports.def alone, not by this
        // definition. A link without --imports therefore fails on that name, which the failed-link
        // test relies on.
        dir_.write("module.def", Definition("    WEP @1 RESIDENTNAME\n"));
        dir_.write("imports.def", "IMPORTS\n    vnrtDraw = VNRT.136\n");
        tools::WriteWholeFile(dir_.file("module.o"), Assemble(kSmallModuleSource));
    }

    // Paths go to the shell unquoted. The object and further options come in extra, and the result
    // is stdout and stderr together, so an empty string means that nelink printed nothing on
    // either.
    std::string link(const std::string& extra, int* status) const {
        return Output(std::string(NELINK_PATH) + " --def " + dir_.file("module.def") + " --out " +
                          out() + " " + extra,
                      status);
    }
    std::string out() const { return dir_.file("MODULE.DLL"); }

    ScratchDirectory dir_;
};

TEST_F(Commands, ALinkPrintsNothingAndNedumpShowsEveryTable) {
    // Output leaves status alone when it cannot start a command, so starting at -1 keeps that case
    // from passing as exit status 0.
    int status = -1;
    EXPECT_EQ(link("--imports " + dir_.file("imports.def") + " " + dir_.file("module.o"), &status),
              "");
    ASSERT_EQ(status, 0);
    const std::string dump = Output(std::string(NEDUMP_PATH) + " " + out(), &status);
    EXPECT_EQ(status, 0) << dump;
    // WEP is at 0x0004 because the start-up routine before it takes four bytes: three for the movw
    // and one for the lretw. The segment fixup sits at 0x0001, just past the movw opcode.
    for (const char* expected :
         {"NE header at", "Segment table at", "Relocations of segment 1: 1",
          "0x0001 segment     segment 2", "Relocations of segment 2: 2", "far address entry 1 WEP",
          "far address VNRT.136", "Entry table at",
          "@1 moveable 1:0x0004 flags 0x0003 exported shared-data WEP", "\"TESTMOD\" @0",
          "\"Linker test module\" @0", "1: VNRT"}) {
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    }
}

TEST_F(Commands, TheLinkMapGivesSegmentSizesSectionsAndSymbols) {
    int status = -1;
    link("--imports " + dir_.file("imports.def") + " --map " + dir_.file("module.map") + " " +
             dir_.file("module.o"),
         &status);
    ASSERT_EQ(status, 0);
    const std::string map = tools::ReadFileText(dir_.file("module.map"));
    // CODE is 3 bytes of movw, 1 of lretw and 3 of lretw $2, which makes 7. DGROUP stores two
    // 4-byte far addresses, which makes 8.
    for (const char* expected :
         {"segment 1 CODE: 7 bytes\n",
          "segment 2 DGROUP: 8 bytes stored, 0 zero-filled, "
          "256-byte local heap\n",
          "  CODE:0x0000 .text (7 bytes)\n", "  DGROUP:0x0000 .data (8 bytes)\n",
          "  CODE:0x0000 __libentry\n", "  CODE:0x0004 __export_WEP\n"}) {
        EXPECT_NE(map.find(expected), std::string::npos) << expected << "\n" << map;
    }
}

// The heap start that the module's shared object takes over: past the data segment's stored and
// zero-filled bytes, as the link map gives them.
TEST_F(Commands, NedumpSaysWhereTheLocalHeapStarts) {
    // Replaces the fixture's object with the same module plus 300 bytes of .bss, so that the
    // stored size and the heap start differ.
    tools::WriteWholeFile(dir_.file("module.o"),
                          Assemble(std::string(kSmallModuleSource) + "    .bss\n    .skip 300\n"));
    int status = -1;
    link("--imports " + dir_.file("imports.def") + " --map " + dir_.file("module.map") + " " +
             dir_.file("module.o"),
         &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(tools::ReadFileText(dir_.file("module.map"))
                  .find("segment 2 DGROUP: 8 bytes stored, 300 zero-filled"),
              std::string::npos);
    // 8 stored bytes and 300 zero-filled ones put the heap at 308. The output is the bare number
    // and a newline.
    EXPECT_EQ(Output(std::string(NEDUMP_PATH) + " --heap-start " + out(), &status), "308\n");
    EXPECT_EQ(status, 0);
    // The option without a file is a usage error, hence 2 and not 1.
    Output(std::string(NEDUMP_PATH) + " --heap-start", &status);
    EXPECT_EQ(status, 2);
}

TEST_F(Commands, WinedumpReadsTheLinkedFile) {
    // The path is fixed when the tests are built. Skipping shows in the test report, where
    // returning early would look like a pass.
    if (std::string(WINEDUMP_PATH).empty()) {
        GTEST_SKIP() << "winedump is not installed (package wine64-tools): no independent check";
    }
    int status = -1;
    link("--imports " + dir_.file("imports.def") + " " + dir_.file("module.o"), &status);
    ASSERT_EQ(status, 0);
    const std::string dump = Output(std::string(WINEDUMP_PATH) + " -x " + out(), &status);
    EXPECT_EQ(status, 0) << dump;
    // These are the same facts that nedump shows, in winedump's words: the selector fixup to
    // segment 2, the far address of WEP as ordinal 1 of the module itself, and the import by
    // ordinal.
    for (const char* expected :
         {"Entry point:         1:0000", "Auto data segment:   2", "1 MOVABLE 1:0004 WEP",
          "sel = 2:0000", "ptr32 = TESTMOD.1", "ptr32 = VNRT.136", "Done dumping"}) {
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    }
}

TEST_F(Commands, AFailedLinkSaysWhyOnOneLineAndLeavesNoOutput) {
    // The old file has to exist before the link. Without it the last check would pass even if
    // nelink left earlier output in place.
    tools::WriteWholeFile(out(), {1, 2, 3});
    int status = -1;
    // No --imports here, so vnrtDraw is unknown. Its far address is the second .long, hence
    // .data+0x4.
    const std::string said = link(dir_.file("module.o"), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said,
              "nelink: symbol __far_vnrtDraw (at .data+0x4): vnrtDraw is neither an export of "
              "TESTMOD nor an import\n");
    EXPECT_FALSE(std::filesystem::exists(out())) << "a stale file must not pass for the output";
}

TEST_F(Commands, MalformedInputsAreErrorsNamingTheFile) {
    dir_.write("bad.def", "LIBRARY X\nEXPORTS\n    WEP @0\n");
    dir_.write("bad.o", "not an object");
    int status = -1;
    EXPECT_EQ(Output(std::string(NELINK_PATH) + " --def " + dir_.file("bad.def") + " --out " +
                         out() + " " + dir_.file("module.o"),
                     &status),
              "nelink: " + dir_.file("bad.def") + ":3: cannot read the ordinal '0'\n");
    EXPECT_EQ(status, 1);
    // The text in bad.o is 13 bytes long, the 0x000D of the message, against the 52 bytes of an
    // ELF32 header.
    EXPECT_EQ(link(dir_.file("bad.o"), &status),
              "nelink: " + dir_.file("bad.o") +
                  ": ELF header at 0x0000: 52 bytes run past the end of the file (0x000D bytes)\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Output(std::string(NEDUMP_PATH) + " " + dir_.file("bad.o"), &status),
              "nedump: " + dir_.file("bad.o") + ": DOS header at 0x0000: no MZ signature\n");
    EXPECT_EQ(status, 1);
}

// moddef, the build's reader of module definitions, refuses on one line what is not a module (an
// import list, a file without LIBRARY or EXPORTS), what the parser refuses, and a subset naming
// an export the module lacks; and it writes nothing then.
TEST_F(Commands, TheBuildsDefinitionReaderRefusesWhatIsNotAModuleAndWritesNothing) {
    dir_.write("exports-only.def", "EXPORTS\n    WEP @1\n");
    dir_.write("no-exports.def", "LIBRARY X\nHEAPSIZE 256\n");
    dir_.write("bad-line.def", "LIBRARY X\nEXPORTS\n    WEP 1\n");
    const std::string written = dir_.file("written");
    // The texts in said leave out the "moddef: " prefix and the final newline, which the loop
    // adds.
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"module " + dir_.file("exports-only.def") + " --namespace n --out " + dir_.path(),
         dir_.file("exports-only.def") + ": no LIBRARY line or no EXPORTS"},
        {"thunk-tables " + dir_.file("no-exports.def") + " --imports " + dir_.file("imports.def") +
             " --out " + written,
         dir_.file("no-exports.def") + ": no LIBRARY line or no EXPORTS"},
        {"subset " + dir_.file("bad-line.def") + " --out " + written + " WEP",
         dir_.file("bad-line.def") +
             ":3: cannot read the export line; write NAME @ORDINAL [RESIDENTNAME]"},
        {"thunk-tables " + dir_.file("module.def") + " --imports " + dir_.file("module.def") +
             " --out " + written,
         dir_.file("module.def") + ": an import list holds IMPORTS lines only"},
        {"subset " + dir_.file("module.def") + " --out " + written + " WEP NOPE",
         dir_.file("module.def") + ": exports no NOPE"},
    };
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(Output(std::string(MODDEF_PATH) + " " + c.arguments, &status),
                  "moddef: " + c.said + "\n");
        EXPECT_EQ(status, 1) << c.arguments;
        EXPECT_FALSE(std::filesystem::exists(written)) << c.arguments;
    }
    // The module command takes a directory for --out, so its case never names the file checked in
    // the loop. These are checked in its place.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("module_exports.cpp")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("module_ordinals.h")));
}

TEST_F(Commands, UsageErrorsExitWithTwo) {
    int status = -1;
    // x.def does not exist, yet the status must be 2 and not 1: the arguments are judged before a
    // file is opened.
    for (const std::string& arguments :
         {std::string(""), std::string("--def x.def"), std::string("--def x.def --out y a.o b.o"),
          std::string("--frobnicate")}) {
        const std::string said = Output(std::string(NELINK_PATH) + " " + arguments, &status);
        EXPECT_EQ(status, 2) << arguments;
        // rfind from position 0 can match at the start only, so this is a prefix test.
        EXPECT_EQ(said.rfind("usage: nelink", 0), 0u) << said;
    }
    Output(std::string(NEDUMP_PATH), &status);
    EXPECT_EQ(status, 2);
    const std::string def = " " + dir_.file("module.def");
    // In turn: no command, no --namespace, no --out, a subset without export names, thunk-tables
    // without --imports, a surplus word and an unknown command.
    for (const std::string& arguments :
         {std::string(""), "module" + def + " --out d", "module" + def + " --namespace n",
          "subset" + def + " --out f", "thunk-tables" + def + " --out f",
          "module" + def + " --namespace n --out d EXTRA", "link" + def + " --out f"}) {
        const std::string said = Output(std::string(MODDEF_PATH) + " " + arguments, &status);
        EXPECT_EQ(status, 2) << arguments;
        EXPECT_EQ(said.rfind("usage: moddef", 0), 0u) << said;
    }
}

}  // namespace
}  // namespace nelink::testing
