# Data access: connections, tables, data sources, against real SQLite files.
add_library(data_test_support STATIC datasupport/TestDb.h datasupport/TestDb.cpp)
target_include_directories(data_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/datasupport)
target_link_libraries(data_test_support PUBLIC test_support SQLite::SQLite3)

tolvane_test(tst_table SOURCES tst_table.cpp LIBS data_test_support)
tolvane_test(tst_locking SOURCES tst_locking.cpp LIBS data_test_support)
tolvane_test(tst_input SOURCES tst_input.cpp LIBS data_test_support)
tolvane_test(tst_connection SOURCES tst_connection.cpp LIBS data_test_support)
tolvane_test(tst_datasource SOURCES tst_datasource.cpp LIBS data_test_support)
tolvane_test(tst_sql_statements SOURCES tst_sql_statements.cpp LIBS data_test_support)
tolvane_test(tst_record_window SOURCES tst_record_window.cpp)
