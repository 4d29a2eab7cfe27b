# The sample maker from the command line: its help and its version write no
# file, a wrong command line writes nothing, the default sample keeps its bytes, and the
# two damaged variants hold the damage their help names (d88info, when it is
# built, finds it).
# Variables: SAMPLE_TOOL, D88INFO (empty when d88info is not built), WORK_DIR,
# VERSION (the project's).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run expected_rc)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "${ARGN}: exit ${rc}, not ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_empty what)
  file(GLOB left LIST_DIRECTORIES true ${WORK_DIR}/* ${WORK_DIR}/.*)
  if(left)
    message(FATAL_ERROR "${what} left: ${left}")
  endif()
endfunction()

foreach(help --help -h)
  run(0 ${SAMPLE_TOOL} ${help})
  if(NOT out MATCHES "^Usage: [^\n]*d88mus_sample \\[--damaged \\| --quirks\\] OUT\\.d88\n")
    message(FATAL_ERROR "${help} printed: ${out}")
  endif()
  expect_empty(${help})
endforeach()

foreach(version --version -V)
  run(0 ${SAMPLE_TOOL} ${version})
  if(NOT out STREQUAL "d88mus_sample ${VERSION}\n")
    message(FATAL_ERROR "${version} printed: ${out}")
  endif()
  expect_empty(${version})
endforeach()

foreach(args "" "--bogus;x.d88" "--damaged" "-x" "a.d88;b.d88")
  run(1 ${SAMPLE_TOOL} ${args})
  if(NOT err MATCHES "^Usage: ")
    message(FATAL_ERROR "'${args}' gave: ${err}")
  endif()
  expect_empty("'${args}'")
endforeach()

# The bytes of the sample the README's first command cuts.
run(0 ${SAMPLE_TOOL} sample.d88)
file(SHA256 ${WORK_DIR}/sample.d88 hash)
if(NOT hash STREQUAL "7a1ce3ea9140f467c594111bde16434aec2245d778d7b0530d4637905624bcc2")
  message(FATAL_ERROR "the sample's bytes changed: ${hash}")
endif()

set(damaged_findings crc-error deleted-data)
set(quirks_findings size-mismatch swapped-count crc-error trailing-padding)
set(damaged_size 21904)
set(quirks_size 23948)
foreach(kind damaged quirks)
  run(0 ${SAMPLE_TOOL} --${kind} ${kind}.d88)
  file(SIZE ${WORK_DIR}/${kind}.d88 size)
  if(NOT size EQUAL ${kind}_size)
    message(FATAL_ERROR "--${kind}: ${size} bytes, not ${${kind}_size}")
  endif()
  if(D88INFO)
    run(0 ${D88INFO} -s ${kind}.d88)
    foreach(finding ${${kind}_findings})
      if(NOT out MATCHES "\n  ${finding} at (disk|image) ")
        message(FATAL_ERROR "--${kind}: d88info finds no ${finding}:\n${out}")
      endif()
    endforeach()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
