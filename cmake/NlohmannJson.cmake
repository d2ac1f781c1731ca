# nlohmann/json, header-only, from Debian's nlohmann-json3-dev. Only its own
# folder goes on the include path, through a link in the build tree: the rest
# of /usr/include holds Linux headers, which the mingw build must not see.
find_path(QM_NLOHMANN_JSON_ROOT nlohmann/json.hpp
          PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QM_NLOHMANN_JSON_INCLUDE ${CMAKE_BINARY_DIR}/nlohmann-json-include)
file(MAKE_DIRECTORY ${QM_NLOHMANN_JSON_INCLUDE})
file(CREATE_LINK ${QM_NLOHMANN_JSON_ROOT}/nlohmann ${QM_NLOHMANN_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(qm_nlohmann_json INTERFACE)
target_include_directories(qm_nlohmann_json SYSTEM INTERFACE ${QM_NLOHMANN_JSON_INCLUDE})
