#include "engine/GroovePlayer.h"

#include "engine/MidiEvents.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
    constexpr double noTime = -1.0;
    constexpr double epsilon = 1.0e-9; // quarters: far below a sample at any rate
    constexpr double defaultBarQuarters = 4.0;
    constexpr std::int32_t unplaced = -1, silent = -2;

    const zembatrix::grooves::Groove& grooveAt (int index) noexcept { return zembatrix::grooves::groove (index); }
} // namespace

// Where the block's events go: the block starts at time `start` (in quarter notes) and
// each sample lasts `quartersPerSample`; a time belongs to the sample nearest to it.
struct GroovePlayer::Output
{
    juce::MidiBuffer& midi;
    int reservedBytes;
    int numSamples;
    double start, quartersPerSample;
    const std::array<std::atomic<int>, zembatrix::numTracks>& notes;

    int sampleOf (double time) const noexcept
    {
        return juce::jlimit (0, numSamples - 1, (int) std::floor ((time - start) / quartersPerSample + 0.5));
    }

    void add (const juce::uint8* data, int samplePosition) noexcept { zembatrix::insertWithinReserve (midi, data, 3, samplePosition, reservedBytes); }
};

GroovePlayer::GroovePlayer() { releaseAt.fill (noTime); }

//==============================================================================
void GroovePlayer::choose (int grooveIndex) noexcept
{
    requested.store (grooveIndex >= 0 && grooveIndex < zembatrix::grooves::numGrooves() ? grooveIndex : -1, std::memory_order_relaxed);
    requestCount.fetch_add (1, std::memory_order_release);
}

void GroovePlayer::setFreeTempo (double bpm) noexcept
{
    if (std::isfinite (bpm))
        tempo.store (juce::jlimit (minTempo, maxTempo, bpm), std::memory_order_relaxed);
}

void GroovePlayer::play() noexcept
{
    wantsToPlay.store (true, std::memory_order_relaxed);
    playCount.fetch_add (1, std::memory_order_release);
}

void GroovePlayer::stop() noexcept { wantsToPlay.store (false, std::memory_order_relaxed); }

int GroovePlayer::styleForParameter() const noexcept
{
    const auto style = zembatrix::grooves::styleOf (chosen());
    return style >= 0 ? style : parameterStyle.load (std::memory_order_relaxed);
}

//==============================================================================
void GroovePlayer::addEvents (juce::MidiBuffer& midi, int numSamples, double sampleRate, const std::optional<Transport>& host,
                              const std::array<std::atomic<int>, zembatrix::numTracks>& trackNotes, int reservedBytes,
                              const zembatrix::grooves::Playing& playing) noexcept
{
    if (numSamples <= 0 || sampleRate <= 0.0)
        return;

    how = playing;

    const bool free = freeMode.load (std::memory_order_relaxed) || ! host.has_value();
    const auto plays = playCount.load (std::memory_order_acquire);
    const bool newPlay = plays != seenPlays;
    seenPlays = plays;

    Output out { midi, reservedBytes, numSamples, 0.0, 1.0, trackNotes };

    // A change of mode ends whatever the other timeline was playing.
    if (free != wasFree)
        stopSounding (out);

    wasFree = free;
    double now = 0.0, bpm = defaultTempo;
    bool continuous = running;

    if (free)
    {
        bpm = tempo.load (std::memory_order_relaxed);

        if (newPlay || ! wantsToPlay.load (std::memory_order_relaxed) || seenPlays == endedPlay.load (std::memory_order_relaxed))
            stopSounding (out);

        if (newPlay && wantsToPlay.load (std::memory_order_relaxed))
        {
            freePosition = 0.0;
            start (0.0);
            continuous = false;
        }

        now = freePosition;
    }
    else
    {
        bpm = host->bpm > 0.0 && std::isfinite (host->bpm) ? host->bpm : defaultTempo;
        lastHostTempo.store (bpm, std::memory_order_relaxed);
        now = std::isfinite (host->ppq) ? host->ppq : 0.0;

        // An ending keeps the player quiet until the transport starts again, or Play.
        if (! host->playing || newPlay)
            ended = false;

        const bool shouldRun = host->playing && wantsToPlay.load (std::memory_order_relaxed) && ! ended;
        // Some hosts round the position they give (Ardour to 1/1920 quarter for VST3):
        // a position within two such steps of where the last block ended is the
        // timeline running on, not a jump.
        const auto runningOn = juce::jmax (0.5 * bpm / 60.0 / sampleRate, 2.0 / 1920.0);

        if (! shouldRun)
        {
            stopSounding (out);
        }
        else if (! running)
        {
            start (now);
            continuous = false;
        }
        else if (std::abs (now - expectedNext) > runningOn)
        {
            continuous = false;

            // A jump or a loop: what was held ends here, a one-shot in progress is dropped,
            // and the looping groove goes on from wherever the timeline now is.
            releaseHeld (out, 0);
            oneShot = -1;

            if (pendingLoop >= 0)
            {
                loop = pendingLoop;
                pendingLoop = -1;
            }
        }
    }

    out.start = now;
    out.quartersPerSample = bpm / 60.0 / sampleRate;
    const auto end = now + numSamples * out.quartersPerSample;

    if (running)
    {
        // Each block takes the hits nearest to its samples. Where the timeline runs on
        // without a jump, a block's share begins exactly where the last one's ended, so
        // that rounding can neither drop a hit between them nor play one twice.
        const auto from = continuous ? windowEnd : now - 0.5 * out.quartersPerSample;
        windowEnd = end - 0.5 * out.quartersPerSample;
        takeRequests (now);
        emit (out, from, windowEnd);
    }

    expectedNext = end;

    if (free && running)
        freePosition = end;

    // For the editor: what sounds, and where in its bar.
    const auto shotPlays = running && oneShot >= 0 && end > oneShotStart;
    const auto shown = ! running ? -1 : shotPlays ? oneShot : loop;
    soundingGroove.store (shown, std::memory_order_relaxed);

    if (shown >= 0)
    {
        const auto bar = grooveAt (shown).barQuarters();
        const auto origin = shotPlays ? oneShotStart : loopOrigin;
        const auto position = std::fmod (now - origin, bar);
        beatPosition.store (position < 0.0 ? position + bar : position, std::memory_order_relaxed);
    }
}

void GroovePlayer::start (double now) noexcept
{
    running = true;
    ended = false;
    oneShot = pendingLoop = -1;
    loop = -1;
    loopOrigin = 0.0; // the host's song, and the free count, begin with a bar
    seenRequests = requestCount.load (std::memory_order_acquire);
    seenFills = fillCount.load (std::memory_order_acquire);

    const auto chosenGroove = requested.load (std::memory_order_relaxed);

    if (chosenGroove < 0)
        return;

    if (grooveAt (chosenGroove).loops())
    {
        loop = chosenGroove;
        return;
    }

    // A one-shot to begin with (an intro, say) plays from the bar the timeline is in, and
    // its style's main groove follows it.
    const auto bar = grooveAt (chosenGroove).barQuarters();
    oneShot = chosenGroove;
    oneShotStart = std::floor (now / bar + epsilon) * bar;
    loop = zembatrix::grooves::mainOf (grooveAt (chosenGroove).style);
}

double GroovePlayer::nextBarLine (double now) const noexcept
{
    const auto active = oneShot >= 0 && now >= oneShotStart ? oneShot : loop;
    const auto bar = active >= 0 ? grooveAt (active).barQuarters() : defaultBarQuarters;
    const auto origin = active == oneShot && oneShot >= 0 ? oneShotStart : loopOrigin;
    return origin + std::ceil ((now - origin) / bar - epsilon) * bar;
}

void GroovePlayer::takeRequests (double now) noexcept
{
    // A fill asked for plays the running style's fill; it leaves the groove chosen as it is.
    if (const auto fills = fillCount.load (std::memory_order_acquire); fills != seenFills)
    {
        seenFills = fills;
        const auto current = oneShot >= 0 ? oneShot : loop;
        const auto fillGroove = zembatrix::grooves::firstOfKind (zembatrix::grooves::styleOf (current), zembatrix::grooves::Kind::fill);

        if (fillGroove >= 0 && loop >= 0)
            placeOneShot (fillGroove, now);
    }

    const auto count = requestCount.load (std::memory_order_acquire);

    if (count == seenRequests)
        return;

    seenRequests = count;
    const auto chosenGroove = requested.load (std::memory_order_relaxed);

    if (chosenGroove < 0)
    {
        // None: nothing more starts; what was struck rings out.
        loop = oneShot = pendingLoop = -1;
        return;
    }

    const auto& groove = grooveAt (chosenGroove);

    if (groove.loops())
    {
        if (loop < 0 && oneShot < 0)
        {
            loop = chosenGroove;
            return;
        }

        pendingLoop = chosenGroove;
        pendingAt = nextBarLine (now);
        return;
    }

    placeOneShot (chosenGroove, now);
}

void GroovePlayer::placeOneShot (int grooveIndex, double now) noexcept
{
    // A one-shot ends where the running groove's phrase ends: of the bar lines from the
    // next one on, the first from which it would end on the loop's end.
    const auto& groove = grooveAt (grooveIndex);
    auto startAt = nextBarLine (now);

    if (loop >= 0)
    {
        const auto& looping = grooveAt (loop);
        const auto length = looping.lengthQuarters(), bar = looping.barQuarters();

        for (int i = 0; i <= looping.bars; ++i)
        {
            const auto candidate = startAt + i * bar;
            const auto rest = std::fmod (candidate + groove.lengthQuarters() - loopOrigin, length);

            if (rest < 1.0e-6 || length - rest < 1.0e-6)
            {
                startAt = candidate;
                break;
            }
        }
    }
    else
    {
        loop = zembatrix::grooves::mainOf (groove.style);
    }

    oneShot = grooveIndex;
    oneShotStart = startAt;
}

//==============================================================================
void GroovePlayer::emit (Output& out, double from, double to) noexcept
{
    for (auto t = from; t < to;)
    {
        if (pendingLoop >= 0 && pendingAt <= t + epsilon)
        {
            // A groove of another bar length starts its loop at the bar line it takes over.
            if (loop < 0 || std::abs (grooveAt (pendingLoop).barQuarters() - grooveAt (loop).barQuarters()) > epsilon)
                loopOrigin = pendingAt;

            loop = pendingLoop;
            pendingLoop = -1;
        }

        auto segmentEnd = to;

        if (pendingLoop >= 0)
            segmentEnd = juce::jmin (segmentEnd, pendingAt);

        if (oneShot >= 0)
        {
            const auto shotEnd = oneShotStart + grooveAt (oneShot).lengthQuarters();

            if (t + epsilon >= shotEnd)
            {
                const bool wasEnding = grooveAt (oneShot).kind == zembatrix::grooves::Kind::ending;
                oneShot = -1;

                if (wasEnding)
                {
                    // The last hit rings; the player is quiet from here.
                    releaseHeld (out, out.sampleOf (shotEnd));
                    running = false;
                    ended = true;

                    // Free, the ending stops the player until the next Play. The audio
                    // thread does not write the user's wish (a Play pressed while this
                    // block runs would be overwritten and lost); it says which Play the
                    // ending closed instead.
                    if (wasFree)
                        endedPlay.store (seenPlays, std::memory_order_release);

                    return;
                }

                continue;
            }

            if (t + epsilon >= oneShotStart)
            {
                segmentEnd = juce::jmin (segmentEnd, shotEnd);
                emitGroove (out, oneShot, oneShotStart, t, segmentEnd, true);
                t = segmentEnd;
                continue;
            }

            segmentEnd = juce::jmin (segmentEnd, oneShotStart);
        }

        if (loop >= 0)
            emitGroove (out, loop, loopOrigin, t, segmentEnd, false);

        t = segmentEnd;
    }

    // Note-offs that fall due in this block.
    for (size_t track = 0; track < releaseAt.size(); ++track)
    {
        if (releaseAt[track] != noTime && releaseAt[track] < to)
        {
            const juce::uint8 off[] { (juce::uint8) (0x80 | (channel - 1)), (juce::uint8) heldNote[track], 0 };
            out.add (off, out.sampleOf (releaseAt[track]));
            releaseAt[track] = noTime;
        }
    }
}

void GroovePlayer::emitGroove (Output& out, int grooveIndex, double origin, double from, double to, bool once) noexcept
{
    const auto& groove = grooveAt (grooveIndex);
    const auto length = groove.lengthQuarters();
    const auto tpq = (double) zembatrix::grooves::ticksPerQuarter;
    const auto intensity = how.wholeIntensity();
    const auto shift = zembatrix::grooves::maxShiftTicks (groove, how);

    const auto firstCycle = once ? 0.0 : std::floor ((from - origin) / length);
    const auto lastCycle = once ? 0.0 : std::floor ((to - origin) / length);

    for (auto cycle = firstCycle; cycle <= lastCycle; cycle += 1.0)
    {
        const auto base = origin + cycle * length;

        if (shift <= 0.0)
        {
            // Every hit where it is written, in time order. Near the first hit at or after
            // `from` (a tick early, for rounding): the times below decide.
            const auto firstTick = (from - base) * tpq - 1.0;
            const auto* first = std::lower_bound (groove.hits, groove.hits + groove.numHits, firstTick,
                                                  [] (const zembatrix::grooves::Hit& h, double tick) { return h.tick < tick; });

            for (const auto* hitPtr = first; hitPtr != groove.hits + groove.numHits; ++hitPtr)
            {
                const auto& hit = *hitPtr;
                const auto time = base + hit.tick / tpq;

                if (time < from)
                    continue;

                if (time >= to)
                    break;

                if (hit.playsAt (intensity))
                    emitHit (out, hit.track, hit.velocity, time, hit.stepTicks / tpq);
            }

            continue;
        }

        // Hits moved by feel or humanise: those written within `shift` of the window (the
        // window taken round the loop) are placed, and those that land in it are played
        // in the order they sound. Moves never change the order of a track's hits.
        const auto passStart = (std::int64_t) std::llround (base * tpq);
        const auto lo = (from - base) * tpq - shift - 1.0, hi = (to - base) * tpq + shift + 1.0;
        const auto lengthTicks = (double) groove.lengthTicks;

        auto& found = candidates; // the player's own: 16 kB is too much for a host's audio thread stack
        size_t count = 0;

        // How far a hit may move: its own feel offset scaled, and humanise's share of
        // its step (plus the rounding to a whole tick), so that most hits near the window
        // are known to miss it without being placed.
        const auto feelChange = std::abs (juce::jlimit (0.0f, 200.0f, how.feel) / 100.0f - 1.0f);
        const auto humaniseShare = zembatrix::grooves::humaniseStepShare * juce::jlimit (0.0f, 100.0f, how.humanise) / 100.0;
        const auto firstWindowTick = (from - base) * tpq, endWindowTick = (to - base) * tpq;

        const auto consider = [&] (double firstTick, double endTick, double wrap) {
            const auto* hit = std::lower_bound (groove.hits, groove.hits + groove.numHits, firstTick,
                                                [] (const zembatrix::grooves::Hit& h, double tick) { return h.tick < tick; });

            for (; hit != groove.hits + groove.numHits && hit->tick < endTick && count < found.size(); ++hit)
            {
                const auto i = (int) (hit - groove.hits);
                const auto reach = feelChange * std::abs (hit->feelTicks) + humaniseShare * hit->stepTicks + 1.0;
                const auto written = hit->tick + wrap;

                if (written + reach < firstWindowTick || written - reach >= endWindowTick || ! hit->playsAt (how.wholeIntensity()))
                    continue;

                if (const auto placed = placedHit (grooveIndex, i, passStart))
                {
                    const auto time = base + placed->tick / tpq;

                    if (time >= from && time < to)
                        found[count++] = { time, i, placed->velocity };
                }
            }
        };

        // The written ticks near the window, taken round the loop: hits near its start
        // may have moved to its end and the other way round.
        if (hi - lo >= lengthTicks)
        {
            // A window longer than the loop: every hit, wherever it lands.
            for (int i = 0; i < groove.numHits && count < found.size(); ++i)
                if (const auto placed = zembatrix::grooves::place (groove, i, passStart, how))
                    if (const auto time = base + placed->tick / tpq; time >= from && time < to)
                        found[count++] = { time, i, placed->velocity };
        }
        else
        {
            consider (juce::jmax (lo, 0.0), juce::jmin (hi, lengthTicks), 0.0);

            if (lo < 0.0)
                consider (lo + lengthTicks, lengthTicks, -lengthTicks);

            if (hi > lengthTicks)
                consider (0.0, hi - lengthTicks, lengthTicks);
        }

        std::sort (found.begin(), found.begin() + (std::ptrdiff_t) count,
                   [] (const Candidate& a, const Candidate& b) { return a.time != b.time ? a.time < b.time : a.index < b.index; });

        for (size_t c = 0; c < count; ++c)
        {
            const auto& hit = groove.hits[found[c].index];
            emitHit (out, hit.track, found[c].velocity, found[c].time, hit.stepTicks / tpq);
        }
    }
}

std::optional<zembatrix::grooves::Placed> GroovePlayer::placedHit (int grooveIndex, int hitIndex, std::int64_t passStart) noexcept
{
    auto& cache = placements;
    const auto& groove = grooveAt (grooveIndex);

    if (cache.groove != grooveIndex || cache.pass != passStart || cache.how.intensity != how.intensity || cache.how.humanise != how.humanise
        || cache.how.feel != how.feel)
    {
        cache.groove = grooveIndex;
        cache.pass = passStart;
        cache.how = how;
        std::fill (cache.tick.begin(), cache.tick.begin() + juce::jmin ((int) cache.tick.size(), groove.numHits), unplaced);
    }

    if (hitIndex >= (int) cache.tick.size())
        return zembatrix::grooves::place (groove, hitIndex, passStart, how);

    auto& tick = cache.tick[(size_t) hitIndex];

    if (tick == unplaced)
    {
        const auto placed = zembatrix::grooves::place (groove, hitIndex, passStart, how);
        tick = placed ? (std::int32_t) placed->tick : silent;
        cache.velocity[(size_t) hitIndex] = placed ? (std::uint8_t) placed->velocity : 0;
    }

    if (tick == silent)
        return std::nullopt;

    return zembatrix::grooves::Placed { (double) tick, cache.velocity[(size_t) hitIndex] };
}

void GroovePlayer::emitHit (Output& out, int track, int velocity, double time, double stepQuarters) noexcept
{
    const auto note = out.notes[(size_t) track].load (std::memory_order_relaxed);

    if (note < 0 || note > 127)
        return;

    const auto sample = out.sampleOf (time);

    // A hit still held on the track ends before the next one starts.
    if (releaseAt[(size_t) track] != noTime)
    {
        const juce::uint8 off[] { (juce::uint8) (0x80 | (channel - 1)), (juce::uint8) heldNote[(size_t) track], 0 };
        out.add (off, juce::jmin (sample, out.sampleOf (releaseAt[(size_t) track])));
    }

    const juce::uint8 on[] { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) note, (juce::uint8) velocity };
    out.add (on, sample);
    releaseAt[(size_t) track] = time + stepQuarters;
    heldNote[(size_t) track] = note;
}

void GroovePlayer::releaseHeld (Output& out, int samplePosition) noexcept
{
    for (size_t track = 0; track < releaseAt.size(); ++track)
    {
        if (releaseAt[track] != noTime)
        {
            const juce::uint8 off[] { (juce::uint8) (0x80 | (channel - 1)), (juce::uint8) heldNote[track], 0 };
            out.add (off, samplePosition);
            releaseAt[track] = noTime;
        }
    }
}

void GroovePlayer::stopSounding (Output& out) noexcept
{
    releaseHeld (out, 0);
    running = false;
    oneShot = pendingLoop = -1;
}
