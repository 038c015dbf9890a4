// SPDX-License-Identifier: MIT
#include "FormParser.h"

#include "Exception.h"

namespace FormText {
namespace {

class Parser {
  public:
    Parser(const QString& text, const QString& resource) : text_(text), resource_(resource) {}

    Object parseRoot() {
        skipSpace();
        if (atEnd())
            fail(QStringLiteral("the resource is empty"));
        Object root = parseObject(1);
        skipSpace();
        if (!atEnd())
            fail(QStringLiteral("text after the final \"end\""));
        return root;
    }

  private:
    [[noreturn]] void fail(const QString& problem) const {
        throw EReadError(QStringLiteral("Error reading form resource %1 at line %2: %3")
                             .arg(resource_)
                             .arg(line_)
                             .arg(problem));
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }

    void skipSpace() {
        while (!atEnd()) {
            const QChar c = text_[pos_];
            if (c == u'\n')
                ++line_;
            if (!c.isSpace())
                break;
            ++pos_;
        }
    }

    // Skips blanks but not line ends: a value must start on its property's line.
    void skipBlanks() {
        while (!atEnd() && text_[pos_] != u'\n' && text_[pos_].isSpace())
            ++pos_;
    }

    static bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    QString identifier(const QString& what) {
        if (!isIdentStart(peek()))
            fail(QStringLiteral("expected %1").arg(what));
        const qsizetype start = pos_;
        while (!atEnd() && isIdentPart(text_[pos_]))
            ++pos_;
        return text_.mid(start, pos_ - start);
    }

    QString dottedIdentifier(const QString& what) {
        QString name = identifier(what);
        while (peek() == u'.') {
            ++pos_;
            name += u'.' + identifier(what);
        }
        return name;
    }

    void expect(QChar c, const QString& what) {
        skipBlanks();
        if (peek() != c)
            fail(QStringLiteral("expected %1").arg(what));
        ++pos_;
    }

    // One property, header or "end" per line: anything after it on the same
    // line is a mistake, not a second item.
    void expectLineEnd(const QString& after) {
        skipBlanks();
        if (!atEnd() && peek() != u'\n')
            fail(
                QStringLiteral("unexpected \"%1\" after %2; one item per line").arg(peek(), after));
    }

    Object parseObject(int depth) {
        if (depth > MaxDepth)
            fail(QStringLiteral("objects nested more than %1 deep").arg(MaxDepth));
        Object object;
        object.line = line_;
        const QString keyword = identifier(QStringLiteral("\"object\""));
        if (keyword.compare(u"object", Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("expected \"object\", found \"%1\"").arg(keyword));
        skipBlanks();
        object.name = identifier(QStringLiteral("an object name"));
        expect(u':', QStringLiteral("\":\" after the object name"));
        skipBlanks();
        object.className = identifier(QStringLiteral("a class name"));
        expectLineEnd(QStringLiteral("the class name"));
        for (;;) {
            skipSpace();
            if (atEnd())
                fail(QStringLiteral("missing \"end\" of object \"%1\"").arg(object.name));
            const int line = line_;
            const qsizetype start = pos_;
            const QString word =
                dottedIdentifier(QStringLiteral("a property, an object or \"end\""));
            if (word.compare(u"end", Qt::CaseInsensitive) == 0) {
                expectLineEnd(QStringLiteral("\"end\""));
                return object;
            }
            if (word.compare(u"object", Qt::CaseInsensitive) == 0) {
                pos_ = start;
                object.children.append(parseObject(depth + 1));
                continue;
            }
            expect(u'=', QStringLiteral("\"=\" after property \"%1\"").arg(word));
            skipBlanks();
            object.properties.append(Property{word, parseValue(), line});
            expectLineEnd(QStringLiteral("the value of %1").arg(word));
        }
    }

    Value parseValue() {
        const QChar c = peek();
        if (c == u'\'' || c == u'#')
            return parseString();
        if (c == u'[')
            return parseSet();
        if (c == u'-' || c == u'+' || c.isDigit() || c == u'$')
            return parseNumber();
        if (isIdentStart(c))
            return Identifier{dottedIdentifier(QStringLiteral("a value"))};
        fail(atEnd() || c == u'\n' ? QStringLiteral("missing value")
                                   : QStringLiteral("unexpected \"%1\" in a value").arg(c));
    }

    Value parseNumber() {
        bool negative = false;
        if (peek() == u'-' || peek() == u'+') {
            negative = peek() == u'-';
            ++pos_;
        }
        const qsizetype start = pos_;
        bool ok = false;
        if (peek() == u'$') {
            ++pos_;
            while (!atEnd() && isIdentPart(text_[pos_]))
                ++pos_;
            const qint64 value = text_.mid(start + 1, pos_ - start - 1).toLongLong(&ok, 16);
            if (!ok)
                fail(QStringLiteral("bad hexadecimal number \"%1\"")
                         .arg(text_.mid(start, pos_ - start)));
            return negative ? -value : value;
        }
        bool real = false;
        while (!atEnd() && (isIdentPart(text_[pos_]) || text_[pos_] == u'.')) {
            real = real || text_[pos_] == u'.' || text_[pos_] == u'e' || text_[pos_] == u'E';
            ++pos_;
        }
        const QString digits = text_.mid(start, pos_ - start);
        if (real) {
            const double value = digits.toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("bad number \"%1\"").arg(digits));
            return negative ? -value : value;
        }
        const qint64 value = digits.toLongLong(&ok, 10);
        if (!ok)
            fail(QStringLiteral("bad number \"%1\"").arg(digits));
        return negative ? -value : value;
    }

    // 'quoted' pieces ('' is a quote) and #code characters, joined directly
    // or with "+" across lines.
    Value parseString() {
        QString result;
        for (;;) {
            if (peek() == u'\'') {
                ++pos_;
                for (;;) {
                    if (atEnd() || peek() == u'\n')
                        fail(QStringLiteral("unterminated string"));
                    if (peek() == u'\'') {
                        ++pos_;
                        if (peek() != u'\'')
                            break;
                    }
                    result += text_[pos_++];
                }
            } else if (peek() == u'#') {
                ++pos_;
                const qsizetype start = pos_;
                while (!atEnd() && text_[pos_].isDigit())
                    ++pos_;
                bool ok = false;
                const uint code = text_.mid(start, pos_ - start).toUInt(&ok);
                if (!ok || code > 0x10FFFF)
                    fail(QStringLiteral("bad character code in a string"));
                result += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            } else {
                skipBlanks();
                if (peek() != u'+')
                    return result;
                ++pos_;
                skipSpace();
                if (peek() != u'\'' && peek() != u'#')
                    fail(QStringLiteral("expected a string after \"+\""));
            }
        }
    }

    Value parseSet() {
        ++pos_;
        Set set;
        skipBlanks();
        if (peek() == u']') {
            ++pos_;
            return set;
        }
        for (;;) {
            skipBlanks();
            set.members.append(identifier(QStringLiteral("a set member")));
            skipBlanks();
            if (peek() == u']') {
                ++pos_;
                return set;
            }
            expect(u',', QStringLiteral("\",\" or \"]\" in a set"));
        }
    }

    const QString& text_;
    const QString& resource_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

} // namespace

Object Parse(const QString& text, const QString& resourceName) {
    return Parser(text, resourceName).parseRoot();
}

} // namespace FormText
