// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the form reader: text to tree, tree to a form
// with the main form's fields and handlers. Any outcome but a form or an
// EReadError (a crash, a sanitizer report, another exception) is a fault.
#include "ADOTable.h"
#include "Application.h"
#include "Button.h"
#include "DBGrid.h"
#include "DataSource.h"
#include "Exception.h"
#include "Form.h"
#include "FormLoader.h"
#include "FormParser.h"

#include <QApplication>
#include <cstdint>
#include <cstdlib>

// Named as the real main form, so that its resource is a seed that reads.
class TForm1 : public TForm {
    Q_OBJECT
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TADOTable* ADOTable1 MEMBER ADOTable1)
    Q_PROPERTY(TDBGrid* DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)

  public:
    TButton* Button1 = nullptr;
    TADOTable* ADOTable1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    Q_INVOKABLE void Button1Click(TObject*) {}
    Q_INVOKABLE void FormCreate(TObject*) {}
    Q_INVOKABLE void FormClose(TObject*, TCloseAction&) {}

    explicit TForm1(TComponent* Owner) : TForm(Owner) {}
};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argc > 0 ? (*argv)[0] : const_cast<char*>("fuzz")), nullptr};
    static QApplication qt(qtArgc, qtArgv);
    // Without Initialize the data-access runtime is not started, so no input
    // can open or touch a database file: those components fail to construct,
    // which the reader reports as any other error.
    static TApplication application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    FormText::Object root;
    try {
        root = FormText::Parse(text, QStringLiteral("FUZZ"));
    } catch (const EReadError&) {
        return 0;
    }
    TForm1 form(nullptr);
    try {
        LoadForm(&form, root, QStringLiteral("FUZZ"));
    } catch (const EReadError&) {
    }
    return 0;
}

#include "fuzz_form_reader.moc"
