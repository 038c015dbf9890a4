# Data access: fields, datasets, data sources, connections and tables.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataAccess.h ${CMAKE_CURRENT_LIST_DIR}/DataAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataSet.h ${CMAKE_CURRENT_LIST_DIR}/DataSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataSource.h ${CMAKE_CURRENT_LIST_DIR}/DataSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ADOConnection.h ${CMAKE_CURRENT_LIST_DIR}/ADOConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ADOTable.h ${CMAKE_CURRENT_LIST_DIR}/ADOTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginDialog.h ${CMAKE_CURRENT_LIST_DIR}/LoginDialog.cpp
)
# Providers: the engines behind a connection.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/FieldType.h ${CMAKE_CURRENT_LIST_DIR}/data/Record.h
  ${CMAKE_CURRENT_LIST_DIR}/data/TableSchema.h
  ${CMAKE_CURRENT_LIST_DIR}/data/Provider.h ${CMAKE_CURRENT_LIST_DIR}/data/Provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/RecordWindow.h ${CMAKE_CURRENT_LIST_DIR}/data/RecordWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/sql/SqlStatements.h ${CMAKE_CURRENT_LIST_DIR}/data/sql/SqlStatements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/sql/SqlProvider.h ${CMAKE_CURRENT_LIST_DIR}/data/sql/SqlProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/sqlite/SqliteProvider.h ${CMAKE_CURRENT_LIST_DIR}/data/sqlite/SqliteProvider.cpp
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/data
  ${CMAKE_CURRENT_LIST_DIR}/data/sql ${CMAKE_CURRENT_LIST_DIR}/data/sqlite)
