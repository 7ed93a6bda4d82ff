# What the build takes from a module definition, written into the build tree by moddef (the NE
# linker's parser, the one reader of .def files), so that the .def stays the one place where
# exports and ordinals are written. A routine named in the .def that the module lacks fails the
# build.
#
# generate_module_exports(DEF file OUT dir NAMESPACE ns HEADERS header... DATA_IMAGE expression
#                         [RESOURCES symbol] [HEAP_START header])
#   Writes OUT/module_exports.cpp, the export table (each export keeps its RESIDENTNAME mark,
#   which the loader sees) and the module header, and OUT/module_ordinals.h, ns::ordinal::NAME
#   for each export and ns::imported::NAME for each import. HEADERS declare the exports and the
#   data image. HEAP_START names a header, which the build may write later (ne_heap_start), that
#   defines kModuleHeapStart: where the local heap starts; without it the heap follows the data
#   image.
function(generate_module_exports)
    cmake_parse_arguments(arg "" "DEF;OUT;NAMESPACE;DATA_IMAGE;RESOURCES;HEAP_START" "HEADERS"
        ${ARGN})
    set(options module ${arg_DEF} --namespace ${arg_NAMESPACE} --data-image ${arg_DATA_IMAGE}
        --out ${arg_OUT})
    foreach(header IN LISTS arg_HEADERS)
        list(APPEND options --header ${header})
    endforeach()
    if(arg_RESOURCES)
        list(APPEND options --resources ${arg_RESOURCES})
    endif()
    if(arg_HEAP_START)
        list(APPEND options --header ${arg_HEAP_START} --heap-start kModuleHeapStart)
    endif()
    add_custom_command(OUTPUT ${arg_OUT}/module_exports.cpp ${arg_OUT}/module_ordinals.h
        COMMAND moddef ${options}
        DEPENDS moddef ${arg_DEF}
        COMMENT "Reading the module definition ${arg_DEF}" VERBATIM)
endfunction()

# Turns a binary file into a C++ array `symbol` (with `symbolSize`) at build time.
function(embed_binary input symbol output)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DSYMBOL=${symbol} -DOUTPUT=${output}
                -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
        DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
        COMMENT "Embedding ${input}")
endfunction()
