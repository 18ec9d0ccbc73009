# Makes the page one file: the style, the worker's source (the engine's script, with the
# WebAssembly inlined, and the worker around it) and the page's script go into the template.
#   cmake -DTEMPLATE=page.html -DSTYLE=page.css -DENGINE=engine.js -DWORKER=worker.js
#         -DSCRIPTS=words.js|layout.js|...|page.js -DOUTPUT=postfix2prefix.html -P assemble.cmake
file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)
file(READ ${ENGINE} engine)
file(READ ${WORKER} worker)
set(script "")
string(REPLACE "|" ";" scripts "${SCRIPTS}")
foreach(part ${scripts})
    file(READ ${part} text)
    string(APPEND script "${text}\n")
endforeach()
foreach(part engine worker script)
    # A script element ends at the first "</script" in it, whatever stands around it.
    string(TOLOWER "${${part}}" lower)
    string(FIND "${lower}" "</script" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${part} holds </script at ${at}: it cannot be inlined")
    endif()
endforeach()
string(REPLACE "/*@P2P_STYLE@*/" "${style}" page "${page}")
string(REPLACE "/*@P2P_WORKER@*/" "${engine}\n${worker}" page "${page}")
string(REPLACE "/*@P2P_SCRIPT@*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
