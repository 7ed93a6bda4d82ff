// The lint of pattern text. It reads a text as the pattern language has it: a command character
// takes the run of number characters after it, only seven lower-case letters act, a number keeps
// its first characters, a value is a sign and leading digits wrapped to 16 bits, a group ends at
// its first ")" and keeps its first characters, and the player stops at anything but "(" where a
// group should open.
#include "morphel/lint.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "host/run_data.h"
#include "pattern/interpreter.h"

namespace morphel {
namespace {

// The limits come from the run-time headers, so that the lint cuts numbers, groups and files where
// those headers say.
constexpr std::size_t kNumberCapacity = yx::kNumberCapacity;
constexpr std::size_t kGroupCapacity = yx::run_data::kCommandCapacity;
constexpr std::size_t kLargestText = yx::run_data::kLargestText;
constexpr char kCtrlZ = 26;
constexpr std::size_t kNone = std::string::npos;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// A sign counts wherever it stands, so "5-3" is a single run of number characters; judgeNumber
// decides how much of it is used.
bool isNumberCharacter(char c) {
    return isDigit(c) || c == '+' || c == '-';
}
// The letters are also spelled out in judgeIdle's message, and effect words its text by them; a
// change here must be carried to both.
bool acts(char c) {
    return c == 'a' || c == 'b' || c == 'd' || c == 'e' || c == 'l' || c == 'r' || c == 'u';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// What a command does with its value, for messages: "moves 1", "raises event 0".
std::string effect(char command, long long n) {
    // The default covers d, l, r and u, the acting letters that move.
    const std::string v = std::to_string(n);
    switch (command) {
        case 'a':
            return "sets the direction to " + v;
        case 'b':
            return "turns by " + v;
        case 'e':
            return "raises event " + v;
        default:
            return "moves " + v;
    }
}

// One command text, read as the interpreter reads it, inside a pattern's group or as a whole
// "Run Command" text.
class CommandReader {
  public:
    // The text and both result lists are held by reference and must outlive the reader. Group 0
    // means a whole command text outside any group; groups in a pattern count from 1.
    CommandReader(const std::string& text, std::string where, int group,
                  std::vector<LintFinding>& findings, std::vector<IgnoredBytes>& ignored)
        : text_(text),
          where_(std::move(where)),
          group_(group),
          findings_(findings),
          ignored_(ignored) {}

    // Each byte that is not a number character closes the command before it. The loop runs on to i
    // == to so that the last command is judged too, and i < to keeps that extra pass from reading
    // a byte. For "r5d" the calls are judge(kNone, 0, 0), judge(0, 1, 2) for "r5" and judge(2, 3,
    // 3) for a bare "d".
    void read(std::size_t from, std::size_t to) {
        std::size_t pending = kNone;
        std::size_t number = from;
        for (std::size_t i = from; i <= to; ++i) {
            if (i < to && isNumberCharacter(text_[i])) {
                continue;
            }
            judge(pending, number, i);
            pending = i;
            number = i + 1;
        }
    }

  private:
    // The kind is the key by which folded groups findings, so two findings that should be told
    // separately need different kinds. The place is an offset in the whole text, not in the group.
    void find(std::size_t i, const std::string& kind, const std::string& message) {
        const std::string place = where_ + " " + std::to_string(i);
        findings_.push_back(
            LintFinding{LintFinding::Topic::Bytes, i, place, kind, place + ": " + message});
    }
    void ignore(std::size_t from, std::size_t to) {
        if (to > from) {
            ignored_.push_back(IgnoredBytes{from, to - from});
        }
    }
    std::string written(std::size_t from, std::size_t to) const {
        return text_.substr(from, to - from);
    }
    bool inGroup() const { return group_ > 0; }
    std::string groupWord() const { return "group " + std::to_string(group_); }

    // The command at `command` (kNone: none yet) and its number, the bytes [number, end).
    void judge(std::size_t command, std::size_t number, std::size_t end) {
        const bool hasNumber = end > number;
        // Only the first call from read has no command, and then there is something to report only
        // if the text starts with number characters.
        if (command == kNone) {
            if (hasNumber) {
                ignore(number, end);
                find(number, "number-first",
                     "the number " + written(number, end) +
                         " has no command letter before it: "
                         "it does nothing");
            }
        } else if (acts(text_[command])) {
            judgeNumber(command, number, end);
        } else {
            // The command byte and its number are both recorded as ignored, even where judgeIdle
            // finds nothing worth saying, as with a lone blank.
            ignore(command, end);
            judgeIdle(command, number, end);
        }
        // Kept for the next call, where a blank needs to know whether the command before it acts
        // and had no number. The kNone test must come first, because it is no index into the text.
        previousActs_ = command != kNone && acts(text_[command]);
        previousBare_ = !hasNumber;
        previous_ = command;
    }

    // The first matching branch wins, so the order matters: an upper-case form of a real command
    // gets its hint before the general letter message. A blank without a number, and a parenthesis
    // without one outside a group, are passed over in silence.
    void judgeIdle(std::size_t command, std::size_t number, std::size_t end) {
        const char c = text_[command];
        const bool hasNumber = end > number;
        const std::string drops =
            hasNumber ? ", and the number " + written(number, end) + " after it is dropped" : "";
        // Means something only for 'A' to 'Z', which the next test checks before it uses the
        // value.
        const char lower = static_cast<char>(c - 'A' + 'a');
        if (c >= 'A' && c <= 'Z' && acts(lower)) {
            find(command, std::string("upper:") + c,
                 std::string("upper-case ") + c + " does nothing: did you mean " + lower + "?");
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            find(command, std::string("letter:") + c,
                 std::string("'") + c +
                     "' is no command (the commands are a, b, d, e, l, r and u): it does "
                     "nothing" +
                     drops);
        } else if (isBlank(c)) {
            // In "r 5" the r is bare and so moves 1, and the blank takes the 5 and drops it; the
            // message suggests "r5". In "r2 5" the r already has its number, and with two blanks
            // the byte before the second is not a command, so both get the plainer message below.
            if (hasNumber && previousActs_ && previousBare_) {
                const char p = text_[previous_];
                find(command, "blank-ends-number",
                     shownByte(static_cast<unsigned char>(c)) + " ends the number: " + p + " " +
                         written(number, end) + " " + effect(p, 1) + " and drops the " +
                         written(number, end) + "; write " + p + written(number, end));
            } else if (hasNumber) {
                find(command, "blank-number",
                     shownByte(static_cast<unsigned char>(c)) + " does nothing" + drops);
            }
        } else if (c == '(' && inGroup()) {
            // A group runs to its first ")", so a second "(" before it suggests that the earlier
            // group was left open. A ")" itself cannot turn up inside a group.
            find(command, "open-in-group",
                 "'(' inside " + groupWord() + ": a ')' is missing before byte " +
                     std::to_string(command));
        } else if ((c == '(' || c == ')') && !inGroup()) {
            if (hasNumber) {
                find(command, "paren-number", std::string("'") + c + "' does nothing" + drops);
            }
        } else if (c == '\n' || c == '\r') {
            // CR and LF share one kind, so text spread over many lines folds into a single
            // message.
            find(command, "line-break",
                 shownByte(static_cast<unsigned char>(c)) + " inside " +
                     (inGroup() ? groupWord() : std::string("the text")) +
                     " does nothing: commands are not written on lines" + drops);
        } else {
            // The byte's value is part of the kind, so different stray bytes are reported
            // separately and repeats of one are folded.
            find(command, "byte:" + std::to_string(static_cast<unsigned char>(c)),
                 shownByte(static_cast<unsigned char>(c)) + " does nothing" + drops);
        }
    }

    // A command that acts: what its number keeps, and what its value comes to.
    void judgeNumber(std::size_t command, std::size_t number, std::size_t end) {
        const char c = text_[command];
        // The characters in [number, kept) are the ones that can count; those from kept to end are
        // cut off by the capacity whatever they are.
        const std::size_t kept = std::min(end, number + kNumberCapacity);
        std::size_t digits = number;
        // The run holds digits and signs only, so a first character that is no digit is a sign.
        // With no number at all, digits equals kept and the text is not read.
        const bool signed_ = digits < kept && !isDigit(text_[digits]);
        const bool negative = signed_ && text_[digits] == '-';
        digits += signed_ ? 1 : 0;
        std::size_t digitsEnd = digits;
        unsigned long long value = 0;
        for (; digitsEnd < kept && isDigit(text_[digitsEnd]); ++digitsEnd) {
            value = value * 10 + static_cast<unsigned>(text_[digitsEnd] - '0');
        }
        const std::string whole = written(command, end);
        // A sign without a digit behind it gives 0, while a command without any number gives 1. In
        // "r--5" the first sign is taken, the second stops the reading, and "-5" is recorded as
        // ignored.
        if (signed_ && digitsEnd == digits) {
            if (end > number + 1) {
                ignore(number + 1, end);
                find(command, "signs",
                     whole + " " + effect(c, 0) + ": a sign must be followed by digits, so " +
                         written(number + 1, end) + " is dropped");
            } else {
                find(command, "sign-alone",
                     whole + " " + effect(c, 0) + ", not 1: a sign alone counts 0");
            }
            return;
        }
        // "r5-3" is read as "r5" and drops "-3". This is tested before the capacity, so a number
        // that is both broken by a sign and too long gets one finding, which covers everything up
        // to end. Without a number digitsEnd, kept and end are equal and neither branch applies.
        if (digitsEnd < kept) {
            ignore(digitsEnd, end);
            find(command, "sign-after-digits",
                 whole + " is read as " + written(command, digitsEnd) +
                     ": a sign after digits ends the number, so " + written(digitsEnd, end) +
                     " is dropped");
        } else if (kept < end) {
            ignore(kept, end);
            find(command, "long-number",
                 whole + " is read as " + written(command, kept) + ": a number keeps its first " +
                     std::to_string(kNumberCapacity) + " characters, so " + written(kept, end) +
                     " is dropped");
        }
        if (digitsEnd == digits) {
            return;  // no number: the value is 1
        }
        const long long meant =
            negative ? -static_cast<long long>(value) : static_cast<long long>(value);
        // Keeps the low 16 bits and reads them as signed: 40000 becomes 40000 - 65536 = -25536,
        // and -40000 becomes 25536. A finding is made only if that changed the value, so -32768
        // passes and 32768 does not.
        const auto n = static_cast<std::int16_t>(static_cast<std::uint16_t>(meant & 0xFFFF));
        if (meant != n) {
            find(command, std::string("wraps:") + c,
                 written(command, digitsEnd) + " " + effect(c, n) +
                     ": values wrap at 16 bits (-32768 to 32767)");
        }
    }

    const std::string& text_;
    std::string where_;
    int group_;
    std::vector<LintFinding>& findings_;
    std::vector<IgnoredBytes>& ignored_;
    // These three describe the piece judged last, and judge sets them only after it has used the
    // old values.
    bool previousActs_ = false, previousBare_ = false;
    std::size_t previous_ = kNone;
};

// The platform's text-mode reading, with what it did noted: each CR before an LF dropped, up to
// the first Ctrl-Z, and the file's own bytes kept behind the shorter text.
std::string loaded(const std::string& file, std::vector<LintFinding>& notes) {
    // Starts as a full copy and is overwritten from the front, so it keeps the file's length. For
    // the six bytes "(r1)" CR LF, five are written, and the sixth is still the file's own LF: the
    // text ends in two line feeds.
    std::string text = file;
    std::size_t out = 0, in = 0;
    for (; in < file.size() && file[in] != kCtrlZ; ++in) {
        // Only a CR directly before an LF is dropped; a lone CR, also as the last byte, stays in
        // the text and is judged there.
        if (file[in] == '\r' && in + 1 < file.size() && file[in + 1] == '\n') {
            notes.push_back(LintFinding{LintFinding::Topic::Loading, in,
                                        "file byte " + std::to_string(in), "crlf",
                                        "file byte " + std::to_string(in) +
                                            ": a CR LF pair; loading drops the CR and keeps the "
                                            "LF"});
            continue;
        }
        text[out++] = file[in];
    }
    // The loop leaves bytes over only when it met a Ctrl-Z. From there on the text already holds
    // the file's bytes at their old offsets.
    if (in < file.size()) {
        notes.push_back(LintFinding{
            LintFinding::Topic::Loading, in, "file byte " + std::to_string(in), "ctrl-z",
            "file byte " + std::to_string(in) +
                ": a Ctrl-Z; loading stops translating there and keeps it and what follows"});
    }
    // out falls behind in by one for each dropped CR, so the bytes from out to in - 1 were never
    // overwritten. They are part of the text and are read like the rest of it.
    if (out < in) {
        std::string tail;
        for (std::size_t i = out; i < in; ++i) {
            tail += shownByte(static_cast<unsigned char>(text[i])) + (i + 1 < in ? ", " : "");
        }
        notes.push_back(LintFinding{LintFinding::Topic::Loading, out,
                                    "text byte " + std::to_string(out), "tail",
                                    "the text is " + std::to_string(out) +
                                        " bytes once translated, but the buffer "
                                        "keeps the file's length; text bytes " +
                                        std::to_string(out) + " to " + std::to_string(in - 1) +
                                        " keep the file's own bytes there: " + tail});
    }
    return text;
}

// The group scan of "Count Commands": a "(" opens a group, its first ")" closes it, and what
// lies between groups is passed over.
int closedGroups(const std::string& text) {
    // A "(" inside an open group is not counted, so "(a(b)c)" has one closed group and its last
    // ")" lies outside. The scan covers the whole text, beyond the place where the player stops.
    int closed = 0;
    bool inside = false;
    for (const char c : text) {
        if (!inside && c == '(') {
            inside = true;
        } else if (inside && c == ')') {
            inside = false;
            ++closed;
        }
    }
    return closed;
}

std::string mendFor(char c) {
    switch (c) {
        case '\n':
        case '\r':
            return "; a pattern file holds no line breaks: remove it";
        case ' ':
        case '\t':
            return "; groups stand back to back: remove it";
        case ')':
            return "; no group is open here: remove it";
        default:
            return "";
    }
}

// Walks the groups as the player does and leaves in one of three ways: at a byte where no group
// opens, at a group never closed, or past the last group with lint.ends set. lint.text and
// lint.closedGroups must be filled in before the call.
void readGroups(PatternLint& lint) {
    const std::string& text = lint.text;
    std::size_t pos = 0;
    int group = 0;
    while (pos < text.size()) {
        if (text[pos] != '(') {
            lint.stop = "text byte " + std::to_string(pos) + ": " +
                        shownByte(static_cast<unsigned char>(text[pos])) +
                        " where a group should open; the player stops there for good, Running, "
                        "with no end event" +
                        mendFor(text[pos]);
            // In "(r1) (d2)" the player stops at byte 4 with one group passed out of two closed,
            // so one never plays. A stray ")" after the last group gives 0, and nothing is added.
            const int never = lint.closedGroups - lint.groupsPassed;
            if (never > 0) {
                lint.stop += " (the " + std::to_string(never) + " group(s) after it never play)";
            }
            lint.findings.push_back(LintFinding{LintFinding::Topic::Ending, pos,
                                                "text byte " + std::to_string(pos), "stop",
                                                lint.stop});
            return;
        }
        ++group;
        const std::size_t close = text.find(')', pos + 1);
        // An unclosed group reaches to the end of the text, and its commands are still judged
        // because it still plays.
        const std::size_t end = close == std::string::npos ? text.size() : close;
        const std::size_t length = end - pos - 1;
        // The capacity limits what is carried out, not where the group ends: the excess is
        // recorded as ignored, the reader gets the kept part only, and the walk still goes on from
        // the ")".
        const std::size_t kept = std::min(length, kGroupCapacity);
        if (length > kept) {
            lint.ignored.push_back(IgnoredBytes{pos + 1 + kept, length - kept});
            lint.findings.push_back(LintFinding{
                LintFinding::Topic::Bytes, pos, "text byte " + std::to_string(pos), "long-group",
                "group " + std::to_string(group) + " at text byte " + std::to_string(pos) +
                    " holds " + std::to_string(length) + " characters; only the first " +
                    std::to_string(kGroupCapacity) + " are carried out"});
        }
        CommandReader(text, "text byte", group, lint.findings, lint.ignored)
            .read(pos + 1, pos + 1 + kept);
        if (close == std::string::npos) {
            // This group is not added to groupsPassed, and the return leaves lint.ends unset,
            // since no end event follows.
            lint.playsUnclosed = true;
            lint.stop = "group " + std::to_string(group) + " at text byte " + std::to_string(pos) +
                        " is never closed; it plays, and then the player stays Running past the "
                        "end, with no end event; end it with ')'";
            lint.findings.push_back(LintFinding{LintFinding::Topic::Ending, pos,
                                                "text byte " + std::to_string(pos), "unclosed",
                                                lint.stop});
            return;
        }
        ++lint.groupsPassed;
        // The next group must open on the very next byte; even a blank there stops the player.
        pos = close + 1;
    }
    // Reached only when the text is used up right after a ")", or is empty.
    lint.ends = true;
}

}  // namespace

// Takes an unsigned char so that a byte above 127 prints as two hex digits; callers holding a
// plain char must cast it first, or it may be negative and match no range as meant.
std::string shownByte(unsigned char c) {
    switch (c) {
        case ' ':
            return "a blank";
        case '\n':
            return "a line feed (LF)";
        case '\r':
            return "a carriage return (CR)";
        case kCtrlZ:
            return "a Ctrl-Z";
        case '\t':
            return "a tab";
        default:
            break;
    }
    char text[32];
    if (c < 32 || c > 126) {
        std::snprintf(text, sizeof text, "the byte 0x%02X", c);
    } else {
        std::snprintf(text, sizeof text, "'%c'", c);
    }
    return text;
}

// Reads with group 0, so parentheses count as idle bytes, not as group bounds. The text is read up
// to its first zero byte: with "r5", a zero and "d2", the reader gets the bytes 0 to 1, and the
// two bytes from 3 on are recorded as ignored.
CommandLint lintCommandText(const std::string& text) {
    CommandLint lint;
    const std::size_t zero = text.find('\0');
    const std::size_t end = zero == std::string::npos ? text.size() : zero;
    CommandReader(text, "byte", 0, lint.findings, lint.ignored).read(0, end);
    if (zero != std::string::npos) {
        lint.ignored.push_back(IgnoredBytes{zero + 1, text.size() - zero - 1});
        lint.findings.push_back(LintFinding{
            LintFinding::Topic::Bytes, zero, "byte " + std::to_string(zero), "zero-ends",
            "byte " + std::to_string(zero) + ": a zero byte ends the text: the " +
                std::to_string(text.size() - zero - 1) + " byte(s) after it are never read"});
    }
    return lint;
}

// The steps depend on each other: the size is tested on the raw file, the translated text is
// needed for counting groups, and readGroups needs that count for its message. A refused file
// returns early with no text.
PatternLint lintPatternFile(const std::string& fileBytes) {
    PatternLint lint;
    // A file of exactly kLargestText bytes is still accepted. CRs that loading would drop count
    // towards the size.
    if (fileBytes.size() > kLargestText) {
        lint.refused = true;
        lint.stop = "the file holds " + std::to_string(fileBytes.size()) +
                    " bytes; Load Pattern refuses files of " + std::to_string(kLargestText + 1) +
                    " bytes or more and leaves no text: Run Pattern then stays Running with no "
                    "movement and no end event";
        lint.findings.push_back(
            LintFinding{LintFinding::Topic::Ending, 0, "file byte 0", "refused", lint.stop});
        return lint;
    }
    // Only a note: the empty text goes on through the steps below, and readGroups marks it as
    // ending at once.
    if (fileBytes.empty()) {
        lint.findings.push_back(LintFinding{LintFinding::Topic::Loading, 0, "file byte 0", "empty",
                                            "the file is empty: Run Pattern raises the end "
                                            "event at once"});
    }
    lint.text = loaded(fileBytes, lint.findings);
    lint.closedGroups = closedGroups(lint.text);
    readGroups(lint);
    return lint;
}

// Makes one line for each kind, worded by its first finding. Three findings of one kind at text
// bytes 1, 4 and 7 give the message for byte 1 with "(and 2 more like it, the last at text byte
// 7)" behind it.
std::vector<std::string> folded(const std::vector<LintFinding>& findings) {
    struct Fold {
        std::size_t first;
        int more = 0;
        std::string last;
    };
    std::map<std::string, Fold> byKind;
    // The map sorts by kind, so the order of first appearance is kept separately here.
    std::vector<std::string> order;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // try_emplace leaves an existing entry as it is, so the index of the first finding
        // survives and later ones only change the count and the last place.
        const auto [it, fresh] = byKind.try_emplace(findings[i].kind, Fold{i, 0, ""});
        if (fresh) {
            order.push_back(findings[i].kind);
        } else {
            ++it->second.more;
            it->second.last = findings[i].place;
        }
    }
    std::vector<std::string> lines;
    for (const std::string& kind : order) {
        const Fold& f = byKind.at(kind);
        std::string line = findings[f.first].message;
        if (f.more > 0) {
            line +=
                " (and " + std::to_string(f.more) + " more like it, the last at " + f.last + ")";
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace morphel
