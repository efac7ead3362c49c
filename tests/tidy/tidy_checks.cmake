# Static analysis of the program's own code and of the layer with Debian's
# clang-tidy-14 and the repository's .clang-tidy, natively and against the
# real Windows headers (mingw-w64's, for i686-w64-mingw32): one ctest test
# for each source and target, so that they run side by side and a finding
# fails the test of its source, naming its file:line. The build step
# compiles every source of the Windows program with clang-14, the project's
# warnings as errors: the shipped program stays GCC's, and this keeps it
# clang's too.
find_program(QUOLBE_CLANG_TIDY clang-tidy-14 REQUIRED)
find_program(QUOLBE_CLANG clang++-14 REQUIRED)
find_program(QUOLBE_MINGW_GXX i686-w64-mingw32-g++-win32 REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/warnings.cmake)

# The sources of a target, with their full paths.
function(quolbe_sources_of target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(directory ${target} SOURCE_DIR)
    set(paths "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.cpp$")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE)
            list(APPEND paths ${source})
        endif()
    endforeach()
    set(${out} ${paths} PARENT_SCOPE)
endfunction()

quolbe_sources_of(quolbe_core program_sources)
list(APPEND program_sources ${QUOLBE_ENTRY_SOURCE})
file(GLOB runtime_sources ${PROJECT_SOURCE_DIR}/runtime/*.cpp)
set(layer_sources "")
foreach(target win32_layer win32_layer_entry crt_argument_text QuolbeChannel)
    quolbe_sources_of(${target} sources)
    list(APPEND layer_sources ${sources})
endforeach()
list(REMOVE_ITEM layer_sources ${program_sources})
list(REMOVE_DUPLICATES layer_sources)

# The Windows program's compile, as the shipped one's (cmake/compact_program.cmake,
# CMakeLists.txt) but with clang: the -win32 compilers' C++ library, and
# clang's own built-in headers in place of GCC's.
execute_process(COMMAND ${QUOLBE_MINGW_GXX} -print-file-name=include
    OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${QUOLBE_CLANG} -print-resource-dir
    OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
cmake_path(ABSOLUTE_PATH gcc_include NORMALIZE)
cmake_path(GET gcc_include PARENT_PATH gcc_dir)
cmake_path(APPEND gcc_dir ../../../../i686-w64-mingw32/include OUTPUT_VARIABLE mingw_include)
cmake_path(NORMAL_PATH mingw_include)
set(windows_flags
    --target=i686-w64-mingw32 -nostdinc
    -isystem ${gcc_include}/c++ -isystem ${gcc_include}/c++/i686-w64-mingw32
    -isystem ${gcc_include}/c++/backward -isystem ${clang_resources}/include
    -isystem ${mingw_include}
    -std=c++20 -Os -DNDEBUG -I${PROJECT_SOURCE_DIR}
    -DUNICODE -D_UNICODE -DNOMINMAX -D_WIN32_WINNT=0x0501 -DWINVER=0x0501
    -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -fno-exceptions -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
# Natively, through the layer, whose headers are system headers for the
# program and the layer's own for its sources.
set(native_flags -std=c++20 -I${PROJECT_SOURCE_DIR})
set(program_native_flags ${native_flags} -isystem ${PROJECT_SOURCE_DIR}/win32_layer/include)
set(layer_native_flags ${native_flags} -I${PROJECT_SOURCE_DIR}/win32_layer/include)
set(clang_warnings ${QUOLBE_WARNINGS} ${QUOLBE_CXX_WARNINGS})

# The one source compiled with exceptions (cmake/compact_program.cmake).
set_source_files_properties(${PROJECT_SOURCE_DIR}/runtime/bad_alloc_exit.cpp
    PROPERTIES QUOLBE_WINDOWS_FLAGS -fexceptions)

# clang's compile of each Windows source, in the build step.
set(objects "")
foreach(source IN LISTS program_sources runtime_sources)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
    set(object ${CMAKE_BINARY_DIR}/tidy/windows/${name}.o)
    get_source_file_property(own_flags ${source} QUOLBE_WINDOWS_FLAGS)
    cmake_path(GET object PARENT_PATH object_dir)
    add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
        COMMAND ${QUOLBE_CLANG} ${windows_flags} $<$<BOOL:${own_flags}>:${own_flags}>
                ${clang_warnings}
                -MD -MF ${object}.d -c ${source} -o ${object}
        DEPENDS ${source} DEPFILE ${object}.d
        COMMENT "clang for Windows: ${name}" VERBATIM)
    list(APPEND objects ${object})
endforeach()
add_custom_target(clang_windows_compile ALL DEPENDS ${objects})

# quolbe_tidy_command(OUT SOURCE FLAGS...): the check of one source.
function(quolbe_tidy_command out source)
    set(${out} ${QUOLBE_CLANG_TIDY} --quiet --header-filter=^${PROJECT_SOURCE_DIR}/
        ${source} -- ${ARGN} ${clang_warnings} PARENT_SCOPE)
endfunction()

# quolbe_tidy_tests(TARGET SOURCES FLAGS): a test tidy_TARGET:FILE for each.
function(quolbe_tidy_tests target sources flags)
    foreach(source IN LISTS sources)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
        set(own_flags "")
        if(target STREQUAL "windows")
            get_source_file_property(own_flags ${source} QUOLBE_WINDOWS_FLAGS)
        endif()
        quolbe_tidy_command(command ${source} ${flags} $<$<BOOL:${own_flags}>:${own_flags}>)
        add_test(NAME tidy_${target}:${name} COMMAND ${command})
        set_tests_properties(tidy_${target}:${name} PROPERTIES LABELS tidy)
    endforeach()
endfunction()

quolbe_tidy_tests(native "${program_sources}" "${program_native_flags}")
quolbe_tidy_tests(native "${layer_sources}" "${layer_native_flags}")
quolbe_tidy_tests(windows "${program_sources};${runtime_sources}" "${windows_flags}")

# The check's twins: a source in which it finds nothing, and with one define
# a finding of one class of the checks that .clang-tidy takes, which the
# check must report as an error, with the check's name. A class dropped
# from Checks fails its twin, and every twin fails when WarningsAsErrors no
# longer takes every check.
# case | the fixture's define, less QUOLBE_TIDY_ | the check that reports it
set(tidy_twins
    "bugprone|BUGPRONE|bugprone-integer-division"
    "cert|CERT|cert-dcl16-c"
    "clang_analyzer|CLANG_ANALYZER|clang-analyzer-core.uninitialized.UndefReturn"
    "concurrency|CONCURRENCY|concurrency-mt-unsafe"
    "misc|MISC|misc-non-private-member-variables-in-classes"
    "performance|PERFORMANCE|performance-unnecessary-value-param"
    "portability|PORTABILITY|portability-simd-intrinsics"
    "init_variables|INIT_VARIABLES|cppcoreguidelines-init-variables"
    "member_init|MEMBER_INIT|cppcoreguidelines-pro-type-member-init"
    "const_params_in_decls|CONST_PARAMS_IN_DECLS|readability-avoid-const-params-in-decls"
    "const_return_type|CONST_RETURN_TYPE|readability-const-return-type"
    "member_function_const|MEMBER_FUNCTION_CONST|readability-make-member-function-const"
    "non_const_parameter|NON_CONST_PARAMETER|readability-non-const-parameter")
set(tidy_fixture ${CMAKE_CURRENT_LIST_DIR}/tidy_fixture.cpp)
foreach(twin IN LISTS tidy_twins)
    string(REPLACE "|" ";" twin "${twin}")
    list(GET twin 0 case)
    list(GET twin 1 define)
    list(GET twin 2 check)
    string(REPLACE "." "\\." check_pattern "${check}")
    quolbe_tidy_command(command ${tidy_fixture} ${program_native_flags} -DQUOLBE_TIDY_${define})
    add_test(NAME tidy_refuses_${case}
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release/expect_refusal.sh
                "\\[${check_pattern},-warnings-as-errors\\]" ${command})
    set_tests_properties(tidy_refuses_${case} PROPERTIES LABELS tidy)
endforeach()

# The scripts beside the program: every shell script through shellcheck,
# every Python file through pyflakes (tests/lint/lint.py), each with its
# twin, the same check on a sample with one finding, which it must refuse.
set(lint ${PROJECT_SOURCE_DIR}/tests/lint)
foreach(kind shell python)
    add_test(NAME lint_${kind} COMMAND /usr/bin/python3 -B ${lint}/lint.py ${kind} ${PROJECT_SOURCE_DIR})
    set_tests_properties(lint_${kind} PROPERTIES LABELS tidy)
endforeach()
# kind | what the check must say of its sample
set(lint_twins
    "shell|unquoted\\.sh:5:4: .*\\[SC2086\\]"
    "python|unused_import\\.py:2:1: 'os' imported but unused")
foreach(twin IN LISTS lint_twins)
    string(REPLACE "|" ";" twin "${twin}")
    list(GET twin 0 kind)
    list(GET twin 1 refusal)
    add_test(NAME lint_${kind}_refuses_its_sample
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release/expect_refusal.sh "${refusal}"
                /usr/bin/python3 -B ${lint}/lint.py ${kind} ${lint}/fixtures/${kind})
    set_tests_properties(lint_${kind}_refuses_its_sample PROPERTIES LABELS tidy)
endforeach()
