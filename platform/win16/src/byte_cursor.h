// A bounds-checked reader over bytes that came from outside (a compiled resource file, a
// template inside it): every read past the end yields zeros and marks the cursor bad, so a
// malformed resource is an error for its caller to report, never a wild read.
#pragma once

#include <cstddef>
#include <string>

#include "win16/debug.h"
#include "win16/windows.h"

namespace win16 {

class ByteCursor {
  public:
    // `form` says how texts and names are written: UTF-16 in the 32-bit resource formats, 8-bit
    // characters in the 16-bit ones of an NE file.
    ByteCursor(const BYTE* bytes, std::size_t size, ResourceForm form = ResourceForm::Win32)
        : bytes_(bytes), size_(size), form_(form) {}

    bool good() const { return good_; }
    bool atEnd() const { return pos_ >= size_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return good_ && pos_ < size_ ? size_ - pos_ : 0; }

    WORD word() { return static_cast<WORD>(take(2)); }
    DWORD dword() { return take(4); }
    void skip(std::size_t n) { have(n) ? void(pos_ += n) : void(); }
    // The last item of a file may end unpadded, so alignment stops at the end.
    void alignTo4() {
        const std::size_t padded = pos_ + (4 - pos_ % 4) % 4;
        pos_ = padded < size_ ? padded : size_;
    }
    const BYTE* here() const { return bytes_ + pos_; }

    BYTE byte() { return static_cast<BYTE>(take(1)); }

    // A zero-terminated string: UTF-16 turned into 8-bit text (what is beyond Latin-1 reads
    // '?'), or 8-bit characters as they are.
    std::string text() {
        std::string out;
        const bool wide = form_ == ResourceForm::Win32;
        for (WORD c = wide ? word() : byte(); good_ && c != 0; c = wide ? word() : byte()) {
            out += c < 256 ? static_cast<char>(c) : '?';
        }
        return out;
    }

    // An ordinal (0xFFFF, or in the 16-bit formats the byte 0xFF, then a number) or a string;
    // `ordinal` is 0 for a string.
    struct NameOrOrdinal {
        WORD ordinal = 0;
        std::string name;
    };
    NameOrOrdinal nameOrOrdinal() {
        NameOrOrdinal n;
        const bool wide = form_ == ResourceForm::Win32;
        if (wide ? peekWord() == 0xFFFF : peekByte() == 0xFF) {
            wide ? void(word()) : void(byte());
            n.ordinal = word();
        } else {
            n.name = text();
        }
        return n;
    }
    ResourceForm form() const { return form_; }

  private:
    bool have(std::size_t n) {
        if (!good_ || n > size_ || pos_ > size_ - n) {
            good_ = false;
            return false;
        }
        return true;
    }
    BYTE peekByte() const { return good_ && pos_ < size_ ? bytes_[pos_] : 0; }
    WORD peekWord() const {
        return good_ && pos_ + 2 <= size_ ? static_cast<WORD>(bytes_[pos_] | bytes_[pos_ + 1] << 8)
                                          : 0;
    }
    DWORD take(std::size_t n) {
        if (!have(n)) {
            return 0;
        }
        DWORD v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            v |= static_cast<DWORD>(bytes_[pos_ + i]) << (8 * i);
        }
        pos_ += n;
        return v;
    }

    const BYTE* bytes_;
    std::size_t size_;
    ResourceForm form_;
    std::size_t pos_ = 0;
    bool good_ = true;
};

}  // namespace win16
