# Writes OUTPUT, a copy of SOURCE with the one place that holds the text in
# FROM_FILE replaced with the text in TO_FILE: a fault planted in the
# program's code for a twin (tests/native/CMakeLists.txt,
# tests/wine/CMakeLists.txt). The text must be there once: a source that no
# longer holds it stops the build, rather than leave a twin that plants
# nothing.
#   cmake -DSOURCE=... -DFROM_FILE=... -DTO_FILE=... -DOUTPUT=... -P plant_fault.cmake
file(READ ${SOURCE} text)
file(READ ${FROM_FILE} from)
file(READ ${TO_FILE} to)
string(FIND "${text}" "${from}" first)
string(FIND "${text}" "${from}" last REVERSE)
if(first EQUAL -1)
    message(FATAL_ERROR "plant_fault: ${SOURCE} no longer holds \"${from}\": its twin plants nothing")
endif()
if(NOT first EQUAL last)
    message(FATAL_ERROR "plant_fault: ${SOURCE} holds \"${from}\" more than once")
endif()
string(REPLACE "${from}" "${to}" planted "${text}")
file(WRITE ${OUTPUT} "${planted}")
