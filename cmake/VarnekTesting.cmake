# varnek_add_test: one QtTest executable registered with CTest.
#   varnek_add_test(NAME tst_x SOURCES a.cpp LIBS varnek_link LABELS unit [TIMEOUT s] [ENVIRONMENT K=V ...])
# Every test runs offscreen, links libftdi1 over the emulated USB bus, and gets an adapter directory of its own (its own
# XDG_RUNTIME_DIR), so tests running in parallel never see each other's virtual adapters.
# varnek_test_run_dir: a test's own runtime folder (its XDG_RUNTIME_DIR), made private.
#   varnek_test_run_dir(tst_x out_variable)
# It holds the virtual adapters' Unix sockets, whose paths the kernel limits to 107 bytes: in a
# deep build folder (a Debian package build's) the folder moves to a short one below /tmp, named
# after the build folder so that two builds never share it.
function(varnek_test_run_dir name out)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/run/${name}")
    string(LENGTH "${dir}" length)
    if(length GREATER 64)
        string(MD5 build_hash "${CMAKE_BINARY_DIR}")
        string(SUBSTRING "${build_hash}" 0 12 build_hash)
        set(root "/tmp/varnek-tests-${build_hash}")
        file(MAKE_DIRECTORY "${root}")
        file(CHMOD "${root}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        set(dir "${root}/${name}")
    endif()
    file(MAKE_DIRECTORY "${dir}")
    file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(${out} "${dir}" PARENT_SCOPE)
endfunction()

function(varnek_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    # Tests never reach the machine's USB: libftdi1 runs on the emulated chips.
    set_target_properties(${T_NAME} PROPERTIES VARNEK_EMULATED_USB ON)
    varnek_test_run_dir(${T_NAME} _run_dir)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${_run_dir};${T_ENVIRONMENT}")
endfunction()

# varnek_add_benchmark: one Google Benchmark executable (not part of the test suite).
function(varnek_add_benchmark)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_LIBS})
    set_target_properties(${B_NAME} PROPERTIES VARNEK_EMULATED_USB ON)
endfunction()
