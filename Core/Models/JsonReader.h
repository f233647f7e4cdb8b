#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

// A strict pull reader for JSON text (RFC 8259) in UTF-8. The vault formats read through it rather
// than through a document tree because a large vault file is mostly one long Base64 string and
// thousands of small entry objects, and building a tree for them dominated every load.
// Any syntax error, invalid UTF-8 or nesting deeper than maximumDepth makes it fail for good.
class JsonReader
{
public:
    enum class Type { string, number, boolean, null, array, object, invalid };
    static constexpr int maximumDepth = 256;

    explicit JsonReader(QByteArrayView text)
        : m_text(text)
    {
    }

    Type peek();
    [[nodiscard]] bool readString(QString &out);
    // The string's UTF-8 bytes, escapes resolved; for long ASCII texts such as Base64, with no
    // detour through UTF-16.
    [[nodiscard]] bool readUtf8String(QByteArray &out);
    // An integral number that fits in 64 bits (1.0 and 1e3 count as integral; 1.5 does not).
    [[nodiscard]] bool readInteger(qint64 &out);
    [[nodiscard]] bool readBool(bool &out);
    [[nodiscard]] bool readNull();
    [[nodiscard]] bool skipValue();

    [[nodiscard]] bool enterObject();
    // Reads the next member's key and its colon; false at the closing brace (or on an error).
    [[nodiscard]] bool nextMember(QString &key);
    [[nodiscard]] bool enterArray();
    // True when another element follows; false at the closing bracket (or on an error).
    [[nodiscard]] bool nextElement();

    // True when only white space remains and nothing failed.
    [[nodiscard]] bool finished();
    bool failed() const { return m_failed; }

private:
    void skipWhitespace();
    bool fail();
    bool expect(char c);
    bool readNumber(bool &integral, qint64 &integer, double &value);
    bool enterContainer(char open);
    // False at the closing character (consumed) or on an error; otherwise past the separating comma.
    bool advanceInContainer(char close);

    QByteArrayView m_text;
    qsizetype m_position = 0;
    bool m_failed = false;
    std::vector<bool> m_firstInContainer; // one flag per open container
};
