// A SoundFont bank: its structure, then every preset's zones resolved
// against every zone of the instruments they name.
#include "fuzz/FuzzInput.h"
#include "import/SoundFontZones.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.sf2");
    fuzz::survives ([&]
    {
        const auto bank = readSoundFontBank (path);
        // The cap of 65 records lets at most 64 presets be walked, since the last record counted
        // is left out. The loop adds 1 on the left, so a bank with no records runs it zero times
        // instead of wrapping an unsigned subtraction.
        const auto presets = std::min<uint64_t> (bank.recordCount ("phdr", 38), 65);
        for (uint64_t preset = 0; preset + 1 < presets; ++preset)
        {
            // Presets, and below them zone pairs, get a guard of their own, so the walk can go on
            // after one is refused.
            fuzz::survives ([&]
            {
                for (const auto& presetZone : walkSoundFontBags (bank, "phdr", 38, 24, preset, "pbag", "pgen", 41))
                {
                    // A negative reference must be skipped before the cast below, which would turn
                    // -1 into a huge instrument index.
                    if (presetZone.reference < 0)
                        continue;
                    for (const auto& instrumentZone : walkSoundFontBags (bank, "inst", 22, 20, (uint64_t) presetZone.reference,
                                                                         "ibag", "igen", 53))
                        fuzz::survives ([&] { buildSoundFontZones (bank, presetZone, instrumentZone, presetZone.reference); });
                }
            });
        }
    });
    return 0;
}
