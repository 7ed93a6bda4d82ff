// The shared test fixture.
#include "fixture.h"

ModuleTest::ModuleTest() : module_(YXACTIVE_MODULE_PATH) {
    win16::SetFaultAction(win16::FaultAction::Throw);
    win16::FailLocalAllocAfter(0);
    heapAtStart_ = heap();
    runtime_.emplace(module_);
}

void ModuleTest::TearDown() {
    win16::FailLocalAllocAfter(0);
    runtime_.reset();
    const win16::LocalHeapInfo end = heap();
    EXPECT_EQ(end.usedBlocks, 0) << "blocks of the library's heap left behind";
    EXPECT_EQ(end.freeBytes, heapAtStart_.freeBytes);
}
