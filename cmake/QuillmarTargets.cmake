# quillmar_library(<target> DIRS <dir>... [EXCLUDE <regex>])
# A static library made of every .cpp/.h/.ui in the given folders (not their
# subfolders). Platform files are chosen by suffix: *_linux.cpp here,
# *_win.cpp on Windows; CMake picks them, the code has no #ifdef for it.
function(quillmar_library target)
    cmake_parse_arguments(ARG "" "EXCLUDE" "DIRS" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB found CONFIGURE_DEPENDS
            ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui)
        list(APPEND sources ${found})
    endforeach()
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    endif()
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    if(NOT sources)
        # A subsystem with no classes yet still gives a library to link.
        set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
        file(WRITE ${stub} "// No classes in this subsystem yet.\n")
        set(sources ${stub})
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${QUILLMAR_GENERATED_DIR})
endfunction()
