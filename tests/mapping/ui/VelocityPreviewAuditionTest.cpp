#include "tests/mapping/ui/VelocityPreviewTestSupport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace quillmere
{
namespace
{
using A = VelocityPreviewTestAccess;
using velocitypreviewtest::PreviewTest;
using velocitypreviewtest::pumpMessages;

/** What the owner was asked to do, in order: "play item note velocity" and
    "stop". */
class VelocityPreviewAudition : public PreviewTest
{
protected:
    std::unique_ptr<SoundFontVelocityPreview> makeListening (bool yamahaRules = false)
    {
        auto preview = make (yamahaRules);
        preview->onAudition = [this] (size_t item, int note, int velocity, InstrumentEnvelope envelope) {
            calls.push_back ("play " + std::to_string (item) + " " + std::to_string (note) + " " + std::to_string (velocity));
            envelopes.push_back (envelope);
        };
        preview->onStopAudition = [this] { calls.push_back ("stop"); };
        preview->onStop = [this] { calls.push_back ("stop button"); };
        return preview;
    }

    static juce::KeyPress space() { return juce::KeyPress (juce::KeyPress::spaceKey); }

    std::vector<std::string> calls;
    std::vector<InstrumentEnvelope> envelopes;
};

using Calls = std::vector<std::string>;
} // namespace

TEST_F (VelocityPreviewAudition, MidiNotesPlayTheZoneUnderThem)
{
    addTwelve();
    auto preview = makeListening();

    A::midiIn (*preview, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    EXPECT_TRUE (calls.empty()); // the MIDI thread only queues
    A::tick (*preview);
    EXPECT_EQ (calls, (Calls { "play 4 60 90" }));
    ASSERT_EQ (envelopes.size(), 1u);
    EXPECT_EQ (envelopes[0].attack, 0.0);
    EXPECT_EQ (envelopes[0].decay, 0.0);
    EXPECT_EQ (envelopes[0].sustain, 1.0);
    EXPECT_EQ (envelopes[0].release, 0.0);
    EXPECT_EQ (A::selected (*preview), 4u); // the zone played is the zone selected
    EXPECT_EQ (A::heldNote (*preview), 60);
    EXPECT_TRUE (A::auditionActive (*preview));

    // Another note's release, and anything but notes, leave the sound on.
    A::midiIn (*preview, juce::MidiMessage::noteOff (1, 61));
    A::midiIn (*preview, juce::MidiMessage::controllerEvent (1, 64, 127));
    A::midiIn (*preview, juce::MidiMessage::pitchWheel (1, 9000));
    A::tick (*preview);
    EXPECT_EQ (calls.size(), 1u);
    EXPECT_TRUE (A::auditionActive (*preview));

    // A note-on of velocity 0 is a release, on any channel.
    A::midiIn (*preview, juce::MidiMessage::noteOn (7, 60, (juce::uint8) 0));
    A::tick (*preview);
    EXPECT_EQ (calls, (Calls { "play 4 60 90", "stop" }));
    EXPECT_EQ (A::heldNote (*preview), -1);
    EXPECT_FALSE (A::auditionActive (*preview));

    // Notes are played in arrival order; the second stops the first.
    calls.clear();
    A::midiIn (*preview, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 20));
    A::midiIn (*preview, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127));
    A::midiIn (*preview, juce::MidiMessage::noteOff (1, 72));
    A::tick (*preview);
    EXPECT_EQ (calls, (Calls { "play 0 48 20", "stop", "play 8 72 127", "stop" }));
}

TEST_F (VelocityPreviewAudition, AFullQueueEndsTheAudition)
{
    addTwelve();
    auto preview = makeListening();
    for (int i = 0; i < 128; ++i)
        A::midiIn (*preview, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    A::tick (*preview);

    const auto plays = std::count_if (calls.begin(), calls.end(), [] (const std::string& c) { return c.rfind ("play", 0) == 0; });
    EXPECT_EQ (plays, 127); // one slot of the 128 always stays free
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.back(), "stop"); // the lost note's release may have been lost too
    EXPECT_FALSE (A::auditionActive (*preview));
    EXPECT_EQ (A::heldNote (*preview), -1);

    // The flag was taken: the next tick stops nothing, and the queue works again.
    calls.clear();
    A::tick (*preview);
    EXPECT_TRUE (calls.empty());
    A::midiIn (*preview, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    A::tick (*preview);
    EXPECT_EQ (calls, (Calls { "play 4 60 90" }));
}

// The MIDI input calls back on a thread of its own: what it queues while the
// timer drains the queue arrives whole and in order.
TEST_F (VelocityPreviewAudition, NotesFromTheMidiThreadArriveInOrderWhileTheTimerDrains)
{
    addTwelve();
    auto preview = makeListening();

    struct Note
    {
        int note, velocity;
        const char* play;
    };
    const Note notes[] = { { 48, 20, "play 0 48 20" }, { 60, 90, "play 4 60 90" }, { 72, 127, "play 8 72 127" } };
    constexpr int rounds = 30; // 60 messages: never more than the queue holds
    Calls expected;
    for (int i = 0; i < rounds; ++i)
    {
        expected.push_back (notes[i % 3].play);
        expected.push_back ("stop");
    }

    std::thread midiThread ([&preview, &notes]
    {
        for (int i = 0; i < rounds; ++i)
        {
            const auto& n = notes[i % 3];
            A::midiIn (*preview, juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity));
            std::this_thread::sleep_for (std::chrono::microseconds (300));
            A::midiIn (*preview, juce::MidiMessage::noteOff (1, n.note));
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (calls.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
    {
        A::tick (*preview);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    midiThread.join();
    A::tick (*preview);

    EXPECT_EQ (calls, expected);
    EXPECT_FALSE (A::auditionActive (*preview));
    EXPECT_EQ (A::heldNote (*preview), -1);
}

TEST_F (VelocityPreviewAudition, ANoteOutsideEveryZoneSaysSo)
{
    addTwelve (true);
    auto preview = makeListening();
    preview->auditionAt (60, 90);
    ASSERT_TRUE (A::auditionActive (*preview));

    preview->auditionAt (62, 64);
    EXPECT_EQ (A::status (*preview), "No sample at D3 / velocity 64");
    EXPECT_EQ (calls, (Calls { "play 4 60 90", "stop" }));
    EXPECT_FALSE (A::auditionActive (*preview));
    EXPECT_EQ (A::selected (*preview), 4u);

    // C4 belongs to the other sample group: not on the map, so not played.
    calls.clear();
    preview->auditionAt (72, 90);
    EXPECT_EQ (A::status (*preview), "No sample at C4 / velocity 90");
    EXPECT_EQ (calls, (Calls { "stop" }));
}

TEST_F (VelocityPreviewAudition, AZoneWithoutAKnownRootIsNotPlayed)
{
    add ("Pad.wav"); // no note in its name or file: the root stays a guess
    addMapped ("Pad_C3.wav", 60, 55, 65, 0, 127);
    auto preview = makeListening();
    ASSERT_FALSE (A::entries (*preview)[0].mapping.rootKnown);
    preview->auditionAt (60, 100);
    EXPECT_EQ (calls, (Calls { "play 1 60 100" }));
    // The played note goes to the owner, not the zone's root.
    preview->auditionAt (57, 100);
    EXPECT_EQ (calls.back(), "play 1 57 100");
}

TEST_F (VelocityPreviewAudition, UnreadableFieldsHoldTheSelectionButTheZoneStillPlays)
{
    addTwelve();
    auto preview = makeListening();
    A::root (*preview).setText ("X9", false);
    preview->auditionAt (60, 90);
    EXPECT_EQ (A::selected (*preview), 0u);
    EXPECT_EQ (calls, (Calls { "play 4 60 90" }));
}

TEST_F (VelocityPreviewAudition, OwnersWithoutAuditionGetPlayAndStop)
{
    addTwelve();
    std::vector<std::string> fallback; // outlives the dialog, which stops once more when it goes
    auto preview = make();
    preview->onPlaySample = [&] (size_t item) { fallback.push_back ("sample " + std::to_string (item)); };
    preview->onStop = [&] { fallback.push_back ("stop"); };
    preview->auditionAt (84, 110);
    preview->togglePlay();
    EXPECT_EQ (fallback, (Calls { "sample 11", "stop" }));

    // With no callback at all nothing breaks.
    auto silent = make();
    silent->auditionAt (60, 90);
    silent->togglePlay();
    EXPECT_FALSE (A::auditionActive (*silent));
}

TEST_F (VelocityPreviewAudition, PlayBringsTheTestVelocityIntoTheZone)
{
    addMapped ("Low.wav", 48, 40, 50, 0, 0);
    addMapped ("Mid.wav", 60, 51, 70, 40, 80);
    addMapped ("Odd.wav", 72, 71, 80, 90, 20); // crossed bounds: the upper one wins
    struct Case { size_t entry; double slider; std::string expected; };
    const Case cases[] = {
        { 0, 100.0, "play 0 48 1" },
        { 1, 100.0, "play 1 60 80" },
        { 1, 1.0, "play 1 60 40" },
        { 1, 64.0, "play 1 60 64" },
        { 2, 50.0, "play 2 72 20" },
    };
    auto preview = makeListening();
    for (const auto& c : cases)
    {
        preview->selectEntry (c.entry);
        A::testVelocity (*preview).setValue (c.slider, juce::sendNotificationSync);
        calls.clear();
        A::playButton (*preview).onClick();
        EXPECT_EQ (calls, (Calls { c.expected })) << c.expected;
        EXPECT_EQ (A::heldNote (*preview), A::entries (*preview)[c.entry].mapping.root);

        A::playButton (*preview).onClick(); // the second press stops
        EXPECT_EQ (calls.back(), "stop");
        EXPECT_FALSE (A::auditionActive (*preview));
    }

    // The Stop button cuts the sound through the owner's own stop.
    A::playButton (*preview).onClick();
    calls.clear();
    A::stopButton (*preview).onClick();
    EXPECT_EQ (calls, (Calls { "stop button" }));
    EXPECT_FALSE (A::auditionActive (*preview));
}

TEST_F (VelocityPreviewAudition, SpaceStartsAndReleases)
{
    addTwelve();
    auto preview = makeListening();
    preview->selectEntry (4);

    // Typed in the search field, it is a space.
    EXPECT_FALSE (preview->keyPressed (space(), &A::search (*preview)));
    EXPECT_FALSE (preview->keyPressed (space(), &A::root (*preview)));
    EXPECT_TRUE (calls.empty());

    // Held down, it plays once.
    EXPECT_TRUE (preview->keyPressed (space(), &A::map (*preview)));
    EXPECT_TRUE (preview->keyPressed (space(), &A::map (*preview)));
    EXPECT_TRUE (preview->keyPressed (space()));
    EXPECT_EQ (calls, (Calls { "play 4 60 100" }));
    EXPECT_TRUE (A::spaceHeld (*preview));

    // Released and pressed again, it stops.
    preview->keyStateChanged (false);
    EXPECT_FALSE (A::spaceHeld (*preview));
    EXPECT_TRUE (preview->keyPressed (space(), &A::map (*preview)));
    EXPECT_EQ (calls, (Calls { "play 4 60 100", "stop" }));

    // The timer forgets a Space that is no longer down.
    A::tick (*preview);
    EXPECT_FALSE (A::spaceHeld (*preview));

    // With a modifier it is not ours.
    EXPECT_FALSE (preview->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (calls.size(), 2u);
}

TEST_F (VelocityPreviewAudition, DeleteAndUndoKeysLeaveTextFieldsAlone)
{
    addTwelve();
    auto preview = makeListening();
    const juce::KeyPress del (juce::KeyPress::deleteKey);
    const juce::KeyPress backspace (juce::KeyPress::backspaceKey);

    // In a text field or a combo box the keys edit the text.
    EXPECT_FALSE (preview->keyPressed (del, &A::root (*preview)));
    EXPECT_FALSE (preview->keyPressed (backspace, &A::search (*preview)));
    EXPECT_FALSE (preview->keyPressed (del, &A::midiInput (*preview)));
    pumpMessages();
    EXPECT_EQ (velocitypreviewtest::countAlerts(), 0);

    // Anywhere else Delete asks to remove the selected sample, once.
    preview->selectEntry (2);
    EXPECT_TRUE (preview->keyPressed (del, &A::map (*preview)));
    EXPECT_TRUE (preview->keyPressed (backspace, preview.get()));
    pumpMessages();
    EXPECT_EQ (velocitypreviewtest::countAlerts(), 1);
    auto* alert = velocitypreviewtest::topAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (alert->getDescription().contains ("Piano_C2_V120.wav"));
    test::closeModalWindows();

    // Ctrl+Z undoes, with Shift too, except inside a text field.
    preview->setVelocityEdge (2, false, 110);
    ASSERT_EQ (A::undoSteps (*preview), 1u);
    const juce::KeyPress undo ('z', juce::ModifierKeys::ctrlModifier, 0);
    EXPECT_FALSE (preview->keyPressed (undo, &A::lowVelocity (*preview)));
    EXPECT_EQ (A::undoSteps (*preview), 1u);
    EXPECT_TRUE (preview->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0),
                                      &A::keyboardSize (*preview)));
    EXPECT_EQ (A::undoSteps (*preview), 0u);
    EXPECT_EQ (A::entries (*preview)[2].mapping.lowVelocity, 101);

    EXPECT_FALSE (preview->keyPressed (juce::KeyPress ('z'), &A::map (*preview)));
    EXPECT_FALSE (preview->keyPressed (juce::KeyPress (juce::KeyPress::returnKey), &A::map (*preview)));
}

TEST_F (VelocityPreviewAudition, ReadOnlyReviewLetsDeleteThrough)
{
    addTwelve();
    auto preview = makeListening();
    preview->setImportedReadOnly();
    EXPECT_FALSE (preview->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &A::map (*preview)));
    pumpMessages();
    EXPECT_EQ (velocitypreviewtest::countAlerts(), 0);

    // Playing is reviewing: it still works.
    EXPECT_TRUE (preview->keyPressed (space(), &A::map (*preview)));
    EXPECT_EQ (calls, (Calls { "play 0 48 60" }));
}

TEST_F (VelocityPreviewAudition, MidiInputSelector)
{
    addTwelve();
    auto preview = makeListening();
    auto& box = A::midiInput (*preview);
    ASSERT_GE (box.getNumItems(), 1);
    EXPECT_EQ (box.getItemText (0), "MIDI input: Off");
    EXPECT_EQ (box.getSelectedId(), 1);

    // A device that has gone since the list was made cannot be opened.
    box.addItem ("Vanished Keyboard", 1000);
    preview->auditionAt (60, 90);
    calls.clear();
    box.setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_EQ (A::status (*preview), "Cannot open MIDI input");
    EXPECT_EQ (calls, (Calls { "stop" })); // a change of input ends the sound first
    EXPECT_EQ (box.getSelectedId(), 1000);

    // Off closes the input and stops the sound.
    preview->auditionAt (60, 90);
    calls.clear();
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (calls, (Calls { "stop" }));
    EXPECT_FALSE (A::auditionActive (*preview));
}

TEST_F (VelocityPreviewAudition, ClosingStopsTheSoundOnceAndTellsTheOwner)
{
    addTwelve();
    auto preview = makeListening();
    preview->onClosed = [this] { calls.push_back ("closed"); };
    preview->auditionAt (60, 90);
    A::midiIn (*preview, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90)); // never drained
    calls.clear();
    preview.reset();
    EXPECT_EQ (calls, (Calls { "stop button", "closed" }));
}
} // namespace quillmere
