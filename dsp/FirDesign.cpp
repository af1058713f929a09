/*
 * Builds Kaiser-windowed sinc low-pass taps. besselI0 sums its power series to shape the window,
 * and designKaiserLowpass uses it to make n+1 taps that are symmetric about n/2 and scaled to sum
 * to one. designOversamplingFilter fixes the cutoff and beta for a given factor.
 */
#include "dsp/FirDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double besselI0 (double x) noexcept
{
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        const double ratio = x / (2.0 * k);
        term *= ratio * ratio;
        sum += term;
        // The series stops once the newest term falls below 1e-12 of the running sum.
        if (sum * 1e-12 > term)
            break;
    }
    return sum;
}

std::vector<double> designKaiserLowpass (int factor, int halfLength, double cutoff, double beta)
{
    factor = std::max (1, factor);
    halfLength = std::max (1, halfLength);
    const int n = factor * halfLength;
    const double centre = n * 0.5;
    const double pi = std::numbers::pi;
    const double windowNorm = besselI0 (beta);

    std::vector<double> taps (static_cast<size_t> (n) + 1);
    double sum = 0.0;
    for (int i = 0; i <= n; ++i)
    {
        const double t = i - centre;
        // At the centre tap the sinc takes its limit value, 2*cutoff.
        const double ideal = t != 0.0 ? std::sin (2.0 * pi * cutoff * t) / (pi * t) : 2.0 * cutoff;
        const double ratio = t / centre;
        // The clamp keeps rounding at the end taps from giving sqrt a negative argument.
        const double r = std::max (0.0, 1.0 - ratio * ratio);
        const double window = besselI0 (beta * std::sqrt (r)) / windowNorm;
        taps[static_cast<size_t> (i)] = window * ideal;
        sum += taps[static_cast<size_t> (i)];
    }

    for (auto& tap : taps)
        tap /= sum;
    return taps;
}

std::vector<double> designOversamplingFilter (int factor, int halfLength)
{
    factor = std::max (1, factor);
    // For example, factor 4 and halfLength 32 give 129 taps with a cutoff of 0.1125.
    return designKaiserLowpass (factor, halfLength, 0.45 / factor, 7.0);
}
