# Tests of the main window's protocol handlers: commands and the frame on the wire, the
# snapshot wait, replies and the snapshot, the poll, the download, and end to end against
# the module simulator.
set(_protocol_dir ${CMAKE_CURRENT_LIST_DIR})

# The tests reach the controls through the window's generated ui_main.h.
function(varnek_add_protocol_test name labels)
    varnek_add_test(NAME ${name} SOURCES ${_protocol_dir}/${name}.cpp
        LIBS varnek_window varnek_link_testing LABELS ${labels} ${ARGN})
    target_include_directories(${name} PRIVATE
        $<TARGET_PROPERTY:varnek_window,BINARY_DIR>/varnek_window_autogen/include ${_protocol_dir})
endfunction()

varnek_add_protocol_test(tst_commands gui)
varnek_add_protocol_test(tst_commands_wait gui)
varnek_add_protocol_test(tst_replies gui)
varnek_add_protocol_test(tst_poll gui)
varnek_add_protocol_test(tst_download gui)

# End to end: the simulator runs as a process of its own.
varnek_add_protocol_test(tst_protocol_e2e e2e TIMEOUT 300)
target_compile_definitions(tst_protocol_e2e PRIVATE VARNEK_SIM_PATH="$<TARGET_FILE:varnek-sim>")
add_dependencies(tst_protocol_e2e varnek-sim)

# The I/O panel as drawn, at 100 % and at 200 % display scaling.
varnek_add_protocol_test(tst_board_picture gui)
add_test(NAME tst_board_picture_scale2 COMMAND tst_board_picture)
get_test_property(tst_board_picture ENVIRONMENT _board_picture_environment)
set_tests_properties(tst_board_picture_scale2 PROPERTIES
    LABELS gui TIMEOUT 120 ENVIRONMENT "${_board_picture_environment};QT_SCALE_FACTOR=2")

# Through the real libftdi1 and emulated FTDI chips whose wire runs into the module logic.
varnek_add_protocol_test(tst_hardware_emulated hardware-emulated TIMEOUT 300)
target_link_libraries(tst_hardware_emulated PRIVATE varnek_sim varnek_usb_emulation)
# ui_main.h comes from the window's own build, as for the fixture headers above.
set_source_files_properties(${_protocol_dir}/tst_hardware_emulated.cpp PROPERTIES SKIP_AUTOUIC ON)
