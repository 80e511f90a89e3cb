/*
 * Binds the map component to its dialog and names it.
 */
#include "mapping/ui/VelocityMap.h"

namespace quillmere
{
SoundFontVelocityPreview::VelocityMap::VelocityMap (SoundFontVelocityPreview& o) : owner (&o)
{
    setName ("Keyboard and velocity map");
}
} // namespace quillmere
