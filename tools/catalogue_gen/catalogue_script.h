// What the build writes from the routine catalogue's table for what cannot include it: the
// catalogue's menus and display strings as resource script, which both resource compilers
// include from resources/YXACTIVE.rc, and the host stand-in's routine codes as a C++ header.
// Each takes the table's lines (the module's are yx::catalogue::kRows).
#pragma once

#include <span>
#include <stdexcept>
#include <string>

#include "editor/catalogue.h"

namespace catalogue_script {

using Rows = std::span<const yx::catalogue::Row>;

// A table that the script cannot carry: a popup whose lines do not follow one another, an empty
// text in a menu path, a text with a quote, a backslash or a byte outside printable ASCII. The
// message names the line's routine (or the separator's family).
class TableError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Each family's menu resource, in the order of their numbers: one popup with an empty title that
// holds the family's lines in table order, each popup opened at its first line.
std::string Menus(Rows rows);
// One string table with each family's display strings, in code order.
std::string DisplayStrings(Rows rows);
// vnhost::condition, ::action and ::expression, each code under its name.
std::string CodesHeader(Rows rows);

}  // namespace catalogue_script
