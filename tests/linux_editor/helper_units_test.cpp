// The editor helper's plain code, without GTK or a display: the JavaScript
// string literals that carry plug-in texts into the page, and the command
// line. Runs natively and in the sanitizer builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ui/linux_helper/helper_args.h"
#include "ui/linux_helper/js_literal.h"

namespace {

using vexo::append_js_string_literal;

// Appends to an empty string, so the result is the literal alone and the exact-output cases can
// compare whole strings.
std::string literal(const std::string& bytes) {
    std::string out;
    append_js_string_literal(&out, bytes.data(), bytes.size());
    return out;
}

// ---- literals: exact output --------------------------------------------------

struct LiteralCase {
    // Used as the gtest parameter name, so it must be unique and made only of letters and digits.
    const char* name;
    std::string bytes;
    std::string expected;
};
// Lets gtest print the case name on failure instead of the raw, often unprintable bytes.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

// For bad input, each byte that cannot start or continue a valid sequence gets its own U+FFFD: E0
// 80 80 gives three, because after E0 only A0–BF may follow. A valid prefix cut short gives one,
// so F0 9F 8E at the end gives a single U+FFFD.
std::vector<LiteralCase> literal_cases() {
    return {
        {"Empty", "", R"("")"},
        {"PlainAscii", "s 00000003 447a0000", R"("s 00000003 447a0000")"},
        {"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        {"SingleQuoteBacktickDollar", "'`${x}", R"("'`${x}")"},
        {"ScriptEnd", "</script>", R"("</script>")"},
        {"ControlCharacters", std::string("\n\r\t\x01\x1f\x7f", 6), R"("\u000a\u000d\u0009\u0001\u001f\u007f")"},
        {"EmbeddedNul", std::string("a\0b", 3), R"("a\u0000b")"},
        {"LineAndParagraphSeparators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"TwoByte", "\xc3\xa9", R"("\u00e9")"},
        {"ThreeByte", "\xe6\x97\xa5", R"("\u65e5")"},
        {"FourByteAsSurrogatePair", "\xf0\x9f\x8e\x9b", R"("\ud83c\udf9b")"},
        {"HighestCodePoint", "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
        {"LoneContinuationByte", "\x80", R"("\ufffd")"},
        {"InvalidLeadBytes", "\xc0\xc1\xf5\xff", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"OverlongSlash", "\xc0\xaf", R"("\ufffd\ufffd")"},
        {"OverlongThreeByte", "\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")"},
        {"EncodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"PastU10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"TruncatedAtEnd", "\xf0\x9f\x8e", R"("\ufffd")"},
        {"TruncatedThenAscii", "\xe2\x82x", R"("\ufffdx")"},
        {"TruncatedThenQuote", "\xc3\"", R"("\ufffd\"")"},
        {"TruncatedThenValid", "\xe2\xc3\xa9", R"("\ufffd\u00e9")"},
    };
}

class JsLiteral : public testing::TestWithParam<LiteralCase> {};

TEST_P(JsLiteral, ExactOutput) { EXPECT_EQ(literal(GetParam().bytes), GetParam().expected); }

// Names each instantiated test after the case, e.g. Cases/JsLiteral.ExactOutput/TwoByte.
INSTANTIATE_TEST_SUITE_P(Cases, JsLiteral, testing::ValuesIn(literal_cases()),
                         [](const testing::TestParamInfo<LiteralCase>& i) { return std::string(i.param.name); });

// The encoder appends; it must not clear or overwrite what `out` already holds.
TEST(JsLiteral, AppendsToWhatIsThere) {
    std::string out = "f(";
    append_js_string_literal(&out, "x", 1);
    EXPECT_EQ(out, "f(\"x\"");
}

// ---- literals: properties over many inputs -----------------------------------

// Reads a literal as JavaScript would: true when `lit` is exactly one
// double-quoted string literal; its UTF-16 units go to `units`.
bool read_literal(const std::string& lit, std::u16string* units) {
    // The shortest acceptable literal is `""`, the empty input's output.
    if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return false;
    // Stops before the closing quote, which the check above already found.
    for (size_t i = 1; i + 1 < lit.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lit[i]);
        // Refusing every control, DEL and non-ASCII byte forces the encoder to escape them all,
        // including U+2028/U+2029.
        if (c < 0x20 || c >= 0x7f) return false;  // ASCII only, nothing raw
        if (c == '"') return false;                // would end the literal early
        if (c != '\\') {
            units->push_back(c);
            continue;
        }
        // A backslash needs at least one character before the closing quote; otherwise it would
        // escape that quote.
        if (i + 2 >= lit.size()) return false;  // escapes the closing quote
        const char e = lit[++i];
        if (e == '"' || e == '\\') {
            units->push_back(static_cast<char16_t>(e));
        } else if (e == 'u' && i + 4 < lit.size() - 1) {
            const std::string hex = lit.substr(i + 1, 4);
            // Only lowercase hex is accepted, so the encoder must write lowercase digits.
            if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
            units->push_back(static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
            // Skips the digits; the loop's ++i then moves past the last one.
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// UTF-16 back to UTF-8, pairing surrogates (a lone one fails).
bool to_utf8(const std::u16string& units, std::string* out) {
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        // A low surrogate with no high one before it.
        if (cp >= 0xdc00 && cp < 0xe000) return false;
        if (cp >= 0xd800 && cp < 0xdc00) {
            if (i + 1 >= units.size() || units[i + 1] < 0xdc00 || units[i + 1] >= 0xe000) return false;
            // Example: d83c df9b gives 0x10000 + (0x3C<<10) + 0x39B = 0x1F39B.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (units[++i] - 0xdc00);
        }
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return true;
}

// Well-formed UTF-8 by the table of the Unicode standard (3-7), written
// independently of the encoder.
bool valid_utf8(const std::string& s) {
    struct Row {
        unsigned char lo, hi;  // lead byte range
        int count;             // continuation bytes
        unsigned char lo2, hi2;  // range of the first continuation byte
    };
    // E0 needs A0–BF next (no overlongs), ED only 80–9F (no surrogates), F0 needs 90–BF, and F4
    // only 80–8F (nothing past U+10FFFF). C0, C1, F5–FF and bare continuation bytes match no row.
    static const Row kRows[] = {{0xc2, 0xdf, 1, 0x80, 0xbf}, {0xe0, 0xe0, 2, 0xa0, 0xbf}, {0xe1, 0xec, 2, 0x80, 0xbf},
                                {0xed, 0xed, 2, 0x80, 0x9f}, {0xee, 0xef, 2, 0x80, 0xbf}, {0xf0, 0xf0, 3, 0x90, 0xbf},
                                {0xf1, 0xf3, 3, 0x80, 0xbf}, {0xf4, 0xf4, 3, 0x80, 0x8f}};
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const Row* row = nullptr;
        for (const Row& r : kRows)
            if (b >= r.lo && b <= r.hi) row = &r;
        // The last continuation byte would be at i+count, so it must be inside the string.
        if (!row || i + static_cast<size_t>(row->count) >= s.size()) return false;  // bad lead, or cut short
        for (int k = 1; k <= row->count; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            // Only the first continuation byte has a narrowed range; later ones take the full
            // 80–BF.
            const unsigned char lo = k == 1 ? row->lo2 : 0x80, hi = k == 1 ? row->hi2 : 0xbf;
            if (c < lo || c > hi) return false;
        }
        i += static_cast<size_t>(row->count) + 1;
    }
    return true;
}

// Every input gives one well-formed literal. Valid UTF-8 comes back exactly;
// anything else comes back as valid text with U+FFFD in it (never a lone
// surrogate).
void check_property(const std::string& bytes) {
    const std::string lit = literal(bytes);
    std::u16string units;
    ASSERT_TRUE(read_literal(lit, &units)) << lit;
    std::string back;
    ASSERT_TRUE(to_utf8(units, &back)) << "lone surrogate in " << lit;
    // For invalid input only the presence of a U+FFFD is checked, not how many; the exact counts
    // are left to the table cases.
    if (valid_utf8(bytes)) {
        EXPECT_EQ(back, bytes) << lit;
    } else {
        EXPECT_NE(units.find(u'\ufffd'), std::u16string::npos) << lit;
    }
}

// 256 one-byte and 65,536 two-byte inputs, so every pair of bytes, including every two-byte
// sequence, is tried.
TEST(JsLiteral, EveryOneAndTwoByteInputIsOneLiteral) {
    for (int a = 0; a < 256; ++a) {
        check_property(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            const char two[2] = {static_cast<char>(a), static_cast<char>(b)};
            check_property(std::string(two, 2));
        }
    }
}

TEST(JsLiteral, RandomBytesAreOneLiteral) {
    // A fixed seed makes any failing input come back on every run.
    std::mt19937 rng(20240611);
    // Bytes weighted towards the ones that matter: UTF-8 leads and
    // continuations, quotes, backslashes, control characters.
    const std::string special = "\"\\\n\r\x00\x7f\xc2\xc3\xe0\xe2\xed\xef\xf0\xf4\x80\x8f\x9f\xa0\xbf";
    // Lengths 0 to 12 include the empty input and enough room for several sequences in a row.
    std::uniform_int_distribution<int> len(0, 12), coin(0, 1), any(0, 255),
        pick(0, static_cast<int>(special.size()) - 1);
    for (int n = 0; n < 200000; ++n) {
        std::string bytes;
        const int l = len(rng);
        // About half the bytes come from the special set, the rest from any value.
        for (int i = 0; i < l; ++i) bytes.push_back(coin(rng) ? special[pick(rng)] : static_cast<char>(any(rng)));
        check_property(bytes);
        // Stops at the first fatal failure rather than reporting up to 200,000 of them.
        if (HasFatalFailure()) return;
    }
}

TEST(JsLiteral, ValidTextRoundTrips) {
    // Every code point class, including the ones JavaScript treats as line
    // ends.
    for (uint32_t cp : {0x0u, 0x7fu, 0x80u, 0x7ffu, 0x800u, 0x2028u, 0x2029u, 0xd7ffu, 0xe000u, 0xfeffu, 0xfffdu,
                        0xffffu, 0x10000u, 0x1f600u, 0x10ffffu}) {
        std::u16string units;
        // Builds the UTF-16 form directly, not through `to_utf8`; for example 0x1F600 gives d83d
        // de00.
        if (cp >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
        std::string utf8;
        ASSERT_TRUE(to_utf8(units, &utf8));
        // The ASCII neighbours show that the code point neither swallows nor leaks into the
        // characters around it, U+0000 included.
        const std::string text = "<" + utf8 + ">";
        std::u16string back;
        ASSERT_TRUE(read_literal(literal(text), &back)) << std::hex << cp;
        EXPECT_EQ(back, u"<" + units + u">") << std::hex << cp;
    }
}

// ---- the command line ----------------------------------------------------------

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    bool ok;
    // The cases expect -1 only when `--fd` is absent or refused, and 3 whenever it is valid even
    // if another option fails. So fd is checked apart from the rest.
    int fd_after;  // out->fd after the call (-1: no usable --fd)
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

std::vector<ArgsCase> args_cases() {
    const std::vector<std::string> good = {"--fd", "3", "--parent", "41943043", "--page", "/p/index.html",
                                           "--width", "800", "--height", "600", "--parent-pid", "1234"};
    // Replaces the value after `option` at an even index; an option not in `good` leaves the list
    // unchanged.
    auto replaced = [&](const std::string& option, const std::string& value) {
        std::vector<std::string> a = good;
        for (size_t i = 0; i + 1 < a.size(); i += 2)
            if (a[i] == option) a[i + 1] = value;
        return a;
    };
    // Drops an option together with its value.
    auto without = [&](const std::string& option) {
        std::vector<std::string> a;
        for (size_t i = 0; i + 1 < good.size(); i += 2)
            if (good[i] != option) a.insert(a.end(), {good[i], good[i + 1]});
        return a;
    };
    std::vector<std::string> reordered = {"--parent-pid", "1234", "--page", "/p/index.html", "--height", "600",
                                          "--width", "800", "--parent", "41943043", "--fd", "3"};
    // A repeated option must be refused even when its second value is valid.
    std::vector<std::string> twice = good;
    twice.insert(twice.end(), {"--width", "900"});
    // A last option with no value after it.
    std::vector<std::string> dangling = good;
    dangling.push_back("--width");
    std::vector<std::string> unknown = good;
    unknown.insert(unknown.end(), {"--zoom", "2"});
    // The boundaries: 2147483648 is one past INT_MAX, 4294967296 is 2^32, and width 32767 passes
    // where 32768 fails. Values must be plain decimal, with no sign, hex, trailing junk or empty
    // string.
    return {
        {"AllGiven", good, true, 3},
        {"AnyOrder", reordered, true, 3},
        {"MissingFd", without("--fd"), false, -1},
        {"MissingParent", without("--parent"), false, 3},
        {"MissingPage", without("--page"), false, 3},
        {"MissingWidth", without("--width"), false, 3},
        {"MissingHeight", without("--height"), false, 3},
        {"MissingParentPid", without("--parent-pid"), false, 3},
        {"NegativeFd", replaced("--fd", "-1"), false, -1},
        {"FdWithJunk", replaced("--fd", "3x"), false, -1},
        {"FdTooLarge", replaced("--fd", "2147483648"), false, -1},
        {"ParentZero", replaced("--parent", "0"), false, 3},
        {"ParentHex", replaced("--parent", "0x2800003"), false, 3},
        {"ParentPast32Bits", replaced("--parent", "4294967296"), false, 3},
        {"ParentHuge", replaced("--parent", "99999999999999999999999"), false, 3},
        {"RelativePage", replaced("--page", "index.html"), false, 3},
        {"EmptyPage", replaced("--page", ""), false, 3},
        {"WidthZero", replaced("--width", "0"), false, 3},
        {"WidthPastLimit", replaced("--width", "32768"), false, 3},
        {"WidthLargest", replaced("--width", "32767"), true, 3},
        {"HeightSigned", replaced("--height", "+600"), false, 3},
        {"HeightEmpty", replaced("--height", ""), false, 3},
        {"ParentPidZero", replaced("--parent-pid", "0"), false, 3},
        {"OptionTwice", twice, false, 3},
        {"OptionWithoutValue", dangling, false, 3},
        {"UnknownOption", unknown, false, 3},
        {"Nothing", {}, false, -1},
    };
}

class HelperCommandLine : public testing::TestWithParam<ArgsCase> {};

TEST_P(HelperCommandLine, ParsesOrRefuses) {
    const ArgsCase& c = GetParam();
    // A fixed program name in argv[0], so the case's arguments start at argv[1].
    std::vector<const char*> argv = {"brume-vexo-editor"};
    // The pointers stay valid because `c` and its strings outlive the parse.
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // Value-initialized, so a field the parser leaves alone reads as zero.
    vexo::HelperArgs out{};
    const char* reason = nullptr;
    const bool ok = vexo::parse_helper_args(static_cast<int>(argv.size()), argv.data(), &out, &reason);
    EXPECT_EQ(ok, c.ok) << (reason ? reason : "");
    EXPECT_EQ(out.fd, c.fd_after);
    // Every refusal must come with a non-empty reason.
    if (!ok) {
        ASSERT_NE(reason, nullptr);
        EXPECT_STRNE(reason, "");
        return;
    }
    // On success the fields must hold the values from `good`; WidthLargest is the only passing
    // case with a different width.
    EXPECT_EQ(out.parent, 41943043ul);
    EXPECT_STREQ(out.page, "/p/index.html");
    EXPECT_EQ(out.width, c.name == std::string("WidthLargest") ? 32767 : 800);
    EXPECT_EQ(out.height, 600);
    EXPECT_EQ(out.parent_pid, 1234);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperCommandLine, testing::ValuesIn(args_cases()),
                         [](const testing::TestParamInfo<ArgsCase>& i) { return std::string(i.param.name); });

}  // namespace
