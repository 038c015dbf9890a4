// SPDX-License-Identifier: MIT
// The classes of the library a form resource may name. Above the forms, the
// data access and the grid, since it names classes of each.
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Button.h"
#include "ClassRegistry.h"
#include "DBGrid.h"
#include "DataSource.h"

namespace {

// One explicit list: the linker cannot drop a class a resource names.
const bool registered = [] {
    ClassRegistry::Register<TButton>();
    ClassRegistry::Register<TADOConnection>();
    ClassRegistry::Register<TADOTable>();
    ClassRegistry::Register<TDataSource>();
    ClassRegistry::Register<TDBGrid>();
    return true;
}();

} // namespace
