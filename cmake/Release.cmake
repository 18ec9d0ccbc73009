# Builds the release archives: the Linux program and both Windows executables, each packed with
# the README under build/packages. Run from the source folder:
#   cmake -P cmake/Release.cmake
foreach(preset release-linux release-windows-x86 release-windows-x64)
    execute_process(COMMAND ${CMAKE_COMMAND} --workflow --preset ${preset}
                    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "workflow ${preset} failed")
    endif()
endforeach()
file(GLOB archives ${CMAKE_CURRENT_LIST_DIR}/../build/packages/*.tar.gz
                   ${CMAKE_CURRENT_LIST_DIR}/../build/packages/*.zip)
foreach(archive IN LISTS archives)
    cmake_path(GET archive FILENAME name)
    message(STATUS "archive: build/packages/${name}")
endforeach()
