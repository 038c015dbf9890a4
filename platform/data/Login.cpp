// SPDX-License-Identifier: MIT
#include "Login.h"

#include "Exception.h"

namespace DataAccess {
namespace {

LoginFunction& loginFunction() {
    static LoginFunction function;
    return function;
}

} // namespace

void SetLoginFunction(LoginFunction login) {
    loginFunction() = std::move(login);
}

bool Login(const QString& databaseName, QString& userName, QString& password) {
    const LoginFunction& login = loginFunction();
    if (!login)
        throw Exception(QStringLiteral(
            "No login prompt is registered (Application->Initialize was not called)"));
    return login(databaseName, userName, password);
}

} // namespace DataAccess
