# Writes the self-contained page: the template with the page's script, the
# zip writer and the WebAssembly module (with its binary embedded) put in
# place of their markers, and the Content-Security-Policy that allows its
# own style and scripts (by their SHA-256), the worker made from a Blob and
# WebAssembly, and nothing else.
#   cmake -DTEMPLATE=... -DPAGE_JS=... -DFFLATE_JS=... -DMODULE_JS=...
#         -DVERSION=... -DOUTPUT=... -P assemble.cmake

cmake_minimum_required(VERSION 3.21)

# "'sha256-BASE64'" of text, as a policy names an inline style or script.
function(source_hash text out)
  string(SHA256 hex "${text}")
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(base64 "")
  # 32 bytes: ten groups of three, then two bytes and one "=".
  foreach(at RANGE 0 59 6)
    string(SUBSTRING "${hex}" ${at} 6 group)
    math(EXPR bits "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${bits} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND base64 "${char}")
    endforeach()
  endforeach()
  string(SUBSTRING "${hex}" 60 4 group)
  math(EXPR bits "0x${group} << 2")
  foreach(shift 12 6 0)
    math(EXPR index "(${bits} >> ${shift}) & 63")
    string(SUBSTRING "${alphabet}" ${index} 1 char)
    string(APPEND base64 "${char}")
  endforeach()
  set(${out} "'sha256-${base64}='" PARENT_SCOPE)
endfunction()

file(READ ${TEMPLATE} page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(FIND "${page}" "<style>" style_start)
string(FIND "${page}" "</style>" style_end)
if(style_start EQUAL -1 OR style_end EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no <style>")
endif()
math(EXPR style_start "${style_start} + 7")
math(EXPR style_length "${style_end} - ${style_start}")
string(SUBSTRING "${page}" ${style_start} ${style_length} style)
source_hash("${style}" style_hash)
set(script_hashes "")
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
  # The parser would turn a carriage return into a line feed, and the hash
  # would no longer match.
  string(FIND "${text}" "\r" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${${part}} holds a carriage return")
  endif()
  string(FIND "${page}" "/*@${part}@*/" marker)
  if(marker EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} has no marker for ${part}")
  endif()
  string(REPLACE "/*@${part}@*/" "${text}" page "${page}")
  # The module is text the worker runs, not a script of the page.
  if(NOT part STREQUAL "MODULE_JS")
    source_hash("${text}" hash)
    string(APPEND script_hashes " ${hash}")
  endif()
endforeach()
string(JOIN "; " policy
  "default-src 'none'"
  "script-src${script_hashes} 'wasm-unsafe-eval'"
  "style-src ${style_hash}"
  "worker-src blob:"
  "img-src data:"
  "connect-src 'none'"
  "form-action 'none'"
  "base-uri 'none'")
string(REPLACE "@CSP@" "${policy}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
