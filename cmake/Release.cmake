# Builds the release packages: the Linux program as a .tar.gz and a Debian package, and both
# Windows executables as .zip files, each with the README, and the page as a -web.zip. Each build writes its packages into
# its own build folder; they are gathered in build/packages. Run from the source folder:
#   cmake -P cmake/Release.cmake
set(source ${CMAKE_CURRENT_LIST_DIR}/..)
file(REMOVE_RECURSE ${source}/build/packages)
foreach(preset release windows-x86 windows-x64 web)
    if(preset STREQUAL "release")
        set(workflow release-linux)
    else()
        set(workflow release-${preset})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --workflow --preset ${workflow}
                    WORKING_DIRECTORY ${source} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "workflow ${workflow} failed")
    endif()
    file(GLOB packages ${source}/build/${preset}/packages/*.tar.gz
                       ${source}/build/${preset}/packages/*.deb
                       ${source}/build/${preset}/packages/*.zip)
    file(COPY ${packages} DESTINATION ${source}/build/packages)
endforeach()
file(GLOB packages ${source}/build/packages/*)
foreach(package IN LISTS packages)
    cmake_path(GET package FILENAME name)
    message(STATUS "package: build/packages/${name}")
endforeach()
