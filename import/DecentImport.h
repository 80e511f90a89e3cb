#pragma once

#include "library/BrumeLibrary.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere
{
/** The three elements a Decent Sampler zone takes its attributes from, the
    zone's own first. */
struct DecentZoneElements
{
    const juce::XmlElement& sample;
    const juce::XmlElement& group;
    const juce::XmlElement& groups;
};

/** Imports a Decent Sampler preset (.dspreset) into a new library with one
    Performance named after the file: every sample zone of its one "groups"
    section with key and velocity range, sample range, loop and volume.
    Zones in another sample mode, trigger, sequence or pitch tracking, or
    disabled ones, refuse the whole preset; artwork, effects, modulators,
    envelopes and bindings are ignored. The preset is read through the
    bounded XML reader, so a crafted file is refused rather than a crash.
    Throws std::runtime_error; nothing of a failed import is kept. Blocks for
    the whole import: call it from a job thread. */
BrumeLibrary importDecentSampler (const std::filesystem::path& path);

/** The attribute from the sample, else its group, else "groups", trimmed;
    `fallback` when none has it. An empty value still counts as given. */
std::string inheritedDecentAttribute (const DecentZoneElements& zone, const char* name, const std::string& fallback);

/** A decimal integer of at most 2,147,483,647 (no lower bound), `fallback`
    for an empty text. Throws "Invalid Decent Sampler <name>: <text>"
    otherwise, also for numbers too large for any integer. */
int64_t readDecentInteger (const std::string& text, int64_t fallback, const char* name);

/** readDecentInteger of the inherited attribute. */
int64_t readInheritedDecentInteger (const DecentZoneElements& zone, const char* name, int64_t fallback);

/** The gain an element's "groupVolume" (or else "volume") asks for: a
    linear factor, or decibels written with "dB" or "db" right after the
    number; 1 without either. Throws "Invalid Decent Sampler volume: <value>". */
double readDecentVolume (const juce::XmlElement& element);
}
