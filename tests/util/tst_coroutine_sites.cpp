// g++ 12 miscompiles some co_await full-expressions: in a `?:` whose result
// is a class type it evaluates both arms and destroys a temporary it never
// built, and a capturing lambda temporary in one can outlive what it
// captured. The sources keep such values in named locals; this check reads
// every co_await statement of the program and fails on one that holds
// either shape.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The text with comments, string and character literals blanked out (their
// quotes kept), so that what is left is code. Line breaks stay where they
// were, for line numbers.
QString codeOnly(const QString &source)
{
    QString code = source;
    const qsizetype size = code.size();
    const auto blank = [&code](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            if (code[i] != QLatin1Char('\n'))
                code[i] = QLatin1Char(' ');
        }
    };
    qsizetype i = 0;
    while (i < size) {
        const QChar c = code[i];
        const QChar next = i + 1 < size ? code[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            qsizetype end = code.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? size : end;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            qsizetype end = code.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? size : end + 2;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('R') && next == QLatin1Char('"')
                   && (i == 0 || !(code[i - 1].isLetterOrNumber() || code[i - 1] == QLatin1Char('_'))
                       || code[i - 1] == QLatin1Char('u') || code[i - 1] == QLatin1Char('8')
                       || code[i - 1] == QLatin1Char('L') || code[i - 1] == QLatin1Char('U'))) {
            // A raw string: R"delimiter( ... )delimiter"
            const qsizetype open = code.indexOf(QLatin1Char('('), i + 2);
            if (open < 0)
                break;
            const QString closing = QLatin1Char(')') + code.mid(i + 2, open - i - 2) + QLatin1Char('"');
            qsizetype end = code.indexOf(closing, open + 1);
            end = end < 0 ? size : end + closing.size();
            blank(i + 2, end - 1);
            i = end;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A digit separator (1'000) is not a character literal.
            if (c == QLatin1Char('\'') && i > 0 && code[i - 1].isDigit()) {
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < size && code[end] != c && code[end] != QLatin1Char('\n'))
                end += code[end] == QLatin1Char('\\') ? 2 : 1;
            blank(i + 1, std::min(end, size));
            i = end + 1;
        } else {
            ++i;
        }
    }
    return code;
}

// The full-expression around the co_await at `at`: back to the statement's
// start (or the condition's opening parenthesis) and on to its end.
QStringView fullExpression(const QString &code, qsizetype at)
{
    static const QRegularExpression conditionKeyword(QStringLiteral("\\b(if|while|switch|for)\\s*$"));
    qsizetype start = at;
    int depth = 0;
    bool condition = false;
    for (qsizetype i = at - 1; i >= 0; --i) {
        const QChar c = code[i];
        if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
            ++depth;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
            if (depth == 0) {
                // A call goes on outwards; a condition is the whole expression.
                if (conditionKeyword.match(QStringView(code).mid(std::max<qsizetype>(0, i - 12), i - std::max<qsizetype>(0, i - 12))).hasMatch()) {
                    start = i + 1;
                    condition = true;
                    break;
                }
            } else {
                --depth;
            }
        } else if (depth == 0 && (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}'))) {
            start = i + 1;
            break;
        }
        start = i;
    }
    qsizetype end = code.size();
    depth = 0;
    for (qsizetype i = at; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            if (--depth < 0) {
                end = i;
                break;
            }
        } else if (c == QLatin1Char(';') && depth == 0 && !condition) {
            end = i;
            break;
        }
    }
    return QStringView(code).mid(start, end - start);
}

// Why a co_await full-expression is one that g++ 12 gets wrong; empty when
// it is not.
QString faultOf(QStringView expression)
{
    if (expression.contains(QLatin1Char('?')))
        return QStringLiteral("a ?: operator");
    // A lambda introducer with captures: '[' after something that cannot
    // end an operand (so not a subscript), something inside, then the
    // lambda's parameters or body.
    static const QRegularExpression capturingLambda(QStringLiteral("(^|[^\\w\\)\\]>\\s])\\s*\\[([^\\[\\]]+)\\]\\s*(\\(|\\{|mutable|->)"));
    const QRegularExpressionMatch lambda = capturingLambda.match(expression);
    if (lambda.hasMatch() && !lambda.captured(2).trimmed().isEmpty())
        return QStringLiteral("a capturing lambda");
    return {};
}

struct Site
{
    int line = 0;
    QString fault;
};

// Every co_await of one source whose full-expression holds a faulty shape.
QList<Site> faultySites(const QString &source)
{
    const QString code = codeOnly(source);
    static const QRegularExpression coAwait(QStringLiteral("\\bco_await\\b"));
    QList<Site> sites;
    for (QRegularExpressionMatchIterator it = coAwait.globalMatch(code); it.hasNext();) {
        const qsizetype at = it.next().capturedStart();
        const QString fault = faultOf(fullExpression(code, at));
        if (!fault.isEmpty())
            sites.append({int(QStringView(code).left(at).count(QLatin1Char('\n'))) + 1, fault});
    }
    return sites;
}

int coAwaitCount(const QString &source)
{
    static const QRegularExpression coAwait(QStringLiteral("\\bco_await\\b"));
    int count = 0;
    for (QRegularExpressionMatchIterator it = coAwait.globalMatch(codeOnly(source)); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

class TestCoroutineSites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shapesAreFound_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("fault"); // empty: nothing to find
        QTest::newRow("conditional argument")
            << "x = co_await make(a, line ? QStringLiteral(\"l\") : QStringLiteral(\"p\"), b);" << "a ?: operator";
        QTest::newRow("conditional around the await") << "auto v = ok ? co_await one() : Thing{};" << "a ?: operator";
        QTest::newRow("conditional on a later line")
            << "const Result r = co_await repo->create(farm,\n    kind ? a : b);" << "a ?: operator";
        QTest::newRow("capturing lambda argument") << "co_await run([&] { work(); });" << "a capturing lambda";
        QTest::newRow("capturing lambda by name") << "co_await later([this, id](int n) { use(n); });" << "a capturing lambda";
        QTest::newRow("named locals") << "const QString kind = line ? a : b;\nco_await make(kind);" << "";
        QTest::newRow("captureless lambda") << "co_await run([] { work(); });" << "";
        QTest::newRow("subscript") << "co_await send(items[index], list.at(0)[1]);" << "";
        QTest::newRow("question mark in a string") << "co_await ask(QStringLiteral(\"Excluir?\"));" << "";
        QTest::newRow("question mark in a comment") << "co_await ask(text); // why? because : yes" << "";
        QTest::newRow("question mark in a character") << "co_await put('?', c);" << "";
        QTest::newRow("raw string") << "co_await put(R\"(a ? b : c)\");" << "";
        QTest::newRow("await in a condition") << "if (co_await confirm(view))\n    x = a ? b : c;" << "";
        QTest::newRow("conditional in the condition") << "while (co_await next(flag ? a : b)) {}" << "a ?: operator";
        QTest::newRow("statement after a lambda statement")
            << "hold.gather([&] { write(); });\nco_await step();" << "";
        QTest::newRow("conditional in the statement before") << "x = a ? b : c;\nco_await step(x);" << "";
    }

    void shapesAreFound()
    {
        QFETCH(QString, source);
        QFETCH(QString, fault);
        const QList<Site> sites = faultySites(source);
        if (fault.isEmpty()) {
            QVERIFY2(sites.isEmpty(), qPrintable(sites.isEmpty() ? QString() : sites.first().fault));
        } else {
            QCOMPARE(sites.size(), 1);
            QCOMPARE(sites.first().fault, fault);
        }
    }

    void programHasNone()
    {
        const QString root = QStringLiteral(BOVIRA_SOURCE_DIR);
        QStringList found;
        int statements = 0;
        QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const QString source = QString::fromUtf8(file.readAll());
            statements += coAwaitCount(source);
            for (const Site &site : faultySites(source))
                found << QStringLiteral("%1:%2: co_await with %3").arg(path.mid(root.size() + 1)).arg(site.line).arg(site.fault);
        }
        // The walk did read the program.
        QVERIFY2(statements > 100, qPrintable(QString::number(statements)));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestCoroutineSites)
#include "tst_coroutine_sites.moc"
