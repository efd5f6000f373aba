// SPDX-License-Identifier: MIT
#include "qhttpresponse.h"

#include "httpdate_p.h"
#include "qhttpconnection_p.h"
#include "statusreasons.h"

#include <QtCore/QtDebug>

#include <algorithm>

// Assembles an HTTP/1.1 head in m_head and holds it back, so that it leaves in one connection
// write with the first body bytes. The order is setHeader(), then writeHead(), then write() as
// often as needed, then end(); m_headerWritten and m_finished refuse calls made out of turn. The
// connection is held weakly and checked before use, since either object may go first.
QHttpResponse::QHttpResponse(QHttpConnection *connection)
    : QObject(nullptr)
    , m_connection(connection)
{ }

QHttpResponse::~QHttpResponse()
{
    if (m_connection)
        m_connection->forgetResponse(this);
}

bool QHttpResponse::isSocketAvailab() const
{
    return m_socketAvailable && IsConnectionAvailable();
}

bool QHttpResponse::IsConnectionAvailable() const
{
    return m_connection && m_connection->isSocketAvailable();
}

void QHttpResponse::setHeader(const QString &field, const QString &value)
{
    if (m_finished) {
        qWarning("QHttpResponse::setHeader() Cannot set headers after response has finished.");
        return;
    }
    m_headers[field] = value;
}

void QHttpResponse::writeHeader(const char *field, const QString &value)
{
    // Tested before m_finished, because a lost connection also sets that flag and must stay silent
    // instead of warning.
    if (!isSocketAvailab())
        return;
    if (m_finished) {
        qWarning("QHttpResponse::writeHeader() Cannot write headers after response has finished.");
        return;
    }
    // Characters beyond Latin-1 cannot travel in a header; they become '?', the rest leaves as UTF-8.
    m_head += field;
    m_head += ": ";
    // ASCII bytes are the same in Latin-1 and UTF-8, so one conversion is enough. Otherwise the
    // Latin-1 round trip drops what does not fit: "é" leaves as the two bytes C3 A9, "€" as "?".
    const bool ascii = std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x80; });
    m_head += ascii ? value.toLatin1() : QString::fromLatin1(value.toLatin1()).toUtf8();
    m_head += "\r\n";
}

void QHttpResponse::writeHeaders()
{
    if (m_finished)
        return;

    // Writes the caller's headers and notes on the way which of them the code below must not add
    // or has to take into account.
    for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
        const QString &name = it.key();
        const QString &value = it.value();
        if (name.compare(QLatin1String("connection"), Qt::CaseInsensitive) == 0) {
            m_flags.sentConnectionHeader = true;
            if (value.compare(QLatin1String("close"), Qt::CaseInsensitive) == 0)
                m_flags.last = true;
        } else if (name.compare(QLatin1String("transfer-encoding"), Qt::CaseInsensitive) == 0) {
            m_flags.sentTransferEncodingHeader = true;
            if (value.compare(QLatin1String("chunked"), Qt::CaseInsensitive) == 0)
                m_flags.useChunkedEncoding = true;
        } else if (name.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0) {
            m_flags.sentContentLengthHeader = true;
        } else if (name.compare(QLatin1String("date"), Qt::CaseInsensitive) == 0) {
            m_flags.sentDate = true;
        }
        writeHeader(name.toLatin1().constData(), value);
    }

    if (!m_flags.sentConnectionHeader) {
        // Keeping the connection open needs a body whose end the client can find. With m_keepAlive
        // true but neither a length nor chunked coding, this falls through to "close".
        if (m_keepAlive && (m_flags.sentContentLengthHeader || m_flags.useChunkedEncoding)) {
            writeHeader("Connection", QStringLiteral("keep-alive"));
        } else {
            m_flags.last = true;
            writeHeader("Connection", QStringLiteral("close"));
        }
    }

    // Without a length or a transfer coding the body can only end where the connection ends.
    if (!m_flags.sentContentLengthHeader && !m_flags.sentTransferEncodingHeader)
        m_flags.last = true;
}

void QHttpResponse::writeHead(int statusCode)
{
    if (!isSocketAvailab())
        return;
    if (m_finished) {
        qWarning("QHttpResponse::writeHead() Cannot write headers after response has finished.");
        return;
    }
    if (m_headerWritten) {
        qWarning("QHttpResponse::writeHead() Already called once for this response.");
        return;
    }

    // Nearly every response has the same status and headers: the block they make is kept, with what
    // writing it decided, and only the Date is added each time.
    struct HeadBlock
    {
        int statusCode = -1;
        QString reason;
        HeaderHash headers;
        bool keepAlive = true;
        QByteArray text;
        HeadFlags flags;
    };
    // One entry per thread, so no lock is needed; a different head replaces it.
    thread_local HeadBlock cached;
    const QString reason = statusReasons.value(statusCode);
    // Everything that shapes the block has to be compared here. An input added to writeHeaders()
    // but left out would bring back a stale head.
    if (cached.statusCode != statusCode || cached.keepAlive != m_keepAlive || cached.reason != reason
        || cached.headers != m_headers) {
        m_head.reserve(160);
        m_head += "HTTP/1.1 ";
        m_head += QByteArray::number(statusCode);
        m_head += ' ';
        m_head += reason.toLatin1();
        m_head += "\r\n";
        writeHeaders();
        cached.statusCode = statusCode;
        cached.reason = reason;
        cached.headers = m_headers;
        cached.keepAlive = m_keepAlive;
        // Taken before the generated Date and the closing blank line are added, so a reused block
        // never carries an old time.
        cached.text = m_head;
        cached.flags = m_flags;
    } else {
        // Room for the Date and for a usual body, which then leaves with the head without a copy.
        m_head.reserve(cached.text.size() + 40 + 512);
        m_head += cached.text;
        // writeHeaders() is skipped on this path, so its decisions are restored; sentDate is read
        // just below.
        m_flags = cached.flags;
    }
    if (!m_flags.sentDate) {
        m_head += "Date: ";
        m_head += currentHttpDate();
        m_head += "\r\n";
    }
    m_head += "\r\n";
    m_headerWritten = true;
}

// Callers check isSocketAvailab() first, as m_connection is used here unchecked. Clearing m_head
// is what tells write() that the head has gone.
void QHttpResponse::sendPendingHead()
{
    if (m_head.isEmpty())
        return;
    m_connection->write(m_head);
    m_head.clear();
}

void QHttpResponse::writeHead(StatusCode statusCode)
{
    writeHead(int(statusCode));
}

void QHttpResponse::write(const QByteArray &data)
{
    if (!isSocketAvailab())
        return;
    if (m_finished) {
        qWarning("QHttpResponse::write() Cannot write body after response has finished.");
        return;
    }
    if (!m_headerWritten) {
        qWarning("QHttpResponse::write() You must call writeHead() before writing body data.");
        return;
    }
    if (m_head.isEmpty()) {
        m_connection->write(data);
        return;
    }
    // The first chunk joins the waiting head: write("a") then write("b") sends head plus "a", then
    // "b" alone.
    m_head += data;
    sendPendingHead();
}

void QHttpResponse::end(const QByteArray &data)
{
    if (m_finished) {
        qWarning("QHttpResponse::end() Cannot write end after response has finished.");
        return;
    }
    if (!data.isEmpty())
        write(data);
    // Covers a response without body bytes, whose head is still waiting.
    if (isSocketAvailab())
        sendPendingHead();
    m_head.clear();
    // Set before anyone is notified, so a receiver that calls back into end() only gets the
    // warning.
    m_finished = true;
    // The connection first, as it was the first to hear of every response.
    if (m_connection)
        m_connection->responseFinished(this);
    Q_EMIT done();
    deleteLater();
}

void QHttpResponse::end()
{
    end(QByteArray());
}

void QHttpResponse::connectionClosed()
{
    m_finished = true;
    // Cleared so that the destructor, which runs later, does not call into the dying connection.
    // done() is not emitted on this path.
    m_connection = nullptr;
    deleteLater();
}
