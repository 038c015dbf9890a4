# SPDX-License-Identifier: MIT
# A PostgreSQL server for the tests that need one: started before the first
# of them on a free port, stopped after the last, whether they pass or not.
set(TOLVANE_PG_STATE ${CMAKE_BINARY_DIR}/pg)
set(TOLVANE_PG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/server.sh)
add_test(NAME pg_server_start COMMAND bash ${TOLVANE_PG_SCRIPT} start ${TOLVANE_PG_STATE})
set_tests_properties(pg_server_start PROPERTIES FIXTURES_SETUP pg TIMEOUT 120)
add_test(NAME pg_server_stop COMMAND bash ${TOLVANE_PG_SCRIPT} stop ${TOLVANE_PG_STATE})
set_tests_properties(pg_server_stop PROPERTIES FIXTURES_CLEANUP pg TIMEOUT 120)

add_library(pg_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/PgServer.h ${CMAKE_CURRENT_LIST_DIR}/PgProvider.h ${CMAKE_CURRENT_LIST_DIR}/EvilSchema.h
                                   ${CMAKE_CURRENT_LIST_DIR}/PgServer.cpp)
target_include_directories(pg_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pg_test_support PUBLIC test_support Qt6::Sql)
target_compile_definitions(pg_test_support PRIVATE TOLVANE_PG_SERVER_SCRIPT="${TOLVANE_PG_SCRIPT}")

function(tolvane_pg_test name)
  tolvane_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pg_test_support)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED pg
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOLVANE_PG_STATE=${TOLVANE_PG_STATE}")
endfunction()

# The provider's catalogue reading, types and statements on the real server.
tolvane_pg_test(tst_pg_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_table.cpp
                LIBS data_test_support platform_postgres)

# Statements on the driver's libpq connection, against the driver itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
tolvane_pg_test(tst_pg_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_session.cpp
                LIBS data_test_support platform_postgres PkgConfig::LIBPQ)

# The provider behind a connection and a table, loaded as the application
# loads it (only the tests that use its classes link its library).
tolvane_pg_test(tst_pg_provider SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_provider.cpp
                LIBS data_test_support)

# What the grid lets a user do by their rights, row-level security, views.
tolvane_pg_test(tst_pg_rights SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_rights.cpp
                LIBS grid_rig)

# The whole application, pointed at the server by the connector's configuration file.
if(TARGET main_form)
  tolvane_pg_test(tst_pg_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_app.cpp
                  ${PROJECT_SOURCE_DIR}/app/tolvane-demo.cpp ${PROJECT_SOURCE_DIR}/app/app.qrc
                  LIBS main_form)
endif()

# The count's total and marks, and the jumps that read from them.
tolvane_pg_test(tst_pg_count SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_count.cpp
                LIBS data_test_support platform_postgres)

# A table without a key: paging, jumps and Ctrl+End by row position, and
# what each read has the server read.
tolvane_pg_test(tst_pg_keyless SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_keyless.cpp
                LIBS data_test_support grid_rig platform_postgres)

# A post across a link dropped by a relay, a read that found the session ended.
find_package(Qt6 REQUIRED COMPONENTS Network)
tolvane_pg_test(tst_pg_lostlink SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pg_lostlink.cpp
                ${CMAKE_CURRENT_LIST_DIR}/PgRelay.h ${CMAKE_CURRENT_LIST_DIR}/PgRelay.cpp
                LIBS grid_rig Qt6::Network)
