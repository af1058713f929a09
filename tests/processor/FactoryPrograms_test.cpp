/*
 * Checks that the host sees all 37 bank entries as programs, each named as getFactoryProgramName
 * names its index.
 */
#include "processor/FactoryPresets.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

TEST (FactoryPrograms, HostSeesTheBankAsPrograms)
{
    TorvelProcessor processor;
    ASSERT_EQ (processor.getNumPrograms (), 37);
    for (int i = 0; i < processor.getNumPrograms (); ++i)
        EXPECT_EQ (processor.getProgramName (i), skarvel::presets::getFactoryProgramName (i));
}
