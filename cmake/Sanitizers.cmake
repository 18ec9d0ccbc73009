# Sanitizer and fuzzer instrumentation, as one INTERFACE target linked PRIVATE into every target.
add_library(p2p_sanitizers INTERFACE)
if(P2P_SANITIZE)
    target_compile_options(p2p_sanitizers INTERFACE
        -fsanitize=${P2P_SANITIZE}
        -fno-sanitize-recover=all    # any report fails the run
        -fno-omit-frame-pointer)     # readable stack traces
    target_link_options(p2p_sanitizers INTERFACE -fsanitize=${P2P_SANITIZE})
endif()
if(P2P_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "P2P_FUZZ needs clang for libFuzzer")
    endif()
    # Coverage feedback for the fuzzer in every library it reaches.
    target_compile_options(p2p_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
