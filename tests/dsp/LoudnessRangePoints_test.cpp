// Where the loudness range reads its two points: the 10 % and 95 % points of the short-term
// values that pass the relative gate, counted as whole values (rounded up) and read at the centre
// of the first 0.05 LU bin whose running count reaches them. The short-term histogram is filled
// directly so that each case sits exactly on or next to a boundary.

#include "dsp/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
int binOf (double lufs)
{
    return static_cast<int> (std::floor ((lufs + 70.0) / 0.05 + 1.0e-6));
}

double centreOf (double lufs)
{
    return (binOf (lufs) + 0.5) * 0.05 - 70.0;
}

void fill (LoudnessMeter& meter, const std::vector<std::pair<double, int>>& values)
{
    meter.reset();
    for (const auto& [lufs, count] : values)
    {
        const int bin = binOf (lufs);
        meter.shortTermCounts[static_cast<size_t> (bin)] += count;
        meter.shortTermBins = {std::min (meter.shortTermBins[0], bin),
                               std::max (meter.shortTermBins[1], bin)};
    }
}
} // namespace

TEST (LoudnessRangePoints, HighPointIsTheNinetyFifthPercentAndLowPointTheTenth)
{
    const double wide = centreOf (-14.0) - centreOf (-20.0);
    const double wideLow = centreOf (-20.0) - centreOf (-26.0);
    const struct
    {
        const char* name;
        std::vector<std::pair<double, int>> values;
        double expected;
    } cases[] = {
        {"7 of 100 loud", {{-20.0, 93}, {-14.0, 7}}, wide},
        {"6 of 100 loud", {{-20.0, 94}, {-14.0, 6}}, wide},
        {"5 of 100 loud", {{-20.0, 95}, {-14.0, 5}}, 0.0},
        {"6 of 101 loud, target rounded up", {{-20.0, 95}, {-14.0, 6}}, wide},
        {"10 of 100 quiet", {{-26.0, 10}, {-20.0, 85}, {-14.0, 5}}, wideLow},
        {"9 of 100 quiet", {{-26.0, 9}, {-20.0, 86}, {-14.0, 5}}, 0.0},
        {"quiet values under the gate left out", {{-50.0, 500}, {-20.0, 94}, {-14.0, 6}}, wide},
    };
    LoudnessMeter meter;
    meter.prepare (48000.0);
    for (const auto& c : cases)
    {
        fill (meter, c.values);
        EXPECT_NEAR (meter.getLoudnessRange(), c.expected, 1.0e-9) << c.name;
    }
}
