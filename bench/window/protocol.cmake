# Figures of the main window's protocol paths against the module simulator (run from a
# Release build): frame cost, download rate, polling rate, processor use while waiting.
varnek_add_benchmark(NAME bench_protocol SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_protocol.cpp
    LIBS varnek_window Qt6::Test)
target_include_directories(bench_protocol PRIVATE
    $<TARGET_PROPERTY:varnek_window,BINARY_DIR>/varnek_window_autogen/include ${CMAKE_SOURCE_DIR}/tests/window)
target_compile_definitions(bench_protocol PRIVATE VARNEK_SIM_PATH="$<TARGET_FILE:varnek-sim>")
add_dependencies(bench_protocol varnek-sim)
# ui_main.h is the window library's, generated there; nothing to generate here.
set_target_properties(bench_protocol PROPERTIES AUTOUIC OFF)

# The same paths through the real libftdi1 on an emulated chip, with a stated cost per transfer.
varnek_add_benchmark(NAME bench_usb SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_usb.cpp
    LIBS varnek_window varnek_sim varnek_usb_emulation)
target_include_directories(bench_usb PRIVATE
    $<TARGET_PROPERTY:varnek_window,BINARY_DIR>/varnek_window_autogen/include ${CMAKE_SOURCE_DIR}/tests/window)
set_target_properties(bench_usb PROPERTIES AUTOUIC OFF)
