# How the Windows program is compiled and linked: small enough to ship in
# 128 KiB, and the same bytes from any checkout in any folder.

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

# Pieces of libstdc++ the program defines itself. They live here, not with
# the program's code, because only this compact link needs them: each takes
# the place of a library object file that would bring in far more than it
# serves, and each source says which. The error exits throw std::bad_alloc
# themselves, so that one source is compiled with exceptions.
set(compact_runtime_dir ${CMAKE_CURRENT_LIST_DIR}/compact_runtime)
add_library(quolbe_compact_runtime OBJECT
    ${compact_runtime_dir}/terminate_handler.cpp
    ${compact_runtime_dir}/library_error_exits.cpp)
target_link_libraries(quolbe_compact_runtime PRIVATE quolbe_compact_code quolbe_warnings)
set_source_files_properties(${compact_runtime_dir}/library_error_exits.cpp
    PROPERTIES COMPILE_OPTIONS -fexceptions)

# The link: unused sections dropped, symbols stripped (section names kept
# whole, as the tools expect ".eh_frame"), no time stamp in the header.
add_library(quolbe_compact_link INTERFACE)
target_link_options(quolbe_compact_link INTERFACE
    -Wl,--gc-sections -s -Wl,--enable-long-section-names -Wl,--no-insert-timestamp)
