// SPDX-License-Identifier: MIT
#include "InitProc.h"

namespace {
QList<TInitProc>& initProcs() {
    static QList<TInitProc> procs;
    return procs;
}
} // namespace

void RegisterInitProc(TInitProc proc) {
    initProcs().append(std::move(proc));
}

void RunInitProcs(QList<std::function<void()>>& shutdownSteps) {
    for (const TInitProc& proc : initProcs()) {
        if (proc.startup)
            proc.startup();
        if (proc.shutdown)
            shutdownSteps.append(proc.shutdown);
    }
}
