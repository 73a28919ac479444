// Which sample rates the plug-in can run at, in one place for both formats.
#pragma once

namespace vexo {

// Rates at or above this are refused: far beyond any audio interface, and
// the filter's coefficient maths loses its meaning there.
constexpr float kMaxSampleRate = 1e9f;

// A usable rate is finite, above 0 and below kMaxSampleRate, also after
// conversion to the engine's single precision (a tiny positive double
// becomes 0, a huge one infinity). NaN is refused by the comparisons.
inline bool sample_rate_usable(double rate) {
    const float r = static_cast<float>(rate);
    return rate > 0.0 && r > 0.0f && r < kMaxSampleRate;
}

}  // namespace vexo
