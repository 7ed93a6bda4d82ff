// The decoder of faulting 16-bit instructions: prefixes, the 16- and 32-bit ModR/M forms, and the
// opcodes that reach memory, each a row of the opcode tables with its form and access width.
#include "native/decode.h"

#include <array>

namespace win16::native {
namespace {

// Works out which memory one instruction would touch from its bytes and a register snapshot,
// without running it. DecodeInstruction sets up a Decoder, whose Instruction loop gathers prefixes
// and finds the opcode's row through an index built at compile time. Run then acts on the row's
// form, and passes forms with a ModR/M operand on to ThroughModRm. These steps draw on one Cursor,
// so they must take bytes in encoding order, and they report through Result into one
// DecodedInstruction. A read past the end does not stop the decoding: the cursor remembers it, and
// the whole result is discarded at the end.
constexpr int kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7, kEbx = 3;

// A byte reader whose failure is sticky, so the decoding steps need no check after each byte; the
// one check is in DecodeInstruction.
class Cursor {
  public:
    Cursor(const BYTE* p, std::size_t size) : p_(p), size_(size) {}
    BYTE Byte() {
        // The position stays where it is and the caller gets 0. As an opcode, 0 is the `add` row,
        // which is no prefix, so the loop in Decoder::Instruction also ends when the input runs
        // out among the prefixes.
        if (at_ >= size_) {
            ok_ = false;
            return 0;
        }
        return p_[at_++];
    }
    // Little-endian: the bytes 34 12 give 0x1234. More than 4 bytes would shift beyond the width
    // of a DWORD.
    DWORD Take(int bytes) {
        DWORD v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<DWORD>(Byte()) << (8 * i);
        }
        return v;
    }
    bool Ok() const { return ok_; }

  private:
    const BYTE* p_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Filled in by Decoder::Instruction before the opcode's row is run, since sizes, offsets and
// default segments all depend on it.
struct Prefixes {
    // The number of the overriding SegmentRegister, or -1 for no override; 0 cannot mean "none",
    // because it is ES.
    int segment = -1;
    bool operand32 = false;
    bool address32 = false;
};

// A decoded ModR/M operand. With `memory` false the operand is a register, and `segment` and
// `offset` carry no meaning.
struct Operand {
    int reg = 0;  // the ModR/M reg field: a register or an opcode extension
    bool memory = false;
    SegmentRegister segment = SegmentRegister::DS;
    DWORD offset = 0;
};

// Keeps the low byte and widens it as a signed number: 0xFE becomes 0xFFFFFFFE, and adding that to
// a DWORD wraps round to subtract 2.
DWORD SignExtend8(DWORD v) {
    return static_cast<DWORD>(static_cast<std::int32_t>(static_cast<std::int8_t>(v)));
}

SegmentRegister Segment(const Prefixes& px, SegmentRegister fallback) {
    return px.segment < 0 ? fallback : static_cast<SegmentRegister>(px.segment);
}

// BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX: the 16-bit forms, BP-based ones on SS.
Operand Address16(Cursor& c, int mod, int rm, const Prefixes& px, const GeneralRegisters& regs) {
    // Both tables are indexed by rm and hold indexes into regs.r; -1 marks a form with a base and
    // no index register.
    static constexpr int kBase[8] = {kEbx, kEbx, kEbp, kEbp, kEsi, kEdi, kEbp, kEbx};
    static constexpr int kIndex[8] = {kEsi, kEdi, kEsi, kEdi, -1, -1, -1, -1};
    Operand o;
    o.memory = true;
    DWORD offset = 0;
    bool onStack = false;
    // The place of a plain [BP] is taken by a bare 16-bit offset. No register is involved, so the
    // segment stays DS; [BP] itself has to be encoded with mod 1 and a zero displacement.
    if (mod == 0 && rm == 6) {
        offset = c.Take(2);
    } else {
        // The full 32-bit registers are added here; whatever their upper halves contribute is cut
        // off by the mask below.
        offset = regs.r[kBase[rm]] + (kIndex[rm] >= 0 ? regs.r[kIndex[rm]] : 0);
        onStack = kBase[rm] == kEbp;
        offset += mod == 1 ? SignExtend8(c.Byte()) : mod == 2 ? c.Take(2) : 0;
    }
    // 16-bit addresses wrap within 64 KB: BX = 0xFFFF with a displacement of 2 gives offset
    // 0x0001, not 0x10001.
    o.offset = offset & 0xFFFF;
    o.segment = Segment(px, onStack ? SegmentRegister::SS : SegmentRegister::DS);
    return o;
}

// Here rm is itself the register number, so no tables are needed. The sum is not cut to 16 bits,
// so the offset can lie beyond 0xFFFF.
Operand Address32(Cursor& c, int mod, int rm, const Prefixes& px, const GeneralRegisters& regs) {
    Operand o;
    o.memory = true;
    DWORD offset = 0;
    bool onStack = false;
    // rm 4 does not mean ESP but announces a SIB byte, which must be taken before any
    // displacement.
    if (rm == 4) {
        const BYTE sib = c.Byte();
        // For example 0x88 is 10 001 000 in binary: scale 2, index 1 (ECX), base 0 (EAX), that is
        // EAX + ECX * 4.
        const int scale = sib >> 6, index = sib >> 3 & 7, base = sib & 7;
        // Index 4 encodes "no index": ESP cannot be scaled.
        if (index != kEsp) {
            offset += regs.r[index] << scale;
        }
        // Base 5 under mod 0 stands for a 32-bit displacement in place of EBP, so the default
        // segment remains DS.
        if (base == kEbp && mod == 0) {
            offset += c.Take(4);
        } else {
            offset += regs.r[base];
            // The base alone decides the default segment; EBP used as a scaled index does not
            // select SS.
            onStack = base == kEsp || base == kEbp;
        }
    } else if (rm == 5 && mod == 0) {
        // As with rm 6 in the 16-bit forms, the encoding that would be a plain [EBP] is a bare
        // offset in DS.
        offset = c.Take(4);
    } else {
        offset = regs.r[rm];
        onStack = rm == kEbp;
    }
    // The displacement follows the SIB byte, so it is taken last. The two mod 0 cases that carry
    // one have taken it above, and add 0 here.
    offset += mod == 1 ? SignExtend8(c.Byte()) : mod == 2 ? c.Take(4) : 0;
    o.offset = offset;
    o.segment = Segment(px, onStack ? SegmentRegister::SS : SegmentRegister::DS);
    return o;
}

// Splits the byte into its three fields: 0x46 is 01 000 110 in binary, so mod 1, reg 0, rm 6,
// which is [BP + disp8] in the 16-bit forms. Mod 3 names a register and takes no further bytes.
Operand ReadModRm(Cursor& c, const Prefixes& px, const GeneralRegisters& regs) {
    const BYTE m = c.Byte();
    const int mod = m >> 6, reg = m >> 3 & 7, rm = m & 7;
    Operand o;
    if (mod != 3) {
        o = px.address32 ? Address32(c, mod, rm, px, regs) : Address16(c, mod, rm, px, regs);
    }
    // Set after the address is worked out, because Address16 and Address32 return a fresh Operand
    // that would overwrite it.
    o.reg = reg;
    return o;
}

// Writes straight into the DecodedInstruction it was given, and keeps the rules on how its kind
// may change.
class Result {
  public:
    explicit Result(DecodedInstruction& d) : d_(d) {}
    void Add(SegmentRegister segment, DWORD offset, int bytes, Access access) {
        // Bounds the writes to two entries and drops anything beyond; no form handled below adds
        // more than two.
        if (d_.accessCount < 2) {
            d_.accesses[d_.accessCount++] =
                MemoryAccess{segment, offset, static_cast<WORD>(bytes), access};
        }
        // Raises the kind from Unknown alone, so an access added after FarTransfer or Loads does
        // not hide the more specific kind.
        if (d_.kind == DecodedInstruction::Kind::Unknown) {
            d_.kind = DecodedInstruction::Kind::Memory;
        }
    }
    // A register operand adds nothing, so a plain register-to-register `mov` leaves the kind
    // Unknown.
    void Add(const Operand& o, int bytes, Access access) {
        if (o.memory) {
            Add(o.segment, o.offset, bytes, access);
        }
    }
    // Replaces a Memory kind but leaves the recorded accesses, since an instruction such as `pop
    // ds` can fault on its stack read or on the selector.
    void Loads(SegmentRegister r) {
        d_.kind = DecodedInstruction::Kind::SegmentLoad;
        d_.loads = r;
    }
    void FarTransfer() { d_.kind = DecodedInstruction::Kind::FarTransfer; }

  private:
    DecodedInstruction& d_;
};

// How an instruction reaches memory, by its opcode: the row of the opcode tables below.
enum class Form : BYTE {
    SegmentPrefix,    // `segment` instead of the instruction's default
    OperandSize,      // 32-bit operands
    AddressSize,      // 32-bit ModR/M forms and offsets
    Prefix,           // LOCK, REPNE, REP: no other bytes reached
    Escape,           // 0F: the next byte is an opcode of the two-byte table
    Read,             // the ModR/M operand is read (and written after, for most)
    Write,            // the ModR/M operand is written only
    LoadSegment,      // MOV Sreg, r/m16: the reg field names the register loaded
    LoadFarPointer,   // offset and selector read, the selector loaded into `segment`
    ReadAndPush,      // a near CALL or PUSH through memory
    FarCallIndirect,  // a far CALL through memory: the pointer read, the return address pushed
    FarJumpIndirect,  // a far JMP through memory
    Group5,           // FF: the form is the reg field's row of kGroup5
    Push,
    Pop,
    PopSegment,  // a word popped into `segment`
    FarCall,     // CALL ptr16:16: the return address pushed
    FarReturn,   // RETF: the return address popped
    FarJump,     // JMP ptr16:16
    ReadDirect,  // MOV with a direct offset in DS (or the override)
    WriteDirect,
    StringLoad,     // LODS: DS:SI read
    StringStore,    // STOS: ES:DI written
    StringScan,     // SCAS: ES:DI read
    StringMove,     // MOVS: DS:SI read, ES:DI written
    StringCompare,  // CMPS: DS:SI and ES:DI read
};

// How many bytes one access of a row takes, by the operand size.
enum class Width : BYTE {
    Byte,
    Operand,        // 2, or 4 under the operand-size prefix
    Word,           // 2 whatever the operand size
    FarPointer,     // an offset of the operand size and a selector
    TwoOperands,    // a far return address
    EightOperands,  // PUSHA, POPA
};

// `segment` counts just for the prefix, PopSegment and LoadFarPointer forms; in other rows the
// default DS is not looked at. A row without a width takes 2 bytes, or 4 under the operand-size
// prefix.
struct Opcode {
    BYTE code;  // the opcode byte; in kGroup5, the reg field
    const char* mnemonic;
    Form form;
    Width width = Width::Operand;
    SegmentRegister segment = SegmentRegister::DS;
};

namespace rows {
using enum Form;
using enum Width;
constexpr SegmentRegister kEs = SegmentRegister::ES, kCs = SegmentRegister::CS,
                          kSs = SegmentRegister::SS, kDs = SegmentRegister::DS,
                          kFs = SegmentRegister::FS, kGs = SegmentRegister::GS;

// The opcodes that reach memory (or change how the next byte does); any other decodes as
// Unknown. The arithmetic ones read before they write, and are told as reads.
constexpr Opcode kOneByte[] = {
    {0x00, "add", Read, Byte},
    {0x01, "add", Read},
    {0x02, "add", Read, Byte},
    {0x03, "add", Read},
    {0x06, "push es", Push},
    {0x07, "pop es", PopSegment, Operand, kEs},
    {0x08, "or", Read, Byte},
    {0x09, "or", Read},
    {0x0A, "or", Read, Byte},
    {0x0B, "or", Read},
    {0x0E, "push cs", Push},
    {0x0F, "(two-byte opcodes)", Escape},
    {0x10, "adc", Read, Byte},
    {0x11, "adc", Read},
    {0x12, "adc", Read, Byte},
    {0x13, "adc", Read},
    {0x16, "push ss", Push},
    {0x17, "pop ss", PopSegment, Operand, kSs},
    {0x18, "sbb", Read, Byte},
    {0x19, "sbb", Read},
    {0x1A, "sbb", Read, Byte},
    {0x1B, "sbb", Read},
    {0x1E, "push ds", Push},
    {0x1F, "pop ds", PopSegment, Operand, kDs},
    {0x20, "and", Read, Byte},
    {0x21, "and", Read},
    {0x22, "and", Read, Byte},
    {0x23, "and", Read},
    {0x26, "es:", SegmentPrefix, Operand, kEs},
    {0x28, "sub", Read, Byte},
    {0x29, "sub", Read},
    {0x2A, "sub", Read, Byte},
    {0x2B, "sub", Read},
    {0x2E, "cs:", SegmentPrefix, Operand, kCs},
    {0x30, "xor", Read, Byte},
    {0x31, "xor", Read},
    {0x32, "xor", Read, Byte},
    {0x33, "xor", Read},
    {0x36, "ss:", SegmentPrefix, Operand, kSs},
    {0x38, "cmp", Read, Byte},
    {0x39, "cmp", Read},
    {0x3A, "cmp", Read, Byte},
    {0x3B, "cmp", Read},
    {0x3E, "ds:", SegmentPrefix, Operand, kDs},
    {0x50, "push ax", Push},
    {0x51, "push cx", Push},
    {0x52, "push dx", Push},
    {0x53, "push bx", Push},
    {0x54, "push sp", Push},
    {0x55, "push bp", Push},
    {0x56, "push si", Push},
    {0x57, "push di", Push},
    {0x58, "pop ax", Pop},
    {0x59, "pop cx", Pop},
    {0x5A, "pop dx", Pop},
    {0x5B, "pop bx", Pop},
    {0x5C, "pop sp", Pop},
    {0x5D, "pop bp", Pop},
    {0x5E, "pop si", Pop},
    {0x5F, "pop di", Pop},
    {0x60, "pusha", Push, EightOperands},
    {0x61, "popa", Pop, EightOperands},
    {0x64, "fs:", SegmentPrefix, Operand, kFs},
    {0x65, "gs:", SegmentPrefix, Operand, kGs},
    {0x66, "(operand size)", OperandSize},
    {0x67, "(address size)", AddressSize},
    {0x68, "push imm", Push},
    {0x69, "imul r, r/m, imm", Read},
    {0x6A, "push imm8", Push},
    {0x6B, "imul r, r/m, imm8", Read},
    {0x80, "add..cmp r/m8, imm8", Read, Byte},
    {0x81, "add..cmp r/m, imm", Read},
    {0x83, "add..cmp r/m, imm8", Read},
    {0x84, "test", Read, Byte},
    {0x85, "test", Read},
    {0x86, "xchg", Read, Byte},
    {0x87, "xchg", Read},
    {0x88, "mov r/m8, r8", Write, Byte},
    {0x89, "mov r/m, r", Write},
    {0x8A, "mov r8, r/m8", Read, Byte},
    {0x8B, "mov r, r/m", Read},
    {0x8C, "mov r/m16, sreg", Write, Word},
    {0x8E, "mov sreg, r/m16", LoadSegment, Word},
    {0x8F, "pop r/m", Write},
    {0x9A, "call far", FarCall, TwoOperands},
    {0x9C, "pushf", Push},
    {0x9D, "popf", Pop},
    {0xA0, "mov al, [offset]", ReadDirect, Byte},
    {0xA1, "mov ax, [offset]", ReadDirect},
    {0xA2, "mov [offset], al", WriteDirect, Byte},
    {0xA3, "mov [offset], ax", WriteDirect},
    {0xA4, "movsb", StringMove, Byte},
    {0xA5, "movs", StringMove},
    {0xA6, "cmpsb", StringCompare, Byte},
    {0xA7, "cmps", StringCompare},
    {0xAA, "stosb", StringStore, Byte},
    {0xAB, "stos", StringStore},
    {0xAC, "lodsb", StringLoad, Byte},
    {0xAD, "lods", StringLoad},
    {0xAE, "scasb", StringScan, Byte},
    {0xAF, "scas", StringScan},
    {0xC0, "rol..sar r/m8, imm8", Read, Byte},
    {0xC1, "rol..sar r/m, imm8", Read},
    {0xC2, "ret imm16", Pop},
    {0xC3, "ret", Pop},
    {0xC4, "les", LoadFarPointer, FarPointer, kEs},
    {0xC5, "lds", LoadFarPointer, FarPointer, kDs},
    {0xC6, "mov r/m8, imm8", Write, Byte},
    {0xC7, "mov r/m, imm", Write},
    {0xC8, "enter", Push},
    {0xC9, "leave", Pop},
    {0xCA, "retf imm16", FarReturn, TwoOperands},
    {0xCB, "retf", FarReturn, TwoOperands},
    {0xD0, "rol..sar r/m8, 1", Read, Byte},
    {0xD1, "rol..sar r/m, 1", Read},
    {0xD2, "rol..sar r/m8, cl", Read, Byte},
    {0xD3, "rol..sar r/m, cl", Read},
    {0xE8, "call", Push},
    {0xEA, "jmp far", FarJump},
    {0xF0, "lock", Prefix},
    {0xF2, "repne", Prefix},
    {0xF3, "rep", Prefix},
    {0xF6, "test..idiv r/m8", Read, Byte},
    {0xF7, "test..idiv r/m", Read},
    {0xFE, "inc, dec r/m8", Read, Byte},
    {0xFF, "inc..push r/m", Group5},
};

// After 0F.
constexpr Opcode kTwoByte[] = {
    {0x40, "cmovo", Read},
    {0x41, "cmovno", Read},
    {0x42, "cmovb", Read},
    {0x43, "cmovae", Read},
    {0x44, "cmove", Read},
    {0x45, "cmovne", Read},
    {0x46, "cmovbe", Read},
    {0x47, "cmova", Read},
    {0x48, "cmovs", Read},
    {0x49, "cmovns", Read},
    {0x4A, "cmovp", Read},
    {0x4B, "cmovnp", Read},
    {0x4C, "cmovl", Read},
    {0x4D, "cmovge", Read},
    {0x4E, "cmovle", Read},
    {0x4F, "cmovg", Read},
    {0x90, "seto", Write, Byte},
    {0x91, "setno", Write, Byte},
    {0x92, "setb", Write, Byte},
    {0x93, "setae", Write, Byte},
    {0x94, "sete", Write, Byte},
    {0x95, "setne", Write, Byte},
    {0x96, "setbe", Write, Byte},
    {0x97, "seta", Write, Byte},
    {0x98, "sets", Write, Byte},
    {0x99, "setns", Write, Byte},
    {0x9A, "setp", Write, Byte},
    {0x9B, "setnp", Write, Byte},
    {0x9C, "setl", Write, Byte},
    {0x9D, "setge", Write, Byte},
    {0x9E, "setle", Write, Byte},
    {0x9F, "setg", Write, Byte},
    {0xA0, "push fs", Push},
    {0xA1, "pop fs", PopSegment, Operand, kFs},
    {0xA3, "bt", Read},
    {0xA4, "shld imm8", Read},
    {0xA5, "shld cl", Read},
    {0xA8, "push gs", Push},
    {0xA9, "pop gs", PopSegment, Operand, kGs},
    {0xAB, "bts", Read},
    {0xAC, "shrd imm8", Read},
    {0xAD, "shrd cl", Read},
    {0xAF, "imul", Read},
    {0xB0, "cmpxchg r/m8", Read, Byte},
    {0xB1, "cmpxchg", Read},
    {0xB2, "lss", LoadFarPointer, FarPointer, kSs},
    {0xB3, "btr", Read},
    {0xB4, "lfs", LoadFarPointer, FarPointer, kFs},
    {0xB5, "lgs", LoadFarPointer, FarPointer, kGs},
    {0xB6, "movzx r, r/m8", Read, Byte},
    {0xB7, "movzx r, r/m16", Read, Word},
    {0xBA, "bt..btc r/m, imm8", Read},
    {0xBB, "btc", Read},
    {0xBC, "bsf", Read},
    {0xBD, "bsr", Read},
    {0xBE, "movsx r, r/m8", Read, Byte},
    {0xBF, "movsx r, r/m16", Read, Word},
    {0xC0, "xadd r/m8", Read, Byte},
    {0xC1, "xadd", Read},
};

// FF by the ModR/M reg field.
constexpr Opcode kGroup5[8] = {
    {0, "inc", Read},         {1, "dec", Read},
    {2, "call", ReadAndPush}, {3, "call far", FarCallIndirect, FarPointer},
    {4, "jmp", Read},         {5, "jmp far", FarJumpIndirect, FarPointer},
    {6, "push", ReadAndPush}, {7, "(undefined)", Read},
};

}  // namespace rows

// A table's rows by opcode, as an index + 1 (0: not in the table), each opcode once.
template <std::size_t N>
constexpr std::array<BYTE, 256> RowsByOpcode(const Opcode (&table)[N]) {
    // Row numbers are stored as i + 1 in a BYTE, so the last row may be at most number 255.
    static_assert(N < 256);
    std::array<BYTE, 256> index{};
    for (std::size_t i = 0; i < N; ++i) {
        // The tables below are constexpr, so reaching this throw stops the build instead of
        // letting a later row silently replace an earlier one.
        if (index[table[i].code] != 0) {
            throw "an opcode is in the table twice";
        }
        // The row for opcode 0x00 is stored as 1, which keeps 0 free to mean "absent"; users
        // subtract 1 again.
        index[table[i].code] = static_cast<BYTE>(i + 1);
    }
    return index;
}
constexpr std::array<BYTE, 256> kOneByteRows = RowsByOpcode(rows::kOneByte);
constexpr std::array<BYTE, 256> kTwoByteRows = RowsByOpcode(rows::kTwoByte);

// Decoder::Run indexes kGroup5 directly by the reg field, without an index like the two above, so
// each row's position must equal its code.
consteval bool RowsInOrder(const Opcode (&table)[8]) {
    for (BYTE i = 0; i < 8; ++i) {
        if (table[i].code != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInOrder(rows::kGroup5), "kGroup5's rows are its reg fields in order");

// The state of one decoding. `out` refers to this object's own `d`, so `d` must be declared before
// it, and a copied Decoder would go on reporting into the original.
struct Decoder {
    Cursor c;
    Prefixes px;
    const GeneralRegisters& regs;
    // Selects ESP or SP for stack offsets. It describes the stack segment, so the operand-size and
    // address-size prefixes do not affect it.
    bool stack32;
    DecodedInstruction d;
    Result out{d};

    // The current operand size in bytes, unlike Width::Word, which stays 2 under the prefix.
    int Word() const { return px.operand32 ? 4 : 2; }
    // Must be called once the prefixes are known. Without and with the operand-size prefix,
    // FarPointer gives 4 or 6, TwoOperands 4 or 8, and EightOperands 16 or 32.
    int Bytes(Width w) const {
        switch (w) {
            case Width::Byte:
                return 1;
            case Width::Operand:
                return Word();
            case Width::Word:
                return 2;
            case Width::FarPointer:
                return Word() + 2;
            case Width::TwoOperands:
                return 2 * Word();
            case Width::EightOperands:
                return 8 * Word();
        }
        return 0;
    }
    // On a 16-bit stack the upper half of ESP takes no part in addressing, so it is masked off.
    DWORD StackTop() const { return stack32 ? regs.r[kEsp] : regs.r[kEsp] & 0xFFFF; }
    // Wraps as the stack pointer does: on a 16-bit stack, 2 bytes below offset 0 is 0xFFFE.
    DWORD Below(DWORD top, int bytes) const {
        const DWORD at = top - static_cast<DWORD>(bytes);
        return stack32 ? at : at & 0xFFFF;
    }
    // Records the whole push as one write starting at its lowest address: `pusha` with SP = 0x100
    // is 16 bytes at 0xF0.
    void Push(int bytes) {
        out.Add(SegmentRegister::SS, Below(StackTop(), bytes), bytes, Access::Write);
    }
    void Pop(int bytes) { out.Add(SegmentRegister::SS, StackTop(), bytes, Access::Read); }
    // Consumes bytes, so it may be called just once per instruction, right after the opcode.
    Operand ModRm() { return ReadModRm(c, px, regs); }

    // SI-based accesses use DS (or the override), DI-based ones always ES.
    DWORD Index(int reg) const { return px.address32 ? regs.r[reg] : regs.r[reg] & 0xFFFF; }
    // Covers one element, under a repeat prefix too: an interrupted repeat leaves SI and DI at the
    // element it had reached, so the snapshot names the right one.
    void Source(int bytes) {
        out.Add(Segment(px, SegmentRegister::DS), Index(kEsi), bytes, Access::Read);
    }
    void Destination(int bytes, Access access) {
        out.Add(SegmentRegister::ES, Index(kEdi), bytes, access);
    }

    void Instruction();
    void Run(const Opcode& op);
    void ThroughModRm(const Opcode& op, const Operand& o);
};

// Prefixes, then one opcode of either table.
void Decoder::Instruction() {
    // Each turn takes one byte, and prefixes may come in any order. 26 66 8B 07 sets the ES
    // override and 32-bit operands, then runs `mov` as a 4-byte read at ES:BX.
    for (;;) {
        const BYTE rowOfByte = kOneByteRows[c.Byte()];
        if (rowOfByte == 0) {
            return;
        }
        const Opcode& op = rows::kOneByte[rowOfByte - 1];
        switch (op.form) {
            case Form::SegmentPrefix:
                // A later segment prefix replaces an earlier one.
                px.segment = static_cast<int>(op.segment);
                break;
            case Form::OperandSize:
                // Set rather than toggled, so a repeated prefix changes nothing.
                px.operand32 = true;
                break;
            case Form::AddressSize:
                px.address32 = true;
                break;
            case Form::Prefix:
                break;
            case Form::Escape:
                // The second byte is looked up in its own table, which has no prefix rows, so the
                // instruction ends here whether or not a row is found.
                if (const BYTE row = kTwoByteRows[c.Byte()]; row != 0) {
                    Run(rows::kTwoByte[row - 1]);
                }
                return;
            default:
                Run(op);
                return;
        }
    }
}

// Handles the forms whose accesses follow from the opcode, the registers or a direct offset. The
// rest fall to the default case, which reads a ModR/M operand.
void Decoder::Run(const Opcode& op) {
    const int bytes = Bytes(op.width);
    switch (op.form) {
        case Form::Push:
            Push(bytes);
            return;
        case Form::Pop:
            Pop(bytes);
            return;
        case Form::PopSegment:
            Pop(bytes);
            out.Loads(op.segment);
            return;
        // The target lies in the instruction itself and is not taken from the cursor, since just
        // the push touches memory.
        case Form::FarCall:
            Push(bytes);
            out.FarTransfer();
            return;
        case Form::FarReturn:
            Pop(bytes);
            out.FarTransfer();
            return;
        case Form::FarJump:
            out.FarTransfer();
            return;
        case Form::ReadDirect:
        case Form::WriteDirect: {
            // The offset's length follows the address size, while the access width follows the
            // operand size: A1 34 12 reads 2 bytes at DS:1234.
            const DWORD offset = c.Take(px.address32 ? 4 : 2);
            out.Add(Segment(px, SegmentRegister::DS), offset, bytes,
                    op.form == Form::ReadDirect ? Access::Read : Access::Write);
            return;
        }
        case Form::StringLoad:
            Source(bytes);
            return;
        case Form::StringStore:
            Destination(bytes, Access::Write);
            return;
        case Form::StringScan:
            Destination(bytes, Access::Read);
            return;
        // Source before destination: the fault handler goes through the accesses in order and
        // reports the first that it finds bad.
        case Form::StringMove:
            Source(bytes);
            Destination(bytes, Access::Write);
            return;
        case Form::StringCompare:
            Source(bytes);
            Destination(bytes, Access::Read);
            return;
        // The row is known only once the ModR/M byte has been read, which is why ThroughModRm is
        // handed the operand instead of reading it. FF 36 00 01 has reg 6, `push`: 2 bytes read at
        // DS:0100, then 2 written below SP.
        case Form::Group5: {
            const Operand o = ModRm();
            ThroughModRm(rows::kGroup5[o.reg & 7], o);
            return;
        }
        default:
            ThroughModRm(op, ModRm());
            return;
    }
}

// Takes no bytes from the cursor. The width is worked out again here because a kGroup5 row has its
// own, different from that of the FF row that led to it.
void Decoder::ThroughModRm(const Opcode& op, const Operand& o) {
    const int bytes = Bytes(op.width);
    switch (op.form) {
        case Form::Write:
            out.Add(o, bytes, Access::Write);
            return;
        case Form::LoadSegment:
            out.Add(o, bytes, Access::Read);
            // 8E D8 has mod 3 and reg 3, so it is told as a load of DS with no memory access.
            out.Loads(static_cast<SegmentRegister>(o.reg & 7));
            return;
        case Form::LoadFarPointer:
            out.Add(o, bytes, Access::Read);
            out.Loads(op.segment);
            return;
        // One width serves both accesses, as the value read, or the near return address, has the
        // operand size. With a register operand the push is still recorded.
        case Form::ReadAndPush:
            out.Add(o, bytes, Access::Read);
            Push(bytes);
            return;
        case Form::FarCallIndirect:
            out.Add(o, bytes, Access::Read);
            out.FarTransfer();
            // The row's width is that of the pointer, so the return address needs its own: under
            // the operand-size prefix 6 bytes are read but 8 pushed. The kind stays FarTransfer
            // through this later Add.
            Push(Bytes(Width::TwoOperands));
            return;
        case Form::FarJumpIndirect:
            out.Add(o, bytes, Access::Read);
            out.FarTransfer();
            return;
        default:
            out.Add(o, bytes, Access::Read);
            return;
    }
}

}  // namespace

const char* SegmentRegisterName(SegmentRegister r) {
    // Must stay in the order of the SegmentRegister values, which are also the numbers that the
    // reg field of `mov sreg` uses.
    static constexpr const char* kNames[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    const int i = static_cast<int>(r);
    // A reg field of 6 or 7 reaches here through LoadSegment's cast and names no segment register,
    // hence the "?".
    return i < 6 ? kNames[i] : "?";
}

// `regs` must hold the values from before the instruction ran, as offsets are computed from them.
// It is kept by reference for the length of this call. With a size of 0 the result is a default
// DecodedInstruction.
DecodedInstruction DecodeInstruction(const BYTE* code, std::size_t size,
                                     const GeneralRegisters& regs, bool stack32) {
    Decoder d{Cursor(code, size), Prefixes{}, regs, stack32, DecodedInstruction{}};
    d.Instruction();
    // Missing bytes were read as 0, so a cut-off displacement would have produced a plausible but
    // wrong address; the partial result is dropped as a whole.
    if (!d.c.Ok()) {
        return DecodedInstruction{};
    }
    return d.d;
}

}  // namespace win16::native
