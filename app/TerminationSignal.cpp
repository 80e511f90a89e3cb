#include "app/TerminationSignal.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::terminationsignal
{
namespace
{
// The handler may only write to a pipe; the message thread reads the other
// end. The pipe stays open for the life of the process, so that a signal that
// arrives late never writes into a descriptor that meanwhile means a file.
int readEnd = -1;
volatile sig_atomic_t writeEnd = -1;
bool listening = false;
std::function<void()> handler;

extern "C" void onTerminate (int)
{
    const int saved = errno;
    const char byte = 1;
    if (writeEnd >= 0)
        (void) ::write (writeEnd, &byte, 1); // a full pipe already holds a request
    errno = saved;
}

void drain (int fd)
{
    char bytes[64];
    while (::read (fd, bytes, sizeof (bytes)) > 0)
    {
    }
}
}

bool install (std::function<void()> onRequest)
{
    handler = std::move (onRequest);
    if (readEnd < 0)
    {
        int ends[2] = { -1, -1 };
        // Close-on-exec: a program started from here must not hold it.
        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        readEnd = ends[0];
        writeEnd = ends[1];

        struct sigaction catcher {};
        catcher.sa_handler = onTerminate;
        sigemptyset (&catcher.sa_mask);
        catcher.sa_flags = SA_RESTART;
        if (::sigaction (SIGTERM, &catcher, nullptr) != 0)
            return false;
    }

    if (! listening)
    {
        juce::LinuxEventLoop::registerFdCallback (readEnd, [] (int fd)
        {
            drain (fd);
            if (listening && handler)
                handler();
        });
        listening = true;
    }
    return true;
}

void stopListening()
{
    if (! listening)
        return;
    listening = false;
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    handler = nullptr;
}
}
