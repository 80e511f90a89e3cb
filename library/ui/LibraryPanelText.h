#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace quillmere::librarytext
{
/** Library texts are UTF-8 in std::string; JUCE must be told so. */
inline juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

/** "1 sample", "3 samples": the count and the word that fits it. */
inline juce::String countText (size_t count, const char* singular, const char* plural)
{
    return juce::String (static_cast<juce::int64> (count)) + (count == 1 ? singular : plural);
}
} // namespace quillmere::librarytext
