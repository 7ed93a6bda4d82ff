// The decoder of faulting 16-bit instructions: prefixes, the 16- and 32-bit ModR/M forms, and the
// opcodes that reach memory, each with its access width and direction.
#include "native/decode.h"

namespace win16::native {
namespace {

constexpr int kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7, kEbx = 3;

class Cursor {
  public:
    Cursor(const BYTE* p, std::size_t size) : p_(p), size_(size) {}
    BYTE Byte() {
        if (at_ >= size_) {
            ok_ = false;
            return 0;
        }
        return p_[at_++];
    }
    DWORD Take(int bytes) {
        DWORD v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<DWORD>(Byte()) << (8 * i);
        }
        return v;
    }
    bool ok() const { return ok_; }

  private:
    const BYTE* p_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct Prefixes {
    int segment = -1;
    bool operand32 = false;
    bool address32 = false;
};

struct Operand {
    int reg = 0;  // the ModR/M reg field: a register or an opcode extension
    bool memory = false;
    SegmentRegister segment = SegmentRegister::DS;
    DWORD offset = 0;
};

DWORD SignExtend8(DWORD v) {
    return static_cast<DWORD>(static_cast<std::int32_t>(static_cast<std::int8_t>(v)));
}

SegmentRegister Segment(const Prefixes& px, SegmentRegister fallback) {
    return px.segment < 0 ? fallback : static_cast<SegmentRegister>(px.segment);
}

// BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX: the 16-bit forms, BP-based ones on SS.
Operand Address16(Cursor& c, int mod, int rm, const Prefixes& px, const GeneralRegisters& regs) {
    static constexpr int kBase[8] = {kEbx, kEbx, kEbp, kEbp, kEsi, kEdi, kEbp, kEbx};
    static constexpr int kIndex[8] = {kEsi, kEdi, kEsi, kEdi, -1, -1, -1, -1};
    Operand o;
    o.memory = true;
    DWORD offset = 0;
    bool onStack = false;
    if (mod == 0 && rm == 6) {
        offset = c.Take(2);
    } else {
        offset = regs.r[kBase[rm]] + (kIndex[rm] >= 0 ? regs.r[kIndex[rm]] : 0);
        onStack = kBase[rm] == kEbp;
        offset += mod == 1 ? SignExtend8(c.Byte()) : mod == 2 ? c.Take(2) : 0;
    }
    o.offset = offset & 0xFFFF;
    o.segment = Segment(px, onStack ? SegmentRegister::SS : SegmentRegister::DS);
    return o;
}

Operand Address32(Cursor& c, int mod, int rm, const Prefixes& px, const GeneralRegisters& regs) {
    Operand o;
    o.memory = true;
    DWORD offset = 0;
    bool onStack = false;
    if (rm == 4) {
        const BYTE sib = c.Byte();
        const int scale = sib >> 6, index = sib >> 3 & 7, base = sib & 7;
        if (index != kEsp) {
            offset += regs.r[index] << scale;
        }
        if (base == kEbp && mod == 0) {
            offset += c.Take(4);
        } else {
            offset += regs.r[base];
            onStack = base == kEsp || base == kEbp;
        }
    } else if (rm == 5 && mod == 0) {
        offset = c.Take(4);
    } else {
        offset = regs.r[rm];
        onStack = rm == kEbp;
    }
    offset += mod == 1 ? SignExtend8(c.Byte()) : mod == 2 ? c.Take(4) : 0;
    o.offset = offset;
    o.segment = Segment(px, onStack ? SegmentRegister::SS : SegmentRegister::DS);
    return o;
}

Operand ReadModRm(Cursor& c, const Prefixes& px, const GeneralRegisters& regs) {
    const BYTE m = c.Byte();
    const int mod = m >> 6, reg = m >> 3 & 7, rm = m & 7;
    Operand o;
    if (mod != 3) {
        o = px.address32 ? Address32(c, mod, rm, px, regs) : Address16(c, mod, rm, px, regs);
    }
    o.reg = reg;
    return o;
}

class Result {
  public:
    explicit Result(DecodedInstruction& d) : d_(d) {}
    void Add(SegmentRegister segment, DWORD offset, int bytes, Access access) {
        if (d_.accessCount < 2) {
            d_.accesses[d_.accessCount++] =
                MemoryAccess{segment, offset, static_cast<WORD>(bytes), access};
        }
        if (d_.kind == DecodedInstruction::Kind::Unknown) {
            d_.kind = DecodedInstruction::Kind::Memory;
        }
    }
    void Add(const Operand& o, int bytes, Access access) {
        if (o.memory) {
            Add(o.segment, o.offset, bytes, access);
        }
    }
    void Loads(SegmentRegister r) {
        d_.kind = DecodedInstruction::Kind::SegmentLoad;
        d_.loads = r;
    }
    void FarTransfer() { d_.kind = DecodedInstruction::Kind::FarTransfer; }

  private:
    DecodedInstruction& d_;
};

struct Decoder {
    Cursor c;
    Prefixes px;
    const GeneralRegisters& regs;
    bool stack32;
    DecodedInstruction d;
    Result out{d};

    int Word() const { return px.operand32 ? 4 : 2; }
    DWORD StackTop() const { return stack32 ? regs.r[kEsp] : regs.r[kEsp] & 0xFFFF; }
    DWORD Below(DWORD top, int bytes) const {
        const DWORD at = top - static_cast<DWORD>(bytes);
        return stack32 ? at : at & 0xFFFF;
    }
    void Push(int bytes) {
        out.Add(SegmentRegister::SS, Below(StackTop(), bytes), bytes, Access::Write);
    }
    void Pop(int bytes) { out.Add(SegmentRegister::SS, StackTop(), bytes, Access::Read); }
    Operand ModRm() { return ReadModRm(c, px, regs); }

    // SI-based accesses use DS (or the override), DI-based ones always ES.
    DWORD Index(int reg) const { return px.address32 ? regs.r[reg] : regs.r[reg] & 0xFFFF; }
    void Source(int bytes) {
        out.Add(Segment(px, SegmentRegister::DS), Index(kEsi), bytes, Access::Read);
    }
    void Destination(int bytes, Access access) {
        out.Add(SegmentRegister::ES, Index(kEdi), bytes, access);
    }

    void Prefix();
    void OneByte(BYTE op);
    void TwoByte(BYTE op);
};

void Decoder::Prefix() {
    for (;;) {
        const BYTE b = c.Byte();
        switch (b) {
            case 0x26:
                px.segment = 0;
                break;
            case 0x2E:
                px.segment = 1;
                break;
            case 0x36:
                px.segment = 2;
                break;
            case 0x3E:
                px.segment = 3;
                break;
            case 0x64:
                px.segment = 4;
                break;
            case 0x65:
                px.segment = 5;
                break;
            case 0x66:
                px.operand32 = true;
                break;
            case 0x67:
                px.address32 = true;
                break;
            case 0xF0:
            case 0xF2:
            case 0xF3:
                break;
            default:
                if (b == 0x0F) {
                    TwoByte(c.Byte());
                } else {
                    OneByte(b);
                }
                return;
        }
    }
}

void Decoder::OneByte(BYTE op) {
    // The arithmetic block 00-3F: op & 7 in 0-3 takes ModR/M, bit 0 chooses byte or word, bit 1
    // whether memory is the source. CMP (38-3B) only reads; the others read before they write.
    if (op < 0x40 && (op & 7) < 4) {
        const Operand o = ModRm();
        out.Add(o, op & 1 ? Word() : 1, Access::Read);
        return;
    }
    switch (op) {
        case 0x06:
        case 0x0E:
        case 0x16:
        case 0x1E:
            Push(Word());
            return;
        case 0x07:
            Pop(Word());
            out.Loads(SegmentRegister::ES);
            return;
        case 0x17:
            Pop(Word());
            out.Loads(SegmentRegister::SS);
            return;
        case 0x1F:
            Pop(Word());
            out.Loads(SegmentRegister::DS);
            return;
        case 0x60:
            Push(8 * Word());
            return;
        case 0x61:
            Pop(8 * Word());
            return;
        case 0x68:
        case 0x6A:
        case 0x9C:
        case 0xE8:
            Push(Word());
            return;
        case 0x9A:
            Push(2 * Word());
            out.FarTransfer();
            return;
        case 0x9D:
        case 0xC2:
        case 0xC3:
        case 0xC9:
            Pop(Word());
            return;
        case 0xCA:
        case 0xCB:
            Pop(2 * Word());
            out.FarTransfer();
            return;
        case 0xC8:
            Push(Word());
            return;
        case 0xEA:
            out.FarTransfer();
            return;
        case 0x69:
        case 0x6B:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0x87:
        case 0x8A:
        case 0x8B:
        case 0xC0:
        case 0xC1:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
            out.Add(ModRm(),
                    op == 0x84 || op == 0x86 || op == 0x8A || op == 0xC0 || op == 0xD0 || op == 0xD2
                        ? 1
                        : Word(),
                    Access::Read);
            return;
        case 0x88:
        case 0x89:
        case 0xC6:
        case 0xC7:
            out.Add(ModRm(), op & 1 ? Word() : 1, Access::Write);
            return;
        case 0x8C:
            out.Add(ModRm(), 2, Access::Write);
            return;
        case 0x8E: {
            const Operand o = ModRm();
            out.Add(o, 2, Access::Read);
            out.Loads(static_cast<SegmentRegister>(o.reg & 7));
            return;
        }
        case 0x8F:
            out.Add(ModRm(), Word(), Access::Write);
            return;
        case 0xC4:
        case 0xC5:
            out.Add(ModRm(), Word() + 2, Access::Read);
            out.Loads(op == 0xC4 ? SegmentRegister::ES : SegmentRegister::DS);
            return;
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3: {
            const DWORD offset = c.Take(px.address32 ? 4 : 2);
            out.Add(Segment(px, SegmentRegister::DS), offset, op & 1 ? Word() : 1,
                    op < 0xA2 ? Access::Read : Access::Write);
            return;
        }
        case 0xA4:
        case 0xA5:
            Source(op & 1 ? Word() : 1);
            Destination(op & 1 ? Word() : 1, Access::Write);
            return;
        case 0xA6:
        case 0xA7:
            Source(op & 1 ? Word() : 1);
            Destination(op & 1 ? Word() : 1, Access::Read);
            return;
        case 0xAA:
        case 0xAB:
            Destination(op & 1 ? Word() : 1, Access::Write);
            return;
        case 0xAC:
        case 0xAD:
            Source(op & 1 ? Word() : 1);
            return;
        case 0xAE:
        case 0xAF:
            Destination(op & 1 ? Word() : 1, Access::Read);
            return;
        case 0x80:
        case 0x81:
        case 0x83:
        case 0xF6:
        case 0xF7:
        case 0xFE:
            out.Add(ModRm(), op == 0x80 || op == 0xF6 || op == 0xFE ? 1 : Word(), Access::Read);
            return;
        case 0xFF: {
            const Operand o = ModRm();
            const bool far = o.reg == 3 || o.reg == 5;
            out.Add(o, far ? Word() + 2 : Word(), Access::Read);
            if (far) {
                out.FarTransfer();
            }
            if (o.reg == 6 || o.reg == 2 || o.reg == 3) {
                Push(o.reg == 3 ? 2 * Word() : Word());
            }
            return;
        }
        default:
            if (op >= 0x50 && op <= 0x57) {
                Push(Word());
            } else if (op >= 0x58 && op <= 0x5F) {
                Pop(Word());
            }
            return;
    }
}

void Decoder::TwoByte(BYTE op) {
    switch (op) {
        case 0xA0:
        case 0xA8:
            Push(Word());
            return;
        case 0xA1:
            Pop(Word());
            out.Loads(SegmentRegister::FS);
            return;
        case 0xA9:
            Pop(Word());
            out.Loads(SegmentRegister::GS);
            return;
        case 0xB6:
        case 0xBE:
            out.Add(ModRm(), 1, Access::Read);
            return;
        case 0xB7:
        case 0xBF:
            out.Add(ModRm(), 2, Access::Read);
            return;
        case 0xAF:
        case 0xA3:
        case 0xAB:
        case 0xB3:
        case 0xBB:
        case 0xBA:
        case 0xA4:
        case 0xA5:
        case 0xAC:
        case 0xAD:
        case 0xB1:
        case 0xC1:
        case 0xBC:
        case 0xBD:
            out.Add(ModRm(), Word(), Access::Read);
            return;
        case 0xB0:
        case 0xC0:
            out.Add(ModRm(), 1, Access::Read);
            return;
        case 0xB2:
        case 0xB4:
        case 0xB5:
            out.Add(ModRm(), Word() + 2, Access::Read);
            out.Loads(op == 0xB2   ? SegmentRegister::SS
                      : op == 0xB4 ? SegmentRegister::FS
                                   : SegmentRegister::GS);
            return;
        default:
            if (op >= 0x90 && op <= 0x9F) {
                out.Add(ModRm(), 1, Access::Write);
            } else if (op >= 0x40 && op <= 0x4F) {
                out.Add(ModRm(), Word(), Access::Read);
            }
            return;
    }
}

}  // namespace

const char* SegmentRegisterName(SegmentRegister r) {
    static constexpr const char* kNames[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    const int i = static_cast<int>(r);
    return i < 6 ? kNames[i] : "?";
}

DecodedInstruction DecodeInstruction(const BYTE* code, std::size_t size,
                                     const GeneralRegisters& regs, bool stack32) {
    Decoder d{Cursor(code, size), Prefixes{}, regs, stack32, DecodedInstruction{}};
    d.Prefix();
    if (!d.c.ok()) {
        return DecodedInstruction{};
    }
    return d.d;
}

}  // namespace win16::native
