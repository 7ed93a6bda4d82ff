# The fuzz properties in the test build. Each target's property is replayed over its seeds
# against the module, where it must hold, and against a copy of the module built with one known
# fault, where it must break. The fault goes into a copy of one source in the build tree
# (fuzz/mutate.cmake); the module's own sources never carry it.
set(replayed_targets interpreter player load recorder links)
foreach(target ${replayed_targets})
    add_executable(${target}_replay fuzz/${target}_fuzz.cpp fuzz/replay_main.cpp)
    target_link_libraries(${target}_replay PRIVATE vnhost)
    target_include_directories(${target}_replay PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${target}_replay PRIVATE YX_FUZZ_REPLAY
        YXACTIVE_MODULE_PATH="$<TARGET_FILE:yxactive>")
    add_dependencies(${target}_replay yxactive)
    add_test(NAME FuzzSeeds.${target}
        COMMAND ${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
    # The same seeds through the module's NE file, on real 16-bit segments.
    add_dependencies(${target}_replay ne_run_folder)
    add_test(NAME FuzzSeedsOnNeFile.${target}
        COMMAND ${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
    set_tests_properties(FuzzSeedsOnNeFile.${target} PROPERTIES
        ENVIRONMENT YX_MODULE=${ne_run_dir}/YXACTIVE.VNX)
    add_test(NAME FuzzSeedsOnNeFileUnderWindowsRules.${target}
        COMMAND ${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
    set_tests_properties(FuzzSeedsOnNeFileUnderWindowsRules.${target} PROPERTIES
        ENVIRONMENT "YX_MODULE=${ne_run_dir}/YXACTIVE.VNX;YX_WIN16_STRICT=${windows_rules_seeds}")
endforeach()

# The sources that a fault goes into are built for each faulty module; the rest once.
set(faulted_sources links/links.cpp pattern/interpreter.cpp pattern/player.cpp
    pattern/recorder.cpp)
get_target_property(module_sources yxactive SOURCES)
set(shared_sources ${module_sources})
list(REMOVE_ITEM shared_sources ${faulted_sources})
add_library(yx_fault_shared OBJECT ${shared_sources})
target_include_directories(yx_fault_shared PRIVATE ${CMAKE_SOURCE_DIR} ${generated_dir}
    ${resource_dir} $<TARGET_PROPERTY:win16,INTERFACE_INCLUDE_DIRECTORIES>)
set_target_properties(yx_fault_shared PROPERTIES CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# fault_caught(FAULT name FILE source TARGET fuzz-target PROPERTY text-of-the-property)
function(fault_caught)
    cmake_parse_arguments(arg "" "FAULT;FILE;TARGET;PROPERTY" "" ${ARGN})
    set(copy ${CMAKE_BINARY_DIR}/faults/${arg_FAULT}/${arg_FILE})
    add_custom_command(OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -DFAULT=${arg_FAULT} -DIN=${CMAKE_SOURCE_DIR}/${arg_FILE}
                -DOUT=${copy} -P ${CMAKE_SOURCE_DIR}/fuzz/mutate.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/${arg_FILE} ${CMAKE_SOURCE_DIR}/fuzz/mutate.cmake
        COMMENT "Putting fault ${arg_FAULT} into a copy of ${arg_FILE}")
    set(sources ${faulted_sources})
    list(REMOVE_ITEM sources ${arg_FILE})
    set(module yx_fault_${arg_FAULT})
    add_library(${module} MODULE ${sources} ${copy} $<TARGET_OBJECTS:yx_fault_shared>)
    win16_module(${module} FAULT_${arg_FAULT}.VNX)
    target_include_directories(${module} PRIVATE ${CMAKE_SOURCE_DIR} ${generated_dir}
        ${resource_dir})
    add_dependencies(${module} yxactive)
    add_test(NAME FuzzPropertyCatches.${arg_FAULT}
        COMMAND ${arg_TARGET}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${arg_TARGET})
    set_tests_properties(FuzzPropertyCatches.${arg_FAULT} PROPERTIES
        ENVIRONMENT YX_MODULE=$<TARGET_FILE:${module}>
        PASS_REGULAR_EXPRESSION "property broken: ${arg_PROPERTY}")
endfunction()

fault_caught(FAULT u_moves_down FILE pattern/interpreter.cpp TARGET interpreter
    PROPERTY "the object ends where the model puts it")
fault_caught(FAULT position_one_low FILE pattern/player.cpp TARGET player
    PROPERTY "Get Position counts the groups played, plus 1")
fault_caught(FAULT end_one_byte_early FILE pattern/player.cpp TARGET player
    PROPERTY "the end event comes exactly when the position reaches the size")
fault_caught(FAULT x_takes_y_offset FILE links/links.cpp TARGET links
    PROPERTY "every object stands where the model's link pass puts it")
fault_caught(FAULT relative_turn_sign FILE pattern/recorder.cpp TARGET recorder
    PROPERTY "the replay turns as the direction mode says")
