// SPDX-License-Identifier: MIT
#include "Font.h"

#include "Exception.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

std::optional<TColor> IdentToColor(const QString& ident) {
    static const QHash<QString, TColor> names = {
        {"clBlack", clBlack},         {"clMaroon", clMaroon},
        {"clGreen", clGreen},         {"clOlive", clOlive},
        {"clNavy", clNavy},           {"clPurple", clPurple},
        {"clTeal", clTeal},           {"clGray", clGray},
        {"clSilver", clSilver},       {"clRed", clRed},
        {"clLime", clLime},           {"clYellow", clYellow},
        {"clBlue", clBlue},           {"clFuchsia", clFuchsia},
        {"clAqua", clAqua},           {"clWhite", clWhite},
        {"clWindow", clWindow},       {"clWindowText", clWindowText},
        {"clBtnFace", clBtnFace},     {"clBtnText", clBtnText},
        {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
        {"clGrayText", clGrayText},   {"clDefault", clDefault},
        {"clNone", clNone},
    };
    const auto it = names.constFind(ident);
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

QColor ColorToQColor(TColor color) {
    const QPalette palette = QApplication::palette();
    switch (color) {
    case clWindow:
        return palette.color(QPalette::Base);
    case clWindowText:
        return palette.color(QPalette::WindowText);
    case clBtnFace:
        return palette.color(QPalette::Window);
    case clBtnText:
        return palette.color(QPalette::ButtonText);
    case clHighlight:
        return palette.color(QPalette::Highlight);
    case clHighlightText:
        return palette.color(QPalette::HighlightedText);
    case clGrayText:
        return palette.color(QPalette::Disabled, QPalette::Text);
    case clDefault:
    case clNone:
        return QColor();
    default:
        break;
    }
    const unsigned rgb = unsigned(color);
    return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

void TFont::touch() {
    assigned_ = true;
    emit Changed();
}

void TFont::SetColor(TColor value) {
    color_ = value;
    touch();
}

void TFont::SetHeight(int value) {
    if (value < -MaxHeight || value > MaxHeight)
        throw ERangeError(QStringLiteral("a font height lies between %1 and %2 pixels")
                              .arg(-MaxHeight)
                              .arg(MaxHeight));
    height_ = value;
    touch();
}

void TFont::SetSize(int points) {
    if (points < -MaxSize || points > MaxSize)
        throw ERangeError(
            QStringLiteral("a font size lies between %1 and %2 points").arg(-MaxSize).arg(MaxSize));
    SetHeight(-points * 96 / 72);
}

void TFont::SetName(const QString& value) {
    name_ = value;
    touch();
}

void TFont::SetStyle(TFontStyles value) {
    style_ = value;
    touch();
}

QFont TFont::ToQFont() const {
    QFont font = QApplication::font();
    if (QFontDatabase::hasFamily(name_)) {
        font.setFamily(name_);
    } else {
        font.setStyleHint(QFont::SansSerif);
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    }
    if (height_ != 0)
        font.setPixelSize(height_ < 0 ? -height_ : height_);
    font.setBold(style_.testFlag(fsBold));
    font.setItalic(style_.testFlag(fsItalic));
    font.setUnderline(style_.testFlag(fsUnderline));
    font.setStrikeOut(style_.testFlag(fsStrikeOut));
    return font;
}
