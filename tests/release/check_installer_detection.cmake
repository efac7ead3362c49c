# The program asks Windows for no execution level, so Windows treats it as a
# legacy program, and its installer detection elevates such a program at
# start when its file name holds one of these words. The program must start
# with the user's own rights: it elevates itself only for a per-machine
# installation.
# Arguments: EXE.
get_filename_component(name ${EXE} NAME)
string(TOLOWER "${name}" lowered)
foreach(word setup install update patch)
    string(FIND "${lowered}" "${word}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${name} holds \"${word}\": Windows would elevate it at start")
    endif()
endforeach()
message(STATUS "${name} holds none of setup, install, update, patch")
