# The grid against Qt's own table view: first paint, Ctrl+End, memory, edits.
add_executable(bench_grid GridBench.cpp)
target_link_libraries(bench_grid PRIVATE platform bench_fixtures Qt6::Sql Qt6::Test SQLite::SQLite3)
