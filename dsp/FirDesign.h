#pragma once

#include <vector>

// Linear-phase low-pass prototypes for every resampling filter of the product: a Kaiser-windowed
// sinc of factor x halfLength + 1 taps, symmetric about its centre, with unit gain at DC. Designed
// in double precision; users convert to float when they load an interpolator.
//
// cutoff is in cycles per sample at the oversampled rate; factor and halfLength are at least 1
// (smaller values are raised to 1).
std::vector<double> designKaiserLowpass (int factor, int halfLength, double cutoff, double beta);

// The clip stage's oversampling filter for a factor and half-length: cutoff at 0.45 of the base
// sample rate, Kaiser beta 7.
std::vector<double> designOversamplingFilter (int factor, int halfLength);

// Modified Bessel function of the first kind, order 0, by its power series (at most 39 terms).
double besselI0 (double x) noexcept;
