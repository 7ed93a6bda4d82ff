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

# faulty_module(FAULT name FILE source OUT file-name): the module built with the fault put in,
# as the target yx_fault_<name>.
function(faulty_module)
    cmake_parse_arguments(arg "" "FAULT;FILE;OUT" "" ${ARGN})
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
    win16_module(${module} ${arg_OUT})
    target_include_directories(${module} PRIVATE ${CMAKE_SOURCE_DIR} ${generated_dir}
        ${resource_dir})
    add_dependencies(${module} yxactive)
endfunction()

# fault_caught(FAULT name FILE source TARGET fuzz-target PROPERTY text-of-the-property)
function(fault_caught)
    cmake_parse_arguments(arg "" "FAULT;FILE;TARGET;PROPERTY" "" ${ARGN})
    faulty_module(FAULT ${arg_FAULT} FILE ${arg_FILE} OUT FAULT_${arg_FAULT}.VNX)
    set(module yx_fault_${arg_FAULT})
    add_test(NAME FuzzPropertyCatches.${arg_FAULT}
        COMMAND ${arg_TARGET}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${arg_TARGET})
    set_tests_properties(FuzzPropertyCatches.${arg_FAULT} PROPERTIES
        ENVIRONMENT YX_MODULE=$<TARGET_FILE:${module}>
        PASS_REGULAR_EXPRESSION "property broken: ${arg_PROPERTY}")
endfunction()

# The copies with a fault, and every check that a property catches one, are built and run where
# YX_PLAIN_CHECKS is on: whether a fault is caught is the same with or without the sanitizers,
# and a sanitizer tree beside a plain one would build about 40 more sources for nothing.
if(YX_PLAIN_CHECKS)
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
endif()

# A module that faults in "Run Pattern" and "Restart Pattern", for the tool's test of a run that
# stops on a fault (not FAULT_*: the two builds' comparison plays those whole).
faulty_module(FAULT run_pattern_faults FILE pattern/player.cpp OUT BROKEN_RUN_PATTERN.VNX)

# The two builds compared in one process: the seeds must find them equal, and must find a
# difference planted in the shared object: the heap starting right after the data image, as it
# did before it was made to start where the NE file's does, and a fault put into one build only.
# Damaged NE files played in child processes: the seeds must end refused, played or with a fault
# reported, and a file whose start-up routine is a loop must be reported as a hang.
# Both replays need real 16-bit segments; without them they exit 77 and count as skipped.
add_executable(two_builds_replay fuzz/two_builds_fuzz.cpp fuzz/replay_main.cpp)
add_executable(ne_damage_replay fuzz/ne_damage_fuzz.cpp fuzz/replay_main.cpp)
foreach(replay two_builds_replay ne_damage_replay)
    target_link_libraries(${replay} PRIVATE vnhost win16_internals)
    target_include_directories(${replay} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${replay} PRIVATE YX_FUZZ_REPLAY
        YXACTIVE_MODULE_PATH="$<TARGET_FILE:yxactive>"
        YXACTIVE_NE_RUN_PATH="${ne_run_dir}/YXACTIVE.VNX"
        YXACTIVE_NE_PATH="${win16_dir}/YXACTIVE.VNX" VNRT_PATH="$<TARGET_FILE:vnrt>")
    add_dependencies(${replay} yxactive yxactive_ne ne_run_folder vnrt)
endforeach()
add_test(NAME FuzzSeeds.two_builds
    COMMAND two_builds_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/two_builds)
add_test(NAME FuzzSeeds.ne_damage
    COMMAND ne_damage_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/ne_damage)

set(planted_dir ${CMAKE_BINARY_DIR}/planted)
# The planted differences, like the faults above, where YX_PLAIN_CHECKS is on.
if(YX_PLAIN_CHECKS)
    generate_module_exports(DEF ${CMAKE_SOURCE_DIR}/YXACTIVE.def OUT ${planted_dir}/unreserved
        NAMESPACE yx HEADERS host/exports.h host/data_segment.h DATA_IMAGE yx::dgroup::kDataImage
        RESOURCES kYxactiveResources)
    add_library(yx_planted_unreserved MODULE ${yxactive_sources} host/data_segment.cpp
        ${planted_dir}/unreserved/module_exports.cpp ${generated_dir}/module_ordinals.h
        ${generated_dir}/resources.cpp)
    # Beside the run-time library, as the modules built with a fault are; not named FAULT_, since
    # the comparison of scenes would look for its difference in scenes that do not fill the heap.
    win16_module(yx_planted_unreserved PLANTED_UNRESERVED.VNX)
    target_include_directories(yx_planted_unreserved PRIVATE ${CMAKE_SOURCE_DIR} ${generated_dir}
        ${resource_dir})
    add_dependencies(two_builds_replay yx_planted_unreserved yx_fault_u_moves_down)

    # two_builds_catches(NAME name MODULE shared-object PROPERTY text-of-the-property)
    function(two_builds_catches)
        cmake_parse_arguments(arg "" "NAME;MODULE;PROPERTY" "" ${ARGN})
        add_test(NAME FuzzPropertyCatches.two_builds_${arg_NAME}
            COMMAND two_builds_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/two_builds)
        set_tests_properties(FuzzPropertyCatches.two_builds_${arg_NAME} PROPERTIES
            ENVIRONMENT YX_MODULE=${arg_MODULE} SKIP_RETURN_CODE 77
            PASS_REGULAR_EXPRESSION "property broken: ${arg_PROPERTY}")
    endfunction()
    two_builds_catches(NAME heap_unreserved MODULE $<TARGET_FILE:yx_planted_unreserved>
        PROPERTY "the heap holds the same on both builds")
    two_builds_catches(NAME u_moves_down MODULE $<TARGET_FILE:yx_fault_u_moves_down>
        PROPERTY "every object stands, points and is marked alike on both builds")
endif()

set(hanging_input ${planted_dir}/hanging-start-up)
add_custom_command(OUTPUT ${hanging_input}
    COMMAND ${CMAKE_COMMAND} -DNEDUMP=$<TARGET_FILE:nedump> -DNE_FILE=${win16_dir}/YXACTIVE.VNX
            -DOUT=${hanging_input} -P ${CMAKE_SOURCE_DIR}/fuzz/hanging_start_up.cmake
    DEPENDS ${win16_dir}/YXACTIVE.VNX nedump ${CMAKE_SOURCE_DIR}/fuzz/hanging_start_up.cmake
    COMMENT "Writing a damage that makes the NE file's start-up routine a loop" VERBATIM)
add_custom_target(planted_inputs ALL DEPENDS ${hanging_input})
# With the watchdog of 16-bit code held out of reach, the child's own timer must catch the loop;
# with the watchdog at its default, the loop is a fault told in words, and every property holds.
add_test(NAME FuzzPropertyCatches.ne_damage_hang COMMAND ne_damage_replay ${hanging_input})
set_tests_properties(FuzzPropertyCatches.ne_damage_hang PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT YX_WIN16_HANG_MS=3600000
    PASS_REGULAR_EXPRESSION "property broken: no damaged file hangs the module")
add_test(NAME FuzzPlanted.ne_damage_hang_is_reported COMMAND ne_damage_replay ${hanging_input})
set_tests_properties(FuzzPlanted.ne_damage_hang_is_reported PROPERTIES SKIP_RETURN_CODE 77
    PASS_REGULAR_EXPRESSION "every property held")
set_tests_properties(FuzzSeeds.two_builds FuzzSeeds.ne_damage PROPERTIES SKIP_RETURN_CODE 77)
