// Compiled by the test suite, never linked: as it is it must compile, and with
// SHORT_KIT or SHORT_TABLE defined it must not, because a per-track table with an entry
// missing stops the build instead of zero-filling it.
#include "state/FactoryKits.h"

#ifdef SHORT_KIT
constexpr zembatrix::FactoryKit kit { "Short", { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1" } };
#else
constexpr zembatrix::FactoryKit kit { "Full", { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1", "Cuica2" } };
#endif

#ifdef SHORT_TABLE
constexpr auto order = zembatrix::exactly<zembatrix::numTracks> ({ 3, 4, 5, 6, 1, 2, 7 });
#else
constexpr auto order = zembatrix::exactly<zembatrix::numTracks> ({ 3, 4, 5, 6, 1, 2, 7, 8 });
#endif

static_assert (kit.instruments.size() == 8 && order.size() == 8);
