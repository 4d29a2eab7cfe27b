# Installs the project into a fresh prefix, builds the consumer project
# against it, and runs the consumer on the sample image and the memory
# example of docs/library.md, whose output must be what the guide says; the
# example is built a second time with pkg-config alone, as the guide says
# (with its run path, so that it runs with no library path set). Then the same with the library
# built shared, whose installed programs must run from the prefix, moved.
# Variables: BUILD_DIR, SOURCE_DIR (this folder), PROJECT_DIR, WORK_DIR, CXX,
# PKG_CONFIG, SAMPLE_TOOL, WITH_D88INFO (whether d88info is built).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The guide's memory example and the output it shows after it.
file(READ ${PROJECT_DIR}/docs/library.md readme)
string(FIND "${readme}" "// Lists track 0 of a one-disk image built in memory" at)
if(at LESS 0)
  message(FATAL_ERROR "the memory example of docs/library.md is missing")
endif()
string(SUBSTRING "${readme}" ${at} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} example)
file(WRITE ${WORK_DIR}/memory_example.cc "${example}")
string(FIND "${rest}" "It prints:\n\n```\n" printsAt)
math(EXPR printsAt "${printsAt} + 16")
string(SUBSTRING "${rest}" ${printsAt} -1 prints)
string(FIND "${prints}" "```" printsEnd)
string(SUBSTRING "${prints}" 0 ${printsEnd} expectedOutput)

# consume(PREFIX NAME): builds the consumer against PREFIX and runs it.
function(consume prefix name)
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name}
       -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
       -DEXAMPLE_SOURCE=${WORK_DIR}/memory_example.cc)
  step(${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
  step(${WORK_DIR}/${name}/consumer ${WORK_DIR}/sample.d88)
  if(NOT out STREQUAL
     "1 disks, \"SAMPLE DISK A\", 256 bytes in the first sector, Disk A, 7 of 7 blocks written\n")
    message(FATAL_ERROR "${name}: unexpected output: ${out}")
  endif()
  step(${WORK_DIR}/${name}/memory_example)
  if(NOT out STREQUAL expectedOutput)
    message(FATAL_ERROR "${name}: the memory example printed\n${out}\nnot\n${expectedOutput}")
  endif()

  # The same example built as the guide says, with pkg-config's flags and
  # the library's folder as its run path.
  file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
  if(NOT EXISTS ${pcdirs}/d88image.pc)
    message(FATAL_ERROR "${name}: no d88image.pc in ${pcdirs}")
  endif()
  # A static library's callers get D88_STATIC_DEFINE, as from the CMake
  # target, so that they do not declare its calls imported from a DLL; a
  # shared one's do not.
  file(GLOB archives ${prefix}/lib*/libd88image.a ${prefix}/lib/*/libd88image.a)
  step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdirs}
       ${PKG_CONFIG} --cflags d88image)
  if(archives AND NOT out MATCHES "-DD88_STATIC_DEFINE")
    message(FATAL_ERROR "${name}: d88image.pc's Cflags lack -DD88_STATIC_DEFINE: ${out}")
  elseif(NOT archives AND out MATCHES "D88_STATIC_DEFINE")
    message(FATAL_ERROR "${name}: d88image.pc's Cflags have D88_STATIC_DEFINE: ${out}")
  endif()
  step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdirs}
       ${PKG_CONFIG} --cflags --libs d88image)
  separate_arguments(flags UNIX_COMMAND "${out}")
  step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdirs}
       ${PKG_CONFIG} --variable=libdir d88image)
  string(STRIP "${out}" libdir)
  step(${CXX} -std=c++17 ${WORK_DIR}/memory_example.cc ${flags} -Wl,-rpath,${libdir}
       -o ${WORK_DIR}/${name}/memory_example_pc)
  step(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
       ${WORK_DIR}/${name}/memory_example_pc)
  if(NOT out STREQUAL expectedOutput)
    message(FATAL_ERROR "${name}: the example built with pkg-config printed\n${out}")
  endif()
endfunction()

set(programs bin/d88mus bin/d88edit share/bash-completion/completions/d88edit)
if(WITH_D88INFO)
  list(APPEND programs bin/d88info share/bash-completion/completions/d88info)
endif()

step(${SAMPLE_TOOL} ${WORK_DIR}/sample.d88)

# The static library, from the build under test.
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
foreach(f ${programs} share/man/man1/d88mus.1 share/man/man1/d88edit.1
          include/d88/d88.h include/d88/d88_image.h include/d88/reader.h include/d88/source.h
          include/d88/disk.h include/d88/writer.h)
  if(NOT EXISTS ${WORK_DIR}/prefix/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS ${WORK_DIR}/prefix/include/d88/layout.h)
  message(FATAL_ERROR "the private layout header was installed")
endif()
consume(${WORK_DIR}/prefix static)
step(${WORK_DIR}/prefix/bin/d88edit --version)
if(NOT out MATCHES "^d88edit [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "unexpected version: ${out}")
endif()

# The shared library, built afresh.
set(hide)
if(NOT WITH_D88INFO)
  set(hide -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
endif()
step(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/shared-build
     -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_SHARED_LIBS=ON -DD88MUS_BUILD_TESTS=OFF ${hide})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/shared-build -j 4)
step(${CMAKE_COMMAND} --install ${WORK_DIR}/shared-build --prefix ${WORK_DIR}/shared-prefix)
file(GLOB sonames ${WORK_DIR}/shared-prefix/lib*/libd88image.so.2)
if(NOT sonames)
  message(FATAL_ERROR "no libd88image.so.2 with its SOVERSION was installed")
endif()
# The shared library exports its public calls and none of its private ones
# (the layout decoding of image/layout.h, the classes' private members, the
# raw reads the library keeps to itself).
find_program(NM_TOOL nm REQUIRED)
list(GET sonames 0 soname)
step(${NM_TOOL} -D -C --defined-only ${soname})
if(NOT out MATCHES "d88::Reader::open\\(d88::ByteSource&\\)" OR
   NOT out MATCHES "d88::readRun\\(" OR NOT out MATCHES "d88::forgiving::read\\(" OR
   NOT out MATCHES "d88::loadRecord\\(")
  message(FATAL_ERROR "${soname} does not export the public calls:\n${out}")
endif()
if(out MATCHES "d88::layout::" OR out MATCHES "d88::Reader::readHeaderAt" OR
   out MATCHES "d88::Reader::readAt" OR out MATCHES "d88::internal::" OR
   out MATCHES "d88::forgiving::detail::")
  message(FATAL_ERROR "${soname} exports private calls:\n${out}")
endif()
consume(${WORK_DIR}/shared-prefix shared)

# The installed programs find their libraries from the prefix, wherever it
# is moved to, with no library path set.
file(RENAME ${WORK_DIR}/shared-prefix ${WORK_DIR}/moved-prefix)
file(MAKE_DIRECTORY ${WORK_DIR}/cut)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    ${WORK_DIR}/moved-prefix/bin/d88mus ${WORK_DIR}/sample.d88
  WORKING_DIRECTORY ${WORK_DIR}/cut RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/cut/MUS06)
  message(FATAL_ERROR "the shared install's d88mus failed (${rc}): ${out}${err}")
endif()
if(WITH_D88INFO)
  step(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
       ${WORK_DIR}/moved-prefix/bin/d88info ${WORK_DIR}/sample.d88)
  if(NOT out MATCHES "SAMPLE DISK A")
    message(FATAL_ERROR "the shared install's d88info printed: ${out}")
  endif()
endif()
step(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
     ${WORK_DIR}/moved-prefix/bin/d88edit --version)
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "consumer: static and shared both work")
