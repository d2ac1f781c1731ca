# The gumbo HTML5 parser, cross-built by scripts/build-gumbo.sh into a cache
# outside the clone, one build per bitness. Defines gumbo::gumbo, the static
# library with its include folder as a system one.
set(GUMBO_VERSION 0.10.1)
# One build per bitness: the toolchain's processor names it.
set(GUMBO_ROOT /var/cache/quillmarsh/gumbo-${GUMBO_VERSION}-mingw-${CMAKE_SYSTEM_PROCESSOR}
    CACHE PATH "Install folder of the cross-built gumbo (scripts/build-gumbo.sh)")

set(_qm_gumbo_library ${GUMBO_ROOT}/lib/libgumbo.a)
if(NOT EXISTS ${_qm_gumbo_library} OR NOT EXISTS ${GUMBO_ROOT}/include/gumbo.h)
    message(FATAL_ERROR "gumbo not found in ${GUMBO_ROOT}: run scripts/build-gumbo.sh "
                        "${CMAKE_SYSTEM_PROCESSOR} (or set GUMBO_ROOT to where it installed)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qm_gumbo_library})

if(NOT TARGET gumbo::gumbo)
    add_library(gumbo::gumbo STATIC IMPORTED GLOBAL)
    set_target_properties(gumbo::gumbo PROPERTIES IMPORTED_LOCATION ${_qm_gumbo_library})
    target_include_directories(gumbo::gumbo SYSTEM INTERFACE ${GUMBO_ROOT}/include)
endif()
