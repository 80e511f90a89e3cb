#pragma once

#include "core/SampleState.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere
{
/** Most Performances one library holds. */
constexpr size_t maxLibraryPerformances = 4096;

/** Most samples one Performance holds. */
constexpr size_t maxPerformanceSamples = 1024;

/** A named list of samples, optionally tied to the native Yamaha library file
    it came from. Copies keep the `id`; only a transfer between libraries or a
    fresh store gives a new one. */
struct LibraryPerformance
{
    std::string name;                  // 1-20 printable ASCII bytes, unique in its library (any case)
    std::vector<ExportItem> samples;   // media paths point into the working folder once stored
    std::filesystem::path native;      // the stored native library file, or empty
    std::string nativeSha256;          // SHA-256 of `native`, or empty
    int32_t nativeIndex = 0;           // the Performance's index inside the native library, 0..127
    std::string nativeVersion;         // the native library's version text
    std::string importNotes;           // what an importer wants the user to know
    juce::Uuid id;                     // identity while the program runs; never saved
};

/** A library of Performances with its private working folder of assets.

    Every audio and native file a library refers to lives in the working
    folder, filed under its SHA-256:
        "Audio/" + 64 hex digits + "/" + file name
        "Native/" + 64 hex digits + ".X7L"
    Copies share the working folder, so a background job can change a copy and
    hand it back; the folder goes with the last library that shares it. It is
    made on disk only when first asked for, so a library that never stores a
    file leaves nothing behind. A folder whose program was ended before it
    could delete it is removed by the next start (removeAbandonedWorkingFolders). */
class BrumeLibrary
{
public:
    /** The working folder. Only ever made through std::make_shared so that the
        count of libraries sharing it lives in the same allocation. */
    struct Assets
    {
        /** Names "Quillmere-library-<uuid>" in the system temporary folder;
            nothing is made on disk yet, and the name may still change when
            it is. */
        Assets();
        /** Deletes the folder and everything in it, never following links,
            when it was made. */
        ~Assets();
        Assets (const Assets&) = delete;
        Assets& operator= (const Assets&) = delete;

        /** The folder, made on the first call, private to this user. Safe
            from any thread. A folder taken by a Quillmere starting meanwhile
            (its clean-up meets the new folder before it is locked), or a name
            already there, is given up for another name, so the making
            succeeds unless the folder cannot be made at all. Then it throws
            "Cannot create library working folder" (and tries again on the
            next call). */
        juce::File folder();

    private:
        std::mutex mutex;
        juce::File location;
        bool made = false;
        /** Open on the folder while it lives, with an exclusive flock on it:
            the mark of a live folder that removeAbandonedWorkingFolders
            leaves alone. Not handed to programs this one starts. */
        int lockFd = -1;
    };

    std::string name = "My Library";
    std::vector<LibraryPerformance> performances;
    std::filesystem::path projectPath;   // the .qmlibrary last loaded or saved; empty when none
    bool modified = false;               // unsaved changes to the Performances
    std::shared_ptr<Assets> assets;

    /** An empty library with a new working folder. */
    BrumeLibrary();
    /** Copies everything and shares the working folder. */
    BrumeLibrary (const BrumeLibrary&) = default;
    BrumeLibrary (BrumeLibrary&&) noexcept = default;
    /** Releases the previous working folder (deleted when this was its last owner). */
    BrumeLibrary& operator= (BrumeLibrary&&) noexcept = default;
    BrumeLibrary& operator= (const BrumeLibrary&) = delete;
    ~BrumeLibrary() = default;

    /** The working folder as a path, made on disk on the first call. Throws
        when the library was moved from or the folder cannot be made. */
    std::filesystem::path workingFolder() const;

    /** Validates `name` and refuses it when another Performance (all but
        `skipIndex`, -1 for none) has it in any letter case. */
    void requireUniquePerformanceName (const std::string& performanceName, int32_t skipIndex) const;

    /** `wanted` when no Performance has it in any letter case, else the first
        free "name 2", "name 3", ..., the name cut short so that each stays
        within 20 bytes. */
    std::string freePerformanceName (const std::string& wanted) const;

    /** Throws "Select a Performance" for an index out of range. */
    void removePerformance (size_t index);
    void renamePerformance (size_t index, const std::string& newName);

    /** Copies the samples' audio into the working folder, verified by hash, and
        adds them as a new Performance (`index` -1) or replaces the Performance
        at `index` whole. Implemented with the audio store. */
    void storePerformance (const std::string& performanceName, const std::vector<ExportItem>& items, int32_t index);

    /** Copies a native Yamaha library file into the working folder and points
        `performance` at the copy. */
    void storeNativeAsset (LibraryPerformance& performance, const std::filesystem::path& source);

    /** Copies an importer's Performance (its audio and native file) into the
        working folder and appends it, keeping its `id`. */
    void addImportedPerformance (LibraryPerformance performance);
};

/** Removes the working folders in `temporaryFolder` that a Quillmere ended
    by the system, killed or crashed left behind: folders named exactly
    "Quillmere-library-" + 32 lowercase hex digits, owned by this user and
    locked by no running Quillmere. Links, files and everything else there are
    left alone, and nothing is followed through a link. Returns how many were
    removed; never throws. Run at start, before any library is made. */
size_t removeAbandonedWorkingFolders (const std::filesystem::path& temporaryFolder);

/** The same in the system temporary folder, where libraries make their working folders. */
size_t removeAbandonedWorkingFolders();

/** Checks a library or Performance name: 1-20 bytes, each 32..126, not blank. */
void validateLibraryName (const std::string& name);

/** "Audio/" + 64 lowercase hex digits + "/" + a file name in UTF-8 without
    '/' or '\\', without NUL, and neither "." nor "..". */
bool isAudioEntryName (const std::string& name);

/** "Native/" + 64 lowercase hex digits + ".X7L". */
bool isNativeEntryName (const std::string& name);

/** The working-folder name of an audio file: "Audio/<sha256>/<file name>". */
std::string audioEntryName (const std::string& sha256, const std::filesystem::path& media);

/** The working-folder name of a native file: "Native/<sha256>.X7L". */
std::string nativeEntryName (const std::string& sha256);
}
