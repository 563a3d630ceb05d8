# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian package,
# before it writes the control file, the md5sums and the dependencies. It does what
# debhelper's dh_strip, dh_compress and dh_fixperms would:
# - ELF files lose their symbol tables and the .comment and .note sections (both
#   keep their build IDs);
# - manual pages and the changelog are compressed with gzip -9n (no name or time stored,
#   so the same files give the same package);
# - shared objects (the plug-ins) are 0644, programs 0755, everything else 0644.

find_program (STRIP strip REQUIRED)
find_program (GZIP gzip REQUIRED)

if (NOT IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    message (FATAL_ERROR "FinishPackage: no staged files in '${CPACK_TEMPORARY_INSTALL_DIRECTORY}'")
endif()

file (GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

foreach (file IN LISTS staged)
    if (IS_SYMLINK "${file}")
        continue()
    endif()

    file (READ "${file}" magic LIMIT 4 HEX)
    if (magic STREQUAL "7f454c46")
        if (file MATCHES "\\.so$")
            execute_process (COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded "${file}"
                             COMMAND_ERROR_IS_FATAL ANY)
            file (CHMOD "${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        else()
            execute_process (COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note "${file}" COMMAND_ERROR_IS_FATAL ANY)
            file (CHMOD "${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    elseif (file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" OR file MATCHES "/share/doc/zembatrix/changelog$")
        file (CHMOD "${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        execute_process (COMMAND "${GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
    else()
        file (CHMOD "${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
