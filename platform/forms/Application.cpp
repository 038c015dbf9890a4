// SPDX-License-Identifier: MIT
#include "Application.h"

#include "Dialogs.h"
#include "Form.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>

TApplication* Application = nullptr;

namespace {

// MAINICON in the application's resources, read in the format its suffix
// names and in no other: told no format, or allowed to guess, Qt loads
// every image plugin to ask each whether it reads the file (and without a
// suffix reads the MIME database first), all before the first window shows.
QIcon mainIcon() {
    const QStringList named =
        QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("MAINICON.*")}, QDir::Files);
    if (named.isEmpty())
        return QIcon(QStringLiteral(":/icons/MAINICON"));
    const QString path = QStringLiteral(":/icons/") + named[0];
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

TApplication::TApplication() : TComponent(nullptr) {
    title_ = DefaultTitle(QCoreApplication::applicationFilePath());
    icon_ = mainIcon();
    if (!icon_.isNull())
        QGuiApplication::setWindowIcon(icon_);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Application = this;
    SetExceptionHandler(this);
}

TApplication::~TApplication() {
    DestroyComponents();
    while (!shutdownSteps_.isEmpty())
        shutdownSteps_.takeLast()();
    if (Application == this)
        Application = nullptr;
    if (ExceptionHandler() == this)
        SetExceptionHandler(nullptr);
}

void TApplication::Initialize() {
    RunInitProcs(shutdownSteps_);
}

void TApplication::AddForm(TForm* form) {
    if (!mainForm_)
        mainForm_ = form;
    connect(form, &QObject::destroyed, this, [this, form] {
        if (mainForm_ == form)
            mainForm_ = nullptr;
    });
}

void TApplication::Run() {
    if (!mainForm_ || terminated_)
        return;
    mainForm_->Show();
    if (!terminated_)
        QCoreApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    // Not quit(): that asks every window to close first, and a form decides
    // about its own closing.
    QCoreApplication::exit(0);
}

QString TApplication::DefaultTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    if (name.isEmpty())
        return name;
    // The first letter stays as it is; only the ones after it are lowered.
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::WithFinalPeriod(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void TApplication::ShowException(const Exception* E) {
    QMessageBox box(QMessageBox::Critical, title_, WithFinalPeriod(E ? E->Message() : QString()),
                    QMessageBox::Ok);
    FitCaption(box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& e) {
        ShowException(&e);
    } catch (const std::exception& e) {
        const Exception wrapped(QString::fromLocal8Bit(e.what()));
        ShowException(&wrapped);
    }
}
