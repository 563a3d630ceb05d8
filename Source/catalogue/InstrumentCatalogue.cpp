#include "catalogue/InstrumentCatalogue.h"
#include "catalogue/ExpressiveTakes.h"

#include "ZembatrixAssets.h"

namespace zembatrix
{
    namespace
    {
        Recording rec (const char* data, int size) { return { data, size }; }
    } // namespace

    const char* categoryName (Category category)
    {
        // clang-format off
        switch (category)
        {
            case Category::bassDrums:  return "Bass Drums";
            case Category::snares:     return "Snares";
            case Category::hats:       return "Hats";
            case Category::shells:     return "Shells";
            case Category::wood:       return "Wood";
            case Category::extensions: return "Extensions";
        }
        // clang-format on

        return "";
    }

    const std::vector<CatalogueEntry>& catalogue()
    {
        // "Cajon1" (id 49) gets a recording of its own, so that every entry plays
        // something; "Cajon2" plays the same bytes as "Cajon".
        // clang-format off
        static const std::vector<CatalogueEntry> entries {
            { 11,   "BDrum",         "Bdrum",   Category::bassDrums,   rec (ZembatrixAssets::Bdrum_wav, ZembatrixAssets::Bdrum_wavSize) },
            { 12,   "Surdo",         "Surdo",   Category::bassDrums,   rec (ZembatrixAssets::Surdo_wav, ZembatrixAssets::Surdo_wavSize) },
            { 13,   "Surdo2",        "Surdo2",  Category::bassDrums,   rec (ZembatrixAssets::Surdo2_wav, ZembatrixAssets::Surdo2_wavSize) },
            { 14,   "Alfaia",        "Alfaia",  Category::bassDrums,   rec (ZembatrixAssets::Alfaia_wav, ZembatrixAssets::Alfaia_wavSize) },
            { 15,   "BDIxexa",       "BDIxexa", Category::bassDrums,   rec (ZembatrixAssets::BDIxexa_wav, ZembatrixAssets::BDIxexa_wavSize) },
            { 16,   "Zabumba1",      "Zab1",    Category::bassDrums,   rec (ZembatrixAssets::Zab1_wav, ZembatrixAssets::Zab1_wavSize) },
            { 17,   "Zabumba2",      "Zab2",    Category::bassDrums,   rec (ZembatrixAssets::Zab2_wav, ZembatrixAssets::Zab2_wavSize) },
            { 21,   "Snare",         "Snare",   Category::snares,      rec (ZembatrixAssets::Snare_wav, ZembatrixAssets::Snare_wavSize) },
            { 22,   "Caixa",         "Caixa",   Category::snares,      rec (ZembatrixAssets::Caixa_wav, ZembatrixAssets::Caixa_wavSize) },
            { 23,   "CMaracatu",     "Cmar",    Category::snares,      rec (ZembatrixAssets::Cmar_wav, ZembatrixAssets::Cmar_wavSize) },
            { 24,   "Caixa L",       "Cloop",   Category::snares,      rec (ZembatrixAssets::Cloop_wav, ZembatrixAssets::Cloop_wavSize) },
            { 25,   "SDSamba",       "SDSam",   Category::snares,      rec (ZembatrixAssets::SDSam_wav, ZembatrixAssets::SDSam_wavSize) },
            { 31,   "HiHat",         "HiHat",   Category::hats,        rec (ZembatrixAssets::HiHat_wav, ZembatrixAssets::HiHat_wavSize) },
            { 32,   "OpenHiHat",     "OpenH",   Category::hats,        rec (ZembatrixAssets::OpenH_wav, ZembatrixAssets::OpenH_wavSize) },
            { 33,   "Crash",         "Crash",   Category::hats,        rec (ZembatrixAssets::Crash_wav, ZembatrixAssets::Crash_wavSize) },
            { 34,   "HHBaiao",       "HHb",     Category::hats,        rec (ZembatrixAssets::HHb_wav, ZembatrixAssets::HHb_wavSize) },
            { 355,  "HHHigh",        "HHh",     Category::hats,        rec (ZembatrixAssets::HHh_wav, ZembatrixAssets::HHh_wavSize) },
            { 36,   "HHIxexa",       "HHixe",   Category::hats,        rec (ZembatrixAssets::HHixe_wav, ZembatrixAssets::HHixe_wavSize) },
            { 37,   "Hat",           "Hat",     Category::hats,        rec (ZembatrixAssets::Hat_wav, ZembatrixAssets::Hat_wavSize) },
            { 51,   "Tamborim",      "Tamb",    Category::shells,      rec (ZembatrixAssets::Tamb_wav, ZembatrixAssets::Tamb_wavSize) },
            { 52,   "Pandeiro1",     "Pand1",   Category::shells,      rec (ZembatrixAssets::Pand1_wav, ZembatrixAssets::Pand1_wavSize) },
            { 53,   "Pandeiro2",     "Pand2",   Category::shells,      rec (ZembatrixAssets::Pand2_wav, ZembatrixAssets::Pand2_wavSize) },
            { 54,   "Pandeiro Hi",   "PanHi",   Category::shells,      rec (ZembatrixAssets::PanHi_wav, ZembatrixAssets::PanHi_wavSize) },
            { 55,   "PandeiroLow",   "PanL",    Category::shells,      rec (ZembatrixAssets::PanL_wav, ZembatrixAssets::PanL_wavSize) },
            { 56,   "PandeiroLow2",  "PanL2",   Category::shells,      rec (ZembatrixAssets::PanL2_wav, ZembatrixAssets::PanL2_wavSize) },
            { 57,   "Cuica1",        "Cuica1",  Category::shells,      rec (ZembatrixAssets::Cuica1_wav, ZembatrixAssets::Cuica1_wavSize) },
            { 58,   "Cuica2",        "Cuica2",  Category::shells,      rec (ZembatrixAssets::Cuica2_wav, ZembatrixAssets::Cuica2_wavSize) },
            { 59,   "Bongo1",        "Bongo1",  Category::shells,      rec (ZembatrixAssets::Bongo1_wav, ZembatrixAssets::Bongo1_wavSize) },
            { 510,  "Bongo2",        "Bongo2",  Category::shells,      rec (ZembatrixAssets::Bongo2_wav, ZembatrixAssets::Bongo2_wavSize) },
            { 511,  "Conga1",        "Conga1",  Category::shells,      rec (ZembatrixAssets::Conga1_wav, ZembatrixAssets::Conga1_wavSize) },
            { 512,  "Conga2",        "Conga2",  Category::shells,      rec (ZembatrixAssets::Conga2_wav, ZembatrixAssets::Conga2_wavSize) },
            { 513,  "Aguidavi1",     "Agui1",   Category::shells,      rec (ZembatrixAssets::Agui1_wav, ZembatrixAssets::Agui1_wavSize) },
            { 514,  "Aguidavi2",     "Agui2",   Category::shells,      rec (ZembatrixAssets::Agui2_wav, ZembatrixAssets::Agui2_wavSize) },
            { 515,  "BongoHi",       "BongoHi", Category::shells,      rec (ZembatrixAssets::BongoHi_wav, ZembatrixAssets::BongoHi_wavSize) },
            { 516,  "PanCapoeira",   "PanCap",  Category::shells,      rec (ZembatrixAssets::PanCap_wav, ZembatrixAssets::PanCap_wavSize) },
            { 41,   "Clave",         "Clave",   Category::wood,        rec (ZembatrixAssets::Clave_wav, ZembatrixAssets::Clave_wavSize) },
            { 42,   "Castanheira",   "Castan",  Category::wood,        rec (ZembatrixAssets::Castan_wav, ZembatrixAssets::Castan_wavSize) },
            { 43,   "Cowguiro",      "Cowgui",  Category::wood,        rec (ZembatrixAssets::Cowgui_wav, ZembatrixAssets::Cowgui_wavSize) },
            { 44,   "Guiro",         "Guiro",   Category::wood,        rec (ZembatrixAssets::Guiro_wav, ZembatrixAssets::Guiro_wavSize) },
            { 45,   "RecoReco",      "Reco",    Category::wood,        rec (ZembatrixAssets::Reco_wav, ZembatrixAssets::Reco_wavSize) },
            { 46,   "Cajon",         "Cajon",   Category::wood,        rec (ZembatrixAssets::Cajon_wav, ZembatrixAssets::Cajon_wavSize) },
            { 47,   "Cascara",       "Casc",    Category::wood,        rec (ZembatrixAssets::Casc_wav, ZembatrixAssets::Casc_wavSize) },
            { 48,   "Madeira",       "Madei",   Category::wood,        rec (ZembatrixAssets::Madei_wav, ZembatrixAssets::Madei_wavSize) },
            { 49,   "Cajon1",        "Cajon1",  Category::wood,        rec (ZembatrixAssets::Cajon1_wav, ZembatrixAssets::Cajon1_wavSize) },
            { 491,  "Cajon2",        "Cajon2",  Category::wood,        rec (ZembatrixAssets::Cajon_wav, ZembatrixAssets::Cajon_wavSize) },  // shares the "Cajon" recording
            { 492,  "Cajon3",        "Cajon3",  Category::wood,        rec (ZembatrixAssets::Cajon3_wav, ZembatrixAssets::Cajon3_wavSize) },
            { 71,   "Shaker",        "Shaker",  Category::extensions,  rec (ZembatrixAssets::Shaker_wav, ZembatrixAssets::Shaker_wavSize) },
            { 72,   "Claps",         "Claps",   Category::extensions,  rec (ZembatrixAssets::Claps_wav, ZembatrixAssets::Claps_wavSize) },
            { 73,   "Repinique",     "Repiq",   Category::extensions,  rec (ZembatrixAssets::Repiq_wav, ZembatrixAssets::Repiq_wavSize) },
            { 74,   "Triloop",       "Trilp",   Category::extensions,  rec (ZembatrixAssets::Trilp_wav, ZembatrixAssets::Trilp_wavSize) },
            { 75,   "Agogo1",        "Agogo1",  Category::extensions,  rec (ZembatrixAssets::Agogo1_wav, ZembatrixAssets::Agogo1_wavSize) },
            { 76,   "Agogo2",        "Agogo2",  Category::extensions,  rec (ZembatrixAssets::Agogo2_wav, ZembatrixAssets::Agogo2_wavSize) },
            { 77,   "Timbal",        "Timbal",  Category::extensions,  rec (ZembatrixAssets::Timbal_wav, ZembatrixAssets::Timbal_wavSize) },
            { 78,   "Atabaque",      "Atabaq",  Category::extensions,  rec (ZembatrixAssets::Atabaq_wav, ZembatrixAssets::Atabaq_wavSize) },
            { 79,   "Agogo3",        "Ago3",    Category::extensions,  rec (ZembatrixAssets::Ago3_wav, ZembatrixAssets::Ago3_wavSize) },
            { 791,  "Agogo4",        "Ago4",    Category::extensions,  rec (ZembatrixAssets::Ago4_wav, ZembatrixAssets::Ago4_wavSize) },
            { 792,  "AgogoIxe",      "AgoIxe",  Category::extensions,  rec (ZembatrixAssets::AgoIxe_wav, ZembatrixAssets::AgoIxe_wavSize) },
            { 793,  "AgogoLow",      "AgoLow",  Category::extensions,  rec (ZembatrixAssets::AgoLow_wav, ZembatrixAssets::AgoLow_wavSize) },
            { 794,  "Apito1",        "Apito1",  Category::extensions,  rec (ZembatrixAssets::Apito1_wav, ZembatrixAssets::Apito1_wavSize) },
            { 795,  "Apito2",        "Apito2",  Category::extensions,  rec (ZembatrixAssets::Apito2_wav, ZembatrixAssets::Apito2_wavSize) },
            { 796,  "Chocalho",      "Choc",    Category::extensions,  rec (ZembatrixAssets::Choc_wav, ZembatrixAssets::Choc_wavSize) },
            { 797,  "Clap2",         "Clap2",   Category::extensions,  rec (ZembatrixAssets::Clap2_wav, ZembatrixAssets::Clap2_wavSize) },
        };
        // clang-format on

        return entries;
    }

    const Recording* findRecording (const juce::String& identifier)
    {
        for (const auto& entry : catalogue())
            if (identifier == entry.identifier)
                return &entry.recording;

        return nullptr;
    }

    const expressive::Set* findExpressiveSet (const void* recordingData)
    {
        for (const auto& set : expressive::sets())
            if (set.recording == recordingData)
                return &set;

        return nullptr;
    }

    const CatalogueEntry* findMenuEntry (int menuId)
    {
        for (const auto& entry : catalogue())
            if (entry.menuId == menuId)
                return &entry;

        return nullptr;
    }
} // namespace zembatrix
