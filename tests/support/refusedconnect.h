// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

// How long a test waits for a connect to a closed port to be refused: a bound, not a measure. Windows
// tries a refused connect again for some seconds before it says so (and Wine, on a loaded machine,
// takes as long); elsewhere it is refused at once.
#if defined(Q_OS_WIN)
constexpr int refusedConnectMs = 30000;
#else
constexpr int refusedConnectMs = 5000;
#endif

// Whether connects to 127.0.0.1:port are refused: nothing listens there. An attempt that is neither
// refused nor connected within refusedConnectMs is given up and made again, twice: under Wine on a
// loaded machine the refusal of one attempt can be lost, and Qt then ends it as SocketTimeoutError
// when its own connect timer runs out. An attempt that connects is the answer: something listens.
// `outcome` says what the last attempt ended in.
inline bool connectIsRefused(quint16 port, QByteArray *outcome = nullptr)
{
    QByteArray said;
    bool refused = false;
    for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        const bool ended = QTest::qWaitFor(
            [&socket] {
                return socket.state() == QAbstractSocket::ConnectedState
                    || socket.state() == QAbstractSocket::UnconnectedState;
            },
            refusedConnectMs);
        if (socket.state() == QAbstractSocket::ConnectedState) {
            said = QByteArrayLiteral("connected");
            break;
        }
        refused = socket.error() == QAbstractSocket::ConnectionRefusedError;
        said = ended ? socket.errorString().toUtf8() : QByteArrayLiteral("neither refused nor connected");
        socket.abort();
    }
    if (outcome)
        *outcome = said;
    return refused;
}
