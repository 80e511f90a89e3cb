#pragma once

#include <exception>
#include <string>

namespace quillmere::test
{
/** The message `f` throws, or "<no error>" when it returns. */
template <typename Function>
std::string errorMessageOf (Function&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no error>";
}
}
