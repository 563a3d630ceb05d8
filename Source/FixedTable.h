#pragma once

#include <array>
#include <cstddef>
#include <utility>

// Tables whose length is a fact of the product (eight tracks, 43 parameters, sixteen
// kits). A std::array written out by hand zero-fills the entries a row forgets, so a
// short table compiles and fails at run time; one made here must have exactly N entries
// or the build stops.
namespace zembatrix
{
    namespace detail
    {
        template <typename T, std::size_t N, std::size_t... I>
        constexpr std::array<T, N> toArray (const T (&values)[N], std::index_sequence<I...>)
        {
            return { { values[I]... } };
        }
    } // namespace detail

    template <std::size_t Expected, typename T, std::size_t N>
    constexpr std::array<T, Expected> exactly (const T (&values)[N])
    {
        static_assert (N == Expected, "this table needs exactly the number of entries it is declared with");
        return detail::toArray (values, std::make_index_sequence<N>());
    }
} // namespace zembatrix
