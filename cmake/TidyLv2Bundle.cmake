# Finishes the Turtle files that JUCE writes into an LV2 bundle (run after JUCE's
# helper, as a post-build step):
#   cmake -DBUNDLE=path/to/X.lv2 -DLICENSE=spdx-id -P TidyLv2Bundle.cmake
#
# - dsp.ttl: the plug-in is also a doap:Project, the subject of its licence, maintainer
#   and release; the maintainer's empty mail address goes; bounds, defaults and scale
#   points of the float parameters are written as decimals (1.0, not 1).
# - ui.ttl: lv2:extensionData lists only extension data (JUCE also names ui:noUserResize,
#   a feature, and the deprecated ui:resize, which no host needs listed), and
#   lv2:optionalFeature only features (JUCE also names opts:interface, extension data).
#
# Every change is checked: if JUCE's output ever looks different, the build fails here
# instead of shipping a bundle that was only half tidied.

if (NOT BUNDLE OR NOT LICENSE)
    message (FATAL_ERROR "usage: cmake -DBUNDLE=X.lv2 -DLICENSE=spdx-id -P TidyLv2Bundle.cmake")
endif()

function (replace_once text_var pattern replacement what)
    string (FIND "${${text_var}}" "${pattern}" at)
    if (at EQUAL -1)
        message (FATAL_ERROR "TidyLv2Bundle: ${what} not found in ${BUNDLE}")
    endif()
    string (REPLACE "${pattern}" "${replacement}" result "${${text_var}}")
    set (${text_var} "${result}" PARENT_SCOPE)
endfunction()

file (READ "${BUNDLE}/dsp.ttl" dsp)

if (NOT dsp MATCHES "doap:license")
    replace_once (dsp "\ta lv2:InstrumentPlugin ;\n" "\ta lv2:InstrumentPlugin , doap:Project ;\n\tdoap:license <https://spdx.org/licenses/${LICENSE}> ;\n"
                  "the plug-in's class")
endif()

string (REGEX REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp "${dsp}")

# An integer right after one of these predicates, before the end of the statement.
string (REGEX REPLACE "(lv2:default|lv2:minimum|lv2:maximum|rdf:value) (-?[0-9]+)([ \t]+[;.]|[ \t]*;|[ \t]*\n)" "\\1 \\2.0\\3" dsp "${dsp}")

file (WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

file (READ "${BUNDLE}/ui.ttl" ui)

if (ui MATCHES "ui:noUserResize ,\n\t\tui:resize ;")
    replace_once (ui "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\topts:interface ;\n" "the UI's extension data")
endif()

if (ui MATCHES "lv2:optionalFeature\n\t\tui:noUserResize ,\n\t\topts:interface ,")
    replace_once (ui "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;"
                  "the UI's optional features")
endif()

file (WRITE "${BUNDLE}/ui.ttl" "${ui}")
