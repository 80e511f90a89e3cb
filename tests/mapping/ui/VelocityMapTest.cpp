/*
 * Drives one preview through simulated mouse, list and text input, then checks how its map,
 * keyboard strip, sample list and waveform answer. Each test adds samples first, builds the
 * preview with make, and then reads its state back through the access class. Map, list and
 * waveform share one selected entry, so choosing in one place must show in the others. Pointer
 * positions come from the map's geometry, which has to be read again once the visible keys have
 * changed. Text changes and closing menus travel through the message queue, so the tests pump it
 * before going on.
 */
#include "tests/mapping/ui/VelocityPreviewTestSupport.h"

#include "look/Palette.h"
#include "tests/editor/ViewTestSupport.h"

#include <string>

namespace quillmere
{
namespace
{
using A = VelocityPreviewTestAccess;
using velocitypreviewtest::PreviewTest;
using velocitypreviewtest::pumpMessages;
using viewtest::mouseAt;

using VelocityMapView = PreviewTest;

// Half height keeps the point clear of the corners, where the zone's top edge, which drags
// velocity, would also be in reach.
juce::Point<float> rightEdgeOf (const MapRect& zone)
{
    return { zone.right(), zone.y + zone.h / 2.0f };
}

juce::Point<float> centreOf (const MapRect& zone)
{
    return { zone.x + zone.w / 2.0f, zone.y + zone.h / 2.0f };
}

// Presses and drags pass one of these; moves and releases are sent without a button.
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

/** Types into a text field as a person would: the change reaches its
    listeners through the message queue. */
void type (juce::TextEditor& field, const juce::String& text)
{
    // The second argument asks for a change notice. JUCE posts that notice instead of calling
    // listeners at once, so without the pump below the filter would still hold the old text when
    // the test looks.
    field.setText (text, true);
    pumpMessages();
}
} // namespace

TEST_F (VelocityMapView, ShowsTheKeyboardOrWhatTheViewAsksFor)
{
    addTwelve();
    // Stored before make so that the preview opens with 61 keys: 36 to 96, both ends counted.
    storeSetting (61);
    auto preview = make();
    auto& map = A::map (*preview);
    EXPECT_EQ (map.getName(), "Keyboard and velocity map");
    EXPECT_EQ (map.visibleKeyRange(), (KeySpan { 36, 96 }));

    A::setKeyboardKeys (*preview, 88);
    EXPECT_EQ (map.visibleKeyRange(), (KeySpan { 21, 108 }));

    // Zoomed around the selected root, even a root below the keyboard.
    A::setKeyboardKeys (*preview, 61);
    // The root is written straight into the live entry, with no edit or undo step. At zoom 3 the
    // map shows 15 keys, seven on either side of the root: 40 - 7 = 33 and 40 + 7 = 47. Key 33
    // lies below the 61-key keyboard, so the range isn't held to it.
    A::entries (*preview)[0].mapping.root = 40;
    A::setZoom (*preview, 3);
    EXPECT_EQ (map.visibleKeyRange(), (KeySpan { 33, 47 }));

    // Fitted to the zones of the group on show, C2..C5 with a margin.
    A::setZoom (*preview, 0);
    // C2 is key 48 and C5 is key 84; four spare keys at each end give 44 to 88.
    A::setFitZones (*preview, true);
    EXPECT_EQ (map.visibleKeyRange(), (KeySpan { 44, 88 }));
}

TEST_F (VelocityMapView, FittingLooksOnlyAtTheGroupOnShow)
{
    addTwelve (true); // C2 and C3 in the first group, C4 and C5 in the second
    auto preview = make (true);
    A::setFitZones (*preview, true);
    // C2 to C3 is keys 48 to 60. The view is 24 keys wide here, with five spare keys below and six
    // above, against four on each side in the wider C2 to C5 case.
    EXPECT_EQ (A::map (*preview).visibleKeyRange(), (KeySpan { 43, 66 }));
    // Selecting an entry of the second group puts that group on show, and the fit follows without
    // being asked for again: 72 - 5 = 67 and 84 + 6 = 90.
    preview->selectEntry (6);
    EXPECT_EQ (A::map (*preview).visibleKeyRange(), (KeySpan { 67, 90 }));

    // Zones of the other group are neither drawn nor hit.
    const auto g = A::map (*preview).geometry();
    EXPECT_TRUE (A::map (*preview).zoneBounds (0, g).isEmpty());
    EXPECT_FALSE (A::map (*preview).zoneBounds (6, g).isEmpty());
}

TEST_F (VelocityMapView, AnEdgeDragIsOneUndoStep)
{
    addTwelve();
    auto preview = make();
    auto& map = A::map (*preview);
    // Collects the items reported as changed. The test asks only that something was reported, not
    // how often or in what order.
    std::vector<size_t> told;
    preview->onMappingChanged = [&] (size_t item, const SampleMapping&) { told.push_back (item); };

    // The right edge of C3's soft zone, dragged over four keys to E3.
    auto g = map.geometry();
    // Entries run key by key, three velocity layers to a key, so 3, 4 and 5 are the soft, middle
    // and hard layers at C3.
    const auto from = rightEdgeOf (map.zoneBounds (3, g));
    map.mouseMove (mouseAt (map, from, from));
    EXPECT_EQ (A::hoverEntry (*preview), 3u);
    EXPECT_FALSE (A::hoverVelocityAxis (*preview));
    EXPECT_TRUE (A::hoverUpperEdge (*preview));

    map.mouseDown (mouseAt (map, from, from, leftButton));
    EXPECT_EQ (A::selected (*preview), 3u);
    // The snapshot exists from press to release. It is asserted because the rest of the test means
    // nothing if the press didn't start a drag.
    ASSERT_TRUE (A::dragSnapshot (*preview).has_value());
    for (int key = 61; key <= 65; ++key)
    {
        // One pixel inside a key puts the edge on that key's left side, so the zone ends one key
        // lower: the last step, at key 65, gives a high key of 64.
        const juce::Point<float> to (g.keyLeftEdge (key) + 1.0f, from.y);
        map.mouseDrag (mouseAt (map, to, from, leftButton));
    }
    EXPECT_EQ (A::undoSteps (*preview), 0u); // nothing yet while the button is down
    // The release is reported at the starting point, yet the high key stays at 64: letting go
    // commits the last drag position and doesn't read the pointer again.
    map.mouseUp (mouseAt (map, from, from));

    EXPECT_FALSE (A::dragSnapshot (*preview).has_value());
    EXPECT_EQ (A::undoSteps (*preview), 1u);
    for (size_t i : { 3u, 4u, 5u }) // the whole stack at C3 moves
        EXPECT_EQ (A::entries (*preview)[i].mapping.highKey, 64) << i;
    EXPECT_EQ (A::highKey (*preview).getText(), "E3");
    EXPECT_FALSE (told.empty());

    preview->undoMapping();
    EXPECT_EQ (A::entries (*preview)[3].mapping.highKey, 60);
    EXPECT_EQ (A::undoSteps (*preview), 0u);

    // A press and release without a move adds no step.
    g = map.geometry();
    // Undo has put the edge back at key 60, so its position is worked out afresh; the old drag
    // target would miss it.
    const auto again = rightEdgeOf (map.zoneBounds (3, g));
    map.mouseDown (mouseAt (map, again, again, leftButton));
    map.mouseUp (mouseAt (map, again, again));
    EXPECT_EQ (A::undoSteps (*preview), 0u);
}

TEST_F (VelocityMapView, AVelocityEdgeMovesItsLayer)
{
    addTwelve();
    auto preview = make();
    auto& map = A::map (*preview);
    const auto g = map.geometry();

    // The top edge of C3's middle layer (61..100), dragged up to 111.
    const auto zone = map.zoneBounds (4, g);
    // The middle of the top edge, away from the side edges that would drag keys. The hard layer
    // starts right above it, so the assertion after the press makes sure the middle layer was
    // picked.
    const juce::Point<float> from (zone.x + zone.w / 2.0f, zone.y);
    map.mouseDown (mouseAt (map, from, from, leftButton));
    ASSERT_EQ (A::selected (*preview), 4u);
    // The pointer's velocity becomes the first one of the layer above, and the layer below ends
    // one short of it: 111 and 110. The two move together, leaving neither gap nor overlap.
    const juce::Point<float> to (from.x, g.velocityY (111));
    map.mouseDrag (mouseAt (map, to, from, leftButton));
    map.mouseUp (mouseAt (map, to, from));

    EXPECT_EQ (A::entries (*preview)[4].mapping.highVelocity, 110);
    EXPECT_EQ (A::entries (*preview)[5].mapping.lowVelocity, 111);
    EXPECT_EQ (A::entries (*preview)[1].mapping.highVelocity, 110); // the same layer at C2
    EXPECT_EQ (A::undoSteps (*preview), 1u);
}

TEST_F (VelocityMapView, ReadOnlyMapsSelectButDoNotEdit)
{
    addTwelve();
    auto preview = make();
    preview->setImportedReadOnly();
    auto& map = A::map (*preview);
    const auto g = map.geometry();
    const auto from = rightEdgeOf (map.zoneBounds (3, g));
    // A copy, not a reference: a reference would compare the live entries with themselves and pass
    // whatever the drag did.
    const auto before = A::entries (*preview);
    ::quillmere::viewtest::drag (map, from, juce::Point<float> (g.keyLeftEdge (70), from.y));
    EXPECT_EQ (A::selected (*preview), 3u);
    EXPECT_TRUE (sameMappingEntries (A::entries (*preview), before));
    EXPECT_EQ (A::undoSteps (*preview), 0u);
}

TEST_F (VelocityMapView, PressesSelectZonesAndRightPressesOfferRemoval)
{
    addMapped ("Low.wav", 60, 55, 64, 0, 127);
    addMapped ("High.wav", 62, 62, 70, 0, 127);
    auto preview = make();
    auto& map = A::map (*preview);
    const auto g = map.geometry();
    // The zones cover keys 55 to 64 and 62 to 70, so key 63 lies in both. Further down, key 57 is
    // only in the first and key 90 in neither.
    const juce::Point<float> overlap (g.keyPosition (63), g.velocityY (64));

    // The highest entry wins a right press, though the selected zone lies on top.
    map.mouseDown (mouseAt (map, overlap, overlap, rightButton));
    EXPECT_EQ (A::selected (*preview), 1u);
    EXPECT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The menu's modal state ends through the queue; the next press should come after it has gone.
    pumpMessages();

    const juce::Point<float> lowOnly (g.keyPosition (57), g.velocityY (64));
    map.mouseDown (mouseAt (map, lowOnly, lowOnly, leftButton));
    map.mouseUp (mouseAt (map, lowOnly, lowOnly));
    EXPECT_EQ (A::selected (*preview), 0u);

    // An empty spot changes nothing.
    const juce::Point<float> empty (g.keyPosition (90), g.velocityY (64));
    map.mouseDown (mouseAt (map, empty, empty, leftButton));
    map.mouseUp (mouseAt (map, empty, empty));
    EXPECT_EQ (A::selected (*preview), 0u);
    EXPECT_EQ (A::undoSteps (*preview), 0u);
}

TEST_F (VelocityMapView, TheKeyboardStripPlaysUntilTheButtonIsReleased)
{
    addTwelve();
    auto preview = make();
    std::vector<std::string> calls;
    preview->onAudition = [&] (size_t item, int note, int velocity, InstrumentEnvelope) {
        calls.push_back ("play " + std::to_string (item) + " " + std::to_string (note) + " " + std::to_string (velocity));
    };
    preview->onStopAudition = [&] { calls.push_back ("stop"); };
    // Velocity 70 falls in the middle layer, 61 to 100, which at C3 is entry 4. Synchronous notice
    // makes the new value count before the press.
    A::testVelocity (*preview).setValue (70.0, juce::sendNotificationSync);

    auto& map = A::map (*preview);
    const auto g = map.geometry();
    const auto c3 = g.keyBounds (60);
    // Close to the front of the white key, below the black keys that cover its back part.
    const juce::Point<float> onC3 (c3.x + c3.w / 2.0f, c3.bottom() - 5.0f);
    map.mouseDown (mouseAt (map, onC3, onC3, leftButton));
    EXPECT_EQ (calls, (std::vector<std::string> { "play 4 60 70" }));
    EXPECT_EQ (A::heldNote (*preview), 60);

    // Dragging off the strip keeps the note; the release stops it.
    const juce::Point<float> away (10.0f, 10.0f);
    map.mouseDrag (mouseAt (map, away, onC3, leftButton));
    EXPECT_EQ (calls.size(), 1u);
    map.mouseUp (mouseAt (map, away, onC3));
    EXPECT_EQ (calls.back(), "stop");
    EXPECT_FALSE (A::auditionActive (*preview));

    // A black key in front of its white neighbours; nothing mapped there.
    calls.clear();
    const auto cSharp = g.keyBounds (61);
    // Near the top left corner of the black key, where the white key C3 lies behind it. Taking the
    // white key by mistake would play entry 4 instead of reporting C#3.
    const juce::Point<float> onCSharp (cSharp.x + 1.0f, cSharp.y + 5.0f);
    map.mouseDown (mouseAt (map, onCSharp, onCSharp, leftButton));
    EXPECT_EQ (A::status (*preview), "No sample at C#3 / velocity 70");
    map.mouseUp (mouseAt (map, onCSharp, onCSharp));
    // The press on an unmapped key already sends one stop, and the release sends the second.
    EXPECT_EQ (calls, (std::vector<std::string> { "stop", "stop" })); // the release still stops
}

TEST_F (VelocityMapView, TooltipNamesTheZoneUnderThePointer)
{
    addMapped ("Strings_C3_soft.wav", 60, 60, 64, 0, 63);
    auto preview = make();
    auto& map = A::map (*preview);
    const auto g = map.geometry();
    const auto inside = centreOf (map.zoneBounds (0, g));
    map.mouseMove (mouseAt (map, inside, inside));
    EXPECT_EQ (map.getTooltip(), "Strings_C3_soft.wav\nC3-E3 / velocity 0-63");
    // Hover tracks edges that can be dragged, not zones: in the middle of a zone there is a
    // tooltip but no hover entry.
    EXPECT_EQ (A::hoverEntry (*preview), SoundFontVelocityPreview::VelocityMap::none);

    const juce::Point<float> outside (g.keyPosition (80), g.velocityY (100));
    map.mouseMove (mouseAt (map, outside, outside));
    EXPECT_EQ (map.getTooltip(), "");
    map.mouseExit (mouseAt (map, outside, outside));
    EXPECT_EQ (A::hoverEntry (*preview), SoundFontVelocityPreview::VelocityMap::none);
}

//==============================================================================
TEST_F (VelocityMapView, SearchFiltersTheListWithoutMovingTheSelection)
{
    addTwelve (true);
    items[1].state.name = "Felt piano";
    auto preview = make (true);
    preview->selectEntry (4);
    EXPECT_EQ (A::listRows (*preview).size(), 12u); // every group
    EXPECT_EQ (A::listBox (*preview).getSelectedRow(), 4);
    EXPECT_EQ (A::listBox (*preview).getName(), "Performance samples");
    EXPECT_EQ (A::listBox (*preview).getRowHeight(), 59);

    type (A::search (*preview), "v80");
    EXPECT_EQ (A::listRows (*preview), (std::vector<size_t> { 1, 4, 7, 10 }));
    // Rows count within the filtered list, while the selection counts entries: entry 4 is second
    // in 1, 4, 7, 10, hence row 1.
    EXPECT_EQ (A::listBox (*preview).getSelectedRow(), 1);

    type (A::search (*preview), "FELT"); // the sample's own name counts too
    EXPECT_EQ (A::listRows (*preview), (std::vector<size_t> { 1 }));
    // The selected sample is hidden: no row is selected, the selection stays.
    EXPECT_EQ (A::listBox (*preview).getSelectedRow(), -1);
    EXPECT_EQ (A::selected (*preview), 4u);

    type (A::search (*preview), "no such sample");
    EXPECT_TRUE (A::listRows (*preview).empty());
    EXPECT_EQ (A::selected (*preview), 4u);
    // The root field still shows the hidden entry's note, so an empty list doesn't clear the
    // editing fields.
    EXPECT_EQ (A::root (*preview).getText(), "C3");

    type (A::search (*preview), "");
    EXPECT_EQ (A::listRows (*preview).size(), 12u);
    EXPECT_EQ (A::listBox (*preview).getSelectedRow(), 4);
}

TEST_F (VelocityMapView, ListClicksSelectAndRightClicksOfferRemoval)
{
    addTwelve();
    auto preview = make();
    auto& list = A::list (*preview);
    const juce::Point<float> p (20.0f, 20.0f);

    A::clickRow (*preview, 7, mouseAt (list, p, p, leftButton));
    EXPECT_EQ (A::selected (*preview), 7u);
    EXPECT_EQ (A::waveformEntry (*preview), 7u);
    EXPECT_EQ (A::listBox (*preview).getSelectedRow(), 7);

    A::clickRow (*preview, 2, mouseAt (list, p, p, rightButton));
    EXPECT_EQ (A::selected (*preview), 2u);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    pumpMessages();

    // Rows outside the list are ignored.
    A::clickRow (*preview, 12, mouseAt (list, p, p, leftButton));
    A::clickRow (*preview, -1, mouseAt (list, p, p, leftButton));
    A::rowsChanged (*preview, 40);
    EXPECT_EQ (A::selected (*preview), 2u);

    // Keyboard moves in the list select too.
    A::listBox (*preview).selectRow (9);
    EXPECT_EQ (A::selected (*preview), 9u);

    // Fields that do not read hold the selection and the highlight.
    A::root (*preview).setText ("X9", false);
    A::clickRow (*preview, 3, mouseAt (list, p, p, leftButton));
    EXPECT_EQ (A::selected (*preview), 9u);
}

TEST_F (VelocityMapView, ListFollowsRemovalAndUndo)
{
    addTwelve();
    auto preview = make();
    preview->selectEntry (5);
    preview->removeEntry (5);
    EXPECT_EQ (A::listRows (*preview).size(), 11u);
    // Index 5 stays selected after the removal; it is still valid, as the rows now run from 0 to
    // 10.
    EXPECT_EQ (A::listBox (*preview).getSelectedRow(), 5);
    preview->undoMapping();
    EXPECT_EQ (A::listRows (*preview).size(), 12u);
}

TEST_F (VelocityMapView, TheSelectedRowIsHighlighted)
{
    add ("Cello_C3.wav");
    auto preview = make();
    // The image starts out cleared, so the colour checked below can only come from painting. Both
    // rows are painted on it, and a stray row 5 would cover row 0.
    juce::Image image (juce::Image::ARGB, 267, 59, true);
    juce::Graphics g (image);
    A::paintRow (*preview, 0, g, 267, 59);
    A::paintRow (*preview, 5, g, 267, 59); // not a row: nothing, no crash
    // The highlighted row's accent bar.
    EXPECT_EQ (image.getPixelAt (2, 30), Palette::accent);
}

//==============================================================================
TEST_F (VelocityMapView, WaveformShowsTheLoopInEffect)
{
    add ("Flute_C4.wav");
    auto preview = make();
    auto& waveform = A::waveform (*preview);
    ASSERT_TRUE (A::waveformHasAudio (*preview));
    const auto length = waveform.audioShown()->audio->frameCount();
    // The loops set below end at frames 90 and 100, so a shorter file would spoil the expected
    // ranges.
    ASSERT_GT (length, 100);

    auto& state = A::items (*preview)[0].state;
    // State is changed in place and nothing is told of it, so framesShown has to work out its
    // range at each call. Having a loop isn't enough: the whole file stays on show until showing
    // the loop is switched on.
    state.hasLoop = true;
    state.loop.loopStart = 10;
    state.loop.loopEnd = 90;
    EXPECT_EQ (waveform.framesShown(), (FrameRange { 0, length }));
    A::setShowLoop (*preview, true);
    EXPECT_EQ (waveform.framesShown(), (FrameRange { 10, 90 }));

    // A candidate in use: its loop is the one playback and export use.
    auto result = std::make_shared<LoopAnalysisResult>();
    LoopCandidate candidate;
    candidate.loopStart = 40;
    candidate.loopEnd = 100;
    result->candidates.push_back (candidate);
    state.analysisResult = result;
    state.candidateInUse = true;
    EXPECT_EQ (waveform.framesShown(), (FrameRange { 40, 100 }));

    // A loop stored for a longer version of the file: the whole file, drawn
    // without reading past the audio.
    state.candidateInUse = false;
    // Only the end lies past the audio; the start is still inside. One bad end is enough to drop
    // the loop and show everything.
    state.loop.loopStart = length - 10;
    state.loop.loopEnd = length * 50;
    EXPECT_EQ (waveform.framesShown(), (FrameRange { 0, length }));
    const auto image = waveform.createComponentSnapshot (waveform.getLocalBounds(), false, 1.0f);
    EXPECT_TRUE (image.isValid());
}

TEST_F (VelocityMapView, WaveformWithoutAudioSaysSo)
{
    add ("Bass_C2.wav");
    add ("Bass_C3.wav");
    auto preview = make();
    // Cut down after make but before entry 1 is selected, so its audio has to be read at
    // selection. Twenty bytes end before a WAV file's format fields, so there is nothing to
    // decode.
    std::filesystem::resize_file (items[1].media, 20);
    preview->selectEntry (1);
    EXPECT_FALSE (A::waveform (*preview).framesShown().has_value());
    // Too small to draw anything still paints.
    A::waveform (*preview).setSize (0, 10);
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (image);
    // Paint is called directly, because JUCE wouldn't paint a component of zero width by itself.
    A::waveform (*preview).paint (g);
    // Entry 0 has audio again while the width is still zero, so this paint covers fitting real
    // frames into no pixels.
    preview->selectEntry (0);
    A::waveform (*preview).paint (g);
}
} // namespace quillmere
