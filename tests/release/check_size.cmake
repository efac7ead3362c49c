# The program as the build leaves it is stripped, and fits in LIMIT bytes:
# the figure checked is the one that ships.
# Arguments: EXE, STRIP (binutils' strip for the target), LIMIT.
file(SIZE ${EXE} size)
message(STATUS "${EXE}: ${size} bytes, limit ${LIMIT}")

# A copy stripped once more must not shrink: nothing is left to strip.
get_filename_component(folder ${EXE} DIRECTORY)
set(copy ${folder}/size_check_stripped_copy.exe)
execute_process(COMMAND ${STRIP} -o ${copy} ${EXE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${EXE}")
endif()
file(SIZE ${copy} strippedSize)
file(REMOVE ${copy})
if(strippedSize LESS size)
    message(FATAL_ERROR "not stripped: ${strippedSize} bytes once stripped")
endif()

if(size GREATER LIMIT)
    math(EXPR over "${size} - ${LIMIT}")
    message(FATAL_ERROR "${size} bytes: ${over} over the limit of ${LIMIT}")
endif()
