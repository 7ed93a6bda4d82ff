// The host's run-time library stand-in: images made from packed device-independent bitmaps,
// drawn onto targets that the editor shell reads back.
#include "vnrt.h"

#include <array>
#include <map>
#include <vector>

#include "bitmap_rule.h"
#include "win16/memory.h"

namespace vnrt {
namespace {

using win16::ReadDword;
using win16::ReadWord;

// The pixels are decoded in full when the image is made, so drawing never goes back to the packed
// bitmap.
struct Image {
    WORD context;
    int width, height;
    std::vector<DWORD> pixels;  // 0xRRGGBB, top row first
};

struct Target {
    int width, height;
    std::vector<DWORD> pixels;
};

struct State {
    std::map<WORD, std::vector<WORD>> contexts;  // the images of each context
    std::map<WORD, Image> images;
    std::map<WORD, Target> targets;
    std::map<WORD, WORD> calls;
    // Contexts, images and targets all take their handles from this one counter; it starts at 1
    // because the routines return 0 for failure.
    WORD next = 1;
    bool failImages = false;
    // What the routines were handed.
    DWORD callsSoFar = 0;
    std::map<WORD, DWORD> lastCall;
    std::array<win16::BYTE, 24> descriptor{};
    SEGPTR madeFrom = 0;
    WORD drawMode = 0;
    bool bitmapAtDraw = false;
    WORD releaseResult = 1;
};

// The one State that all the exports share, built on the first call and kept until the process
// ends.
State& state() {
    static State s;
    return s;
}

// Reads a packed bitmap of 1, 4 or 8 bits per pixel through far memory; false for any other.
bool readBitmap(SEGPTR bitmap, Image& image) {
    const DWORD headerSize = ReadDword(bitmap, bitmap::kHeaderSizeAt);
    image.width = static_cast<std::int32_t>(ReadDword(bitmap, bitmap::kWidthAt));
    const auto rawHeight = static_cast<std::int32_t>(ReadDword(bitmap, bitmap::kHeightAt));
    const WORD bits = ReadWord(bitmap, bitmap::kBitCountAt);
    // This check must come before the colour count below, which shifts by `bits`. On refusal the
    // width is already written, so the caller must drop the image.
    if (!bitmap::isDrawable(bits, image.width, rawHeight)) {
        return false;
    }
    image.height = rawHeight < 0 ? -rawHeight : rawHeight;
    const DWORD used = ReadDword(bitmap, bitmap::kColoursUsedAt);
    // A count of 0 means the full table for the depth: 4 bits give 16 colours.
    const DWORD colours = used != 0 ? used : DWORD{1} << bits;
    // Rows are padded to whole 32-bit units: 9 pixels of 4 bits are 36 bits, (36 + 31) / 32 = 2
    // units, so 8 bytes.
    const DWORD rowBytes = (static_cast<DWORD>(image.width) * bits + 31) / 32 * 4;
    const DWORD pixelsAt = headerSize + 4 * colours;
    image.pixels.assign(static_cast<std::size_t>(image.width * image.height), 0);
    for (int row = 0; row < image.height; ++row) {
        // A positive height stores the bottom row first, so stored row 0 of a 10-row bitmap
        // becomes y = 9; a negative height is already top-down.
        const int y = rawHeight > 0 ? image.height - 1 - row : row;
        for (int x = 0; x < image.width; ++x) {
            const DWORD bit = static_cast<DWORD>(x) * bits;
            const win16::BYTE byte = win16::ReadByte(bitmap, pixelsAt + row * rowBytes + bit / 8);
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1
            // by 0. An index past the colour table falls back to entry 0 below.
            const DWORD index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // A colour table entry is blue, green, red and a zero: read little-endian, 0xRRGGBB.
            const DWORD rgb = ReadDword(bitmap, headerSize + 4 * (index < colours ? index : 0));
            image.pixels[static_cast<std::size_t>(y * image.width + x)] = rgb & 0xFFFFFF;
        }
    }
    return true;
}

// Each routine calls this before it checks its arguments, so refused calls count too. MAKEIMAGE
// followed by DRAWIMAGE leaves lastCall at 1 for ordinal 127 and 2 for 136.
WORD count(WORD ordinal) {
    state().lastCall[ordinal] = ++state().callsSoFar;
    return ++state().calls[ordinal];
}

}  // namespace

constexpr std::array<win16::BYTE, 16> kImage{};
extern const win16::DataImage kDataImage{kImage.data(), 16, nullptr, 0};

}  // namespace vnrt

using vnrt::state;

extern "C" WORD LibMain(win16::HINSTANCE, WORD, WORD, DWORD) {
    return 1;
}
extern "C" WORD WEP(WORD) {
    return 1;
}

extern "C" WORD MAKEIMAGE(WORD imageContext, SEGPTR descriptor, SEGPTR packedBitmap) {
    vnrt::count(127);
    auto& s = state();
    // The descriptor and the bitmap address are recorded before any refusal, so the shell can
    // inspect what a failed call was handed.
    win16::CopyFromFar(s.descriptor.data(), descriptor, 0, s.descriptor.size());
    s.madeFrom = packedBitmap;
    const auto context = s.contexts.find(imageContext);
    vnrt::Image image{imageContext, 0, 0, {}};
    if (s.failImages || context == s.contexts.end() || !vnrt::readBitmap(packedBitmap, image)) {
        return 0;
    }
    // A handle is taken only once the bitmap has been read, so a refused image uses up no number.
    const WORD handle = s.next++;
    s.images[handle] = std::move(image);
    context->second.push_back(handle);
    return handle;
}

// Draws nothing and ignores its arguments; the result is its own running call count, 1 for the
// first call.
extern "C" WORD PREPAREBITMAP(SEGPTR, WORD, WORD, WORD) {
    return vnrt::count(128);
}

extern "C" WORD RELEASEIMAGE(WORD imageContext, WORD image) {
    vnrt::count(132);
    auto& s = state();
    const auto it = s.images.find(image);
    if (it == s.images.end() || it->second.context != imageContext) {
        return 0;
    }
    s.images.erase(it);
    // The handle must leave the context's list as well, or VNRTCLOSECONTEXT would count a released
    // image as still held.
    auto& held = s.contexts[imageContext];
    std::erase(held, image);
    // The image is gone whatever this value is, even when the shell has set it to 0.
    return s.releaseResult;
}

// Mode 2, the one the Morphel object asks for, and every other mode copy the image as it is.
extern "C" WORD DRAWIMAGE(WORD drawTarget, WORD image, WORD x, WORD y, WORD mode) {
    vnrt::count(136);
    auto& s = state();
    s.drawMode = mode;
    // Tested before the handles are looked up, so a draw that fails records it too. It concerns
    // the last bitmap handed to MAKEIMAGE, which need not be the source of the image drawn here.
    s.bitmapAtDraw = s.madeFrom != 0 && !win16::IsBadReadPtr(s.madeFrom, 1);
    const auto target = s.targets.find(drawTarget);
    const auto source = s.images.find(image);
    if (target == s.targets.end() || source == s.images.end()) {
        return 0;
    }
    const vnrt::Image& from = source->second;
    vnrt::Target& to = target->second;
    for (int row = 0; row < from.height; ++row) {
        for (int column = 0; column < from.width; ++column) {
            // The position is taken as signed: x = 0xFFFE is -2, so columns 0 and 1 are clipped
            // and column 2 lands at 0. An image wholly outside the target still returns 1.
            const int tx = static_cast<std::int16_t>(x) + column;
            const int ty = static_cast<std::int16_t>(y) + row;
            if (tx >= 0 && ty >= 0 && tx < to.width && ty < to.height) {
                to.pixels[static_cast<std::size_t>(ty * to.width + tx)] =
                    from.pixels[static_cast<std::size_t>(row * from.width + column)];
            }
        }
    }
    return 1;
}

extern "C" WORD VNRTOPENCONTEXT() {
    const WORD context = state().next++;
    // The bare subscript inserts an empty list; without it MAKEIMAGE would not find the context
    // and would refuse every image.
    state().contexts[context];
    return context;
}

extern "C" WORD VNRTCLOSECONTEXT(WORD imageContext) {
    auto& s = state();
    const auto it = s.contexts.find(imageContext);
    if (it == s.contexts.end()) {
        return 0;
    }
    // Counted before the list is destroyed. The images go with their context, so their handles
    // stop working in DRAWIMAGE.
    const WORD held = static_cast<WORD>(it->second.size());
    for (const WORD image : it->second) {
        s.images.erase(image);
    }
    s.contexts.erase(it);
    return held;
}

extern "C" WORD VNRTOPENTARGET(WORD width, WORD height) {
    const WORD target = state().next++;
    // A new target is all white, so pixels that no image covered read back as 0xFFFFFF.
    state().targets[target] = vnrt::Target{
        width, height, std::vector<DWORD>(static_cast<std::size_t>(width) * height, 0xFFFFFF)};
    return target;
}

extern "C" WORD VNRTCLOSETARGET(WORD drawTarget) {
    return static_cast<WORD>(state().targets.erase(drawTarget));
}

extern "C" DWORD VNRTTARGETPIXEL(WORD drawTarget, WORD x, WORD y) {
    const auto it = state().targets.find(drawTarget);
    // The 0 for an unknown target or a point outside it is also what a black pixel gives.
    if (it == state().targets.end() || x >= it->second.width || y >= it->second.height) {
        return 0;
    }
    return it->second.pixels[static_cast<std::size_t>(y * it->second.width + x)];
}

extern "C" WORD VNRTCALLCOUNT(WORD ordinal) {
    return state().calls[ordinal];
}

extern "C" WORD VNRTFAILIMAGES(WORD fail) {
    // Stays in force for every later MAKEIMAGE until called again with 0.
    state().failImages = fail != 0;
    return 1;
}

extern "C" DWORD VNRTCALLORDER(WORD ordinal) {
    const auto it = state().lastCall.find(ordinal);
    return it == state().lastCall.end() ? 0 : it->second;
}

extern "C" WORD VNRTDRAWMODE() {
    return state().drawMode;
}

extern "C" WORD VNRTDESCRIPTORBYTE(WORD index) {
    return index < state().descriptor.size() ? state().descriptor[index] : 0xFFFF;
}

extern "C" WORD VNRTBITMAPATDRAW() {
    return state().bitmapAtDraw ? 1 : 0;
}

extern "C" WORD VNRTRELEASERESULT(WORD result) {
    state().releaseResult = result;
    return 1;
}
