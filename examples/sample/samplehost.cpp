// SPDX-License-Identifier: MIT
// The smallest host, quoted in the README: it answers get_umid and turns every other command away.
#include <httpserver.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaObject>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QObject host; // the host's own object in the thread that runs the event loop

    // The thread that first calls getInstance() becomes the server thread; it must run app.exec().
    HttpServer &server = HttpServer::getInstance();

    QObject::connect(&server, &HttpServer::MainTaskRequseSignal, &host,
                     [&server](QVariantMap answer, const QByteArray &command, QHttpResponse *resp) {
        // command is the page's JSON text, e.g. {"function":"get_umid","task_id":7,"data":{}};
        // answer holds only "task_id". Add the host's members and send it back, now or later.
        const QJsonObject request = QJsonDocument::fromJson(command).object();
        const QString function = request.value(QStringLiteral("function")).toString();
        if (function.compare(QStringLiteral("get_umid"), Qt::CaseInsensitive) == 0) {
            answer.insert(QStringLiteral("code"), 0);
            answer.insert(QStringLiteral("error"), QStringLiteral("ok"));
            answer.insert(QStringLiteral("umid"), QStringLiteral("sample-umid"));
        } else {
            answer.insert(QStringLiteral("code"), -2);
            answer.insert(QStringLiteral("error"), QStringLiteral("error, invalid commond."));
        }
        const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact);
        // The slot is private to the interface: reach it through the meta-object, in this thread.
        QMetaObject::invokeMethod(&server, "MainTaskResponseSlot", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, text), Q_ARG(QHttpResponse *, resp));
    });
    // Queued: start() can ask for the exit before the event loop runs, and exit() is lost then.
    QObject::connect(&server, &HttpServer::DoExitProcessSignal, &app,
                     [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    QObject::connect(&server, &HttpServer::httpServeAlreadyClosedSignal, &host, [] { /* listener closed */ });

    server.start(); // -1 through DoExitProcessSignal when no port of the range is free
    const int code = app.exec();
    server.HandleCloseHttpServeSlot();
    return code;
}
