#include "tests/workspace/ThreadStartFault.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace quillmere::test
{
std::atomic<bool> refuseThreadStarts { false };
}

// Takes the place of the C library's thread start in this test program, so a
// test can make it fail; otherwise it hands the call on unchanged.
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*body) (void*), void* argument)
{
    if (quillmere::test::refuseThreadStarts)
        return EAGAIN;
    using Start = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto real = reinterpret_cast<Start> (::dlsym (RTLD_NEXT, "pthread_create"));
    return real (thread, attributes, body, argument);
}
