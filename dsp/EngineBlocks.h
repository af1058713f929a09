#pragma once

#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The limiter engine's sample-by-sample primitives. Each is sized once outside the audio thread
// (allocate / setLength) and then runs without allocating. Plain structs, no virtual functions.
// The window primitives (delay, sliding minimum, moving average) exist once each, with their run
// kernels written on the vector toolkit for any lane count; every stage and meter uses these.

// The delay lines' copy loop, W floats at a time: count floats from source to target (which do
// not overlap), whole vectors of W and then the rest.
template <int W>
[[gnu::always_inline]] inline void copyFloats (float* target, const float* source, int count) noexcept
{
    int k = 0;
    for (; k + W <= count; k += W)
        vlanes::store<W> (target + k, vlanes::load<W> (source + k));
    for (; k + 4 <= count; k += 4)
        vlanes::store<4> (target + k, vlanes::load<4> (source + k));
    for (; k < count; ++k)
        target[k] = source[k];
}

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
    void processBlock (const float* in, float* out, int n) noexcept { processRun<4> (in, out, n); }

    // The per-sample delay loop over a run, its copies W floats at a time (inlined into a kernel of
    // W lanes).
    template <int W>
    [[gnu::always_inline]] void processRun (const float* in, float* out, int n) noexcept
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
        copyFloats<W> (b + writePos, in, firstWrite);
        copyFloats<W> (b, in + firstWrite, n - firstWrite);
        int readPos = writePos - delay;
        if (readPos < 0)
            readPos += size;
        const int firstRead = std::min (n, size - readPos);
        copyFloats<W> (out, b + readPos, firstRead);
        copyFloats<W> (out + firstRead, b, n - firstRead);
        writePos += n;
        if (writePos >= size)
            writePos -= size;
    }
};

// The backward minimum scan over a full window block, W values at a time: suffix[j] = the smallest
// of values[j .. length - 1] for j < length, suffix[length] = infinity. W values at a time from
// the end: each group's own suffix minima by a scan across the lanes, then joined to the minimum
// of the values after the group. Minima are exact, so the result is that of
// the plain backward scan. NaN values never win a comparison.
template <int W = 4>
[[gnu::always_inline]] inline void suffixMinima (const float* values, float* suffix, int length) noexcept
{
    float run = std::numeric_limits<float>::infinity();
    suffix[length] = run;
    int j = length;
    for (; j >= W; j -= W)
    {
        const auto scan = vlanes::suffixMinimum<W> (vlanes::load<W> (values + j - W));
        vlanes::store<W> (suffix + j - W, vlanes::min<W> (scan, vlanes::broadcast<W> (run)));
        run = scan[0] < run ? scan[0] : run;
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

    // One push of the sliding minimum inside a per-frame chain, the window's state held in locals over
    // a run of pushes, then stored back with `store`.
    struct Cursor
    {
        float* values;
        float* tail;
        int length;
        int position;
        float prefix;

        [[gnu::always_inline]] float push (float v) noexcept
        {
            values[position] = v;
            prefix = v < prefix ? v : prefix;
            const float previous = tail[position + 1];
            const float result = previous < prefix ? previous : prefix;
            if (++position == length)
            {
                suffixMinima (values, tail, length);
                position = 0;
                prefix = std::numeric_limits<float>::infinity();
            }
            return result;
        }
    };

    Cursor cursor() noexcept { return {block.data(), suffix.data(), length, position, prefix}; }

    void store (const Cursor& c, int pushed) noexcept
    {
        position = c.position;
        prefix = c.prefix;
        counter += pushed;
    }

    float push (float v) noexcept
    {
        Cursor c = cursor();
        const float result = c.push (v);
        store (c, 1);
        return result;
    }

    // n pushes at once: out[i] = push (in[i]), the same values. in and out may be the same array.
    void pushRun (const float* in, float* out, int n) noexcept { pushRunLanes<4> (in, out, n); }

    // Sliding minimum over a run, W lanes at a time (inlined into a kernel of W lanes), the block
    // state in registers: the values' running minimum by a scan across the lanes, joined with the
    // block's minimum so far; a full block's suffix minima W values at a time.
    template <int W>
    [[gnu::always_inline]] void pushRunLanes (const float* in, float* out, int n) noexcept
    {
        float* values = block.data();
        float* tail = suffix.data();
        int pos = position;
        float running = prefix;
        for (int i = 0; i < n;)
        {
            const int m = std::min (n - i, length - pos);
            int k = 0;
            for (; k + W <= m; k += W)
            {
                const auto v = vlanes::load<W> (in + i + k);
                vlanes::store<W> (values + pos + k, v);
                // The scan does not wait for the running minimum; only its last lane joins it.
                const auto scan = vlanes::prefixMinimum<W> (v);
                const auto joined = vlanes::min<W> (scan, vlanes::broadcast<W> (running));
                running = scan[W - 1] < running ? scan[W - 1] : running;
                vlanes::store<W> (out + i + k, vlanes::min<W> (vlanes::load<W> (tail + pos + k + 1), joined));
            }
            for (; k < m; ++k)
            {
                const float v = in[i + k];
                values[pos + k] = v;
                running = v < running ? v : running;
                const float next = tail[pos + k + 1];
                out[i + k] = next < running ? next : running;
            }
            i += m;
            pos += m;
            if (pos == length)
            {
                suffixMinima<W> (values, tail, length);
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

    // One push of the moving average inside a per-frame chain, the running sum's state held in locals
    // over a run of pushes, then stored back with `store`.
    // push returns the sum after the value; the re-sum test is left out where a run cannot reach it.
    struct Cursor
    {
        float* taps;
        double sum;
        int writePos;
        int count;
        int length;

        template <bool resum = true>
        [[gnu::always_inline]] double push (float g) noexcept
        {
            sum += static_cast<double> (g) - static_cast<double> (taps[writePos]);
            taps[writePos] = g;
            if (++writePos == length)
                writePos = 0;
            if constexpr (resum)
            {
                if (++count == kResumInterval)
                {
                    count = 0;
                    double fresh = 0.0;
                    for (int k = 0; k < length; ++k)
                        fresh += taps[k];
                    sum = fresh;
                }
            }
            else
            {
                ++count;
            }
            return sum;
        }
    };

    Cursor cursor() noexcept { return {taps.data(), sum, writePos, pushCount, length}; }

    void store (const Cursor& c) noexcept
    {
        sum = c.sum;
        writePos = c.writePos;
        pushCount = c.count;
    }

    float push (float g) noexcept
    {
        Cursor c = cursor();
        const double total = c.push (g);
        store (c);
        return static_cast<float> (total / length);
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
