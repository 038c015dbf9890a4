// SPDX-License-Identifier: MIT
#pragma once

#include "Component.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QMetaType>
#include <optional>

// A colour is an RGB value (0x00BBGGRR, as stored in form resources) or a
// system colour that follows the desktop's palette.
enum TColor : int {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clOlive = 0x008080,
    clNavy = 0x800000,
    clPurple = 0x800080,
    clTeal = 0x808000,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clYellow = 0x00FFFF,
    clBlue = 0xFF0000,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clWhite = 0xFFFFFF,
    clSystemColor = int(0xFF000000),
    clWindow = clSystemColor | 5,
    clWindowText = clSystemColor | 8,
    clBtnFace = clSystemColor | 15,
    clBtnText = clSystemColor | 18,
    clHighlight = clSystemColor | 13,
    clHighlightText = clSystemColor | 14,
    clGrayText = clSystemColor | 17,
    clDefault = 0x20000000,
    clNone = 0x1FFFFFFF,
};
Q_DECLARE_METATYPE(TColor)

// The colour names a form resource may use.
std::optional<TColor> IdentToColor(const QString& ident);
// The colour as the desktop shows it now.
QColor ColorToQColor(TColor color);

// A font description. Height below zero is a character height in pixels;
// above zero it is a cell height, which Qt has no separate notion of, so it
// is taken as a pixel height too.
class TFont : public TPersistent {
    Q_OBJECT
  public:
    enum TFontCharset {
        ANSI_CHARSET = 0,
        DEFAULT_CHARSET = 1,
        SYMBOL_CHARSET = 2,
        OEM_CHARSET = 255,
    };
    Q_ENUM(TFontCharset)
    enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

  private:
    Q_PROPERTY(TFontCharset Charset READ Charset WRITE SetCharset)
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(TFontStyles Style READ Style WRITE SetStyle)

  public:
    explicit TFont(QObject* parent = nullptr) : TPersistent(parent) {}

    TFontCharset Charset() const { return charset_; }
    void SetCharset(TFontCharset value) { charset_ = value; }
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    // Heights lie within ±MaxHeight pixels and sizes within ±MaxSize points;
    // a value outside raises ERangeError.
    static constexpr int MaxHeight = 32767;
    static constexpr int MaxSize = MaxHeight * 72 / 96;
    int Height() const { return height_; }
    void SetHeight(int value);
    // Points, at the 96 pixels per inch the resources are designed for.
    int Size() const { return -height_ * 72 / 96; }
    void SetSize(int points);
    QString Name() const { return name_; }
    void SetName(const QString& value);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles value);

    // Whether any property was set; an untouched font leaves the widget's own.
    bool Assigned() const { return assigned_; }
    // A face the machine lacks falls back to the desktop's sans-serif.
    QFont ToQFont() const;
    QColor ToQColor() const { return ColorToQColor(color_); }

  signals:
    void Changed();

  private:
    void touch();

    TFontCharset charset_ = DEFAULT_CHARSET;
    TColor color_ = clWindowText;
    int height_ = -11;
    QString name_ = QStringLiteral("MS Sans Serif");
    TFontStyles style_;
    bool assigned_ = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TFont::TFontStyles)
