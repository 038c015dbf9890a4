// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <functional>

// How a connection asks the user for a user name and password: through a
// function the layer above registers at start-up (the login dialog), since
// the data layer shows no windows of its own.
namespace DataAccess {

// False when the user cancels; else userName and password hold what the
// user gave, starting from the userName and password passed in.
using LoginFunction =
    std::function<bool(const QString& databaseName, QString& userName, QString& password)>;

// Empty removes it again.
void SetLoginFunction(LoginFunction login);

// Asks through the registered function; raises when none is registered.
bool Login(const QString& databaseName, QString& userName, QString& password);

} // namespace DataAccess
