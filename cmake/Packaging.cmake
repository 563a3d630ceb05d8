# The Debian package: `cpack -G DEB --config build/CPackConfig.cmake` (scripts/package.sh
# builds what it needs first) writes build/zembatrix_<version>_amd64.deb.
#
# It holds the install component "zembatrix" (cmake/Zembatrix.cmake): the system layout
# under /usr, whatever prefix the build itself installs to, plus the Debian documents
# below. packaging/FinishPackage.cmake then does to the staged files what debhelper
# would (strip, compress, permissions) before CPack writes the control file, the
# md5sums and the dependencies that dpkg-shlibdeps finds in the binaries.

# The package's changelog (native package: the version has no Debian revision, so it is
# changelog.gz, not changelog.Debian.gz) and the copyright file.
configure_file ("${ZEMBATRIX_PACKAGING_DIR}/changelog.in" "${CMAKE_BINARY_DIR}/install-zembatrix/changelog" @ONLY)
install (FILES "${CMAKE_BINARY_DIR}/install-zembatrix/changelog" "${ZEMBATRIX_PACKAGING_DIR}/copyright"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zembatrix" COMPONENT zembatrix EXCLUDE_FROM_ALL)

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME zembatrix)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "Zembatrix")
set (CPACK_PACKAGE_CONTACT "${ZEMBATRIX_MAINTAINER}")
set (CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "eight-track percussion sampler (stand-alone, VST3 and LV2)")
set (CPACK_PACKAGE_DESCRIPTION [=[
Zembatrix plays eight tracks of built-in percussion recordings from MIDI notes.
Each track has its own note, volume, pitch, pan, mute and shaping (start,
length, decay, fine tune, reverse); tracks 3 to 6 can pass through a shared
high-pass, low-pass and reverb chain. Sixteen factory kits and ten user kits
set all eight tracks at once, and every factory kit comes with grooves that
play along with the host's transport. Hydrogen drumkits, SFZ files and your
own samples can be played as well.

This package holds the stand-alone application, the VST3 and LV2 plug-ins
Zembatrix and Zembatrix Multi (with an output for every track), and
zembatrix-render, which renders a MIDI file to a WAV file without a host.]=])
# (CPack writes the description into its configuration file without escaping it: no
# double quotes in it.)

# Only the package's component, installed under /usr, as one package.
set (CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};zembatrix;/")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_PRE_BUILD_SCRIPTS "${ZEMBATRIX_PACKAGING_DIR}/FinishPackage.cmake")

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEMBATRIX_MAINTAINER}")
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The recordings inside every binary hardly compress: xz saves a tenth of the size
# and takes four times as long as gzip.
set (CPACK_DEBIAN_COMPRESSION_TYPE gzip)

# The libraries the binaries link are found by dpkg-shlibdeps. JUCE opens others itself
# when it needs them (dlopen), where dpkg-shlibdeps cannot see them; these are named
# here, and tests/host/debian-package.sh checks that every library name the binaries
# carry is covered by one of the three lists:
# - X11 and its extension library, without which no window opens (the app, and the
#   plug-ins' editors outside a host that has already loaded them);
# - the cursor, multi-screen, screen-size and screen-saver extensions, which JUCE uses
#   when they are there;
# - JACK, which the app plays through when a server (or PipeWire's) runs; ALSA otherwise.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxss1")
set (CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack-0.125")

include (CPack)
