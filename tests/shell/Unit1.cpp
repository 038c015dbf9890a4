// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include "ClassRegistry.h"
#include "Exception.h"

TForm1* Form1 = nullptr;
ShellProbe Probe;

namespace {
const bool registered = (ClassRegistry::Register<TFragile>(), true);
}

TFragile::TFragile(TComponent* Owner) : TComponent(Owner) {
    if (Probe.failBuild)
        throw Exception(QStringLiteral("TFragile cannot be built"));
}

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {}

void TForm1::FormCreate(TObject*) {
    ++Probe.creates;
    if (Probe.throwOnCreate)
        throw Exception(QStringLiteral("Create failed"));
}

void TForm1::Button1Click(TObject*) {
    ++Probe.clicks;
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    ++Probe.closes;
}
