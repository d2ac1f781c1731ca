# The shipped DLL is built from copies of the libraries that the tests link,
# with the diagnostic sinks built out (QM_LOG_SINKS=0, see diagnostics/Logger.h):
# a LOG_LINE there builds no record, and neither the record's formatting nor
# log4cplus is linked into the DLL. The tests link the originals, whose sinks
# their seam switches on.
#
# qm_shipped_copy(lib): <lib>_shipped, the static library <lib> with the same
# sources, include folders, options and dependencies, each quillmarsh_*
# library among them replaced by its shipped copy, log4cplus dropped. Call it
# in the folder that defines <lib> (source properties are per folder), once
# all its sources are added.
# The static libraries that use LOG_LINE or link one that does; quillmarsh_com
# and quillmarsh_common use neither and serve both forms.
set(QM_SHIPPED_LIBRARIES quillmarsh_diagnostics quillmarsh_config quillmarsh_protocol quillmarsh_registrar
                         quillmarsh_server)

function(qm_shipped_copy lib)
    set(copy ${lib}_shipped)
    get_target_property(sources ${lib} SOURCES)
    add_library(${copy} STATIC ${sources})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_OPTIONS
                     COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
                     LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(values ${lib} ${property})
        if(NOT values)
            continue()
        endif()
        set(copied)
        foreach(value IN LISTS values)
            string(REGEX REPLACE "^(\\$<LINK_ONLY:)?([A-Za-z0-9_:]+)>?$" "\\2" name "${value}")
            if(name MATCHES "^log4cplus")
                continue()
            elseif(name IN_LIST QM_SHIPPED_LIBRARIES)
                string(REPLACE "${name}" "${name}_shipped" value "${value}")
            elseif(value STREQUAL "QM_LOG_SINKS=1")
                set(value QM_LOG_SINKS=0)
            endif()
            list(APPEND copied "${value}")
        endforeach()
        set_property(TARGET ${copy} PROPERTY ${property} "${copied}")
    endforeach()
    get_target_property(dependencies ${lib} MANUALLY_ADDED_DEPENDENCIES)
    if(dependencies)
        add_dependencies(${copy} ${dependencies})
    endif()
endfunction()
