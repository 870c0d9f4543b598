# Tests of the main window's layout and operator handlers: the form as laid out, adapter
# discovery and the connection's lifecycle, the I/O panel's toggles; with a real module
# simulator, discovery following an unplug and a replug.
set(_form_dir ${CMAKE_CURRENT_LIST_DIR})

# The tests reach the controls through the window's generated ui_main.h.
# A test whose source is still being written is left out, so the tree always configures.
function(varnek_add_form_test name labels)
    if(NOT EXISTS ${_form_dir}/${name}.cpp)
        return()
    endif()
    varnek_add_test(NAME ${name} SOURCES ${_form_dir}/${name}.cpp
        LIBS varnek_window varnek_link_testing LABELS ${labels} ${ARGN})
    target_include_directories(${name} PRIVATE
        $<TARGET_PROPERTY:varnek_window,BINARY_DIR>/varnek_window_autogen/include ${_form_dir})
    # ui_main.h is the window's, generated with it: the tests have no form of their own.
    set_target_properties(${name} PROPERTIES AUTOUIC OFF)
endfunction()

varnek_add_form_test(tst_form gui)
varnek_add_form_test(tst_discovery gui)
varnek_add_form_test(tst_io_panel gui)
varnek_add_form_test(tst_discovery_sim e2e)
if(TARGET varnek-sim AND TARGET tst_discovery_sim)
    target_compile_definitions(tst_discovery_sim PRIVATE VARNEK_SIM_PATH="$<TARGET_FILE:varnek-sim>")
    add_dependencies(tst_discovery_sim varnek-sim)
endif()
