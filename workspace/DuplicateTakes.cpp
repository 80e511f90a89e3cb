#include "workspace/DuplicateTakes.h"

#include "workspace/Workspace.h"

namespace quillmere
{
std::vector<int> Workspace::findSameNoteAndVelocity (const std::vector<BatchRowKey>& keys, int row)
{
    std::vector<int> group;
    if (row < 0 || (size_t) row >= keys.size())
        return group;
    const auto& own = keys[(size_t) row];
    // Takes marked "Not used" still belong to the group: choosing another take
    // must be able to bring them back.
    for (size_t i = 0; i < keys.size(); ++i)
        if ((int) i == row || own.sameNoteAndVelocity (keys[i]))
            group.push_back ((int) i);
    return group;
}

bool hasDuplicateChoice (const std::vector<BatchRowKey>& keys, int row)
{
    if (row < 0 || (size_t) row >= keys.size())
        return false;
    const auto& own = keys[(size_t) row];
    if (! own.usedInInstrument)
        return false;
    for (size_t j = 0; j < keys.size(); ++j)
        if ((int) j != row && keys[j].usedInInstrument && own.sameNoteAndVelocity (keys[j]))
            return true;
    return false;
}
} // namespace quillmere
