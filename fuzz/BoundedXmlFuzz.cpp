// The bounded XML reader on its own, and the text of every tree it accepts
// read back: what it builds must be a document it reads again.
#include "core/BoundedXml.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto result = readBoundedXml (std::string_view ((const char*) data, size));
    if (result.root != nullptr)
    {
        const auto text = result.root->toString (juce::XmlElement::TextFormat().withoutHeader()).toStdString();
        if (readBoundedXml (text).root == nullptr)
            std::abort();
    }
    return 0;
}
