# How the end-to-end tests run the Windows executable on this Linux machine: one loader command,
# chosen once, at configure time, and used by every Windows suite.
#
#   p2p_wine_loader(ARCH)   ARCH: x86 or x86_64
#
# sets in the caller's scope:
#   P2P_WINE_COMMAND  the loader command (a list): it runs a Windows program given as its first
#                     argument, as Wine's loader does
#   P2P_WINE_ROUTE    native, emulated, named or none
#   P2P_WINE_ABOUT    one line saying what runs the program, or why nothing can
#   P2P_WINE_STATUS   0 when it can run; 77 (reported skipped) where this machine cannot run the
#                     target's code at all; 1 (failed) where a package is missing or the loader
#                     fails
#   P2P_WINE_SLOWDOWN how many times a native run's time limits each run may take
#   P2P_WINE_ENV      the environment of every run: the build's own Wine prefix, no debugger
#
# The routes, first that applies:
#   named     the cache variable P2P_WINE_LOADER names a command;
#   native    Wine's loader for the architecture runs here (Debian keeps it in /usr/lib/wine, not
#             on PATH: wine64 for 64-bit programs, and wine, from wine32:i386, for 32-bit ones);
#   emulated  a 32-bit target where the kernel refuses 32-bit x86 code, as some machines'
#             kernels do: the 32-bit loader runs under qemu's user-mode emulation through the
#             team's runner (P2P_WINE32_QEMU), set up into this build folder;
#   none      the kernel refuses 32-bit code and there is no runner: the suites report
#             themselves skipped, with that reason.
# Nothing here registers a binfmt_misc handler: it is machine-wide. Needs Python3_EXECUTABLE.

set(P2P_WINE_LOADER "" CACHE STRING
    "A command that runs a Windows program of the target's architecture, in place of Wine's loader (empty: find one)")
set(P2P_WINE_SLOW "" CACHE STRING
    "Time limit factor of the Windows end-to-end tests (empty: 2 under Wine's own loader, 10 under emulation or a named loader)")
get_filename_component(p2p_wine32_qemu ${PROJECT_SOURCE_DIR}/../shared/tools/wine32-qemu ABSOLUTE)
set(P2P_WINE32_QEMU ${p2p_wine32_qemu} CACHE PATH
    "The runner that emulates Wine's 32-bit loader where the kernel runs no 32-bit code")

function(p2p_wine_loader arch)
    # Wine starts programs several times slower than Linux does, and emulation several times
    # slower again.
    set(native_slow 2)
    set(emulated_slow 10)
    set(prefix ${CMAKE_BINARY_DIR}/wineprefix)
    # A program that crashes ends at once, as it would on Windows without a debugger installed,
    # instead of starting Wine's debugger, which under emulation did not end within a minute.
    set(env WINEPREFIX=${prefix} WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d)
    set(status 0)
    if(arch STREQUAL "x86")
        set(loader /usr/lib/wine/wine)
        set(package "wine32:i386")
        list(APPEND env WINEARCH=win32)
    else()
        set(loader /usr/lib/wine/wine64)
        set(package wine64)
    endif()

    if(P2P_WINE_LOADER)
        separate_arguments(command UNIX_COMMAND "${P2P_WINE_LOADER}")
        set(route named)
        set(about "named by P2P_WINE_LOADER: ${P2P_WINE_LOADER}")
        set(slow ${emulated_slow})
    elseif(NOT EXISTS ${loader})
        set(command ${loader})
        set(route none)
        set(about "no ${loader}: install Debian's ${package} (see docs/windows.md)")
        set(status 1)
    else()
        # Started with execve itself: execvp, which CMake uses, hands a file that the kernel
        # refuses to the shell as a script instead. 126 is then the shells' status for a file
        # that cannot be executed, with the kernel's reason on standard error.
        execute_process(COMMAND ${Python3_EXECUTABLE} -c [[
import os, sys
try:
    os.execv(sys.argv[1], sys.argv[1:])
except OSError as error:
    sys.exit(print(error.strerror, file=sys.stderr) or 126)
]] ${loader} --version RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_VARIABLE error
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0)
            set(command ${loader})
            set(route native)
            set(about "${version}, ${loader}")
            set(slow ${native_slow})
        elseif(NOT result EQUAL 126)
            set(command ${loader})
            set(route none)
            set(about "${loader} --version failed with status ${result}: ${error}")
            set(status 1)
        else()
            # The kernel does not start it at all: "Exec format error" for a 32-bit program on a
            # kernel that runs no 32-bit code.
            set(refused "the kernel refuses ${loader} (${error})")
            set(status 77)
            if(arch STREQUAL "x86")
                set(refused "this machine runs no 32-bit x86 programs: ${refused}")
                p2p_wine_emulated(${loader} command about status)
            else()
                set(about "nothing else runs 64-bit Windows programs here")
            endif()
            if(status EQUAL 0)
                set(route emulated)
                set(slow ${emulated_slow})
                set(about "${about}, as ${refused}")
            else()
                set(command ${loader})
                set(route none)
                set(about "${refused}, and ${about}")
            endif()
        endif()
    endif()
    if(P2P_WINE_SLOW)
        set(slow ${P2P_WINE_SLOW})
    endif()
    if(NOT slow)
        set(slow ${native_slow})
    endif()
    # The text goes into test commands, where a semicolon would split it.
    string(REPLACE ";" "," about "${about}")
    message(STATUS "Windows end-to-end tests, route ${route}: ${about}")
    set(P2P_WINE_COMMAND "${command}" PARENT_SCOPE)
    set(P2P_WINE_ROUTE ${route} PARENT_SCOPE)
    set(P2P_WINE_ABOUT "${about}" PARENT_SCOPE)
    set(P2P_WINE_STATUS ${status} PARENT_SCOPE)
    set(P2P_WINE_SLOWDOWN ${slow} PARENT_SCOPE)
    set(P2P_WINE_ENV "${env}" PARENT_SCOPE)
endfunction()

# Sets up the emulating runner into the build folder (never into its own folder, which may be
# read-only) and sets `command_var` to its loader command, or says in `about_var` why it cannot,
# with `status_var` 77 where the runner is not there and 1 where it needs a package installed.
function(p2p_wine_emulated loader command_var about_var status_var)
    set(runner ${P2P_WINE32_QEMU})
    set(into ${CMAKE_BINARY_DIR}/wine32-qemu)
    find_program(P2P_QEMU_I386 qemu-i386-static)
    if(NOT EXISTS ${runner}/setup.sh)
        set(about "no emulating runner at ${runner}: the 32-bit suites cannot run here")
        set(status 77)
    elseif(NOT P2P_QEMU_I386)
        set(about "no qemu-i386-static for the runner at ${runner}: install Debian's qemu-user-static")
        set(status 1)
    else()
        # Set up again whenever the runner changes.
        file(GLOB sources ${runner}/*)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
        execute_process(COMMAND sh ${runner}/setup.sh ${into} RESULT_VARIABLE result
                        OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(result EQUAL 0)
            set(${command_var} ${into}/bin/wine32q PARENT_SCOPE)
            set(about "qemu-i386 runs ${loader} through the runner of ${runner}, set up in ${into}")
            set(status 0)
        else()
            string(REPLACE "\n" " " output "${output}")
            set(about "setting up the runner of ${runner} failed (install Debian's gcc-multilib): ${output}")
            set(status 1)
        endif()
    endif()
    set(${about_var} "${about}" PARENT_SCOPE)
    set(${status_var} ${status} PARENT_SCOPE)
endfunction()
