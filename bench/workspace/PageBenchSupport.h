#pragma once

#include "core/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

namespace quillmere::bench
{
/** Pages need JUCE's message manager; the first benchmark that builds one
    starts it, for the rest of the process, with one Session for all. */
inline Session& pageSession()
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static Session s;
    return s;
}

inline double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace quillmere::bench
