# Writes an input of the ne_damage target that turns the NE file's start-up routine into a jump
# to itself (EB FE), so that loading the file never returns: the input on which the target must
# report a hang. cmake -DNEDUMP=nedump -DNE_FILE=file -DOUT=input -P hanging_start_up.cmake. The
# routine's place is read from the file itself (its start-up CS:IP and where that segment lies),
# so that the input follows every change of the module's layout.
execute_process(COMMAND ${NEDUMP} ${NE_FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
string(REGEX MATCH "start-up CS:IP ([0-9]+):0x([0-9A-F]+)" entry "${dump}")
set(segment ${CMAKE_MATCH_1})
set(ip ${CMAKE_MATCH_2})
string(REGEX MATCH "\n  ${segment}: file 0x([0-9A-F]+)," place "${dump}")
set(segment_at ${CMAKE_MATCH_1})
if(NOT status EQUAL 0 OR entry STREQUAL "" OR place STREQUAL "")
    message(FATAL_ERROR "${NE_FILE}: no start-up routine found in nedump's output")
endif()
file(SIZE ${NE_FILE} size)
math(EXPR routine "0x${segment_at} + 0x${ip}")

# One damage as the target reads it: a 24-bit place, low byte first, taken modulo twice the
# file's size, then the byte written there. CMake writes no zero byte, so the place is given as
# one of its equals modulo 2 * size whose three bytes are all nonzero.
set(damages "")
foreach(offset 0 1)
    math(EXPR wanted "${routine} + ${offset}")
    foreach(turn RANGE 0 100)
        math(EXPR place "${wanted} + ${turn} * 2 * ${size}")
        math(EXPR b0 "${place} & 0xFF")
        math(EXPR b1 "(${place} >> 8) & 0xFF")
        math(EXPR b2 "(${place} >> 16) & 0xFF")
        if(NOT b0 EQUAL 0 AND NOT b1 EQUAL 0 AND NOT b2 EQUAL 0 AND place LESS 16777216)
            break()
        endif()
    endforeach()
    if(offset EQUAL 0)
        set(byte 235)  # EB: jmp short
    else()
        set(byte 254)  # FE: -2, back to itself
    endif()
    list(APPEND damages ${b0} ${b1} ${b2} ${byte})
endforeach()
string(ASCII ${damages} input)
file(WRITE ${OUT} "${input}")
