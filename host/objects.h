// What the library does to other objects' records: reading a chosen object, wrapping 16-bit
// moves and marking a change for the host, and calling back into the host.
#pragma once

#include <cstdint>
#include <optional>

#include "host/records.h"

namespace yx {

// 16-bit sum that wraps, as every move and turn does.
constexpr std::int16_t add16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<WORD>(a) + static_cast<WORD>(b));
}
constexpr std::int16_t sub16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<WORD>(a) - static_cast<WORD>(b));
}
constexpr std::int16_t low16(DWORD parameter) {
    return static_cast<std::int16_t>(parameter);
}

// Another object's record, mapped for exactly the `range` that one use reads or writes. The
// mapping is the test that the object is there: a host must not destroy an object that the
// library still refers to, and a record that is gone all the same, or one that does not reach
// that far, is not live() and counts as no object, so it is never read or written. Like every
// mapping it holds only until the next call out of the library.
inline MappedRecord objectRecord(SEGPTR object, RecordRange range, win16::Access access) {
    return MappedRecord::ifLive(object, range, access);
}

// The object that `field` of the run object names, mapped as objectRecord maps it.
inline MappedRecord chosenObject(SEGPTR run, Field<SEGPTR> field, RecordRange range,
                                 win16::Access access) {
    return objectRecord(Get(run, field), range, access);
}

// True when `object` is there for the `range` that its use needs.
inline bool isLive(SEGPTR object, RecordRange range) {
    return objectRecord(object, range, win16::Access::Read).live();
}

// Writes the fields given (a field, its value, the next field...) and sets both change marks, as
// every move or turn does, also a move of 0: one stretch of accesses to the record.
template <class... FieldsAndValues>
void setAndMarkChanged(const MappedRecord& object, FieldsAndValues... fieldsAndValues) {
    object.setAll(fieldsAndValues..., object_header::changeFlagA, std::uint8_t{1},
                  object_header::changeFlagB, std::uint8_t{1});
}
inline void markChanged(const MappedRecord& object) {
    setAndMarkChanged(object);
}
// The same for one field that `change` makes from its value.
template <class T, class Change>
void changeAndMarkChanged(const MappedRecord& object, Field<T> f, Change change) {
    object.change(f, change, object_header::changeFlagA, std::uint8_t{1},
                  object_header::changeFlagB, std::uint8_t{1});
}

// The host's callbacks, always through the run header of the run object in hand, and not made
// past kMostNestedCallbacks (host/records.h): raiseEvent then raises nothing and
// getExpressionParameter gives 0. The host may destroy that very Morphel object from inside
// either of them: each maps the run object again when the host returns, and tells whether it is
// still there. When it is not, nothing of it may be read or written any more, and the caller
// stops at once.
[[nodiscard]] bool raiseEvent(SEGPTR run, WORD conditionCode, std::int32_t parameter);
// The parameter's value, or none when the run object is gone.
[[nodiscard]] std::optional<std::int32_t> getExpressionParameter(SEGPTR run,
                                                                 DWORD expressionContext);

}  // namespace yx
