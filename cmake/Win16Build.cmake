# The 16-bit build: a module's own sources compiled by clang for 16-bit segments, its generated
# thunks and the 16-bit run time merged into one ELF32 relocatable object, which the NE linker
# turns into the module's NE file under build/win16.
#
# win16_ne_module(NAME name DEF file OUT file SOURCES source... [SMALL_SOURCES source...]
#                 INCLUDES dir... HEADERS header... [DATA_IMAGE expression DATA_SOURCES source...])
# SMALL_SOURCES, among SOURCES, are compiled for size (-Os): those that no frame runs, where the
# room they leave in the one code segment counts and their speed does not.
# OUT is the merged ELF object, which ne_link (cmake/Win16Ne.cmake) turns into the NE file with
# M16_IMPORTS, the platform's imports by ordinal.
# HEADERS declare the exports (and the data image) for the thunk generator, which is compiled
# for the host from the same declarations; DATA_SOURCES define the data image. A module without
# one starts its data segment with Windows' 16 bytes of instance data.
find_program(M16_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(M16_AS NAMES as REQUIRED)
find_program(M16_LD NAMES ld REQUIRED)
find_program(M16_NM NAMES nm REQUIRED)
find_program(M16_OBJDUMP NAMES objdump REQUIRED)
find_program(M16_AR NAMES ar REQUIRED)

# The 16-bit target support (target m16): its run time, its C library routines, its imports. The
# 16-bit compile's headers are its own and the Windows API that both builds share (win16_api):
# the stand-in's forms of far memory and far calls are not on the path.
get_target_property(M16_PLATFORM_DIR m16 SOURCE_DIR)
get_target_property(m16_own_includes m16 INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(m16_api_includes win16_api INTERFACE_INCLUDE_DIRECTORIES)
set(M16_INCLUDES ${m16_own_includes} ${m16_api_includes})
set(M16_IMPORTS ${M16_PLATFORM_DIR}/imports.def)
# -march=i386: Windows 3.1 runs on a 386, and clang's default for 16-bit code is a later
# processor. -fno-delete-null-pointer-checks: offset 0 of a segment, DS's too, is an address like
# any other. Functions start where the one before ends (their alignment took 900 bytes of the
# one code segment, for no speed measured), but loops stay aligned: the prefixed 16-bit code is
# decoded from its bytes, and Run Command took 9 to 10 ns a byte with its loop unaligned against
# 6.7 aligned.
set(M16_FLAGS -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-stack-protector -fno-jump-tables
    -fno-delete-null-pointer-checks -O2 -mllvm -align-all-functions=1 -Wall -Wextra -Werror
    -Wshadow -Wnon-virtual-dtor)

# Compiles one C++ source for 16-bit segments, with the 16-bit target's headers.
function(m16_compile source object)
    cmake_parse_arguments(arg "" "" "INCLUDES;OPTIONS" ${ARGN})
    set(includes "")
    foreach(dir IN LISTS M16_INCLUDES arg_INCLUDES)
        list(APPEND includes -I${dir})
    endforeach()
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
    add_custom_command(OUTPUT ${object}
        COMMAND ${M16_CLANGXX} ${M16_FLAGS} ${arg_OPTIONS} ${includes} -MD -MF ${object}.d
                -c ${source} -o ${object}
        DEPENDS ${source} DEPFILE ${object}.d
        COMMENT "16-bit compile of ${shown}" VERBATIM)
endfunction()

function(win16_ne_module)
    cmake_parse_arguments(arg "" "NAME;DEF;OUT;DATA_IMAGE"
        "SOURCES;SMALL_SOURCES;INCLUDES;HEADERS;DATA_SOURCES" ${ARGN})
    set(dir ${CMAKE_BINARY_DIR}/win16/${arg_NAME}.dir)
    set(objects "")
    foreach(source IN LISTS arg_SOURCES)
        string(REPLACE "/" "_" flat "${source}")
        set(size_options "")
        if(source IN_LIST arg_SMALL_SOURCES)
            set(size_options -Os)
        endif()
        m16_compile(${PROJECT_SOURCE_DIR}/${source} ${dir}/${flat}.o INCLUDES ${arg_INCLUDES}
            OPTIONS ${size_options})
        list(APPEND objects ${dir}/${flat}.o)
    endforeach()
    # Its one routine is the editor's wvsprintf, which no frame runs.
    m16_compile(${M16_PLATFORM_DIR}/platform16.cpp ${dir}/platform16.o OPTIONS -Os)
    # Its own loops must not become calls to the routines they define.
    m16_compile(${M16_PLATFORM_DIR}/libc.cpp ${dir}/libc.o OPTIONS -fno-builtin)

    # The generator's tables: each export with its C++ type, each platform routine that
    # imports.def gives widths, and the data image, written by the build's reader of .def files.
    set(generator m16thunks_${arg_NAME})
    set(tables_options thunk-tables ${arg_DEF} --imports ${M16_IMPORTS}
        --out ${dir}/routine_tables.cpp)
    foreach(header IN LISTS arg_HEADERS)
        list(APPEND tables_options --header ${header})
    endforeach()
    if(arg_DATA_IMAGE)
        list(APPEND tables_options --data-image ${arg_DATA_IMAGE})
    endif()
    add_custom_command(OUTPUT ${dir}/routine_tables.cpp
        COMMAND moddef ${tables_options}
        DEPENDS moddef ${arg_DEF} ${M16_IMPORTS}
        COMMENT "Reading the module definition of ${arg_NAME} for its thunks" VERBATIM)
    add_executable(${generator} ${PROJECT_SOURCE_DIR}/tools/m16thunks/m16thunks.cpp
        ${dir}/routine_tables.cpp ${arg_DATA_SOURCES})
    target_include_directories(${generator} PRIVATE ${PROJECT_SOURCE_DIR}/tools/m16thunks
        ${arg_INCLUDES})
    target_link_libraries(${generator} PRIVATE win16 module_definition)

    # The private stacks' sizes, for the run time and the thunks.
    add_custom_command(OUTPUT ${dir}/stack_layout.inc
        COMMAND ${generator} --layout ${dir}/stack_layout.inc
        DEPENDS ${generator} COMMENT "Writing the private stacks' layout of ${arg_NAME}" VERBATIM)
    add_custom_command(OUTPUT ${dir}/runtime.o
        COMMAND ${M16_AS} --32 -I ${M16_PLATFORM_DIR} -I ${dir} -o ${dir}/runtime.o
                ${M16_PLATFORM_DIR}/runtime.S
        DEPENDS ${M16_PLATFORM_DIR}/runtime.S ${M16_PLATFORM_DIR}/private_stack.inc
                ${dir}/stack_layout.inc
        COMMENT "Assembling the 16-bit run time for ${arg_NAME}" VERBATIM)
    # The platform's routines as an archive, so that a module links in only those it calls (and
    # imports nothing for the rest).
    add_custom_command(OUTPUT ${dir}/platform16.a
        COMMAND ${CMAKE_COMMAND} -E rm -f ${dir}/platform16.a
        COMMAND ${M16_AR} rcs ${dir}/platform16.a ${dir}/platform16.o ${dir}/libc.o
        DEPENDS ${dir}/platform16.o ${dir}/libc.o VERBATIM)
    list(APPEND objects ${dir}/runtime.o)

    # The code without its thunks, and the names it leaves for the thunks to define.
    add_custom_command(OUTPUT ${dir}/code.o ${dir}/undefined.txt
        COMMAND ${M16_LD} -m elf_i386 -r -o ${dir}/code.o ${objects} ${dir}/platform16.a
        COMMAND sh -c "${M16_NM} -u ${dir}/code.o | awk '{ print $2 }' > ${dir}/undefined.txt"
        DEPENDS ${objects} ${dir}/platform16.a
        COMMENT "Merging the 16-bit objects of ${arg_NAME}" VERBATIM)

    add_custom_command(OUTPUT ${dir}/thunks.s
        COMMAND ${generator} --def ${arg_DEF} --imports ${M16_IMPORTS}
                --undefined ${dir}/undefined.txt --out ${dir}/thunks.s
        DEPENDS ${generator} ${arg_DEF} ${M16_IMPORTS} ${dir}/undefined.txt
        COMMENT "Generating the thunks of ${arg_NAME}" VERBATIM)
    add_custom_command(OUTPUT ${arg_OUT}
        COMMAND ${M16_AS} --32 -I ${M16_PLATFORM_DIR} -I ${dir} -o ${dir}/thunks.o ${dir}/thunks.s
        COMMAND ${M16_LD} -m elf_i386 -r -o ${arg_OUT} ${dir}/code.o ${dir}/thunks.o
        COMMAND ${CMAKE_COMMAND} -DOBJECT=${arg_OUT} -DNM=${M16_NM} -DOBJDUMP=${M16_OBJDUMP}
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckNeObject.cmake
        DEPENDS ${dir}/thunks.s ${dir}/code.o ${dir}/stack_layout.inc
                ${PROJECT_SOURCE_DIR}/cmake/CheckNeObject.cmake
        COMMENT "Linking the 16-bit object ${arg_OUT}" VERBATIM)
    add_custom_target(${arg_NAME}_object ALL DEPENDS ${arg_OUT})
endfunction()

# Writes to `out` the module definition `def` with only the exports named in ARGN: a module
# whose 16-bit build carries a part of its exports, at the same ordinals.
function(m16_select_exports def out)
    add_custom_command(OUTPUT ${out}
        COMMAND moddef subset ${def} --out ${out} ${ARGN}
        DEPENDS moddef ${def}
        COMMENT "Selecting the 16-bit exports of ${def}" VERBATIM)
endfunction()
