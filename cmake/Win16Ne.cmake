# Build steps of the Win16 NE form of a module: compiling a resource script into 16-bit resources,
# linking one relocatable object into an NE file with the project's own linker, and what the
# module's shared object takes from that file.
#
# win16_resources(OUTPUT file.res RC script.rc [INCLUDE dir...] [DEPENDS file...])
#   Compiles the script with `wrc -m16 -O res16` (package wine64-tools), then mends the result
#   with res16 (stray dialog headers dropped, version blocks laid out by the platform's rule).
#   The compiler's own output stays beside it as OUTPUT.wrc.
#
# ne_link(TARGET name OUTPUT file DEF module.def OBJECT object.o [IMPORTS list...] [RES file.res]
#         [DEPENDS target-or-file...])
#   Links OBJECT with nelink into OUTPUT, with its link map (segment sizes, sections and symbols
#   as SEGMENT:OFFSET) beside it as OUTPUT.map; TARGET is a custom target, part of `all`, that
#   builds it.
#
# ne_heap_start(NE file OUT header)
#   Writes OUT, the header that generate_module_exports(HEAP_START) names, from where the local
#   heap of the NE file starts: a module's shared object then leaves the same room before its heap
#   as its 16-bit form, whatever that form's run time keeps there.

find_program(WRC wrc)

function(win16_resources)
    cmake_parse_arguments(arg "" "OUTPUT;RC" "INCLUDE;DEPENDS" ${ARGN})
    if(NOT WRC)
        message(FATAL_ERROR "win16_resources: wrc not found; scripts/setup installs wine64-tools")
    endif()
    set(includes "")
    foreach(dir IN LISTS arg_INCLUDE)
        list(APPEND includes -I ${dir})
    endforeach()
    set(raw ${arg_OUTPUT}.wrc)
    get_filename_component(dir ${arg_OUTPUT} DIRECTORY)
    add_custom_command(OUTPUT ${arg_OUTPUT} BYPRODUCTS ${raw}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${WRC} -m16 -O res16 --nostdinc ${includes} -DRC_INVOKED -o ${raw} ${arg_RC}
        COMMAND $<TARGET_FILE:res16> ${raw} ${arg_OUTPUT}
        DEPENDS ${arg_RC} ${arg_DEPENDS} res16
        COMMENT "Compiling ${arg_RC} into 16-bit resources"
        VERBATIM)
endfunction()

function(ne_link)
    cmake_parse_arguments(arg "" "TARGET;OUTPUT;DEF;OBJECT;RES" "IMPORTS;DEPENDS" ${ARGN})
    set(options --def ${arg_DEF})
    foreach(list IN LISTS arg_IMPORTS)
        list(APPEND options --imports ${list})
    endforeach()
    if(arg_RES)
        list(APPEND options --res ${arg_RES})
    endif()
    add_custom_command(OUTPUT ${arg_OUTPUT} BYPRODUCTS ${arg_OUTPUT}.map
        COMMAND $<TARGET_FILE:nelink> ${options} --map ${arg_OUTPUT}.map --out ${arg_OUTPUT}
                ${arg_OBJECT}
        DEPENDS nelink ${arg_DEF} ${arg_IMPORTS} ${arg_RES} ${arg_OBJECT} ${arg_DEPENDS}
        COMMENT "Linking the NE file ${arg_OUTPUT}"
        VERBATIM)
    add_custom_target(${arg_TARGET} ALL DEPENDS ${arg_OUTPUT})
endfunction()

function(ne_heap_start)
    cmake_parse_arguments(arg "" "NE;OUT" "" ${ARGN})
    add_custom_command(OUTPUT ${arg_OUT}
        COMMAND ${CMAKE_COMMAND} -DNEDUMP=$<TARGET_FILE:nedump> -DNE_FILE=${arg_NE}
                -DOUT=${arg_OUT} -P ${PROJECT_SOURCE_DIR}/cmake/NeHeapStart.cmake
        DEPENDS ${arg_NE} nedump ${PROJECT_SOURCE_DIR}/cmake/NeHeapStart.cmake
        COMMENT "Reading where the local heap of ${arg_NE} starts"
        VERBATIM)
endfunction()

# ne_fuzz_target(name source): a libFuzzer target over the NE format library alone.
function(ne_fuzz_target name source)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE win16_ne)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
