# Installation and release packages. On Linux: the executable in bin/, the manual page in
# share/man/man1, the README (compressed) and the Debian copyright and changelog in the
# documentation folder;
# packed as a .tar.gz and as a Debian package. On Windows: the executable in bin/ with the README
# beside it, packed as a .zip. The page (the web build): postfix2prefix.html alone, packed as a .zip.
if(EMSCRIPTEN)
    # The page alone, in a .zip: one file that opens from disk or any static server.
    install(FILES ${PROJECT_BINARY_DIR}/web/postfix2prefix.html DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-web")
    set(CPACK_PACKAGE_VENDOR "${P2P_AUTHOR}")
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()
include(GNUInstallDirs)
# Folders as Debian and most systems have them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS postfix2prefix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(P2P_PLATFORM "windows-${CMAKE_SYSTEM_PROCESSOR}")
    set(CPACK_GENERATOR ZIP)
else()
    # Manual pages, the changelog and documents over 4 KB (the README) are installed compressed,
    # as Debian compresses its own, with gzip -9n: without a name or a time stamp, so the same
    # sources give the same bytes. The copyright file stays as it is, as Debian requires.
    function(p2p_gzip source target)
        execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target}
                        COMMAND_ERROR_IS_FATAL ANY)
    endfunction()
    configure_file(app/postfix2prefix.1.in postfix2prefix.1 @ONLY)
    p2p_gzip(${PROJECT_BINARY_DIR}/postfix2prefix.1 ${PROJECT_BINARY_DIR}/postfix2prefix.1.gz)
    set(P2P_MAINTAINER "${P2P_AUTHOR} <postfix2prefix@example.org>" CACHE STRING
        "Name and e-mail address of the Debian package's maintainer")
    configure_file(cmake/debian/changelog.in changelog @ONLY)
    p2p_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/postfix2prefix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    p2p_gzip(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.md.gz)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
    install(FILES ${PROJECT_BINARY_DIR}/README.md.gz cmake/debian/copyright
                  ${PROJECT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(P2P_PLATFORM "linux-${CMAKE_SYSTEM_PROCESSOR}")
    set(CPACK_GENERATOR TGZ DEB)

    # The Debian package installs under /usr. Its file name is Debian's own:
    # postfix2prefix_VERSION_ARCHITECTURE.deb.
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${P2P_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION math)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The run-time dependencies are read from the executable by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # lintian finds no error and no warning. Of its notes (-I): spelling-error-in-binary and
    # typo-in-manual-page for "Unknow" are the program's message as it has always been written;
    # hardening-no-bindnow, because the program is linked with lazy binding, as CMake does by
    # default; binary-has-unneeded-section for the .comment section that stripping keeps.
    # The synopsis is the project's description; this is the text below it.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "An interactive console program that reads arithmetic expressions in postfix
(reverse Polish) notation, made of single digits and the operators + - * /,
each ended by the letter e, and writes each in prefix (Polish) notation.
Nothing is evaluated: the characters are only rearranged.")
endif()
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${P2P_PLATFORM}")
set(CPACK_PACKAGE_VENDOR "${P2P_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${P2P_AUTHOR}")
# Packages go into the build folder; cmake/Release.cmake gathers them into build/packages.
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
