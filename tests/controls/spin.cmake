# Tests of the spin box TSpinEdit2, its arrow-button pair and the repeating arrow button.
varnek_add_test(NAME tst_spin_rules SOURCES tst_spin_rules.cpp LIBS varnek_controls LABELS unit)
varnek_add_test(NAME tst_spin_edit SOURCES tst_spin_edit.cpp LIBS varnek_controls LABELS gui)
varnek_add_test(NAME tst_spin_button SOURCES tst_spin_button.cpp LIBS varnek_controls LABELS gui)
