# Figures of the protocol log view: the cost of one reply appended to short and long logs and lines.
varnek_add_benchmark(NAME bench_log_view SOURCES bench_log_view.cpp LIBS varnek_controls Qt6::Widgets)
