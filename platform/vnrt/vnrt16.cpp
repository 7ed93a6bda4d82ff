// The host's run-time library stand-in as a 16-bit NE file: the four drawing routines that the
// Morphel object imports by ordinal, over a fixed table of images in the library's data segment.
// An image is made from a packed bitmap of 1, 4 or 8 bits per pixel (the stand-in's rule) under
// the caller's image context; drawing it onto the host's target is the host's own business in a
// real host, so DRAWIMAGE here only tells whether the image is held.
#include "bitmap_rule.h"
#include "vnrt.h"
#include "win16/memory.h"

namespace {

using win16::segment::load;

constexpr int kMostImages = 64;

struct Image {
    WORD context;  // 0: the slot is free
    WORD width;
    WORD height;
};

Image images[kMostImages];

template <class T>
T loadAt(SEGPTR p, DWORD offset) {
    return load<T>(win16::SELECTOROF(p), win16::OFFSETOF(p) + offset);
}

bool isDrawableBitmap(SEGPTR bitmap, Image& image) {
    const auto width = static_cast<std::int32_t>(loadAt<DWORD>(bitmap, vnrt::bitmap::kWidthAt));
    const auto height = static_cast<std::int32_t>(loadAt<DWORD>(bitmap, vnrt::bitmap::kHeightAt));
    if (!vnrt::bitmap::isDrawable(loadAt<WORD>(bitmap, vnrt::bitmap::kBitCountAt), width, height)) {
        return false;
    }
    image.width = static_cast<WORD>(width);
    image.height = static_cast<WORD>(height < 0 ? -height : height);
    return true;
}

// The slot of a held image of `context`, or null.
Image* heldImage(WORD context, WORD handle) {
    if (handle == 0 || handle > kMostImages || images[handle - 1].context == 0) {
        return nullptr;
    }
    Image& image = images[handle - 1];
    return context == 0 || image.context == context ? &image : nullptr;
}

}  // namespace

extern "C" WORD LibMain(win16::HINSTANCE, WORD, WORD, DWORD) {
    return 1;
}
extern "C" WORD WEP(WORD) {
    return 1;
}

// The image's handle, or 0 when the bitmap cannot be drawn or the table is full.
extern "C" WORD MAKEIMAGE(WORD imageContext, SEGPTR, SEGPTR packedBitmap) {
    Image made{imageContext, 0, 0};
    if (imageContext == 0 || packedBitmap == 0 || !isDrawableBitmap(packedBitmap, made)) {
        return 0;
    }
    for (WORD i = 0; i < kMostImages; ++i) {
        if (images[i].context == 0) {
            images[i] = made;
            return static_cast<WORD>(i + 1);
        }
    }
    return 0;
}

extern "C" WORD PREPAREBITMAP(SEGPTR, WORD, WORD, WORD) {
    return 1;
}

// 1 when the image was held by that context and is released now.
extern "C" WORD RELEASEIMAGE(WORD imageContext, WORD image) {
    Image* held = imageContext == 0 ? nullptr : heldImage(imageContext, image);
    if (held == nullptr) {
        return 0;
    }
    held->context = 0;
    return 1;
}

// 1 when the image is held.
extern "C" WORD DRAWIMAGE(WORD, WORD image, WORD, WORD, WORD) {
    return heldImage(0, image) != nullptr ? 1 : 0;
}
