#pragma once

#include <juce_events/juce_events.h>

// Which thread may call what is said once, in the processor's header (the list of
// threads and locks); each room's entry points check it in debug builds with these.
namespace zembatrix::threads
{
    // The message thread; any thread where no message loop exists (zembatrix-render and
    // other command-line tools, which run the model on their only thread).
    inline bool isMessageThread() noexcept
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        return messages == nullptr || messages->isThisTheMessageThread();
    }
} // namespace zembatrix::threads

// Message thread only: the editor, its menus and the operations they ask for.
#define ZEMBATRIX_ASSERT_MESSAGE_THREAD jassert (zembatrix::threads::isMessageThread());
