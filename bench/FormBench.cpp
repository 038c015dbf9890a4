// SPDX-License-Identifier: MIT
// Reading a form resource: the time per object must not grow with the
// resource's size. Forms of N, 2N, 4N and 8N objects, side by side and
// nested as deep as the reader allows; each figure is the time per object
// and its ratio against the smallest form of the same shape.
#include "Application.h"
#include "BenchSupport.h"
#include "Form.h"
#include "FormLoader.h"
#include "FormParser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

class TBenchForm : public TForm {
    Q_OBJECT
  public:
    explicit TBenchForm(TComponent* Owner) : TForm(Owner) {}
};

namespace {

// Objects side by side under the form, or in chains MaxDepth - 1 deep.
QString Resource(int objects, bool nested) {
    QString text = QStringLiteral("object BenchForm: TBenchForm\n  Caption = 'bench'\n");
    const int chain = nested ? FormText::MaxDepth - 1 : 1;
    for (int made = 0; made < objects;) {
        int depth = 0;
        for (; depth < chain && made < objects; ++depth, ++made)
            text += QStringLiteral("object B%1: TButton\nLeft = %1\nCaption = 'b%1'\n"
                                   "Font.Height = -11\n")
                        .arg(made);
        for (; depth > 0; --depth)
            text += QStringLiteral("end\n");
    }
    return text + QStringLiteral("end\n");
}

// Nanoseconds per object, best of three.
double PerObject(int objects, bool nested) {
    const QString text = Resource(objects, nested);
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        auto form = std::make_unique<TBenchForm>(nullptr);
        QElapsedTimer timer;
        timer.start();
        LoadForm(form.get(), FormText::Parse(text, QStringLiteral("BENCH")),
                 QStringLiteral("BENCH"));
        const double each = double(timer.nsecsElapsed()) / objects;
        best = round == 0 ? each : std::min(best, each);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::HelpAsked(argc, argv, "bench_form   (no options)"))
        return 0;
    QApplication qt(argc, argv);
    TApplication application;
    for (const bool nested : {false, true}) {
        const int base = 1000;
        const double baseline = PerObject(base, nested);
        std::printf("%s objects\n", nested ? "nested" : "side-by-side");
        for (int objects = base; objects <= 8 * base; objects *= 2) {
            const double each = objects == base ? baseline : PerObject(objects, nested);
            std::printf("  %6d objects: %8.0f ns per object, ratio %.2f\n", objects, each,
                        each / baseline);
        }
    }
    return 0;
}

#include "FormBench.moc"
