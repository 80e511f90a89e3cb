# Every module folder contributes the .cpp files directly inside it; a ui/
# subfolder holds that module's windows and goes into the GUI library instead.
function(quillmere_collect_sources out)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
