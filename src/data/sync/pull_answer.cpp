#include "data/sync/pull_answer.h"

#include <algorithm>

namespace bovira::sync {

namespace {

// JSON's own white space (the decoder takes no other).
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A character of a number or of true, false and null: a scalar runs over
// these and no further, so that what follows it is checked as what follows
// a value.
bool inScalar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || c == 't'
           || c == 'r' || c == 'u' || c == 'f' || c == 'a' || c == 'l' || c == 's' || c == 'n';
}

// Finds where values begin and end in a JSON text without decoding them.
// What it passes over is checked by the decoder later: it only needs to be
// exact on valid JSON, and to stop on what cannot be JSON.
class AnswerScanner
{
public:
    explicit AnswerScanner(std::string_view text) : m_text(text) {}

    qsizetype position() const { return qsizetype(m_pos); }
    bool atEnd() const { return m_pos >= m_text.size(); }
    char current() const { return m_text[m_pos]; }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isJsonSpace(m_text[m_pos]))
            ++m_pos;
    }

    // The byte order mark that the decoder accepts before a document.
    void skipByteOrderMark()
    {
        if (m_text.substr(0, 3) == std::string_view("\xEF\xBB\xBF"))
            m_pos = 3;
    }

    bool take(char c)
    {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    // Moves past one value; false when none can start here.
    bool skipValue()
    {
        if (atEnd())
            return false;
        const char c = m_text[m_pos];
        if (c == '"')
            return skipString();
        if (c == '{' || c == '[')
            return skipNested();
        if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            while (m_pos < m_text.size() && inScalar(m_text[m_pos]))
                ++m_pos;
            return true;
        }
        return false;
    }

private:
    bool skipString()
    {
        ++m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '\\') {
                if (m_pos >= m_text.size())
                    return false;
                ++m_pos;
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }

    bool skipNested()
    {
        int depth = 0;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            ++m_pos;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool decodes(std::string_view text)
{
    return Json::accept(text.begin(), text.end());
}

} // namespace

PullAnswer::PullAnswer(QByteArray text, std::span<const std::string_view> rowArrays)
    : m_text(std::move(text))
{
    const std::string_view whole(m_text.constData(), std::size_t(m_text.size()));
    // Blank (as QByteArray::trimmed() counts blanks): no answer at all.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (std::all_of(whole.begin(), whole.end(), blank)) {
        m_shape = Shape::Empty;
        return;
    }
    // The decoder takes a NUL byte for the end of the text and reads a part
    // of it alone as JSON; no JSON text holds one.
    if (whole.find('\0') != std::string_view::npos) {
        m_shape = Shape::NotJson;
        return;
    }
    AnswerScanner scanner(whole);
    scanner.skipByteOrderMark();
    scanner.skipSpace();
    if (scanner.atEnd() || scanner.current() != '{') {
        // Not an object: decoded whole to tell what it is (such answers are small).
        const Json decoded = parseOutsideJson(whole);
        m_shape = decoded.is_discarded() ? Shape::NotJson : decoded.is_null() ? Shape::Null : Shape::NotObject;
        return;
    }
    if (jsonTextNestedDeeperThan(whole, kMaxJsonDepth) || !index(rowArrays)) {
        m_members.clear();
        m_shape = Shape::NotJson;
        return;
    }
    m_shape = Shape::Object;
}

std::string_view PullAnswer::span(qsizetype begin, qsizetype end) const
{
    return std::string_view(m_text.constData() + begin, std::size_t(end - begin));
}

bool PullAnswer::index(std::span<const std::string_view> rowArrays)
{
    AnswerScanner scanner(std::string_view(m_text.constData(), std::size_t(m_text.size())));
    scanner.skipByteOrderMark();
    scanner.skipSpace();
    if (!scanner.take('{'))
        return false;
    scanner.skipSpace();
    if (!scanner.take('}')) {
        for (;;) {
            const qsizetype keyBegin = scanner.position();
            if (scanner.atEnd() || scanner.current() != '"' || !scanner.skipValue())
                return false;
            const Json key = Json::parse(span(keyBegin, scanner.position()), nullptr, false);
            if (!key.is_string())
                return false;
            scanner.skipSpace();
            if (!scanner.take(':'))
                return false;
            scanner.skipSpace();

            Member member;
            member.key = key.get<std::string>();
            member.begin = scanner.position();
            member.rowArray = !scanner.atEnd() && scanner.current() == '['
                              && std::find(rowArrays.begin(), rowArrays.end(), member.key) != rowArrays.end();
            if (member.rowArray) {
                // The array's own brackets and commas here; each element
                // alone: objects when read, anything else now.
                scanner.take('[');
                scanner.skipSpace();
                if (!scanner.take(']')) {
                    for (;;) {
                        const qsizetype elementBegin = scanner.position();
                        if (!scanner.skipValue())
                            return false;
                        const qsizetype elementEnd = scanner.position();
                        if (m_text.at(elementBegin) == '{')
                            member.objects.emplace_back(elementBegin, elementEnd);
                        else if (!decodes(span(elementBegin, elementEnd)))
                            return false;
                        scanner.skipSpace();
                        if (scanner.take(']'))
                            break;
                        if (!scanner.take(','))
                            return false;
                        scanner.skipSpace();
                    }
                }
            } else if (!scanner.skipValue() || !decodes(span(member.begin, scanner.position()))) {
                return false;
            }
            member.end = scanner.position();

            const auto same = std::find_if(m_members.begin(), m_members.end(),
                                           [&member](const Member &m) { return m.key == member.key; });
            if (same == m_members.end()) {
                m_members.push_back(std::move(member));
            } else {
                // Overwritten: its elements are checked now, as nothing reads them.
                if (!objectsDecode(*same))
                    return false;
                *same = std::move(member);
            }

            scanner.skipSpace();
            if (scanner.take('}'))
                break;
            if (!scanner.take(','))
                return false;
            scanner.skipSpace();
        }
    }
    scanner.skipSpace();
    return scanner.atEnd();
}

Json PullAnswer::member(std::string_view key) const
{
    for (const Member &member : m_members) {
        if (member.key == key) {
            Json value = Json::parse(span(member.begin, member.end), nullptr, false);
            return value.is_discarded() ? Json() : value;
        }
    }
    return Json();
}

PullAnswer::Rows PullAnswer::rows(std::string_view key) const
{
    Rows rows;
    rows.m_answer = this;
    for (const Member &member : m_members) {
        if (member.key == key && member.rowArray)
            rows.m_spans = &member.objects;
    }
    return rows;
}

Json PullAnswer::Rows::at(qsizetype i) const
{
    const auto &[begin, end] = (*m_spans)[std::size_t(i)];
    Json element = Json::parse(m_answer->span(begin, end), nullptr, false);
    if (element.is_discarded())
        throw NotJson{};
    return element;
}

bool PullAnswer::objectsDecode(const Member &member) const
{
    return std::all_of(member.objects.begin(), member.objects.end(),
                       [this](const auto &element) { return decodes(span(element.first, element.second)); });
}

bool PullAnswer::rowsDecode() const
{
    return std::all_of(m_members.begin(), m_members.end(),
                       [this](const Member &member) { return objectsDecode(member); });
}

} // namespace bovira::sync
