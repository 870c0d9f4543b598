# The small controls of the main window: circle shape, glyph button, up-down, picture.
varnek_add_test(NAME tst_widgets SOURCES tst_widgets.cpp LIBS varnek_controls LABELS gui)
