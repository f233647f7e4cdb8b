// The server's reading of a request as its bytes arrive: the same request, whatever pieces the connection
// hands it in, gives the same head and body, or the same refusal.

#include "Server/RequestParser.h"

#include <QtTest>

#include <string>

// Builds a PUT request for each body and read size, feeds it to a RequestParser piece by piece,
// and compares the decoded body or the refusal with the row's expectation. The test function runs
// once per data row. Each run goes through the head, then beginBody, then the body, with one
// offset shared by both feeding phases so that no byte is sent twice.
class tst_RequestParser : public QObject
{
    Q_OBJECT

private slots:
    void sameResultInAnyPieces_data();
    void sameResultInAnyPieces();
};

void tst_RequestParser::sameResultInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("body"); // what follows the head
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("piece"); // bytes per read; 0: all at once
    QTest::addColumn<QByteArray>("expected"); // the body read, or "refused"

    const struct
    {
        const char *name;
        QByteArray body;
        bool chunked;
        QByteArray expected;
    } requests[] = {
        {"length", "abcdef", false, "abcdef"},
        {"chunked, empty", "0\r\n\r\n", true, ""},
        {"chunked", "4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n", true, "abcdef"},
        {"chunked, extension and trailer", "4;x=y\r\nabcd\r\n0\r\nT: 1\r\n\r\n", true, "abcd"},
        {"chunked, bad size", "zz\r\nabcd\r\n0\r\n\r\n", true, "refused"},
    };
    for (const auto &request : requests) {
        // Size 1 splits every CR LF pair across two reads; 0 delivers head and body together.
        for (const int piece : {0, 1, 2, 3, 5}) {
            QTest::addRow("%s, %d", request.name, piece)
                << request.body << request.chunked << piece << request.expected;
        }
    }
}

void tst_RequestParser::sameResultInAnyPieces()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);
    QFETCH(int, piece);
    QFETCH(QByteArray, expected);

    std::string request = "PUT /v1/vaults/a HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    request += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body.toStdString();

    RequestParser parser(RequestParser::Limits {});
    // A step of 0 would never advance the offset, so 0 becomes the whole request.
    const std::size_t step = piece == 0 ? request.size() : static_cast<std::size_t>(piece);
    std::size_t offset = 0;
    RequestParser::State state = parser.state();
    const auto feedWhile = [&](RequestParser::State wanted) {
        for (; offset < request.size() && state == wanted; offset += step) {
            // The offset moves on even when this feed ends the phase, and substr shortens the last
            // piece.
            state = parser.feed(std::string_view(request).substr(offset, step));
        }
    };
    feedWhile(RequestParser::State::readingHead);
    // Holds for the bad chunk size too, even when its bytes came in the same read as the head.
    QCOMPARE(state, RequestParser::State::headComplete);
    QCOMPARE(parser.path(), std::string("/v1/vaults/a"));
    // With piece 0 nothing is left to feed, so this call alone must reach the final state from
    // bytes already handed over. The longest decoded body is 6 bytes, so the 1024 limit causes no
    // refusal here.
    state = parser.beginBody(1024);
    feedWhile(RequestParser::State::readingBody);

    if (expected == "refused") {
        QCOMPARE(state, RequestParser::State::failed);
        QCOMPARE(parser.failureStatus(), 400);
        return;
    }
    QCOMPARE(state, RequestParser::State::complete);
    QCOMPARE(QByteArray::fromStdString(parser.takeBody()), expected);
}

QTEST_APPLESS_MAIN(tst_RequestParser)
#include "tst_RequestParser.moc"
