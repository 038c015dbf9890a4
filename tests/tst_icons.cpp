// SPDX-License-Identifier: MIT
// The theme's small icons are pixel-crisp: every pixel is either clear or
// one of MAINICON's colours, fully opaque. A drawing scaled by a factor
// that puts its edges between pixels blends them into other colours and
// partial transparency, which shows as a blur.
#include <QImage>
#include <QSet>
#include <QTest>

class IconTest : public QObject {
    Q_OBJECT

  private slots:
    void smallSizesHaveNoBlendedPixels_data() {
        QTest::addColumn<int>("size");
        // The sizes the 32-pixel drawing does not divide.
        for (int size : {16, 22, 24, 48})
            QTest::addRow("%d px", size) << size;
    }
    void smallSizesHaveNoBlendedPixels() {
        QFETCH(int, size);
        const QImage mainIcon(QStringLiteral(TOLVANE_MAINICON));
        QVERIFY2(!mainIcon.isNull(), TOLVANE_MAINICON);
        QSet<QRgb> palette;
        for (QRgb colour : mainIcon.colorTable())
            if (qAlpha(colour) == 255)
                palette.insert(colour);
        QVERIFY(palette.size() > 8);

        const QString file = QStringLiteral(TOLVANE_ICONS "/%1x%1/org.tolvane.demo.png").arg(size);
        const QImage icon = QImage(file).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!icon.isNull(), qPrintable(file));
        QCOMPARE(icon.size(), QSize(size, size));
        int blended = 0, drawn = 0;
        QStringList examples;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = icon.pixel(x, y);
                if (qAlpha(pixel) == 0)
                    continue;
                ++drawn;
                if (qAlpha(pixel) < 255 || !palette.contains(pixel)) {
                    ++blended;
                    if (examples.size() < 5)
                        examples << QStringLiteral("(%1,%2) #%3")
                                        .arg(x)
                                        .arg(y)
                                        .arg(pixel, 8, 16, QLatin1Char('0'));
                }
            }
        QVERIFY2(drawn > size * size / 3, qPrintable(QStringLiteral("%1 pixels drawn").arg(drawn)));
        QVERIFY2(blended == 0, qPrintable(QStringLiteral("%1 of %2 drawn pixels blended: %3")
                                              .arg(blended)
                                              .arg(drawn)
                                              .arg(examples.join(u", "))));
    }
};

QTEST_APPLESS_MAIN(IconTest)
#include "tst_icons.moc"
