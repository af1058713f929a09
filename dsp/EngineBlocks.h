#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The limiter engine's sample-by-sample primitives. Each is sized once outside the audio thread
// (allocate / setLength) and then runs without allocating. Plain structs, no virtual functions.

// A linear ramp of a control value: reaches its target exactly `length` ticks after `setTarget`
// and never overshoots. Readers use `current` after the tick.
struct LevelRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int length = 1;
    int countdown = 0;

    void setLength (int samples) noexcept { length = std::max (1, samples); }

    // A new target starts a fresh ramp of `length` ticks from wherever `current` stands; the same
    // target again leaves a running ramp alone. NaN counts as a different target.
    void setTarget (float t) noexcept
    {
        if (!(t == target))
        {
            target = t;
            countdown = length;
            step = (t - current) / static_cast<float> (length);
        }
    }

    void tick() noexcept
    {
        if (countdown > 0)
        {
            --countdown;
            current = countdown == 0 ? target : current + step;
        }
    }

    // Ends the ramp at its target at once.
    void jump() noexcept
    {
        current = target;
        countdown = 0;
    }
};

// A ring-buffer delay. The write comes before the read: a delay of 0 returns the input itself,
// a delay of d the input of d calls ago.
struct DelayLine
{
    std::vector<float> buffer;
    int writePos = 0;
    int delay = 0;

    // Sizes the ring (at least one slot), zeroed, with write position and delay 0.
    void allocate (int capacity)
    {
        buffer.assign (static_cast<size_t> (std::max (1, capacity)), 0.0f);
        writePos = 0;
        delay = 0;
    }

    int capacity() const noexcept { return static_cast<int> (buffer.size()); }

    // Silences the ring; the delay stays.
    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
    }

    // The delay in samples, clamped to 0 .. capacity - 1.
    void setDelay (int samples) noexcept { delay = std::clamp (samples, 0, std::max (0, capacity() - 1)); }

    float process (float x) noexcept
    {
        const int size = static_cast<int> (buffer.size());
        float* b = buffer.data();
        b[writePos] = x;
        int readPos = writePos - delay;
        if (readPos < 0)
            readPos += size;
        const float y = b[readPos];
        if (++writePos == size)
            writePos = 0;
        return y;
    }

    // n calls of process at once: out[i] = process (in[i]). in and out may be the same array.
    void processBlock (const float* in, float* out, int n) noexcept
    {
        const int size = static_cast<int> (buffer.size());
        if (n <= 0)
            return;
        if (n + delay > size)
        {
            // The run would overwrite values it has still to read: one by one.
            for (int i = 0; i < n; ++i)
                out[i] = process (in[i]);
            return;
        }
        float* b = buffer.data();
        const int firstWrite = std::min (n, size - writePos);
        std::copy_n (in, firstWrite, b + writePos);
        std::copy_n (in + firstWrite, n - firstWrite, b);
        int readPos = writePos - delay;
        if (readPos < 0)
            readPos += size;
        const int firstRead = std::min (n, size - readPos);
        std::copy_n (b + readPos, firstRead, out);
        std::copy_n (b, n - firstRead, out + firstRead);
        writePos += n;
        if (writePos >= size)
            writePos -= size;
    }
};

// suffix[j] = the smallest of values[j .. length - 1] for j < length, suffix[length] = infinity.
// Four values at a time from the end: each group's own suffix minima in two steps of shifted
// minima, then joined to the minimum of the values after the group. Minima are exact, so the result
// is that of the plain backward scan. NaN values never win a comparison.
inline void suffixMinima (const float* values, float* suffix, int length) noexcept
{
    using Lanes [[gnu::vector_size (4 * sizeof (float)), gnu::aligned (alignof (float))]] = float;
    using Index [[gnu::vector_size (4 * sizeof (int))]] = int;
    constexpr float none = std::numeric_limits<float>::infinity();
    const Lanes empty = Lanes{} + none;
    // Lane by lane the smaller value, a NaN in either losing (the running minimum is never NaN).
    const auto smaller = [] (Lanes a, Lanes b) { return (a < b) | (b != b) ? a : b; };
    float run = none;
    suffix[length] = run;
    int j = length;
    for (; j >= 4; j -= 4)
    {
        Lanes v;
        std::memcpy (&v, values + j - 4, sizeof (v));
        v = smaller (v, __builtin_shuffle (v, empty, Index{1, 2, 3, 4}));
        v = smaller (v, __builtin_shuffle (v, empty, Index{2, 3, 4, 4}));
        v = smaller (v, Lanes{run, run, run, run});
        std::memcpy (suffix + j - 4, &v, sizeof (v));
        run = v[0];
    }
    for (--j; j >= 0; --j)
    {
        run = values[j] < run ? values[j] : run;
        suffix[j] = run;
    }
}

// Minimum of the last `length` values pushed (fewer at the start: the minimum of all pushed so
// far), in constant time per value and without data-dependent branches. The values are taken in
// blocks of `length`: the window is made of the tail of the previous block, whose suffix minima are
// kept, and the head of the current block, whose running minimum is kept. When a block is full its
// suffix minima are computed in one backward pass (`length` steps every `length` values). NaN
// values never win a comparison, so they cannot enter the result.
struct SlidingMinimum
{
    std::vector<float> block;  // values of the block being filled
    std::vector<float> suffix; // suffix[j]: minimum of the previous block from position j on
    int capacity = 0;
    int length = 1;
    int position = 0;                                      // next position in the current block
    float prefix = std::numeric_limits<float>::infinity(); // minimum of the current block so far
    std::int64_t counter = 0;                              // values pushed since the last reset

    // Room for windows up to `slots` - 2 values (at least 3 slots), empty, with the longest window.
    void allocate (int slots)
    {
        capacity = std::max (3, slots);
        block.assign (static_cast<size_t> (capacity), 0.0f);
        suffix.assign (static_cast<size_t> (capacity) + 1, std::numeric_limits<float>::infinity());
        length = capacity - 2;
        reset();
    }

    // Empties the window.
    void reset() noexcept
    {
        std::fill (suffix.begin(), suffix.end(), std::numeric_limits<float>::infinity());
        position = 0;
        prefix = std::numeric_limits<float>::infinity();
        counter = 0;
    }

    // The window in samples, clamped to 1 .. capacity - 2; the window starts empty.
    void setLength (int samples) noexcept
    {
        length = std::clamp (samples, 1, std::max (1, capacity - 2));
        reset();
    }

    float push (float v) noexcept
    {
        float* values = block.data();
        float* tail = suffix.data();
        values[position] = v;
        prefix = v < prefix ? v : prefix;
        const float previous = tail[position + 1];
        const float result = previous < prefix ? previous : prefix;
        ++counter;
        if (++position == length)
        {
            suffixMinima (values, tail, length);
            position = 0;
            prefix = std::numeric_limits<float>::infinity();
        }
        return result;
    }

    // n pushes at once: out[i] = push (in[i]), the same values. in and out may be the same array.
    // The block state stays in registers over the run, and each block's values are scanned without
    // a call per value.
    void pushRun (const float* in, float* out, int n) noexcept
    {
        float* __restrict values = block.data();
        float* __restrict tail = suffix.data();
        int pos = position;
        float running = prefix;
        for (int i = 0; i < n;)
        {
            const int m = std::min (n - i, length - pos);
            const float* next = tail + pos + 1;
            float* stored = values + pos;
            for (int k = 0; k < m; ++k)
            {
                const float v = in[i + k];
                stored[k] = v;
                running = v < running ? v : running;
                out[i + k] = next[k] < running ? next[k] : running;
            }
            i += m;
            pos += m;
            if (pos == length)
            {
                suffixMinima (values, tail, length);
                pos = 0;
                running = std::numeric_limits<float>::infinity();
            }
        }
        position = pos;
        prefix = running;
        counter += n;
    }
};

// Maximum of the last `length` values pushed: a SlidingMinimum of the negated values.
struct SlidingMaximum
{
    SlidingMinimum queue;

    void allocate (int slots) { queue.allocate (slots); }
    void reset() noexcept { queue.reset(); }
    void setLength (int samples) noexcept { queue.setLength (samples); }
    int length() const noexcept { return queue.length; }
    int capacity() const noexcept { return queue.capacity; }
    float push (float v) noexcept { return -queue.push (-v); }
};

// Mean of the last `length` gains, by a running sum in double that is re-summed every 65536
// pushes to shed accumulated rounding. It starts at unity gain.
struct MovingAverage
{
    static constexpr int kResumInterval = 65536;

    std::vector<float> taps;
    double sum = 0.0;
    int length = 1;
    int writePos = 0;
    int pushCount = 0;

    // `slots` taps (at least one), all 1.0, with the full length in use.
    void allocate (int slots)
    {
        taps.assign (static_cast<size_t> (std::max (1, slots)), 1.0f);
        setLength (slots);
    }

    int capacity() const noexcept { return static_cast<int> (taps.size()); }

    // Window of `samples` taps (clamped to 1 .. capacity), restarted at unity gain.
    void setLength (int samples) noexcept
    {
        length = std::clamp (samples, 1, std::max (1, capacity()));
        std::fill (taps.begin(), taps.begin() + std::min (length, capacity()), 1.0f);
        writePos = 0;
        pushCount = 0;
        sum = 1.0 * length;
    }

    float push (float g) noexcept
    {
        float* t = taps.data();
        sum += static_cast<double> (g) - static_cast<double> (t[writePos]);
        t[writePos] = g;
        if (++writePos == length)
            writePos = 0;
        if (++pushCount == kResumInterval)
        {
            pushCount = 0;
            double fresh = 0.0;
            for (int k = 0; k < length; ++k)
                fresh += t[k];
            sum = fresh;
        }
        return static_cast<float> (sum / length);
    }
};

// Transposed direct-form II biquad, a0 normalised to 1. Identity until coefficients are set.
struct Biquad
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    void reset() noexcept
    {
        z1 = 0.0f;
        z2 = 0.0f;
    }

    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// One step of one-pole smoothing towards a target with a coefficient from msToCoefficient.
inline float smoothTowards (float state, float target, float coefficient) noexcept
{
    return (state - target) * coefficient + target;
}

// Linear level to decibels, floored at -240 dB (1e-12).
inline float gainToDb (float gain) noexcept
{
    return 20.0f * std::log10 (std::max (1e-12f, gain));
}
