/*
 * Checks how edits to sample mappings spread to neighbouring zones, reach the owner and are
 * undone. Each test fills the fixture's items before it makes the preview, then edits through the
 * fields, the buttons or the preview's own methods and reads the result back through the access
 * class. The twelve-sample set holds three velocity layers at each of C2, C3, C4 and C5, so
 * entries 0 to 2 share root 48 and entries 3 to 5 share root 60. Confirmations and menus answer
 * through the message queue, which has to be pumped before their effect can be checked.
 */
#include "tests/mapping/ui/VelocityPreviewTestSupport.h"

namespace quillmere
{
namespace
{
using A = VelocityPreviewTestAccess;
using velocitypreviewtest::countAlerts;
using velocitypreviewtest::PreviewTest;
using velocitypreviewtest::pumpMessages;
using velocitypreviewtest::topAlert;

using Range = std::pair<int, int>;
using VelocityPreviewEdits = PreviewTest;

Range keysOf (const MappingEntry& e) { return { e.mapping.lowKey, e.mapping.highKey }; }

/** Answers the confirmation on top as its button `answer` would. */
void answerAlert (int answer)
{
    // The assertion returns from this helper only; the calling test runs on after a missing alert.
    auto* alert = topAlert();
    ASSERT_NE (alert, nullptr);
    alert->exitModalState (answer);
    // Leaving the modal state only posts the result, so the answer takes effect while messages are
    // pumped. In these tests 0 cancels and 1 removes.
    pumpMessages();
}
} // namespace

// Editing one layer's root moves the whole stack at that root: 60 becomes 62 for entries 3 to 5,
// and their one-key ranges go with it.
TEST_F (VelocityPreviewEdits, RootFieldMovesTheStackAndTellsTheOwner)
{
    addTwelve();
    auto preview = make();
    std::vector<size_t> told;
    preview->onMappingChanged = [&] (size_t item, const SampleMapping&) { told.push_back (item); };
    preview->selectEntry (4);

    // The text is set without a notification, so the edit reaches the mapping only through the
    // explicit call that follows. The tests pass true after a root edit and false after the other
    // fields.
    A::root (*preview).setText ("D3", false);
    preview->applyFieldEdits (true);
    for (size_t i = 3; i < 6; ++i)
    {
        EXPECT_EQ (A::entries (*preview)[i].mapping.root, 62) << i;
        EXPECT_EQ (keysOf (A::entries (*preview)[i]), Range (62, 62)) << i;
    }
    EXPECT_EQ (A::entries (*preview)[4].mapping.lowVelocity, 61); // velocities stay
    EXPECT_EQ (told.size(), 12u); // every mapping is announced again
    EXPECT_EQ (A::lowKey (*preview).getText(), "D3");
    EXPECT_EQ (A::undoSteps (*preview), 1u);
    EXPECT_TRUE (A::undoButton (*preview).isEnabled());

    // A velocity typed as a long run of digits is simply unreadable.
    A::highVelocity (*preview).setText ("99999999999", false);
    EXPECT_EQ (SoundFontVelocityPreview::parseVelocityField (A::highVelocity (*preview)), -1);
    preview->applyFieldEdits (false);
    // An unreadable field leaves the entry at its old value, yet export stays blocked until the
    // text can be read again.
    EXPECT_EQ (A::entries (*preview)[4].mapping.highVelocity, 100);
    EXPECT_FALSE (A::exportReady (*preview));
    EXPECT_TRUE (A::status (*preview).startsWith ("Export blocked - Review Mapping...  /  "));

    A::highVelocity (*preview).setText ("90", false);
    preview->applyFieldEdits (false);
    EXPECT_EQ (A::entries (*preview)[4].mapping.highVelocity, 90);
    // Layers stay adjacent: lowering this layer's top from 100 to 90 pulls the next layer's bottom
    // from 101 down to 91, leaving no gap.
    EXPECT_EQ (A::entries (*preview)[5].mapping.lowVelocity, 91);
    EXPECT_EQ (keysOf (A::entries (*preview)[4]), Range (62, 62));
    EXPECT_TRUE (A::exportReady (*preview));
}

TEST_F (VelocityPreviewEdits, UndoHoldsThirtyTwoSteps)
{
    addTwelve();
    auto preview = make();
    // 33 edits, each moving C2's low key one further down.
    for (int i = 0; i < 33; ++i)
        preview->setKeyEdge (0, false, 47 - i);
    // The last pass has i = 32, and 47 - 32 = 15.
    EXPECT_EQ (A::entries (*preview)[0].mapping.lowKey, 15);
    // Before the edits the low key was 48, 47 and so on down to 16, which makes 33 states. The
    // history keeps the newest 32, so the state with 48 is dropped and cannot be reached again.
    EXPECT_EQ (A::undoSteps (*preview), 32u);

    for (int i = 0; i < 32; ++i)
    {
        EXPECT_TRUE (A::undoButton (*preview).isEnabled()) << i;
        preview->undoMapping();
    }
    EXPECT_FALSE (A::undoButton (*preview).isEnabled());
    EXPECT_EQ (A::entries (*preview)[0].mapping.lowKey, 47); // the state after the first edit
    // Undo with an empty history must leave the mapping as it is.
    preview->undoMapping();
    EXPECT_EQ (A::entries (*preview)[0].mapping.lowKey, 47);
}

TEST_F (VelocityPreviewEdits, OneDragIsOneUndoStep)
{
    addTwelve();
    auto preview = make();
    std::vector<size_t> told;
    preview->onMappingChanged = [&] (size_t item, const SampleMapping&) { told.push_back (item); };

    // While a drag snapshot is held, edge edits add no undo steps of their own. The owner is still
    // told about each change as it happens.
    A::dragSnapshot (*preview) = A::entries (*preview);
    for (int key = 50; key <= 55; ++key)
        preview->setKeyEdge (0, true, key);
    preview->setKeyEdge (0, true, 55); // no change: nothing told
    EXPECT_EQ (told.size(), 6u * 6u); // C2's three zones and C3's three, per key
    EXPECT_EQ (A::undoSteps (*preview), 0u);
    // The fields follow the drag: entry 0 is selected from the start, and key 55 reads as G2.
    EXPECT_EQ (A::highKey (*preview).getText(), "G2");

    auto snapshot = std::move (*A::dragSnapshot (*preview));
    // Moving the contents out leaves the optional engaged, so it must be reset as well, or the
    // drag would still seem to be going on.
    A::dragSnapshot (*preview).reset();
    preview->pushUndo (std::move (snapshot));
    EXPECT_EQ (A::undoSteps (*preview), 1u);
    preview->undoMapping();
    // The drag changed C3's zones along with C2's, so the single step has to restore both.
    EXPECT_EQ (keysOf (A::entries (*preview)[0]), Range (48, 48));
    EXPECT_EQ (keysOf (A::entries (*preview)[3]), Range (60, 60));
}

// Neighbouring roots within a sample group meet halfway: 48 and 60 split at 54, 72 and 84 at 78.
// Entries 0 to 5 and 6 to 11 are separate groups here, so C3 ends at its root, 60; in a single
// group it would reach towards C4. The outermost edges stay on the roots.
TEST_F (VelocityPreviewEdits, DistributesKeyRangesPerSampleGroup)
{
    addTwelve (true);
    auto preview = make();
    size_t told = 0;
    preview->onMappingChanged = [&] (size_t, const SampleMapping&) { ++told; };

    ASSERT_TRUE (preview->distributeKeyRanges());
    const auto& e = A::entries (*preview);
    EXPECT_EQ (keysOf (e[0]), Range (48, 54));
    EXPECT_EQ (keysOf (e[2]), Range (48, 54));
    EXPECT_EQ (keysOf (e[3]), Range (55, 60));
    EXPECT_EQ (keysOf (e[6]), Range (72, 78));
    EXPECT_EQ (keysOf (e[11]), Range (79, 84));
    EXPECT_EQ (told, 12u);
    EXPECT_EQ (A::undoSteps (*preview), 1u);

    // True means the ranges could be distributed, not that something changed.
    ASSERT_TRUE (preview->distributeKeyRanges()); // already distributed: no new step
    EXPECT_EQ (A::undoSteps (*preview), 1u);
}

TEST_F (VelocityPreviewEdits, DistributeRefusesWhenARootIsUnknown)
{
    addTwelve (true);
    add ("Noise.wav", "high", "High"); // no note in its name or file
    auto preview = make();
    // This must be a copy; a reference would follow the live entries and the comparison below
    // would hold whatever happened.
    const auto before = A::entries (*preview);
    A::distributeButton (*preview).onClick();
    EXPECT_EQ (A::status (*preview),
               "Cannot distribute: choose roots and resolve overlapping velocity layers at the same root first.");
    EXPECT_TRUE (sameMappingEntries (A::entries (*preview), before));
    EXPECT_EQ (A::undoSteps (*preview), 0u);
}

// Only the outermost roots stretch; the zones between them keep their keys. With 61 keys the ends
// are 36 and 96, with 88 keys 21 and 108.
TEST_F (VelocityPreviewEdits, ExpandFullRangeReachesTheKeyboardEnds)
{
    addTwelve();
    auto preview = make();
    pumpMessages();
    A::keyboardSize (*preview).setSelectedId (61, juce::sendNotificationSync);
    preview->expandFullRange();
    // A reference, so the checks after the second expansion read the new ranges through it.
    const auto& e = A::entries (*preview);
    EXPECT_EQ (keysOf (e[0]), Range (36, 48));
    EXPECT_EQ (keysOf (e[11]), Range (84, 96));
    EXPECT_EQ (keysOf (e[4]), Range (60, 60));
    EXPECT_EQ (A::undoSteps (*preview), 1u);

    A::keyboardSize (*preview).setSelectedId (88, juce::sendNotificationSync);
    preview->expandFullRange();
    EXPECT_EQ (keysOf (e[0]), Range (21, 48));
    EXPECT_EQ (keysOf (e[9]), Range (84, 108));
    // Choosing another keyboard size adds no step by itself; only the expansion does.
    EXPECT_EQ (A::undoSteps (*preview), 2u);

    preview->expandFullRange(); // nothing left to stretch
    EXPECT_EQ (A::undoSteps (*preview), 2u);
}

TEST_F (VelocityPreviewEdits, RemovalAsksOnceAndCanBeUndone)
{
    addTwelve();
    items[4].state.name = "Piano C3 medium";
    auto preview = make();
    int stops = 0;
    preview->onStop = [&] { ++stops; };
    preview->selectEntry (4);

    A::removeButton (*preview).onClick();
    preview->askRemove (4); // pressed twice quickly: one confirmation
    EXPECT_EQ (countAlerts(), 1);
    ASSERT_NE (topAlert(), nullptr);
    EXPECT_EQ (topAlert()->getName(), "Remove sample from export?");
    EXPECT_TRUE (topAlert()->getDescription().contains ("Remove \"Piano C3 medium\" from this export?\n\nThe sample stays in "
                                                        "Multisamples. You can undo this removal."));

    answerAlert (0); // Cancel
    EXPECT_EQ (A::entries (*preview).size(), 12u);
    EXPECT_FALSE (A::removalPending (*preview));

    preview->askRemove (4);
    answerAlert (1);
    ASSERT_EQ (A::entries (*preview).size(), 11u);
    // Positions close up after a removal, but itemIndex still names the owner's item: position 4
    // now holds item 5. The selection stays at the position.
    EXPECT_EQ (A::entries (*preview)[4].itemIndex, 5u);
    EXPECT_EQ (A::selected (*preview), 4u);
    EXPECT_EQ (stops, 1); // the audition ends
    EXPECT_TRUE (A::status (*preview).contains ("gaps 2")); // C3 lost its middle layer

    preview->undoMapping();
    ASSERT_EQ (A::entries (*preview).size(), 12u);
    EXPECT_EQ (A::entries (*preview)[4].itemIndex, 4u);

    // An answer that arrives after its entry was replaced removes nothing.
    preview->askRemove (1);
    // The confirmation for position 1 is still open when this removes that entry directly. Another
    // sample then sits at position 1, and a late yes must not take it, so the count falls from 12
    // to 11 and no further.
    preview->removeEntry (1);
    answerAlert (1);
    EXPECT_EQ (A::entries (*preview).size(), 11u);
}

TEST_F (VelocityPreviewEdits, RemovingTheLastSampleAndUndoingIt)
{
    add ("Bass_C2.wav");
    auto preview = make();
    preview->removeEntry (0);
    EXPECT_TRUE (A::entries (*preview).empty());
    // With no entries left the selection is still 0, so it is not a valid index until something is
    // restored.
    EXPECT_EQ (A::selected (*preview), 0u);
    EXPECT_EQ (A::exportButton (*preview).getButtonText(), "Review Mapping...");
    EXPECT_TRUE (preview->buildReviewReport().contains ("No samples remain. Undo a removal or add samples to the export."));
    EXPECT_TRUE (preview->collectExportItems().empty());

    preview->undoMapping();
    ASSERT_EQ (A::entries (*preview).size(), 1u);
    // Undo has to refill the fields, the waveform and the export button too, since all of them
    // were left without an entry.
    EXPECT_EQ (A::selected (*preview), 0u);
    EXPECT_EQ (A::root (*preview).getText(), "C2");
    EXPECT_EQ (A::waveformEntry (*preview), 0u);
    EXPECT_EQ (A::exportButton (*preview).getButtonText(), "Export SoundFont (.sf2)");
}

TEST_F (VelocityPreviewEdits, EntryMenuOffersRemoval)
{
    addTwelve();
    auto preview = make();
    preview->showEntryMenu (2);
    auto* menu = juce::Component::getCurrentlyModalComponent();
    EXPECT_NE (menu, nullptr);
    // The modal component has to be the menu itself, not a confirmation opened straight away.
    EXPECT_EQ (dynamic_cast<juce::AlertWindow*> (menu), nullptr);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    pumpMessages();
    EXPECT_EQ (countAlerts(), 0); // dismissed: nothing asked
}
} // namespace quillmere

namespace quillmere
{
TEST_F (VelocityPreviewEdits, FieldBeingTypedInKeepsItsSpelling)
{
    addTwelve();
    auto preview = make();
    preview->selectEntry (4);
    // A component can take keyboard focus only while it is showing, so the preview needs a desktop
    // window of its own.
    preview->addToDesktop (0);
    preview->setVisible (true);
    A::root (*preview).grabKeyboardFocus();
    // Without real focus the spelling would be rewritten like the other fields', and the checks
    // below would test nothing.
    ASSERT_TRUE (A::root (*preview).hasKeyboardFocus (false));

    // Typed digit by digit, "62" must not become "D3" under the caret after the "6"...
    A::root (*preview).setText ("62", false);
    preview->applyFieldEdits (true);
    EXPECT_EQ (A::entries (*preview)[4].mapping.root, 62);
    EXPECT_EQ (A::root (*preview).getText(), "62");
    EXPECT_EQ (A::lowKey (*preview).getText(), "D3"); // the other fields are rewritten

    // ...but a field that no longer says what the entry holds is corrected.
    A::lowKey (*preview).grabKeyboardFocus();
    A::lowKey (*preview).setText ("40", false);
    preview->applyFieldEdits (false); // clamped to the lower root group's edge
    // C2's root is 48, so the lowest key left for this stack is 49. The typed 40 no longer matches
    // that, and the field is rewritten as C#2 even though it has the focus.
    EXPECT_EQ (A::entries (*preview)[4].mapping.lowKey, 49);
    EXPECT_EQ (A::lowKey (*preview).getText(), "C#2");
    preview->removeFromDesktop();
}
} // namespace quillmere
