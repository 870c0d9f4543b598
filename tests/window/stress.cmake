# The fault suite (label "stress"): the real window against bad input, faulty and hostile
# modules and a pulled adapter. VARNEK_STRESS_SCALE (a fraction, 1 when unset) cuts the
# repetitions and the flood's length, so the sanitizer runs stay short.
varnek_add_protocol_test(tst_fault_fields stress)

foreach(_fault_test tst_fault_simulator tst_fault_far_end)
    varnek_add_protocol_test(${_fault_test} stress TIMEOUT 300)
    target_compile_definitions(${_fault_test} PRIVATE VARNEK_SIM_PATH="$<TARGET_FILE:varnek-sim>")
    add_dependencies(${_fault_test} varnek-sim)
endforeach()
