#include "kitimport/ImportCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// What each instrument is for, and the automatic choice of instruments for the tracks.
namespace zembatrix::kitimport
{
    using namespace detail;

    namespace detail
    {
        // General MIDI drum names, notes 35 to 82 (82 is the GM2 shaker).
        const char* gmDrumName (int note)
        {
            static const char* const names[] = {
                "Acoustic Bass Drum", "Bass Drum 1",   "Side Stick",     "Acoustic Snare", "Hand Clap",      "Electric Snare",
                "Low Floor Tom",      "Closed Hi-Hat", "High Floor Tom", "Pedal Hi-Hat",   "Low Tom",        "Open Hi-Hat",
                "Low-Mid Tom",        "Hi-Mid Tom",    "Crash Cymbal 1", "High Tom",       "Ride Cymbal 1",  "Chinese Cymbal",
                "Ride Bell",          "Tambourine",    "Splash Cymbal",  "Cowbell",        "Crash Cymbal 2", "Vibraslap",
                "Ride Cymbal 2",      "Hi Bongo",      "Low Bongo",      "Mute Hi Conga",  "Open Hi Conga",  "Low Conga",
                "High Timbale",       "Low Timbale",   "High Agogo",     "Low Agogo",      "Cabasa",         "Maracas",
                "Short Whistle",      "Long Whistle",  "Short Guiro",    "Long Guiro",     "Claves",         "Hi Wood Block",
                "Low Wood Block",     "Mute Cuica",    "Open Cuica",     "Mute Triangle",  "Open Triangle",  "Shaker"
            };
            static_assert (std::size (names) == 82 - 35 + 1);

            return note >= 35 && note <= 82 ? names[note - 35] : nullptr;
        }
    } // namespace detail

    namespace
    {
        // Roles.
        std::vector<std::string> nameWords (const juce::String& name)
        {
            // Words split at anything but letters and digits, between letters and digits,
            // and where a lower-case letter meets a capital ("HiHat", "Tom1").
            std::vector<std::string> words;
            std::string current;
            char previous = 0;

            for (auto c : name.toStdString())
            {
                const bool inWord = isAsciiLetter (c) || isAsciiDigit (c) || (c & 0x80) != 0;

                if (! inWord)
                {
                    if (! current.empty())
                        words.push_back (std::move (current));

                    current.clear();
                    previous = 0;
                    continue;
                }

                const bool boundary =
                    ! current.empty()
                    && ((previous >= 'a' && previous <= 'z' && c >= 'A' && c <= 'Z') || (isAsciiDigit (previous) != isAsciiDigit (c)));

                if (boundary)
                {
                    words.push_back (std::move (current));
                    current.clear();
                }

                current += (char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                previous = c;
            }

            if (! current.empty())
                words.push_back (std::move (current));

            return words;
        }

        std::optional<Role> tomFromNote (int note)
        {
            switch (note)
            {
                case 41:
                case 43: return Role::lowTom;
                case 45:
                case 47: return Role::midTom;
                case 48:
                case 50: return Role::highTom;
                default: return {};
            }
        }

        std::optional<Role> roleFromName (const juce::String& name, int midiNote)
        {
            const auto words = nameWords (name);

            auto has = [&] (std::initializer_list<const char*> options) {
                for (const auto& w : words)
                    for (auto* o : options)
                        if (w == o)
                            return true;

                return false;
            };

            auto contains = [&] (std::initializer_list<const char*> options) {
                for (const auto& w : words)
                    for (auto* o : options)
                        if (w.find (o) != std::string::npos)
                            return true;

                return false;
            };

            auto startsWith = [&] (const char* prefix) {
                return std::any_of (words.begin(), words.end(), [prefix] (const std::string& w) { return w.rfind (prefix, 0) == 0; });
            };

            if (contains ({ "cowbell" }) || (has ({ "cow" }) && has ({ "bell" })))
                return Role::cowbell;

            if (contains ({ "hat" }) || has ({ "hh", "hhc", "hho", "hhp", "chh", "ohh", "phh" }))
            {
                if (contains ({ "pedal", "foot" }) || has ({ "ped", "phh", "hhp" }))
                    return Role::pedalHat;

                if (contains ({ "open" }) || has ({ "op", "opn", "ohh", "hho" }))
                    return Role::openHat;

                return Role::closedHat;
            }

            if (startsWith ("rim") || contains ({ "stick" }))
                return Role::rim;

            if (contains ({ "clap" }))
                return Role::clap;

            if (contains ({ "snare" }) || has ({ "sd", "snr", "sn" }))
                return Role::snare;

            if (contains ({ "kick" }) || has ({ "bd", "kik", "kck", "bassdrum" }) || (has ({ "bass" }) && has ({ "drum" })))
                return Role::kick;

            // Toms: "Tom", "Toms", "Tom 2", "Floor Tom", "HiTom"; where the name gives no
            // height, the General MIDI note does, else it is taken for a middle tom.
            {
                bool tom = false;
                std::vector<std::string> qualifiers (words.begin(), words.end());

                for (const auto& w : words)
                {
                    if (w == "tom" || w == "toms")
                    {
                        tom = true;
                    }
                    else if (w.size() > 3 && w.compare (w.size() - 3, 3, "tom") == 0)
                    {
                        const auto prefix = w.substr (0, w.size() - 3);

                        if (prefix == "hi" || prefix == "high" || prefix == "mid" || prefix == "lo" || prefix == "low" || prefix == "floor"
                            || prefix == "rack")
                        {
                            tom = true;
                            qualifiers.push_back (prefix);
                        }
                    }
                }

                if (tom)
                {
                    auto q = [&] (std::initializer_list<const char*> options) {
                        return std::any_of (qualifiers.begin(), qualifiers.end(), [&] (const std::string& w) {
                            return std::any_of (options.begin(), options.end(), [&] (const char* o) { return w == o; });
                        });
                    };

                    const bool high = q ({ "hi", "high" }), mid = q ({ "mid", "med", "middle" }), low = q ({ "lo", "low" });

                    if (q ({ "floor" }))
                        return Role::lowTom;

                    if (high)
                        return Role::highTom;

                    if (low && mid)
                        return Role::midTom;

                    if (low)
                        return Role::lowTom;

                    if (mid)
                        return Role::midTom;

                    for (const auto& w : words)
                    {
                        if (w.size() == 1 && isAsciiDigit (w[0]) && w[0] != '0')
                            return w[0] == '1' ? Role::highTom : w[0] == '2' ? Role::midTom : Role::lowTom;
                    }

                    return tomFromNote (midiNote).value_or (Role::midTom);
                }
            }

            if (contains ({ "crash", "splash", "china", "chinese" }))
                return Role::crash;

            if (startsWith ("ride"))
                return Role::ride;

            if (has ({ "cymbal", "cym", "cymbals" }))
                return Role::crash;

            if (contains ({ "tamb" }))
                return Role::tambourine;

            if (contains ({ "shaker", "shake", "maraca", "cabasa" }))
                return Role::shaker;

            if (contains ({ "conga", "bongo", "timbal", "agogo", "guiro", "clave", "block", "triangle", "whistle", "cuica", "vibraslap", "perc",
                            "cajon", "djembe", "tabla", "bell", "chime" }))
                return Role::percussion;

            return {};
        }

        Role roleFromNote (int note)
        {
            if (auto tom = tomFromNote (note))
                return *tom;

            switch (note)
            {
                case 35:
                case 36: return Role::kick;
                case 37: return Role::rim;
                case 38:
                case 40: return Role::snare;
                case 39: return Role::clap;
                case 42: return Role::closedHat;
                case 44: return Role::pedalHat;
                case 46: return Role::openHat;
                case 49:
                case 52:
                case 55:
                case 57: return Role::crash;
                case 51:
                case 53:
                case 59: return Role::ride;
                case 54: return Role::tambourine;
                case 56: return Role::cowbell;
                case 69:
                case 70:
                case 82: return Role::shaker;
                default: break;
            }

            return note >= 35 && note <= 81 ? Role::percussion : Role::other;
        }
    } // namespace

    Role roleOf (const Instrument& instrument)
    {
        if (auto role = roleFromName (instrument.name, instrument.midiNote))
            return *role;

        return roleFromNote (instrument.midiNote);
    }

    const char* roleName (Role role)
    {
        switch (role)
        {
            case Role::kick: return "Kick";
            case Role::snare: return "Snare";
            case Role::closedHat: return "Closed hi-hat";
            case Role::openHat: return "Open hi-hat";
            case Role::pedalHat: return "Pedal hi-hat";
            case Role::highTom: return "High tom";
            case Role::midTom: return "Mid tom";
            case Role::lowTom: return "Low tom";
            case Role::crash: return "Crash";
            case Role::ride: return "Ride";
            case Role::clap: return "Clap";
            case Role::rim: return "Rim";
            case Role::cowbell: return "Cowbell";
            case Role::tambourine: return "Tambourine";
            case Role::shaker: return "Shaker";
            case Role::percussion: return "Percussion";
            case Role::other:
            default: break;
        }

        return "Other";
    }

    std::array<int, numTracks> automaticMapping (const Kit& kit)
    {
        std::array<int, numTracks> mapping;
        mapping.fill (-1);

        std::vector<Role> roles;
        std::vector<bool> used (kit.instruments.size(), false);

        for (const auto& instrument : kit.instruments)
            roles.push_back (roleOf (instrument));

        auto pick = [&] (std::initializer_list<Role> wanted) {
            for (auto role : wanted)
                for (size_t i = 0; i < roles.size(); ++i)
                    if (! used[i] && roles[i] == role)
                    {
                        used[i] = true;
                        return (int) i;
                    }

            return -1;
        };

        // What the tracks want, in order; one after the other, so that an instrument taken
        // for a place is not offered again. Tracks beyond the list take what is left.
        const std::initializer_list<Role> wishes[] { { Role::kick },
                                                     { Role::snare },
                                                     { Role::closedHat },
                                                     { Role::openHat, Role::pedalHat },
                                                     { Role::highTom, Role::midTom },
                                                     { Role::lowTom, Role::midTom },
                                                     { Role::crash },
                                                     { Role::ride } };

        for (size_t t = 0; t < mapping.size() && t < std::size (wishes); ++t)
            mapping[t] = pick (wishes[t]);

        size_t next = 0;

        for (auto& place : mapping)
        {
            if (place >= 0)
                continue;

            while (next < used.size() && used[next])
                ++next;

            if (next == used.size())
                break;

            used[next] = true;
            place = (int) next;
        }

        return mapping;
    }
} // namespace zembatrix::kitimport
