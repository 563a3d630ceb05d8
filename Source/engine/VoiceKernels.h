#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define ZEMBATRIX_VOICE_KERNELS_SSE2 1
#endif

// The inner loops of a one-shot voice: a run of samples read from a recording at a
// playback ratio, scaled by a gain (and by an envelope, one value a sample, when
// given), added to one or two output channels. Audio thread; no branches per sample.
//
// Both kernels give exactly the samples of the plain loop (`addInterpolatedPlain`), bit
// for bit: the same positions, accumulated one step at a time in double; the same
// interpolation, (a * (1 - alpha) + b * alpha) * gain, in the same order, in single
// precision, with no fused multiply-add. What they save is the work around it:
//  - at a ratio of exactly 1 from a whole position (pitch 0, the recording at the
//    device's rate), alpha is 0 and the sample is a * gain: a scaled copy, four at a time;
//  - at any other ratio, four samples share their conversions, interpolation and
//    stores; only the positions and the reads stay one at a time.
namespace zembatrix::voicekernels
{
    // The plain loop, as the voice had it first: the reference for the others.
    template <bool stereoSound, bool stereoOutput>
    void addInterpolatedPlain (const float* inL, const float* inR, float* outL, float* outR, const float* envelope, int numSamples, double& position,
                               double ratio, float gain, int base = 0) noexcept
    {
        auto pos = position;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto index = (std::int64_t) pos;
            const auto alpha = (float) (pos - (double) index);
            const auto invAlpha = 1.0f - alpha;
            const auto g = envelope != nullptr ? gain * envelope[i] : gain;
            const auto at = index - base;
            const auto l = (inL[at] * invAlpha + inL[at + 1] * alpha) * g;

            outL[i] += l;

            if constexpr (stereoOutput)
            {
                if constexpr (stereoSound)
                    outR[i] += (inR[at] * invAlpha + inR[at + 1] * alpha) * g;
                else
                    outR[i] += l;
            }

            pos += ratio;
        }

        position = pos;
    }

#if ZEMBATRIX_VOICE_KERNELS_SSE2
    namespace detail
    {
        // (in[i0], in[i1], in[i2], in[i3]) and the samples after each: two reads of a
        // pair each, then two shuffles.
        inline void gatherPairs (const float* in, const int* index, __m128& a, __m128& b) noexcept
        {
            const auto pair = [in] (int i) { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (in + i))); };
            const auto p01 = _mm_movelh_ps (pair (index[0]), pair (index[1])); // a0 b0 a1 b1
            const auto p23 = _mm_movelh_ps (pair (index[2]), pair (index[3])); // a2 b2 a3 b3
            a = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
            b = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
        }

        template <bool stereoSound, bool stereoOutput, bool withEnvelope>
        void addInterpolated4 (const float* inL, const float* inR, float* outL, float* outR, const float* envelope, int numSamples, double& position,
                               double ratio, float gain, int base) noexcept
        {
            const auto bases = _mm_set1_epi32 (base);
            alignas (16) double at[4];
            alignas (16) int index[4];
            const auto one = _mm_set1_ps (1.0f);
            const auto gains = _mm_set1_ps (gain);
            auto pos = position;
            int i = 0;

            for (; i + 4 <= numSamples; i += 4)
            {
                // The positions one step at a time, as the plain loop takes them.
                at[0] = pos;
                pos += ratio;
                at[1] = pos;
                pos += ratio;
                at[2] = pos;
                pos += ratio;
                at[3] = pos;
                pos += ratio;

                const auto p01 = _mm_load_pd (at), p23 = _mm_load_pd (at + 2);
                const auto i01 = _mm_cvttpd_epi32 (p01), i23 = _mm_cvttpd_epi32 (p23);
                const auto alpha =
                    _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (i01))), _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (i23))));
                const auto invAlpha = _mm_sub_ps (one, alpha);
                _mm_store_si128 (reinterpret_cast<__m128i*> (index), _mm_sub_epi32 (_mm_unpacklo_epi64 (i01, i23), bases));

                __m128 g = gains;
                if constexpr (withEnvelope)
                    g = _mm_mul_ps (gains, _mm_loadu_ps (envelope + i));

                __m128 a, b;
                gatherPairs (inL, index, a, b);
                const auto l = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (a, invAlpha), _mm_mul_ps (b, alpha)), g);
                _mm_storeu_ps (outL + i, _mm_add_ps (_mm_loadu_ps (outL + i), l));

                if constexpr (stereoOutput)
                {
                    auto r = l;

                    if constexpr (stereoSound)
                    {
                        gatherPairs (inR, index, a, b);
                        r = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (a, invAlpha), _mm_mul_ps (b, alpha)), g);
                    }

                    _mm_storeu_ps (outR + i, _mm_add_ps (_mm_loadu_ps (outR + i), r));
                }
            }

            position = pos;

            if (i < numSamples)
                addInterpolatedPlain<stereoSound, stereoOutput> (inL, inR, outL + i, outR != nullptr ? outR + i : nullptr,
                                                                 withEnvelope ? envelope + i : nullptr, numSamples - i, position, ratio, gain, base);
        }

        template <bool stereoSound, bool stereoOutput, bool withEnvelope>
        void addCopied4 (const float* inL, const float* inR, float* outL, float* outR, const float* envelope, int numSamples, int start,
                         float gain) noexcept
        {
            const auto gains = _mm_set1_ps (gain);
            inL += start;
            inR += start;
            int i = 0;

            for (; i + 4 <= numSamples; i += 4)
            {
                __m128 g = gains;
                if constexpr (withEnvelope)
                    g = _mm_mul_ps (gains, _mm_loadu_ps (envelope + i));

                const auto l = _mm_mul_ps (_mm_loadu_ps (inL + i), g);
                _mm_storeu_ps (outL + i, _mm_add_ps (_mm_loadu_ps (outL + i), l));

                if constexpr (stereoOutput)
                {
                    const auto r = stereoSound ? _mm_mul_ps (_mm_loadu_ps (inR + i), g) : l;
                    _mm_storeu_ps (outR + i, _mm_add_ps (_mm_loadu_ps (outR + i), r));
                }
            }

            for (; i < numSamples; ++i)
            {
                const auto g = withEnvelope ? gain * envelope[i] : gain;
                const auto l = inL[i] * g;
                outL[i] += l;

                if constexpr (stereoOutput)
                    outR[i] += stereoSound ? inR[i] * g : l;
            }
        }
    } // namespace detail
#endif

    // Linear interpolation at `ratio` from `position` (which moves on by numSamples
    // steps). The last sample read is at the integer part of the last position, plus one.
    // The inputs hold the recording from sample `base` on (a streamed chunk), or from 0.
    template <bool stereoSound, bool stereoOutput>
    void addInterpolated (const float* inL, const float* inR, float* outL, float* outR, const float* envelope, int numSamples, double& position,
                          double ratio, float gain, int base = 0) noexcept
    {
#if ZEMBATRIX_VOICE_KERNELS_SSE2
        if (envelope != nullptr)
            detail::addInterpolated4<stereoSound, stereoOutput, true> (inL, inR, outL, outR, envelope, numSamples, position, ratio, gain, base);
        else
            detail::addInterpolated4<stereoSound, stereoOutput, false> (inL, inR, outL, outR, envelope, numSamples, position, ratio, gain, base);
#else
        addInterpolatedPlain<stereoSound, stereoOutput> (inL, inR, outL, outR, envelope, numSamples, position, ratio, gain, base);
#endif
    }

    // The same at a ratio of exactly 1 from the whole position `start`: no interpolation.
    template <bool stereoSound, bool stereoOutput>
    void addCopied (const float* inL, const float* inR, float* outL, float* outR, const float* envelope, int numSamples, int start,
                    float gain) noexcept
    {
#if ZEMBATRIX_VOICE_KERNELS_SSE2
        if (envelope != nullptr)
            detail::addCopied4<stereoSound, stereoOutput, true> (inL, inR, outL, outR, envelope, numSamples, start, gain);
        else
            detail::addCopied4<stereoSound, stereoOutput, false> (inL, inR, outL, outR, envelope, numSamples, start, gain);
#else
        double position = start;
        addInterpolatedPlain<stereoSound, stereoOutput> (inL, inR, outL, outR, envelope, numSamples, position, 1.0, gain);
#endif
    }
} // namespace zembatrix::voicekernels
