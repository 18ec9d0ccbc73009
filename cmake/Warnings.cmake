# Compiler warnings for every target of the project, as one INTERFACE target linked PRIVATE.
add_library(p2p_warnings INTERFACE)
target_compile_options(p2p_warnings INTERFACE
    -Wall                    # the usual set
    -Wextra                  # and the ones -Wall leaves out
    -Wpedantic               # ISO C++ only, no extensions
    -Wshadow                 # a declaration hides another of the same name
    -Wconversion             # implicit conversions that may change a value
    -Wsign-conversion        # implicit conversions between signed and unsigned
    -Wold-style-cast         # C casts hide what they do
    -Wnon-virtual-dtor       # polymorphic class without a virtual destructor
    -Wnull-dereference       # paths the compiler proves dereference null
    -Wimplicit-fallthrough   # a switch case runs into the next unmarked
    $<$<BOOL:${P2P_WARNINGS_AS_ERRORS}>:-Werror>)
