// The module-definition parser: one statement per line, keywords in upper case.
#include "module_definition.h"

#include <charconv>
#include <set>
#include <sstream>

namespace nelink {
namespace {

// Turns the text of a .def file into a ModuleDefinition in one pass and stops at the first bad
// line with a DefinitionError. Parser::parse cuts the text into lines, sets the comment after ';'
// aside in note_ and hands the rest to statement, which picks a reader by the first word. EXPORTS
// and IMPORTS only set section_; a line that starts with no keyword is then read as an entry of
// that section, until another statement clears it. The two Require functions judge the finished
// result, since modules and import lists go through the same parser.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Returns a view into the caller's text, so that text must outlive it. The carriage return is
// stripped too, which keeps it out of notes in files with CRLF line ends.
std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Compares ASCII ranges directly, so the locale has no say. The empty test must come first,
// because s[0] is read right after it.
bool isIdentifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) {
        return false;
    }
    for (char c : s) {
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// One object parses one text: parse moves def_ out, while the sets of seen ordinals and names keep
// their contents.
class Parser {
  public:
    explicit Parser(std::string_view fileName) : file_(fileName) {}

    ModuleDefinition parse(std::string_view text) {
        std::size_t number = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // A last line without a newline leaves end at npos; the whole rest is then removed,
            // which ends the loop.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++number;
            line_ = number;
            const std::size_t semicolon = line.find(';');
            note_ = semicolon == std::string_view::npos ? std::string_view()
                                                        : trimmed(line.substr(semicolon + 1));
            statement(line.substr(0, semicolon));
        }
        return std::move(def_);
    }

  private:
    std::string file_;
    std::size_t line_ = 0;
    std::string_view note_;
    std::string section_;
    ModuleDefinition def_;
    // These two sets span the whole file, so a duplicate is caught even when EXPORTS appears
    // twice.
    std::set<std::uint16_t> ordinals_;
    std::set<std::string> exportNames_;

    std::string where() const { return file_ + ":" + std::to_string(line_); }

    [[noreturn]] void fail(const std::string& why) const {
        throw DefinitionError(where() + ": " + why);
    }

    // Reads a decimal number from `least` to 65535. Parsing into 32 bits lets 70000 be read and
    // then refused instead of wrapping to 4464. The end test refuses trailing characters, as in
    // "12x", and empty text fails in from_chars.
    std::uint16_t number(std::string_view text, std::uint32_t least, std::string_view what) const {
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < least ||
            value > 0xFFFF) {
            fail("cannot read the " + std::string(what) + " '" + std::string(text) + "'");
        }
        return static_cast<std::uint16_t>(value);
    }

    // Keywords are tested before the section, so a line in EXPORTS whose first word is DATA is
    // taken as the DATA statement and ends the list. Blank and comment-only lines leave the
    // section as it is.
    void statement(std::string_view line) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) {
            return;
        }
        const std::string& keyword = w[0];
        if (keyword == "EXPORTS" || keyword == "IMPORTS") {
            section_ = keyword;
            if (w.size() > 1) {
                fail("write each entry of " + keyword + " on a line of its own");
            }
        } else if (keyword == "LIBRARY" || keyword == "NAME") {
            one(w, def_.library);
            def_.application = keyword == "NAME";
        } else if (keyword == "EXETYPE") {
            one(w, def_.exeType);
        } else if (keyword == "DESCRIPTION") {
            description(line);
        } else if (keyword == "CODE" || keyword == "DATA") {
            section_.clear();
            (keyword == "CODE" ? def_.code : def_.data).assign(w.begin() + 1, w.end());
        } else if (keyword == "HEAPSIZE" || keyword == "STACKSIZE") {
            section_.clear();
            if (w.size() != 2) {
                fail(keyword + " takes one number");
            }
            (keyword == "HEAPSIZE" ? def_.heapSize : def_.stackSize) = number(w[1], 0, "size");
        } else if (section_ == "EXPORTS") {
            exportLine(w);
        } else if (section_ == "IMPORTS") {
            importLine(line);
        } else {
            fail("unknown statement " + keyword);
        }
    }

    void one(const std::vector<std::string>& w, std::string& into) {
        section_.clear();
        if (w.size() != 2) {
            fail(w[0] + " takes one name");
        }
        into = w[1];
    }

    // Takes the text between the first and the last quote, so 'Bob's tool' keeps its apostrophe. A
    // single quote makes open equal close and is refused; '' gives an empty description.
    void description(std::string_view line) {
        section_.clear();
        const std::size_t open = line.find('\'');
        const std::size_t close = line.rfind('\'');
        if (open == std::string_view::npos || close == open) {
            fail("DESCRIPTION takes a text in single quotes");
        }
        def_.description = std::string(line.substr(open + 1, close - open - 1));
    }

    void exportLine(const std::vector<std::string>& w) {
        ExportDefinition e;
        e.name = w[0];
        // The word count is tested before w[1] and w[2] are indexed. "FOO @ 5" fails here, since
        // its second word is a bare "@"; "FOO @5" passes on "5".
        if (!isIdentifier(e.name) || w.size() < 2 || w.size() > 3 || w[1].size() < 2 ||
            w[1][0] != '@' || (w.size() == 3 && w[2] != "RESIDENTNAME")) {
            fail("cannot read the export line; write NAME @ORDINAL [RESIDENTNAME]");
        }
        e.ordinal = number(std::string_view(w[1]).substr(1), 1, "ordinal");
        e.residentName = w.size() == 3;
        if (!ordinals_.insert(e.ordinal).second) {
            fail("ordinal " + std::to_string(e.ordinal) + " is exported twice");
        }
        if (!exportNames_.insert(e.name).second) {
            fail("export " + e.name + " is named twice");
        }
        def_.exports.push_back(e);
    }

    // Works on the raw line, not on words, so that "f=MOD.5" and "f = MOD.5" read the same: name
    // f, module MOD, ordinal 5.
    void importLine(std::string_view line) {
        const std::size_t equals = line.find('=');
        const std::vector<std::string> left = words(line.substr(0, equals));
        const std::vector<std::string> right = equals == std::string_view::npos
                                                   ? std::vector<std::string>{}
                                                   : words(line.substr(equals + 1));
        // Without an equals sign, or with more than one word to its right, dot stays npos, and the
        // test below fails before right[0] is touched.
        const std::size_t dot = right.size() == 1 ? right[0].find('.') : std::string::npos;
        if (left.size() != 1 || !isIdentifier(left[0]) || dot == std::string::npos ||
            !isIdentifier(right[0].substr(0, dot))) {
            fail("cannot read the import line; write NAME = MODULE.ORDINAL");
        }
        def_.imports.push_back(ImportDefinition{left[0], right[0].substr(0, dot),
                                                number(right[0].substr(dot + 1), 1, "ordinal"),
                                                where(), std::string(note_)});
    }
};

}  // namespace

ModuleDefinition ParseModuleDefinition(std::string_view text, std::string_view fileName) {
    return Parser(fileName).parse(text);
}

// A NAME line satisfies this as well, because it fills the same library field.
void RequireModule(const ModuleDefinition& def, std::string_view fileName) {
    if (def.library.empty() || def.exports.empty()) {
        throw DefinitionError(std::string(fileName) + ": no LIBRARY line or no EXPORTS");
    }
}

void RequireImportList(const ModuleDefinition& def, std::string_view fileName) {
    if (!def.library.empty() || !def.exports.empty()) {
        throw DefinitionError(std::string(fileName) + ": an import list holds IMPORTS lines only");
    }
}

}  // namespace nelink
