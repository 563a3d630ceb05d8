#include "support/TestSupport.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Nothing a test does may reach the real user's settings: JUCE finds the user
    // application-data directory under HOME, so point HOME at a folder of this run's own.
    const auto home = juce::File::createTempFile ("zembatrix-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
