/*
 * Checks that the processor exposes exactly 32 parameters, each with an ID, in the same order as
 * skarvel::parameterIds(), the order the host sees.
 */
#include "processor/ParameterLayout.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

TEST (ParameterLayout, HasThirtyTwoParametersInHostOrder)
{
    TorvelProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 32);
    for (int i = 0; i < params.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, skarvel::parameterIds()[i]);
    }
}
