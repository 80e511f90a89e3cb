/*
 * Throws when the condition is false; the const char* overload spares literal messages a
 * std::string on passing checks.
 */
#include "yamaha-tool/Require.h"

#include <stdexcept>

namespace quillmere::yamaha
{
void require (bool condition, const char* message)
{
    if (! condition)
        throw std::runtime_error (message);
}

void require (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error (message);
}
}
