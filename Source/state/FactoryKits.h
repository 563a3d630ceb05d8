#pragma once

#include "Tracks.h"

#include <array>

// The sixteen built-in kits, one instrument identifier per track; the menu item id of a
// kit is its position + 1. Track 1 always holds the kit's lowest drum.
namespace zembatrix
{
    struct FactoryKit
    {
        // A kit names exactly one instrument per track, or the build stops.
        template <std::size_t N>
        constexpr FactoryKit (const char* kitName, const char* const (&names)[N]) : name (kitName), instruments (exactly<numTracks> (names))
        {
        }

        const char* name;
        std::array<const char*, numTracks> instruments;
    };

    constexpr int numFactoryKits = 16;

    // clang-format off
    constexpr auto factoryKits = exactly<numFactoryKits, FactoryKit> ({
        // The start-up kit: surdo and bass drum under tamborim, pandeiros, shaker and the two cuícas.
        { "Samba Lento",   { "Surdo",  "Bdrum",  "Tamb",   "PanL",   "PanHi",   "Shaker", "Cuica1", "Cuica2" } },
        // Escola de samba: first and second surdo, caixa, repique, tamborim, chocalho, agogô, cuíca.
        { "Samba",         { "Surdo",  "Surdo2", "Caixa",  "Repiq",  "Tamb",    "Choc",   "Agogo1", "Cuica1" } },
        // Pagode roda: surdo as tantã, pandeiros for the groove, tamborim, reco-reco, chocalho, cuíca.
        { "Samba PA",      { "Surdo",  "PanL2",  "Pand1",  "PanHi",  "Tamb",    "Reco",   "Choc",   "Cuica2" } },
        // Olodum-style: three surdos (fundo, dobra, a zabumba as third), caixa, repique, timbal, agogô, apito.
        { "Samba Reggae",  { "Surdo",  "Surdo2", "Zab1",   "Caixa",  "Repiq",   "Timbal", "Agogo2", "Apito1" } },
        // Bateria at full tilt: surdos, two caixas, repique, tamborim, chocalho and the leader's whistle.
        { "Batucada",      { "Surdo",  "Surdo2", "Caixa",  "Cloop",  "Repiq",   "Tamb",   "Choc",   "Apito2" } },
        // Bahian roda: atabaque under pandeiros, reco-reco, agogô, hand claps and chocalho.
        { "Samba de Roda", { "Atabaq", "PanL",   "Pand1",  "PanHi",  "Reco",    "Agogo1", "Claps",  "Choc"   } },
        // Partido alto: surdo, pandeiro strokes, tamborim, agogô, reco-reco and cuíca.
        { "Partido Alto",  { "Surdo",  "PanL2",  "PanHi",  "Tamb",   "Pand2",   "Agogo2", "Reco",   "Cuica1" } },
        // Capoeira roda: atabaque, capoeira pandeiro, agogô high and low, reco-reco, aguidavi, claps.
        { "Muzenza",       { "Atabaq", "PanCap", "PanHi",  "Agogo1", "AgoLow",  "Reco",   "Agui1",  "Claps"  } },
        // Brushed bossa: soft kick, cross-stick, closed and open hats, shaker, clave, tamborim, chocalho.
        { "Bossa Nova",    { "Bdrum",  "Cmar",   "HiHat",  "OpenH",  "Shaker",  "Clave",  "Tamb",   "Choc"   } },
        // Afro-Brazilian percussion: alfaia and atabaque under congas, agogôs, chocalho and claps.
        { "Afro",          { "Alfaia", "Atabaq", "Conga2", "Conga1", "Agogo1",  "Ago3",   "Choc",   "Claps"  } },
        // A lighter afro set: ijexá bass drum, atabaque, conga and high bongo, bells, aguidavi, shaker.
        { "Afro2",         { "BDIxexa", "Atabaq", "Conga1", "BongoHi", "AgoIxe", "AgoLow", "Agui2",  "Shaker" } },
        // Ijexá (afoxé): its bass drum, atabaque, the ijexá hat and bell, agogô, aguidavi, chocalho, shaker.
        { "Ixexa",         { "BDIxexa", "Atabaq", "HHixe", "AgoIxe", "Agogo2",  "Agui1",  "Choc",   "Shaker" } },
        // Rumba de cajón: cajón bass, tone and slap, conga, clave, cáscara, claps and shaker.
        { "Rumba",         { "Cajon",  "Cajon1", "Cajon3", "Conga2", "Clave",   "Casc",   "Claps",  "Shaker" } },
        // Bolero: soft kick under conga and bongos, güiro, clave, maracas and castanets.
        { "Bolero",        { "Bdrum",  "Conga1", "Bongo1", "Bongo2", "Guiro",   "Clave",  "Shaker", "Castan" } },
        // Guaguancó: tumba, conga and quinto, clave, palitos on the shell, claps and shaker.
        { "Guaguanco",     { "Atabaq", "Conga1", "Conga2", "BongoHi", "Clave",  "Casc",   "Claps",  "Shaker" } },
        // Salsa: tumba, conga, bongó, timbal, cowbell, clave, güiro and maracas.
        { "Salsa",         { "Atabaq", "Conga1", "Bongo1", "Timbal", "Ago4",    "Clave",  "Guiro",  "Shaker" } },
    });
    // clang-format on
} // namespace zembatrix
