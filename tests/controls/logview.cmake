# Tests of the protocol log view: its pure line and row bookkeeping, and the widget itself.
varnek_add_test(NAME tst_log_lines SOURCES tst_log_lines.cpp LIBS varnek_controls LABELS unit)
varnek_add_test(NAME tst_log_view SOURCES tst_log_view.cpp LIBS varnek_controls LABELS gui)
