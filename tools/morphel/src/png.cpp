// A small PNG writer for the editor shell's pictures: 8-bit RGB, one IDAT of stored (not
// compressed) deflate blocks, so that it needs no library.
#include <array>
#include <fstream>
#include <string>

#include "morphel/editor_view.h"

namespace morphel {
namespace {

using Bytes = std::string;

std::uint32_t crc32(const Bytes& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : data) {
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

void big32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(v >> shift);
    }
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
    big32(out, static_cast<std::uint32_t>(data.size()));
    const Bytes typed = type + data;
    out += typed;
    big32(out, crc32(typed));
}

Bytes zlibStored(const Bytes& raw) {
    Bytes out("\x78\x01", 2);
    std::uint32_t a = 1, b = 0;
    for (const char byte : raw) {
        a = (a + static_cast<std::uint8_t>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        out += static_cast<char>(at + n == raw.size() ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    big32(out, b << 16 | a);
    return out;
}

}  // namespace

Picture scaled(const Picture& p, int by) {
    Picture big{p.width * by, p.height * by, {}};
    for (int y = 0; y < big.height; ++y) {
        for (int x = 0; x < big.width; ++x) {
            big.pixels.push_back(p.pixels[static_cast<std::size_t>((y / by) * p.width + x / by)]);
        }
    }
    return big;
}

bool writePng(const std::string& path, const Picture& picture) {
    Bytes raw;
    for (int y = 0; y < picture.height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < picture.width; ++x) {
            const DWORD rgb = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
            raw += static_cast<char>(rgb >> 16);
            raw += static_cast<char>(rgb >> 8);
            raw += static_cast<char>(rgb);
        }
    }
    Bytes header;
    big32(header, static_cast<std::uint32_t>(picture.width));
    big32(header, static_cast<std::uint32_t>(picture.height));
    header += Bytes("\x08\x02\x00\x00\x00", 5);
    Bytes png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out << png;
    return static_cast<bool>(out);
}

}  // namespace morphel
