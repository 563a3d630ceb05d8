/*
 * Carries out the choices made in the editor on the shared model: the tracks with their sounds,
 * the engine's choke groups and outputs, the plugin parameters and the store of user kits. A
 * typical operation checks its arguments, takes modelLock, writes the model, and then refreshes
 * what is shown through showTracks, showKitName and showTrackMessage. Kits reach the tracks from
 * the factory table, from the user's store or from an import, which runs either on an ImportJob
 * thread or directly in importKitNow. A successful import is stored as a user kit as well.
 * layersFromKits is the helper readState uses to decode again the instruments that a session names
 * only by their kit.
 */
#include "model/Session.h"

#include "Threads.h"
#include "catalogue/NoteNames.h"
#include "state/FactoryKits.h"

#include <algorithm>
#include <cmath>
#include <map>

// What the editor's buttons and menus ask of the model. Message thread; each operation
// holds modelLock, so that a state restored on a host's thread never interleaves.

//==============================================================================
void Session::applyInstrumentChoice (int trackNumber, int itemId)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);

    // Dismissed (0), "Load Custom" and unknown ids change nothing.
    const auto* entry = zembatrix::findMenuEntry (itemId);

    if (entry == nullptr)
        return;

    if (! zembatrix::isValidTrackNumber (trackNumber))
        return;

    tracks.setInstrument (zembatrix::indexOf (trackNumber), *entry);
    showTracks();
    showTrackMessage ({});
}

void Session::applyNoteMenuChoice (int trackNumber, int itemId)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);

    if (! zembatrix::isValidTrackNumber (trackNumber))
        return;

    // Apart from the default item, an id is the note minus noteMenuItemOffset. Ids start at 2, and
    // the upper bound is chosen so that the largest id gives exactly lastMenuNote.
    if (itemId == zembatrix::noteMenuDefaultItem)
        tracks.setNote (zembatrix::indexOf (trackNumber), zembatrix::defaultNotes[(size_t) zembatrix::indexOf (trackNumber)]);
    else if (itemId >= 2 && itemId <= zembatrix::lastMenuNote - zembatrix::noteMenuItemOffset)
        tracks.setNote (zembatrix::indexOf (trackNumber), itemId + zembatrix::noteMenuItemOffset);
    else
        return; // dismissed

    // Only the note changed and no sound was reloaded; readState passes false in the same way when
    // it reloads nothing.
    showTracks (false);
    announce();
}

void Session::loadAllTrackSounds()
{
    const juce::ScopedLock sl (modelLock);
    tracks.loadAllTrackSounds();
    showTracks();
    announce();
}

bool Session::loadCustomSample (int trackNumber, const juce::File& file)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    if (! zembatrix::isValidTrackNumber (trackNumber))
        return false;

    const juce::ScopedLock sl (modelLock);
    const auto prefix = "Track " + juce::String (trackNumber) + ": ";
    auto loaded = CustomSample::fromFile (file, tracks.formatManager);

    // A file that cannot be used leaves the track as it was: the reason goes on the track line and
    // the caller gets false.
    if (loaded.sample == nullptr)
    {
        showTrackMessage (prefix + loaded.problem);
        return false;
    }

    tracks.setOwnSample (zembatrix::indexOf (trackNumber), loaded.sample);
    showTracks();
    // A cut sample still counts as loaded, so the cut is told but true is returned. Otherwise the
    // text is empty and replaces an earlier message.
    showTrackMessage (loaded.sample->wasCut ? prefix + "kept the first 10 s of " + file.getFileName() : juce::String());
    return true;
}

// Group 0 means no group, and numChokeGroups is itself a valid group. The group is written
// straight to the engine and needs no sound rebuilt. A rejected track or group writes nothing, but
// the display is refreshed all the same.
void Session::setChokeGroup (int trackNumber, int group)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);

    if (zembatrix::isValidTrackNumber (trackNumber) && group >= 0 && group <= zembatrix::numChokeGroups)
        engine.chokeGroups[(size_t) zembatrix::indexOf (trackNumber)] = group;

    showTracks();
    announce();
}

void Session::setOwnOutput (int trackNumber, bool own)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);

    if (zembatrix::isValidTrackNumber (trackNumber))
        engine.ownOutputs[(size_t) zembatrix::indexOf (trackNumber)] = own;

    showTracks();
    announce();
}

// The choke items are chokeItemBase plus the group, so chokeItemBase itself takes the track out of
// its group. The output items are a pair: outputItemBase is the shared output, the next id the
// track's own. Without perTrackOutputs the output ids do nothing. The setters called here check
// the track number and take the lock.
void Session::applyTrackMenuChoice (int trackNumber, int itemId)
{
    using zembatrix::trackmenu::chokeItemBase, zembatrix::trackmenu::outputItemBase;
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    if (itemId >= chokeItemBase && itemId <= chokeItemBase + zembatrix::numChokeGroups)
        setChokeGroup (trackNumber, itemId - chokeItemBase);
    else if (perTrackOutputs && (itemId == outputItemBase || itemId == outputItemBase + 1))
        setOwnOutput (trackNumber, itemId == outputItemBase + 1);
}

// Locked even for a single flag, because readState may be writing it on another thread.
bool Session::expressiveHits() const
{
    const juce::ScopedLock sl (modelLock);
    return tracks.expressive;
}

bool Session::keepsKitsByReference() const
{
    const juce::ScopedLock sl (modelLock);
    return kitsByReference;
}

// Changes no sound: the flag is read by writeState when the session is next saved, and a document
// that is read sets it again.
void Session::setKeepKitsByReference (bool on)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);
    kitsByReference = on;
}

// The result and problems run parallel to references: entry r of each belongs to references[r],
// and an entry without a problem has its layers. The problem texts must keep starting with "kit ",
// since readState uses that prefix to tell them from damaged samples.
std::vector<std::shared_ptr<const SampleLayers>> Session::layersFromKits (const std::vector<KitReference>& references,
                                                                          std::vector<juce::String>& problems)
{
    std::vector<std::shared_ptr<const SampleLayers>> found (references.size());
    problems.assign (references.size(), {});

    // Each kit read once (in a folder of its own that goes when done), then the
    // instruments decoded in parallel as an import decodes them.
    std::map<juce::String, std::pair<zembatrix::kitimport::Kit, juce::File>> kitsRead;

    for (size_t r = 0; r < references.size(); ++r)
    {
        const auto& path = references[r].kit;

        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
        {
            problems[r] = "kit not found: " + path;
            continue;
        }

        if (kitsRead.count (path) == 0)
        {
            const auto scratch = juce::File::createTempFile ("zembatrix-kit-reference");
            kitsRead[path] = { zembatrix::kitimport::readKit (juce::File (path), scratch), scratch };
        }
    }

    // The takes of all references are counted before decoding starts, because the one budget
    // shared by all threads is made from the total. An instrument asked for by two tracks counts
    // twice, as it is also decoded twice.
    int takes = 0;
    for (const auto& reference : references)
        if (const auto kit = kitsRead.find (reference.kit);
            kit != kitsRead.end() && reference.instrument >= 0 && reference.instrument < (int) kit->second.first.instruments.size())
            takes += zembatrix::kitimporter::countTakes (kit->second.first.instruments[(size_t) reference.instrument]);

    std::atomic<size_t> next { 0 };
    zembatrix::kitimporter::MemoryBudget budget { kitMemoryBytes(), takes };

    const auto work = [&] {
        // Each thread registers its own formats, so that no format manager is shared between them.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        // fetch_add hands each index to one thread only. As found already has its full size and
        // each thread writes only its own slots, the results need no lock. kitsRead is shared too,
        // so it may only be searched here: its operator[] could insert an entry.
        for (auto r = next.fetch_add (1); r < references.size(); r = next.fetch_add (1))
        {
            const auto kit = kitsRead.find (references[r].kit);
            const auto index = references[r].instrument;

            // The slot stays null. A kit that was not found has its problem already; an index the
            // kit no longer holds is reported as a changed kit by the last loop.
            if (kit == kitsRead.end() || index < 0 || index >= (int) kit->second.first.instruments.size())
                continue;

            juce::StringArray report;
            found[r] = zembatrix::kitimporter::decodeInstrument (kit->second.first.instruments[(size_t) index], formats, report, budget, nullptr,
                                                                 nullptr, 1, {}, { references[r].kit, index });
        }
    };

    // No thread may still be at work after this call: the next loop deletes the folders the kits
    // were read into, and work refers to locals of this function.
    zembatrix::kitimporter::onEveryCore (work);

    for (auto& [path, kit] : kitsRead)
        kit.second.deleteRecursively();

    // The same takes, bit for bit, or nothing: a kit that changed since is not this one.
    for (size_t r = 0; r < references.size(); ++r)
    {
        if (problems[r].isNotEmpty())
            continue;

        if (found[r] == nullptr || found[r]->describe() != references[r].layout)
        {
            found[r] = nullptr;
            problems[r] = "kit changed since the session was saved: " + references[r].kit;
        }
    }

    return found;
}

void Session::setExpressiveHits (bool on)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);

    // Without a change there is nothing to rebuild, and the sounds in use stay in place.
    if (on == tracks.expressive)
        return;

    tracks.expressive = on;
    tracks.rebuildTrackSounds();
    showTracks();
    announce();
}

void Session::prepareReversedSounds()
{
    const juce::ScopedLock sl (modelLock);
    tracks.rebuildWhereReverseChanged();
}

// Takes an index from 0, not a track number from 1. An index outside the tracks gives a null
// pointer, which callers must expect.
TrackSound::Ptr Session::soundOf (int trackIndex)
{
    const juce::ScopedLock sl (modelLock);
    return juce::isPositiveAndBelow (trackIndex, zembatrix::numTracks) ? engine.sounds[(size_t) trackIndex] : nullptr;
}

namespace
{
    // A track's five shaping rows, in the order their text lists them.
    std::array<const zembatrix::ParameterRow*, zembatrix::numShapeParametersPerTrack> shapeRowsOf (int trackNumber)
    {
        using zembatrix::Field;
        std::array<const zembatrix::ParameterRow*, zembatrix::numShapeParametersPerTrack> rows {};
        const auto element = zembatrix::indexOf (trackNumber);
        size_t i = 0;

        // This order is the format of the shaping text, so changing it would misread the kits
        // already stored. Callers dereference all the entries, so the table must hold exactly one
        // row for each of these fields and each track.
        for (const auto field : { Field::trackStart, Field::trackLength, Field::trackDecay, Field::trackFine, Field::trackReverse })
            for (const auto& row : zembatrix::parameterTable)
                if (row.field == field && row.element == element)
                    rows[i++] = &row;

        return rows;
    }
} // namespace

// Gives an empty text when all five values are at their defaults; a single changed value writes
// all five. Each is rounded to thousandths, so 0.12345 becomes 0.123.
juce::String Session::shapeTextOf (int trackNumber)
{
    if (! zembatrix::isValidTrackNumber (trackNumber))
        return {};

    juce::StringArray values;
    bool shaped = false;

    for (const auto* row : shapeRowsOf (trackNumber))
    {
        const auto value = pluginParameters.fieldOf (*row).load();
        shaped = shaped || value != row->defaultValue;
        // Thousandths are finer than any control moves; they keep a value that went
        // through a host's 0-to-1 scale (59.9999981) reading as what was set (60).
        values.add (juce::String ((float) (std::round ((double) value * 1000.0) / 1000.0)));
    }

    return shaped ? values.joinIntoString ("/") : juce::String();
}

// The reverse of shapeTextOf, and all or nothing: a text with the wrong number of values, or with
// one that is not a number, sets all five to their defaults. The empty text has no values at all
// and so gives the defaults too, which is what shapeTextOf meant by it.
void Session::applyShapeText (int trackNumber, const juce::String& text)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    if (! zembatrix::isValidTrackNumber (trackNumber))
        return;

    const auto rows = shapeRowsOf (trackNumber);
    auto values = juce::StringArray::fromTokens (text, "/", "");
    // The check on characters is needed because getDoubleValue reads only the number a text begins
    // with: "5abc" would pass as 5. The check for a finite value stops an exponent too large for a
    // double.
    const bool valid = values.size() == (int) rows.size() && std::all_of (values.begin(), values.end(), [] (const juce::String& v) {
                           return v.isNotEmpty() && v.containsOnly ("0123456789.-+eE") && std::isfinite (v.getDoubleValue());
                       });

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = *rows[i];
        pluginParameters.request (
            row, valid ? PluginParameters::legalValue (row.minimum, row.maximum, row.step, values[(int) i].getFloatValue(), row.defaultValue)
                       : row.defaultValue);
    }
}

//==============================================================================
void Session::applyFactoryKitChoice (int itemId)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    if (itemId < 1 || itemId > zembatrix::numFactoryKits)
        return; // dismissed

    const juce::ScopedLock sl (modelLock);
    const auto& kit = zembatrix::factoryKits[(size_t) itemId - 1];

    // Item ids count from 1, so item 1 is factoryKits[0]. Only names are written here, all of them
    // before the one load below; notes, choke groups, outputs and shaping are not part of this
    // choice.
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        tracks.instrumentNames[t] = kit.instruments[t];

    tracks.loadAllTrackSounds();
    showKitName (kit.name);
    showTracks();
    showTrackMessage ({});
}

Session::KitResult Session::storeUserKit() { return storeCurrentAsUserKit (kitNameDraft()); }

Session::KitResult Session::storeCurrentAsUserKit (const juce::String& name)
{
    const juce::ScopedLock sl (modelLock);
    KitStore::UserKit kit;
    kit.name = name;
    kit.expressive = tracks.expressive ? 1 : 0;

    std::vector<CustomSample::Ptr> samples;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        const auto& sample = tracks.customSamples[t];
        const auto& layers = tracks.sampleLayers[t];
        // Layers count only while their main take is the very sample the track holds. Layers left
        // from another sample would otherwise be stored with this one; writeState makes the same
        // test.
        const bool layered = layers != nullptr && sample != nullptr && layers->main() == sample;
        kit.tracks[t] = { tracks.instrumentNames[t],
                          tracks.selectedNotes[t],
                          sample != nullptr ? sample->hash : juce::String(),
                          layered ? layers->describe() : juce::String(),
                          engine.chokeGroups[t].load(),
                          engine.ownOutputs[t].load() ? 1 : 0,
                          shapeTextOf (zembatrix::trackNumberOf ((int) t)) };

        // The kit itself holds only hashes and descriptions, so the audio they refer to is handed
        // over beside it.
        if (layered)
            for (const auto& take : layers->samples())
                samples.push_back (take);
        else if (sample != nullptr)
            samples.push_back (sample);
    }

    return kits.storeUserKit (kit, samples);
}

void Session::prepareUserKitMenu()
{
    const juce::ScopedLock sl (modelLock);
    kits.prepareMenu();
}

Session::KitResult Session::applyUserKitChoice (int itemId)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);
    // selectShown has to come first, because applyUserKit takes no id and works on the kit that is
    // selected. The shown list is forgotten whatever the result. applyUserKit takes modelLock
    // again, which a thread already holding a juce::CriticalSection may do.
    const auto result = kits.selectShown (itemId);

    if (result == KitResult::done)
        applyUserKit();

    kits.forgetShown();
    return result;
}

Session::KitResult Session::applyDeleteChoice (int itemId)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);
    auto result = kits.selectShown (itemId);

    // Only a kit that was selected is deleted. If the deletion fails, done becomes notWritten; any
    // other result passes through unchanged.
    if (result == KitResult::done && ! kits.deleteUserKit())
        result = KitResult::notWritten;

    kits.forgetShown();
    return result;
}

void Session::applyUserKit()
{
    const juce::ScopedLock sl (modelLock);
    const auto kit = kits.selectedKit();

    if (! kit.has_value())
        return;

    // An entry left at its initial value has the track loaded by its instrument name. The loop
    // replaces it with ownSample, or with keep when the track's sample cannot be loaded.
    std::array<TrackSetup::Source, zembatrix::numTracks> sources {};
    juce::StringArray missing;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        const auto& entry = kit->tracks[t];
        tracks.instrumentNames[t] = entry.instrument;
        tracks.selectedNotes[t] = entry.note;
        engine.chokeGroups[t] = entry.choke;
        engine.ownOutputs[t] = entry.output == 1;

        // A kit stored without shaping plays its tracks unshaped.
        applyShapeText (zembatrix::trackNumberOf ((int) t), entry.shape);

        if (entry.sampleHash.isEmpty())
            continue;

        // A sample that is gone or damaged leaves its track with the sound it has.
        auto& current = tracks.customSamples[t];
        // A track that already holds the sample with this hash goes on using it, which spares
        // reading the file.
        auto sample = current != nullptr && current->hash == entry.sampleHash ? current : kits.loadKitSample (entry.sampleHash, entry.instrument);

        sources[t] = sample != nullptr ? TrackSetup::Source::ownSample : TrackSetup::Source::keep;

        if (sample == nullptr)
        {
            missing.add (juce::String (zembatrix::trackNumberOf ((int) t)));
            continue;
        }

        current = sample;
        // The old layers belong to the sample just replaced, and must not survive when the kit's
        // entry names no layers.
        tracks.sampleLayers[t] = nullptr;

        // An imported instrument's other takes, each from its own file; those that are gone
        // are left out of its layers.
        if (entry.layers.isNotEmpty())
        {
            juce::StringArray lost;
            // For the main take this returns the object already held rather than loading it again.
            // The test below compares pointers, so an equal sample in another object would cost
            // the track its layers.
            const auto find = [this, &sample, &entry] (const juce::String& hash) {
                return hash == sample->hash ? sample : kits.loadKitSample (hash, entry.instrument);
            };

            tracks.sampleLayers[t] = SampleLayers::fromDescription (entry.layers, entry.instrument, find, lost);

            if (tracks.sampleLayers[t] != nullptr && tracks.sampleLayers[t]->main() != sample)
                tracks.sampleLayers[t] = nullptr;

            // The track still plays with the takes that were found, but is named as incomplete,
            // and only once.
            if (! lost.isEmpty())
                missing.addIfNotAlreadyThere (juce::String (zembatrix::trackNumberOf ((int) t)));
        }
    }

    // Set before loadTracks, so that the sounds are built for the kit's way of playing.
    tracks.expressive = kit->expressive == 1;
    tracks.loadTracks (sources);
    showKitName (kit->name);
    showTracks();
    showTrackMessage (missing.isEmpty() ? juce::String() : "Sample missing on track " + missing.joinIntoString (", "));
}

//==============================================================================
Session::ImportJob::ImportJob (const juce::File& kit, const juce::File& scratch, bool mixer, juce::int64 budgetBytes)
    : juce::Thread ("Zembatrix kit import"), path (kit), scratchFolder (scratch), budget (budgetBytes), withMixerSettings (mixer)
{
}

// Signals the thread and waits up to 5 seconds. This has to happen here and not in the base class,
// since run uses members that would be gone by then.
Session::ImportJob::~ImportJob() { stopThread (5000); }

void Session::ImportJob::run()
{
    result = zembatrix::kitimporter::import (
        path, scratchFolder, std::nullopt, &progress, [this] { return threadShouldExit(); }, budget);
    // Set last, once result is complete.
    finished = true;
}

float Session::kitImportProgress() const noexcept { return importJob != nullptr ? importJob->progress.load() : 0.0f; }

// Only asks the job to stop and does not wait, so the message thread is not held up. The move
// leaves importJob null, and the job stays alive in windingDown until its thread has ended.
void Session::retireImportJob()
{
    if (importJob == nullptr)
        return;

    importJob->signalThreadShouldExit();
    windingDown.push_back (std::move (importJob));
}

void Session::freeWoundDownImports()
{
    windingDown.erase (std::remove_if (windingDown.begin(), windingDown.end(),
                                       [] (const std::unique_ptr<ImportJob>& job) {
                                           // A job still running waits for a later call: its
                                           // scratch folder may be in use, and destroying it now
                                           // could block in its destructor.
                                           if (job->isThreadRunning())
                                               return false;

                                           job->scratchFolder.deleteRecursively();
                                           return true;
                                       }),
                       windingDown.end());
}

void Session::startKitImport (const juce::File& path, bool withMixerSettings)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    retireImportJob();
    importJob = std::make_unique<ImportJob> (path, juce::File::createTempFile ("zembatrix-kit"), withMixerSettings, kitMemoryBytes());
    importJob->startThread();
    showTrackMessage ("Importing " + path.getFileName() + "...");
}

bool Session::importKitNow (const juce::File& path, bool withMixerSettings, std::optional<zembatrix::kitimporter::TrackChoice> choice)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    retireImportJob();
    const auto scratch = juce::File::createTempFile ("zembatrix-kit");
    auto imported = zembatrix::kitimporter::import (path, scratch, choice, nullptr, {}, kitMemoryBytes());
    // The new scratch folder is kept instead of being deleted, because chooseImportedInstrument
    // may decode from this kit later. The folder of the import before it is no longer needed.
    importFolder.deleteRecursively();
    importFolder = scratch;
    return applyImport (std::move (imported), withMixerSettings);
}

bool Session::applyImport (zembatrix::kitimporter::Imported&& imported, bool withMixerSettings)
{
    const juce::ScopedLock sl (modelLock);
    auto report = imported.report;
    const auto kitName = imported.kit.name.isNotEmpty() ? imported.kit.name : juce::String ("Imported kit");
    bool anyTrack = false;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        const auto& instrument = imported.instruments[t];

        // A track for which the import has no instrument keeps its sound, choke group and mixer
        // settings.
        if (instrument == nullptr)
            continue;

        tracks.setSampleLayers ((int) t, instrument);
        engine.chokeGroups[t] = imported.chokeGroups[t];
        anyTrack = true;

        if (withMixerSettings)
        {
            // choice[t] is the place in the kit of the instrument given to track t. This must be
            // read before the kit is moved into lastImport below.
            const auto& source = imported.kit.instruments[(size_t) imported.choice[t]];
            pluginParameters.request (zembatrix::rowOf (zembatrix::Field::trackVolume, (int) t), zembatrix::kitimporter::volumeFor (source));
            pluginParameters.request (zembatrix::rowOf (zembatrix::Field::trackPan, (int) t), zembatrix::kitimporter::panFor (source));
        }
    }

    // Kept before the checks that may refuse the import, so the kit's instruments can still be
    // chosen one at a time.
    lastImport = std::move (imported.kit);
    lastImportSource = imported.source;

    // Too large for the memory imported kits may take: nothing changed, and one line says why.
    if (imported.tooLarge)
    {
        showTrackMessage (kitName + " " + report.joinIntoString ("; "));
        return false;
    }

    // Nothing usable: the tracks stay as they were.
    if (! anyTrack)
    {
        showTrackMessage ("Nothing could be imported from " + kitName + (report.isEmpty() ? juce::String() : ": " + report.joinIntoString ("; ")));
        return false;
    }

    showKitName (kitName);
    showTracks();

    // A full list does not undo the import: the tracks keep the new sounds, the reason is put
    // first in the report, and the result is still true.
    if (storeCurrentAsUserKit (kitName) == KitResult::listFull)
        report.insert (0, "not kept as a user kit: all ten are taken");

    showTrackMessage ("Imported " + kitName + (report.isEmpty() ? juce::String() : ": " + report.joinIntoString ("; ")));
    return true;
}

void Session::chooseImportedInstrument (int trackNumber, int instrumentIndex)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    if (! zembatrix::isValidTrackNumber (trackNumber) || instrumentIndex < 0 || instrumentIndex >= (int) lastImport.instruments.size())
        return;

    const juce::ScopedLock sl (modelLock);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::StringArray report;
    const auto& instrument = lastImport.instruments[(size_t) instrumentIndex];
    // The budget covers this one instrument, so one from a kit that was too large as a whole may
    // still fit.
    zembatrix::kitimporter::MemoryBudget budget { kitMemoryBytes(), zembatrix::kitimporter::countTakes (instrument) };

    // The kit's path and the instrument's place travel with the layers, which lets writeState keep
    // the track by reference.
    if (auto layers = zembatrix::kitimporter::decodeInstrument (instrument, formats, report, budget, nullptr, nullptr, 1, {},
                                                                { lastImportSource.getFullPathName(), instrumentIndex }))
    {
        tracks.setSampleLayers (zembatrix::indexOf (trackNumber), layers);
        showTracks();
        showTrackMessage (report.joinIntoString ("; "));
    }
    else
    {
        // Only the part after the first ": " is added, since the message below already begins with
        // the track and the instrument.
        if (budget.isOver())
            report.add (zembatrix::kitimporter::tooLargeMessage (kitMemoryBytes()).fromFirstOccurrenceOf (": ", false, false));

        showTrackMessage ("Track " + juce::String (trackNumber) + ": " + instrument.name + " could not be loaded"
                          + (report.isEmpty() ? juce::String() : ": " + report.joinIntoString ("; ")));
    }
}

//==============================================================================
juce::StringArray Session::userKitNames() const
{
    // These are the names of the list whose ids applyUserKitChoice and applyDeleteChoice look up,
    // so they are of use only until one of those forgets it.
    const juce::ScopedLock sl (modelLock);
    return kits.shownKitNames();
}

bool Session::hasUnwrittenUserKits()
{
    const juce::ScopedLock sl (modelLock);
    return kits.hasUnwrittenUserKits();
}

// The memory limit, the editor's scale and the last sample folder are kept through kits;
// writeState puts none of them in a session's document.
int Session::kitMemory()
{
    const juce::ScopedLock sl (modelLock);
    return kits.kitMemory();
}

void Session::setKitMemory (int megabytes)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);
    kits.setKitMemory (megabytes);
}

float Session::editorScale()
{
    const juce::ScopedLock sl (modelLock);
    return kits.editorScale();
}

void Session::setEditorScale (float scale)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);
    kits.setEditorScale (scale);
}

juce::File Session::lastSampleFolder()
{
    const juce::ScopedLock sl (modelLock);
    return kits.lastSampleFolder();
}

void Session::rememberSampleFolder (const juce::File& folder)
{
    ZEMBATRIX_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (modelLock);
    kits.rememberSampleFolder (folder);
}
