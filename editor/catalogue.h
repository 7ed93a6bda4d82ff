// The routine catalogue as constant data: for each family its menu, command and string numbering
// and, for each item in code order, the flags and parameter types of its RoutineInfo.
#pragma once

#include "host/records.h"
#include "resource_ids.h"

namespace yx::catalogue {

// Parameter types of conditions and actions; expressions number theirs apart.
inline constexpr WORD kNone = 0;
inline constexpr WORD kObject = 1;
inline constexpr WORD kInteger = 22;
inline constexpr WORD kText = 45;
inline constexpr WORD kExpressionInteger = 1;
// The state conditions, which give the current state whenever the host tests them.
inline constexpr WORD kStateCondition = 0x220;

struct Item {
    WORD flags;
    WORD param1;
    WORD param2;
};

inline constexpr Item kConditions[kConditionCount] = {{kStateCondition, kNone, kNone},
                                                      {kStateCondition, kNone, kNone},
                                                      {kStateCondition, kNone, kNone},
                                                      {0, kInteger, kNone},
                                                      {0, kNone, kNone}};

inline constexpr Item kActions[kActionCount] = {
    {0, kObject, kNone},  {0, kObject, kNone},  {0, kInteger, kInteger}, {0, kNone, kNone},
    {0, kInteger, kNone}, {0, kInteger, kNone}, {0, kNone, kNone},       {0, kNone, kNone},
    {0, kText, kNone},    {0, kNone, kNone},    {0, kNone, kNone},       {0, kNone, kNone},
    {0, kText, kNone},    {0, kInteger, kNone}, {0, kInteger, kNone},    {0, kObject, kObject},
    {0, kObject, kNone},  {0, kObject, kNone},  {0, kInteger, kNone},    {0, kText, kNone},
    {0, kNone, kNone},    {0, kNone, kNone},    {0, kNone, kNone},       {0, kNone, kNone}};

inline constexpr Item kExpressions[kExpressionCount] = {
    {0, kNone, kNone}, {0, kNone, kNone}, {0, kExpressionInteger, kNone},
    {0, kNone, kNone}, {0, kNone, kNone}, {0, kNone, kNone},
    {0, kNone, kNone}, {0, kNone, kNone}, {0, kNone, kNone},
    {0, kNone, kNone}};

struct Family {
    WORD menu;         // menu resource
    WORD commandBase;  // menu command of code 0
    WORD stringBase;   // display string of code 0
    WORD count;
};

inline constexpr Family kConditionFamily{IDM_CONDITIONS, 26000, IDS_CONDITION_BASE,
                                         kConditionCount};
inline constexpr Family kActionFamily{IDM_ACTIONS, 25000, IDS_ACTION_BASE, kActionCount};
inline constexpr Family kExpressionFamily{IDM_EXPRESSIONS, 27000, IDS_EXPRESSION_BASE,
                                          kExpressionCount};

}  // namespace yx::catalogue
