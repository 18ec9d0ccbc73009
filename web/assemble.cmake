# Makes the page one file: the style, the worker's source (the engine's script, with the
# WebAssembly inlined, and the worker around it) and the page's scripts, one after another, go
# into the template.
#   cmake -DTEMPLATE=page.html -DSTYLE=page.css -DENGINE=engine.js -DWORKER=worker.js
#         -DSCRIPTS="dom.js|words.js|client.js|...|page.js" -DOUTPUT=postfix2prefix.html -P assemble.cmake
file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)

# A script element ends at the first "</script" in it, whatever stands around it.
function(read_script path variable)
    file(READ ${path} text)
    string(TOLOWER "${text}" lower)
    string(FIND "${lower}" "</script" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${path} holds </script at ${at}: it cannot be inlined")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

read_script(${ENGINE} engine)
read_script(${WORKER} worker)
string(REPLACE "|" ";" scripts "${SCRIPTS}")
set(script "")
foreach(path IN LISTS scripts)
    read_script(${path} part)
    string(APPEND script "${part}\n")
endforeach()
string(REPLACE "/*@P2P_STYLE@*/" "${style}" page "${page}")
string(REPLACE "/*@P2P_WORKER@*/" "${engine}\n${worker}" page "${page}")
string(REPLACE "/*@P2P_SCRIPT@*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
