# The product: one shared-code static library `Zembatrix` that holds what the plug-ins
# run (processor, editor, catalogue, stand-alone shell) and the JUCE modules, compiled
# once and linked by the three plug-in formats. Everything else links it from outside:
# the offline renderer and its host-like helper (`zembatrix_render`), the support code
# of the tests, benchmarks, fuzzers and tools (`zembatrix_support`), and the tools.

# The recordings are referred to by symbol (ZembatrixAssets::Surdo_wav), so a missing
# file fails the build instead of failing at run time. The expressive takes (velocity
# layers and alternates, FLAC) are listed by the generator that writes them.
include (${PROJECT_SOURCE_DIR}/Resources/expressive/files.cmake)
juce_add_binary_data (ZembatrixAssets
    HEADER_NAME ZembatrixAssets.h
    NAMESPACE ZembatrixAssets
    SOURCES
    ${PROJECT_SOURCE_DIR}/Resources/artwork/panel.png
    ${PROJECT_SOURCE_DIR}/Resources/artwork/panel-2x.png
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Ago3.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Ago4.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/AgoIxe.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/AgoLow.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Agogo1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Agogo2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Agui1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Agui2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Alfaia.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Apito1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Apito2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Atabaq.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/BDIxexa.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Bdrum.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Bongo1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Bongo2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/BongoHi.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Caixa.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cajon.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cajon1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cajon3.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Casc.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Castan.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Choc.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Clap2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Claps.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Clave.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cloop.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cmar.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Conga1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Conga2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cowgui.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Crash.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cuica1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Cuica2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Guiro.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/HHb.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/HHh.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/HHixe.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Hat.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/HiHat.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Madei.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/OpenH.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/PanCap.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/PanHi.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/PanL.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/PanL2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Pand1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Pand2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Reco.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Repiq.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/SDSam.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Shaker.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Snare.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Surdo.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Surdo2.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Tamb.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Timbal.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Trilp.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Zab1.wav
    ${PROJECT_SOURCE_DIR}/Resources/recordings/Zab2.wav
    ${ZEMBATRIX_EXPRESSIVE_FILES})

# Hidden like everything else in the plug-ins, so that the recordings never become
# symbols that a host process shares between plug-ins.
set_target_properties (ZembatrixAssets PROPERTIES POSITION_INDEPENDENT_CODE TRUE CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)

# The grooves: every file is read and checked by zembatrix-grooves, which writes them as
# C++ tables; a malformed groove stops the build with its file, line and reason.
add_executable (zembatrix-grooves tools/grooves/GroovesMain.cpp Source/catalogue/GrooveFile.cpp)
target_include_directories (zembatrix-grooves PRIVATE Source)
set (ZEMBATRIX_GROOVE_FILES
    ${PROJECT_SOURCE_DIR}/Resources/grooves/afro.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/afro2.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/batucada.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/bolero.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/bossa-nova.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/guaguanco.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/ixexa.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/muzenza.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/partido-alto.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/rumba.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/salsa.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/samba-de-roda.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/samba-lento.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/samba-pa.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/samba-reggae.groove
    ${PROJECT_SOURCE_DIR}/Resources/grooves/samba.groove
    )
set (ZEMBATRIX_GROOVES_DATA "${CMAKE_BINARY_DIR}/generated/GroovesData.cpp")
add_custom_command (OUTPUT "${ZEMBATRIX_GROOVES_DATA}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND zembatrix-grooves "${ZEMBATRIX_GROOVES_DATA}" ${ZEMBATRIX_GROOVE_FILES}
    DEPENDS zembatrix-grooves ${ZEMBATRIX_GROOVE_FILES}
    COMMENT "Checking the grooves"
    VERBATIM)
add_custom_target (zembatrix_grooves_data DEPENDS "${ZEMBATRIX_GROOVES_DATA}")

# What both plug-ins are made of. "Zembatrix Multi" is the same code with one stereo
# output per track (ZEMBATRIX_PER_TRACK_OUTPUTS); its codes and URI are its own, fixed
# forever like those of "Zembatrix".
set (ZEMBATRIX_PLUGIN_SOURCES
    Source/catalogue/GrooveFile.cpp
    Source/catalogue/Grooves.cpp
    Source/catalogue/InstrumentCatalogue.cpp
    Source/catalogue/NoteNames.cpp
    Source/editor/ControlAttachments.cpp
    Source/editor/GrooveControl.cpp
    Source/editor/Menus.cpp
    Source/editor/TrackPage.cpp
    Source/editor/ValueText.cpp
    Source/editor/ZembatrixEditor.cpp
    Source/engine/GroovePlayer.cpp
    Source/engine/DiskStreamer.cpp
    Source/engine/OneShotVoice.cpp
    Source/engine/TrackEffects.cpp
    Source/engine/TrackEngine.cpp
    Source/engine/TrackSynthesiser.cpp
    Source/kitimport/Archive.cpp
    Source/kitimport/Hydrogen.cpp
    Source/kitimport/ImportCommon.cpp
    Source/kitimport/KitImporter.cpp
    Source/kitimport/ReadKit.cpp
    Source/kitimport/Roles.cpp
    Source/kitimport/Sfz.cpp
    Source/model/Session.cpp
    Source/model/SessionOperations.cpp
    Source/model/SessionState.cpp
    Source/model/TrackSetup.cpp
    Source/parameters/PluginParameters.cpp
    Source/plugin/ZembatrixProcessor.cpp
    Source/state/CustomSample.cpp
    Source/state/GrooveMidiFile.cpp
    Source/state/KitStore.cpp
    Source/state/XmlReader.cpp
    Source/state/SoundDecoding.cpp
    Source/state/StateDocument.cpp)

# One plug-in: JUCE's settings that both share, then the sources, the compile options
# and the libraries. Debian's JUCE ignores juce_add_plugin's LV2URI and would write a
# relative URI into the bundle, which lilv hosts refuse, so the target property is set
# as well.
function (zembatrix_add_plugin target)
    cmake_parse_arguments (ARG "" "PRODUCT_NAME;BUNDLE_ID;PLUGIN_CODE;DESCRIPTION;LV2URI" "FORMATS" ${ARGN})

    # The version hosts see (VST3 class info, LV2 doap:release) is the project's, the one
    # that zembatrix-render --version, the app's About box and the package show.
    juce_add_plugin (${target}
        VERSION "${PROJECT_VERSION}"
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Zembatrix"
        COMPANY_WEBSITE "https://zembatrix.invalid"
        BUNDLE_ID "${ARG_BUNDLE_ID}"
        PLUGIN_MANUFACTURER_CODE Zmbx
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        DESCRIPTION "${ARG_DESCRIPTION}"
        FORMATS ${ARG_FORMATS}
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES Instrument Drum Sampler
        LV2URI "${ARG_LV2URI}")

    set_target_properties (${target} PROPERTIES JUCE_LV2URI "${ARG_LV2URI}")
    target_sources (${target} PRIVATE ${ZEMBATRIX_PLUGIN_SOURCES} "${ZEMBATRIX_GROOVES_DATA}")
    add_dependencies (${target} zembatrix_grooves_data)
    target_include_directories (${target} PUBLIC Source)

    target_compile_definitions (${target}
        PUBLIC
            JucePlugin_LV2URI="${ARG_LV2URI}"
            JUCE_MODAL_LOOPS_PERMITTED=1
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_STRICT_REFCOUNTEDPOINTER=1
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
            # The stand-alone app plays through JACK (or PipeWire's JACK) as well as ALSA;
            # libjack is loaded when the app starts, so it need not be installed.
            JUCE_JACK=1)

    target_link_libraries (${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_plugin_client
            juce::juce_gui_extra
        PUBLIC
            ZembatrixAssets
            PkgConfig::ZEMBATRIX_SYSTEM_LIBS
            juce::juce_recommended_config_flags)

    # The plug-in binaries export their entry points and nothing else.
    foreach (format IN ITEMS VST3 LV2)
        if (TARGET ${target}_${format})
            string (TOLOWER ${format} name)
            target_link_options (${target}_${format} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/${name}-exports.map")
            set_property (TARGET ${target}_${format} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/${name}-exports.map")
        endif()
    endforeach()

    # JUCE's helper writes the LV2 bundle's Turtle files after linking; this finishes them.
    if (TARGET ${target}_LV2)
        add_custom_command (TARGET ${target}_LV2 POST_BUILD
            COMMAND ${CMAKE_COMMAND} "-DBUNDLE=$<TARGET_FILE_DIR:${target}_LV2>" -DLICENSE=GPL-3.0-or-later
                    -P "${PROJECT_SOURCE_DIR}/cmake/TidyLv2Bundle.cmake"
            VERBATIM)
    endif()
endfunction()

# The codes and URIs are fixed forever: hosts store them in their sessions.
zembatrix_add_plugin (Zembatrix
    PRODUCT_NAME "Zembatrix"
    BUNDLE_ID "org.zembatrix.zembatrix"
    PLUGIN_CODE Zmb1
    DESCRIPTION "Eight-track percussion sampler"
    FORMATS Standalone VST3 LV2
    LV2URI "urn:zembatrix:zembatrix")
target_sources (Zembatrix PRIVATE Source/standalone/StandaloneApp.cpp)

option (ZEMBATRIX_BUILD_MULTI "Build the per-track-output plug-in \"Zembatrix Multi\"" ON)
if (ZEMBATRIX_BUILD_MULTI)
    zembatrix_add_plugin (ZembatrixMulti
        PRODUCT_NAME "Zembatrix Multi"
        BUNDLE_ID "org.zembatrix.zembatrix-multi"
        PLUGIN_CODE Zmbm
        DESCRIPTION "Eight-track percussion sampler with an output for every track"
        FORMATS VST3 LV2
        LV2URI "urn:zembatrix:multi")
    target_compile_definitions (ZembatrixMulti PRIVATE ZEMBATRIX_PER_TRACK_OUTPUTS=1)
endif()

# Our own files get strict warnings; JUCE's module files warn under GCC 12, so these
# flags are attached to our sources only and never as -Werror on JUCE.
set (ZEMBATRIX_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
get_target_property (zembatrix_sources Zembatrix SOURCES)
foreach (source IN LISTS zembatrix_sources)
    if (source MATCHES "^Source/")
        set_source_files_properties (${source} TARGET_DIRECTORY Zembatrix
                                     PROPERTIES COMPILE_OPTIONS "${ZEMBATRIX_WARNING_FLAGS}")
    endif()
endforeach()

# Everything that links the shared code needs its include paths and definitions, which
# JUCE keeps private to the plug-in target. Libraries pass them on to their users.
function (zembatrix_use_shared_code target)
    get_target_property (type ${target} TYPE)
    set (scope PRIVATE)
    if (type STREQUAL "STATIC_LIBRARY")
        set (scope PUBLIC)
    endif()

    target_link_libraries (${target} ${scope} Zembatrix)
    target_include_directories (${target} ${scope} $<TARGET_PROPERTY:Zembatrix,INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} ${scope} $<TARGET_PROPERTY:Zembatrix,COMPILE_DEFINITIONS>)
    target_compile_options (${target} PRIVATE ${ZEMBATRIX_WARNING_FLAGS})
endfunction()

# The offline renderer (zembatrix-render's command) and the host-like render helper.
add_library (zembatrix_render STATIC
    Source/render/OfflineRenderer.cpp
    Source/render/RenderCommand.cpp
    Source/render/WavWriter.cpp)
zembatrix_use_shared_code (zembatrix_render)

# What the tests, benchmarks, fuzzers and tools share: a processor with a settings
# folder of its own, parameter and menu helpers, small audio checks.
add_library (zembatrix_support STATIC tests/support/TestSupport.cpp)
zembatrix_use_shared_code (zembatrix_support)
target_link_libraries (zembatrix_support PUBLIC zembatrix_render)
target_include_directories (zembatrix_support PUBLIC tests)

# The asset tool: draws the panel artwork and writes editor snapshots (see tools/artwork).
add_executable (zembatrix-assets tools/artwork/AssetsMain.cpp)
zembatrix_use_shared_code (zembatrix-assets)
target_link_libraries (zembatrix-assets PRIVATE zembatrix_support)

# The soak tool: a long random render that must not degrade (see tools/soak).
add_executable (zembatrix-soak tools/soak/SoakMain.cpp)
zembatrix_use_shared_code (zembatrix-soak)
target_link_libraries (zembatrix-soak PRIVATE zembatrix_support)

# The command-line renderer.
add_executable (zembatrix-render Source/render/RenderMain.cpp)
zembatrix_use_shared_code (zembatrix-render)
target_link_libraries (zembatrix-render PRIVATE zembatrix_render)

# Installing, as any CMake project: `cmake --install build [--prefix P]`, with DESTDIR
# honoured. The layout is chosen when installing, from the prefix the install runs with:
#  - the per-user layout: the programs to PREFIX/bin, the desktop entry and the icon to
#    PREFIX/share, and the plug-ins where hosts look for a user's plug-ins, ~/.vst3 and
#    ~/.lv2 (beside ~/.local). It applies when ZEMBATRIX_USER_INSTALL is on (the default
#    when no prefix is given while configuring, which then is ~/.local) and the install
#    runs with the configured prefix, i.e. no other prefix was given to it;
#  - the system layout under any other prefix: PREFIX/bin, PREFIX/share (with the icons
#    in every size, the manual pages and the AppStream listing as well), PREFIX/lib/vst3
#    and PREFIX/lib/lv2, and nothing outside PREFIX.
# The desktop entry is written while installing, so that it starts the app where this
# install puts it. Everything is the install component "zembatrix", which the Debian
# package (cmake/Packaging.cmake) installs under /usr: the system layout.
include (GNUInstallDirs)

if (CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set (CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix (by default the building user's ~/.local)" FORCE)
    set (zembatrix_user_install_default ON)
else()
    set (zembatrix_user_install_default OFF)
endif()
option (ZEMBATRIX_USER_INSTALL "Install with the configured prefix in the per-user layout (plug-ins in ~/.vst3 and ~/.lv2)"
        ${zembatrix_user_install_default})

set (ZEMBATRIX_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/Zembatrix_artefacts/$<CONFIG>")
set (ZEMBATRIX_MULTI_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/ZembatrixMulti_artefacts/$<CONFIG>")
set (ZEMBATRIX_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set (ZEMBATRIX_ICON_SIZES 16 32 48 64 128)   # and 256 (zembatrix.png) and the SVG

# The install rules. The layout's own folders are variables of the install script
# (ZEMBATRIX_VST3_DIR, ZEMBATRIX_LV2_DIR, set by its first step), so that the prefix
# given when installing decides them.
function (zembatrix_install)
    set (how COMPONENT zembatrix)
    set (user_layout FALSE)
    if (ZEMBATRIX_USER_INSTALL)
        set (user_layout TRUE)
    endif()

    # (A variable, not a literal TRUE in if(): install scripts run without policies.)
    install (CODE "
        set (zembatrix_user_install_configured ${user_layout})
        if (zembatrix_user_install_configured AND CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
            set (ZEMBATRIX_USER_LAYOUT TRUE)
            set (ZEMBATRIX_VST3_DIR ../.vst3)
            set (ZEMBATRIX_LV2_DIR ../.lv2)
        else()
            set (ZEMBATRIX_USER_LAYOUT FALSE)
            set (ZEMBATRIX_VST3_DIR lib/vst3)
            set (ZEMBATRIX_LV2_DIR lib/lv2)
        endif()" ${how})

    # A build of the app alone (scripts/run.sh) installs the app alone.
    foreach (format IN ITEMS VST3 LV2)
        string (TOLOWER ${format} suffix)
        install (DIRECTORY "${ZEMBATRIX_ARTEFACTS_DIR}/${format}/Zembatrix.${suffix}" DESTINATION "\${ZEMBATRIX_${format}_DIR}"
                 USE_SOURCE_PERMISSIONS OPTIONAL ${how})
        if (TARGET ZembatrixMulti)
            install (DIRECTORY "${ZEMBATRIX_MULTI_ARTEFACTS_DIR}/${format}/Zembatrix Multi.${suffix}" DESTINATION "\${ZEMBATRIX_${format}_DIR}"
                     USE_SOURCE_PERMISSIONS OPTIONAL ${how})
        endif()
    endforeach()

    install (TARGETS Zembatrix_Standalone zembatrix-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" ${how})

    # The desktop entry starts the app where this install puts it.
    set (template "${PROJECT_SOURCE_DIR}/Resources/desktop/zembatrix.desktop.in")
    install (CODE "
        file (READ \"${template}\" entry)
        string (REPLACE \"@ZEMBATRIX_APP@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Zembatrix\" entry \"\${entry}\")
        set (path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/zembatrix.desktop\")
        message (STATUS \"Installing: \${path}\")
        file (WRITE \"\${path}\" \"\${entry}\")
        list (APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/zembatrix.desktop\")" ${how})
    install (FILES "${PROJECT_SOURCE_DIR}/Resources/icons/zembatrix.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" ${how})

    # What a system-wide install carries beyond a user's: the other icon sizes, the
    # manual pages and the AppStream listing (the latter two carry this build's version,
    # and the listing its date).
    set (extras "")
    foreach (size IN LISTS ZEMBATRIX_ICON_SIZES)
        string (APPEND extras "
            file (INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps\" TYPE FILE
                  RENAME zembatrix.png FILES \"${PROJECT_SOURCE_DIR}/Resources/icons/zembatrix-${size}.png\")")
    endforeach()
    string (APPEND extras "
            file (INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps\" TYPE FILE
                  FILES \"${PROJECT_SOURCE_DIR}/Resources/icons/zembatrix.svg\")")
    foreach (page IN ITEMS Zembatrix.1 zembatrix-render.1)
        configure_file ("${ZEMBATRIX_PACKAGING_DIR}/man/${page}.in" "${CMAKE_BINARY_DIR}/install-zembatrix/${page}" @ONLY)
        string (APPEND extras "
            file (INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\" TYPE FILE
                  FILES \"${CMAKE_BINARY_DIR}/install-zembatrix/${page}\")")
    endforeach()
    set (listing org.zembatrix.zembatrix.metainfo.xml)
    configure_file ("${ZEMBATRIX_PACKAGING_DIR}/${listing}.in" "${CMAKE_BINARY_DIR}/install-zembatrix/${listing}" @ONLY)
    string (APPEND extras "
            file (INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/metainfo\" TYPE FILE
                  FILES \"${CMAKE_BINARY_DIR}/install-zembatrix/${listing}\")")
    install (CODE "
        if (NOT ZEMBATRIX_USER_LAYOUT)${extras}
        endif()" ${how})
endfunction()

# The release this build is: the project's version (in CMakeLists.txt), its date and
# who maintains it, which the manual pages, the AppStream listing and the package carry.
# The date is SOURCE_DATE_EPOCH's when set (reproducible builds), else the last
# commit's, else today's.
set (ZEMBATRIX_MAINTAINER "Zembatrix maintainers <maintainers@zembatrix.invalid>")
set (ZEMBATRIX_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if (NOT ZEMBATRIX_RELEASE_EPOCH)
    find_package (Git QUIET)
    if (GIT_FOUND)
        execute_process (COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                         OUTPUT_VARIABLE ZEMBATRIX_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if (NOT ZEMBATRIX_RELEASE_EPOCH MATCHES "^[0-9]+$")
    string (TIMESTAMP ZEMBATRIX_RELEASE_EPOCH "%s" UTC)
endif()
set (zembatrix_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set (ENV{SOURCE_DATE_EPOCH} "${ZEMBATRIX_RELEASE_EPOCH}")
string (TIMESTAMP ZEMBATRIX_RELEASE_DATE "%Y-%m-%d" UTC)
string (TIMESTAMP ZEMBATRIX_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set (ENV{SOURCE_DATE_EPOCH} "${zembatrix_saved_epoch}")

zembatrix_install()
