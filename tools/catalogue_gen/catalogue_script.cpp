// The catalogue's resource script and the host stand-in's codes, written from the table's lines.
#include "catalogue_script.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace catalogue_script {
namespace {

namespace c = yx::catalogue;
using c::Family;
using c::Row;

// The word appears in error messages and, through CodesHeader, as a C++ namespace name, so it must
// remain a valid identifier.
const char* familyName(Family f) {
    return f == Family::Condition ? "condition" : f == Family::Action ? "action" : "expression";
}

[[noreturn]] void refuse(const Row& row, const std::string& why) {
    // A separator has no routine to name, so the message points to its family instead.
    const std::string line = row.separator
                                 ? std::string("a separator of the ") + familyName(row.family) + "s"
                                 : std::string("the ") + familyName(row.family) + " " + row.routine;
    throw TableError(line + ": " + why);
}

// `text` in double quotes, as both resource compilers read it alike.
std::string quoted(const Row& row, std::string_view text) {
    for (const char ch : text) {
        // The cast makes the range test independent of whether char is signed: byte 0xE9 compares
        // as 233 and is refused.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\' || byte < 0x20 || byte > 0x7E) {
            refuse(row,
                   "\"" + std::string(text) +
                       "\" holds a quote, a backslash or a byte outside printable ASCII, which "
                       "the resource script does not carry alike to both compilers");
        }
    }
    return "\"" + std::string(text) + "\"";
}

// Splits the row's menu path at each kPathSeparator. An empty path, or a leading, trailing or
// doubled separator, yields an empty part and is refused, so the result always has at least one
// element and add() can take back() unchecked.
std::vector<std::string> pathOf(const Row& row) {
    std::vector<std::string> parts;
    const std::string_view separator = c::kPathSeparator;
    std::string_view rest = row.menuPath;
    for (;;) {
        const std::size_t at = rest.find(separator);
        // When no separator is left, `at` is npos and substr takes the whole remainder as the last
        // part.
        parts.emplace_back(rest.substr(0, at));
        if (parts.back().empty()) {
            refuse(row, std::string("the menu path \"") + row.menuPath + "\" has an empty text");
        }
        if (at == std::string_view::npos) {
            return parts;
        }
        rest.remove_prefix(at + separator.size());
    }
}

std::string indent(std::size_t level) {
    return std::string(4 * level, ' ');
}

// One family's menu: its lines in table order, each popup opened at its first line and closed
// after its last.
class MenuWriter {
  public:
    // Leaves two blocks open, the menu and its untitled popup, which finish() closes. This is why
    // the indents below start at one or two levels above the depth of open_.
    explicit MenuWriter(Family family) {
        const c::Numbering& n = c::NumberingOf(family);
        out_ = std::to_string(n.menu) + " MENU\nBEGIN\n    POPUP \"\"\n    BEGIN\n";
        base_ = n.commandBase;
    }

    // Moves from the popups left open by the previous row to those this row needs, then writes the
    // item. With A and B open, a row whose path is A, C, Item keeps A, closes B, opens C and
    // writes Item at level 4, 16 spaces in.
    void add(const Row& row) {
        std::vector<std::string> popups = pathOf(row);
        // For an item the last path part is its own text; for a separator the whole path names
        // popups, so nothing is popped.
        const std::string text = row.separator ? std::string() : popups.back();
        if (!row.separator) {
            popups.pop_back();
        }
        // Counts the leading popups shared with the previous row; only what lies beyond them is
        // closed or opened.
        std::size_t common = 0;
        while (common < open_.size() && common < popups.size() && open_[common] == popups[common]) {
            ++common;
        }
        closeDownTo(common);
        while (open_.size() < popups.size()) {
            open(row, popups[open_.size()]);
        }
        const std::string at = indent(open_.size() + 2);
        out_ += row.separator ? at + "MENUITEM SEPARATOR\n"
                              : at + "MENUITEM " + quoted(row, text) + ", " +
                                    std::to_string(base_ + row.code) + "\n";
    }

    // Call once, after the last add(): it closes the remaining popups and then the constructor's
    // two blocks.
    std::string finish() {
        closeDownTo(0);
        return out_ + "    END\nEND\n";
    }

  private:
    void open(const Row& row, const std::string& popup) {
        // The title is pushed first so that joined() gives the full path including the new popup,
        // and so that its indent matches the one closeDownTo() uses for END.
        open_.push_back(popup);
        // A path already seen means the popup was closed and is now needed again, as with rows
        // under A, B, A. Equal titles under different parents have different paths and are
        // accepted.
        if (!seen_.insert(joined()).second) {
            refuse(row, "the popup \"" + joined() +
                            "\" is split: the lines of a popup must follow one another");
        }
        out_ += indent(open_.size() + 1) + "POPUP " + quoted(row, popup) + "\n" +
                indent(open_.size() + 1) + "BEGIN\n";
    }

    void closeDownTo(std::size_t level) {
        while (open_.size() > level) {
            // The indent is taken before the pop, while the popup still counts towards the depth.
            out_ += indent(open_.size() + 1) + "END\n";
            open_.pop_back();
        }
    }

    std::string joined() const {
        std::string path;
        for (const std::string& p : open_) {
            path += (path.empty() ? "" : c::kPathSeparator) + p;
        }
        return path;
    }

    unsigned base_ = 0;
    std::string out_;
    // Titles of the popups now open, outermost first.
    std::vector<std::string> open_;
    // Full paths of the popups opened so far in this menu; closing a popup does not remove its
    // path.
    std::set<std::string> seen_;
};

// The families in the order of a resource number of theirs.
std::vector<Family> familiesBy(c::Word c::Numbering::*number) {
    // Sorts a copy, so kFamilies keeps the order that CodesHeader uses.
    std::vector<Family> order(std::begin(c::kFamilies), std::end(c::kFamilies));
    std::sort(order.begin(), order.end(), [&](Family a, Family b) {
        return c::NumberingOf(a).*number < c::NumberingOf(b).*number;
    });
    return order;
}

// A family's items in code order.
std::vector<const Row*> itemsOf(Rows rows, Family family) {
    // The pointers refer into the caller's table, which must outlive the list.
    std::vector<const Row*> items;
    for (const Row& row : rows) {
        if (row.family == family && !row.separator) {
            items.push_back(&row);
        }
    }
    std::sort(items.begin(), items.end(),
              [](const Row* a, const Row* b) { return a->code < b->code; });
    return items;
}

}  // namespace

std::string Menus(Rows rows) {
    std::string out =
        "/* Generated by the build from the routine catalogue (editor/catalogue_table.inc): its "
        "menus. */\n";
    for (const Family f : familiesBy(&c::Numbering::menu)) {
        MenuWriter menu(f);
        // Each family makes its own pass, so rows of different families may be interleaved in the
        // table without splitting a popup.
        for (const Row& row : rows) {
            if (row.family == f) {
                menu.add(row);
            }
        }
        out += "\n" + menu.finish();
    }
    return out;
}

std::string DisplayStrings(Rows rows) {
    std::string out =
        "/* Generated by the build from the routine catalogue (editor/catalogue_table.inc): its "
        "display strings. */\nSTRINGTABLE\nBEGIN\n";
    bool first = true;
    for (const Family f : familiesBy(&c::Numbering::stringBase)) {
        out += first ? "" : "\n";
        first = false;
        for (const Row* row : itemsOf(rows, f)) {
            // The id is the family's base plus the routine's code: base 100 and code 3 would give
            // 103.
            out += "    " + std::to_string(c::NumberingOf(f).stringBase + row->code) + " " +
                   quoted(*row, row->display) + "\n";
        }
    }
    return out + "END\n";
}

std::string CodesHeader(Rows rows) {
    std::string out =
        "// Generated by the build from the routine catalogue (editor/catalogue_table.inc): the\n"
        "// routine codes that the host's event lines store for the Morphel object's conditions,\n"
        "// actions and expressions.\n#pragma once\n\n#include \"win16/windows.h\"\n\nnamespace "
        "vnhost {\n";
    for (const Family f : c::kFamilies) {
        out += "\nnamespace " + std::string(familyName(f)) + " {\n";
        for (const Row* row : itemsOf(rows, f)) {
            // The name is written unquoted and unchecked, so it must be a valid identifier, unique
            // within its family.
            out += "inline constexpr win16::WORD " + std::string(row->name) + " = " +
                   std::to_string(row->code) + ";\n";
        }
        out += "}  // namespace " + std::string(familyName(f)) + "\n";
    }
    return out + "\n}  // namespace vnhost\n";
}

}  // namespace catalogue_script
