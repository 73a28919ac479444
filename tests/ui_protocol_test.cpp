// The editor page protocol as plain code: the value message the page
// receives, and what each message from the page does to the value cache and
// the front-end. Every case runs against a cache with guard entries on both
// sides, so a write outside the cache fails the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ui/ui_protocol.h"

using namespace vexo;

namespace {

// Compares floats by their bits, so a NaN payload or the sign of a zero is checked exactly where
// == would fail (NaN never equals itself, and -0 equals +0).
uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
float from_bits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}

// Prefilled with 'X' so that any position the formatter leaves unwritten shows up in the compared
// text instead of matching by chance.
std::string format(uint32_t index, float value) {
    char out[kUiValueMessageLength + 1];
    std::memset(out, 'X', sizeof out);
    ui_format_value(out, index, value);
    return out;
}

// The message is "s", the index as eight lower-case hex digits, then the value's raw bits as eight
// hex digits; for example 1000.0f has the bits 0x447a0000, so index 3 gives "s 00000003 447a0000".
TEST(UiProtocol, ValueMessageCarriesTheExactBits) {
    EXPECT_EQ(format(0, 1.0f), "s 00000000 3f800000");
    EXPECT_EQ(format(3, 1000.0f), "s 00000003 447a0000");
    EXPECT_EQ(format(0, -0.0f), "s 00000000 80000000");
    EXPECT_EQ(format(0xFFFFFFFFu, from_bits(0x7fc12345u)), "s ffffffff 7fc12345");  // NaN payload kept
    EXPECT_EQ(format(2, std::numeric_limits<float>::infinity()), "s 00000002 7f800000");
    EXPECT_EQ(format(1, 15.0f).size(), kUiValueMessageLength);
}

// A front-end and a cache that record everything the dispatcher does.
struct Recorder {
    // Four is the value_count the dispatcher sees, so index 4 is the first out-of-range index.
    static constexpr size_t kCount = 4;
    static constexpr uint32_t kGuard = 0xDEADBEEF;
    // The guards hold 0xDEADBEEF as float bits, and are checked by bits after each case, so a
    // write at index -1 or index kCount changes them and fails.
    float cache[kCount + 2];  // guard, four values, guard
    std::vector<std::string> calls;
    bool with_handler = true;

    Recorder() {
        cache[0] = from_bits(kGuard);
        cache[kCount + 1] = from_bits(kGuard);
        // The entries start at 100.0f to 103.0f so that each one is distinct and known; 100.0f is
        // 0x42c80000, the first value the "g" cases expect.
        for (size_t i = 0; i < kCount; ++i) cache[i + 1] = static_cast<float>(i + 100);
    }
    float* values() { return cache + 1; }

    // Static, so the captureless lambdas below can call it and still convert to plain function
    // pointers; `data` is the Recorder passed as `data` or `host`.
    static void add(void* data, const std::string& s) { static_cast<Recorder*>(data)->calls.push_back(s); }
    static std::string edit(const char* kind, uint32_t index, float value) {
        char buf[64];
        // Records the kind, the index in decimal and the value's bits, for example "set 1
        // 41200000", so expected strings compare bits and not rounded numbers.
        snprintf(buf, sizeof buf, "%s %u %08x", kind, index, bits_of(value));
        return buf;
    }
    // The target's values start one past the leading guard, so in-range writes land only in
    // cache[1] to cache[4].
    UiPageTarget target() {
        UiHostCallbacks edits{};
        edits.data = this;
        edits.begin_edit = [](void* d, uint32_t i, float v) { add(d, edit("begin", i, v)); };
        edits.set_value = [](void* d, uint32_t i, float v) { add(d, edit("set", i, v)); };
        edits.end_edit = [](void* d, uint32_t i, float v) { add(d, edit("end", i, v)); };
        UiPageTarget t{};
        t.host = this;
        t.values = values();
        t.value_count = kCount;
        t.edits = edits;
        // Formats the cache entry as it is when the reply goes out, so a "g" after page edits
        // reports the edited values.
        t.send_value = [](void* h, uint32_t i) {
            Recorder* r = static_cast<Recorder*>(h);
            add(h, "send " + format(i, r->values()[i]));
        };
        // Without the handler, on_message stays null from the value-initialised target.
        if (with_handler) t.on_message = [](void* h, const char* text) { add(h, std::string("message [") + text + "]"); };
        return t;
    }
    // A fresh target is built on each call so a change to with_handler takes effect; the calls are
    // joined with "; ", and no calls give an empty string.
    std::string dispatch(const std::string& text) {
        calls.clear();
        UiPageTarget t = target();
        ui_dispatch_page_message(&t, text.c_str());
        std::string all;
        for (const auto& c : calls) {
            if (!all.empty()) all += "; ";
            all += c;
        }
        return all;
    }
};

struct DispatchCase {
    const char* name;
    std::string message;
    std::string calls;   // what the front-end saw, in order
    int cached_index;    // -1: the cache must be unchanged
    // The bits expected at cached_index; unused when cached_index is -1.
    uint32_t cached_bits;
};

class UiDispatch : public testing::TestWithParam<DispatchCase> {};

// Checks both sides of a message: the front-end calls in order, and that only the named cache
// entry changed while the guards stayed intact.
TEST_P(UiDispatch, MessageHasExactlyItsEffect) {
    const DispatchCase& c = GetParam();
    Recorder r;
    float before[Recorder::kCount];
    std::memcpy(before, r.values(), sizeof before);
    EXPECT_EQ(r.dispatch(c.message), c.calls);
    for (int i = 0; i < static_cast<int>(Recorder::kCount); ++i) {
        // Each entry other than cached_index must keep the bits it had before dispatch.
        const uint32_t expected = i == c.cached_index ? c.cached_bits : bits_of(before[i]);
        EXPECT_EQ(bits_of(r.values()[i]), expected) << "cache entry " << i;
    }
    EXPECT_EQ(bits_of(r.cache[0]), Recorder::kGuard);
    EXPECT_EQ(bits_of(r.cache[Recorder::kCount + 1]), Recorder::kGuard);
}

// "s 1 41200000" is 12 characters, so the padding makes the message 5000 characters long.
const std::string k5000 = "s 1 41200000" + std::string(5000 - 12, ' ');

// The cases show the parsing rules: a lower-case kind letter, the character after it skipped, hex
// numbers with an optional 0x or 0X prefix and no sign, a 32-bit limit, an index below value_count
// ("s 4" is rejected with four values), and both numbers needed. "g" answers every value in index
// order.
INSTANTIATE_TEST_SUITE_P(
    Messages, UiDispatch,
    testing::Values(
        DispatchCase{"SetValue", "s 1 41200000", "set 1 41200000", 1, 0x41200000},
        DispatchCase{"BeginEdit", "b 0 3f800000", "begin 0 3f800000", 0, 0x3f800000},
        DispatchCase{"EndEdit", "e 2 40e00000", "end 2 40e00000", 2, 0x40e00000},
        DispatchCase{"UpperCaseHexWithPrefix", "s 0X2 3F800000", "set 2 3f800000", 2, 0x3f800000},
        DispatchCase{"LowerCasePrefixOnBoth", "s 0x3 0x447a0000", "set 3 447a0000", 3, 0x447a0000},
        DispatchCase{"SeparatorIsNeverLookedAt", "s:1 3f800000", "set 1 3f800000", 1, 0x3f800000},
        DispatchCase{"ExtraWhiteSpaceAndTrailingText", "s \t 1   3f800000 trailing", "set 1 3f800000", 1, 0x3f800000},
        DispatchCase{"NaNPayloadForwardedBitExact", "s 0 7fc00001", "set 0 7fc00001", 0, 0x7fc00001},
        DispatchCase{"FiveThousandCharacters", k5000, "set 1 41200000", 1, 0x41200000},
        DispatchCase{"GetAllValues", "g",
                     "send s 00000000 42c80000; send s 00000001 42ca0000; send s 00000002 42cc0000; "
                     "send s 00000003 42ce0000",
                     -1, 0},
        DispatchCase{"GetWithPayloadIgnoresIt", "g whatever",
                     "send s 00000000 42c80000; send s 00000001 42ca0000; send s 00000002 42cc0000; "
                     "send s 00000003 42ce0000",
                     -1, 0},
        DispatchCase{"Message", "m hello", "message [hello]", -1, 0},
        DispatchCase{"EmptyMessage", "m ", "message []", -1, 0},
        // Ignored: unknown or upper-case kinds, and everything malformed.
        DispatchCase{"UpperCaseKind", "B 1 3f800000", "", -1, 0},
        DispatchCase{"UnknownKind", "x", "", -1, 0},
        DispatchCase{"Empty", "", "", -1, 0},
        DispatchCase{"IndexAtValueCount", "s 4 3f800000", "", -1, 0},
        DispatchCase{"HugeIndex", "s ffffffff 3f800000", "", -1, 0},
        DispatchCase{"IndexOverflowing32Bits", "s 100000000 3f800000", "", -1, 0},
        DispatchCase{"ValueOverflowing32Bits", "s 1 13f800000", "", -1, 0},
        DispatchCase{"OneNumberOnly", "s 1", "", -1, 0},
        DispatchCase{"NotHex", "s zz 3f800000", "", -1, 0},
        DispatchCase{"SignedNumber", "s -1 3f800000", "", -1, 0},
        DispatchCase{"PrefixWithoutDigitsThenNothing", "s 0x", "", -1, 0},
        DispatchCase{"SingleCharacterSet", "s", "", -1, 0},
        DispatchCase{"SingleCharacterBegin", "b", "", -1, 0},
        DispatchCase{"SingleCharacterEnd", "e", "", -1, 0},
        DispatchCase{"SingleCharacterMessage", "m", "", -1, 0},
        DispatchCase{"SeparatorOnly", "s ", "", -1, 0}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

// A null on_message makes "m" a no-op rather than a call through null.
TEST(UiDispatchTarget, MessageWithoutHandlerDoesNothing) {
    Recorder r;
    r.with_handler = false;
    EXPECT_EQ(r.dispatch("m hello"), "");
}

// With a value_count of zero, "g" has nothing to send.
TEST(UiDispatchTarget, GetWithNoValuesSendsNothing) {
    Recorder r;
    UiPageTarget t = r.target();
    t.value_count = 0;
    ui_dispatch_page_message(&t, "g");
    EXPECT_TRUE(r.calls.empty());
}

// Both begin and end edits store their value in the cache; "e 0 0" also shows that a lone "0" is a
// whole value, and it stores 0x00000000 in entry 0.
TEST(UiDispatchTarget, ValuesThePageSentAreAnsweredByGet) {
    Recorder r;
    UiPageTarget t = r.target();
    ui_dispatch_page_message(&t, "b 2 41700000");
    ui_dispatch_page_message(&t, "e 0 0");
    r.calls.clear();
    ui_dispatch_page_message(&t, "g");
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[0], "send s 00000000 00000000");
    EXPECT_EQ(r.calls[2], "send s 00000002 41700000");
}

// ---------------------------------------------------------------------------
// The rate limit of the Modulated Cutoff

struct LimitStep {
    const char* what;  // "offer" or "due"
    uint64_t at_ms;
    float value;       // offered; for "due", the value expected out
    const char* expect;  // offer: "send", "held", "same"; due: "out" or "none"
};

// Runs the steps in order against one limiter; offers are rendered as "send", "held" or "same",
// and take_due results as "out" or "none".
void run_steps(UiRateLimit& limit, const std::vector<LimitStep>& steps) {
    for (const LimitStep& s : steps) {
        std::string got;
        if (std::strcmp(s.what, "offer") == 0) {
            const auto o = limit.offer(s.at_ms, s.value);
            got = o == UiRateLimit::Offer::send_now ? "send" : o == UiRateLimit::Offer::held ? "held" : "same";
        } else {
            // Starts at -1.0f so that a take_due that reports a value without writing it fails the
            // comparison.
            float out = -1.0f;
            got = limit.take_due(s.at_ms, &out) ? "out" : "none";
            // memcmp compares bits, so a returned -0.0f does not pass for 0.0f.
            if (got == "out" && std::memcmp(&out, &s.value, sizeof out) != 0) got = "out(wrong value)";
        }
        EXPECT_EQ(got, s.expect) << s.what << " at " << s.at_ms << " ms";
    }
}

struct LimitCase {
    const char* name;
    std::vector<LimitStep> steps;
};

class UiRateLimitCases : public testing::TestWithParam<LimitCase> {};

TEST_P(UiRateLimitCases, PassesValuesOnAtMostOncePerInterval) {
    // A 66 ms interval: in BurstLatestWins the value sent at 100 holds later ones until 100 + 66 =
    // 166, so 165 yields nothing and 166 yields the latest held value, 3.
    UiRateLimit limit(66);
    run_steps(limit, GetParam().steps);
}

// Negative zero, equal to 0.0f as a number but with the sign bit set.
const float kNegZero = -0.0f;

// In IntervalCountsFromTheLastSent the held value goes out at 80, so the offer at 100 waits until
// 80 + 66 = 146.
INSTANTIATE_TEST_SUITE_P(
    Steps, UiRateLimitCases,
    testing::Values(
        // The first value goes at once, whenever it comes.
        LimitCase{"FirstValueAtOnce", {{"offer", 0, 5, "send"}, {"due", 1, 5, "none"}}},
        // A burst: only the latest of the values that came too soon goes,
        // once the interval is over, and only once.
        LimitCase{"BurstLatestWins",
                  {{"offer", 100, 1, "send"},
                   {"offer", 110, 2, "held"},
                   {"offer", 120, 3, "held"},
                   {"due", 165, 3, "none"},
                   {"due", 166, 3, "out"},
                   {"due", 300, 3, "none"}}},
        // A value after a quiet interval goes at once; one within the
        // interval of the held value's sending waits again.
        LimitCase{"IntervalCountsFromTheLastSent",
                  {{"offer", 0, 1, "send"},
                   {"offer", 10, 2, "held"},
                   {"due", 80, 2, "out"},
                   {"offer", 100, 3, "held"},
                   {"due", 145, 3, "none"},
                   {"due", 146, 3, "out"},
                   {"offer", 500, 4, "send"}}},
        // The value the page shows is not sent again, however often it
        // comes, and drops a held one that the host took back.
        LimitCase{"UnchangedIsNotSent",
                  {{"offer", 0, 7, "send"},
                   {"offer", 200, 7, "same"},
                   {"offer", 210, 8, "send"},
                   {"offer", 220, 7, "held"},
                   {"offer", 230, 8, "same"},
                   {"due", 400, 8, "none"}}},
        // Bits, not numbers: -0 differs from +0.
        LimitCase{"ComparesBits",
                  {{"offer", 0, 0.0f, "send"}, {"offer", 100, kNegZero, "send"}, {"offer", 300, kNegZero, "same"}}}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// wait_ms is zero while nothing is held; with a send at 1000 and a held offer, the wait at 1010 is
// 1000 + 66 - 1010 = 56.
TEST(UiRateLimitClock, WaitAndValuesSentOtherwise) {
    UiRateLimit limit(66);
    EXPECT_EQ(limit.wait_ms(0), 0u) << "nothing held";
    limit.offer(1000, 1.0f);
    limit.offer(1010, 2.0f);
    EXPECT_TRUE(limit.holding());
    EXPECT_EQ(limit.wait_ms(1010), 56u);
    EXPECT_EQ(limit.wait_ms(1066), 0u);
    // All values resent (the page asked for them): the held one went with them.
    limit.sent(1020, 2.0f);
    // sent() records a send made outside the limiter: the held value is dropped, and 2.0 becomes
    // the value shown.
    EXPECT_FALSE(limit.holding());
    float out = 0.0f;
    EXPECT_FALSE(limit.take_due(5000, &out));
    // Offering the value that sent() recorded is reported as unchanged.
    EXPECT_EQ(limit.offer(1030, 2.0f), UiRateLimit::Offer::unchanged);
    // The interval now runs from 1020, so an offer at 1040 is held until 1086.
    EXPECT_EQ(limit.offer(1040, 3.0f), UiRateLimit::Offer::held) << "the resend starts a new interval";
}

}  // namespace
