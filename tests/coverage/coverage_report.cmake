# The coverage of the code under FILTERS (regular expressions of paths) from
# the gcov counters under BUILD, with gcovr (GCOVR), written to OUTPUT:
#   lines.txt     each file's lines, covered and not, and the uncovered ones
#   branches.txt  the same for branches
#   summary.txt   one line, the whole's lines and branches, for test.sh
#   coverage.json gcovr's data, from which the two reports are made
# Branches that only an exception takes, or that the compiler made and no
# source line can reach, are not counted: the program catches nothing.
set(filter_options "")
foreach(filter IN LISTS FILTERS)
    list(APPEND filter_options --filter ${filter})
endforeach()
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
# The counters are searched for under BUILD alone: gcovr's default is ROOT
# as well, the whole checkout, where a Wine prefix of the win32 tier links
# to / (dosdevices/z:) and holds paths that come and go.
execute_process(
    COMMAND ${GCOVR} --root ${ROOT} --object-directory ${BUILD} ${filter_options}
            --exclude-throw-branches --exclude-unreachable-branches
            --json ${OUTPUT}/coverage.json --json-summary ${OUTPUT}/summary.json
            --txt ${OUTPUT}/lines.txt
            ${BUILD}
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${GCOVR} --root ${ROOT} --add-tracefile ${OUTPUT}/coverage.json
            --branches --txt ${OUTPUT}/branches.txt
    COMMAND_ERROR_IS_FATAL ANY)

# The percentages to a tenth, rounded down, so that they never read higher
# than what was counted.
file(READ ${OUTPUT}/summary.json summary)
set(parts "")
set(kinds line branch)
set(plurals lines branches)
foreach(kind plural IN ZIP_LISTS kinds plurals)
    string(JSON covered GET "${summary}" ${kind}_covered)
    string(JSON total GET "${summary}" ${kind}_total)
    if(total EQUAL 0)
        message(FATAL_ERROR "coverage_report: no ${kind} of the program was counted")
    endif()
    math(EXPR tenths "${covered} * 1000 / ${total}")
    math(EXPR whole "${tenths} / 10")
    math(EXPR tenth "${tenths} % 10")
    list(APPEND parts "${plural} ${whole}.${tenth} % (${covered} of ${total})")
endforeach()
list(JOIN parts ", " line)
file(WRITE ${OUTPUT}/summary.txt "${line}\n")
message("coverage_report: ${line}; per file: ${OUTPUT}/lines.txt, ${OUTPUT}/branches.txt")
