# nlohmann_json for a cross-build: the build machine's header-only package,
# seen through a folder that holds nothing else, so that the build
# machine's C library headers do not come before the target's own.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(D88MUS_HOST_JSON_INCLUDE nlohmann/json.hpp
    PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT D88MUS_HOST_JSON_INCLUDE)
    set(nlohmann_json_FOUND FALSE)
    return()
  endif()
  set(_d88mus_json_dir ${CMAKE_BINARY_DIR}/cross-json-include)
  file(MAKE_DIRECTORY ${_d88mus_json_dir})
  if(NOT EXISTS ${_d88mus_json_dir}/nlohmann)
    file(CREATE_LINK ${D88MUS_HOST_JSON_INCLUDE}/nlohmann ${_d88mus_json_dir}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_d88mus_json_dir})
endif()
set(nlohmann_json_FOUND TRUE)
