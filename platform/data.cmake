# Data access: fields, datasets, data sources, connections and tables.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataAccess.h ${CMAKE_CURRENT_LIST_DIR}/DataAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataSet.h ${CMAKE_CURRENT_LIST_DIR}/DataSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataSource.h ${CMAKE_CURRENT_LIST_DIR}/DataSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ADOConnection.h ${CMAKE_CURRENT_LIST_DIR}/ADOConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ADOTable.h ${CMAKE_CURRENT_LIST_DIR}/ADOTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginDialog.h ${CMAKE_CURRENT_LIST_DIR}/LoginDialog.cpp
)

# The PostgreSQL provider's own parts: the catalogue, types and statements.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/postgres/PgTable.h ${CMAKE_CURRENT_LIST_DIR}/data/postgres/PgTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/postgres/PgStatements.h ${CMAKE_CURRENT_LIST_DIR}/data/postgres/PgStatements.cpp
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/data/postgres)
