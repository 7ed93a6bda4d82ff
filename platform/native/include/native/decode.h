// Decoding the 16-bit instruction that faulted into the memory it reached for: which segment
// register, which offset, how many bytes, read or write; or the segment register it was loading.
// The instruction set covered is what compiled 16-bit code (386 instructions with operand- and
// address-size prefixes) and hand-written thunks use; anything else decodes as Unknown.
// Target win16_native, part of libwin16.so.
#pragma once

#include <cstddef>

#include "win16/memory.h"
#include "win16/windows.h"

namespace win16::native {

// In the processor's own numbering.
enum class SegmentRegister : BYTE { ES, CS, SS, DS, FS, GS };
const char* SegmentRegisterName(SegmentRegister r);

// The general registers at the fault, in the processor's numbering (EAX, ECX, EDX, EBX, ESP,
// EBP, ESI, EDI).
struct GeneralRegisters {
    DWORD r[8];
};

struct MemoryAccess {
    SegmentRegister segment;
    DWORD offset;
    WORD bytes;
    Access access;
};

struct DecodedInstruction {
    enum class Kind { Unknown, Memory, SegmentLoad, FarTransfer };
    Kind kind = Kind::Unknown;
    // Memory: the accesses in the order the processor makes them (a string move reads, then
    // writes); a segment load or far transfer through memory reads its pointer first.
    MemoryAccess accesses[2] = {};
    int accessCount = 0;
    // SegmentLoad: the register being loaded.
    SegmentRegister loads = SegmentRegister::DS;
};

// `code` holds the instruction's bytes (up to `size` of them) as the 16-bit code segment has them;
// `stack32` says whether SS has the B bit (the stack uses all of ESP, not only SP).
DecodedInstruction DecodeInstruction(const BYTE* code, std::size_t size,
                                     const GeneralRegisters& regs, bool stack32);

}  // namespace win16::native
