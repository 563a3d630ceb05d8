#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

// Hours of automation in a host: every change the parameter tree takes in (its timer
// flushes parameter values into it) must not pile up in the undo history for ever.
TEST (LongSession, AutomationDoesNotGrowTheUndoHistoryWithoutBound)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    juce::Random random (5);
    const auto& params = p.getParameters();
    int peakUnits = 0;

    for (int round = 0; round < 120; ++round)
    {
        for (auto* param : params)
            param->setValueNotifyingHost (random.nextFloat());

        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        peakUnits = juce::jmax (peakUnits, p.undoManager.getNumberOfUnitsTakenUpByStoredCommands());
    }

    // The undo manager keeps 30000 units by default; without a bound this reaches
    // 120 rounds x 43 parameters x 10 units and more.
    EXPECT_LE (peakUnits, 40000);
    EXPECT_GT (p.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 0); // the flushes really went through it
}
