// The Windows stand-in itself: checked far pointers, far procedures and the local heap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"
#include "win16/strict.h"
#include "win16/tasks.h"

namespace {

using namespace win16;

// Faults arrive as GeneralProtectionFault exceptions in the tests built on this fixture, so a test
// can catch one and read its words. The destructor sets the countdown for failing local
// allocations back to 0, so that one armed by a test does not reach into the next.
class Win16 : public ::testing::Test {
  protected:
    Win16() { SetFaultAction(FaultAction::Throw); }
    ~Win16() override { FailLocalAllocAfter(0); }

    // Takes a plain function pointer, so the lambda passed in can capture nothing and gets the
    // address through its parameter. With no fault the result is empty, and the searches for a
    // phrase in it then fail.
    static std::string faultOf(void (*action)(SEGPTR), SEGPTR p) {
        try {
            action(p);
        } catch (const GeneralProtectionFault& fault) {
            return fault.what();
        }
        return "";
    }
};

TEST_F(Win16, BadFarPointersFaultWithTheAddressAndTheReason) {
    const HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, 10);
    const SEGPTR p = GlobalLock(block);
    // The word fills bytes 8 and 9, the last two of the 10, so this write still fits while the
    // 4-byte read at the same offset, bytes 8 to 11, does not.
    WriteWord(p, 8, 0x1234);
    EXPECT_EQ(ReadByte(p, 8), 0x34) << "little-endian";
    const auto read4 = [](SEGPTR at) { ReadDword(at, 8); };
    const std::string pastLimit = faultOf(read4, p);
    EXPECT_NE(pastLimit.find("read of 4 bytes"), std::string::npos) << pastLimit;
    EXPECT_NE(pastLimit.find("past the limit"), std::string::npos) << pastLimit;
    GlobalFree(block);
    // The far pointer p outlives its block here on purpose: the selector in it must be known as
    // freed, not merely as bad.
    const std::string freed = faultOf([](SEGPTR at) { ReadByte(at, 0); }, p);
    EXPECT_NE(freed.find("is freed"), std::string::npos) << freed;
    const std::string null = faultOf([](SEGPTR at) { WriteByte(at, 0, 1); }, 0);
    EXPECT_NE(null.find("null pointer"), std::string::npos) << null;
    // The IsBad functions answer with a value where an access through the same pointer would
    // fault.
    EXPECT_TRUE(IsBadReadPtr(p, 1));
    const HGLOBAL live = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_FALSE(IsBadReadPtr(GlobalLock(live), 4));
    // One byte more than the block's 4 is enough to make the range bad.
    EXPECT_TRUE(IsBadWritePtr(GlobalLock(live), 5));
    GlobalFree(live);
}

// A selector of the shape of an allocated one whose index (8) lies below the first that the
// selector table hands out, however many selectors the tests before have used.
constexpr SELECTOR kNeverAllocated = 0x0047;

// Writes a selector or offset as the fault messages do, in four upper-case digits: 0x47 gives
// 0047. A WORD needs at most four digits, so the text and its zero fit in the buffer.
std::string Hex4(WORD v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// Unlike faultOf, this takes an action that may capture, and it returns a text of its own when
// nothing faults, so that a comparison with an expected message fails readably.
std::string faultText(const std::function<void()>& action) {
    try {
        action();
    } catch (const GeneralProtectionFault& fault) {
        return fault.what();
    }
    return "no fault";
}

// The words of every fault of the far-memory road, whatever path (inline or not) finds it.
TEST_F(Win16, EachBadAccessFaultsWithItsOwnMessage) {
    const HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, 10);
    const HGLOBAL freed = GlobalAlloc(GMEM_ZEROINIT, 10);
    // The freed case below needs this selector to stay unused, so it relies on AllocCodeSegment
    // not handing the same one out again.
    GlobalFree(freed);
    const SELECTOR code = AllocCodeSegment("test code");
    // The handle of a block is also the selector in its far pointer, which is why its digits
    // appear in the expected messages.
    const std::string b = Hex4(block);
    const SEGPTR p = GlobalLock(block);
    const std::string head = "general-protection fault: ";
    // An offset argument shows as "+ 8" after the address, and is left out when it is 0. The two
    // cases with 0xFFFFFFFF guard the limit check against wrapping: 1 + 4294967295 is 0 in 32
    // bits, which would seem to lie inside the block. The cases with block & ~1 show that a
    // selector must match in its low bit too, not just in its index.
    const struct {
        std::function<void()> access;
        std::string message;
    } cases[] = {
        {[&] { ReadDword(p, 8); }, "read of 4 bytes at " + b +
                                       ":0000 + 8: past the limit of selector " + b +
                                       " (10 bytes, a global block)"},
        {[&] { WriteWord(p + 9, 0, 1); }, "write of 2 bytes at " + b +
                                              ":0009: past the limit of selector " + b +
                                              " (10 bytes, a global block)"},
        {[&] { MapFar(p + 1, 0xFFFFFFFF, 1, Access::Read); },
         "read of 1 byte at " + b + ":0001 + 4294967295: past the limit of selector " + b +
             " (10 bytes, a global block)"},
        {[&] { MapFar(p, 0, 0xFFFFFFFF, Access::Write); },
         "write of 4294967295 bytes at " + b + ":0000: past the limit of selector " + b +
             " (10 bytes, a global block)"},
        {[&] { ReadByte(MAKELP(freed, 0), 0); }, "read of 1 byte at " + Hex4(freed) +
                                                     ":0000: selector " + Hex4(freed) +
                                                     " is freed (it held a global block)"},
        {[&] { WriteByte(0, 0, 1); }, "write of 1 byte at 0000:0000: null pointer"},
        {[&] { ReadByte(MAKELP(kNeverAllocated, 2), 3); },
         "read of 1 byte at 0047:0002 + 3: selector 0047 was never allocated"},
        {[&] { ReadByte(MAKELP(block & ~1, 0), 0); }, "read of 1 byte at " + Hex4(block & ~1) +
                                                          ":0000: selector " + Hex4(block & ~1) +
                                                          " was never allocated"},
        {[&] { ReadWord(MAKELP(code, 4), 0); }, "read of 2 bytes at " + Hex4(code) +
                                                    ":0004: selector " + Hex4(code) +
                                                    " is a code segment (test code)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(faultText(c.access), head + c.message);
    }
    FreeCodeSegment(code);
    GlobalFree(block);
}

// A text without its zero runs into the segment's limit, and faults there as reading byte by
// byte would.
TEST_F(Win16, LstrlenStopsAtTheZeroOrFaultsAtTheLimit) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 10);
    const SEGPTR p = GlobalLock(block);
    const std::string b = Hex4(block);
    // Four bytes take the closing zero along, so p + 3 points at that zero and is an empty text.
    CopyToFar(p, 0, "abc", 4);
    EXPECT_EQ(lstrlen(p), 3);
    EXPECT_EQ(lstrlen(p + 3), 0);
    // Now all 10 bytes are digits and no zero is left in the segment.
    CopyToFar(p, 0, "0123456789", 10);
    const std::string limit = " past the limit of selector " + b + " (10 bytes, a global block)";
    // From offset 4 the bytes 4 to 9 can be read, six of them, so the fault names the seventh: 4 +
    // 6 = 10, the first offset past the limit.
    EXPECT_EQ(faultText([&] { lstrlen(p + 4); }),
              "general-protection fault: read of 1 byte at " + b + ":0004 + 6:" + limit);
    // Here the very first byte is past the limit, so the address is 000A with no offset added.
    EXPECT_EQ(faultText([&] { lstrlen(p + 10); }),
              "general-protection fault: read of 1 byte at " + b + ":000A:" + limit);
    EXPECT_EQ(faultText([&] { lstrlen(0); }),
              "general-protection fault: read of 1 byte at 0000:0000: null pointer");
    GlobalFree(block);
}

// A second table of descriptors that follows the selector table through its listener.
class Mirror : public SelectorListener {
  public:
    // An entry for a code segment has a null base and size 0, so code must be looked at before the
    // other two are used.
    struct Live {
        BYTE* base;
        DWORD size;
        bool code;
    };
    void DataSegmentLive(SELECTOR selector, BYTE* base, DWORD size) override {
        // Assigning replaces an entry that is already there, so a selector used again shows its
        // latest segment.
        live[selector] = Live{base, size, false};
    }
    void CodeSegmentLive(SELECTOR selector) override { live[selector] = Live{nullptr, 0, true}; }
    void SelectorFreed(SELECTOR selector) override { live.erase(selector); }
    std::map<SELECTOR, Live> live;
};

TEST_F(Win16, AListenerLearnsOfEverySelectorLiveNowAndOfEveryChangeAfter) {
    const HGLOBAL before = GlobalAlloc(GMEM_FIXED, 6);
    Mirror mirror;
    // Setting the listener reports the selectors already live at once, within this call; the block
    // allocated before it is checked right after.
    SetSelectorListener(&mirror);
    // This must come before the lookups with [], which would themselves put an empty entry into
    // the map for a missing selector.
    ASSERT_EQ(mirror.live.count(before), 1u) << "live before the listener came";
    // The base the listener gets is the same host address that MapFar gives for offset 0 of the
    // segment.
    EXPECT_EQ(mirror.live[before].base, MapFar(GlobalLock(before), 0, 6, Access::Read));
    EXPECT_EQ(mirror.live[before].size, 6u);
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 300);
    const SELECTOR code = AllocCodeSegment("test code");
    EXPECT_EQ(mirror.live[block].size, 300u);
    EXPECT_TRUE(mirror.live[code].code);
    GlobalFree(block);
    GlobalFree(before);
    FreeCodeSegment(code);
    // Uses count, not [], since [] would create the entries whose absence is being checked.
    EXPECT_EQ(mirror.live.count(block) + mirror.live.count(before) + mirror.live.count(code), 0u);
    // The mirror lives on this test's stack, so the selector table has to let go of it before the
    // test returns.
    SetSelectorListener(nullptr);
    const HGLOBAL after = GlobalAlloc(GMEM_FIXED, 6);
    EXPECT_EQ(mirror.live.count(after), 0u) << "no listener any more";
    GlobalFree(after);
}

TEST_F(Win16, GlobalMemoryRefusesWhatNoSegmentHolds) {
    // 0x10001 is 65537 bytes, one more than a 16-bit offset can reach. The LocalHeap fixture
    // allocates 0x10000, which is still accepted.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 0x10001), 0);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 0), 0);
    EXPECT_EQ(GlobalFree(0x1234), 0x1234) << "not a live block: the handle comes back";
}

// The product is computed as an int and cut back to 16 bits, so 0x8000 gives 0.
WORD twice(WORD v) {
    return static_cast<WORD>(v * 2);
}

TEST_F(Win16, FarCallsCheckTheSignatureAndLoadTheRoutinesDataSegment) {
    const SELECTOR code = AllocCodeSegment("test code");
    const SELECTOR data = GlobalAlloc(GMEM_ZEROINIT, 16);
    // Static, so that the routine below can reach it without a capture; a lambda with captures
    // could not become the plain function pointer that the unary plus asks for.
    static SELECTOR seen = 0;
    const FARPROC f = RegisterProc<WORD(WORD)>(code, 4, &twice, data, "twice");
    const FARPROC g = RegisterProc<WORD()>(
        code, 8,
        +[]() -> WORD {
            // Records the data segment in force while the routine runs, which must be the one
            // given at its registration.
            seen = CurrentDataSegment();
            return 0;
        },
        data, "ds");
    EXPECT_EQ(CallProc<WORD(WORD)>(f, 21), 42);
    CallProc<WORD()>(g);
    EXPECT_EQ(seen, data);
    // No data segment was current before the call, so the value put back is 0.
    EXPECT_EQ(CurrentDataSegment(), 0) << "restored after the call";
    // The arguments fit but the result does not: the caller asks for L(W) and the routine is W(W).
    EXPECT_THROW(CallProc<DWORD(WORD)>(f, 1), GeneralProtectionFault);
    EXPECT_THROW(CallProc<WORD(WORD)>(MAKELP(code, 12), 1), GeneralProtectionFault);
    FreeCodeSegment(code);
    // The far pointer f is unchanged, but its segment is gone, and the routine registered there
    // with it.
    EXPECT_THROW(CallProc<WORD(WORD)>(f, 1), GeneralProtectionFault);
    GlobalFree(data);
}

// A far call compares one number for the widths, so every signature needs its own, and text that
// is not a signature none.
TEST(FarCallWidths, EverySignatureHasItsOwnNumberAndNothingElseHasOne) {
    // The letter before the parentheses is the result and those inside are the arguments: V for
    // none, W for 16 bits, L for 32.
    const char* signatures[] = {
        "V()", "W()", "L()", "W(W)", "W(L)", "L(W)", "W(WW)", "W(LLL)", "W(LLLLLLLLLLLLLLL)"};
    std::map<DWORD, std::string> seen;
    for (const char* s : signatures) {
        const DWORD widths = PackWidths(s);
        EXPECT_NE(widths, 0u) << s;
        // emplace leaves the map alone when the number is already taken, and the message then
        // names the signature that took it first.
        EXPECT_TRUE(seen.emplace(widths, s).second) << s << " has the number of " << seen[widths];
    }
    // 0 stands for text that is no signature. V is refused as an argument, and the last text has
    // one argument more than the longest accepted above.
    for (const char* bad : {"", "W", "W(", "W(W", "W()x", "X()", "W(V)", "W(LLLLLLLLLLLLLLLL)"}) {
        EXPECT_EQ(PackWidths(bad), 0u) << bad;
    }
    // The extra parentheses keep the comma inside the template arguments from splitting the
    // macro's arguments. The number derived from the C++ type must equal the one packed from its
    // text.
    EXPECT_EQ((ProcSignature<WORD(DWORD, WORD)>::widths), PackWidths("W(LW)"));
}

TEST_F(Win16, EachBadFarCallFaultsWithItsOwnMessage) {
    const SELECTOR code = AllocCodeSegment("test code");
    const SELECTOR gone = AllocCodeSegment("old code");
    const HGLOBAL data = GlobalAlloc(GMEM_ZEROINIT, 16);
    const FARPROC f = RegisterProc<WORD(WORD)>(code, 4, &twice, 0, "twice");
    RegisterProc<WORD(WORD)>(gone, 4, &twice, 0, "twice");
    // Freed with its routine still registered, so that a call into it reports the freed segment
    // and the name it held.
    FreeCodeSegment(gone);
    const std::string c = Hex4(code);
    const std::string head = "general-protection fault: far call to ";
    // Each message gives the target and the signature the caller used, then what was found there.
    // For example, f + 4 is offset 8, where nothing is registered, though the segment itself is
    // live.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { CallProc<WORD(WORD)>(0, 1); }, "0000:0000 as W(W): null procedure"},
        {[&] { CallProc<DWORD(WORD, DWORD)>(f, 1, 2); }, c + ":0004 as L(WL): twice is W(W)"},
        {[&] { CallProc<void()>(f); }, c + ":0004 as V(): twice is W(W)"},
        {[&] { CallProc<WORD(WORD)>(f + 4, 1); },
         c + ":0008 as W(W): no routine there in test code"},
        {[&] { CallProc<WORD(WORD)>(MAKELP(code, 0x4000), 1); },
         c + ":4000 as W(W): no routine there in test code"},
        {[&] { CallProc<WORD(WORD)>(MAKELP(gone, 4), 1); },
         Hex4(gone) + ":0004 as W(W): selector " + Hex4(gone) + " is freed (it held old code)"},
        {[&] { CallProc<WORD(WORD)>(MAKELP(data, 4), 1); },
         Hex4(data) + ":0004 as W(W): not a code segment"},
        {[&] { CallProc<WORD(WORD)>(MAKELP(kNeverAllocated, 4), 1); },
         "0047:0004 as W(W): not a code segment"},
        {[&] { CallProc<WORD(WORD)>(MAKELP(code & ~2, 4), 1); },
         Hex4(code & ~2) + ":0004 as W(W): not a code segment"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(faultText(k.call), head + k.message);
    }
    // Registering faults too, before any call is made, when the selector is not a live code
    // segment.
    EXPECT_EQ(faultText([] { RegisterProc<WORD(WORD)>(kNeverAllocated, 4, &twice, 0, "lost"); }),
              "general-protection fault: registering lost at 0047:0004: not a live code segment");
    FreeCodeSegment(code);
    GlobalFree(data);
}

class LocalHeap : public Win16 {
  protected:
    // LocalAlloc and LocalFree take no segment and work on the current one, so ds_ keeps segment_
    // current for the whole test. segment_ must stay declared before ds_, since members are
    // initialised in that order.
    LocalHeap() : segment_(GlobalAlloc(GMEM_FIXED, 0x10000)), ds_(segment_) {
        // The heap starts at offset 64, so no block lies at offset 0 and a handle of 0 can mean
        // failure.
        EXPECT_TRUE(LocalInit(segment_, 64, 0xFFFF));
    }
    ~LocalHeap() override { GlobalFree(segment_); }
    SELECTOR segment_;
    DataSegmentScope ds_;
};

TEST_F(LocalHeap, BlocksComeBackWholeAndTheHeapMergesThem) {
    // The free bytes of the untouched heap are the measure for the end of the test: after both
    // frees the count must be back to exactly this.
    const LocalHeapInfo empty = GetLocalHeapInfo(segment_);
    const HLOCAL a = LocalAlloc(LPTR, 10);
    const HLOCAL b = LocalAlloc(LMEM_FIXED, 100);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    // At least 10, not exactly 10, as the heap may round a size up.
    EXPECT_GE(LocalSize(a), 10);
    // Looks at bytes 4 to 7 of the 10.
    EXPECT_EQ(ReadDword(NearToFar(a), 4), 0u) << "zero-filled on request";
    EXPECT_EQ(GetLocalHeapInfo(segment_).usedBlocks, 2);
    EXPECT_EQ(LocalFree(a), 0);
    EXPECT_EQ(LocalFree(b), 0);
    EXPECT_EQ(GetLocalHeapInfo(segment_).freeBytes, empty.freeBytes);
    EXPECT_EQ(GetLocalHeapInfo(segment_).usedBlocks, 0);
}

TEST_F(LocalHeap, RunsOutAndCanBeToldToFail) {
    // Offsets 64 to 65535 make 65472 bytes, fewer than the 65520 asked for.
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 0xFFF0), 0) << "more than the heap holds";
    // The count includes the failing call: with 2, the first allocation succeeds and the second
    // fails. It works once, so the third succeeds again.
    FailLocalAllocAfter(2);
    const HLOCAL first = LocalAlloc(LMEM_FIXED, 8);
    EXPECT_NE(first, 0);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 8), 0) << "the second one fails";
    const HLOCAL third = LocalAlloc(LMEM_FIXED, 8);
    EXPECT_NE(third, 0);
    LocalFree(first);
    LocalFree(third);
}

TEST_F(LocalHeap, AWritePastABlockOrADoubleFreeIsCaught) {
    const HLOCAL a = LocalAlloc(LMEM_FIXED, 8);
    const HLOCAL b = LocalAlloc(LMEM_FIXED, 8);
    LocalFree(b);
    EXPECT_THROW(LocalFree(b), GeneralProtectionFault);
    // Bytes 8 to 11 lie just behind the block but well inside the 64K segment, so the write itself
    // does not fault. The damage comes to light when the block is freed.
    WriteDword(NearToFar(a), 8, 0xDEADBEEF);
    EXPECT_THROW(LocalFree(a), GeneralProtectionFault);
}

}  // namespace

namespace {

class Menus : public Win16 {
  protected:
    Menus() : text_(GlobalAlloc(GMEM_ZEROINIT, 64)) {}
    ~Menus() override { GlobalFree(text_); }
    // Every call overwrites the same 64-byte block, so the pointer is good until the next call,
    // and two texts cannot be in use at once. The text and its zero must fit in 64 bytes.
    SEGPTR text(const char* s) {
        CopyToFar(GlobalLock(text_), 0, s, static_cast<DWORD>(std::strlen(s) + 1));
        return GlobalLock(text_);
    }
    // The buffer starts zeroed, so an item without text reads back as an empty string. size is
    // what GetMenuString is told and must not exceed the 64 bytes allocated.
    std::string string(HMENU menu, UINT item, UINT flags, int size = 64) {
        const HGLOBAL out = GlobalAlloc(GMEM_ZEROINIT, 64);
        GetMenuString(menu, item, GlobalLock(out), size, flags);
        const std::string s = ReadFarString(GlobalLock(out));
        GlobalFree(out);
        return s;
    }
    HGLOBAL text_;
};

TEST_F(Menus, BehaveAsThePlatformDocumentsThem) {
    // Menus are counted across the whole process, so the test compares with the count at its
    // start, not with 0.
    const int before = MenusInUse();
    const HMENU top = CreatePopupMenu();
    const HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(top, MF_STRING | MF_CHECKED, 100, text("First")));
    ASSERT_TRUE(AppendMenu(top, MF_SEPARATOR, 0, 0));
    ASSERT_TRUE(AppendMenu(sub, MF_STRING, 200, text("Deep")));
    // With MF_POPUP the item's number is the handle of the menu to open, and it must be a live
    // menu: the same call with 0x7777 is refused and adds no item.
    ASSERT_TRUE(AppendMenu(top, MF_POPUP, sub, text("Sub")));
    EXPECT_FALSE(AppendMenu(top, MF_POPUP, 0x7777, text("no such popup")));
    EXPECT_EQ(GetMenuItemCount(top), 3);
    EXPECT_EQ(GetMenuItemCount(0x7777), -1);
    EXPECT_EQ(GetMenuItemID(top, 0), 100u);
    EXPECT_EQ(GetMenuItemID(top, 1), 0u) << "a separator";
    EXPECT_EQ(GetMenuItemID(top, 2), 0xFFFFu) << "a popup";
    EXPECT_EQ(GetMenuItemID(top, 3), 0xFFFFu) << "no item";
    EXPECT_EQ(GetMenuState(top, 0, MF_BYPOSITION), MF_CHECKED);
    // The popup holds one item, so the high byte is 1 and the low byte has the flags: 0x0110.
    EXPECT_EQ(GetMenuState(top, 2, MF_BYPOSITION), UINT{1 << 8 | MF_POPUP})
        << "count in the high byte";
    EXPECT_EQ(GetMenuState(top, 999, MF_BYCOMMAND), 0xFFFFu);
    EXPECT_EQ(string(top, 200, MF_BYCOMMAND), "Deep") << "by command through every level";
    EXPECT_EQ(string(top, 2, MF_BYPOSITION), "Sub");
    // A size of 3 leaves room for two characters and the zero.
    EXPECT_EQ(string(top, 0, MF_BYPOSITION, 3), "Fi") << "cut to the buffer with its zero";
    EXPECT_EQ(GetSubMenu(top, 2), sub);
    EXPECT_EQ(GetSubMenu(top, 0), 0);
    // The item sits in sub, but the command is searched for from top downwards, so sub is the menu
    // that gets shorter.
    EXPECT_TRUE(DeleteMenu(top, 200, MF_BYCOMMAND)) << "found in the popup";
    EXPECT_EQ(GetMenuItemCount(sub), 0);
    EXPECT_FALSE(DeleteMenu(top, 200, MF_BYCOMMAND));
    EXPECT_TRUE(DeleteMenu(top, 2, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(sub), -1) << "deleting a popup item destroys its menu";
    EXPECT_TRUE(DestroyMenu(top));
    EXPECT_FALSE(DestroyMenu(top));
    // sub went with its item and top was destroyed by itself, so both are accounted for.
    EXPECT_EQ(MenusInUse(), before);
}

TEST_F(Menus, CreationCanBeToldToFail) {
    FailMenuCreationAfter(2);
    const HMENU first = CreatePopupMenu();
    EXPECT_NE(first, 0);
    EXPECT_EQ(CreatePopupMenu(), 0);
    DestroyMenu(first);
    // The fixture's destructor resets the countdown for local allocations but not this one, so the
    // test does it here.
    FailMenuCreationAfter(0);
}

TEST_F(Menus, WsprintfFormatsFarTextsAndNumbers) {
    const HGLOBAL out = GlobalAlloc(GMEM_ZEROINIT, 128);
    // The name needs a block of its own, because text() already holds the format string in the
    // shared buffer during the call.
    const HGLOBAL name = GlobalAlloc(GMEM_ZEROINIT, 8);
    CopyToFar(GlobalLock(name), 0, "ship", 5);
    // Plain numbers are 16 bits wide, so 0xFFFF prints as -1 with %d and as 65535 with %u, while
    // %ld takes 32 bits and keeps -70000 whole. %-3d pads 7 on the right to three places.
    const int n = wsprintf(GlobalLock(out), text("[%s] %d %u %04x %ld %c %-3d|%%"),
                           GlobalLock(name), 0xFFFF, 0xFFFF, 0xAB, -70000, 'z', 7);
    EXPECT_EQ(ReadFarString(GlobalLock(out)), "[ship] -1 65535 00ab -70000 z 7  |%");
    // The count of characters written, without the closing zero.
    EXPECT_EQ(n, 35);
    GlobalFree(name);
    GlobalFree(out);
}

// Tasks take turns where they yield; each is a task of its own inside, and what it made goes with
// it when it ends, while what the other made stays.
TEST_F(Win16, WhatATaskMadeGoesWhenItEnds) {
    const HGLOBAL mine = GlobalAlloc(GMEM_MOVEABLE, 16);
    HGLOBAL theirs = 0;
    SELECTOR theirAlias = 0;
    HTASK inside = 0;
    // The body captures this test's locals by reference, so the test must not return before the
    // task has ended; WaitForTask sees to that.
    const HTASK task = StartTask("a task", [&] {
        inside = GetCurrentTask();
        theirs = GlobalAlloc(GMEM_FIXED, 16);
        // An alias made by the task for memory of the other task: the alias must go when the task
        // ends, while the block stays.
        theirAlias = AllocSelector(mine);
        // Hands the turn back with everything still allocated, so the test can look at the task
        // half way through.
        Yield();
    });
    EXPECT_NE(task, GetCurrentTask());
    EXPECT_TRUE(IsTask(task));
    // Lets the task run as far as its own Yield; inside and theirs are set from here on.
    Yield();
    EXPECT_EQ(inside, task);
    EXPECT_EQ(GlobalSize(theirs), 16u) << "the task has not ended yet";
    WaitForTask(task);
    EXPECT_FALSE(IsTask(task));
    EXPECT_EQ(GlobalSize(theirs), 0u);
    // FreeSelector gives the selector back when there is nothing live to free.
    EXPECT_EQ(FreeSelector(theirAlias), theirAlias) << "the alias went with its task";
    EXPECT_EQ(GlobalSize(mine), 16u);
    EXPECT_TRUE(IsTask(GetCurrentTask()));
    GlobalFree(mine);
}

// Sets the flag when its scope is left, whether by running to the end or by unwinding. It holds a
// reference, so the flag must outlive it.
struct Unwound {
    bool& flag;
    ~Unwound() { flag = true; }
};

// A killed task unwinds from where it waits; a task whose body fails hands the failure to the
// one that waits for it.
TEST_F(Win16, AKilledTaskUnwindsAndAFailedOneTellsTheTaskThatWaits) {
    bool unwound = false;
    bool ranOn = false;
    const HTASK killed = StartTask("a task killed where it waits", [&] {
        const Unwound guard{unwound};
        Yield();
        ranOn = true;
    });
    // The task has to reach its Yield before it is killed, or the guard would not exist yet and
    // there would be nothing to unwind.
    Yield();
    KillTask(killed);
    // Waiting for a killed task returns normally; being killed is not handed on as a failure.
    WaitForTask(killed);
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(ranOn);
    const HTASK failed = StartTask("a task that fails", [] { throw std::runtime_error("broken"); });
    // The exception leaves the task's body and is thrown again in the waiting task with its type
    // kept. The task is over all the same.
    EXPECT_THROW(WaitForTask(failed), std::runtime_error);
    EXPECT_FALSE(IsTask(failed));
}

struct StrictCase {
    const char* words;
    std::optional<StrictMode> mode;  // none: refused
};

TEST(StrictWords, EachWordTurnsOnItsRuleAndEveryOtherTextIsRefused) {
    const auto mode = [](bool move, bool discard, bool clobber, bool tasks, bool cpu286,
                         DWORD every) {
        return std::optional<StrictMode>(StrictMode{move, discard, clobber, tasks, cpu286, every});
    };
    // "all" turns on the four rules but not cpu286, which goes with no other word. "every"
    // defaults to 1 and is accepted only along with a rule, as a number that is neither 0 nor too
    // large.
    const StrictCase cases[] = {
        {"", mode(false, false, false, false, false, 1)},
        {"move", mode(true, false, false, false, false, 1)},
        {"discard,clobber", mode(false, true, true, false, false, 1)},
        {"tasks", mode(false, false, false, true, false, 1)},
        {"all", mode(true, true, true, true, false, 1)},
        {"all,every=256", mode(true, true, true, true, false, 256)},
        {"286", mode(false, false, false, false, true, 1)},
        {"moves", std::nullopt},
        {"all,", std::nullopt},
        {"286,move", std::nullopt},
        {"every=8", std::nullopt},
        {"move,every=0", std::nullopt},
        {"move,every=x", std::nullopt},
        {"move,every=99999999", std::nullopt},
    };
    for (const StrictCase& c : cases) {
        SCOPED_TRACE(c.words);
        // Fresh for each case, so no rule switched on by an earlier text can carry over.
        StrictMode parsed;
        const std::optional<std::string> refused = ParseStrictMode(c.words, parsed);
        // ParseStrictMode returns the reason for a refusal and nothing on success, so an empty
        // result must go with a case that has a mode.
        ASSERT_EQ(!refused, c.mode.has_value()) << refused.value_or("");
        if (c.mode) {
            EXPECT_EQ(parsed.move, c.mode->move);
            EXPECT_EQ(parsed.discard, c.mode->discard);
            EXPECT_EQ(parsed.clobber, c.mode->clobber);
            EXPECT_EQ(parsed.tasks, c.mode->tasks);
            EXPECT_EQ(parsed.cpu286, c.mode->cpu286);
            EXPECT_EQ(parsed.every, c.mode->every);
        }
    }
    StrictMode untouched;
    // 7 differs from the default of 1, so a parser that reset the mode before refusing would be
    // noticed.
    untouched.every = 7;
    EXPECT_TRUE(ParseStrictMode("bogus", untouched));
    EXPECT_EQ(untouched.every, 7u) << "a refused text leaves the mode as it was";
}

}  // namespace
