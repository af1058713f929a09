#include "dsp/EngineBlocks.h"

#include <gtest/gtest.h>

#include <vector>

// A run through processBlock gives what the same values through process one by one give, for
// delays from 0 to the whole ring, run lengths that do and do not fit the ring, and in place.
TEST (DelayLineRuns, RunsMatchSampleBySample)
{
    struct Case
    {
        int capacity, delay, run;
        bool inPlace;
    };
    const Case cases[] = {{16, 0, 5, false}, {16, 3, 7, false},   {16, 15, 1, false},   {16, 10, 9, false},
                          {16, 4, 16, true}, {100, 37, 64, true}, {100, 99, 64, false}, {7, 2, 30, false}};
    for (const Case& c : cases)
    {
        DelayLine single, runs;
        single.allocate (c.capacity);
        runs.allocate (c.capacity);
        single.setDelay (c.delay);
        runs.setDelay (c.delay);
        int t = 0;
        for (int block = 0; block < 12; ++block)
        {
            const int n = 1 + (c.run + block * 5) % c.run;
            std::vector<float> in (static_cast<size_t> (n)), out (static_cast<size_t> (n));
            for (auto& v : in)
                v = static_cast<float> (++t) * 0.25f;
            std::vector<float> expected (static_cast<size_t> (n));
            for (int i = 0; i < n; ++i)
                expected[static_cast<size_t> (i)] = single.process (in[static_cast<size_t> (i)]);
            if (c.inPlace)
            {
                runs.processBlock (in.data(), in.data(), n);
                out = in;
            }
            else
            {
                runs.processBlock (in.data(), out.data(), n);
            }
            ASSERT_EQ (out, expected)
                << "capacity " << c.capacity << " delay " << c.delay << " block " << block;
            ASSERT_EQ (runs.writePos, single.writePos);
        }
    }
}
