// The routine catalogue as constant data, read from its one table (editor/catalogue_table.inc):
// every line of the table as a Row, each family's numbering (menu, menu commands, display
// strings, count), and what follows from the table, checked here when the module is compiled.
// Nothing here reaches the module's binary but the numbers that its code uses.
#pragma once

#include <cstdint>

#include "resources/resource_ids.h"

namespace yx::catalogue {

using Word = std::uint16_t;

enum class Family : std::uint8_t { Condition, Action, Expression };
inline constexpr Family kFamilies[] = {Family::Condition, Family::Action, Family::Expression};

// Parameter types of conditions and actions; expressions number theirs apart.
inline constexpr Word kNone = 0;
inline constexpr Word kObject = 1;
inline constexpr Word kInteger = 22;
inline constexpr Word kText = 45;
inline constexpr Word kExpressionInteger = 1;
// The state conditions, which give the current state whenever the host tests them.
inline constexpr Word kStateCondition = 0x220;

// One line of the table: an item, or a separator line in the popup at `menuPath`.
struct Row {
    Family family;
    bool separator;
    Word code;
    const char* name;      // the code's name in the host stand-in
    const char* routine;   // the exported routine
    const char* menuPath;  // the popups and the item's text, joined by kPathSeparator
    const char* display;
    Word flags;
    Word param1;
    Word param2;
};

inline constexpr const char* kPathSeparator = " > ";

// clang-format off
inline constexpr Row kRows[] = {
#define YX_ITEM(family, code, name, routine, path, display, flags, first, second) \
    {Family::family, false, code, #name, #routine, path, display, flags, first, second},
#define YX_CONDITION(...) YX_ITEM(Condition, __VA_ARGS__)
#define YX_ACTION(...) YX_ITEM(Action, __VA_ARGS__)
#define YX_EXPRESSION(...) YX_ITEM(Expression, __VA_ARGS__)
#define YX_SEPARATOR(family, path) {Family::family, true, 0, "", "", path, "", 0, 0, 0},
#include "editor/catalogue_table.inc"
#undef YX_SEPARATOR
#undef YX_EXPRESSION
#undef YX_ACTION
#undef YX_CONDITION
#undef YX_ITEM
};
// clang-format on

constexpr bool SameText(const char* a, const char* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

constexpr Word CountOf(Family family) {
    Word count = 0;
    for (const Row& r : kRows) {
        count += !r.separator && r.family == family ? 1 : 0;
    }
    return count;
}

// The item of `family` with `code`; the table's checks below make it exist for every code
// below CountOf(family).
constexpr const Row& RowOf(Family family, Word code) {
    for (const Row& r : kRows) {
        if (!r.separator && r.family == family && r.code == code) {
            return r;
        }
    }
    return kRows[0];
}

// The code of `routine` in `family`; 0xFFFF when the family has no such routine.
constexpr Word CodeOf(Family family, const char* routine) {
    for (const Row& r : kRows) {
        if (!r.separator && r.family == family && SameText(r.routine, routine)) {
            return r.code;
        }
    }
    return 0xFFFF;
}

// Where a family's items are found: its menu resource, the menu command and the display string
// of code 0, and how many items it has.
struct Numbering {
    Word menu;
    Word commandBase;
    Word stringBase;
    Word count;
};

inline constexpr Numbering kConditionNumbering{IDM_CONDITIONS, IDM_CONDITION_COMMAND_BASE,
                                               IDS_CONDITION_BASE, CountOf(Family::Condition)};
inline constexpr Numbering kActionNumbering{IDM_ACTIONS, IDM_ACTION_COMMAND_BASE, IDS_ACTION_BASE,
                                            CountOf(Family::Action)};
inline constexpr Numbering kExpressionNumbering{IDM_EXPRESSIONS, IDM_EXPRESSION_COMMAND_BASE,
                                                IDS_EXPRESSION_BASE, CountOf(Family::Expression)};

constexpr const Numbering& NumberingOf(Family family) {
    return family == Family::Condition ? kConditionNumbering
           : family == Family::Action  ? kActionNumbering
                                       : kExpressionNumbering;
}

// What the table must hold, checked when the module is compiled.
namespace checks {

constexpr bool EveryCodeOnce() {
    for (const Family f : kFamilies) {
        for (Word code = 0; code < CountOf(f); ++code) {
            int found = 0;
            for (const Row& r : kRows) {
                found += !r.separator && r.family == f && r.code == code ? 1 : 0;
            }
            if (found != 1) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool NamesAndRoutinesOnce() {
    for (const Row& a : kRows) {
        for (const Row& b : kRows) {
            if (&a != &b && !a.separator && !b.separator &&
                (SameText(a.routine, b.routine) ||
                 (a.family == b.family && SameText(a.name, b.name)))) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool StartsWith(const char* text, const char* prefix) {
    for (; *prefix != 0; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

constexpr bool RoutinesNameTheirFamily() {
    for (const Row& r : kRows) {
        const char* prefix = r.family == Family::Condition ? "CND"
                             : r.family == Family::Action  ? "ACT"
                                                           : "EXP";
        if (!r.separator && !StartsWith(r.routine, prefix)) {
            return false;
        }
    }
    return true;
}

constexpr int Placeholders(const char* text) {
    int count = 0;
    for (; *text != 0; ++text) {
        count += text[0] == '%' && text[1] == 's' ? 1 : 0;
    }
    return count;
}

// "01" and a %s for each parameter, or "00" and none; an expression's name ends with "(".
constexpr bool DisplayStringsFitTheirParameters() {
    for (const Row& r : kRows) {
        if (r.separator) {
            continue;
        }
        const int parameters = (r.param1 != kNone ? 1 : 0) + (r.param2 != kNone ? 1 : 0);
        if (r.family == Family::Expression) {
            const char* end = r.display;
            while (*end != 0) {
                ++end;
            }
            if (end == r.display || end[-1] != '(') {
                return false;
            }
        } else if (!StartsWith(r.display, parameters > 0 ? "01" : "00") ||
                   Placeholders(r.display) != parameters) {
            return false;
        }
    }
    return true;
}

// Each family's menu commands and display strings stay clear of every other family's.
constexpr bool NumbersApart() {
    for (const Family a : kFamilies) {
        for (const Family b : kFamilies) {
            const Numbering& x = NumberingOf(a);
            const Numbering& y = NumberingOf(b);
            const auto clear = [](Word first, Word count, Word other, Word otherCount) {
                return first + count <= other || other + otherCount <= first;
            };
            if (a != b && !(clear(x.commandBase, x.count, y.commandBase, y.count) &&
                            clear(x.stringBase, x.count, y.stringBase, y.count))) {
                return false;
            }
        }
    }
    return true;
}

static_assert(EveryCodeOnce(), "each family's codes run from 0 up, each on one line");
static_assert(NumbersApart(), "no two families share a menu command or a display string");
static_assert(NamesAndRoutinesOnce(), "each routine, and each code's name, on one line");
static_assert(RoutinesNameTheirFamily(),
              "conditions are CND..., actions ACT..., expressions EXP...");
static_assert(DisplayStringsFitTheirParameters(),
              "a display string opens with 01 and has a %s for each parameter, or opens with 00 "
              "and has none; an expression's ends with (");

}  // namespace checks
}  // namespace yx::catalogue

namespace yx {

inline constexpr std::uint16_t kConditionCount = catalogue::kConditionNumbering.count;
inline constexpr std::uint16_t kActionCount = catalogue::kActionNumbering.count;
inline constexpr std::uint16_t kExpressionCount = catalogue::kExpressionNumbering.count;

// Condition codes that the library raises through raiseEvent.
inline constexpr std::uint16_t kPatternEventCode =
    catalogue::CodeOf(catalogue::Family::Condition, "CNDPATTERNEVENT");
inline constexpr std::uint16_t kPatternEndCode =
    catalogue::CodeOf(catalogue::Family::Condition, "CNDPATTERNEND");
static_assert(kPatternEventCode < kConditionCount && kPatternEndCode < kConditionCount);

}  // namespace yx
