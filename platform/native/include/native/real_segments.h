// The stand-in's selectors as real descriptors: once switched on, every data segment of the
// selector table (global memory for host records, a module's data segment with its local heap)
// lives in its selector's arena slot under a real LDT entry, every code segment is a real code
// segment, and a freed selector's entry is cleared, so that a stale far pointer faults in the
// processor. The checked road keeps working on the same bytes.
// Target win16_native, part of libwin16.so.
#pragma once

namespace win16::native {

// Switches real descriptors on for the rest of the process; segments alive now move to their
// slots (pointers from MapFar taken before are stale after). False, and nothing changes, when
// this process may not write LDT entries (under valgrind, for instance) or set FS's base (a
// processor or kernel without FSGSBASE).
bool UseRealSegments();
bool UsingRealSegments();

}  // namespace win16::native
