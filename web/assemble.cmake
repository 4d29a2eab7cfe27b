# Writes the self-contained page: the template with the page's script, the
# zip writer and the WebAssembly module (with its binary embedded) put in
# place of their markers.
#   cmake -DTEMPLATE=... -DPAGE_JS=... -DFFLATE_JS=... -DMODULE_JS=...
#         -DVERSION=... -DOUTPUT=... -P assemble.cmake

cmake_minimum_required(VERSION 3.21)

file(READ ${TEMPLATE} page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
foreach(part PAGE_JS FFLATE_JS MODULE_JS)
  file(READ ${${part}} text)
  # An inline script ends at the first "</script", whatever surrounds it,
  # and "<!--" would change how the browser looks for that end.
  string(TOLOWER "${text}" lower)
  foreach(bad "</script" "<!--")
    string(FIND "${lower}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${${part}} holds ${bad} and cannot be inlined")
    endif()
  endforeach()
  string(FIND "${page}" "/*@${part}@*/" marker)
  if(marker EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} has no marker for ${part}")
  endif()
  string(REPLACE "/*@${part}@*/" "${text}" page "${page}")
endforeach()
file(WRITE ${OUTPUT} "${page}")
