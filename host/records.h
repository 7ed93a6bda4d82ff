// The records and routine types that cross the border between the host and the library: the
// object header at the start of every run object, the host's run header with its two callbacks,
// the registration record, and the shape of every routine family. This is the one place where
// their offsets and sizes are written; the host stand-in reads the same header.
#pragma once

#include <cstdint>
#include <tuple>

#include "editor/catalogue.h"
#include "host/far_memory.h"

namespace yx {

using win16::FARPROC;

// One field of a record, at a byte offset from the record's start, read and written
// little-endian through a far span.
template <class T>
struct Field {
    DWORD offset;
};

// A run of bytes inside a record.
struct ByteField {
    DWORD offset;
    DWORD size;
};

template <class T>
constexpr DWORD End(Field<T> f) {
    return f.offset + sizeof(T);
}
constexpr DWORD End(ByteField f) {
    return f.offset + f.size;
}

// One field on its own: the field's bytes are checked and read or written.
template <class T>
T Get(SEGPTR record, Field<T> f) {
    return FarSpan::loadOne<T>(record, f.offset);
}

template <class T>
void Set(SEGPTR record, Field<T> f, T value) {
    FarSpan::storeOne(record, f.offset, value);
}

// The bytes from `first` up to `end` of a record: what one use of it reads or writes.
struct RecordRange {
    DWORD first;
    DWORD end;
};

// A record's range mapped once, for a stretch of code that touches several of its fields and
// calls no one in between (a call out may free the record; map it again after one).
class MappedRecord {
  public:
    // No record: not live().
    MappedRecord() = default;
    MappedRecord(SEGPTR record, DWORD size, win16::Access access)
        : MappedRecord(FarSpan::map(record, 0, size, access), 0) {}
    MappedRecord(SEGPTR record, RecordRange range, win16::Access access)
        : MappedRecord(FarSpan::map(record, range.first, range.end - range.first, access),
                       range.first) {}
    // The range when the record is there and reaches that far, else a record that is not
    // live(); never faults.
    static MappedRecord ifLive(SEGPTR record, RecordRange range, win16::Access access) {
        return MappedRecord(
            FarSpan::mapIfLive(record, range.first, range.end - range.first, access), range.first);
    }
    // The same through `test`, for a pass over many records.
    static MappedRecord ifLive(RecordTest& test, SEGPTR record, RecordRange range) {
        return MappedRecord(test.mapIfLive(record, range.first, range.end - range.first),
                            range.first);
    }

    bool live() const { return span_.live(); }
    template <class T>
    T get(Field<T> f) const {
        return span_.load<T>(f.offset - first_);
    }
    template <class T>
    void set(Field<T> f, T value) const {
        span_.store(f.offset - first_, value);
    }
    // Several fields read, or written (a field, its value, the next field...), as one stretch
    // of accesses: in the 16-bit build the record's segment is made current once for them all.
    template <class... T>
    std::tuple<T...> getAll(Field<T>... f) const {
        const bool near = span_.select();
        return std::tuple<T...>{span_.loadSelected<T>(near, f.offset - first_)...};
    }
    template <class... FieldsAndValues>
    void setAll(FieldsAndValues... fieldsAndValues) const {
        storeSelected(span_.select(), fieldsAndValues...);
    }
    // A field read and written back as `change` makes it, and further fields written, in one
    // stretch.
    template <class T, class Change, class... FieldsAndValues>
    void change(Field<T> f, Change change, FieldsAndValues... fieldsAndValues) const {
        const bool near = span_.select();
        const T value = change(span_.loadSelected<T>(near, f.offset - first_));
        storeSelected(near, f, value, fieldsAndValues...);
    }
    // A run of bytes of the record, as a span of its own.
    const FarSpan& span() const { return span_; }
    DWORD first() const { return first_; }

  private:
    MappedRecord(FarSpan span, DWORD first) : span_(span), first_(first) {}
    void storeSelected(bool) const {}
    template <class T, class... Rest>
    void storeSelected(bool near, Field<T> f, T value, Rest... rest) const {
        span_.storeSelected(near, f.offset - first_, value);
        storeSelected(near, rest...);
    }
    FarSpan span_;
    DWORD first_ = 0;
};

// The host's header at the start of every run object. Fields past the shared 132 bytes exist in
// the records of the objects that the library moves, turns or records.
namespace object_header {
inline constexpr DWORD kSize = 132;
inline constexpr Field<SEGPTR> runHeader{6};
inline constexpr Field<std::int16_t> x{62};
inline constexpr Field<std::int16_t> y{66};
inline constexpr Field<std::int16_t> hotSpotX{68};
inline constexpr Field<std::int16_t> hotSpotY{70};
inline constexpr Field<std::int32_t> fixedValue{128};
inline constexpr Field<std::int16_t> direction{150};
inline constexpr Field<std::uint8_t> changeFlagA{158};
inline constexpr Field<std::uint8_t> changeFlagB{159};
// How far the record of an object that the library moves must reach.
inline constexpr DWORD kMovableExtent = End(changeFlagB);

// What each use of another object's record reads or writes, and so what it checks.
inline constexpr RecordRange kPosition{x.offset, End(y)};
inline constexpr RecordRange kPositionAndDirection{x.offset, End(direction)};
inline constexpr RecordRange kHotSpot{hotSpotX.offset, End(hotSpotY)};
inline constexpr RecordRange kFixedValue{fixedValue.offset, End(fixedValue)};
// A moved, turned or recorded object: its position up to both change marks.
inline constexpr RecordRange kMovable{x.offset, kMovableExtent};
}  // namespace object_header

// The host's run-time record; the library uses its two callbacks and nothing else.
namespace run_header {
inline constexpr Field<FARPROC> raiseEvent{762};
inline constexpr Field<FARPROC> getExpressionParameter{774};
inline constexpr DWORD kUsedExtent = End(getExpressionParameter);
}  // namespace run_header

// The registration record that GETRUNOBJECTINFOS fills.
namespace run_infos {
inline constexpr DWORD kSize = 32;
inline constexpr Field<SEGPTR> conditionTable{0};
inline constexpr Field<SEGPTR> actionTable{4};
inline constexpr Field<SEGPTR> expressionTable{8};
inline constexpr Field<WORD> conditionCount{12};
inline constexpr Field<WORD> actionCount{14};
inline constexpr Field<WORD> expressionCount{16};
inline constexpr Field<WORD> editRecordSize{18};
inline constexpr Field<WORD> hostField20{20};
inline constexpr Field<std::uint8_t> hostField22{22};
inline constexpr Field<std::uint8_t> hostField23{23};  // the library leaves it alone
inline constexpr Field<WORD> hostField24{24};
inline constexpr Field<DWORD> identifier{26};
inline constexpr Field<WORD> hostField30{30};
static_assert(End(hostField30) == kSize);
}  // namespace run_infos

// The description of one condition, action or expression, read by the host through a far
// pointer into the library's data.
namespace routine_info {
inline constexpr DWORD kSize = 12;
inline constexpr Field<WORD> code{0};
inline constexpr Field<WORD> flags{2};
inline constexpr Field<WORD> paramType1{4};
inline constexpr Field<WORD> paramType2{6};
inline constexpr Field<WORD> titleId1{8};
inline constexpr Field<WORD> titleId2{10};
static_assert(End(titleId2) == kSize);
}  // namespace routine_info

// The authoring editor's records that the editor entry points read or write.
namespace edit_structure {
inline constexpr DWORD kSize = 12;
inline constexpr Field<WORD> width{8};
inline constexpr Field<WORD> height{10};
}  // namespace edit_structure

namespace object_rect {  // the platform's RECT
inline constexpr Field<std::int16_t> left{0};
inline constexpr Field<std::int16_t> top{2};
inline constexpr Field<std::int16_t> right{4};
inline constexpr Field<std::int16_t> bottom{6};
inline constexpr DWORD kSize = End(bottom);
}  // namespace object_rect

namespace editor_view {
inline constexpr Field<WORD> imageContext{2};
inline constexpr Field<WORD> drawTarget{6};
inline constexpr DWORD kUsedExtent = End(drawTarget);
}  // namespace editor_view

namespace draw_position {
inline constexpr Field<std::int16_t> x{0};
inline constexpr Field<std::int16_t> y{2};
inline constexpr DWORD kSize = End(y);
}  // namespace draw_position

namespace size_record {
inline constexpr Field<WORD> width{4};
inline constexpr Field<WORD> height{6};
inline constexpr DWORD kUsedExtent = End(height);
}  // namespace size_record

namespace setup_context {
inline constexpr Field<SEGPTR> services{4};
inline constexpr DWORD kUsedExtent = End(services);
}  // namespace setup_context

namespace editor_services {
inline constexpr Field<FARPROC> showHelp{566};
inline constexpr DWORD kUsedExtent = End(showHelp);
}  // namespace editor_services

// The image descriptor that EDITORDISPLAY hands the run-time library: 24 bytes, of which the
// library clears bytes 16 to 23 and sets nothing else.
namespace image_descriptor {
inline constexpr DWORD kSize = 24;
inline constexpr ByteField cleared{16, 8};
}  // namespace image_descriptor

// The header of a packed bitmap, as a bitmap resource holds it.
namespace bitmap_info {
inline constexpr Field<DWORD> width{4};
inline constexpr Field<DWORD> height{8};
inline constexpr Field<WORD> bitCount{14};
inline constexpr DWORD kUsedExtent = End(bitCount);
}  // namespace bitmap_info

// The routine families, with their argument and result widths in call order.
using ConditionRoutine = DWORD(SEGPTR run, DWORD first, DWORD second);  // 1 or 0
using ActionRoutine = WORD(SEGPTR run, DWORD first, DWORD second);      // 0
using ExpressionRoutine = DWORD(SEGPTR run, DWORD expressionContext);
using RunObjectRoutine = WORD(SEGPTR run);

// The host's two callbacks. raiseEvent's result is not used by the library.
using RaiseEventCallback = void(SEGPTR run, WORD conditionCode, DWORD parameter);
using GetExpressionParameterCallback = DWORD(SEGPTR run, WORD zero, DWORD expressionContext);
// How deep the library's calls back into the host nest in one task: a callback made from inside
// this many others of the same task is not made (raiseEvent raises nothing, the parameter reads
// as 0), so that an event line that raises the event it answers ends. Chosen from the room of
// the 16-bit build's private stack (win16/private_stack.h), so that both builds stop at the same
// depth.
inline constexpr int kMostNestedCallbacks = 4;
// The authoring editor's help service: a file name and the words 1, 0, 1; its result is ignored.
using ShowHelpCallback = WORD(SEGPTR fileName, WORD, WORD, WORD);

// The host's run-time library routines that draw the frame-editor picture.
using MakeImageRoutine = WORD(WORD imageContext, SEGPTR descriptor, SEGPTR packedBitmap);
using PrepareBitmapRoutine = WORD(SEGPTR packedBitmap, WORD imageContext, WORD, WORD);
using ReleaseImageRoutine = WORD(WORD imageContext, WORD image);
using DrawImageRoutine = WORD(WORD drawTarget, WORD image, WORD x, WORD y, WORD mode);

}  // namespace yx
