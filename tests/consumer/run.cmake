# Installs the project into a fresh prefix, builds the consumer project
# against it, and runs the consumer on the sample image.
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, SAMPLE_TOOL.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
foreach(f bin/d88mus bin/d88info share/man/man1/d88mus.1 share/man/man1/d88info.1
          include/d88/d88_image.h)
  if(NOT EXISTS ${WORK_DIR}/prefix/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
     -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${SAMPLE_TOOL} ${WORK_DIR}/sample.d88)
step(${WORK_DIR}/build/consumer ${WORK_DIR}/sample.d88)
if(NOT out STREQUAL "1 disks, \"SAMPLE DISK A\", 256 bytes in the first sector\n")
  message(FATAL_ERROR "unexpected output: ${out}")
endif()
step(${WORK_DIR}/prefix/bin/d88info --version)
if(NOT out MATCHES "^d88info [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "unexpected version: ${out}")
endif()
message(STATUS "consumer: ${out}")
