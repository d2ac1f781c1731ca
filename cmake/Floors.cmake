# qm_floor_include_root(target floor): the target's include folder holds its
# own floor's folder and nothing else (a link in the build tree), so that the
# floor's code and whatever links it find only the floors it links: an
# include from a floor above does not build.
function(qm_floor_include_root target floor)
    set(root ${CMAKE_BINARY_DIR}/floors/${floor})
    if(NOT IS_SYMLINK ${root}/${floor})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${floor} ${root}/${floor} SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
