/*
 * Checks the Kaiser-window lowpass design in FirDesign. A parameterised suite designs each factor,
 * half-length and beta case and checks symmetry, unit DC gain, the centre tap as the largest,
 * stop-band rejection and pass-band flatness. The response is measured by evaluating the transform
 * of the taps directly in magnitudeAt. Fixed tests tie the oversampling filters to
 * designKaiserLowpass with cutoff 0.45/factor and beta 7, check besselI0 against known values, and
 * check that degenerate arguments still give a filter summing to one.
 */
#include "dsp/FirDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
// One design: the oversampling factor, the half-length (the order is factor times half-length, so
// the filter has that many taps plus one), and the Kaiser beta.
struct DesignCase
{
    int factor;
    int halfLength;
    double beta;
};

// Magnitude of the prototype's response at f cycles per (oversampled) sample.
double magnitudeAt (const std::vector<double>& h, double f)
{
    // Sums h[n]·e^(−j2πfn) over every tap, so each call costs one pass over the taps; f = 0 gives
    // the plain sum of the taps and f = 0.5 gives Nyquist.
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -2.0 * std::numbers::pi * f * static_cast<double> (n));
    return std::abs (sum);
}

// Kaiser's estimate of the stop-band attenuation a window of this beta buys.
double attenuationForBeta (double beta)
{
    // Kaiser's beta formula above 50 dB, inverted: beta 7 gives about 72.2 dB and beta 9 about
    // 90.4 dB.
    return beta / 0.1102 + 8.7;
}

class FirDesignTable : public ::testing::TestWithParam<DesignCase>
{
};
} // namespace

TEST_P (FirDesignTable, SymmetricUnitDcGainCentreLargest)
{
    const auto [factor, halfLength, beta] = GetParam();
    const auto h = designKaiserLowpass (factor, halfLength, 0.45 / factor, beta);
    // For factor 2 and half-length 12, n is 24, so there are 25 taps with the centre at index 12.
    const size_t n = static_cast<size_t> (factor * halfLength);
    ASSERT_EQ (h.size(), n + 1);

    double sum = 0.0;
    for (size_t i = 0; i <= n; ++i)
    {
        // Linear phase needs the taps to mirror about the centre.
        EXPECT_NEAR (h[i], h[n - i], 1e-15) << "tap " << i;
        sum += h[i];
    }
    EXPECT_NEAR (sum, 1.0, 1e-12);
    // max_element returns the first largest tap, so an earlier tap equal to the centre would also
    // fail this check.
    EXPECT_EQ (std::max_element (h.begin(), h.end()) - h.begin(), static_cast<long> (n / 2));
}

// The pass band reaches 0.45 of the base rate; from the transition band on (its width follows
// from Kaiser's formula for this length and beta) the response stays below the attenuation the
// window implies, with 3 dB to spare.
TEST_P (FirDesignTable, StopBandRejectionMatchesTheWindow)
{
    const auto [factor, halfLength, beta] = GetParam();
    const double cutoff = 0.45 / factor;
    const auto h = designKaiserLowpass (factor, halfLength, cutoff, beta);
    const int n = factor * halfLength;
    const double attenuation = attenuationForBeta (beta);
    // Kaiser's order formula N = (A − 8)/(2.285·Δω), solved for Δω and turned from radians into
    // cycles. For factor 2, half-length 12 and beta 7: (72.2 − 8)/(2.285·24) ≈ 1.17 rad, or about
    // 0.186 cycles, so the stop band is checked from about 0.318 and the pass band up to about
    // 0.132.
    const double transition = (attenuation - 8.0) / (2.285 * n) / (2.0 * std::numbers::pi);

    double worstStop = 0.0;
    // The response is sampled every 0.0002 cycles, from half a transition above the cutoff up to
    // Nyquist.
    for (double f = cutoff + transition * 0.5; f <= 0.5; f += 0.0002)
        worstStop = std::max (worstStop, magnitudeAt (h, f));
    const double stopDb = 20.0 * std::log10 (worstStop);
    EXPECT_LT (stopDb, -(attenuation - 3.0)) << "factor " << factor << " half-length " << halfLength;

    double worstPass = 0.0;
    for (double f = 0.0; f <= cutoff - transition * 0.5; f += 0.0002)
        worstPass = std::max (worstPass, std::abs (20.0 * std::log10 (magnitudeAt (h, f))));
    EXPECT_LT (worstPass, 0.01);
    // A windowed-sinc response is about half its amplitude at its cutoff.
    EXPECT_NEAR (magnitudeAt (h, cutoff), 0.5, 0.01); // -6 dB at the cutoff
}

INSTANTIATE_TEST_SUITE_P (Designs, FirDesignTable,
                          ::testing::Values (DesignCase{2, 12, 7.0}, DesignCase{4, 12, 7.0},
                                             DesignCase{4, 32, 7.0}, DesignCase{8, 32, 7.0},
                                             DesignCase{8, 32, 9.0}));

TEST (FirDesign, OversamplingFiltersHaveTheDocumentedLengthsAndCutoffs)
{
    struct Mode
    {
        int factor, halfLength;
        size_t taps;
    };
    // Each length is factor·halfLength + 1, for example 8·32 + 1 = 257.
    for (const Mode m : {Mode{2, 12, 25}, Mode{4, 12, 49}, Mode{4, 32, 129}, Mode{8, 32, 257}})
    {
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        EXPECT_EQ (h.size(), m.taps);
        // Exact vector equality, so the oversampling design must compute the same taps bit for bit
        // as the general design called with these arguments.
        EXPECT_EQ (h, designKaiserLowpass (m.factor, m.halfLength, 0.45 / m.factor, 7.0));
    }
}

TEST (FirDesign, BesselSeriesMatchesKnownValues)
{
    EXPECT_DOUBLE_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (1.0), 1.2660658777520082, 1e-12);
    // Checked as a ratio because I0(7) is about 168.6, where an absolute tolerance of 1e-11 would
    // be far too tight.
    EXPECT_NEAR (besselI0 (7.0) / 168.59390851028968, 1.0, 1e-11);
}

TEST (FirDesign, DegenerateArgumentsStillGiveAUnitGainFilter)
{
    // A factor of 0 and a negative half-length are expected to give two taps that still sum to
    // one.
    const auto h = designKaiserLowpass (0, -3, 0.25, 7.0);
    ASSERT_EQ (h.size(), 2u);
    EXPECT_NEAR (h[0] + h[1], 1.0, 1e-15);
}
