# The fault suite (label "stress"): the real window against bad input, faulty and hostile
# modules and a pulled adapter. VARNEK_STRESS_SCALE (a fraction, 1 when unset) cuts the
# repetitions and the flood's length, so the sanitizer runs stay short.
varnek_add_protocol_test(tst_fault_fields stress)

varnek_add_protocol_test(tst_fault_simulator stress TIMEOUT 300)
target_compile_definitions(tst_fault_simulator PRIVATE VARNEK_SIM_PATH="$<TARGET_FILE:varnek-sim>")
add_dependencies(tst_fault_simulator varnek-sim)
