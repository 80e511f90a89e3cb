#pragma once

#include "core/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>

namespace quillmere::bench
{
/** One Session for every page the benchmarks build (JUCE is started by the
    benchmark program's main). */
inline std::unique_ptr<Session>& pageSessionHolder()
{
    static std::unique_ptr<Session> session;
    return session;
}

inline Session& pageSession()
{
    auto& session = pageSessionHolder();
    if (session == nullptr)
        session = std::make_unique<Session>();
    return *session;
}

/** Ends the Session while JUCE still runs. */
inline void endPageSession()
{
    pageSessionHolder().reset();
}

inline double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace quillmere::bench
