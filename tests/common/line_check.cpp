// The line check: the patterns compiled once, then the cheapest alignment of the text's lines with the expected
// patterns, where a line that is allowed costs nothing, a line nothing allows or an expected pattern left without
// its line costs one. The check passes when the cost is nothing; otherwise that alignment is the diff shown.
#include "line_check.h"

#include <regex>
#include <sstream>

namespace testing_support {

// The blank after the closing braces lies outside the expression and is matched literally, so the
// log text can be appended directly.
const char* const LOG_STAMP = "{{[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\([0-9]+\\):}} ";

namespace {

// One pattern made ready for many comparisons. A pattern without "{{" is compared as a plain
// string and never builds a regex.
class MATCHER {
public:
    explicit MATCHER(const LINE_PATTERN& pattern) : pattern_(pattern)
    {
        if (pattern.find("{{") == std::string::npos) return;
        std::string expression;
        size_t at = 0;
        while (at < pattern.size()) {
            size_t open = pattern.find("{{", at);
            size_t close = open == std::string::npos ? std::string::npos : pattern.find("}}", open + 2);
            // A "{{" that is never closed is ordinary text, and so is everything after it.
            if (close == std::string::npos) {
                expression += quoted(pattern.substr(at));
                break;
            }
            // The group keeps an alternation to its own place: "a{{b|c}}d" becomes a(?:b|c)d, not
            // ab|cd. The first "}}" closes the expression, so an expression can't contain "}}" or
            // end in "}".
            expression +=
                quoted(pattern.substr(at, open - at)) + "(?:" + pattern.substr(open + 2, close - open - 2) + ")";
            at = close + 2;
        }
        regex_ = std::regex(expression, std::regex::ECMAScript);
        is_regex_ = true;
    }
    bool matches(const std::string& line) const
    {
        return is_regex_ ? std::regex_match(line, regex_) : line == pattern_;
    }
    const LINE_PATTERN& pattern() const { return pattern_; }

private:
    // Puts a backslash before each character that ECMAScript could read as syntax, so "(1)"
    // matches just those three characters.
    static std::string quoted(const std::string& literal)
    {
        std::string out;
        for (char c : literal) {
            if (std::string("\\^$.|?*+()[]{}/").find(c) != std::string::npos) out += '\\';
            out += c;
        }
        return out;
    }
    LINE_PATTERN pattern_;
    std::regex regex_;
    bool is_regex_ = false;
};

// A final line end adds no empty line, but empty lines inside count: "a\n\nb\n" gives "a", "" and
// "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

}  // namespace

LINE_PATTERN literal_line(const std::string& literal)
{
    if (literal.find("{{") == std::string::npos) return literal;
    std::string out;
    for (size_t at = 0; at < literal.size();) {
        size_t open = literal.find("{{", at);
        if (open == std::string::npos) {
            out += literal.substr(at);
            break;
        }
        // The braces are written as a small expression that matches two braces: "a{{b" becomes
        // "a{{\{\{}}b", which MATCHER turns back into the plain text.
        out += literal.substr(at, open - at) + "{{\\{\\{}}";
        at = open + 2;
    }
    return out;
}

::testing::AssertionResult lines_match(const std::string& text, const std::vector<LINE_PATTERN>& expected,
                                       const std::vector<LINE_PATTERN>& allowed)
{
    const std::vector<std::string> lines = split_lines(text);
    std::vector<MATCHER> wanted, may;
    for (const LINE_PATTERN& p : expected) wanted.emplace_back(p);
    for (const LINE_PATTERN& p : allowed) may.emplace_back(p);

    const size_t n = lines.size(), m = wanted.size();
    std::vector<char> is_allowed(n);
    for (size_t i = 0; i < n; ++i)
        for (const MATCHER& a : may)
            if (a.matches(lines[i])) {
                is_allowed[i] = 1;
                break;
            }
    // Worked out once, since both the cost table and the walk that writes the diff need the
    // matches.
    std::vector<std::vector<char>> hit(n, std::vector<char>(m));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) hit[i][j] = wanted[j].matches(lines[i]);

    // cost[i][j]: the least cost of the lines from i on against the patterns from j on.
    std::vector<std::vector<size_t>> cost(n + 1, std::vector<size_t>(m + 1));
    // Filled from the end backwards, because each cell depends on the next line, the next pattern
    // or both.
    for (size_t i = n + 1; i-- > 0;)
        for (size_t j = m + 1; j-- > 0;) {
            if (i == n) {
                // With no lines left, each remaining pattern is missing and costs one.
                cost[i][j] = m - j;
                continue;
            }
            // Three choices compete: leave the line unmatched, pair it with pattern j at no cost,
            // or give pattern j up as missing for one. Comparing all of them matters when a line
            // fits several patterns, where taking the first fit could spoil a later one.
            size_t best = cost[i + 1][j] + (is_allowed[i] ? 0 : 1);
            if (j < m) {
                if (hit[i][j] && cost[i + 1][j + 1] < best) best = cost[i + 1][j + 1];
                if (cost[i][j + 1] + 1 < best) best = cost[i][j + 1] + 1;
            }
            cost[i][j] = best;
        }
    if (cost[0][0] == 0) return ::testing::AssertionSuccess();

    // The same choices again, from the start, written out.
    std::ostringstream diff;
    diff << cost[0][0] << " line(s) differ (\"  \" expected, \"~ \" allowed, \"+ \" not allowed, \"- \" missing):\n";
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        // On a tie the pairing wins, so a line that is both expected and allowed is shown as
        // expected.
        if (i < n && j < m && hit[i][j] && cost[i][j] == cost[i + 1][j + 1]) {
            diff << "  " << lines[i++] << "\n";
            ++j;
        } else if (i < n && cost[i][j] == cost[i + 1][j] + (is_allowed[i] ? 0 : 1)) {
            diff << (is_allowed[i] ? "~ " : "+ ") << lines[i] << "\n";
            ++i;
        } else {
            // Here j is below m: with no patterns left, the branch above holds for any remaining
            // line.
            diff << "- " << wanted[j++].pattern() << "\n";
        }
    }
    return ::testing::AssertionFailure() << diff.str();
}

}  // namespace testing_support
