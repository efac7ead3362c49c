# How the Windows program is compiled and linked: small enough to ship in
# 128 KiB, the same bytes from any checkout in any folder, and protected as
# a program that runs elevated must be.

# What the release check of each function's protections reads
# (tests/release/check_function_protections.py): the command that compiled
# each object (of the targets made from here on, and of quolbe_core, made
# before), and every file that the link of each program it checks read
# (below).
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set_property(TARGET quolbe_core PROPERTY EXPORT_COMPILE_COMMANDS ON)

# The program's own code (quolbe_core and the entry point).
# - C++20, so that std::wstring's members are instantiated where they are
#   used: up to C++17 libstdc++ declares them extern and the link takes its
#   whole precompiled std::wstring.
# - No exception tables: the program catches nothing, so an exception never
#   has to pass through its frames. The unwinder stops at the first of them
#   and std::terminate ends the process, as it would with the tables.
# - A section for each function and datum, for the link's --gc-sections.
add_library(quolbe_compact_code INTERFACE)
target_compile_features(quolbe_compact_code INTERFACE cxx_std_20)
target_compile_options(quolbe_compact_code INTERFACE
    -fno-exceptions -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
target_link_libraries(quolbe_compact_code INTERFACE quolbe_protections)

# What protects the program, which runs elevated from whatever folder the
# user saved it in. Each is read back from the file by
# tests/release/read_pe.py, on the shipped and on the signed program.
# - ASLR (--dynamicbase, with the base relocations kept) and DEP
#   (--nxcompat): binutils' defaults, named so that no change of default
#   drops them.
# - NO_SEH (--no-seh): the image has no structured exception handler of its
#   own, so that on 32-bit x86 Windows calls none of it through an SEH
#   record on the stack, which an overrun may have overwritten. This holds
#   because nothing of the program or of its runtime writes fs:[0], where a
#   handler is put: GCC's i686 C++ exceptions unwind with DWARF tables, not
#   SEH, and the C runtime's top-level filter is set with
#   SetUnhandledExceptionFilter, which is no SEH record. Code that installs
#   a handler would break it (mingw-w64's __try1, hand-written fs:[0] code,
#   a library built with SEH exceptions): Windows would refuse to call that
#   handler. The release test refuses such an image by the write it finds.
# - Terminal-server aware (--tsaware): Remote Desktop Services give the
#   program none of their measures for programs older than they are (a
#   Windows folder of each user's own, changes to the registry), which it
#   does not need.
# - Stack buffer checks (-fstack-protector-strong on every object compiled
#   for the program, and on the link): a function with an array or an
#   address-taken local checks a canary before it returns, and an overrun
#   ends the process there instead of returning through a saved return
#   address it overwrote. The guard and the ends of a failed check are the
#   program's own (runtime/stack_protector.cpp says why), not
#   libssp's. The precompiled runtime (mingw-w64's C start-up, libstdc++,
#   libgcc) is not rebuilt and has no such checks.
# - _FORTIFY_SOURCE=2: mingw-w64 10's string.h and stdio.h honour it, with
#   GCC's builtins and libssp's checked copies (linked statically; no DLL),
#   which end as a failed stack check does: a memcpy, memmove, memset,
#   strcpy, strcat or sprintf into a buffer whose size the compiler knows is
#   checked against that size at run time. It needs optimisation (every
#   build type but Debug). Its wcscpy and wcscat call wcscpy_s and wcscat_s,
#   which XP's msvcrt.dll lacks: the import check refuses a program that
#   uses those two.
# - No Control Flow Guard: GCC 12 emits no guard checks (it has no
#   -mguard=cf), and mingw-w64 10's runtime has no load-configuration
#   directory with the guard's tables, without which Windows applies no CFG.
#   The image has no load-configuration directory at all.
add_library(quolbe_protections INTERFACE)
target_compile_options(quolbe_protections INTERFACE -fstack-protector-strong)
target_compile_definitions(quolbe_protections INTERFACE _FORTIFY_SOURCE=2)
target_link_options(quolbe_protections INTERFACE -fstack-protector-strong
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-seh -Wl,--tsaware)

# Pieces of libstdc++ and of libssp the program defines itself, in runtime/:
# only this link needs them, as each takes the place of a library object file
# that would bring in far more than it serves, or imports that the program
# must not make, and each source says which. The exit that throws
# std::bad_alloc is the one source compiled with exceptions.
set(compact_runtime_dir ${PROJECT_SOURCE_DIR}/runtime)
add_library(quolbe_compact_runtime OBJECT
    ${compact_runtime_dir}/terminate_handler.cpp
    ${compact_runtime_dir}/library_error_exits.cpp
    ${compact_runtime_dir}/bad_alloc_exit.cpp
    ${compact_runtime_dir}/stack_protector.cpp)
target_link_libraries(quolbe_compact_runtime PRIVATE quolbe_compact_code quolbe_warnings)
set_source_files_properties(${compact_runtime_dir}/bad_alloc_exit.cpp
    PROPERTIES COMPILE_OPTIONS -fexceptions)

# The link: unused sections dropped, symbols stripped (section names kept
# whole, as the tools expect ".eh_frame"), no time stamp in the header.
add_library(quolbe_compact_link INTERFACE)
target_link_options(quolbe_compact_link INTERFACE
    -Wl,--gc-sections -s -Wl,--enable-long-section-names -Wl,--no-insert-timestamp)


# quolbe_record_link_inputs(TARGET...): each program's link lists every file
# that it reads, objects, libraries and the toolchain's alike, in
# TARGET.inputs in the target's folder: the Makefile generator runs the link
# there, and the list names files as the link was given them, relative to it.
function(quolbe_record_link_inputs)
    foreach(target IN LISTS ARGN)
        get_target_property(folder ${target} BINARY_DIR)
        target_link_options(${target} PRIVATE "LINKER:--dependency-file=${folder}/${target}.inputs")
    endforeach()
endfunction()
